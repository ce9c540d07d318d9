#include <algorithm>
#include <cmath>

#include "sim_phasenoise.h"
#include "text.h"

namespace sim::phasenoise {

E444x::E444x(const std::string& model)
    : Analyzer("phase-noise analyzer " + model, "Agilent Technologies," + model + ",MY44021234,A.11.01", true) {}

std::string E444x::mode() const {
  std::lock_guard lock(m_);
  return mode_;
}

int E444x::mode_selects() const {
  std::lock_guard lock(m_);
  return selects_;
}

double E444x::start_hz() const {
  std::lock_guard lock(m_);
  return start_;
}

double E444x::stop_hz() const {
  std::lock_guard lock(m_);
  return stop_;
}

double E444x::carrier_hz() const {
  std::lock_guard lock(m_);
  return carrier_;
}

int E444x::averages() const {
  std::lock_guard lock(m_);
  return averaging_ ? count_ : 0;
}

double E444x::point_hz(int k) const {
  std::lock_guard lock(m_);
  return start_ * std::pow(10.0, k * std::log10(stop_ / start_) / (kPoints - 1));
}

double E444x::raw_level(int k) const {
  // The raw trace ripples around the smoothed curve by up to 0.5 dB.
  return smoothed_level(point_hz(k)) + 0.5 * std::sin(1.7 * k);
}

double E444x::smoothed_level(double hz) { return oscillator_noise(hz); }

int E444x::nearest_point(double hz) const {
  if (!(hz > 0.0)) return 0;
  double k = std::round((kPoints - 1) * std::log10(hz / start_) / std::log10(stop_ / start_));
  return static_cast<int>(std::clamp(k, 0.0, static_cast<double>(kPoints - 1)));
}

void E444x::reset() {
  mode_ = "SA";
  start_ = 100.0;
  stop_ = 1e6;
  carrier_ = 1e9;
  count_ = 10;
  averaging_ = false;
  marker_point_.clear();
}

std::optional<std::string> E444x::unit(const Unit& u) {
  if (u.header == "*CLS") return std::nullopt;
  if (matches("INSTrument:SELect", u.header) && !u.query) {
    std::string m = platform::text::upper(u.args);
    if (m == "SA" || m == "PNOISE") {
      mode_ = m;
      ++selects_;
      return std::nullopt;
    }
  } else if (matches("INSTrument:[SELect]", u.header) && u.query && u.args.empty()) {
    return mode_;
  } else if (mode_ == "PNOISE") {
    return lplot(u);
  }
  unknown(u);
  return std::nullopt;
}

// The phase-noise mode's log plot.
std::optional<std::string> E444x::lplot(const Unit& u) {
  Match m;
  auto hz = [&]() { return value_hz(u.args); };
  if (matches("[SENSe]:LPLot:FREQuency:OFFSet:STARt", u.header)) {
    if (u.query) return number_reply(start_);
    if (auto v = hz(); v && *v > 0.0 && *v < stop_) {
      start_ = *v;
      return std::nullopt;
    }
  } else if (matches("[SENSe]:LPLot:FREQuency:OFFSet:STOP", u.header)) {
    if (u.query) return number_reply(stop_);
    if (auto v = hz(); v && *v > start_) {
      stop_ = *v;
      return std::nullopt;
    }
  } else if (matches("[SENSe]:FREQuency:CARRier", u.header)) {
    if (u.query) return number_reply(carrier_);
    if (auto v = hz(); v && *v > 0.0) {
      carrier_ = *v;
      return std::nullopt;
    }
  } else if (matches("[SENSe]:LPLot:AVERage:COUNt", u.header) && !u.query) {
    if (auto n = platform::text::parse_int32(u.args); n && *n >= 1) {
      count_ = *n;
      return std::nullopt;
    }
  } else if (matches("[SENSe]:LPLot:AVERage[:STATe]", u.header) && !u.query) {
    if (auto b = boolean(u.args)) {
      averaging_ = *b;
      return std::nullopt;
    }
  } else if (matches("INITiate:RESTart", u.header) && !u.query) {
    // The log plot sweeps its lowest decades slowly: longer the lower the start.
    start_sweep((2.0 + 200.0 / start_) * (averaging_ ? count_ : 1));
    return std::nullopt;
  } else if (matches("TRACe[:DATA]", u.header) && u.query && platform::text::upper(u.args) == "TRACE1") {
    std::vector<double> v;
    for (int k = 0; k < kPoints; ++k) v.push_back(raw_level(k));
    return values_reply(v);
  } else if (matches("CALCulate:LPLot:MARKer#:X", u.header, &m)) {
    if (u.query) return number_reply(point_hz(marker_point_.count(m.suffix) ? marker_point_[m.suffix] : 0));
    if (auto v = hz()) {
      marker_point_[m.suffix] = nearest_point(*v);
      return std::nullopt;
    }
  } else if (matches("CALCulate:LPLot:MARKer#:Y", u.header, &m) && u.query) {
    return number_reply(smoothed_level(point_hz(marker_point_.count(m.suffix) ? marker_point_[m.suffix] : 0)));
  }
  unknown(u);
  return std::nullopt;
}

}  // namespace sim::phasenoise
