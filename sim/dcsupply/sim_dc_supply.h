#pragma once
// A simulated DC supply or source-measure unit of any model of dc_models(): a line stand-in of
// the bench that speaks its model's own command language, keeps each output's source levels,
// limits and state, drives a load (a resistor unless told otherwise) and measures the operating
// point, which sits on the current or voltage limit when the load asks for more (compliance).
//
// Kinds registered by register_devices(): "dcsupply" (option model=KEY, default k2400) and one kind
// per model key ("k2400", "k2602", "k236", "e3646a", "n6700b", ...). Options: load=OHMS (or "open")
// for every output; N67xx: modules=N6732B.N6733B.N6744B.none (four slots, '.' between them).
// Commands a model does not know are kept in unknown_commands() and queued as errors. The SCPI
// languages (24xx, the bench supplies, N67xx) read their commands through the SCPI core
// (sim/core/scpi_core.h), each with its own grammar and every setting with its query; a 24xx
// keeps 10 errors, the others 20.
// The Keithley 236 has no queries: a message holding its data-format command (G) leaves one data
// string to read, of the reading taken at its last trigger (H0X).
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench.h"
#include "dc_models.h"
#include "scpi.h"
#include "scpi_core.h"
#include "stand_in.h"

namespace sim::dcsupply {

// What an output drives.
class Load {
 public:
  virtual ~Load() = default;
  // The current drawn at a voltage (A).
  virtual double amps_at(double volts) const = 0;
  // The voltage across it at a current (V).
  virtual double volts_at(double amps) const = 0;
};
std::shared_ptr<Load> resistor(double ohms);
std::shared_ptr<Load> open_circuit();

// The state of one output as a test sees it.
struct OutputState {
  bool present = true;          // N67xx: a module in the slot
  bool on = false;
  bool current_source = false;  // sourcing current (else voltage)
  double volts = 0.0;           // source voltage level
  double amps = 0.0;            // source current level
  double current_limit = 0.0;   // compliance of a voltage source
  double voltage_limit = 0.0;   // compliance of a current source
  double ovp = 0.0;             // over-voltage protection level
  bool remote_sense = false;
  bool rear_terminals = false;
  bool pulsed = false;
  double pulse_width = 0.0, pulse_delay = 0.0;
  bool arm_infinite = false;
  std::vector<double> levels;   // every source level accepted, in order (V or A)
};

// Where the output and its load meet.
struct Operating {
  double volts = 0.0;
  double amps = 0.0;
  bool limited = false;  // held at the current (or voltage) limit
};

class DcSupply : public sim::LineInstrument {
 public:
  // N67xx: the modules in its four slots ("" for an empty slot).
  explicit DcSupply(const DcModel& model, std::vector<std::string> modules = {});

  const DcModel& model() const { return model_; }
  int outputs() const;
  OutputState output(int n) const;  // outputs count from 1
  Operating operating(int n) const;
  void set_load(int n, std::shared_ptr<Load> load);
  void set_load(std::shared_ptr<Load> load);  // every output
  int selected() const;
  bool scpi_language() const;  // 665x: switched to SCPI
  int resets() const;
  int device_clears() const;
  std::vector<std::string> unknown_commands() const;
  std::vector<std::string> errors() const;  // every error raised ("-113,Undefined header")

  // Faults: the nth source-level command from now fails to write (the supply hears nothing);
  // the nth measurement from now is heard and never answered. 0 disarms.
  void fail_level_set(int nth);
  void silence_measurement(int nth);

  sim::WriteStatus write(sim::Port port, std::string_view bytes, bool end) override;
  void clear(sim::Port port) override;

 protected:
  std::optional<std::string> command(const std::string& line) override;

 private:
  struct Out {
    OutputRange range{};
    OutputState state;
    std::shared_ptr<Load> load;
    std::string module;
  };
  enum class Setting { volts, amps, current_limit, voltage_limit, ovp };
  enum class Quantity { volts, amps, ohms };

  // Shared by every language.
  void reset();
  Out* out(int n);  // 0: the selected output; nullptr when there is none
  const Out* out(int n) const;
  Operating operating_of(const Out& o) const;
  bool bipolar() const;
  bool set(Out& o, Setting s, double value);  // false (error queued) when out of range
  void switch_output(Out& o, bool on);
  double measured(const Out& o, Quantity q) const;
  void error(int code, const std::string& text);
  // A command the model does not know: kept, and queued as the model's error.
  void unknown(const std::string& text, int code = -113, const std::string& message = "Undefined header");
  bool measurement_answered();  // counts a measurement; false when it is to stay silent
  bool sets_level(const std::string& line) const;

  // The languages (one file each).
  void define_scpi();
  void define_keithley();
  void define_supply();
  void define_n67xx();
  std::optional<double> one_number(scpi::Call& c, std::string_view unit);
  std::optional<std::vector<Out*>> listed(scpi::Call& c, std::size_t k);
  std::optional<std::string> tsp(const std::string& statement);
  std::optional<std::string> keithley236(const std::string& line);
  std::optional<std::string> arps(const std::string& unit);
  bool scpi_sets_level(const ScpiUnit& u) const;
  bool tsp_sets_level(const std::string& statement) const;
  bool arps_sets_level(const std::string& unit) const;
  std::string data_236() const;
  std::string rdt() const;

  const DcModel& model_;
  mutable std::recursive_mutex m_;
  std::vector<Out> outs_;
  int selected_ = 1;
  bool scpi_mode_ = true;  // 665x: false in its compatibility language
  int resets_ = 0;
  int clears_ = 0;
  std::vector<std::string> unknown_;
  std::vector<std::string> errors_;
  std::deque<std::pair<int, std::string>> queue_;  // the native languages' errors
  std::unique_ptr<scpi::Interpreter> scpi_;        // the SCPI languages; the 26xx's common commands
  // Keithley 24xx: the measurement ranges, the integration time, the beeper, the arm count.
  struct {
    double amps = 0.0, volts = 0.0, ohms = 0.0;
  } sense_range_;
  double nplc_ = 1.0;
  bool beeper_ = true;
  double arm_count_ = 1.0;
  // Keithley 24xx
  std::vector<std::string> elements_;  // READ? elements
  std::vector<std::string> functions_; // sense functions
  // Keithley 236
  int items_236_ = 4, format_236_ = 1;
  Operating reading_236_{};
  std::vector<std::string> pending_236_;
  // Faults
  int fail_set_in_ = 0;
  int silent_in_ = 0;
};

void register_devices();
// The supply behind a bench instrument (also behind a FaultyInstrument), or null.
DcSupply* dc_supply_of(sim::Instrument* instrument);

}  // namespace sim::dcsupply
