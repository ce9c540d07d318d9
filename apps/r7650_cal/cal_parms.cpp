// Band plan "R7650_Cal_Parms.txt" and VVA table "R7650_VVA_Values.txt".
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "R7650_customer_cal.h"
#include "cal_run.h"
#include "files.h"
#include "text.h"
#include "utility.h"
#include "waitbox.h"

CalParmRow caltable[MAX_CAL_BANDS];
int calbands = 0;
std::uint16_t DacVal1DB[VVA_TABLE_SIZE];
std::uint16_t DacVal9DB[VVA_TABLE_SIZE];
std::uint16_t DacVal15DB[VVA_TABLE_SIZE];
int vva_vals = 0;

int gPanelRF_Out[2];
int gPanelEEPROM[2];
int gPanelRemote[2];
int gPanelCal_En[2];

namespace {

constexpr std::size_t kLineLimit = 199;  // characters of a line, its line end not counted
constexpr std::size_t kTokenLimit = 19;   // characters of a number

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Closes the wait box on every way out.
struct WaitBox {
  int panel = 0;
  explicit WaitBox(const char* text) { WaitMessageLibGpib(&panel, text, 1); }
  ~WaitBox() { WaitMessageLibGpib(&panel, "", 0); }
};

int fail(const std::string& text) {
  MessagePopup("Error", text.c_str());
  return -1;
}

// One parameter file, a line at a time. A comment line (a '#' within its first 199 characters)
// is skipped whole whatever its length; any other line longer than the limit is refused whole
// (it is not taken in pieces). A file that cannot be read (a directory, a read error) is refused.
class ParmFile {
 public:
  // Only a regular file is opened (a FIFO or a device in its place is refused, not waited on),
  // and only one of at most platform::kTextFileBound bytes.
  ParmFile(const std::string& path, const char* unable)
      : path_(path),
        unable_(unable),
        f_(platform::open_regular_stream(path, "r", platform::kTextFileBound, &open_error_, &open_why_)) {}

  // 1: a line in *out; 0: the end of the file; -1: refused after the popup. With comments
  // skipped, a comment line is passed over here.
  int next(std::string* out, bool skip_comments = false) {
    for (;;) {
      const int r = next_line(out);
      if (r <= 0) return r;
      const bool comment = out->find('#') != std::string::npos;
      if (comment && skip_comments) continue;
      if (long_ && !comment) return too_long();
      return 1;
    }
  }

  // The first word of a count line, the rest of the line being text (13 bands, 13 # bands).
  std::string first_word(const std::string& line) {
    auto w = platform::text::words(line);
    return w.empty() ? std::string() : w.front();
  }

  // A token as a number or a whole number, strictly: "10abc" is neither, and no value wraps.
  std::optional<double> number(const std::string& t) {
    if (!length_ok(t)) return std::nullopt;
    if (auto v = platform::text::parse_number(t)) return v;
    fail(StrPrintfC("InitializeArrays: '%s' line %d: '%s' is not a number\n", path_.c_str(), number_, t.c_str()));
    return std::nullopt;
  }
  // A whole number, also written with a decimal point and zeros after it (24, 24.0), where atoi
  // and atof agree: not 24.5, 2.4e1 or 24abc, and within [lo, hi].
  std::optional<int> whole(std::string_view t, int lo, int hi, const char* what) {
    if (!length_ok(t)) return std::nullopt;
    const std::size_t dot = t.find('.');
    const bool zeros_after = dot != std::string_view::npos && t.find_first_not_of('0', dot + 1) == std::string_view::npos;
    const std::string_view digits =
        zeros_after && dot > 0 && std::isdigit(static_cast<unsigned char>(t[dot - 1])) ? t.substr(0, dot) : t;
    auto v = platform::text::parse_int(digits, lo, hi);
    if (v) return static_cast<int>(*v);
    fail(StrPrintfC("InitializeArrays: '%s' line %d: %s must be a whole number from %d to %d, not '%s'\n",
                    path_.c_str(), number_, what, lo, hi, std::string(t).c_str()));
    return std::nullopt;
  }
  int line() const { return number_; }

 private:
  // The file's "unable to" text, with the reason of a refusal before its line end.
  std::string unable_text(const std::string& reason) const {
    std::string t = StrPrintfC(unable_, path_.c_str());
    t.insert(t.empty() || t.back() != '\n' ? t.size() : t.size() - 1, reason);
    return t;
  }
  // Reads a line, keeping at most two characters past the limit of it (long_ says it had more).
  int next_line(std::string* out) {
    if (!f_) return fail(unable_text(platform::refusal_suffix(open_error_, open_why_)));
    out->clear();
    long_ = false;
    ++number_;
    // The whole line at once (the file is at most platform::kTextFileBound bytes).
    char* data = line_.get();
    const ssize_t n = ::getline(&data, &capacity_, f_.get());
    line_.release();
    line_.reset(data);
    if (n < 0) return std::ferror(f_.get()) ? fail(unable_text("")) : 0;
    std::string_view l(data, static_cast<std::size_t>(n));
    if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
    // Two characters beyond the limit are more than a carriage return can explain.
    if (l.size() > kLineLimit + 1) long_ = true;
    out->assign(l.substr(0, std::min(l.size(), kLineLimit + 1)));
    if (!out->empty() && out->back() == '\r') out->pop_back();
    if (out->size() > kLineLimit) {
      long_ = true;
      out->resize(kLineLimit);  // what a comment is told by
    }
    return 1;
  }
  int too_long() {
    return fail(StrPrintfC("InitializeArrays: '%s' line %d is longer than %zu characters\n", path_.c_str(), number_,
                           kLineLimit));
  }
  bool length_ok(std::string_view t) {
    if (t.size() <= kTokenLimit) return true;
    fail(StrPrintfC("InitializeArrays: '%s' line %d: '%s' is longer than %zu characters\n", path_.c_str(), number_,
                    std::string(t).c_str(), kTokenLimit));
    return false;
  }

  std::string path_;
  const char* unable_;
  int open_error_ = 0;
  std::string open_why_;
  File f_;
  std::unique_ptr<char, decltype(&std::free)> line_{nullptr, &std::free};  // getline's buffer
  std::size_t capacity_ = 0;
  int number_ = 0;
  bool long_ = false;  // the last line was longer than the limit
};

constexpr const char* kUnablePlan = "InitializeArrays: unable to cal parm file '%s'\n";
constexpr const char* kUnableVva = "InitializeArrays: unable to open VVA file '%s'\n";

// The first line of either file: a count, then any text (13 bands, 13 # bands).
std::optional<int> count_line(ParmFile& file, int lo, int hi, const char* what) {
  std::string line;
  const int r = file.next(&line);
  if (r < 0) return std::nullopt;
  return file.whole(file.first_word(line), lo, hi, what);
}

// A spare column: read and kept, used by no operation; text there reads 0, as atof reads it.
double spare(const std::string& t) { return platform::text::leading_number(t).value_or(0.0); }

int read_band_plan(const std::string& path) {
  ParmFile file(path, kUnablePlan);
  std::string line;
  calbands = 0;
  // More rows than the table holds are refused below, so a count above it is too.
  auto count = count_line(file, 1, MAX_CAL_BANDS, "the band count");
  if (!count) return -1;
  calbands = *count;
  int rows = 0;
  int lines[MAX_CAL_BANDS] = {};  // each band's line in the file
  int r;
  while ((r = file.next(&line, true)) > 0) {
    auto t = platform::text::words(line);
    if (t.size() < 11) return fail(StrPrintfC("%s - badly formatted", path.c_str()));
    if (rows >= MAX_CAL_BANDS)
      return fail(StrPrintfC("InitializeArrays: '%s' - more than %d band rows\n", path.c_str(), MAX_CAL_BANDS));
    double d[11] = {spare(t[0]), spare(t[1])};
    for (int k : {2, 3, 6, 7, 9}) {
      auto v = file.number(t[static_cast<std::size_t>(k)]);
      if (!v) return -1;
      d[k] = *v;
    }
    // Whole numbers that fit an int; whether they fit the unit is looked at below.
    constexpr int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    auto points = file.whole(t[4], kMin, kMax, "eeprom_points");
    auto first_row = file.whole(t[5], kMin, kMax, "eeprom_row");
    auto meas_points = file.whole(t[8], kMin, kMax, "meas_points");
    if (!points || !first_row || !meas_points) return -1;
    auto mindac = file.whole(t[10], 0, VVA_MAX_CODE, "mindac");
    if (!mindac) return -1;
    lines[rows] = file.line();
    CalParmRow& row = caltable[rows];
    row.spare_value1 = d[0];
    row.spare_value2 = d[1];
    row.eeprom_start_freq = d[2];
    row.eeprom_step_freq = d[3];
    row.eeprom_points = *points;
    row.eeprom_row = *first_row;
    row.meas_start_freq = d[6];
    row.meas_step_freq = d[7];
    row.meas_points = *meas_points;
    row.extra_freq = d[9];
    row.mindac = static_cast<std::uint16_t>(*mindac);
    ++rows;
  }
  if (r < 0) return -1;
  if (calbands > rows)
    return fail(StrPrintfC("InitializeArrays: '%s' - band count %d is above the %d band rows read\n", path.c_str(),
                           calbands, rows));
  for (int b = 0; b < calbands; ++b) {
    const CalParmRow& row = caltable[b];
    const std::string at = StrPrintfC("InitializeArrays: '%s' line %d: band %d", path.c_str(), lines[b], b);
    const long long freqs = static_cast<long long>(row.meas_points) + (row.extra_freq != 0.0 ? 1 : 0);
    if (row.meas_points < 0 || freqs < 1 || freqs > MAX_MEAS_FREQS)
      return fail(at + StrPrintfC(" has %lld measurement frequencies, allowed 1 to %d\n", freqs, MAX_MEAS_FREQS));
    // Every grid point fills a row of the unit's EEPROM.
    const int first_row = row.eeprom_row;
    if (row.eeprom_points < 1 || first_row < 0 || static_cast<long long>(first_row) + row.eeprom_points > EEPROM_ROWS)
      return fail(at + StrPrintfC(": %d EEPROM points from row %d do not fit the unit's EEPROM rows 0 to %d\n",
                                  row.eeprom_points, first_row, EEPROM_ROWS - 1));
    // The calibration tunes and interpolates the frequencies in order: above 0 MHz and rising.
    const double last_grid = row.eeprom_start_freq + (row.eeprom_points - 1) * row.eeprom_step_freq;
    if (!(row.eeprom_start_freq > 0.0) || (row.eeprom_points > 1 && !(row.eeprom_step_freq > 0.0)) ||
        !std::isfinite(last_grid))
      return fail(at + StrPrintfC(": the EEPROM grid from %.2f MHz in steps of %.2f MHz does not rise from above 0 MHz\n",
                                  row.eeprom_start_freq, row.eeprom_step_freq));
    // The grid rises; the extra frequency, measured after it, may lie anywhere (also inside it).
    const int n = r7650::band_frequencies(b);
    for (int i = 0; i < n; ++i) {
      const double f = measfreqs[i];
      const bool grid = i < row.meas_points;
      const char* wrong = !std::isfinite(f) ? "is no frequency"
                          : !(f > 0.0)      ? "is not above 0 MHz"
                          : grid && i > 0 && !(f > measfreqs[i - 1]) ? "does not rise above the one before it"
                                                                      : nullptr;
      if (!wrong) continue;
      std::string text = at + StrPrintfC(": measurement frequency %.2f MHz %s", f, wrong);
      if (i > 0 && f > 0.0 && std::isfinite(f)) text += StrPrintfC(", %.2f MHz", measfreqs[i - 1]);
      return fail(text + "\n");
    }
    // How far up or down a band reaches is the power sensor's business, at run time.
    // No row holds two bands' words.
    for (int e = 0; e < b; ++e) {
      const CalParmRow& other = caltable[e];
      const int last_row = first_row + row.eeprom_points - 1, other_last = other.eeprom_row + other.eeprom_points - 1;
      if (first_row <= other_last && other.eeprom_row <= last_row)
        return fail(at + StrPrintfC(": EEPROM rows %d to %d overlap those of band %d (line %d), rows %d to %d\n",
                                    first_row, last_row, e, lines[e], other.eeprom_row, other_last));
    }
  }
  return 0;
}

void fill_band_list() {
  ClearListCtrl(verhandle, VERIFY_BANDS);
  for (int b = 0; b < calbands; ++b)
    InsertListItem(verhandle, VERIFY_BANDS, -1, StrPrintfC("Calband %d", b).c_str(), b);
}

int read_vva_table(const std::string& path) {
  ParmFile file(path, kUnableVva);
  std::string line;
  // The count of the first line; its limit has its own text.
  int r = file.next(&line);
  if (r < 0) return -1;
  const std::string first = file.first_word(line);
  if (auto big = platform::text::parse_int(first); big && *big > VVA_MAX_CODE)
    return fail(StrPrintfC("InitializeArrays: too many VVA values in datafile, limited to %d\n", VVA_MAX_CODE));
  auto count = file.whole(first, 0, VVA_MAX_CODE, "the VVA count");
  if (!count) return -1;
  vva_vals = *count;
  int row = 0;
  std::vector<std::string_view> t;  // the words of a row, their storage kept from row to row
  while ((r = file.next(&line, true)) > 0) {
    platform::text::word_views(line, &t);
    if (t.size() < 3) return fail(StrPrintfC("%s - badly formatted", path.c_str()));
    if (row >= VVA_TABLE_SIZE)
      return fail(StrPrintfC("InitializeArrays: '%s' - more than %d VVA rows\n", path.c_str(), VVA_TABLE_SIZE));
    int v[3];
    for (int k = 0; k < 3; ++k) {
      auto code = file.whole(t[static_cast<std::size_t>(k)], 0, VVA_MAX_CODE, "a VVA code");
      if (!code) return -1;
      v[k] = *code;
    }
    DacVal1DB[row] = static_cast<std::uint16_t>(v[0]);
    DacVal9DB[row] = static_cast<std::uint16_t>(v[1]);
    DacVal15DB[row] = static_cast<std::uint16_t>(v[2]);
    ++row;
  }
  if (r < 0) return -1;
  // Every code the generator can hold is a row: the level search looks any of them up.
  if (row < VVA_TABLE_SIZE)
    return fail(StrPrintfC("InitializeArrays: '%s' - %d VVA rows, one for each code 0 to %d needed\n", path.c_str(),
                           row, VVA_MAX_CODE));
  return 0;
}

}  // namespace

namespace r7650 {

int initialize_arrays_from(const std::string& dir) {
  gPanelRF_Out[0] = PANEL_RF_OUT;
  gPanelCal_En[0] = PANEL_CAL_EN;
  gPanelRemote[0] = PANEL_REMOTE;
  gPanelEEPROM[0] = PANEL_EEPROM;
  WaitBox wait("Reading calibration parameters...");
  if (read_band_plan(dir + "/R7650_Cal_Parms.txt") < 0) return -1;
  fill_band_list();
  if (read_vva_table(dir + "/R7650_VVA_Values.txt") < 0) return -1;
  return 0;
}

}  // namespace r7650

int InitializeArrays() { return r7650::initialize_arrays_from(platform::project_dir()); }
