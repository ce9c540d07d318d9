#pragma once
// Simulated spectrum analyzers: line stand-ins of the bench with their own command languages,
// state, units and limits, measuring a simulated spectrum (a noise floor plus the signals
// present, among them whatever the bench wires to their input).
//
// Kinds registered by register_devices(), each "spa-" and the model in lower case
// ("spa-e4440a"; the identification each gives):
//   ESA-E   e4401b e4402b e4404b e4405b e4407b   and e4403b e4406a (refused models)
//   PSA     e4440a e4443a e4445a e4446a e4448a   and e4447a (refused)
//   SSA     e5052b (spectrum mode of the signal source analyzer)
//   856x    hp8560e hp8561e hp8563e hp8564e hp8565e   and hp8562e (refused)
//   859x    hp8590l hp8591e hp8592l hp8593e hp8594e hp8595e hp8596e
//   MXA/EXA n9020a n9010a (and n9030a, a model row the driver lacks)
//   N932x   n9320b
//   spa?idn=TEXT&family=scpi|ssa|legacy   any identification reply (default ACME,SA-1,0,1.0 and
//                                         scpi)
// Options of every kind:
//   input=NAME   the bench input whose signal the analyzer sees (default "spa.in")
//   top=HZ       the highest stop frequency (default the model's)
//   points=N     the sweep points of a PSA, MXA, SSA or N932x (default 601, 1001, 401, 401)
//   digits=N     the decimals of each value of a text trace (0 to 30, default 6: "-7.012345E+01")
//   marker=nan|word   the marker queries answer SCPI's not-a-number 9.91E+37, or the word OFF,
//                in place of the marker's frequency and level
//   sweep=S      every sweep takes S seconds (default span and bandwidth decide), sweep=never
//   block=short|nohash|digit|long   the trace blocks it sends: cut short of their header's
//                length, not beginning with '#', with a count digit out of range, or claiming
//                more bytes than any trace holds
//   fault=silent|garbage|late|stream   the stand-in behind sim::FaultyInstrument with that
//                fault (late=, answer=, every=, piece=: sim::with_fault_option)
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim_phasenoise.h"
#include "stand_in.h"

namespace sim::spa {

// A signal of the simulated spectrum.
struct Tone {
  double hz;
  double dbm;
};

// The spectrum at the analyzer's input: a noise floor (-150 dBm/Hz at 0 dB attenuation above
// 10 dB, plus the resolution bandwidth), the fixed tones and the bench input's signal, each seen
// through a Gaussian resolution filter.
class Spectrum {
 public:
  explicit Spectrum(std::string input) : input_(std::move(input)) {}
  void set_tones(std::vector<Tone> t) { tones_ = std::move(t); }
  std::vector<Tone> tones() const;  // the fixed ones and the bench's signal when it is on
  double level(double hz, double rbw_hz, double atten_db) const;
  // The highest tone between lo and hi, or nothing.
  std::optional<Tone> peak(double lo, double hi, double below_dbm = 1e9) const;
  const std::string& input() const { return input_; }

 private:
  std::string input_;
  std::vector<Tone> tones_;
};

enum class BlockFault { none, short_block, no_hash, bad_digit, too_long };
enum class MarkerFault { none, not_a_number, word };

// What a family's stand-in keeps of a measurement set-up.
struct Settings {
  double centre_hz = 1.5e9, span_hz = 3e9;
  double rbw_hz = 1e6, vbw_hz = 1e6;
  double ref_dbm = 0.0, atten_db = 10.0;
  bool atten_auto = true;
  double sweep_s = 0.0;  // 0: automatic
  int points = 601;
  bool continuous = true;
  std::string format = "ASC";  // ASC, INT32, REAL64
  bool swapped = false;        // little-endian blocks
  bool marker_on = false;
  double marker_hz = 0.0;
  std::string marker_func = "OFF";
  int avg_count = 1;
  bool avg_on = false;
  std::string detector = "NORM";
  double peak_excursion = 6.0, peak_threshold = -90.0;
  std::map<int, std::string> trace_mode;  // WRIT, MAXH
  int trace_clears = 0;
  bool cal_auto = true;
  int alignments = 0;
  int preselector_centrings = 0;
  std::string mode = "SA";  // SA, PNOISE, BASIC, DMOD
  bool log_plot = false;    // the MXA's log-plot measurement configured
  double carrier_hz = 1e9;
  int carrier_searches = 0;
  double offset_start_hz = 100.0, offset_stop_hz = 1e6;
  double lpl_ref = 0.0;
  double lpl_marker_hz = 1e3;
  std::string lpl_marker_mode = "NORM";
  int restarts = 0;
  int waveform_setups = 0;
  bool preset_mode = false;  // "SYST:PRES:TYPE MODE": a reset keeps the mode
  int resets = 0;
  double log_scale_db = 10.0;  // legacy: dB per division
  std::string trace_format = "A";  // legacy: P, B, A
  std::map<std::string, std::string> kept;  // settings kept for their queries only, by header
};

// Model data of a stand-in.
struct Model {
  std::string idn;  // the "*IDN?" reply, or the "ID?" reply of a legacy analyzer
  int family;       // 440, 444, 505, 856, 859, 902, 932
  double min_hz, top_hz;
  int points;       // default sweep points
};

// What every analyzer stand-in shares.
class Analyzer : public sim::phasenoise::Analyzer {
 public:
  Analyzer(const Model& m, const std::string& input);
  Settings settings() const;
  Spectrum& spectrum() { return spectrum_; }
  void set_block_fault(BlockFault f);
  void set_marker_fault(MarkerFault f);
  void set_text_decimals(int decimals);
  double start_hz() const;
  double stop_hz() const;
  // The trace of the last sweep, dBm per point.
  std::vector<double> trace() const;

 protected:
  void reset() override;
  double auto_sweep_s() const;
  void sweep();
  // The block of a trace in the set format ("#", digits, length, data), with its fault.
  std::string block(const std::string& data) const;
  // A text trace: the values with the set decimals ("%.6E"), comma-separated.
  std::string text_trace(const std::vector<double>& values) const;
  // A marker query's reply: `value`, or what the marker fault answers in its place.
  std::string marker_reply(std::string value) const;
  std::vector<double> point_freqs() const;
  // The sweep's frequencies (clamped to the analyzer's range).
  void set_centre(double hz);
  void set_span(double hz);
  void set_start_stop(double start, double stop);
  // The marker: placed on the nearest trace point, read from the trace.
  void place_marker(double hz);
  double marker_hz() const { return s_.marker_hz; }
  double marker_level() const;
  void peak_search();
  void next_peak();
  // The trace now: the last sweep's, or the spectrum as it is before any sweep.
  std::vector<double> current_trace() const;

  Model model_;
  Spectrum spectrum_;
  Settings s_;
  BlockFault block_fault_ = BlockFault::none;
  MarkerFault marker_fault_ = MarkerFault::none;
  int text_decimals_ = 6;
  std::vector<double> last_;
};

// The SCPI analyzers (ESA-E, PSA, MXA/EXA, N932x), reading SCPI through the SCPI core with a
// grammar of their own: every setting has its query; a frequency beyond the range is set to the
// limit with -222 (the centre is refused), other values out of range are refused with -222; a
// number without a unit is in the base unit (Hz, dB, s). The PSA's and MXA's phase-noise mode
// has the log plot, their I/Q modes (DMOD, BASIC) the waveform measurement.
class ScpiAnalyzer : public Analyzer {
 public:
  ScpiAnalyzer(const Model& m, const std::string& input);

 private:
  void define_grammar();
  void define_log_plot();
  void define_waveform();
  std::string trace_reply() const;
};

// The E5052's spectrum mode: REAL64 blocks of levels and of frequencies.
class SsaAnalyzer : public Analyzer {
 public:
  SsaAnalyzer(const Model& m, const std::string& input);

 private:
  void define_grammar();
};

// HP 856x and 859x: mnemonics separated by ';', the trace in display units (TDF B: 16-bit
// big-endian words, 0..600 over 10 divisions on an 856x, 0..8000 over 8 on an 859x).
class LegacyAnalyzer : public Analyzer {
 public:
  using Analyzer::Analyzer;
  int display_word(double dbm) const;

 protected:
  std::optional<std::string> command(const std::string& line) override;
  std::optional<std::string> unit(const sim::phasenoise::Unit& u) override;

 private:
  std::optional<std::string> mnemonic(const std::string& cmd);
};

void register_devices();

// The analyzer behind a bench instrument (also behind a FaultyInstrument), or null.
Analyzer* analyzer_of(sim::Instrument* instrument);

}  // namespace sim::spa
