#pragma once
// The R7650's band plan (where each band's calibration lies in the EEPROM, which frequencies are
// measured) and the VVA start-code tables, derived from the nominal model. The calibration
// program reads both from its two parameter files; the simulated unit's firmware uses the same
// EEPROM grid to find a frequency's row.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "r7650_model.h"

namespace sim::r7650 {

constexpr int kMaxBands = 22;
constexpr int kMaxMeasFreqs = 30;
constexpr int kLevels = 64;              // levels 27 - s dBm, s = 0..63
constexpr int kRowBytes = 128;           // one EEPROM row: the 64 words of one grid frequency
constexpr std::uint32_t kEepromBase = 0x82000000u;

struct BandRow {
  double spare_value1 = 0.0;
  double spare_value2 = 0.0;
  double eeprom_start_freq = 0.0;  // MHz
  double eeprom_step_freq = 0.0;   // MHz
  int eeprom_points = 0;
  int eeprom_row = 0;
  double meas_start_freq = 0.0;    // MHz
  double meas_step_freq = 0.0;     // MHz
  int meas_points = 0;
  double extra_freq = 0.0;         // MHz, 0: none
  int mindac = 0;

  double grid_freq(int p) const { return eeprom_start_freq + p * eeprom_step_freq; }
  double grid_stop() const { return grid_freq(eeprom_points - 1); }
};

// The measurement frequencies of a band in the calibration's order (grid, then the extra one).
std::vector<double> meas_freqs(const BandRow& band);

// The design band plan, with each band's mindac from the model.
std::vector<BandRow> design_band_plan(const Model& nominal);
// The shipped plan: design_band_plan of the nominal default model.
const std::vector<BandRow>& default_band_plan();

// The code that puts the amplifier at 1 dB of compression at a frequency, both steps out.
int max_power_code(const Model& m, double f_mhz);

struct VvaTables {
  std::vector<std::uint16_t> one_db;      // DacVal1DB
  std::vector<std::uint16_t> nine_db;     // DacVal9DB (10 dB step switched in)
  std::vector<std::uint16_t> fifteen_db;  // DacVal15DB (20 dB step switched in)
};
// Frequency at which the single VVA table is taken from the model.
constexpr double kVvaReferenceMHz = 9000.0;
VvaTables derive_vva_tables(const Model& nominal);

// The two parameter files, exactly as shipped.
std::string format_cal_parms(const std::vector<BandRow>& plan);
std::string format_vva_values(const VvaTables& t);
std::string default_cal_parms_text();
std::string default_vva_values_text();

// Reads a band-plan text in the shipped format (count line, '#' lines skipped, 11 numbers a row).
// On a bad row: false and a message; rows before it are kept in plan.
bool parse_cal_parms(std::string_view text, std::vector<BandRow>& plan, std::string* error);

// Checks a plan against the limits the calibration program relies on; empty when it holds.
std::string check_band_plan(const std::vector<BandRow>& plan, int eeprom_rows);

}  // namespace sim::r7650
