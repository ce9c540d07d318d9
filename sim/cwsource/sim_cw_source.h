#pragma once
// A simulated CW source of any model of cw_models(): a line stand-in of the bench that answers
// its identification, limits frequency and power to its own range, reports its settings in its
// own units, and puts its output on the bench as a signal source.
//
// Kinds registered by register_devices(): "cwsource" (option model=KEY, default 8648c) and one
// kind per model key ("8648c", "e4438c", "68369b", ...). The SCPI models read their commands
// through the SCPI core (sim/core/scpi_core.h) with a grammar of their own; commands whose header
// a model does not know are kept in unknown_commands() (SCPI models queue -113 too), those it
// refused for any reason in refused_commands(). A frequency or level beyond the model's range is
// refused with -222; the Agilent sources set the limit instead, with -222 all the same.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench.h"
#include "cw_models.h"
#include "scpi_core.h"
#include "stand_in.h"

namespace sim::cwsource {

class CwSource : public sim::LineInstrument, public sim::SignalSource {
 public:
  explicit CwSource(const CwModel& model);

  // The bench side.
  RfSignal signal() const override;

  const CwModel& model() const { return model_; }
  double freq_mhz() const;
  double power_dbm() const;
  bool output_on() const;
  bool native() const;   // speaking the native language now
  bool local() const;    // sent back to local operation (SYST:COMM:GTL)
  int resets() const;    // "*RST" count
  std::vector<std::string> unknown_commands() const;
  std::vector<std::string> refused_commands() const;

 protected:
  std::optional<std::string> command(const std::string& line) override;

 private:
  void define_grammar();
  std::optional<std::string> native_command(const std::string& cmd);
  void reset();
  void set_freq_hz(double hz);
  void set_power(double dbm);
  void unknown(const std::string& cmd);
  std::string reply_freq() const;
  std::string reply_power() const;

  const CwModel& model_;
  mutable std::mutex m_;
  double freq_hz_ = 0.0;
  double power_dbm_ = 0.0;
  bool on_ = false;
  bool native_ = false;
  bool local_ = false;
  int resets_ = 0;
  std::string mode_ = "CW";
  std::vector<std::string> unknown_;  // native commands not understood
  scpi::Interpreter scpi_;
};

void register_devices();
// The source behind a bench instrument (also behind a FaultyInstrument), or null.
CwSource* cw_source_of(sim::Instrument* instrument);
std::shared_ptr<CwSource> shared_cw_source(const std::shared_ptr<sim::Instrument>& instrument);

}  // namespace sim::cwsource
