/*
 * Simulates a noise-figure analyzer as a line instrument. command() takes learn-string restores
 * itself and hands every other message to an SCPI engine, whose grammar define_grammar builds from
 * the model's family and capabilities. All settings live in one Settings value; optional end times
 * for calibration and a single sweep, plus the start of continuous measuring, drive timing against
 * the simulated clock. update() advances these timers and runs before each command and inside
 * settings(), calibrating() and measuring(). Fetched results come from a DUT model cascaded with a
 * second stage, corrected by calibration and loss compensation. Settings round-trip through a
 * checksummed learn string of escaped key=value lines and through named states on a simulated
 * disk.
 */
#include "sim_nfa.h"

#include <charconv>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "bench.h"
#include "c_locale.h"
#include "clock.h"
#include "text.h"

namespace sim::nfa {

namespace text = platform::text;
using scpi::word_is;

namespace {

// An infinite end time marks an operation that never finishes. wait_done refuses to wait for one,
// and a continuous measure with this sweep time never becomes ready.
constexpr double kNever = std::numeric_limits<double>::infinity();
// Upper bound on sweep points, list frequencies and table pairs.
constexpr int kMaxPoints = 401;
// The learn string code takes sizeof of this constant, so its trailing NUL is part of the 10-byte
// marker.
constexpr char kLearnMagic[] = "NFA-LEARN";
// learn_data subtracts this and one further byte from lrn_bytes when it sizes the padded learn
// body.
constexpr std::size_t kLearnHeader = 16;  // "SYST:SET #5nnnnn"

// The smart noise source's own table (N4000A: a 6 dB source).
const std::vector<std::pair<double, std::string>> kSmartTable = {
    {10e6, "5.61"}, {100e6, "5.48"}, {1e9, "5.32"}, {2e9, "5.29"}, {6e9, "5.34"}, {18e9, "5.12"}, {26.5e9, "4.86"}};

// 17 significant digits let a parsed-back double equal the original, so settings survive a
// learn-string round trip exactly. For example, 10e6 prints as "10000000".
std::string fmt17(double v) {
  char tmp[40];
  SnPrintfC(tmp, sizeof tmp, "%.17g", v);
  return tmp;
}


// Learn-string settings as key=value lines; values escape backslash, line feed and NUL.
std::string escape(std::string_view v) {
  std::string o;
  // Escaping line feeds and NULs keeps values from looking like the line separator or the NUL that
  // ends the settings block.
  for (char c : v) {
    if (c == '\\') o += "\\\\";
    else if (c == '\n') o += "\\n";
    else if (c == '\0') o += "\\0";
    else o += c;
  }
  return o;
}

// Inverse of escape: "\n" becomes a line feed and "\0" a NUL. Any other escaped character stands
// for itself, and a backslash at the very end is copied unchanged.
std::string unescape(std::string_view v) {
  std::string o;
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (v[k] == '\\' && k + 1 < v.size()) {
      char n = v[++k];
      o += n == 'n' ? '\n' : n == '0' ? '\0' : n;
    } else {
      o += v[k];
    }
  }
  return o;
}

// Writes a table as "f:x|f:x", frequencies in fmt17 form. For example, {10e6,"5.61"},{1e9,"5.32"}
// gives "10000000:5.61|1000000000:5.32". from_map's pairs_of reads this form back.
template <class T>
std::string join_pairs(const std::vector<std::pair<double, T>>& v) {
  std::string o;
  for (const auto& [f, x] : v) {
    if (!o.empty()) o += '|';
    if constexpr (std::is_same_v<T, std::string>) o += fmt17(f) + ":" + x;
    else o += fmt17(f) + ":" + fmt17(x);
  }
  return o;
}

// Flattens every setting to text. Per-context LO tables become dotted keys such as
// "lo_offset.SYST", and flags become "1" or "0".
std::map<std::string, std::string> to_map(const Settings& s) {
  std::map<std::string, std::string> m;
  m["freq_mode"] = s.freq_mode;
  m["fixed_hz"] = fmt17(s.fixed_hz);
  m["start_hz"] = fmt17(s.start_hz);
  m["stop_hz"] = fmt17(s.stop_hz);
  m["points"] = std::to_string(s.points);
  std::string list;
  for (double f : s.list_hz) list += (list.empty() ? "" : ",") + fmt17(f);
  m["list_hz"] = list;
  m["bandwidth"] = s.bandwidth;
  m["dut"] = s.dut;
  m["system_downconv"] = s.system_downconv ? "1" : "0";
  for (const auto& [k, v] : s.lo_offset) m["lo_offset." + k] = v;
  for (const auto& [k, v] : s.lo_freq_hz) m["lo_freq_hz." + k] = fmt17(v);
  for (const auto& [k, v] : s.if_freq_hz) m["if_freq_hz." + k] = fmt17(v);
  for (const auto& [k, v] : s.lo_sweep) m["lo_sweep." + k] = v;
  m["lo_min_hz"] = fmt17(s.lo_min_hz);
  m["lo_max_hz"] = fmt17(s.lo_max_hz);
  m["lo_power_dbm"] = fmt17(s.lo_power_dbm);
  m["lo_control"] = s.lo_control ? "1" : "0";
  m["lo_address"] = std::to_string(s.lo_address);
  m["lo_type"] = s.lo_type;
  m["lo_aux"] = s.lo_aux;
  m["lo_pow_prefix"] = s.lo_pow_prefix;
  m["lo_pow_suffix"] = s.lo_pow_suffix;
  m["lo_freq_prefix"] = s.lo_freq_prefix;
  m["lo_freq_suffix"] = s.lo_freq_suffix;
  m["display_corrected"] = s.display_corrected ? "1" : "0";
  m["display_format"] = s.display_format;
  m["avg_count"] = std::to_string(s.avg_count);
  m["avg_on"] = s.avg_on ? "1" : "0";
  m["avg_mode"] = s.avg_mode;
  m["enr_mode"] = s.enr_mode;
  m["enr_common"] = s.enr_common ? "1" : "0";
  m["enr_id"] = s.enr_id;
  m["enr_serial"] = s.enr_serial;
  m["enr"] = join_pairs(s.enr);
  // Both loss sides share one layout under the prefixes "loss_before." and "loss_after.".
  for (const auto& [name, side] : {std::pair<const char*, const LossSide*>{"before", &s.before}, {"after", &s.after}}) {
    const std::string p = std::string("loss_") + name + ".";
    m[p + "table"] = side->table ? "1" : "0";
    m[p + "on"] = side->on ? "1" : "0";
    m[p + "value_db"] = fmt17(side->value_db);
    m[p + "points"] = join_pairs(side->points);
    m[p + "temperature_k"] = fmt17(side->temperature_k);
  }
  m["preamp"] = s.preamp ? "1" : "0";
  m["oper_enable"] = std::to_string(s.oper_enable);
  m["continuous"] = s.continuous ? "1" : "0";
  m["calibrated"] = s.calibrated ? "1" : "0";
  return m;
}

// Reads back what to_map wrote. A missing key or an unparsable number clears `ok` but still
// assigns a zero or empty default, so the caller must discard `s` when this returns false.
bool from_map(const std::map<std::string, std::string>& m, Settings& s) {
  bool ok = true;
  auto str = [&](const char* k) -> std::string {
    auto it = m.find(k);
    if (it == m.end()) {
      ok = false;
      return {};
    }
    return it->second;
  };
  auto num = [&](const char* k) {
    auto v = text::parse_number(str(k));
    if (!v) ok = false;
    return v.value_or(0.0);
  };
  auto integer = [&](const char* k) {
    auto v = text::parse_int32(str(k));
    if (!v) ok = false;
    return v.value_or(0);
  };
  auto flag = [&](const char* k) { return str(k) == "1"; };
  // Rebuilds a table from "f:x|f:x", splitting each item at its first colon. String tables keep
  // the text after the colon verbatim; numeric tables parse it.
  auto pairs_of = [&](const std::string& v, auto& out) {
    out.clear();
    if (v.empty()) return;
    for (const std::string& item : text::split(v, '|')) {
      auto colon = item.find(':');
      // Without a colon the frequency text is empty, so the parse fails and the whole table is
      // marked bad.
      auto f = text::parse_number(item.substr(0, colon == std::string::npos ? 0 : colon));
      if (!f || colon == std::string::npos) {
        ok = false;
        return;
      }
      std::string x = item.substr(colon + 1);
      using T = typename std::decay_t<decltype(out)>::value_type::second_type;
      if constexpr (std::is_same_v<T, std::string>) {
        out.push_back({*f, x});
      } else {
        auto d = text::parse_number(x);
        if (!d) ok = false;
        out.push_back({*f, d.value_or(0.0)});
      }
    }
  };
  // A flag whose key is missing also clears `ok`, through str, even though it reads as false.
  s.freq_mode = str("freq_mode");
  s.fixed_hz = num("fixed_hz");
  s.start_hz = num("start_hz");
  s.stop_hz = num("stop_hz");
  s.points = integer("points");
  s.list_hz.clear();
  if (std::string l = str("list_hz"); !l.empty())
    for (const std::string& f : text::split(l, ',')) {
      auto v = text::parse_number(f);
      if (!v) ok = false;
      s.list_hz.push_back(v.value_or(0.0));
    }
  s.bandwidth = str("bandwidth");
  s.dut = str("dut");
  s.system_downconv = flag("system_downconv");
  s.lo_offset.clear();
  s.lo_freq_hz.clear();
  s.if_freq_hz.clear();
  s.lo_sweep.clear();
  // Every dotted key is examined. The "loss_before."/"loss_after." keys match none of the heads
  // and are read later by name.
  for (const auto& [k, v] : m) {
    auto dot = k.find('.');
    if (dot == std::string::npos) continue;
    std::string head = k.substr(0, dot), ctx = k.substr(dot + 1);
    if (head == "lo_offset") s.lo_offset[ctx] = v;
    else if (head == "lo_sweep") s.lo_sweep[ctx] = v;
    else if (head == "lo_freq_hz" || head == "if_freq_hz") {
      auto d = text::parse_number(v);
      if (!d) ok = false;
      (head == "lo_freq_hz" ? s.lo_freq_hz : s.if_freq_hz)[ctx] = d.value_or(0.0);
    }
  }
  s.lo_min_hz = num("lo_min_hz");
  s.lo_max_hz = num("lo_max_hz");
  s.lo_power_dbm = num("lo_power_dbm");
  s.lo_control = flag("lo_control");
  s.lo_address = integer("lo_address");
  s.lo_type = str("lo_type");
  s.lo_aux = str("lo_aux");
  s.lo_pow_prefix = str("lo_pow_prefix");
  s.lo_pow_suffix = str("lo_pow_suffix");
  s.lo_freq_prefix = str("lo_freq_prefix");
  s.lo_freq_suffix = str("lo_freq_suffix");
  s.display_corrected = flag("display_corrected");
  s.display_format = str("display_format");
  s.avg_count = integer("avg_count");
  s.avg_on = flag("avg_on");
  s.avg_mode = str("avg_mode");
  s.enr_mode = str("enr_mode");
  s.enr_common = flag("enr_common");
  s.enr_id = str("enr_id");
  s.enr_serial = str("enr_serial");
  pairs_of(str("enr"), s.enr);
  // Same prefixes as to_map, so each side's five keys are required.
  for (auto [name, side] : {std::pair<const char*, LossSide*>{"loss_before.", &s.before}, {"loss_after.", &s.after}}) {
    const std::string p = name;
    side->table = flag((p + "table").c_str());
    side->on = flag((p + "on").c_str());
    side->value_db = num((p + "value_db").c_str());
    pairs_of(str((p + "points").c_str()), side->points);
    side->temperature_k = num((p + "temperature_k").c_str());
  }
  s.preamp = flag("preamp");
  s.oper_enable = integer("oper_enable");
  s.continuous = flag("continuous");
  s.calibrated = flag("calibrated");
  return ok;
}

// A multiply-by-31 rolling sum that wraps modulo 2^32, since the arithmetic is unsigned. For
// example, "AB" gives 65*31+66 = 2081.
std::uint32_t checksum(std::string_view bytes) {
  std::uint32_t sum = 0;
  for (unsigned char c : bytes) sum = sum * 31u + c;
  return sum;
}

// The table is sorted by frequency, and values outside its span are clamped to the end points. For
// example, {(1e9,1),(2e9,3)} at 1.5e9 gives 2. Where two points share a frequency, the later one's
// value is returned. An empty table gives 0 dB.
double interpolate(const std::vector<std::pair<double, double>>& pts, double f) {
  if (pts.empty()) return 0.0;
  auto sorted = pts;
  std::sort(sorted.begin(), sorted.end());
  if (f <= sorted.front().first) return sorted.front().second;
  if (f >= sorted.back().first) return sorted.back().second;
  for (std::size_t k = 1; k < sorted.size(); ++k) {
    if (f <= sorted[k].first) {
      const auto& [f0, v0] = sorted[k - 1];
      const auto& [f1, v1] = sorted[k];
      return f1 == f0 ? v1 : v0 + (v1 - v0) * (f - f0) / (f1 - f0);
    }
  }
  return sorted.back().second;
}

}  // namespace

// The N897x family always measures noise figure; an E444x starts in that mode only when the config
// asks for it. reset() builds the first settings, and define_grammar() then registers the command
// handlers that act on them.
NoiseFigureAnalyzer::NoiseFigureAnalyzer(const NfaModel& model, Config config)
    : LineInstrument("noise-figure analyzer " + std::string(model.key)),
      model_(model),
      config_(std::move(config)),
      scpi_({.idn = std::string(model.idn), .error_depth = 30}) {
  // Over GPIB and USB a command ends at END: a learn string may hold line feeds.
  set_terminators(Port::gpib, Terminators{"", "\n"});
  set_terminators(Port::usb, Terminators{"", "\n"});
  nfigure_ = model_.family == Family::n897x || config_.nfigure;
  reset();
  define_grammar();
}

void NoiseFigureAnalyzer::reset() {
  // A fresh Settings value carries the default settings, and only the ENR data is copied over from
  // the old state.
  Settings fresh;
  // The ENR tables are kept by the analyzer; a preset changes nothing in them.
  fresh.enr = s_.enr;
  fresh.enr_id = s_.enr_id;
  fresh.enr_serial = s_.enr_serial;
  // Models whose lower limit is below 10 MHz (the E444x at 3 Hz) still start at 10 MHz. The LO
  // limits start at 10 MHz to 26.5 GHz whatever the model.
  fresh.fixed_hz = std::max(model_.fmin_hz, 10e6);
  fresh.start_hz = std::max(model_.fmin_hz, 10e6);
  fresh.stop_hz = model_.fmax_hz;
  fresh.lo_min_hz = 10e6;
  fresh.lo_max_hz = 26.5e9;
  s_ = fresh;
  // Pending calibration, a single sweep and old data are dropped, and continuous timing restarts
  // from now.
  cal_end_.reset();
  sweep_end_.reset();
  data_at_.reset();
  continuous_since_ = platform::clock::now();
}

std::string NoiseFigureAnalyzer::mode() const {
  std::lock_guard lock(m_);
  return nfigure_ ? "NFIGURE" : "SA";
}

Settings NoiseFigureAnalyzer::settings() const {
  std::lock_guard lock(m_);
  // Queries stay const for callers but still let finished timers take effect before the state is
  // read.
  const_cast<NoiseFigureAnalyzer*>(this)->update();
  return s_;
}

bool NoiseFigureAnalyzer::calibrating() const {
  std::lock_guard lock(m_);
  const_cast<NoiseFigureAnalyzer*>(this)->update();
  return cal_end_.has_value();
}

bool NoiseFigureAnalyzer::measuring() const {
  std::lock_guard lock(m_);
  const_cast<NoiseFigureAnalyzer*>(this)->update();
  // Continuous mode counts as measuring all the time, not only while a sweep is timed.
  return s_.continuous || sweep_end_.has_value();
}

int NoiseFigureAnalyzer::calibrations_started() const {
  std::lock_guard lock(m_);
  return calibrations_;
}

int NoiseFigureAnalyzer::sweeps_started() const {
  std::lock_guard lock(m_);
  return sweeps_;
}

// Commands this class refused through error() come first, then those the SCPI engine refused.
std::vector<std::string> NoiseFigureAnalyzer::rejected() const {
  std::lock_guard lock(m_);
  std::vector<std::string> out = rejected_;
  out.insert(out.end(), scpi_.refused().begin(), scpi_.refused().end());
  return out;
}

// Display names as stored, in the order of their upper-cased keys.
std::vector<std::string> NoiseFigureAnalyzer::disk() const {
  std::lock_guard lock(m_);
  std::vector<std::string> names;
  for (const auto& [k, v] : disk_) names.push_back(v.first);
  return names;
}

void NoiseFigureAnalyzer::set_calibration(double seconds, bool never) {
  std::lock_guard lock(m_);
  config_.cal_s = seconds;
  config_.cal_never = never;
}

// Ends a finished calibration by marking the analyzer calibrated. A finished single sweep keeps
// its end time in data_at_, which makes data ready for fetching.
void NoiseFigureAnalyzer::update() {
  const double now = platform::clock::now();
  if (cal_end_ && now >= *cal_end_) {
    cal_end_.reset();
    s_.calibrated = true;
  }
  if (sweep_end_ && now >= *sweep_end_) {
    data_at_ = *sweep_end_;
    sweep_end_.reset();
  }
}

double NoiseFigureAnalyzer::sweep_time() const {
  if (config_.sweep_never) return kNever;
  return config_.sweep_s * (s_.avg_on ? std::max(1, s_.avg_count) : 1);
}

// No data while a calibration runs. After that, a finished single sweep counts, or in continuous
// mode one full sweep time since continuous_since_.
bool NoiseFigureAnalyzer::data_ready() const {
  if (cal_end_) return false;
  if (data_at_) return true;
  return s_.continuous && platform::clock::now() >= continuous_since_ + sweep_time();
}

// Records the command text for rejected() and queues the SCPI error.
void NoiseFigureAnalyzer::error(int code, const char* what, const std::string& cmd) {
  rejected_.push_back(cmd);
  scpi_.error(code, what);
}

// FIX gives one frequency and LIST the list as stored, which may be empty. Any other mode gives
// `points` evenly spaced values from start to stop.
std::vector<double> NoiseFigureAnalyzer::frequencies() const {
  if (s_.freq_mode == "FIX") return {s_.fixed_hz};
  if (s_.freq_mode == "LIST") return s_.list_hz;
  std::vector<double> f;
  const int n = std::max(1, s_.points);
  // For example, start 10 MHz, stop 1010 MHz and 3 points give 10, 510 and 1010 MHz; one point
  // gives just the start.
  for (int k = 0; k < n; ++k) f.push_back(n == 1 ? s_.start_hz : s_.start_hz + (s_.stop_hz - s_.start_hz) * k / (n - 1));
  return f;
}

// An enabled side compensates by its fixed value, or by interpolation in its table when table mode
// is on; a disabled side adds nothing.
double NoiseFigureAnalyzer::loss_comp(const LossSide& side, double f) const {
  if (!side.on) return 0.0;
  if (!side.table) return side.value_db;
  std::vector<std::pair<double, double>> pts = side.points;
  return interpolate(pts, f);
}

// A two-stage cascade: the DUT with its input loss added to its noise figure and both losses taken
// from its gain, followed by the analyzer's own second stage. For example, front NF 3 dB, second 6
// dB and gain 20 dB give 10*log10(1.995+2.981/100) ≈ 3.07 dB.
double NoiseFigureAnalyzer::system_nf_db(double f) const {
  const DutModel& d = config_.dut;
  const double ghz = f / 1e9;
  const double front_nf = d.loss_before_db + d.nf_db + d.nf_slope * ghz;
  const double front_gain = d.gain_db + d.gain_slope * ghz - d.loss_before_db - d.loss_after_db;
  const double f1 = std::pow(10.0, front_nf / 10.0);
  const double f2 = std::pow(10.0, config_.second_nf_db / 10.0);
  const double g1 = std::pow(10.0, front_gain / 10.0);
  return 10.0 * std::log10(f1 + (f2 - 1.0) / g1);
}

// Before calibration the second stage's contribution stays in. After it, only the DUT figure with
// its input loss remains, less the compensation the user entered for that loss.
double NoiseFigureAnalyzer::corrected_nf_db(double f) const {
  std::lock_guard lock(m_);
  const DutModel& d = config_.dut;
  if (!s_.calibrated) return system_nf_db(f);
  return d.loss_before_db + d.nf_db + d.nf_slope * f / 1e9 - loss_comp(s_.before, f);
}

// The true losses lower the gain and the entered compensations raise it back, so matching values
// cancel. Calibration does not enter here.
double NoiseFigureAnalyzer::corrected_gain_db(double f) const {
  std::lock_guard lock(m_);
  const DutModel& d = config_.dut;
  return d.gain_db + d.gain_slope * f / 1e9 - d.loss_before_db - d.loss_after_db + loss_comp(s_.before, f) +
         loss_comp(s_.after, f);
}

// Builds the learn body: marker with its NUL, model key and NUL, key=value lines each ended by the
// separator, a closing NUL, NUL padding, then the checksum. The checksum is 4 raw bytes with
// lrn_lf, otherwise 8 hex digits.
std::string NoiseFigureAnalyzer::learn_data() const {
  std::lock_guard lock(m_);
  const char sep = config_.lrn_lf ? '\n' : '\x1e';
  const std::size_t sum_size = config_.lrn_lf ? 4 : 8;
  std::string body = std::string(kLearnMagic, sizeof kLearnMagic) + std::string(model_.key) + '\0';
  for (const auto& [k, v] : to_map(s_)) body += k + "=" + escape(v) + sep;
  body += '\0';
  // For example, lrn_bytes 1017 gives total 1000. With lrn_lf the body is padded to 996 bytes so
  // that body plus checksum makes 1000. A body already longer is not padded.
  const std::size_t total = config_.lrn_bytes > kLearnHeader + 1 ? config_.lrn_bytes - kLearnHeader - 1 : 0;
  if (body.size() + sum_size < total) body.append(total - body.size() - sum_size, '\0');
  const std::uint32_t sum = checksum(body);
  if (config_.lrn_lf) {
    // The four checksum bytes go low byte first.
    for (int k = 0; k < 4; ++k) body += static_cast<char>((sum >> (8 * k)) & 0xFF);
  } else {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(sum));
    body += hex;
  }
  return body;
}

// Checks size, checksum and model in that order, rejecting with -161, or -221 for another model's
// string. Only then does it parse the lines. Nothing in s_ changes unless every check and from_map
// succeed.
bool NoiseFigureAnalyzer::learn_restore(std::string_view data, const std::string& cmd) {
  const std::string magic(kLearnMagic, sizeof kLearnMagic);
  const std::string model = std::string(model_.key) + '\0';
  const std::size_t sum_size = config_.lrn_lf ? 4 : 8;
  // The smallest acceptable input is the marker, the model key with its NUL, the checksum and one
  // more byte.
  if (data.size() < magic.size() + model.size() + sum_size + 1 || data.substr(0, magic.size()) != magic) {
    error(-161, "Invalid block data", cmd);
    return false;
  }
  // The checksum covers everything before the last sum_size bytes, padding included.
  std::string_view body = data.substr(0, data.size() - sum_size);
  std::uint32_t sum = 0;
  if (config_.lrn_lf) {
    for (int k = 0; k < 4; ++k) sum |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[body.size() + k])) << (8 * k);
  } else {
    const std::string_view hex = data.substr(body.size());
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), sum, 16);
    if (ec != std::errc() || end != hex.data() + hex.size()) {
      error(-161, "Invalid block data", cmd);
      return false;
    }
  }
  if (sum != checksum(body)) {
    error(-161, "Invalid block data", cmd);
    return false;
  }
  // The model check comes after the checksum check, so a damaged string reports -161 even when it
  // belongs to another model.
  if (body.substr(magic.size(), model.size()) != model) {
    error(-221, "Settings conflict;learn string of another model", cmd);
    return false;
  }
  std::string_view rest = body.substr(magic.size() + model.size());
  // Settings end at the first NUL, which drops the closing NUL and all padding.
  rest = rest.substr(0, rest.find('\0'));
  std::map<std::string, std::string> m;
  for (const std::string& line : text::split(rest, config_.lrn_lf ? '\n' : '\x1e')) {
    if (line.empty()) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) {
      error(-161, "Invalid block data", cmd);
      return false;
    }
    // A line is split at its first '=', so a value may itself contain '='. A repeated key keeps
    // its last value.
    m[line.substr(0, eq)] = unescape(std::string_view(line).substr(eq + 1));
  }
  Settings restored;
  if (!from_map(m, restored)) {
    error(-161, "Invalid block data", cmd);
    return false;
  }
  // A restore replaces everything, ENR tables included, unlike reset(), and drops pending
  // operations as reset() does.
  s_ = restored;
  cal_end_.reset();
  sweep_end_.reset();
  data_at_.reset();
  continuous_since_ = platform::clock::now();
  return true;
}

// Advances the simulated clock to the latest pending end time. For example, with calibration
// ending in 3 s and a sweep in 5 s, it spends 5 s and then lets update() finish both.
bool NoiseFigureAnalyzer::wait_done() {
  // Every operation under way finished; one that never does, never.
  const double now = platform::clock::now();
  double until = now;
  if (cal_end_) until = std::max(until, *cal_end_);
  if (sweep_end_) until = std::max(until, *sweep_end_);
  // An infinite end time means the wait can never finish, and the clock is left untouched.
  if (std::isinf(until)) return false;
  if (until > now) platform::clock::spend(until - now);
  update();
  return true;
}

// The lock covers update() and the whole message, so timers and settings change only under it.
std::optional<std::string> NoiseFigureAnalyzer::command(const std::string& line) {
  std::lock_guard lock(m_);
  update();
  // A learn string is binary: it is taken whole, up to its final ';'.
  std::string_view v = line;
  while (!v.empty() && text::is_space(v.front())) v.remove_prefix(1);
  if (!v.empty() && v.front() == ':') v.remove_prefix(1);
  std::size_t blank = v.find(' ');
  // Only the header before the first blank is checked, so "SYST:SET", ":SYSTEM:SET" and any case
  // all reach the restore path.
  if (blank != std::string_view::npos && scpi::header_is(v.substr(0, blank), "SYSTem:SET")) {
    std::string_view data = v.substr(blank + 1);
    std::size_t semi = data.rfind(';');
    // The data is cut at its last ';' only when nothing but blanks follows it. A ';' earlier in
    // the binary data stays part of it.
    if (semi != std::string_view::npos && text::trim_view(data.substr(semi + 1)).empty()) data = data.substr(0, semi);
    // One final line feed is dropped before the data is checked.
    if (!data.empty() && data.back() == '\n') data.remove_suffix(1);
    learn_restore(data, std::string(v.substr(0, blank)) + " <learn string>");
    return std::nullopt;
  }
  // Everything else, including several commands joined by ';', goes to the SCPI engine.
  return scpi_.message(line);
}

// The analyzers' grammar: the common commands and the system layer in every mode, the noise
// figure in the noise-figure mode (an E444x's spectrum mode does not know it).
void NoiseFigureAnalyzer::define_grammar() {
  using sim::scpi::Call;
  using sim::scpi::Form;
  using sim::scpi::Number;
  using sim::scpi::Reply;
  // Commands in the first part answer in every mode. Those registered through nf answer only in
  // noise-figure mode, and some exist only for one family or capability.
  const bool e444x = model_.family == Family::e444x;
  scpi_.on_reset = [this] { reset(); };
  // With wait, pending operations are waited out; without it, the handler only reports whether
  // none is pending. Any failure to finish comes from wait_done.
  scpi_.complete = [this](bool wait) {
    if (wait) return wait_done();
    update();
    return !cal_end_ && !sweep_end_;
  };
  scpi_.add("*LRN", Form::query, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    const std::string data = learn_data();
    char head[24];
    // Five digits hold the data length modulo 100000; register_devices limits lrn_bytes so that
    // padded data stays within them.
    std::snprintf(head, sizeof head, "SYST:SET #5%05u", static_cast<unsigned>(data.size() % 100000));
    return std::string(head) + data;
  });
  scpi_.add("STATus:OPERation:CONDition", Form::query, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    int bits = 0;
    // 128 is set while calibrating and 16 while measuring, so a calibration during continuous
    // measuring reports 144.
    if (cal_end_) bits |= 128;
    if (s_.continuous || sweep_end_) bits |= 16;
    return std::to_string(bits);
  });
  scpi_.add("STATus:OPERation:ENABle", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(std::to_string(s_.oper_enable)) : std::nullopt;
    if (auto n = c.arity(1, 1) ? c.integer(0, 32767) : std::nullopt) s_.oper_enable = static_cast<int>(*n);
    return std::nullopt;
  });
  // The operation summary bit is raised when any operation is under way and either 16 or 128 is
  // enabled. A condition is not paired with its own enable bit.
  scpi_.summary = [this] { return (cal_end_ || s_.continuous || sweep_end_) && (s_.oper_enable & 0x90) ? sim::scpi::stb_oper : 0; };
  // Shared by the simple settings: a query with arguments gives no reply, and a set needs exactly
  // one valid argument. A failed parse leaves the field unchanged.
  auto flag = [](Call& c, bool& field) -> Reply {
    if (c.query()) return c.none() ? std::optional<std::string>(field ? "1" : "0") : std::nullopt;
    if (auto b = c.arity(1, 1) ? c.boolean() : std::nullopt) field = *b;
    return std::nullopt;
  };
  // Stores whatever c.word returns for the accepted words. The handlers below compare against
  // short forms such as "TABL" and "FIX".
  auto keyword = [](Call& c, std::string& field, std::initializer_list<std::string_view> words) -> Reply {
    if (c.query()) return c.none() ? std::optional(field) : std::nullopt;
    if (auto k = c.arity(1, 1) ? c.word(words) : std::nullopt) field = *k;
    return std::nullopt;
  };
  // A quoted text; anything else is invalid string data.
  auto quoted_text = [](Call& c, std::string& field) -> Reply {
    if (c.query()) return c.none() ? std::optional(scpi::quoted(field)) : std::nullopt;
    if (!c.arity(1, 1)) return std::nullopt;
    auto t = scpi::unquote(c.arg(0));
    if (!t) return c.error(-151, "Invalid string data");
    field = *t;
    return std::nullopt;
  };
  if (e444x) {
    // Only the E444x can switch modes. Every word except SA selects noise figure, and a set costs
    // 2 s of simulated time even when the mode does not change.
    scpi_.add("INSTrument[:SELect]", Form::both, [this](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional<std::string>(nfigure_ ? "NFIGURE" : "SA") : std::nullopt;
      auto w = c.arity(1, 1) ? c.word({"NFIGure", "NFIGURE", "SA"}) : std::nullopt;
      if (!w) return std::nullopt;
      nfigure_ = *w != "SA";
      platform::clock::spend(2.0);  // the mode change
      return std::nullopt;
    });
    scpi_.add("POWer:GAIN[:STATe]", Form::both, [this, flag](Call& c) { return flag(c, s_.preamp); });
  }
  scpi_.add("MMEMory:STORe:STATe", Form::set, [this](Call& c) -> Reply {
    auto name = disk_name(c, false);
    // Names are keyed in upper case, so names that differ only in case overwrite one another. Each
    // entry keeps the name as given and a copy of all settings.
    if (name) disk_[text::upper(*name)] = {*name, s_};
    return std::nullopt;
  });
  scpi_.add("MMEMory:LOAD:STATe", Form::set, [this](Call& c) -> Reply {
    auto name = disk_name(c, false);
    if (!name) return std::nullopt;
    auto it = disk_.find(text::upper(*name));
    if (it == disk_.end()) return c.error(-256, "File name not found");
    // Loading replaces all settings and drops pending operations, but leaves continuous_since_ as
    // it was.
    s_ = it->second.second;
    cal_end_.reset();
    sweep_end_.reset();
    data_at_.reset();
    return std::nullopt;
  });
  scpi_.add("MMEMory:DELete", Form::set, [this](Call& c) -> Reply {
    auto name = disk_name(c, true);
    if (!name) return std::nullopt;
    auto it = disk_.find(text::upper(*name));
    if (it == disk_.end()) return c.error(-256, "File name not found");
    disk_.erase(it);
    return std::nullopt;
  });
  scpi_.add("INITiate[:IMMediate]", Form::set, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    // Each start clears earlier data and times a fresh sweep from now. With sweep_never the end
    // time is infinite.
    ++sweeps_;
    data_at_.reset();
    continuous_since_ = platform::clock::now();
    sweep_end_ = continuous_since_ + sweep_time();
    return std::nullopt;
  });
  scpi_.add("INITiate:CONTinuous", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional<std::string>(s_.continuous ? "1" : "0") : std::nullopt;
    auto b = c.arity(1, 1) ? c.boolean() : std::nullopt;
    if (!b) return std::nullopt;
    // Switching on starts the continuous timing from now; switching on again while on keeps the
    // earlier start.
    if (*b && !s_.continuous) continuous_since_ = platform::clock::now();
    // Switching off keeps a result that was already ready as single-sweep data, so a later fetch
    // still succeeds.
    if (!*b && s_.continuous && data_ready()) data_at_ = platform::clock::now();
    s_.continuous = *b;
    // Continuous mode cancels any single sweep still under way.
    if (*b) sweep_end_.reset();
    return std::nullopt;
  });
  scpi_.add("ABORt", Form::set, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    sweep_end_.reset();
    // In continuous mode an abort restarts the timing, so data is ready again only after a full
    // sweep time.
    if (s_.continuous) continuous_since_ = platform::clock::now();
    return std::nullopt;
  });

  // The rest belongs to the noise-figure mode.
  auto nf = [this](const std::string& pattern, Form form, std::function<Reply(Call&)> run) {
    scpi_.add(pattern, form, [this, run](Call& c) -> Reply {
      if (!nfigure_) return c.undefined();
      return run(c);
    });
  };
  // Behind a down-converter the frequencies are the system's inputs, up to 110 GHz.
  auto top = [this] { return s_.system_downconv || s_.dut != "AMPL" ? 110e9 : model_.fmax_hz; };
  // Frequencies without a unit are taken in Hz and must lie between the model's lower limit and
  // top().
  auto frequency = [this, top](Call& c) { return c.number({.unit = "HZ", .min = model_.fmin_hz, .max = top()}); };

  nf("[SENSe:]FREQuency:MODE", Form::both, [this, keyword](Call& c) { return keyword(c, s_.freq_mode, {"FIXed", "SWEep", "LIST"}); });
  nf("[SENSe:]FREQuency:FIXed", Form::both, [this, frequency](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(scpi::nr3(s_.fixed_hz)) : std::nullopt;
    if (auto f = c.arity(1, 1) ? frequency(c) : std::nullopt) s_.fixed_hz = *f;
    return std::nullopt;
  });
  // Each edge command reads and writes the same start/stop pair; centre and span are derived from
  // it, not stored.
  enum class Edge { start, stop, centre, span };
  for (auto [pattern, edge] : {std::pair{"[SENSe:]FREQuency:STARt", Edge::start}, std::pair{"[SENSe:]FREQuency:STOP", Edge::stop},
                               std::pair{"[SENSe:]FREQuency:CENTer", Edge::centre},
                               std::pair{"[SENSe:]FREQuency:SPAN", Edge::span}}) {
    const Edge e = edge;
    nf(pattern, Form::both, [this, e, top](Call& c) -> Reply {
      if (c.query()) {
        if (!c.none()) return std::nullopt;
        switch (e) {
          case Edge::start: return scpi::nr3(s_.start_hz);
          case Edge::stop: return scpi::nr3(s_.stop_hz);
          case Edge::centre: return scpi::nr3((s_.start_hz + s_.stop_hz) / 2);
          case Edge::span: return scpi::nr3(s_.stop_hz - s_.start_hz);
        }
      }
      // The number is taken without limits here, because centre and span are checked against the
      // range only after they are turned into start and stop.
      auto f = c.arity(1, 1) ? c.number({.unit = "HZ"}) : std::nullopt;
      if (!f) return std::nullopt;
      auto in_range = [&](double x) { return x >= model_.fmin_hz && x <= top(); };
      double lo = s_.start_hz, hi = s_.stop_hz;
      if (e == Edge::start || e == Edge::stop) {
        (e == Edge::start ? lo : hi) = *f;
      } else {
        // A centre keeps the span, a span the centre, as far as the range lets them.
        const double mid = e == Edge::centre ? *f : (lo + hi) / 2;
        if (!in_range(mid) || (e == Edge::span && *f < 0)) return c.out_of_range();
        double half = (e == Edge::centre ? hi - lo : *f) / 2;
        // For example, a range starting at 10 MHz, start 1 GHz and stop 3 GHz, and CENT 20 MHz
        // give half = min(1 GHz, 10 MHz, …) = 10 MHz, so 10 MHz to 30 MHz.
        half = std::min({half, mid - model_.fmin_hz, top() - mid});
        lo = mid - half;
        hi = mid + half;
      }
      // Setting start above stop, or stop below start, is rejected and leaves both unchanged.
      if (!in_range(lo) || !in_range(hi) || lo > hi) return c.out_of_range();
      s_.start_hz = lo;
      s_.stop_hz = hi;
      return std::nullopt;
    });
  }
  nf("[SENSe:]SWEep:POINts", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(scpi::nr1(s_.points)) : std::nullopt;
    // From 2 to kMaxPoints (401) points.
    if (auto n = c.arity(1, 1) ? c.integer(2, kMaxPoints) : std::nullopt) s_.points = static_cast<int>(*n);
    return std::nullopt;
  });
  nf("[SENSe:]FREQuency:LIST:DATA", Form::both, [this, top](Call& c) -> Reply {
    if (c.query()) {
      if (!c.none()) return std::nullopt;
      std::string r;
      for (double f : s_.list_hz) r += (r.empty() ? "" : ",") + scpi::nr3(f);
      return r;
    }
    // The new list replaces the old one only if every value is within range.
    if (!c.arity(1, kMaxPoints)) return std::nullopt;
    std::vector<double> list;
    for (std::size_t k = 0; k < c.count(); ++k) {
      auto f = c.number(k, {.unit = "HZ", .min = model_.fmin_hz, .max = top()});
      if (!f) return std::nullopt;
      list.push_back(*f);
    }
    s_.list_hz = list;
    return std::nullopt;
  });
  nf("[SENSe:]FREQuency:LIST:COUNt", Form::query, [this](Call& c) -> Reply {
    return c.none() ? std::optional(scpi::nr1(static_cast<long long>(s_.list_hz.size()))) : std::nullopt;
  });
  if (model_.bandwidth)
    nf("[SENSe:]BWIDth[:RESolution]", Form::both, [this](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional(s_.bandwidth) : std::nullopt;
      static const double kWidths[] = {100e3, 200e3, 400e3, 1e6, 2e6, 4e6};
      auto f = c.arity(1, 1) ? c.number({.unit = "HZ"}) : std::nullopt;
      if (!f) return std::nullopt;
      // The width must be one of these values exactly. The argument text is kept upper-cased as
      // typed: "1 mhz" is stored and returned as "1 MHZ".
      if (std::find(std::begin(kWidths), std::end(kWidths), *f) == std::end(kWidths)) return c.illegal();
      s_.bandwidth = text::upper(text::trim(c.arg(0)));
      return std::nullopt;
    });
  nf("[SENSe:]AVERage:COUNt", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(scpi::nr1(s_.avg_count)) : std::nullopt;
    if (auto n = c.arity(1, 1) ? c.integer(1, 999) : std::nullopt) s_.avg_count = static_cast<int>(*n);
    return std::nullopt;
  });
  nf("[SENSe:]AVERage[:STATe]", Form::both, [this, flag](Call& c) { return flag(c, s_.avg_on); });
  if (model_.averaging_mode)
    nf("[SENSe:]AVERage:MODE", Form::both, [this, keyword](Call& c) { return keyword(c, s_.avg_mode, {"POINt", "SWEep"}); });
  // A calibration needs the word STANdard. In table ENR mode it is refused with -221 while the ENR
  // table is empty.
  nf("[SENSe:]CORRection:COLLect[:ACQuire]", Form::set, [this](Call& c) -> Reply {
    if (!(c.arity(1, 1) && c.word({"STANdard"}))) return std::nullopt;
    if (s_.enr_mode == "TABL" && s_.enr.empty()) return c.error(-221, "Settings conflict;no ENR table");
    ++calibrations_;
    s_.calibrated = false;
    // The analyzer stays uncalibrated until update() sees this time pass. With cal_never it never
    // becomes calibrated.
    cal_end_ = config_.cal_never ? kNever : platform::clock::now() + config_.cal_s;
    return std::nullopt;
  });
  nf("[SENSe:]CORRection:ENR:MODE", Form::both, [this, keyword](Call& c) { return keyword(c, s_.enr_mode, {"TABLe", "SPOT"}); });
  nf("[SENSe:]CORRection:ENR:COMMon[:STATe]", Form::both, [this, flag](Call& c) { return flag(c, s_.enr_common); });
  nf("[SENSe:]CORRection:ENR[:MEASurement]:TABLe:ID:DATA", Form::both,
     [this, quoted_text](Call& c) { return quoted_text(c, s_.enr_id); });
  nf("[SENSe:]CORRection:ENR[:MEASurement]:TABLe:SERial:DATA", Form::both,
     [this, quoted_text](Call& c) { return quoted_text(c, s_.enr_serial); });
  // The ENR values are stored as the texts received, so a query returns them as written beside
  // frequencies in NR3 form.
  nf("[SENSe:]CORRection:ENR[:MEASurement]:TABLe[:DATA]", Form::both, [this](Call& c) -> Reply {
    if (c.query()) {
      if (!c.none()) return std::nullopt;
      std::string r;
      for (const auto& [f, e] : s_.enr) r += (r.empty() ? "" : ",") + scpi::nr3(f) + "," + e;
      return r;
    }
    auto pairs = number_pairs(c);
    if (pairs) s_.enr = *pairs;
    return std::nullopt;
  });
  if (!e444x)
    nf("[SENSe:]CORRection:ENR[:MEASurement]:TABLe:SNS", Form::set, [this](Call& c) -> Reply {
      if (!c.none()) return std::nullopt;
      if (config_.smart_source.empty()) return c.error(-241, "Hardware missing;no smart noise source");
      s_.enr = kSmartTable;
      s_.enr_id = config_.smart_source;
      s_.enr_serial = "MY44420101";
      return std::nullopt;
    });
  for (auto [word, before] : {std::pair{"BEFore", true}, std::pair{"AFTer", false}}) {
    const bool b = before;
    // Resolves the side on each call, so the handlers always act on the current s_.before or
    // s_.after.
    auto side = [this, b]() -> LossSide& { return b ? s_.before : s_.after; };
    const std::string base = std::string("[SENSe:]CORRection:LOSS:") + word;
    nf(base + ":MODE", Form::both, [side](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional<std::string>(side().table ? "TABL" : "FIX") : std::nullopt;
      // Table mode is on only when the word is TABL.
      if (auto k = c.arity(1, 1) ? c.word({"FIXed", "TABLe"}) : std::nullopt) side().table = *k == "TABL";
      return std::nullopt;
    });
    nf(base + "[:STATe]", Form::both, [side, flag](Call& c) { return flag(c, side().on); });
    nf(base + ":VALue", Form::both, [side](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional(scpi::nr3(side().value_db)) : std::nullopt;
      if (auto d = c.arity(1, 1) ? c.number({.unit = "DB", .min = -100.0, .max = 100.0}) : std::nullopt) side().value_db = *d;
      return std::nullopt;
    });
    nf(base + ":TABLe[:DATA]", Form::both, [this, side](Call& c) -> Reply {
      if (c.query()) {
        if (!c.none()) return std::nullopt;
        std::string r;
        for (const auto& [f, l] : side().points) r += (r.empty() ? "" : ",") + scpi::nr3(f) + "," + scpi::nr3(l);
        return r;
      }
      auto pairs = number_pairs(c);
      if (!pairs) return std::nullopt;
      side().points.clear();
      for (const auto& [f, l] : *pairs) side().points.push_back({f, *scpi::number(l)});
      return std::nullopt;
    });
    nf(std::string("[SENSe:]CORRection:TEMPerature:") + word, Form::both, [side](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional(scpi::nr3(side().temperature_k)) : std::nullopt;
      if (auto k = c.arity(1, 1) ? c.number({.unit = "K", .min = 0.0, .max = 29650000.0}) : std::nullopt)
        side().temperature_k = *k;
      return std::nullopt;
    });
  }
  nf("[SENSe:]CONFigure:MODE:DUT", Form::both,
     [this, keyword](Call& c) { return keyword(c, s_.dut, {"AMPLifier", "DOWNconv", "UPConv"}); });
  nf("[SENSe:]CONFigure:MODE:SYSTem:DOWNconv[:STATe]", Form::both, [this, flag](Call& c) { return flag(c, s_.system_downconv); });
  // Each pair gives a header node and the short key under which its settings are stored. The DUT
  // context gets only the LO mode below.
  for (auto [ctx, key] : {std::pair{"SYSTem", "SYST"}, std::pair{"UPConv", "UPC"}, std::pair{"DOWNconv", "DOWN"},
                          std::pair{"DUT", "DUT"}}) {
    const std::string k = key;
    const std::string base = std::string("[SENSe:]CONFigure:MODE:") + ctx + ":";
    if (k != "DUT") {
      nf(base + "LOSCillator:OFFSet", Form::both, [this, k](Call& c) -> Reply {
        // An unset context reads DSB. The count check avoids adding an entry through the query.
        if (c.query()) return c.none() ? std::optional(s_.lo_offset.count(k) ? s_.lo_offset[k] : std::string("DSB")) : std::nullopt;
        if (auto w = c.arity(1, 1) ? c.word({"DSB", "USB", "LSB"}) : std::nullopt) s_.lo_offset[k] = *w;
        return std::nullopt;
      });
      for (bool lo : {true, false}) {
        nf(base + (lo ? "LOSCillator:FREQuency" : "IF:FREQuency"), Form::both, [this, k, lo](Call& c) -> Reply {
          auto& table = lo ? s_.lo_freq_hz : s_.if_freq_hz;
          // An unset LO or IF frequency reads 0 Hz.
          if (c.query()) return c.none() ? std::optional(scpi::nr3(table.count(k) ? table[k] : 0.0)) : std::nullopt;
          if (auto f = c.arity(1, 1) ? c.number({.unit = "HZ", .min = 0.0, .max = 1e12}) : std::nullopt) table[k] = *f;
          return std::nullopt;
        });
      }
    }
    // Only the system and DUT contexts carry a fixed/variable LO mode, which reads FIX until set.
    if (k == "SYST" || k == "DUT")
      nf(base + "LOSCillator[:MODE]", Form::both, [this, k](Call& c) -> Reply {
        if (c.query()) return c.none() ? std::optional(s_.lo_sweep.count(k) ? s_.lo_sweep[k] : std::string("FIX")) : std::nullopt;
        if (auto w = c.arity(1, 1) ? c.word({"FIXed", "VARiable"}) : std::nullopt) s_.lo_sweep[k] = *w;
        return std::nullopt;
      });
  }
  // Both LO limits accept 250 kHz to 100 GHz, and neither is checked against the other.
  for (bool minimum : {true, false}) {
    nf(std::string("SYSTem:CONFigure:LOSCillator:PARameters:") + (minimum ? "MINimum" : "MAXimum") + ":FREQuency", Form::both,
       [this, minimum](Call& c) -> Reply {
         double& field = minimum ? s_.lo_min_hz : s_.lo_max_hz;
         if (c.query()) return c.none() ? std::optional(scpi::nr3(field)) : std::nullopt;
         if (auto f = c.arity(1, 1) ? c.number({.unit = "HZ", .min = 250e3, .max = 100e9}) : std::nullopt) field = *f;
         return std::nullopt;
       });
  }
  nf("SYSTem:CONFigure:LOSCillator:PARameters:POWer[:LEVel]", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(scpi::nr3(s_.lo_power_dbm)) : std::nullopt;
    if (auto d = c.arity(1, 1) ? c.number({.unit = "DBM", .min = -100.0, .max = 100.0}) : std::nullopt) s_.lo_power_dbm = *d;
    return std::nullopt;
  });
  if (!e444x) {
    nf("SYSTem:CONFigure:LOSCillator:CONTrol[:STATe]", Form::both, [this, flag](Call& c) { return flag(c, s_.lo_control); });
    nf("SYSTem:COMMunicate:GPIB:LOSCillator:ADDRess", Form::both, [this](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional(scpi::nr1(s_.lo_address)) : std::nullopt;
      if (auto n = c.arity(1, 1) ? c.integer(0, 30) : std::nullopt) s_.lo_address = static_cast<int>(*n);
      return std::nullopt;
    });
    nf("SYSTem:CONFigure:LOSCillator:TYPE", Form::both, [this, keyword](Call& c) { return keyword(c, s_.lo_type, {"SCPI", "CUSTom"}); });
    // Each custom LO command text is a quoted string. A pointer to the Settings member lets one
    // handler serve all five.
    const std::pair<const char*, std::string Settings::*> custom[] = {
        {"SYSTem:CONFigure:LOSCillator:COMMand:AUXiliary", &Settings::lo_aux},
        {"SYSTem:CONFigure:LOSCillator:COMMand:POWer:PREFix", &Settings::lo_pow_prefix},
        {"SYSTem:CONFigure:LOSCillator:COMMand:POWer:SUFFix", &Settings::lo_pow_suffix},
        {"SYSTem:CONFigure:LOSCillator:COMMand:FREQuency:PREFix", &Settings::lo_freq_prefix},
        {"SYSTem:CONFigure:LOSCillator:COMMand:FREQuency:SUFFix", &Settings::lo_freq_suffix},
    };
    for (const auto& [pattern, field] : custom) {
      std::string Settings::*f = field;
      nf(pattern, Form::both, [this, f, quoted_text](Call& c) { return quoted_text(c, s_.*f); });
    }
  }
  nf("DISPlay:DATA:CORRected[:STATe]", Form::both, [this, flag](Call& c) { return flag(c, s_.display_corrected); });
  nf("DISPlay:FORMat", Form::both, [this, keyword](Call& c) { return keyword(c, s_.display_format, {"GRAPH", "TABLe", "METer"}); });
  // Four queries: a single value or an array, of gain or noise figure.
  for (bool scalar : {true, false})
    for (bool gain : {false, true}) {
      const std::string pattern = std::string(scalar ? "FETCh:SCALar" : "FETCh:ARRay") + ":DATA:CORRected:" + (gain ? "GAIN" : "NFIGure");
      nf(pattern, Form::query, [this, scalar, gain](Call& c) -> Reply {
        if (!c.none()) return std::nullopt;
        // Data must first be ready through a finished single sweep or a full continuous sweep
        // time; otherwise the query reports -230.
        if (!data_ready()) return c.error(-230, "Data corrupt or stale");
        std::vector<double> f = frequencies();
        // A scalar answers for the first frequency. With an empty list, resize adds a single 0 Hz
        // point.
        if (scalar) f.resize(1);
        std::string r;
        for (double x : f) r += (r.empty() ? "" : ",") + scpi::nr3(gain ? corrected_gain_db(x) : corrected_nf_db(x));
        return r;
      });
    }
}

// The name of a state on the disk: "1,\"NAME\"" to store or load, "\"NAME\"" to delete.
std::optional<std::string> NoiseFigureAnalyzer::disk_name(sim::scpi::Call& c, bool del) {
  // Store and load take two arguments, the first exactly "1". Delete takes one.
  const std::size_t n = del ? 1 : 2;
  if (c.count() != n || (!del && c.arg(0) != "1")) {
    c.missing();
    return std::nullopt;
  }
  auto name = scpi::unquote(c.arg(n - 1));
  if (!name || name->empty()) {
    c.error(-151, "Invalid string data");
    return std::nullopt;
  }
  return name;
}

// Pairs of numbers "f,v,f,v", the frequencies with their units, the values kept as texts too.
std::optional<std::vector<std::pair<double, std::string>>> NoiseFigureAnalyzer::number_pairs(sim::scpi::Call& c) {
  // At least one pair, an even count and at most kMaxPoints pairs; otherwise the command is
  // illegal and nothing is stored.
  if (c.count() == 0 || c.count() % 2 != 0 || c.count() / 2 > static_cast<std::size_t>(kMaxPoints)) {
    c.illegal();
    return std::nullopt;
  }
  std::vector<std::pair<double, std::string>> out;
  for (std::size_t k = 0; k < c.count(); k += 2) {
    auto f = c.number(k, {.unit = "HZ"});
    auto v = f ? c.number(k + 1, {.unit = "DB"}) : std::nullopt;
    if (!v) return std::nullopt;
    // The frequency is kept as a number, but the value as the argument text, once it has been
    // checked as a number in dB.
    out.push_back({*f, c.arg(k + 1)});
  }
  return out;
}

// Registers a generic "nfa" device and one device per model, all built by `make` from the same
// options.
void register_devices() {
  auto make = [](const NfaModel& m, const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
    NoiseFigureAnalyzer::Config c;
    auto get = [&](const char* k) -> std::optional<std::string> {
      auto it = o.find(k);
      if (it == o.end()) return std::nullopt;
      return it->second;
    };
    auto num = [&](const char* k, double& out) {
      if (auto v = get(k))
        if (auto d = text::parse_number(*v)) out = *d;
    };
    if (auto v = get("mode")) c.nfigure = text::iequal(*v, "nfigure");
    if (auto v = get("smart")) c.smart_source = *v;
    num("cal_s", c.cal_s);
    num("sweep_s", c.sweep_s);
    if (auto v = get("calibration")) c.cal_never = text::iequal(*v, "never");
    if (auto v = get("sweep")) c.sweep_never = text::iequal(*v, "never");
    // The limit allows 99999 data bytes plus the 16-byte header and one more byte, that is 100016.
    // A value outside 0 to 100016 leaves the default.
    double lrn = static_cast<double>(c.lrn_bytes);
    num("lrn_bytes", lrn);
    // The header's five length digits hold at most 99999 bytes of data.
    if (lrn >= 0 && lrn <= 99999 + 17) c.lrn_bytes = static_cast<std::size_t>(lrn);
    if (auto v = get("lrn_lf")) c.lrn_lf = *v != "0";
    num("dut_gain", c.dut.gain_db);
    num("dut_gain_slope", c.dut.gain_slope);
    num("dut_nf", c.dut.nf_db);
    num("dut_nf_slope", c.dut.nf_slope);
    num("loss_before", c.dut.loss_before_db);
    num("loss_after", c.dut.loss_after_db);
    num("second_nf", c.second_nf_db);
    return std::make_shared<NoiseFigureAnalyzer>(m, c);
  };
  sim::register_device("nfa", [make](const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
    auto it = o.find("model");
    // Without a model option the generic device is an N8975A, and an unknown model creates
    // nothing.
    const NfaModel* m = find_nfa_model(it == o.end() ? "n8975a" : it->second);
    if (!m) return nullptr;
    return make(*m, o);
  });
  // The E444x spectrum analyzers are also the phase-noise group's: here they are "nfa-e4440a"...
  for (const NfaModel& m : nfa_models()) {
    const NfaModel* model = &m;
    // E444x names get the "nfa-" prefix; N897x models register under their bare key.
    const std::string name = m.family == Family::e444x ? "nfa-" + std::string(m.key) : std::string(m.key);
    sim::register_device(name, [make, model](const sim::Options& o) { return make(*model, o); });
  }
}

// Unwraps any number of wrappers and returns nullptr when the innermost instrument is not an
// analyzer.
NoiseFigureAnalyzer* nfa_of(sim::Instrument* instrument) {
  while (auto* w = dynamic_cast<sim::WrappedInstrument*>(instrument)) instrument = &w->inner();
  return dynamic_cast<NoiseFigureAnalyzer*>(instrument);
}

}  // namespace sim::nfa
