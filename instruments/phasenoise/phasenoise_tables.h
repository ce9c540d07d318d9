#pragma once
// The phase-noise systems as data: per family the command sequences of its operations, its
// waits, its trace, span and spur read-outs, its identification rule and limits, and the
// keyword tables of the settings. The operations (phasenoise_*.cpp) run these through
// phasenoise_steps.h and never look at a type code themselves.
#include <array>
#include <string>
#include <vector>

namespace phasenoise {

// What fills one printf conversion of a command text.
enum class V : unsigned char {
  none,
  // doubles
  start,    // start offset, Hz
  stop,     // stop offset, Hz
  span,     // stop - start
  carrier,  // Hz
  offset,   // a marker or sample offset (Hz, or kHz for the NTS1000C)
  volts,
  db,
  // ints
  averages,
  correlations,
  marker,
  state,
  gain,
  count,
  param,
  threshold,
  downconverter,
  // texts
  kind,  // the measurement-kind word
  band,  // the E5052 band word of the carrier
  word,  // the operation's keyword (capture range, security level, limit line, trace, mode)
  text,  // a caller's text sent in quote marks: checked before anything is sent
  data,  // a text the operation built (limit-line segments)
};

// When a step is sent.
enum class Test : unsigned char {
  always,
  nonzero,        // the value is not 0
  zero,           // the value is 0
  not_negative,   // the value is 0 or above
  reply_differs,  // the last reply, its whole text as read, is not the text
};
struct When {
  V value = V::none;
  Test test = Test::always;
};

enum class StepKind : unsigned char {
  write,        // the command
  query,        // the command, its reply kept for a later `reply_differs`
  number,       // the command, its reply's number is the operation's result
  pair,         // the command, its reply's two comma-separated numbers are the result
  call,         // another operation's sequence, with the same values
  await_sweep,  // the family's measuring-bit wait
};

// Operations that are command sequences.
enum Op {
  op_frequency,        // SetPhaseNoiseFrequency, SetAnyPhaseNoiseFrequency (kind word)
  op_setup,            // SetUpPhaseNoise
  op_setup_any,        // SetUpAnyPhaseNoise (kind word)
  op_averaging,        // SetPhaseNoiseAveraging
  op_marker,           // GetPhaseNoiseMarker: a number
  op_spur_setup,       // SetUpPhaseNoiseSpurs
  op_point,            // GetPhaseNoisePoint: a number
  op_limit_line,       // SetAnyPhaseNoiseLimitLine: word = side, data = segments
  op_title,            // SetAnyPhaseNoiseDisplayTitle
  op_store,            // StorePhaseNoiseTrace: state = sweep first, word = trace
  op_load,             // LoadPhaseNoiseTrace
  op_user_function,    // UserFunctionPhaseNoiseTrace
  op_mode,             // SetPhaseNoiseMode: word = the mode's
  op_control_voltage,  // SetPhaseNoiseControlVoltage
  op_if_gain,          // SetPhaseNoiseIfGain
  op_continuous,       // ContinuousSweepPhaseNoise
  op_carrier,          // GetAnyPhaseNoiseCarrier: a pair (Hz, power)
  op_frequency_read,   // GetAnyPhaseNoiseFrequency: a number in Hz
  op_attenuation,      // SetAttenuationPhaseNoise
  op_softkey,          // SetSoftkeyVisibilityPhaseNoise
  op_autoscale,        // AutoScalePhaseNoise: state = do it
  op_spur_visible,     // SetPhaseNoiseSpurVisible: state = the OMIS value
  op_spur_omission,    // SetPhaseNoiseSpurOmission: state = the OMIS value
  op_capture,          // SetPhaseNoiseCaptureMode: word = capture range
  op_security,         // SetPhaseNoiseSecurityLevel: word = security level
  op_count
};

struct Step {
  StepKind kind = StepKind::write;
  const char* fmt = nullptr;  // printf form; one V per conversion, in order
  std::array<V, 4> args{};
  When when{};
  double wait_s = 0.0;        // waited after the step
  Op call = op_count;
  bool whole = false;         // may pass the command buffer: its operation bounds the text
};
using Steps = std::vector<Step>;

// The measuring-bit wait: the set-up commands, a pause, then the condition query until the
// bit clears.
struct SweepWait {
  std::array<const char*, 3> setup;
  double settle_s;
  const char* condition;
  int bit;
};

// E5052: start one sweep, wait on it, read the point count and both arrays. Command texts
// take the kind word.
struct SweepTrace {
  const char* cont_off;
  const char* start;
  double start_wait_s;
  const char* points;
  double settle_s;
  const char* opc;
  const char* levels;
  const char* offsets;
};

// SR785: units, restart, bins 0 and 1, the display's count, the settling display, the data.
struct DisplayTrace {
  const char* units;
  const char* start;
  double start_wait_s;
  const char* bin0;
  const char* bin1;
  const char* points;
  int min_points;
  int max_points;
  const char* status;
  double status_wait_s;
  int quiet_replies;  // zero replies in a row that end the settling wait
  const char* data;
};

// E444x log plot: restart, wait, the offset range, the trace, then each point's marker.
struct LogTrace {
  const char* restart;
  double restart_wait_s;
  const char* start_query;
  const char* stop_query;
  int points;
  double settle_s;
  const char* opc;
  const char* data;
  int marker;
  const char* marker_x;  // the marker's actual position
  bool marker_moves;     // false: the marker step reads nothing, the computed offsets stay
};

struct TraceRead {
  const SweepTrace* sweep = nullptr;
  const DisplayTrace* display = nullptr;
  const LogTrace* log = nullptr;
  bool as_any = false;  // the standard trace is GetAnyPhaseNoiseTrace's kind-0 trace
};

// GetPhaseNoiseTraceFull: per span the frequency set-up, then (SR785) averaging and the FFT
// line count, then the trace.
struct LineRow {
  int below;  // lines below this take the code (the last row takes the rest)
  int code;
};
struct SpanRead {
  bool served = false;
  bool caller_carrier = false;  // the caller's carrier, else 0.0
  bool averaging = false;
  const char* lines_fmt = nullptr;
  std::vector<LineRow> lines;
};

// E5052 spur list: a sweep answered when complete, then the list of (offset Hz, level) pairs.
struct SpurList {
  const char* sweep;
  const char* list;
  double offset_per_khz;  // the reply's offset unit per kHz
};
// NTS1000C spur search over both boxes.
struct SpurBlock {
  const char* clear;
  const char* carrier;  // to the second box, MHz
  double carrier_wait_s;
  const char* band;     // the second box's offset, MHz
  const char* offset;   // to the main box, MHz
  const char* measure;
  int measure_timeout_ms;
  int normal_timeout_ms;
  const char* esr;
  int esr_error_bit;
  const char* spurs;
  std::size_t header_chars;  // the block header a token with '#' begins with
  double offset_per_khz;     // the reply's offset unit per kHz
};

// Identification.
enum class Ident { e444x, e5052, sr785, nts_pair };
struct ModelLimit {
  int number;  // from the model field's third-last and second-last characters
  double fmax;
};
struct Popup {
  const char* title;
  const char* text;
};
struct IdentRule {
  Ident method;
  const char* handle_trace;  // with %d, or nullptr
  const char* model_trace;   // with %s
  const char* prefix;        // the model field begins with it
  Popup prefix_error;        // the field does not begin with the prefix
  Popup model_error;         // the model number is not in `models`
  std::vector<ModelLimit> models;
  double fmin;
  double fmax;               // when `models` is empty
  bool reset_after;          // "*RST" once identified
  // E444x: the mode the driver needs.
  const char* mode_query = nullptr;
  const char* mode = nullptr;
  const char* mode_select = nullptr;
  double mode_wait_s = 0.0;
  // Two boxes: each box's model, reset and wait before its "*IDN?".
  std::array<const char*, 2> boxes{};
  std::array<Popup, 2> box_errors{};
  double reset_wait_s = 0.0;
};

// How SetAny... and SetUpAny... treat the measurement kind.
enum class AnyKind {
  none,                // not served (0, nothing sent)
  note_then_standard,  // a note for any kind but 0, then the standard operation
  words,               // the kind word in the commands
};

struct BandRow {
  double below_hz;  // the last row takes the rest
  const char* direct;
  const char* downconverter;
};

struct ModeWord {
  int mode;
  const char* word;
};

struct Family {
  int type = 0;
  bool handles = false;  // handle, close and identification know it
  bool two_boxes = false;
  const IdentRule* ident = nullptr;
  AnyKind any_kind = AnyKind::none;
  const char* kind_note = nullptr;
  std::array<Steps, op_count> ops{};
  const SweepWait* wait = nullptr;
  TraceRead trace;
  TraceRead any_trace;
  SpanRead span;
  const SpurList* spur_list = nullptr;
  const SpurBlock* spur_block = nullptr;
  const std::vector<BandRow>* bands = nullptr;
  const std::vector<ModeWord>* modes = nullptr;
  const char* fixed_units = nullptr;  // the units of every trace but the SR785's
};

// The family of a type code, or nullptr (0 and unknown codes).
const Family* find_family(int type);

// Keyword tables: an index names a word.
struct Keywords {
  const char* what;  // for the refusal ("measurement kind")
  std::vector<const char*> words;
};
const Keywords& kinds();
const Keywords& capture_ranges();
const Keywords& security_levels();
const Keywords& limit_sides();
const Keywords& traces();
// The word of an index, or nullptr outside the table.
const char* word_of(const Keywords& k, int index);

// The band word of a carrier (Hz) in a family's band table.
const char* band_word(const std::vector<BandRow>& bands, double carrierHz, bool downconverter);

}  // namespace phasenoise
