#pragma once
// The spectrum-analyzer families as data (internal to the driver): per type code one row with
// its identification, set-up command sets, the commands of every single setting and reading,
// its frequency commands, its trace format and its phase-noise and waveform commands. The
// operations (spa_*.cpp) find the record's row and act on its fields; none of them tests a
// type code of its own.
#include <array>
#include <vector>

namespace spa {

constexpr int kNone = 0;

// Command groups of the single settings (the analyzers' dialects).
enum class Dialect { scpi, ssa, legacy };

// What fills the one value of a command.
enum class Val : unsigned char {
  none,
  rbw_hz,     // resolution bandwidth, MHz * 1e6
  vbw_hz,     // video bandwidth, MHz * 1e6
  span_hz,    // span, MHz * 1e6
  atten_db,   // reference level + 10 dB
  ref_dbm,    // reference level
  sweep_s,    // sweep time
  time_span,  // transient time span, as given
  time_offset,
  target_hz,  // transient target frequency, MHz * 1e6
};

enum class StepKind : unsigned char {
  write,        // the command, with its value
  auto_st,      // SetUpSpaAutoST with the same reference level, span and bandwidths
  atten_call,   // SetSpaAtten with the reference level + 10 dB truncated toward zero
  ref_call,     // SetSpaRefLevel with the reference level
};

struct Step {
  const char* fmt = nullptr;
  Val val = Val::none;
  StepKind kind = StepKind::write;
  double wait_s = 0.0;  // waited after the step
};
using Steps = std::vector<Step>;

// The one-call set-ups.
enum Setup { setup_full, setup_auto_st, setup_bw, setup_transient, setup_count };

// Single commands (one text each, at most one value; nullptr: the family has none).
enum Op {
  op_preset,
  op_continuous,
  op_vid_avg_count,    // "%i" count
  op_vid_avg_on,
  op_vid_avg_off,
  op_detector,         // "%s" detector word
  op_peak_excursion,   // "%.1f" dB
  op_peak_threshold,   // "%.1f" dBm
  op_att_auto_on,
  op_att_auto_off,
  op_atten,            // "%i" dB
  op_atten_query,
  op_ref_level,        // "%f" dBm
  op_ref_level_query,
  op_sweep_time_query,
  op_trigger,          // written before the completion query (nullptr: none)
  op_trigger_wait,     // the completion query of one sweep
  op_multi_wait,       // the completion query of each of several sweeps (nullptr: op_trigger_wait)
  op_average_count,    // MultipleTriggerSpa on a SCPI analyzer: "%d" sweeps
  op_marker_on,
  op_marker_x,         // "%.1f" MHz
  op_marker_y_query,
  op_marker_x_query,
  op_peak_search,      // written before the marker queries (nullptr: none)
  op_peak_level_query, // the level query after a peak search
  op_next_peak,        // written before the next-peak queries (nullptr: none)
  op_next_level_query,
  op_marker_normal,
  op_marker_noise,
  // frequency
  op_centre_query,
  op_centre,           // "%f", in centre_per_mhz units
  op_span,             // "%f" Hz
  op_start,            // "%f" MHz
  op_stop,             // "%f" MHz
  op_start_stop,       // one command of both: "%f" MHz twice
  op_start_query,
  op_stop_query,
  op_mark_on,          // SetSpaMarkerFreqandRead: marker on (or its type), then placed
  op_mark_place,       // "%f" MHz
  op_mark_first_query, // the first reading and the second (which is which: mark_freq_first)
  op_mark_second_query,
  op_count
};

// How an operation answers a code it has no command for.
enum class Refusal {
  silent,  // nothing sent or shown, 0
  fails,   // nothing sent or shown, -1 (status 0)
};

// Trace commands with a trace number: "%d" within 1..max (max 0: the family refuses softly);
// legacy analyzers take trace 1 as `trace_a` and any other as `trace_b`.
struct TraceCmd {
  const char* fmt = nullptr;
  int max = 0;
  const char* trace_a = nullptr;
  const char* trace_b = nullptr;
};

// How a family's trace comes.
enum class TraceFormat {
  none,
  int32_block,       // "#" block of little-endian int32, dBm * 1000, the sweep's points
  int32_block_fixed, // the same, `points` of them, read into cResult
  text,              // comma-separated dBm values, `points` of them
  real64_blocks,     // the level and frequency blocks of little-endian float64, read in pieces
  display_words,     // big-endian 16-bit display units
};

struct Trace {
  TraceFormat format = TraceFormat::none;
  int points = 0;           // fixed count (0: queried)
  int min_points = 0, max_points = 0;  // a queried count outside is refused
  const char* points_query = nullptr;
  const char* start_query = nullptr;   // Hz
  const char* stop_query = nullptr;
  const char* ref_query = nullptr;     // display words: reference level, dBm
  const char* scale_query = nullptr;   // display words: dB per division
  const char* sweep = nullptr;         // written, its result not looked at
  const char* sweep_wait = nullptr;    // queried
  const char* data = nullptr;          // written (blocks, text) or queried (505 levels)
  const char* xdata = nullptr;         // 505: the frequency block
  int read_size = 0;                   // bytes read for the data
  int capacity_bytes = 0;              // at most this many data bytes
  // display words: level = ref + scale * divisions * (word / top - 1)
  double divisions = 0.0, top = 0.0;
  const char* family = nullptr;        // as the popups name the analyzer
};

// Identification.
enum class Identify { none, idn, id };

struct ModelRow {
  int number;  // the model number (or the character of an "ID?" reply)
  double fmin, fmax;
};

struct Ident {
  Identify how = Identify::none;
  const char* handle_trace = nullptr;  // "GetSPAHandle: ... handle value = %d\n"
  const char* model_trace = nullptr;   // "... model is %s\n"
  const char* prefix = nullptr;        // the model field must begin with it (nullptr: any)
  const char* prefix_title = nullptr;
  const char* prefix_text = nullptr;
  const char* row_title = nullptr;     // no model row
  const char* row_text = nullptr;
  std::vector<ModelRow> models;
  // After the model row, in this order:
  double select_sa_wait_s = 0.0;      // > 0: ":INST?" and, when not "SA", ":INST:SEL SA"
  bool select_query_checked = false;  // a failed ":INST?" ends the identification
  bool probe_fmax = false;            // "FREQ:STOP 100GHz", "FREQ:STOP?" in Hz
  double reset_below_mhz = 0.0;       // "*RST" while fmax is below it (0: never)
  bool cal_auto_off = false;
};

// The preselector centring of SetSPAfreqYigCenter: the code is refused, the family has none,
// or it centres (a sweep, yig_commands, then "*OPC?" when yig_wait).
enum class Yig { refused, none, centre };

// The phase-noise, waveform and alignment commands.
struct PhaseNoise {
  std::vector<const char*> mode_sa, mode_pn;  // SetSPA_Mode 1 and 14 (both empty: refused)
  const char* carrier = nullptr;      // "%f" MHz; then the search and the wait (nullptr: refused)
  const char* carrier_search = nullptr;
  const char* offset_start = nullptr; // "%f" kHz
  const char* offset_stop = nullptr;
  const char* ref_level = nullptr;    // "%f"
  bool sweep_known = false;           // Trig_SPA_PN_Sweep accepts the type
  const char* sweep_restart = nullptr;  // nullptr: the sweep does nothing
  const char* marker_mode = nullptr;  // before the marker is placed
  const char* marker_x = nullptr;     // "%f" kHz (nullptr: refused)
  const char* marker_y = nullptr;
  std::vector<const char*> waveform;  // SetupSpaPhaseMeasurment
  const char* vector_query = nullptr; // GetSpaVector
  std::vector<const char*> align;     // AlignSPA
};

struct Family {
  int type = kNone;
  Dialect dialect = Dialect::scpi;
  bool known = true;          // false: only the frequency operations that name it accept it
  Ident ident;
  const char* close = nullptr;  // written before the session closes
  std::array<Steps, setup_count> setups;
  bool phase_noise_setup = false;  // SetUpSpaPhaseNoise goes to the phase-noise driver
  bool phase_noise_trace = false;  // MeasureSPAPhaseNoiseTrace goes to the phase-noise driver
  std::array<const char*, op_count> cmd{};
  Refusal span_refusal = Refusal::silent;  // span and start/stop without commands
  double centre_per_mhz = 1.0;             // the unit of op_centre per MHz
  bool mark_freq_first = false;            // op_mark_first_query reads the frequency
  bool mark_debug = false;                 // "freq = %f\n", "amp = %f\n" after the readings
  Yig yig = Yig::refused;
  double yig_above_mhz = 3000.0, yig_below_mhz = 0.0;  // 0: no upper limit
  const char* yig_commands[2] = {nullptr, nullptr};     // written after the sweep
  bool yig_wait = false;                                // then "*OPC?"
  TraceCmd clear_trace, max_hold;
  const char* marker_type_warning = nullptr;  // ChangeMarkerType refused with this "Warning"
  Trace trace;
  PhaseNoise pn;
};

// The row of a type code, or nullptr (kNone and codes no operation knows).
const Family* find_family(int type);
// The two-entry detector table of SetSpaLogDetector ("NORM", "AVER"); nullptr outside it.
const char* detector_word(int detector);

}  // namespace spa
