/*
 * Wires two simulated supplies to the device between them: the control supply drives a diode-like
 * input, and the sensed supply feeds a load whose current the device computes from the control
 * supply's present operating point on output 1. The drain load holds the device and the device
 * holds the control supply, so each reading on the sensed side follows the control side at that
 * moment.
 */
#include "bias_bench.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bench.h"

namespace sim::dcsupply {
namespace {

constexpr double kJunctionVolts = 0.7;
constexpr double kJunctionOhms = 10.0;

// The gate or base: nothing below the junction voltage, a diode with a series resistance above.
class ControlInput : public Load {
 public:
  double amps_at(double volts) const override {
    return volts > kJunctionVolts ? (volts - kJunctionVolts) / kJunctionOhms : 0.0;
  }
  double volts_at(double amps) const override {
    if (amps > 0.0) return kJunctionVolts + amps * kJunctionOhms;
    return amps == 0.0 ? 0.0 : -std::numeric_limits<double>::max();
  }
};

// The drain or collector: the device's current whatever the voltage, once it is positive; held
// below it the voltage falls in proportion.
class DrainLoad : public Load {
 public:
  explicit DrainLoad(std::shared_ptr<const Device> device) : device_(std::move(device)) {}
  double amps_at(double volts) const override { return volts > 0.0 ? device_->milliamps() / 1000.0 : 0.0; }
  double volts_at(double amps) const override {
    const double full = device_->milliamps() / 1000.0;
    if (full <= 0.0) return amps == 0.0 ? 0.0 : std::numeric_limits<double>::max();
    // With 0.1 A full current, 0.05 A holds the drain at 0.5 * 0.05 / 0.1 = 0.25 V.
    return kKnee * amps / full;
  }

 private:
  static constexpr double kKnee = 0.5;
  std::shared_ptr<const Device> device_;
};

}  // namespace

// device_ needs control_, which is built first because members initialize in declaration order.
BiasBench::BiasBench(const DcModel& control, const DcModel& sensed, DeviceModel device)
    : control_(std::make_shared<DcSupply>(control)),
      sensed_(std::make_shared<DcSupply>(sensed)),
      device_(std::make_shared<Device>(control_, device)) {
  control_->set_load(std::make_shared<ControlInput>());
  sensed_->set_load(std::make_shared<DrainLoad>(device_));
}

double Device::milliamps() const {
  const bool current_source = control_->output(1).current_source;
  const Operating op = control_->operating(1);
  const double level = current_source ? op.amps : op.volts;
  // With the default model, a control level of 0.2 V gives 40 + 100 * (0.2 + 0.62) = 122 mA.
  const double ma = model_.at_crossing_ma + model_.slope_ma * (level - model_.crossing);
  return std::clamp(ma, 0.0, model_.max_ma);
}

std::vector<double> BiasBench::visited() const { return control_->output(1).levels; }

void BiasBench::attach(const std::string& control_key, const std::string& sensed_key) {
  sim::bench().attach(control_key, control_);
  sim::bench().attach(sensed_key, sensed_);
}

}  // namespace sim::dcsupply
