// The Keithley 26xx script language, as far as output A ("smua") and its bench settings go:
// assignments to attributes ("smua.source.levelv = 1.5"), print() of an attribute or of a
// measurement ("print(smua.measure.i())"), a few functions, and the common commands.
#include <cmath>
#include <map>

#include "c_locale.h"
#include "sim_dc_supply.h"
#include "text.h"
#include "utility.h"

namespace sim::dcsupply {
namespace {

namespace txt = platform::text;

// Named values a TSP value may use in place of a number, so "smua.source.output = smua.OUTPUT_ON"
// assigns 1; several names share a value.
const std::map<std::string, double> kConstants = {
    {"smua.OUTPUT_DCAMPS", 0},    {"smua.OUTPUT_DCVOLTS", 1},     {"smua.OUTPUT_OFF", 0},
    {"smua.OUTPUT_ON", 1},        {"smua.OUTPUT_HIGH_Z", 2},      {"smua.AUTORANGE_OFF", 0},
    {"smua.AUTORANGE_ON", 1},     {"smua.SENSE_LOCAL", 0},        {"smua.SENSE_REMOTE", 1},
    {"smua.SENSE_CALA", 3},       {"display.MEASURE_DCAMPS", 0},  {"display.MEASURE_DCVOLTS", 1},
    {"display.MEASURE_OHMS", 2},  {"display.MEASURE_WATTS", 3},
};

// Every printed number takes exponent form with six significant digits, so 1.5 prints as
// "1.50000e+00".
std::string tsp_number(double v) { return StrPrintfC("%.5e", v); }

// A value: a number or a named constant.
std::optional<double> tsp_value(const std::string& text) {
  std::string t = txt::trim(text);
  if (auto it = kConstants.find(t); it != kConstants.end()) return it->second;
  return txt::parse_number(t);
}

// True only for an integer inside [lo, hi]: whole(2, 0, 2) holds, while whole(1.5, 0, 2) and
// whole(3, 0, 2) do not.
bool whole(double v, double lo, double hi) { return v == std::floor(v) && v >= lo && v <= hi; }

// "print(EXPR)" or "print (EXPR)": EXPR, or nothing.
std::optional<std::string> print_argument(const std::string& s) {
  // rfind at position 0 is a prefix test; "printx(1)" passes it but fails the parenthesis check
  // below because its rest starts with 'x'.
  if (s.rfind("print", 0) != 0) return std::nullopt;
  std::string rest = txt::trim(s.substr(5));
  if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') return std::nullopt;
  return txt::trim(rest.substr(1, rest.size() - 2));
}

}  // namespace

// Only assignments to the two source levels count here, which is what the level-set fault in
// write() counts down on.
bool DcSupply::tsp_sets_level(const std::string& statement) const {
  std::size_t eq = statement.find('=');
  if (eq == std::string::npos) return false;
  std::string name = txt::trim(statement.substr(0, eq));
  return name == "smua.source.levelv" || name == "smua.source.leveli";
}

std::optional<std::string> DcSupply::tsp(const std::string& line) {
  const std::string s = txt::trim(line);
  // Every statement addresses output 1 ("smua"), whichever output is selected.
  Out& o = *out(1);
  OutputState& st = o.state;
  auto syntax = [&]() -> std::optional<std::string> {
    unknown(s, -285, "TSP Syntax error");
    return std::nullopt;
  };
  if (s.empty()) return std::nullopt;
  if (s.front() == '*') {
    // The common commands, through the SCPI core.
    const std::size_t before = scpi_->refused().size();
    std::optional<std::string> r = scpi_->message(s);
    // A refused common command shows only as a longer refused list, so the count taken before the
    // call decides whether it is also kept as an unknown TSP statement.
    if (scpi_->refused().size() > before) unknown(s, -285, "TSP Syntax error");
    return r;
  }
  if (std::optional<std::string> expr = print_argument(s)) {
    if (*expr == "smua.measure.v()" || *expr == "smua.measure.i()" || *expr == "smua.measure.r()" ||
        *expr == "smua.measure.p()") {
      // When a silenced measurement comes due, the query is consumed and nothing is answered.
      if (!measurement_answered()) return std::nullopt;
      const Operating op = operating_of(o);
      // For "smua.measure.r()" the character at 13 is 'r', which falls through to the resistance.
      const char q = (*expr)[13];  // "smua.measure." is 13 characters
      if (q == 'v') return tsp_number(op.volts);
      if (q == 'i') return tsp_number(op.amps);
      if (q == 'p') return tsp_number(op.volts * op.amps);
      return tsp_number(measured(o, Quantity::ohms));
    }
    if (*expr == "smua.source.compliance") return std::string(operating_of(o).limited ? "true" : "false");
    // func reads 0 for a current source and 1 for a voltage source, as the OUTPUT_DCAMPS and
    // OUTPUT_DCVOLTS constants do.
    const std::map<std::string, double> readable = {
        {"smua.source.levelv", st.volts},          {"smua.source.leveli", st.amps},
        {"smua.source.limiti", st.current_limit},  {"smua.source.limitv", st.voltage_limit},
        {"smua.source.output", st.on ? 1.0 : 0.0}, {"smua.source.func", st.current_source ? 0.0 : 1.0},
        {"errorqueue.count", static_cast<double>(queue_.size())},
    };
    if (auto it = readable.find(*expr); it != readable.end()) return tsp_number(it->second);
    return syntax();
  }
  if (s == "smua.reset()") {
    reset();
    return std::nullopt;
  }
  if (s == "errorqueue.clear()") {
    queue_.clear();
    return std::nullopt;
  }
  std::size_t eq = s.find('=');
  if (eq == std::string::npos) return syntax();
  const std::string name = txt::trim(s.substr(0, eq));
  std::optional<double> v = tsp_value(s.substr(eq + 1));
  if (!v) return syntax();
  // Range assignments are only checked: an out-of-range value queues error 5008, and an accepted
  // one is stored nowhere.
  auto range_ok = [&](double top) {
    if (*v < 0.0 || *v > top) error(5008, "Parameter value out of range");
  };
  // Level and limit assignments go through set(), which queues -222 and keeps the old value when
  // out of range. A func of 0 makes a current source; an output of 2 (HIGH_Z) is accepted and
  // switches off, since only 1 switches on.
  if (name == "smua.source.levelv") set(o, Setting::volts, *v);
  else if (name == "smua.source.leveli") set(o, Setting::amps, *v);
  else if (name == "smua.source.limiti") set(o, Setting::current_limit, *v);
  else if (name == "smua.source.limitv") set(o, Setting::voltage_limit, *v);
  else if (name == "smua.source.func" && whole(*v, 0, 1)) st.current_source = *v == 0.0;
  else if (name == "smua.source.output" && whole(*v, 0, 2)) switch_output(o, *v == 1.0);
  else if (name == "smua.source.rangei" || name == "smua.measure.rangei") range_ok(o.range.imax);
  else if (name == "smua.source.rangev" || name == "smua.measure.rangev") range_ok(o.range.vmax);
  else if ((name == "smua.source.autorangei" || name == "smua.source.autorangev" ||
            name == "smua.measure.autorangei" || name == "smua.measure.autorangev") && whole(*v, 0, 1)) {
  } else if (name == "smua.measure.nplc") {
    // NPLC is only checked, not stored; for smua.sense, 3 is accepted and leaves remote sense off,
    // as 0 does.
    if (*v < 0.001 || *v > 25.0) error(5008, "Parameter value out of range");
  } else if (name == "smua.sense" && (whole(*v, 0, 1) || *v == 3.0)) st.remote_sense = *v == 1.0;
  else if (name == "beeper.enable" && whole(*v, 0, 1)) {
  } else if (name == "display.smua.measure.func" && whole(*v, 0, 3)) {
  } else {
    // Unlisted names, and listed names whose value fails its whole() check such as
    // "smua.source.func = 2", end here as syntax errors.
    return syntax();
  }
  return std::nullopt;
}

}  // namespace sim::dcsupply
