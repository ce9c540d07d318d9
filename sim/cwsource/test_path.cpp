/*
 * Computes what leaves the test path. PathModel adds a frequency-dependent gain with soft
 * compression, TestPath applies it to its source's signal on every read, and wire_path connects a
 * new path to a bench meter input.
 */
#include "test_path.h"

#include <cmath>

#include "bench.h"

namespace sim::cwsource {

double PathModel::output_dbm(double in_dbm, double freq_mhz) const {
  const double linear = in_dbm + gain_at(freq_mhz);
  return linear - 10.0 * std::log10(1.0 + std::pow(10.0, (linear - psat_dbm) / 10.0));
}

RfSignal TestPath::signal() const {
  RfSignal s = source_ ? source_->signal() : RfSignal{};
  // An off signal, or the empty RfSignal given when there is no source, passes through unchanged.
  if (s.on) s.power_dbm = model_.output_dbm(s.power_dbm, s.freq_mhz);
  return s;
}

std::shared_ptr<TestPath> wire_path(const std::string& input, std::shared_ptr<SignalSource> source,
                                    PathModel model) {
  auto path = std::make_shared<TestPath>(std::move(source), model);
  sim::bench().connect(input, path);
  return path;
}

}  // namespace sim::cwsource
