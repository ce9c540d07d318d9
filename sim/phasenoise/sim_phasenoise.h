#pragma once
// Simulated phase-noise analyzers: line stand-ins of the bench with their own command
// languages and state, measuring the bench's simulated oscillator (oscillator_noise, scpi.h).
//
// Kinds registered by register_devices():
//   e4440a e4443a e4445a e4446a e4448a   E444x spectrum analyzers ("SA" and "PNOISE" modes)
//   e444x?model=E4447A                   any E444x model text
//   e5052b e5052a                        E5052 signal source analyzers
//   sr785                                SR785 dynamic signal analyzer
//   nts1000c dcr14000a                   the two boxes of the NTS1000C system
// Options of every kind: sweep=SECONDS (every sweep or measurement takes that long; default
// the analyzer's own timing) or sweep=never (it never completes), fault=silent|garbage|late|
// stream (the stand-in behind sim::FaultyInstrument with that fault; late=, answer=, every=,
// piece=: sim::with_fault_option). e5052*: points=N, carrier=HZ,
// power=DBM. sr785: dspn=N (the display's point count, whatever the FFT lines say).
//
// A sweep's time passes on the program clock: each status query takes kStatusQuerySeconds
// (a busy analyzer answers slowly), a "*OPC?" (and the NTS1000C's "*ESR?") is answered when
// the sweep is over, never when it never completes.
//
// The SCPI analyzers (E444x, E5052) read their commands through the SCPI core (scpi_core.h)
// with grammars of their own: every setting has its query, the common commands and SYST:ERR?
// are there, a value out of range is refused with -222. The SR785, NTS1000C and DCR14000A keep
// their own languages; their common commands (*IDN?, *RST, *CLS, *ESE, *ESR?, *OPC?, ...) go
// through the core too.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench.h"
#include "scpi.h"
#include "scpi_core.h"
#include "stand_in.h"

namespace sim::phasenoise {

constexpr double kStatusQuerySeconds = 0.05;

// What every analyzer shares: identification, sweep timing, the operation-status register of
// the SCPI ones, and the log of commands it did not take (unknown ones and, of the SCPI ones,
// every unit refused).
class Analyzer : public sim::LineInstrument {
 public:
  Analyzer(std::string name, std::string idn, bool scpi_status);

  void set_sweep_seconds(double s);  // every sweep takes s (negative: back to the model)
  void never_finish(bool on = true);
  bool measuring() const;
  int sweeps() const;  // sweeps started
  std::vector<std::string> unknown_commands() const;

 protected:
  std::optional<std::string> command(const std::string& line) override;
  // One unit of a line of an analyzer with a language of its own; nothing: no reply (default:
  // not understood).
  virtual std::optional<std::string> unit(const Unit& u);
  virtual void reset() {}
  // Starts a sweep that takes `model_seconds` unless set_sweep_seconds says otherwise.
  void start_sweep(double model_seconds);
  // Lets the instrument's time pass to the end of the sweep; false when it never ends.
  bool finish_sweep();
  void unknown(const Unit& u);
  bool busy() const;  // a sweep under way
  // A block past the input buffer (the 64 KiB of 8192 64-bit points): -223 on the SCPI ones.
  void on_too_much_data() override;

  mutable std::recursive_mutex m_;
  sim::scpi::Interpreter scpi_;  // the SCPI analyzers' grammars; the common commands of all

 private:
  std::string idn_;
  bool scpi_status_;
  double fixed_sweep_s_ = -1.0;
  bool never_ = false;
  double sweep_end_ = 0.0;
  bool sweeping_ = false;
  int sweeps_ = 0;
  int oper_ptr_ = 32767, oper_ntr_ = 0, oper_enable_ = 0;
  std::vector<std::string> unknown_;
};

// Takes the option sweep=SECONDS or sweep=never into the analyzer; false for another value.
bool sweep_option(Analyzer& a, const sim::Options& o);

// E444x spectrum analyzer; its phase-noise mode ("PNOISE") has the log plot: offsets from
// start to stop in 601 log-spaced points, trace 1 raw (with the display's ripple), markers on
// the smoothed curve, each marker moved to the nearest trace point.
class E444x : public Analyzer {
 public:
  explicit E444x(const std::string& model);

  static constexpr int kPoints = 601;
  std::string mode() const;
  int mode_selects() const;  // ":INST:SEL" commands taken
  double start_hz() const;
  double stop_hz() const;
  double carrier_hz() const;
  int averages() const;  // 0 when averaging is off
  // The offset of trace point k, the raw trace there and the smoothed curve at an offset.
  double point_hz(int k) const;
  double raw_level(int k) const;
  static double smoothed_level(double hz);

 protected:
  void reset() override;

 private:
  void define_grammar();
  int nearest_point(double hz) const;

  std::string mode_ = "SA";
  int selects_ = 0;
  double start_ = 100.0, stop_ = 1e6, carrier_ = 1e9;
  int count_ = 10;
  bool averaging_ = false;
  std::map<int, int> marker_point_;
};

// E5052 signal source analyzer (with an E5053 down-converter when the commands say so).
class E5052 : public Analyzer {
 public:
  E5052(const std::string& model, int points, double carrier_hz, double power_dbm);

  struct Segment {
    double start_hz, start_db, stop_hz, stop_db;
  };
  struct Settings {
    bool dcon_on = false;
    std::string dcon_input = "DIR";
    double dcon_freq = 0.0;
    std::map<std::string, std::string> band;  // by kind
    std::map<std::string, std::pair<double, double>> range;  // start, stop by kind
    std::map<std::string, int> avg_count;
    std::map<std::string, bool> avg_on;
    std::map<std::string, int> correlations;
    std::map<std::string, bool> continuous;
    std::map<std::string, bool> display_on;
    std::string active_window, trigger_mode, data_format, byte_order;
    bool trigger_average = false;
    int sopc = -1;
    bool maximized = false;
    std::map<std::string, std::vector<Segment>> limits;  // by "KIND:UPP" / "KIND:LOW"
    std::map<std::string, int> limit_counts;
    std::map<std::string, bool> limit_display;
    std::map<std::string, std::pair<bool, std::string>> title;  // by kind
    std::map<std::string, std::string> files;  // stored trace files: name -> what was stored
    std::vector<std::string> loaded;
    std::string math = "NORM";
    std::string equation = "D/M";
    int equation_sets = 0;
    double control_volts = 0.0;
    bool control_on = false;
    int if_gain = 0;
    double attenuation = 0.0;
    bool softkeys = true;
    int autoscales = 0;
    std::map<std::string, int> omission;
    std::string capture = "NORM";
    std::string security = "NONE";
    bool spur_power = false;
    std::map<int, bool> marker_on;
    std::map<int, double> marker_x;
  };
  Settings settings() const;
  int points() const;
  // Each sweep started takes the next count (then the set one again).
  void queue_points(std::vector<int> counts);
  void set_spurs(std::vector<std::pair<double, double>> spurs);  // offset Hz, level dBc
  static double level(const std::string& kind, double hz);

 protected:
  void reset() override;

 private:
  void define_grammar();
  // Values as FORMat:DATA has them: ASCII, or a block of 64-bit reals in FORMat:BORDer's order.
  std::string data_reply(const std::vector<double>& values) const;
  std::vector<double> offsets(const std::string& kind) const;
  std::pair<double, double> range_of(const std::string& kind) const;

  const int base_points_;
  int points_;
  std::deque<int> queued_points_;
  double carrier_, power_;
  Settings s_;
  std::vector<std::pair<double, double>> spurs_;
};

// SR785 dynamic signal analyzer: FFT of display 2 with span, start, lines, averaging; its
// display settles for a while after "STRT" ("DSPS?" non-zero).
class Sr785 : public Analyzer {
 public:
  Sr785(int dspn, std::string units);

  double span_hz() const;
  double start_hz() const;
  int lines() const;  // 100, 200, 400 or 800
  int averages() const;
  std::string measurement() const;  // "MEAS 2, n" as set
  // The replies of the next "DSPS?" queries, before the settling model's.
  void queue_display_status(std::vector<int> replies);
  double bin_hz(int bin) const;

 protected:
  std::optional<std::string> unit(const Unit& u) override;
  void reset() override;

 private:
  int dspn_override_;
  std::string units_;
  double span_ = 100000.0, start_ = 0.0;
  int lines_code_ = 3;
  int averages_ = 1;
  int meas_ = 2;
  std::deque<int> status_;
};

// NTS1000C: the main box of the two-box system. Measures at the offset set, searches spurs
// in the range set, answers "SPUR?" with an IEEE block of "offset, level;" tokens.
class Nts1000c : public Analyzer {
 public:
  Nts1000c();

  void set_spurs(std::vector<std::pair<double, double>> spurs);  // offset Hz, level dBc
  // The next measurement ends with an execution error ("*ESR?" bit 4).
  void fail_next_measurement();
  double offset_mhz() const;
  std::string search() const;  // the "SDEF" values as taken, "" before

 protected:
  std::optional<std::string> unit(const Unit& u) override;
  void reset() override;

 private:
  std::vector<std::pair<double, double>> spurs_;
  std::optional<double> offset_mhz_;
  double search_from_hz_ = 0.0, search_to_hz_ = 1e9;
  std::string search_;
  bool fail_next_ = false;
};

// DCR14000A down-converter: the carrier's band and the offset it needs.
class Dcr14000a : public Analyzer {
 public:
  Dcr14000a();
  double input_mhz() const;
  // The LO offset of the band a carrier lies in, MHz.
  static double band_offset_mhz(double carrier_mhz);

 protected:
  std::optional<std::string> unit(const Unit& u) override;
  void reset() override;

 private:
  double input_mhz_ = 0.0;
};

void register_devices();

// The analyzer behind a bench instrument (also behind a FaultyInstrument), or null.
template <class T>
T* analyzer_of(sim::Instrument* instrument) {
  if (auto* w = dynamic_cast<sim::WrappedInstrument*>(instrument)) instrument = &w->inner();
  return dynamic_cast<T*>(instrument);
}

}  // namespace sim::phasenoise
