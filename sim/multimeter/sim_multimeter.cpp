#include "sim_multimeter.h"

#include <cmath>

#include "bench.h"
#include "scpi_text.h"
#include "text.h"
#include "utility.h"

namespace sim::multimeter {
namespace {

namespace text = platform::text;

constexpr double kOverload = 9.9e37;

std::vector<double> ranges(Meter kind, const std::string& function) {
  if (kind == Meter::kt6485) return {2e-9, 2e-8, 2e-7, 2e-6, 2e-5, 2e-4, 2e-3, 2e-2};
  if (function == "CURR:DC") return kind == Meter::hp34401a ? std::vector<double>{0.01, 0.1, 1, 3}
                                                            : std::vector<double>{0.01, 0.1, 1, 10};
  if (function == "VOLT:DC") return {0.1, 1, 10, 100, 1000};
  return {100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
}

std::string unquoted(const std::string& s) {
  std::string t = text::trim(s);
  if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front()) t = t.substr(1, t.size() - 2);
  return text::upper(t);
}

}  // namespace

Multimeter::Multimeter(Meter kind, Inputs inputs, std::string serial)
    : LineInstrument(kind == Meter::kt6485 ? "Keithley 6485" : kind == Meter::hp34401a ? "34401A" : "34405A"),
      kind_(kind), in_(inputs), serial_(std::move(serial)) {
  reset();
  resets_ = 0;
}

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
  return unknown_;
}

void Multimeter::reset() {
  function_ = kind_ == Meter::kt6485 ? "CURR:DC" : "VOLT:DC";
  range_.reset();
  zero_check_ = kind_ == Meter::kt6485;
  reading_only_ = false;
  taken_.reset();
  ++resets_;
}

void Multimeter::unknown(const std::string& t) {
  unknown_.push_back(t);
  if (errors_.size() < 20) errors_.push_back("-113,\"Undefined header\"");
}

std::optional<double> Multimeter::range_for(const std::string& function, double value) const {
  for (double r : ranges(kind_, function))
    if (r >= std::fabs(value) * (1 - 1e-9)) return r;
  return std::nullopt;
}

double Multimeter::reading() const {
  if (kind_ == Meter::kt6485 && zero_check_) return 0.0;
  const double v = function_ == "CURR:DC" ? in_.current : function_ == "VOLT:DC" ? in_.voltage : in_.resistance;
  const double r = range_ ? *range_ : range_for(function_, v).value_or(ranges(kind_, function_).back());
  return std::fabs(v) > 1.05 * r ? kOverload : v;
}

std::optional<std::string> Multimeter::command(const std::string& line) {
  std::lock_guard lock(m_);
  return scpi::run_message(line, [&](const std::string& part) { return one(part); });
}

std::optional<std::string> Multimeter::one(const std::string& t) {
  const scpi::Command c = scpi::parse_command(t);
  const bool q = c.query;
  const bool k = kind_ == Meter::kt6485;
  auto is = [&](const char* pattern) { return scpi::match(pattern, c.header); };
  auto number = [&]() { return text::parse_number(c.args); };
  auto off = [&]() { return scpi::is_word("OFF", c.args) || c.args == "0"; };
  auto on = [&]() { return scpi::is_word("ON", c.args) || c.args == "1"; };

  if (q && c.header == "*IDN") {
    if (k) return std::string("KEITHLEY INSTRUMENTS INC.,MODEL 6485,1234567,C01   Sep 23 2003 11:22:01/A02  /E");
    if (kind_ == Meter::hp34401a) return std::string("HEWLETT-PACKARD,34401A,0,11-5-2");
    return "Agilent Technologies,34405A," + serial_ + ",1.39-1.00";
  }
  if (!q && c.header == "*RST") {
    reset();
    return std::nullopt;
  }
  if (q && is("SYSTem:ERRor")) return scpi::next_error(errors_);
  if (k) {
    if (!q && is("CONFigure[:CURRent][:DC]") && c.args.empty()) {
      function_ = "CURR:DC";
      taken_.reset();
      return std::nullopt;
    }
    if (!q && is("[SENSe:]CURRent[:DC]:RANGe[:UPPer]")) {
      auto v = number();
      auto r = v ? range_for("CURR:DC", *v) : std::nullopt;
      if (r) range_ = r;
      else errors_.push_back("-222,\"Data out of range\"");
      return std::nullopt;
    }
    if (!q && is("[SENSe:]CURRent[:DC]:RANGe:AUTO")) {
      if (on()) range_.reset();
      else if (off() && !range_) range_ = range_for("CURR:DC", in_.current).value_or(2e-2);
      return std::nullopt;
    }
    if (!q && is("SYSTem:ZCHeck")) {
      zero_check_ = !off();
      return std::nullopt;
    }
    if (!q && is("FORMat:ELEMents")) {
      reading_only_ = text::iequal(c.args, "READ") || text::iequal(c.args, "READING");
      return std::nullopt;
    }
    if (!q && is("INITiate")) {
      taken_ = reading();
      return std::nullopt;
    }
    if (q && is("FETCh")) {
      if (!taken_) {
        errors_.push_back("-230,\"Data corrupt or stale\"");
        return std::nullopt;
      }
      const std::string r = scpi::reply_number(*taken_, 6);
      return reading_only_ ? r : r + "A,+1.000000E+00,+0.000000E+00";
    }
    for (const char* p : {"DISPlay:DIGits", "[SENSe:]NPLCycles", "[SENSe:][CURRent:]NPLCycles", "SYSTem:AZERo[:STATe]",
                          "TRIGger:DELay", "[SENSe:]AVERage:COUNt", "[SENSe:]AVERage:TCONtrol",
                          "[SENSe:]AVERage[:STATe]"})
      if (!q && is(p) && !c.args.empty()) return std::nullopt;
    unknown(t);
    return std::nullopt;
  }
  if (!q && is("[SENSe:]FUNCtion")) {
    const std::string f = unquoted(c.args);
    if (f == "CURR:DC" || f == "CURR" || f == "VOLT:DC" || f == "VOLT" || f == "RES") {
      function_ = f == "CURR" ? "CURR:DC" : f == "VOLT" ? "VOLT:DC" : f;
      range_.reset();
      return std::nullopt;
    }
  }
  if (!q && is("CONFigure:CURRent[:DC]")) {
    auto v = number();
    auto r = v ? range_for("CURR:DC", *v) : std::nullopt;
    if (r) {
      function_ = "CURR:DC";
      range_ = r;
    } else {
      errors_.push_back("-222,\"Data out of range\"");
    }
    return std::nullopt;
  }
  if (q && is("READ")) return scpi::reply_number(reading(), 8);
  if (!q && kind_ == Meter::hp34401a && (is("[SENSe:]ZERO:AUTO") || is("TRIGger:DELay:AUTO") || is("TRIGger:DELay")))
    return std::nullopt;
  if (!q && (is("[SENSe:]CURRent[:DC]:NPLCycles") || is("[SENSe:]VOLTage[:DC]:NPLCycles") ||
             is("[SENSe:]RESistance:NPLCycles"))) {
    auto v = number();
    if (v && *v >= 0.02 && *v <= 100) return std::nullopt;
  }
  unknown(t);
  return std::nullopt;
}

void register_devices() {
  struct Kind {
    const char* name;
    Meter kind;
  };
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
  if (auto* w = dynamic_cast<sim::WrappedInstrument*>(instrument)) instrument = &w->inner();
  return dynamic_cast<Multimeter*>(instrument);
}

}  // namespace sim::multimeter
