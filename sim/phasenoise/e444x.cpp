/*
 * Simulates a spectrum analyzer with a phase-noise mode. INSTrument:SELect switches between SA and
 * PNOISE, and every command registered through lplot answers as undefined outside PNOISE. The
 * offsets start_..stop_ span a logarithmic grid of kPoints points. TRACe returns a rippled level
 * at each point, markers snap to grid points, and marker Y reads the smooth curve.
 */
#include <algorithm>
#include <cmath>

#include "sim_phasenoise.h"
#include "text.h"

namespace sim::phasenoise {

E444x::E444x(const std::string& model)
    : Analyzer("phase-noise analyzer " + model, "Agilent Technologies," + model + ",MY44021234,A.11.01", true) {
  define_grammar();
}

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
  // Zero means averaging is off. The stored count survives while averaging is off.
  return averaging_ ? count_ : 0;
}

double E444x::point_hz(int k) const {
  std::lock_guard lock(m_);
  // With the defaults of 100 Hz and 1 MHz, k = 0 gives 100 Hz and k = kPoints - 1 gives 1 MHz, and
  // each step multiplies by the same factor.
  return start_ * std::pow(10.0, k * std::log10(stop_ / start_) / (kPoints - 1));
}

double E444x::raw_level(int k) const {
  // The raw trace ripples around the smoothed curve by up to 0.5 dB.
  return smoothed_level(point_hz(k)) + 0.5 * std::sin(1.7 * k);
}

double E444x::smoothed_level(double hz) { return oscillator_noise(hz); }

int E444x::nearest_point(double hz) const {
  // Zero, negative and NaN offsets all map to point 0.
  if (!(hz > 0.0)) return 0;
  // This inverts point_hz and rounds. For example, 10 kHz on the default grid sits halfway in
  // decades, so it lands on (kPoints - 1) / 2. Offsets outside the range clamp to the ends.
  double k = std::round((kPoints - 1) * std::log10(hz / start_) / std::log10(stop_ / start_));
  return static_cast<int>(std::clamp(k, 0.0, static_cast<double>(kPoints - 1)));
}

// selects_ keeps counting across resets.
void E444x::reset() {
  mode_ = "SA";
  start_ = 100.0;
  stop_ = 1e6;
  carrier_ = 1e9;
  count_ = 10;
  averaging_ = false;
  marker_point_.clear();
}

// The modes, and the phase-noise mode's log plot (undefined in the spectrum mode).
void E444x::define_grammar() {
  using sim::scpi::Call;
  using sim::scpi::Form;
  using sim::scpi::Reply;
  scpi_.add("INSTrument[:SELect]", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(mode_) : std::nullopt;
    if (auto w = c.arity(1, 1) ? c.word({"SA", "PNOISE"}) : std::nullopt) {
      mode_ = *w;
      ++selects_;
    }
    return std::nullopt;
  });
  // A command of the log plot: -113 outside the phase-noise mode.
  auto lplot = [this](const char* pattern, Form form, std::function<Reply(Call&)> run) {
    scpi_.add(pattern, form, [this, run](Call& c) -> Reply {
      // The mode is checked before any parsing, so even a malformed log-plot command in SA mode
      // gets the undefined error.
      if (mode_ != "PNOISE") return c.undefined();
      return run(c);
    });
  };
  auto hz = [](Call& c, double lo, double hi) { return c.arity(1, 1) ? c.number({.unit = "HZ", .min = lo, .max = hi}) : std::nullopt; };
  lplot("[SENSe]:LPLot:FREQuency:OFFSet:STARt", Form::both, [this, hz](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(number_reply(start_)) : std::nullopt;
    // The start must stay strictly between 0 and the current stop. To widen the range upward,
    // raise the stop first.
    auto v = hz(c, 0.0, stop_);
    if (v && *v <= 0.0) return c.out_of_range();
    if (v && *v >= stop_) return c.conflict();
    if (v) start_ = *v;
    return std::nullopt;
  });
  lplot("[SENSe]:LPLot:FREQuency:OFFSet:STOP", Form::both, [this, hz](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(number_reply(stop_)) : std::nullopt;
    auto v = hz(c, 0.0, 1e12);
    if (v && *v <= start_) return c.conflict();
    if (v) stop_ = *v;
    return std::nullopt;
  });
  lplot("[SENSe]:FREQuency:CARRier", Form::both, [this, hz](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(number_reply(carrier_)) : std::nullopt;
    auto v = hz(c, 0.0, 1e12);
    if (v && *v <= 0.0) return c.out_of_range();
    if (v) carrier_ = *v;
    return std::nullopt;
  });
  lplot("[SENSe]:LPLot:AVERage:COUNt", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(scpi_.nr1(count_)) : std::nullopt;
    if (auto n = c.arity(1, 1) ? c.integer(1, 10000) : std::nullopt) count_ = static_cast<int>(*n);
    return std::nullopt;
  });
  lplot("[SENSe]:LPLot:AVERage[:STATe]", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional<std::string>(averaging_ ? "1" : "0") : std::nullopt;
    if (auto b = c.arity(1, 1) ? c.boolean() : std::nullopt) averaging_ = *b;
    return std::nullopt;
  });
  lplot("INITiate:RESTart", Form::set, [this](Call& c) -> Reply {
    // The log plot sweeps its lowest decades slowly: longer the lower the start.
    if (c.none()) start_sweep((2.0 + 200.0 / start_) * (averaging_ ? count_ : 1));
    return std::nullopt;
  });
  lplot("TRACe[:DATA]", Form::query, [this](Call& c) -> Reply {
    if (!c.arity(1, 1)) return std::nullopt;
    if (!c.word({"TRACE1"})) return std::nullopt;
    std::vector<double> v;
    for (int k = 0; k < kPoints; ++k) v.push_back(raw_level(k));
    return values_reply(v);
  });
  lplot("CALCulate:LPLot:MARKer#:X", Form::both, [this, hz](Call& c) -> Reply {
    const int n = c.suffix();
    // An unset marker reports point 0, the start offset.
    if (c.query()) return c.none() ? std::optional(number_reply(point_hz(marker_point_.count(n) ? marker_point_[n] : 0))) : std::nullopt;
    if (auto v = hz(c, 0.0, 1e12)) marker_point_[n] = nearest_point(*v);
    return std::nullopt;
  });
  lplot("CALCulate:LPLot:MARKer#:Y", Form::query, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    const int n = c.suffix();
    return number_reply(smoothed_level(point_hz(marker_point_.count(n) ? marker_point_[n] : 0)));
  });
}

}  // namespace sim::phasenoise
