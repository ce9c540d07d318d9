// The band plan "R7650_Cal_Parms.txt" and the VVA table "R7650_VVA_Values.txt", read by the
// program's own start-up reader. Input: the band plan, a line "--", the VVA table; an empty VVA
// piece stands for a whole table (one row for every code, more than an input holds).
//
// A table the reader accepts must be one the calibration can use: 1 to 22 bands, 1 to 30
// measurement frequencies in each band it works on, the grid's rising from above 0 MHz, an EEPROM
// grid that rises from above 0 MHz and fits the unit's 1024 rows, no row shared by two bands,
// VVA codes 0..16383 (they index the tables). How far a band reaches is the power sensor's
// business at run time.
#include <cmath>
#include <string>

#include "R7650_customer_cal.h"
#include "cal_run.h"
#include "fuzz_support.h"
#include "userint.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  const char* uir = RF_SOURCE_DIR "/apps/r7650_cal/R7650_customer_cal.uir";
  panelmain = LoadPanel(0, uir, 1);
  verhandle = LoadPanel(0, uir, 3);
  if (panelmain <= 0 || verhandle <= 0) fuzz::fail("cannot load the program's panels");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::next_input();
  fuzz::Input in(data, size);
  std::string plan = in.piece();
  std::string vva = in.piece();
  if (vva.empty()) {
    static const std::string whole = [] {
      std::string t = "16383\n";
      for (int c = 0; c < VVA_TABLE_SIZE; ++c)
        t += std::to_string(c) + " " + std::to_string(c / 2) + " " + std::to_string(c / 3) + "\n";
      return t;
    }();
    vva = whole;
  }
  fuzz::write_file("R7650_Cal_Parms.txt", plan);
  fuzz::write_file("R7650_VVA_Values.txt", vva);
  calbands = 0;
  if (r7650::initialize_arrays_from(fuzz::work_dir()) != 0) return 0;

  if (calbands < 1 || calbands > MAX_CAL_BANDS) fuzz::fail("band count " + std::to_string(calbands));
  for (int b = 0; b < calbands; ++b) {
    const CalParmRow& r = caltable[b];
    const std::string band = "band " + std::to_string(b) + ": ";
    if (r.mindac > VVA_MAX_CODE) fuzz::fail(band + "mindac " + std::to_string(r.mindac));
    int n = r7650::band_frequencies(b);
    if (n < 1 || n > MAX_MEAS_FREQS) fuzz::fail(band + std::to_string(n) + " frequencies");
    // The grid rises; the extra frequency after it lies anywhere above 0 MHz.
    for (int i = 0; i < n; ++i)
      if (!(measfreqs[i] > (i == 0 || i >= r.meas_points ? 0.0 : measfreqs[i - 1])))
        fuzz::fail(band + "frequencies do not rise");
    if (r.eeprom_points < 1 || r.eeprom_row < 0 || r.eeprom_row + r.eeprom_points > EEPROM_ROWS)
      fuzz::fail(band + "EEPROM rows outside the unit's");
    if (!(r.eeprom_start_freq > 0.0) || (r.eeprom_points > 1 && !(r.eeprom_step_freq > 0.0)))
      fuzz::fail(band + "EEPROM grid does not rise");
    const double last_grid = r.eeprom_start_freq + (r.eeprom_points - 1) * r.eeprom_step_freq;
    if (!std::isfinite(last_grid)) fuzz::fail(band + "EEPROM grid beyond any frequency");
    for (int e = 0; e < b; ++e)
      if (r.eeprom_row < caltable[e].eeprom_row + caltable[e].eeprom_points &&
          caltable[e].eeprom_row < r.eeprom_row + r.eeprom_points)
        fuzz::fail(band + "EEPROM rows overlap band " + std::to_string(e) + "'s");
    // The band's first and last EEPROM words, as the calibration writes them (no generator is
    // open: the commands go nowhere).
    WriteAttenToEEPROM3(b, 0, 0, r.eeprom_start_freq, r.mindac, 1, 0);
    WriteAttenToEEPROM3(b, r.eeprom_points - 1, CAL_LEVELS - 1, r.eeprom_start_freq, 0xFFFF, 1, 0);
  }
  for (int c = 0; c < VVA_TABLE_SIZE; ++c)
    if (DacVal1DB[c] > VVA_MAX_CODE || DacVal9DB[c] > VVA_MAX_CODE || DacVal15DB[c] > VVA_MAX_CODE)
      fuzz::fail("VVA code out of range in row " + std::to_string(c));
  return 0;
}
