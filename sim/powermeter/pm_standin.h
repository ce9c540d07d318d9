#pragma once
// The simulated power meters as stand-ins of the simulated bench (sim/core): the VISA layer's
// "sim:NAME" targets reach them, and each channel's sensor sees what the bench wires to its
// input "PREFIX.chN" (prefix "pm" unless the option input= names another).
//
// Kinds registered by register_devices():
//   powermeter   any model: options model, address, sensor1..sensor4, nan1..nan4 (on: every
//                reading of the channel is SCPI's not-a-number), seed, input
//   e4418b, e4419b, nrp, ml2438a, ... one per model of meter_models() (lower case), with that
//                model and its family's usual sensor on channel 1; the same options change it
// "sim:e4418b" is the default station's meter: an E4418B with an E9300A on channel 1.
// Sensors driven above their maximum are recorded in the bench's DamageLog (shared object
// "damage") as well as in the meter.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench.h"
#include "stand_in.h"
#include "sim_power_meter.h"

namespace sim::powermeter {

struct DamageLog {
  std::mutex m;
  std::vector<DamageEvent> events;
};

class MeterStandIn : public sim::Instrument {
 public:
  MeterStandIn(const MeterConfig& cfg, std::string input_prefix = "pm");

  WriteStatus write(Port port, std::string_view bytes, bool end) override;
  std::optional<Output> read(Port port) override;
  void clear(Port port) override;
  void interface_clear() override;
  void remote(int mode) override;
  sim::Transcript& transcript() override { return transcript_; }
  std::string name() const override;

  PowerMeter& meter() { return meter_; }
  const std::string& input(int channel) const;  // the bench input a channel's sensor sees

 private:
  class BenchInput : public SignalSource {
   public:
    explicit BenchInput(std::string name) : name_(std::move(name)) {}
    RfSignal signal() const override { return sim::bench().signal_at(name_); }
    const std::string& name() const { return name_; }

   private:
    std::string name_;
  };

  // One line: its bytes as written and the length of the command before the line feed.
  void run(const std::string& raw, std::size_t length);

  std::recursive_mutex m_;
  PowerMeter meter_;
  std::vector<std::unique_ptr<BenchInput>> inputs_;
  std::string partial_;
  std::string unused_bytes_;  // written, not yet part of a command (blank lines)
  std::size_t damage_seen_ = 0;
  sim::Transcript transcript_;
};

// The usual sensor of a family's meters (E9300A for the E441x and N1912, NRP-Z21, 80301A,
// MA2472D, 57540).
std::string default_sensor(int type);

// Bench options (sim target options) to a meter configuration starting from `base`.
bool apply_options(const sim::Options& options, MeterConfig& cfg, std::string* input_prefix,
                   std::string* error);

void register_devices();

// The meter behind a stand-in (also behind a FaultyInstrument), or null.
PowerMeter* meter_of(sim::Instrument* instrument);
// The bench's damage log (made on first use).
std::shared_ptr<DamageLog> damage_log();

// A path of fixed loss (a pad), for bench set-ups.
class FixedLoss : public SignalPath {
 public:
  explicit FixedLoss(double db) : db_(db) {}
  double loss_db(double) const override { return db_; }

 private:
  double db_;
};

// The default station's cabling: the generator's RF port through a 20 dB pad to the sensor on
// channel 1 of the meter whose inputs are "pm.chN".
constexpr double kStationPadDb = 20.0;
void cable_to_meter(std::shared_ptr<SignalSource> source, double pad_db = kStationPadDb, int channel = 1,
                    const std::string& input_prefix = "pm");

}  // namespace sim::powermeter
