/*
 * Three multimeters are simulated by one class: the constructor chooses the identity, error depth
 * and sign style by kind, resets the settings, and installs either the picoammeter grammar or the
 * DMM grammar into the SCPI interpreter. Every incoming line goes through command(), which holds
 * m_ while the interpreter calls rules that read and change the member settings; the accessors
 * take the same lock. reading() derives each value from the fixed inputs, the function and the
 * range. register_devices() builds instances from option maps, and multimeter_of() unwraps a
 * wrapped instrument before the cast.
 */
#include "sim_multimeter.h"

#include <cmath>

#include "bench.h"
#include "scpi_core.h"
#include "scpi_text.h"
#include "text.h"
#include "utility.h"

namespace sim::multimeter {
namespace {

namespace text = platform::text;

// Answered in place of the input whenever the input is above 1.05 times the range in force.
constexpr double kOverload = 9.9e37;

// The ladders are ascending because range_for() takes the first step that covers the value; the
// 6485 ignores the function, and any function other than current or voltage gets the resistance
// ladder.
std::vector<double> ranges(Meter kind, const std::string& function) {
  if (kind == Meter::kt6485) return {2e-9, 2e-8, 2e-7, 2e-6, 2e-5, 2e-4, 2e-3, 2e-2};
  if (function == "CURR:DC") return kind == Meter::hp34401a ? std::vector<double>{0.01, 0.1, 1, 3}
                                                            : std::vector<double>{0.01, 0.1, 1, 10};
  if (function == "VOLT:DC") return {0.1, 1, 10, 100, 1000};
  return {100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
}

}  // namespace

// serial_ is declared before scpi_, so it is already set when the 34405A identity built from it is
// passed to the interpreter; the 6485 keeps 10 errors and answers without a leading plus sign.
Multimeter::Multimeter(Meter kind, Inputs inputs, std::string serial)
    : LineInstrument(kind == Meter::kt6485 ? "Keithley 6485" : kind == Meter::hp34401a ? "34401A" : "34405A"),
      kind_(kind), in_(inputs), serial_(std::move(serial)),
      scpi_({.idn = kind == Meter::kt6485     ? "KEITHLEY INSTRUMENTS INC.,MODEL 6485,1234567,C01   Sep 23 2003 11:22:01/A02  /E"
                    : kind == Meter::hp34401a ? "HEWLETT-PACKARD,34401A,0,11-5-2"
                                              : "Agilent Technologies,34405A," + serial_ + ",1.39-1.00",
             .error_depth = kind == Meter::kt6485 ? 10u : 20u,
             .plus = kind != Meter::kt6485}) {
  reset();
  // reset() counts itself, so the count is set back to zero here and only later resets are
  // counted.
  resets_ = 0;
  // The hook is installed only after the first reset; the test shows that *RST brings back the
  // function and the NPLC values through it.
  scpi_.on_reset = [this] { reset(); };
  if (kind_ == Meter::kt6485) define_picoammeter();
  else define_dmm();
}

// The accessors take m_ because command() changes the same fields under that lock.
std::string Multimeter::function() const {
  std::lock_guard lock(m_);
  return function_;
}

std::optional<double> Multimeter::range() const {
  std::lock_guard lock(m_);
  return range_;
}

bool Multimeter::zero_check() const {
  std::lock_guard lock(m_);
  return zero_check_;
}

int Multimeter::resets() const {
  std::lock_guard lock(m_);
  return resets_;
}

std::vector<std::string> Multimeter::unknown_commands() const {
  std::lock_guard lock(m_);
  return scpi_.undefined();
}

// reset() takes no lock itself; it is called by the constructor and through the interpreter's
// on_reset hook.
void Multimeter::reset() {
  function_ = kind_ == Meter::kt6485 ? "CURR:DC" : "VOLT:DC";
  range_.reset();
  // Zero check is on after reset only on the 6485, so its readings are 0 until SYST:ZCH OFF.
  zero_check_ = kind_ == Meter::kt6485;
  elements_ = {"READ", "UNIT", "TST", "STAT"};
  // Clearing the stored reading makes FETC? fail with -230 until the next INIT.
  taken_.reset();
  digits_ = 6;
  // The values are reset in place; assigning a new map would free the nodes that the rule pointers
  // refer to.
  for (auto& [function, nplc] : nplc_) nplc = 1.0;  // the rules keep pointers to them
  autozero_ = true;
  trigger_delay_ = 0.0;
  trigger_delay_auto_ = true;
  averaging_ = false;
  average_count_ = 10;
  average_control_ = "MOV";
  ++resets_;
}

// Returns the first ladder step at or above |value|, with a relative slack of 1e-9 so that a value
// at a boundary keeps that step. Example: 1.234567e-3 A on the 6485 gives 2e-3. A value above the
// top step gives none.
std::optional<double> Multimeter::range_for(const std::string& function, double value) const {
  for (double r : ranges(kind_, function))
    if (r >= std::fabs(value) * (1 - 1e-9)) return r;
  return std::nullopt;
}

// With fixed range 2e-9 A, a current of 1.234567e-3 A is above 2.1e-9, so the result is 9.9e37. In
// auto mode the covering step is used, so only an input beyond 1.05 times the top step overloads.
double Multimeter::reading() const {
  if (kind_ == Meter::kt6485 && zero_check_) return 0.0;
  const double v = function_ == "CURR:DC" ? in_.current : function_ == "VOLT:DC" ? in_.voltage : in_.resistance;
  const double r = range_ ? *range_ : range_for(function_, v).value_or(ranges(kind_, function_).back());
  return std::fabs(v) > 1.05 * r ? kOverload : v;
}

std::optional<std::string> Multimeter::command(const std::string& line) {
  // The whole line, with all of its ';'-joined commands, is handled under one lock.
  std::lock_guard lock(m_);
  return scpi_.message(line);
}

namespace {

// Eight digits after the point: 0.1 answers +1.00000000E-01.
std::string dmm_number(double v) { return scpi::reply_number(v, 8); }

// A flag setting with its query.
void flag_rule(scpi::Interpreter& scpi, const char* pattern, bool* field) {
  scpi.add(pattern, scpi::Form::both, [field](scpi::Call& c) -> scpi::Reply {
    // A query with parameters, or a set without exactly one boolean, returns no answer and leaves
    // the field as it was.
    if (c.query()) return c.none() ? std::optional<std::string>(*field ? "1" : "0") : std::nullopt;
    if (auto b = c.arity(1, 1) ? c.boolean() : std::nullopt) *field = *b;
    return std::nullopt;
  });
}

// A number setting within [lo, hi] with its query.
void number_rule(scpi::Interpreter& scpi, const char* pattern, double* field, scpi::Number n) {
  scpi.add(pattern, scpi::Form::both, [field, n](scpi::Call& c) -> scpi::Reply {
    if (c.query()) return c.none() ? std::optional(dmm_number(*field)) : std::nullopt;
    // A value outside [lo, hi] is not stored; the test shows -222 for such values.
    if (auto v = c.arity(1, 1) ? c.number(n) : std::nullopt) *field = *v;
    return std::nullopt;
  });
}

}  // namespace

// The 6485: current only; zero check, auto range, the reading's elements, INIT and FETC?.
void Multimeter::define_picoammeter() {
  using scpi::Call;
  using scpi::Form;
  using scpi::Reply;
  scpi_.add("CONFigure[:CURRent][:DC]", Form::set, [this](Call& c) -> Reply {
    // Any parameter leaves the configuration unchanged; a valid CONF also clears the stored
    // reading, so FETC? cannot return a reading taken before it.
    if (!c.none()) return std::nullopt;
    function_ = "CURR:DC";
    taken_.reset();
    return std::nullopt;
  });
  // Current is the only function, so the answer is fixed.
  scpi_.add("CONFigure", Form::query, [](Call& c) -> Reply { return c.none() ? std::optional<std::string>("\"CURR:DC\"") : std::nullopt; });
  scpi_.add("[SENSe:]CURRent[:DC]:RANGe[:UPPer]", Form::both, [this](Call& c) -> Reply {
    if (c.query()) {
      if (!c.none()) return std::nullopt;
      // In auto mode the query reports the step that auto ranging would choose for the present
      // current, 2e-3 for 1.234567 mA, and falls back to the 20 mA top step.
      return dmm_number(range_ ? *range_ : range_for("CURR:DC", in_.current).value_or(2e-2));
    }
    // A value from 0 to 21 mA is rounded up to its ladder step, so 1.5E-6 becomes 2E-6, and the
    // range stops being automatic.
    auto v = c.arity(1, 1) ? c.number({.unit = "A", .min = 0.0, .max = 2.1e-2}) : std::nullopt;
    if (v) range_ = range_for("CURR:DC", *v);
    return std::nullopt;
  });
  scpi_.add("[SENSe:]CURRent[:DC]:RANGe:AUTO", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional<std::string>(range_ ? "0" : "1") : std::nullopt;
    auto on = c.arity(1, 1) ? c.boolean() : std::nullopt;
    // ON clears the fixed range; OFF freezes the step that auto ranging picks for the present
    // current, and keeps a range that was already fixed.
    if (on && *on) range_.reset();
    else if (on && !range_) range_ = range_for("CURR:DC", in_.current).value_or(2e-2);
    return std::nullopt;
  });
  flag_rule(scpi_, "SYSTem:ZCHeck[:STATe]", &zero_check_);
  scpi_.add("FORMat:ELEMents", Form::both, [this](Call& c) -> Reply {
    if (c.query()) {
      if (!c.none()) return std::nullopt;
      std::string r;
      for (const std::string& e : elements_) r += (r.empty() ? "" : ",") + e;
      return r;
    }
    // The new list is built apart and assigned only after every word has been accepted, so a bad
    // word such as VOLT leaves the old list in place.
    if (!c.arity(1, 4)) return std::nullopt;
    std::vector<std::string> el;
    for (std::size_t k = 0; k < c.count(); ++k) {
      auto w = c.word(k, {"READing", "UNITs", "TSTamp", "STATus"});
      if (!w) return std::nullopt;
      el.push_back(*w);
    }
    elements_ = el;
    return std::nullopt;
  });
  scpi_.add("INITiate[:IMMediate]", Form::set, [this](Call& c) -> Reply {
    // The reading is stored as it is at this moment, so it is 0 while zero check is on.
    if (c.none()) taken_ = reading();
    return std::nullopt;
  });
  scpi_.add("FETCh", Form::query, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    if (!taken_) return c.error(-230, "Data corrupt or stale");
    const std::string r = scpi::reply_number(*taken_, 6);
    // Only the exact list {READ} gives the bare number; any other list, even a partial or
    // reordered one, adds the fixed unit, time stamp and status suffix.
    return elements_ == std::vector<std::string>{"READ"} ? r : r + "A,+1.000000E+00,+0.000000E+00";
  });
  scpi_.add("DISPlay:DIGits", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(std::to_string(digits_)) : std::nullopt;
    // From 4 to 7 digits; 9 is refused.
    if (auto n = c.arity(1, 1) ? c.integer(4, 7) : std::nullopt) digits_ = static_cast<int>(*n);
    return std::nullopt;
  });
  // Both spellings point at the same map entry, so a value set through one is read back through
  // the other.
  for (const char* p : {"[SENSe:]NPLCycles", "[SENSe:]CURRent[:DC]:NPLCycles"})
    number_rule(scpi_, p, &nplc_["CURR:DC"], {.min = 0.01, .max = 60.0});
  flag_rule(scpi_, "SYSTem:AZERo[:STATe]", &autozero_);
  number_rule(scpi_, "TRIGger:DELay", &trigger_delay_, {.unit = "S", .min = 0.0, .max = 999.9999});
  scpi_.add("[SENSe:]AVERage:COUNt", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(std::to_string(average_count_)) : std::nullopt;
    if (auto n = c.arity(1, 1) ? c.integer(2, 100) : std::nullopt) average_count_ = static_cast<int>(*n);
    return std::nullopt;
  });
  scpi_.add("[SENSe:]AVERage:TCONtrol", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(average_control_) : std::nullopt;
    // The word is stored as c.word() returns it; in the test REPeat answers REP.
    if (auto w = c.arity(1, 1) ? c.word({"MOVing", "REPeat"}) : std::nullopt) average_control_ = *w;
    return std::nullopt;
  });
  flag_rule(scpi_, "[SENSe:]AVERage[:STATe]", &averaging_);
}

// The 34401A and the 34405A: the function, the current range by CONFigure, READ?; the
// 34401A's auto zero and trigger delay.
void Multimeter::define_dmm() {
  using scpi::Call;
  using scpi::Form;
  using scpi::Reply;
  scpi_.add("[SENSe:]FUNCtion[:ON]", Form::both, [this](Call& c) -> Reply {
    if (c.query()) {
      if (!c.none()) return std::nullopt;
      // Everything before the first ':' is kept, so "CURR:DC" answers "CURR"; "RES" has no colon
      // and is answered whole.
      return "\"" + function_.substr(0, function_.find(':')) + "\"";
    }
    // The function must be a quoted string (a bare CURR is refused) and is matched without regard
    // to case; a change of function returns the range to auto.
    auto f = c.arity(1, 1) ? c.string() : std::nullopt;
    if (!f) return std::nullopt;
    const std::string u = text::upper(*f);
    if (scpi::match("CURRent[:DC]", u)) function_ = "CURR:DC";
    else if (scpi::match("VOLTage[:DC]", u)) function_ = "VOLT:DC";
    else if (scpi::match("RESistance", u)) function_ = "RES";
    else return c.illegal();
    range_.reset();
    return std::nullopt;
  });
  // The top step, 3 A on the 34401A and 10 A on the 34405A, is worked out once and captured as the
  // limit for CONF.
  const double top = ranges(kind_, "CURR:DC").back();
  scpi_.add("CONFigure:CURRent[:DC]", Form::set, [this, top](Call& c) -> Reply {
    if (!c.arity(0, 2)) return std::nullopt;
    std::optional<double> r;
    // With no parameters, AUTO or DEFault, the range becomes automatic; only the first of up to
    // two parameters is read. A number is rounded up to its step, so 0.1 gives the 100 mA range.
    if (c.count() > 0 && !scpi::is_word("AUTO", c.arg(0)) && !scpi::is_word("DEFault", c.arg(0))) {
      auto v = c.number({.unit = "A", .min = 0.0, .max = top});
      if (!v) return std::nullopt;
      r = range_for("CURR:DC", *v);
    }
    // The function and the range are set only after the value has passed its check.
    function_ = "CURR:DC";
    range_ = r;
    return std::nullopt;
  });
  scpi_.add("CONFigure", Form::query, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    const std::string f = function_.substr(0, function_.find(':'));
    // In auto mode the reported range follows the present reading: 1.234567 mA gives 1E-02.
    const double r = range_ ? *range_ : range_for(function_, reading()).value_or(ranges(kind_, function_).back());
    return "\"" + f + " " + scpi::reply_number(r, 6) + "\"";
  });
  scpi_.add("READ", Form::query, [this](Call& c) -> Reply { return c.none() ? std::optional(dmm_number(reading())) : std::nullopt; });
  // Each function keeps its own NPLC, from 0.02 to 100.
  for (auto [pattern, function] : {std::pair{"[SENSe:]CURRent[:DC]:NPLCycles", "CURR:DC"},
                                   std::pair{"[SENSe:]VOLTage[:DC]:NPLCycles", "VOLT:DC"},
                                   std::pair{"[SENSe:]RESistance:NPLCycles", "RES"}})
    number_rule(scpi_, pattern, &nplc_[function], {.min = 0.02, .max = 100.0});
  // Only the 34401A defines these rules, so on the 34405A the same lines are undefined and give
  // -113.
  if (kind_ == Meter::hp34401a) {
    scpi_.add("[SENSe:]ZERO:AUTO", Form::both, [this](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional<std::string>(autozero_ ? "1" : "0") : std::nullopt;
      if (!c.arity(1, 1)) return std::nullopt;
      // ONCE turns continuous auto zero off, so the query then answers 0.
      if (scpi::is_word("ONCE", c.arg(0))) autozero_ = false;
      else if (auto b = c.boolean()) autozero_ = *b;
      return std::nullopt;
    });
    flag_rule(scpi_, "TRIGger:DELay:AUTO", &trigger_delay_auto_);
    scpi_.add("TRIGger:DELay", Form::both, [this](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional(dmm_number(trigger_delay_)) : std::nullopt;
      if (auto v = c.arity(1, 1) ? c.number({.unit = "S", .min = 0.0, .max = 3600.0}) : std::nullopt) {
        trigger_delay_ = *v;
        // Setting a delay explicitly turns automatic delay off.
        trigger_delay_auto_ = false;
      }
      return std::nullopt;
    });
  }
}

void register_devices() {
  struct Kind {
    const char* name;
    Meter kind;
  };
  // Each kind is registered under its own name, with a factory that reads its options.
  for (Kind k : {Kind{"kt6485", Meter::kt6485}, Kind{"hp34401a", Meter::hp34401a}, Kind{"ag34405a", Meter::ag34405a}}) {
    const Meter kind = k.kind;
    sim::register_device(k.name, [kind](const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
      Inputs in;
      std::string serial = "MY45001234";
      for (const auto& [key, value] : o) {
        if (key == "serial") {
          serial = value;
          continue;
        }
        // Every option other than serial must parse as a number and be one of the three input
        // keys; otherwise the factory returns nullptr.
        auto v = text::parse_number(value);
        if (!v) return nullptr;
        if (key == "current") in.current = *v;
        else if (key == "voltage") in.voltage = *v;
        else if (key == "resistance") in.resistance = *v;
        else return nullptr;
      }
      return std::make_shared<Multimeter>(kind, in, serial);
    });
  }
}

Multimeter* multimeter_of(sim::Instrument* instrument) {
  // Only one wrapper layer is removed; anything that is not a Multimeter gives nullptr.
  if (auto* w = dynamic_cast<sim::WrappedInstrument*>(instrument)) instrument = &w->inner();
  return dynamic_cast<Multimeter*>(instrument);
}

}  // namespace sim::multimeter
