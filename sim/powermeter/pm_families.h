#pragma once
// The eight simulated meter families as data: the commands each family understands (pattern and
// operation), its reply formats, how it reports errors and a missing sensor, and its timings.
// The meter models (identification replies) of each family.
#include <string_view>
#include <utility>
#include <vector>

namespace sim::powermeter {

enum class Op {
  idn, rst, cls, wai, opc, opc_query, esr_query, err_query,
  options_query,   // NRP: SYST:INFO? 'Options'
  sensor_type,     // the sensor's type text
  set_freq, query_freq,  // key: the unit of a bare number and of the reply (HZ, MHZ, GHZ)
  read,            // a new measurement
  fetch,           // the last measurement (a new one while measuring continuously)
  abort,
  init_cont,       // continuous measuring of one channel
  init_cont_all,   // of every channel
  init_imm,        // arm: measure on the next trigger
  trig_imm,        // bus trigger
  trig_source,
  ref_osc,         // the 50 MHz reference output
  zero, cal, zero_cal, autocal,
  set, query,      // a plain setting, key: its name
  table_select, table_freq, table_gain,  // cal-factor tables in memory
  cset_select, cset_state,               // a channel's use of a table
  unit,
  buffer_config, buffer_size, buffer_state,  // NRP trigger buffer
  select_channel,  // 8652: the channel TR2 and TR3 read
  route,           // 2438: CHCFG display channel, sensor letter
  state_query,     // the query of a state kept outside the plain settings, key: which
};

enum class Dialect { scpi, native };

// A command of a family. SCPI families: a header pattern of the SCPI core (sim/core/scpi_core.h),
// "[SENSe#:]FREQuency[:CW]", the first '#' node the channel; the query form for the ops that
// answer, the setting form for the others (a setting with a query has a rule of each).
// Native families: the pattern language of pm_command.h.
struct Rule {
  std::string_view pattern;
  Op op;
  std::string_view key = {};
};

struct ErrorEntry {
  int code;
  std::string_view text;
};

struct Family {
  int type;                      // the driver's type code
  std::string_view name;
  Dialect dialect;
  std::vector<Rule> rules;       // tried top to bottom, first match wins (SCPI: the common
                                 // commands and SYST:ERR? are the core's)
  std::string_view terminator;   // ends every reply
  const char* reading_format;    // one reading (dBm or W)
  const char* freq_format;       // a correction frequency in the query's unit
  const char* int_format;        // *ESR?, integer settings
  const char* error_format;      // SYST:ERR?: code, text
  ErrorEntry no_sensor_error;    // queued when a channel has no sensor (code 0: none)
  std::string_view no_sensor_reply;  // given instead of a reading or type (empty: no reply)
  bool quote_sensor_type;        // NRP: the type in double quotes
  bool sensor_serial;            // 2438: the type followed by the sensor's serial number
  bool cont_after_reset;         // continuous measuring after *RST
  bool esr_opc_after_autocal;    // 4532: the operation-complete bit once autocal is done
  double reset_s, zero_s, cal_s, zero_cal_s, autocal_s, read_s;
  std::vector<std::pair<std::string_view, std::string_view>> defaults;  // settings after *RST
};

struct MeterModel {
  std::string_view key;      // what a bench option names: "E4418B", "NRP-B5"
  int type;
  std::string_view idn;      // the *IDN? reply without terminator
  int channels;
  std::string_view options;  // NRP: the SYST:INFO? 'Options' reply
};

// Whether an op answers (the query form of a SCPI header).
bool query_op(Op op);

const Family& family(int type);  // throws std::out_of_range for an unknown code
const std::vector<const Family*>& families();
const std::vector<MeterModel>& meter_models();
const MeterModel* find_model(std::string_view key);  // case-insensitive; nullptr when unknown

}  // namespace sim::powermeter
