#pragma once
// The bench's test path between a CW source and a meter input: a gain that changes with
// frequency (an amplifier and its cabling) and compresses a little towards its saturated output.
// It is itself a signal source, so the bench wires it straight to a meter input.
#include <memory>
#include <string>

#include "rf_signal.h"

namespace sim::cwsource {

struct PathModel {
  double gain_db = 0.0;               // small-signal gain at 0 MHz
  double slope_db_per_ghz = 0.0;      // its change with frequency
  double psat_dbm = 1000.0;           // output where the gain has dropped by 3 dB
  // The small-signal gain at a frequency.
  double gain_at(double freq_mhz) const { return gain_db + slope_db_per_ghz * freq_mhz / 1000.0; }
  // What comes out for what goes in: the linear output less the compression
  // 10*log10(1 + 10^((linear - psat)/10)).
  double output_dbm(double in_dbm, double freq_mhz) const;
};

class TestPath : public SignalSource {
 public:
  TestPath(std::shared_ptr<SignalSource> source, PathModel model) : source_(std::move(source)), model_(model) {}
  RfSignal signal() const override;
  const PathModel& model() const { return model_; }

 private:
  std::shared_ptr<SignalSource> source_;
  PathModel model_;
};

// Wires the source through the path to a meter input ("pm.ch1") of the bench.
std::shared_ptr<TestPath> wire_path(const std::string& input, std::shared_ptr<SignalSource> source,
                                    PathModel model);

}  // namespace sim::cwsource
