#pragma once
// Simulated Agilent oscilloscopes: four channels, each with a signal (a DC level and a sine) on
// a display of 8 vertical divisions around the channel's offset, sampled with 8 bits over the
// screen. Measurements are taken from the signal as it shows:
//   - the average over the display ("VAVerage DISPlay") is the mean of the sampled screen, so it
//     is limited to the screen and quantized to 1/32 division; re-centring the offset on it and
//     shrinking the scale converges on the signal's level
//   - a clipped waveform has no peak-to-peak value, a flat one no frequency, rise or fall time:
//     the reply is 9.9E+37, the oscilloscopes' "no measurement"
//   - every query of a measurement adds to its statistics (":MEASure:RESults?": name, current,
//     minimum, maximum, mean, standard deviation, count; ":MEASure:CLEar" empties them)
// Grammar differences of the families: the DSO5000 and DSO80000 take the trigger level with its
// source (":TRIGger:LEVel CHAN1, 0.25"), the others the level alone; the 86100 and DSO80000 also
// take the edge trigger's source (":TRIGger:EDGE:SOURce"); only the DSO5000 has
// ":ACQuire:TYPE"; only the 86100 has ":SYSTem:MODE". ":AUToscale" keeps the oscilloscope busy
// for 3 s ("*OPC?" answers when it is done). The commands go through the SCPI core
// (sim/core/scpi_core.h): every setting has its query, the common commands and SYST:ERR? (30
// errors) are there; a value out of range is refused with -222. Commands outside the grammar are
// kept in unknown_commands() and queue error -113.
//
// Kinds registered by register_devices(): "54831b", "86100c", "dso5054a", "dso81204b". Options
// per channel N: levelN, ampN (sine peak, V), freqN (Hz), phaseN (degrees); channel 1 defaults
// to a 0.5 V sine at 1 MHz, channel 2 to the same 90 degrees later, channels 3 and 4 to 0 V.
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scpi_core.h"
#include "stand_in.h"

namespace sim::oscope {

enum class Family { infiniium, sampling, dso5000, dso80000 };

struct ScopeModel {
  const char* key;
  Family family;
  const char* idn;
};
const std::vector<ScopeModel>& scope_models();

struct Signal {
  double level = 0.0;
  double amplitude = 0.0;  // sine peak
  double freq_hz = 1e6;
  double phase_deg = 0.0;
};

struct ChannelState {
  Signal signal;
  double scale = 1.0;   // V per division
  double offset = 0.0;  // V at the screen's centre
  bool shown = false;
  std::string input = "DC";
  std::string impedance = "ONEM";
};

struct ScopeState {
  std::array<ChannelState, 4> channels;
  double time_scale = 1e-6, time_delay = 0.0;
  std::string reference = "CENT";
  std::string trig_source = "CHAN1", trig_slope = "POS", trig_sweep = "AUTO", trig_coupling = "DC";
  double trig_level = 0.0;
  std::string acq_type = "NORM";
  bool averaging = false;
  int average_count = 8;
  std::string mode = "OSC";
  std::map<int, int> memories;  // waveform memory -> channel saved in it
  std::map<int, int> marker_source;
  std::map<int, double> marker_x;  // s
  std::array<double, 3> thresholds{90.0, 50.0, 10.0};
  int resets = 0;
  int autoscales = 0;
  int clears = 0;
};

class Oscilloscope : public sim::LineInstrument {
 public:
  Oscilloscope(const ScopeModel& model, const std::array<Signal, 4>& signals);

  ScopeState state() const;
  std::vector<std::string> unknown_commands() const;
  // What the display average of a channel (1..4) reads now.
  double display_average(int channel) const;

 protected:
  std::optional<std::string> command(const std::string& line) override;

 private:
  struct Stat {
    std::string name;
    std::vector<double> values;
  };
  enum class Edge { rise, fall };

  void define_grammar();
  std::optional<std::string> measure(const std::string& what, scpi::Call& c);
  bool define(const std::vector<std::string>& args);
  void reset();
  void autoscale();
  double value_of(const std::string& what, int c1, int c2) const;
  double edge_time(int channel, Edge e) const;
  bool clipped(int channel) const;
  std::string results() const;

  const ScopeModel& model_;
  const std::array<Signal, 4> signals_;
  mutable std::recursive_mutex m_;
  ScopeState s_;
  int meas_source_ = 1;
  Edge edge1_ = Edge::rise, edge2_ = Edge::rise;
  double busy_until_ = 0.0;
  std::vector<Stat> stats_;
  std::array<bool, 4> memory_shown_{};
  scpi::Interpreter scpi_;
};

void register_devices();
// The oscilloscope behind a bench instrument (also behind a wrapper), or null.
Oscilloscope* oscilloscope_of(sim::Instrument* instrument);

}  // namespace sim::oscope
