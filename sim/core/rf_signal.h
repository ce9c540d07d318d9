#pragma once
// The RF signal that one simulated instrument puts out and another one measures. The bench wires
// sources to meters through paths (a pad, a cable) by these two small interfaces.

namespace sim {

struct RfSignal {
  double freq_mhz = 0.0;
  double power_dbm = -200.0;  // at the port; meaningless while off
  bool on = false;
};

// Something with an RF output: the generator under calibration, a CW source, a meter's reference.
class SignalSource {
 public:
  virtual ~SignalSource() = default;
  virtual RfSignal signal() const = 0;
};

// A two-port between a source and a meter input: loss in dB at a frequency (a 20 dB pad: 20.0).
class SignalPath {
 public:
  virtual ~SignalPath() = default;
  virtual double loss_db(double freq_mhz) const = 0;
};

}  // namespace sim
