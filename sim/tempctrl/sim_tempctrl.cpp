/*
 * Simulates three temperature controllers that share one model: the temperature moves toward the
 * set-point at rate degrees per second of platform clock time. advance() brings the temperature up
 * to date whenever a reading or a new set-point needs it. command() upper-cases the line and
 * routes it to set_point_command() (SI, then GT and PT1), to register_command() (R and W
 * registers), or, for the ThermoStream, to the SCPI interpreter. Lines that none of them take are
 * kept in unknown_. The register kind also models a compressor: while it is off, the temperature
 * cannot go below ambient.
 */
#include "sim_tempctrl.h"

#include <algorithm>
#include <cmath>

#include "bench.h"
#include "c_locale.h"
#include "clock.h"
#include "faults.h"
#include "scpi_core.h"
#include "scpi_text.h"
#include "sim_screen.h"
#include "text.h"
#include "utility.h"

namespace sim::tempctrl {
namespace {

namespace text = platform::text;

// The lowest temperature the register kind reaches while its compressor is off.
constexpr double kAmbient489 = 20.0;

// "W 300, 19.50" -> register and value.
bool register_write(const std::string& args, int* reg, double* value) {
  // The same parser reads R lines, whose second field is a count.
  std::vector<std::string> a = scpi::split_args(args);
  if (a.size() != 2) return false;
  auto r = text::parse_int(a[0], 0, 65535);
  auto v = text::parse_number(a[1]);
  if (!r || !v) return false;
  *reg = static_cast<int>(*r);
  *value = *v;
  return true;
}

}  // namespace

TempController::TempController(Kind kind, double start, double rate)
    : LineInstrument(kind == Kind::set_point ? "temperature controller 4"
                     : kind == Kind::registers ? "temperature controller 489"
                                               : "TP04310"),
      kind_(kind), rate_(rate), temp_(start), last_time_(platform::clock::now()),
      scpi_({.idn = "TEMPTRONIC,TP04310,0,1.0", .plus = false, .system_error = false}) {
  // Only the ThermoStream gets a grammar, though scpi_ is built for every kind.
  if (kind_ != Kind::thermostream) return;
  // The ThermoStream: its set-point and temperature, and the common commands (it has no
  // SYSTem:ERRor; what it refuses shows in its event status register).
  using scpi::Call;
  using scpi::Form;
  using scpi::Reply;
  scpi_.add("TEMPerature", Form::query, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    advance();
    return StrPrintfC("%.1f", temp_);
  });
  scpi_.add("SETPoint", Form::both, [this](Call& c) -> Reply {
    // Before any set-point has been given, SETPoint? answers the current temperature.
    if (c.query()) return c.none() ? std::optional(StrPrintfC("%.1f", target_.value_or(temp_))) : std::nullopt;
    if (auto t = c.arity(1, 1) ? c.number({.min = -99.0, .max = 225.0}) : std::nullopt) set(*t);
    return std::nullopt;
  });
}

// Time always moves last_time_ forward, even with no set-point, so waiting before the first
// set-point causes no jump. With rate 0.5, 10 s elapsed, the temperature at 22 and the target at
// 20, the step is 5, which covers the 2-degree gap, so the temperature lands on 20.
void TempController::advance() {
  const double now = platform::clock::now();
  const double dt = std::max(0.0, now - last_time_);
  last_time_ = now;
  if (!target_) return;
  double goal = *target_;
  // With the compressor off, a target of 10 stops at 20.
  if (kind_ == Kind::registers && !compressor_) goal = std::max(goal, kAmbient489);
  const double step = rate_ * dt;
  if (std::fabs(goal - temp_) <= step) temp_ = goal;
  else temp_ += goal > temp_ ? step : -step;
}

double TempController::temperature() {
  std::lock_guard lock(m_);
  advance();
  return temp_;
}

std::optional<double> TempController::set_point() const {
  std::lock_guard lock(m_);
  return target_;
}

bool TempController::compressor() const {
  std::lock_guard lock(m_);
  return compressor_;
}

std::vector<std::string> TempController::unknown_commands() const {
  std::lock_guard lock(m_);
  std::vector<std::string> out = unknown_;
  out.insert(out.end(), scpi_.refused().begin(), scpi_.refused().end());
  return out;
}

void TempController::set(double t) {
  // Brings the temperature up to date under the old target first, so the time already spent is not
  // counted toward the new one.
  advance();
  target_ = t;
}

std::optional<std::string> TempController::command(const std::string& line) {
  std::lock_guard lock(m_);
  const std::string u = text::upper(text::trim(line));
  std::optional<std::string> reply;
  bool known = false;
  switch (kind_) {
    case Kind::set_point:
      reply = set_point_command(u);
      // A GT before SI gets no reply and counts as unknown. A GT with a bad number was already
      // recorded by set_point_command(), and known is true, so it is not recorded twice.
      known = reply || u == "SI" || (u.rfind("GT", 0) == 0 && set_point_mode_);
      break;
    case Kind::registers:
      reply = register_command(u);
      // Bad or unsupported W lines are recorded inside register_command(). An R line for a
      // register other than 100 counts as unknown here.
      known = reply || u.rfind("W ", 0) == 0;
      break;
    // The ThermoStream gets the line as sent, not upper-cased.
    case Kind::thermostream: return scpi_.message(line);
  }
  if (!known) unknown_.push_back(line);
  return reply;
}

std::optional<std::string> TempController::set_point_command(const std::string& u) {
  if (u == "SI") {
    set_point_mode_ = true;
    return std::nullopt;
  }
  if (u.rfind("GT", 0) == 0 && set_point_mode_) {
    if (auto t = text::parse_number(text::trim(u.substr(2)))) set(*t);
    else unknown_.push_back(u);
    return std::nullopt;
  }
  if (u == "PT1") {
    advance();
    // 22.0 is formatted as "T1 +22.0".
    return StrPrintfC("T1%+6.1f", temp_);
  }
  return std::nullopt;
}

std::optional<std::string> TempController::register_command(const std::string& u) {
  if (u.rfind("R ", 0) == 0) {
    int reg = 0;
    double count = 0;
    // Only register 100 is readable; any other register gets no reply.
    if (register_write(u.substr(2), &reg, &count) && reg == 100) {
      advance();
      return StrPrintfC("%.1f", temp_);
    }
    return std::nullopt;
  }
  if (u.rfind("W ", 0) != 0) return std::nullopt;
  int reg = 0;
  double v = 0.0;
  if (!register_write(u.substr(2), &reg, &v)) {
    unknown_.push_back(u);
    return std::nullopt;
  }
  if (reg == 300) {
    set(v);
    // A set-point at or above ambient switches the compressor off.
    if (v >= kAmbient489) compressor_ = false;
  } else if (reg == 2001) {
    advance();
    const int bit = v != 0.0 ? 1 : 0;
    // The compressor switches on only when register 2001 goes from 1 to 0.
    if (reg2001_ == 1 && bit == 0) compressor_ = true;
    reg2001_ = bit;
  } else {
    unknown_.push_back(u);
  }
  return std::nullopt;
}

void register_devices() {
  struct Kind {
    const char* name;
    TempController::Kind kind;
  };
  for (Kind k : {Kind{"tempctrl4", TempController::Kind::set_point}, Kind{"tempctrl489", TempController::Kind::registers},
                 Kind{"tp04310", TempController::Kind::thermostream}}) {
    const TempController::Kind kind = k.kind;
    // The only options are start and rate (defaults 22 and 0.5). A rate that is not positive, an
    // unknown key or a non-number refuses the options.
    sim::register_device(k.name, [kind](const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
      double start = 22.0, rate = 0.5;
      for (const auto& [key, value] : o) {
        auto v = text::parse_number(value);
        if (!v) return nullptr;
        if (key == "start") start = *v;
        else if (key == "rate" && *v > 0.0) rate = *v;
        else return nullptr;
      }
      return std::make_shared<TempController>(kind, start, rate);
    });
  }
  // Width and height must be in 1..4096; the default size is 64x32.
  sim::register_device("screen", [](const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
    int width = 64, height = 32;
    for (const auto& [key, value] : o) {
      auto v = text::parse_int(value, 1, 4096);
      if (!v) return nullptr;
      if (key == "width") width = static_cast<int>(*v);
      else if (key == "height") height = static_cast<int>(*v);
      else return nullptr;
    }
    return std::make_shared<ScreenInstrument>(width, height);
  });
}

// Looks through one WrappedInstrument layer; gives nullptr for any other instrument.
TempController* temp_controller_of(sim::Instrument* instrument) {
  if (auto* w = dynamic_cast<sim::WrappedInstrument*>(instrument)) instrument = &w->inner();
  return dynamic_cast<TempController*>(instrument);
}

}  // namespace sim::tempctrl
