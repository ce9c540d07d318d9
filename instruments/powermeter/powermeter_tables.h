#pragma once
// The power-meter families as data: for each type code its identification rule and texts, the
// command lists of the set-up, the correction-frequency and measurement commands, the
// frequency query and how its sensors are read. The operations look their family up here.
#include <string>
#include <vector>

namespace powermeter {

// How a command takes the channel: not at all, as a number (%d), as a sensor letter (%c, A for
// channel 1), or both (%d then %c).
enum class Arg { none, number, letter, number_letter };

struct Cmd {
  const char* fmt = nullptr;
  Arg arg = Arg::none;
  bool ignore_failure = false;
  bool set_50mhz = false;  // not a command: SetPMFreq with 50 MHz on the channel
};

// A correction frequency in a command: MHz, GHz (MHz / 1000) or Hz (MHz * 1000000), after the
// channel number or letter when the format takes one.
struct FreqCmd {
  const char* fmt;
  Arg arg;
  double per_mhz;  // the command's unit per MHz
};

// How the sensors of a family are read (GetSensorLimits).
enum class SensorRead {
  single,     // 4418: one query, missing sensor -241 is an error
  pair,       // 4417, 4419, 1912: two queries; a missing channel-2 sensor is a warning
  anritsu,    // 2438: two queries; "No sensor" replies
  none,       // 8652: nothing queried, empty texts decoded
  fixed,      // 4532: both texts set to a fixed one
  nrp,        // 1000: one query per channel of the record; missing sensors are warnings
};

enum class SensorCut { first6, first9, first_word };

struct Family {
  int type;
  const char* idn_title;  // "HPE4418" in "HPE4418 'IDN?' Query Error"
  const char* idn_text;   // "HPE4418" in "HPE4418 did not respond ..."
  // Identification: the two characters at id_from_end and id_from_end - 1 from the end of the
  // model field, read as a number that must be id_a or id_b; 0: the field is a leading part of "NRP".
  int id_from_end;
  int id_a, id_b;

  // SetUpPowerMeter: the highest channel; the commands before the mode's, of mode 1 and of
  // mode 2, and those after the mode's (always, and for mode 2).
  int setup_channels;
  std::vector<Cmd> first, mode1, mode2, after, after_mode2;

  // SetPMFreq: whether the channel is checked (1 or 2) and the command.
  bool freq_channel_checked;
  FreqCmd freq;

  // MeasurePM: channels accepted (0: any), a command before the query and the wait after it,
  // the query, and whether the reply leads with a status number ("%i,%lf").
  int measure_channels;
  Cmd measure_pre;
  double measure_wait_s;
  Cmd measure_query;
  bool measure_status_first;

  // QueryPMFreq: the query (none: the family cannot be asked, the result is 1), the reply's unit
  // per MHz and the largest difference that still matches, in that unit; the channels accepted.
  Cmd freq_query;
  double freq_reply_per_mhz;
  double freq_tolerance;
  int freq_query_channels;

  // GetSensorLimits.
  SensorRead sensor_read;
  Cmd sensor_query;
  SensorCut sensor_cut;
  bool sensor_short_timeout;  // 1000 ms during the queries
  const char* sensor_fixed;   // SensorRead::fixed
};

// The family of a type code, or nullptr (type 0 and unknown codes).
const Family* find_family(int type);

// A command of a table with the channel filled in.
std::string format_cmd(const Cmd& c, int channel);
std::string format_freq(const FreqCmd& f, int channel, double mhz);

// One row of the sensor table: which meters, which sensor texts, the limits.
enum class SensorMatch { first_char, prefix, exact, any };

struct SensorRow {
  std::vector<int> types;
  const char* text;
  SensorMatch match;
  double pmax, pmin, fmin, fmax;
  bool needs_file;  // fmax comes from the sensor's cal-factor file
};

const std::vector<SensorRow>& sensor_table();
// The first row for the meter type that the sensor text matches, or nullptr.
const SensorRow* find_sensor_row(int type, const char* sensor);

}  // namespace powermeter
