#pragma once
// Simulated stimulus instruments and counters that keep their settings.
//   "33220a", "33250a"  Agilent function generators: VOLTage:LOW/HIGH (within +-5 V into 50 ohm,
//                       +-10 V into a high impedance), BURSt:MODE TRIGgered|GATed, BURSt:NCYCles
//                       (1..50000), BURSt:STATe, FUNCtion SIN|SQU|RAMP|PULS|NOIS|DC|USER,
//                       PULSe:PERiod and PULSe:WIDTh in s (33220A: period from 200 ns, width
//                       from 20 ns; 33250A: 20 ns and 8 ns; a width that no longer fits a new
//                       period is cut to it, with error -221),
//                       TRIGger:SOURce IMMediate|EXTernal|BUS, TRIGger:SLOPe, OUTPut ON|OFF,
//                       OUTPut:LOAD 1..10000|INFinity. A value out of range is refused (error
//                       -222) and the setting stays.
//   "n4901b"            Agilent N4901B BERT: SOURce9:FREQuency (150 MHz..13.5 GHz, Hz),
//                       SOURce1|2:VOLTage:AMPLitude (0.05..1.8 V) and :OFFSet (-2..3 V), *OPC?.
//   "53132a"            Agilent 53132A counter: CONFigure:FREQuency with the channel as (@n) or
//                       in quotes ('n'), INPut<n>:IMPedance 50|1E6 [OHM], READ? (the frequency of
//                       the channel's input, "+1.00000000000E+009").
//   "counter625"        the 625 counter: "BA <n>;RE <n>" chooses the input, "RESET" restarts the
//                       count and answers the frequency in Hz, right-aligned ("  1000000000.0").
// The SCPI ones read their commands through the SCPI core (sim/core/scpi_core.h), each with its
// own grammar: every setting has its query, the common commands and SYST:ERR? are there (20
// errors kept; 30 on the 53132A), a value out of range is refused with -222. Commands outside
// the grammar are kept in unknown_commands() (the BERT and the counters: every refused one).
// Options of the counters: freq1=HZ, freq2=HZ, freq3=HZ (inputs).
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scpi_core.h"
#include "stand_in.h"

namespace sim::fgen {

struct GeneratorState {
  double low = -0.05, high = 0.05;
  std::string burst_mode = "TRIG";
  int cycles = 1;
  bool burst = false;
  std::string function = "SIN";
  double period = 1e-3, width = 1e-4;
  std::string trigger = "IMM", slope = "POS";
  bool output = false;
  std::optional<double> load = 50.0;  // none: high impedance
};

class FunctionGenerator : public sim::LineInstrument {
 public:
  FunctionGenerator(bool model_33250, std::string idn);
  GeneratorState state() const;
  std::vector<std::string> unknown_commands() const;
  std::vector<std::string> errors() const;

 protected:
  std::optional<std::string> command(const std::string& line) override;

 private:
  void define_grammar();
  const bool is_33250_;
  const std::string idn_;
  mutable std::mutex m_;
  GeneratorState s_;
  scpi::Interpreter scpi_;
};

struct BertState {
  double rate_hz = 10e9;
  std::array<double, 2> amplitude{0.5, 0.5}, offset{0.0, 0.0};
};

class Bert : public sim::LineInstrument {
 public:
  Bert();
  BertState state() const;
  std::vector<std::string> unknown_commands() const;

 protected:
  std::optional<std::string> command(const std::string& line) override;

 private:
  mutable std::mutex m_;
  BertState s_;
  scpi::Interpreter scpi_;
};

class Counter : public sim::LineInstrument {
 public:
  enum class Kind { agilent53132, c625 };
  Counter(Kind kind, std::array<double, 3> inputs_hz);
  int channel() const;
  std::array<bool, 3> fifty_ohm() const;
  int resets() const;
  std::vector<std::string> unknown_commands() const;

 protected:
  std::optional<std::string> command(const std::string& line) override;

 private:
  void define_grammar();
  std::optional<std::string> native(const std::string& line);
  const Kind kind_;
  const std::array<double, 3> inputs_;
  mutable std::mutex m_;
  int channel_ = 1;
  std::array<bool, 3> fifty_{false, false, false};
  int resets_ = 0;
  std::vector<std::string> unknown_;  // the 625's
  scpi::Interpreter scpi_;            // the 53132A's
};

void register_devices();
FunctionGenerator* generator_of(sim::Instrument* instrument);
Bert* bert_of(sim::Instrument* instrument);
Counter* counter_of(sim::Instrument* instrument);

}  // namespace sim::fgen
