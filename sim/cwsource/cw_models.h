#pragma once
// The simulated CW sources as data: each model's identification, command set, own frequency and
// power range (settings beyond it are limited to it) and the units and forms of its replies.
#include <string>
#include <string_view>
#include <vector>

namespace sim::cwsource {

// The command language a model speaks.
enum class CommandSet {
  hp8648,       // FREQ:CW, POW:AMPL, OUTP:STAT
  hp866x,       // FREQ:CW, :AMPL, POW:STAT, FREQ:MODE
  hp836xx,      // FREQ:CW, POW, POW:STAT, FREQ:MODE
  agilent,      // ESG, MXG, PSG: FREQ[:CW], POW[:AMPL], OUTP[:STAT], FREQ:MODE
  gigatronics,  // FREQ:CW with MZ, POW:AMPL without unit, OUTP:STAT
  r7650,        // FREQ, POW, OUTP:STAT, SYST:COMM:GTL
  native,       // CF0, L0, OF0, OL0, RF1/RF0, OI
  scpi_native,  // SCPI (*IDN?, *RST) until SYST:LANG "NATIVE", then native
};

struct CwModel {
  std::string_view key;   // bench kind and option value: "8648c", "e4438c", "68369b"
  int type;               // the driver's type code
  CommandSet set;
  std::string_view idn;   // "*IDN?" reply; empty: the model has no "*IDN?"
  double fmin_mhz, fmax_mhz;
  double pmin_dbm, pmax_dbm;
  const char* freq_reply;   // the frequency read-back, in Hz (native: MHz)
  const char* power_reply;  // the power read-back, dBm
  std::string_view oi_prefix;  // native: the first four columns of the "OI" reply
};

const std::vector<CwModel>& cw_models();
const CwModel* find_cw_model(std::string_view key);  // case-insensitive; nullptr when unknown

// Native models: the "OI" reply, fmin and fmax in GHz in columns 4-8 and 9-13, pmin and pmax in
// dBm in columns 14-19 and 20-23, then the firmware.
std::string oi_reply(const CwModel& m);

}  // namespace sim::cwsource
