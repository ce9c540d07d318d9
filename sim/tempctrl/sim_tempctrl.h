#pragma once
// Simulated temperature controllers: the temperature moves towards the set-point at a fixed
// rate over the program clock, so a reading taken later is nearer the set-point.
//
// Kinds registered by register_devices() (options: start=DEGREES, rate=DEGREES_PER_S):
//   "tempctrl4"   set-point controller: "SI" enters set-point mode, "GT <t>" sets the point (only
//                 in set-point mode), "PT1" reads "T1 +25.0"
//   "tempctrl489" register controller: "W 300, <t>" sets the point, "R 100, 1" reads it; it
//                 cannot cool below its 20.0 degree ambient unless a 1-then-0 pulse on register
//                 2001 has started its compressor (a set-point at or above ambient stops it)
//   "tp04310"     Temptronic ThermoStream: "SETP <t>" (-99 to 225; out of range: -222), "SETP?",
//                 "TEMP?", the common commands; read through the SCPI core
// The screen-image instrument is in sim_screen.h.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scpi_core.h"
#include "stand_in.h"

namespace sim::tempctrl {

class TempController : public sim::LineInstrument {
 public:
  enum class Kind { set_point, registers, thermostream };
  TempController(Kind kind, double start, double rate);

  double temperature();                      // now, on the program clock
  std::optional<double> set_point() const;   // none until one is set
  bool compressor() const;
  std::vector<std::string> unknown_commands() const;

 protected:
  std::optional<std::string> command(const std::string& line) override;

 private:
  void advance();
  void set(double t);
  std::optional<std::string> set_point_command(const std::string& u);
  std::optional<std::string> register_command(const std::string& u);

  const Kind kind_;
  const double rate_;
  mutable std::mutex m_;
  double temp_;
  double last_time_;
  std::optional<double> target_;
  bool set_point_mode_ = false;
  int reg2001_ = 0;
  bool compressor_ = false;
  std::vector<std::string> unknown_;
  scpi::Interpreter scpi_;  // the ThermoStream's
};

void register_devices();
TempController* temp_controller_of(sim::Instrument* instrument);

}  // namespace sim::tempctrl
