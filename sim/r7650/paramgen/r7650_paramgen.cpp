// Writes the R7650 calibration program's parameter files, derived from the nominal model:
//   r7650_paramgen [DIR]   writes DIR/R7650_Cal_Parms.txt and DIR/R7650_VVA_Values.txt (DIR: .)
// The output depends on nothing but the model, so every run gives the same files.
#include <cstdio>
#include <fstream>
#include <string>

#include "r7650_params.h"
#include "r7650_unit.h"

namespace {

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  if (!f) {
    std::fprintf(stderr, "r7650_paramgen: cannot write '%s'\n", path.c_str());
    return false;
  }
  std::printf("r7650_paramgen: wrote %s\n", path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fprintf(stderr, "usage: r7650_paramgen [DIR]\n");
    return 2;
  }
  const std::string dir = argc == 2 ? argv[1] : ".";
  using namespace sim::r7650;
  const std::string problem = check_band_plan(default_band_plan(), UnitConfig{}.eeprom_rows);
  if (!problem.empty()) {
    std::fprintf(stderr, "r7650_paramgen: %s\n", problem.c_str());
    return 1;
  }
  bool ok = write_file(dir + "/R7650_Cal_Parms.txt", default_cal_parms_text());
  ok = write_file(dir + "/R7650_VVA_Values.txt", default_vva_values_text()) && ok;
  return ok ? 0 : 1;
}
