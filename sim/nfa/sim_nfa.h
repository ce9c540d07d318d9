#pragma once
// A simulated noise-figure analyzer of any model of nfa_models(): a line stand-in of the bench
// with its own SCPI command set, settings and limits, an error queue ("SYST:ERR?" answers one
// entry for each command it did not accept), calibrations and sweeps that take time on the
// program clock (operation status condition: bit 128 calibrating, bit 16 measuring), corrected
// noise figure and gain of a simulated device under test, a learn string ("*LRN?", binary, with
// NUL bytes) that "SYST:SET" takes back, and a disk of stored states ("MMEM:...").
//
// Kinds registered by register_devices(): "nfa" (option model=KEY, default n8975a) and one kind
// per model: its key ("n8975a"), "nfa-" and the key for the E444x ("nfa-e4445a"; "e4445a" is the
// phase-noise group's). Options:
//   mode=nfigure       an E444x that is already in its noise-figure mode (default: "SA")
//   smart=N4000A       a smart noise source on the analyzer's source connector (N897x); its
//                      ENR table is loaded by "SENS:CORR:ENR:MEAS:TABL:SNS"
//   cal_s=12           seconds a calibration takes; calibration=never: it never finishes
//   sweep_s=0.5        seconds a sweep takes (times the averages when averaging is on);
//                      sweep=never: a sweep never finishes
//   lrn_bytes=12000    length of the whole "*LRN?" reply, its header and line feed included
//   lrn_lf=0           a learn string without line-feed bytes: its settings apart by RS (0x1E)
//                      instead of line feeds, its checksum in hex digits instead of four bytes
//   dut_gain=20, dut_gain_slope=0 (dB, dB per GHz), dut_nf=2.5, dut_nf_slope=0: the device;
//   loss_before=0, loss_after=0: cable losses around it (dB); second_nf=10: the analyzer's own
//   noise figure (dB), which an uncalibrated measurement includes
//
// Commands end at END (GPIB, USB), so a "SYST:SET" learn string may hold any byte; on the other
// ports they end at a line feed.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nfa_models.h"
#include "nfa_scpi.h"
#include "scpi_core.h"
#include "stand_in.h"

namespace sim::nfa {

struct LossSide {
  bool table = false;  // MODE TABLe (else FIXed)
  bool on = false;
  double value_db = 0.0;
  std::vector<std::pair<double, double>> points;  // Hz, dB
  double temperature_k = 290.0;
  bool operator==(const LossSide&) const = default;
};

// Everything a state file (learn string, disk state) holds.
struct Settings {
  std::string freq_mode = "SWE";  // FIX, SWE, LIST
  double fixed_hz = 0, start_hz = 0, stop_hz = 0;
  int points = 11;
  std::vector<double> list_hz;
  std::string bandwidth = "4MHZ";
  std::string dut = "AMPL";  // AMPL, DOWN, UPC
  bool system_downconv = false;
  std::map<std::string, std::string> lo_offset;  // context SYST/UPC/DOWN -> DSB/USB/LSB
  std::map<std::string, double> lo_freq_hz, if_freq_hz;
  std::map<std::string, std::string> lo_sweep;  // SYST/DUT -> FIX/VAR
  double lo_min_hz = 0, lo_max_hz = 0, lo_power_dbm = 0;
  bool lo_control = false;
  int lo_address = 19;
  std::string lo_type = "SCPI";  // SCPI, CUST
  std::string lo_aux, lo_pow_prefix, lo_pow_suffix, lo_freq_prefix, lo_freq_suffix;
  bool display_corrected = false;
  std::string display_format = "GRAPH";  // GRAPH, TABL, MET
  int avg_count = 1;
  bool avg_on = false;
  std::string avg_mode = "POIN";  // POIN, SWE
  std::string enr_mode = "TABL";  // TABL, SPOT
  bool enr_common = false;
  std::string enr_id, enr_serial;
  std::vector<std::pair<double, std::string>> enr;  // Hz, dB as received
  LossSide before, after;
  bool preamp = true;
  int oper_enable = 0;
  bool continuous = true;
  bool calibrated = false;
  bool operator==(const Settings&) const = default;
};

struct DutModel {
  double gain_db = 20.0, gain_slope = 0.0;  // dB, dB per GHz
  double nf_db = 2.5, nf_slope = 0.0;
  double loss_before_db = 0.0, loss_after_db = 0.0;
};

class NoiseFigureAnalyzer : public sim::LineInstrument {
 public:
  struct Config {
    bool nfigure = false;
    std::string smart_source;
    double cal_s = 12.0;
    bool cal_never = false;
    double sweep_s = 0.5;
    bool sweep_never = false;
    std::size_t lrn_bytes = 12000;
    bool lrn_lf = true;  // line feeds between the learn string's settings
    DutModel dut;
    double second_nf_db = 10.0;
  };
  NoiseFigureAnalyzer(const NfaModel& model, Config config);

  const NfaModel& model() const { return model_; }
  std::string mode() const;  // "NFIGURE" or "SA"
  Settings settings() const;
  bool calibrating() const;
  bool measuring() const;
  int calibrations_started() const;
  int sweeps_started() const;
  // Commands it did not accept, each with the error it queued.
  std::vector<std::string> rejected() const;
  std::vector<std::string> disk() const;  // stored state names, as given
  // The values a corrected measurement gives at a frequency now.
  double corrected_nf_db(double hz) const;
  double corrected_gain_db(double hz) const;
  // Changes while running (tests): how long calibrations take from now on.
  void set_calibration(double seconds, bool never);
  // The learn-string data (without its header) of the present settings, and whether a learn
  // string's data is one this analyzer takes.
  std::string learn_data() const;

 protected:
  std::optional<std::string> command(const std::string& line) override;

 private:
  void define_grammar();
  std::optional<std::string> disk_name(sim::scpi::Call& c, bool del);
  std::optional<std::vector<std::pair<double, std::string>>> number_pairs(sim::scpi::Call& c);
  bool wait_done();
  void error(int code, const char* what, const std::string& cmd);
  void update();
  void reset();
  std::vector<double> frequencies() const;
  double loss_comp(const LossSide& side, double hz) const;
  double system_nf_db(double hz) const;
  bool data_ready() const;
  bool learn_restore(std::string_view data, const std::string& cmd);
  double sweep_time() const;

  const NfaModel& model_;
  Config config_;
  mutable std::recursive_mutex m_;
  Settings s_;
  bool nfigure_ = false;
  std::optional<double> cal_end_;    // calibrating until then (infinity: never)
  std::optional<double> sweep_end_;  // a single sweep until then
  std::optional<double> data_at_;    // measured data exists from then on
  double continuous_since_ = 0.0;
  int calibrations_ = 0;
  int sweeps_ = 0;
  std::vector<std::string> rejected_;  // learn strings refused
  sim::scpi::Interpreter scpi_;
  std::map<std::string, std::pair<std::string, Settings>> disk_;  // upper-case name -> (name, state)
};

void register_devices();
// The analyzer behind a bench instrument (also behind wrappers), or null.
NoiseFigureAnalyzer* nfa_of(sim::Instrument* instrument);

}  // namespace sim::nfa
