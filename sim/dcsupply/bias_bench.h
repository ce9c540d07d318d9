#pragma once
// The simulated bias bench: a device under test between two supplies. The control supply drives
// its gate (or base); the sensed supply feeds its drain (or collector) and measures the current,
// which is a monotonic function of the control supply's source level:
//   I = at_crossing_ma + slope_ma * (level - crossing), no less than 0 and no more than max_ma,
// as long as the sensed supply's output is on and positive (and within its own current limit).
// The level is the control supply's output voltage, or its current when it sources current
// (HBT base drive); with its output off the level is 0. The control input draws no current below
// 0.7 V and conducts like a diode above it, so a current source finds a base there.
#include <memory>
#include <string>
#include <vector>

#include "dc_models.h"
#include "sim_dc_supply.h"

namespace sim::dcsupply {

struct DeviceModel {
  double crossing = -0.62;      // control level (V, or A for a current source) where I = at_crossing_ma
  double at_crossing_ma = 40.0;
  double slope_ma = 100.0;      // mA per unit of control level; negative: falls as the level rises
  double max_ma = 500.0;
};

// The device: its current from the control supply's present level.
class Device {
 public:
  Device(std::shared_ptr<DcSupply> control, DeviceModel model) : control_(std::move(control)), model_(model) {}
  double milliamps() const;
  const DeviceModel& model() const { return model_; }

 private:
  std::shared_ptr<DcSupply> control_;
  DeviceModel model_;
};

class BiasBench {
 public:
  BiasBench(const DcModel& control, const DcModel& sensed, DeviceModel device);

  DcSupply& control() { return *control_; }
  DcSupply& sensed() { return *sensed_; }
  const DeviceModel& device() const { return device_->model(); }

  // The device's current now (mA), before the sensed supply's limit.
  double device_ma() const { return device_->milliamps(); }
  // The control levels set, in order (the control supply's source levels: V, or A).
  std::vector<double> visited() const;

  // Puts both supplies on the bench under the two keys (a resource map then reaches them).
  void attach(const std::string& control_key, const std::string& sensed_key);

 private:
  std::shared_ptr<DcSupply> control_;
  std::shared_ptr<DcSupply> sensed_;
  std::shared_ptr<Device> device_;
};

}  // namespace sim::dcsupply
