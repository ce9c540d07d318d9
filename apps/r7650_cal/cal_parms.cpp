// Band plan "R7650_Cal_Parms.txt" and VVA table "R7650_VVA_Values.txt".
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "R7650_customer_cal.h"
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

constexpr int kLineRoom = 200;  // a line is read in pieces of 199 characters
constexpr long long kEepromSpan = 0x100000000LL - 0x82000000LL;  // bytes addressable above the EEPROM base

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool is_code(int v) { return v >= 0 && v <= VVA_MAX_CODE; }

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

int read_band_plan(const std::string& path) {
  File f(std::fopen(path.c_str(), "r"));
  if (!f) return fail(r7650::format("InitializeArrays: unable to cal parm file '%s'\n", path.c_str()));
  char line[kLineRoom];
  calbands = std::fgets(line, kLineRoom, f.get()) ? std::atoi(line) : 0;
  int rows = 0;
  while (std::fgets(line, kLineRoom, f.get())) {
    if (std::strchr(line, '#')) continue;
    auto t = platform::text::words(line);
    if (t.size() < 11) return fail(r7650::format("%s - badly formatted", path.c_str()));
    if (rows >= MAX_CAL_BANDS)
      return fail(r7650::format("InitializeArrays: '%s' - more than %d band rows\n", path.c_str(), MAX_CAL_BANDS));
    int mindac = std::atoi(t[10].c_str());
    if (!is_code(mindac))
      return fail(r7650::format("InitializeArrays: '%s' - band %d: mindac %d is outside 0 to %d\n", path.c_str(),
                                rows, mindac, VVA_MAX_CODE));
    CalParmRow& r = caltable[rows];
    r.spare_value1 = std::atof(t[0].c_str());
    r.spare_value2 = std::atof(t[1].c_str());
    r.eeprom_start_freq = std::atof(t[2].c_str());
    r.eeprom_step_freq = std::atof(t[3].c_str());
    r.eeprom_points = std::atoi(t[4].c_str());
    r.eeprom_row = std::atoi(t[5].c_str());
    r.meas_start_freq = std::atof(t[6].c_str());
    r.meas_step_freq = std::atof(t[7].c_str());
    r.meas_points = std::atoi(t[8].c_str());
    r.extra_freq = std::atof(t[9].c_str());
    r.mindac = static_cast<std::uint16_t>(mindac);
    ++rows;
  }
  if (calbands > rows)
    return fail(r7650::format("InitializeArrays: '%s' - band count %d is above the %d band rows read\n",
                              path.c_str(), calbands, rows));
  for (int b = 0; b < calbands; ++b) {
    const CalParmRow& r = caltable[b];
    long freqs = static_cast<long>(r.meas_points) + (r.extra_freq != 0.0 ? 1 : 0);
    if (r.meas_points < 0 || freqs < 1 || freqs > MAX_MEAS_FREQS)
      return fail(r7650::format("InitializeArrays: '%s' - band %d has %ld measurement frequencies, allowed 1 to %d\n",
                                path.c_str(), b, freqs, MAX_MEAS_FREQS));
    // Every word of the band's table needs an EEPROM address: 0x82000000 + byte offset in 32 bits.
    const long long end = (static_cast<long long>(r.eeprom_row) + r.eeprom_points) * 128;
    if (r.eeprom_row < 0 || r.eeprom_points < 0 || end > kEepromSpan)
      return fail(r7650::format("InitializeArrays: '%s' - band %d: EEPROM rows %d to %lld are outside the EEPROM\n",
                                path.c_str(), b, r.eeprom_row, static_cast<long long>(r.eeprom_row) + r.eeprom_points - 1));
  }
  return 0;
}

void fill_band_list() {
  ClearListCtrl(verhandle, VERIFY_BANDS);
  for (int b = 0; b < calbands; ++b)
    InsertListItem(verhandle, VERIFY_BANDS, -1, r7650::format("Calband %d", b).c_str(), b);
}

int read_vva_table(const std::string& path) {
  File f(std::fopen(path.c_str(), "r"));
  if (!f) return fail(r7650::format("InitializeArrays: unable to open VVA file '%s'\n", path.c_str()));
  char line[kLineRoom];
  vva_vals = std::fgets(line, kLineRoom, f.get()) ? std::atoi(line) : 0;
  if (vva_vals > VVA_MAX_CODE)
    return fail(r7650::format("InitializeArrays: too many VVA values in datafile, limited to %d\n", VVA_MAX_CODE));
  int row = 0;
  while (std::fgets(line, kLineRoom, f.get())) {
    if (std::strchr(line, '#')) continue;
    auto t = platform::text::words(line);
    if (t.size() < 3) return fail(r7650::format("%s - badly formatted", path.c_str()));
    if (row >= VVA_TABLE_SIZE)
      return fail(r7650::format("InitializeArrays: '%s' - more than %d VVA rows\n", path.c_str(), VVA_TABLE_SIZE));
    int v[3];
    for (int k = 0; k < 3; ++k) {
      v[k] = std::atoi(t[static_cast<std::size_t>(k)].c_str());
      if (!is_code(v[k]))
        return fail(r7650::format("InitializeArrays: '%s' - VVA row %d: code %d is outside 0 to %d\n", path.c_str(),
                                  row, v[k], VVA_MAX_CODE));
    }
    DacVal1DB[row] = static_cast<std::uint16_t>(v[0]);
    DacVal9DB[row] = static_cast<std::uint16_t>(v[1]);
    DacVal15DB[row] = static_cast<std::uint16_t>(v[2]);
    ++row;
  }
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
