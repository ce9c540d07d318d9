#pragma once
// The power-meter families as data: one row per family of type codes, holding all that the
// operations need to know about it. The operations find the row of the record's type and act
// on its fields; none of them tests a type code of its own.
//
// How a row reads (Family):
//   type        the type code (kE4418, ...). kNoMeter has no row: its operations do nothing.
//   channels    the highest channel of the commands that carry one (Channels::meter).
//   idn         GetPowerMeterInfo: the commands sent before "*IDN?", the rule the model field
//               must meet, the texts of the failure popup, and the options query that tells
//               the meter's channel count (none: the record's count is left alone).
//   sensors     GetSensorLimits: how the sensor texts are read; DecodeSensorType: how many
//               sensor inputs there are and what it says of a sensor text it cannot decode.
//   setup       SetUpPowerMeter: the command lists before the mode's, of mode 1, of mode 2 and
//               after the mode's (always, and for mode 2 only); the frequency is set last.
//   hs_setup    SetUpPowerMeterHS: the same with the fast settings.
//   freq        SetPMFreq: the command with the frequency in its unit.
//   freq_query  QueryPMFreq: the query (none: the meter cannot be asked), the reply's unit and
//               the largest difference that still matches.
//   measure     MeasurePM: a command before the query and the wait after it, the query, and
//               whether the reply leads with a status number ("%i,%lf").
//   fetch       MeasurePMHS: the same for the last result, without a new measurement.
//   speed       SetPMSpeed's two commands and QueryPowerMeterHSMode's query (none: the family
//               has no speed setting and those operations do nothing).
//   buffered    the buffered, triggered mode (SetUpPowerMeterHSRohde ... GetPowerMeterBuffer);
//               `supported` false: those operations do nothing or refuse.
//   cal         CalPowerMeter: the operator's question and connect text, the result when the
//               operator declines, and the steps of the zero and calibration (none: no sequence).
//
// A command (Cmd) is a printf format and what fills it (Arg); a null format is no command. A
// list runs in order and a failed write ends it, unless the command says its failure is ignored.
// Each operation's channel rule (Channels) says which channels it accepts.
#include <string>
#include <vector>

namespace powermeter {

// The type codes.
constexpr int kNoMeter = 0;
constexpr int kE4417 = 4417;   // Agilent E4417A, two channels
constexpr int kE4418 = 4418;   // Agilent E4418B, one sensor
constexpr int kE4419 = 4419;   // Agilent E4419B, two channels
constexpr int kN1912 = 1912;   // Agilent N1912A
constexpr int kGt8652 = 8652;  // Giga-tronics 8652A
constexpr int kMl2438 = 2438;  // Anritsu ML24xx
constexpr int kB4532 = 4532;   // Boonton 4532
constexpr int kNrp = 1000;     // R&S NRP, two or four channels

// What fills a command's format: nothing, the channel as a number (%d), as a sensor letter (%c,
// A for channel 1), both (%d then %c); for the buffered mode also the buffer size: channel,
// size, channel (%d %d %d) or channel, size (%d %d).
enum class Arg { none, number, letter, number_letter, number_count_number, number_count };

struct Cmd {
  const char* fmt = nullptr;
  Arg arg = Arg::none;
  bool ignore_failure = false;
  bool set_50mhz = false;  // not a command: SetPMFreq with 50 MHz on the channel
};

// The channels an operation accepts.
enum class Channels {
  meter,   // 1 to the row's `channels`
  record,  // 1 to 4: the record's limits are indexed by it, the command need not carry it
  any,     // not checked (the command does not carry it)
};

// How a model field is recognised: the two characters at `from_end` and `from_end - 1` from its
// end, read as a number, must be `id_a` or `id_b`; with `from_end` 0 the field must be a leading
// part of `prefix_of` instead ("", "N", "NR" and "NRP" for "NRP").
struct Identify {
  std::vector<Cmd> before{};  // sent before "*IDN?"
  int from_end = 0;
  int id_a = 0, id_b = 0;
  const char* prefix_of = nullptr;
  const char* title = nullptr;  // "HPE4418" in "HPE4418 'IDN?' Query Error"
  const char* text = nullptr;   // "HPE4418" in "HPE4418 did not respond ..."
  // Queried after identification: a reply naming `four_channels` makes the record's channel
  // count 4, any other 2.
  const char* options_query = nullptr;
  const char* four_channels = nullptr;
};

// How GetSensorLimits reads the sensor texts.
enum class SensorRead {
  single,   // one query; a missing sensor is an error
  pair,     // two queries; a missing channel-2 sensor is a warning
  anritsu,  // two queries; "No sensor" replies
  none,     // nothing queried, empty texts decoded
  fixed,    // both texts set to `fixed`
  nrp,      // one query per channel of the record; missing sensors are warnings
};

// What of the reply is the sensor text: its first 6 or 9 characters once trimmed, or its first
// word.
enum class SensorCut { first6, first9, first_word };

struct Sensors {
  SensorRead read = SensorRead::none;
  Cmd query{};
  SensorCut cut = SensorCut::first6;
  bool short_timeout = false;  // 1000 ms during the queries
  const char* fixed = nullptr;
  int missing_error = 0;       // the meter's error number for a missing sensor
  // DecodeSensorType: the channels with a sensor input, and for a text no sensor row matches the
  // maker in "Unable to decode sensor id on '<maker>' meter" (nullptr: "Illegal power meter
  // Id"); with `popup_first` set only texts beginning with that character get the popup, the
  // others fail without one.
  int inputs = 2;
  const char* maker = nullptr;
  char popup_first = 0;
};

struct Setup {
  std::vector<Cmd> first{}, mode1{}, mode2{}, after{}, after_mode2{};
};

// A correction frequency in a command: MHz, GHz (MHz / 1000) or Hz (MHz * 1000000), after the
// channel number or letter when the format takes one.
struct FreqSet {
  Channels channels = Channels::meter;
  const char* fmt = nullptr;
  Arg arg = Arg::none;
  double per_mhz = 1.0;  // the command's unit per MHz
};

struct FreqQuery {
  Channels channels = Channels::meter;
  Cmd query{};                // none: the result is 1
  double reply_per_mhz = 1.0;
  double tolerance = 0.0;     // in the reply's unit
};

struct Reading {
  Channels channels = Channels::meter;
  Cmd pre{};
  double pre_wait_s = 0.0;
  Cmd query{};
  bool status_first = false;
};

struct Speed {
  const char* fast = nullptr;    // SetPMSpeed; nullptr: no speed setting
  const char* normal = nullptr;
  Cmd query{};                   // QueryPowerMeterHSMode, the reply a number; none: not asked
  Channels query_channels = Channels::any;
};

// The buffered mode. Its commands go past a failed write (the bus layer has shown it); the
// channel operations accept the record's channels (its `channels` field, 4 at most).
struct Buffered {
  bool supported = false;
  std::vector<Cmd> setup;        // SetUpPowerMeterHSRohde, after its reset
  std::vector<Cmd> ext_trigger;  // SetUpPowerMeterTrigBuffMode
  std::vector<Cmd> bus_trigger;  // SetUpPowerMeterInternalTrigBuffMode
  std::vector<Cmd> channel;      // SetUpPowerMeterChanBuff, with the buffer size
  std::vector<Cmd> arm;          // ArmPowerMeterTrig
  std::vector<Cmd> trigger;      // TrigPowerMeterInternal
  Cmd fetch;                     // GetPowerMeterBuffer
};

// A step of a zero and calibration sequence.
enum class Do {
  box,        // shows the wait box with `text` (nullptr: removes it)
  write,      // `text` with the channel (`arg`); a failure ends the sequence unless `ignore`
  query,      // `text` with the channel, reply of 300 characters
  read,       // the reply of the last write
  wait,       // `value` seconds
  wait_e93,   // `value` seconds when the channel's sensor is an E93xx
  err_check,  // "SYST:ERR?" must say 0; `ignore`: with gGpib 0 the sequence ends here with 0
  esr_check,  // "*ESR?" must read `value`
  set_50mhz,  // SetPMFreq with 50 MHz
  measure,    // MeasurePM into the reference reading
  ref_check,  // the reading within 0.1 dB of 0 dBm
  trace,      // `text` on the standard output with debug on
  done,       // 0
};

struct Step {
  Do what;
  const char* text = nullptr;
  Arg arg = Arg::none;
  bool ignore = false;
  double value = 0.0;
};

// What the question and the connect text are filled with.
enum class Fill { letter_address, address, letter };

// The channels are the meter's (1 to the row's `channels`) unless `fixed_channel`: channel 1
// whatever the argument.
struct Calibration {
  const char* question = nullptr;
  Fill question_fill = Fill::letter_address;
  const char* connect = nullptr;
  Fill connect_fill = Fill::letter_address;
  int declined = 1;                      // the result when the operator says No
  bool fixed_channel = false;
  const char* ref_fail_text = nullptr;   // the popup of a reference reading off 0 dBm
  std::vector<Step> steps;               // empty: no sequence, the result is 0
};

struct Family {
  int type = kNoMeter;
  int channels = 2;
  Identify idn;
  Sensors sensors;
  Setup setup, hs_setup;
  FreqSet freq;
  FreqQuery freq_query;
  Reading measure, fetch;
  Speed speed;
  Buffered buffered;
  Calibration cal;
};

// The row of a type code, or nullptr (kNoMeter and unknown codes).
const Family* find_family(int type);
// Every row, in table order.
const std::vector<Family>& families();

// A command of a row with its channel (and buffer size) filled in.
std::string format_cmd(const Cmd& c, int channel, int count = 0);
std::string format_freq(const FreqSet& f, int channel, double mhz);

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
