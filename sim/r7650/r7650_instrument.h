#pragma once
// The simulated R7650 as a stand-in of the simulated bench: the serial port, the LAN socket and
// the GPIB port of one unit. Each unit made by the bench is also put there as the shared object
// "r7650" (sim::bench().get<sim::r7650::Unit>("r7650")), so a bench set-up can cable its RF
// output to a meter input and a DAQ line to its trigger input.
#include <memory>

#include "bench.h"
#include "stand_in.h"
#include "r7650_unit.h"

namespace sim::r7650 {

class R7650Instrument : public sim::Instrument {
 public:
  explicit R7650Instrument(std::shared_ptr<Unit> unit);

  Unit& unit() { return *unit_; }
  std::shared_ptr<Unit> shared_unit() const { return unit_; }

  sim::WriteStatus write(sim::Port port, std::string_view bytes, bool end) override;
  std::optional<sim::Output> read(sim::Port port) override;
  void clear(sim::Port port) override;
  sim::Transcript& transcript() override { return transcript_; }
  std::string name() const override { return "r7650"; }

 private:
  std::shared_ptr<Unit> unit_;
  sim::Transcript transcript_;
  std::string partial_[3];  // the transcript's unfinished line per port
  std::mutex m_;
};

// Makes a unit from bench options (apply_option's keys); nullptr and a message on a bad one.
std::shared_ptr<R7650Instrument> make_instrument(const sim::Options& options, std::string* error);
// Registers the kind "r7650" with the simulated bench.
void register_devices();

}  // namespace sim::r7650
