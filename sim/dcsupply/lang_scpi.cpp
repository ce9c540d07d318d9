// The SCPI languages: the Keithley 24xx SourceMeter, the bench supplies (E363x, E364x, 663xB,
// 665x) and the N67xx mainframe with its channel lists.
#include <algorithm>
#include <cmath>

#include "sim_dc_supply.h"
#include "text.h"
#include "utility.h"

namespace sim::dcsupply {
namespace {

namespace txt = platform::text;

constexpr double kOverflow = 9.91e37;  // a Keithley reading with nothing to read

std::string num(double v) { return platform::format("%+.6E", v); }
std::string supply_num(double v) { return platform::format("%+.8E", v); }

bool keyword_is(const std::string& param, const char* pattern) { return scpi_header_is(pattern, txt::upper(param)); }

}  // namespace

// The one number a setting takes, or the error that it has none (or more than one).
std::optional<double> DcSupply::one_number(const ScpiUnit& u) {
  if (u.params.empty()) {
    error(-109, "Missing parameter");
    return std::nullopt;
  }
  if (u.params.size() > 1) {
    error(-108, "Parameter not allowed");
    return std::nullopt;
  }
  std::optional<double> v = scpi_number(u.params.front());
  if (!v) error(-104, "Data type error");
  return v;
}

bool DcSupply::scpi_sets_level(const ScpiUnit& u) const {
  if (u.query || u.params.empty()) return false;
  if (scpi_header_is("[SOURce]:VOLTage[:LEVel][:IMMediate][:AMPLitude]", u.header)) return true;
  return model_.language == Language::keithley_scpi &&
         scpi_header_is("[SOURce]:CURRent[:LEVel][:IMMediate][:AMPLitude]", u.header);
}

std::optional<std::string> DcSupply::keithley_scpi(const ScpiUnit& u) {
  auto is = [&](const char* pattern) { return scpi_header_is(pattern, u.header); };
  Out& o = *out(0);
  OutputState& s = o.state;
  const std::string p = u.params.empty() ? std::string() : u.params.front();
  // A setting with one number, or its query.
  auto number = [&](Setting which, double value_now) -> std::optional<std::string> {
    if (u.query) return num(value_now);
    if (std::optional<double> v = one_number(u)) set(o, which, *v);
    return std::nullopt;
  };
  // A setting the model keeps no state for: a number within [lo, hi].
  auto accept = [&](double lo, double hi) -> std::optional<std::string> {
    std::optional<double> v = scpi_number(p);
    if (!v || *v < lo || *v > hi) error(-222, "Data out of range");
    return std::nullopt;
  };
  auto flag = [&](bool* target) -> std::optional<std::string> {
    if (u.query) return std::string(*target ? "1" : "0");
    std::optional<bool> b = scpi_bool(p);
    if (!b) {
      error(-104, "Data type error");
      return std::nullopt;
    }
    *target = *b;
    return std::nullopt;
  };

  if (is("[SOURce]:FUNCtion[:MODE]")) {
    if (u.query) return std::string(s.current_source ? "CURR" : "VOLT");
    if (keyword_is(p, "VOLTage")) s.current_source = false;
    else if (keyword_is(p, "CURRent")) s.current_source = true;
    else error(-224, "Illegal parameter value");
    return std::nullopt;
  }
  if (is("[SOURce]:VOLTage[:LEVel][:IMMediate][:AMPLitude]")) return number(Setting::volts, s.volts);
  if (is("[SOURce]:CURRent[:LEVel][:IMMediate][:AMPLitude]")) return number(Setting::amps, s.amps);
  if (model_.pulse && is("[SOURce]:FUNCtion:SHAPe")) {
    if (keyword_is(p, "PULSe")) s.pulsed = true;
    else if (keyword_is(p, "DC")) s.pulsed = false;
    else error(-224, "Illegal parameter value");
    return std::nullopt;
  }
  if (model_.pulse && is("[SOURce]:PULSe:WIDTh")) {
    std::optional<double> v = scpi_number(p);
    if (v && *v >= 150e-6 && *v <= 5e-3) s.pulse_width = *v;
    else error(-222, "Data out of range");
    return std::nullopt;
  }
  if (model_.pulse && is("[SOURce]:PULSe:DELay")) {
    std::optional<double> v = scpi_number(p);
    if (v && *v >= 0.0 && *v <= 9999.999) s.pulse_delay = *v;
    else error(-222, "Data out of range");
    return std::nullopt;
  }
  if (is("[SENSe]:FUNCtion[:ON]")) {
    std::vector<std::string> fns;
    for (const std::string& q : u.params) {
      std::optional<std::string> f = scpi_string(q);
      std::string name = f ? txt::upper(*f) : std::string();
      if (keyword_is(name, "VOLTage[:DC]")) fns.push_back("VOLT:DC");
      else if (keyword_is(name, "CURRent[:DC]")) fns.push_back("CURR:DC");
      else if (keyword_is(name, "RESistance")) fns.push_back("RES");
      else {
        error(-224, "Illegal parameter value");
        return std::nullopt;
      }
    }
    functions_ = fns;
    return std::nullopt;
  }
  if (is("[SENSe]:CURRent[:DC]:PROTection:TRIPped") && u.query)
    return std::string(!s.current_source && operating_of(o).limited ? "1" : "0");
  if (is("[SENSe]:CURRent[:DC]:PROTection[:LEVel]")) return number(Setting::current_limit, s.current_limit);
  if (is("[SENSe]:VOLTage[:DC]:PROTection[:LEVel]")) return number(Setting::voltage_limit, s.voltage_limit);
  if (is("[SENSe]:CURRent[:DC]:RANGe[:UPPer]")) return accept(0.0, o.range.imax);
  if (is("[SENSe]:VOLTage[:DC]:RANGe[:UPPer]")) return accept(0.0, o.range.vmax);
  if (is("[SENSe]:RESistance:RANGe[:UPPer]")) return accept(0.0, 2.1e8);
  if (is("[SENSe]:CURRent[:DC]:NPLCycles") || is("[SENSe]:VOLTage[:DC]:NPLCycles") ||
      is("[SENSe]:RESistance:NPLCycles"))
    return accept(0.01, 10.0);
  if (is("FORMat:ELEMents[:SENSe]")) {
    std::vector<std::string> el;
    for (const std::string& q : u.params) {
      const char* names[] = {"VOLTage", "CURRent", "RESistance", "TIME", "STATus"};
      const char* keys[] = {"VOLT", "CURR", "RES", "TIME", "STAT"};
      bool found = false;
      for (int k = 0; k < 5 && !found; ++k)
        if (keyword_is(q, names[k])) {
          el.push_back(keys[k]);
          found = true;
        }
      if (!found) {
        error(-224, "Illegal parameter value");
        return std::nullopt;
      }
    }
    if (el.empty()) error(-109, "Missing parameter");
    else elements_ = el;
    return std::nullopt;
  }
  if (is("OUTPut[:STATe]")) {
    bool on = s.on;
    auto r = flag(&on);
    if (!u.query && on != s.on) switch_output(o, on);
    return r;
  }
  if (is("SYSTem:RSENse")) return flag(&s.remote_sense);
  if (is("ROUTe:TERMinals") || is("SYSTem:FRSWitch")) {
    if (u.query) return std::string(s.rear_terminals ? "REAR" : "FRON");
    if (keyword_is(p, "REAR")) s.rear_terminals = true;
    else if (keyword_is(p, "FRONt")) s.rear_terminals = false;
    else error(-224, "Illegal parameter value");
    return std::nullopt;
  }
  if (is("SYSTem:BEEPer:STATe")) {
    bool beeper = true;
    return flag(&beeper);
  }
  if (is("ARM[:SEQuence][:LAYer]:COUNt")) {
    if (keyword_is(p, "INFinite")) s.arm_infinite = true;
    else if (auto v = scpi_number(p); v && *v >= 1 && *v <= 2500) s.arm_infinite = false;
    else error(-222, "Data out of range");
    return std::nullopt;
  }
  if (is("READ") && u.query) {
    if (!measurement_answered()) return std::nullopt;
    const Operating op = operating_of(o);
    const bool ohms = std::find(functions_.begin(), functions_.end(), "RES") != functions_.end();
    const double r = o.load->volts_at(1e-3) / 1e-3;
    std::string reply;
    for (const std::string& e : elements_) {
      double v = 0.0;
      if (e == "VOLT") v = op.volts;
      else if (e == "CURR") v = op.amps;
      else if (e == "RES") v = ohms && std::fabs(r) < kOverflow ? r : kOverflow;
      else if (e == "STAT") v = op.limited ? 8.0 : 0.0;
      if (!reply.empty()) reply += ",";
      reply += num(v);
    }
    return reply;
  }
  unknown(u.header + (u.query ? "?" : ""));
  return std::nullopt;
}

std::optional<std::string> DcSupply::supply_scpi(const ScpiUnit& u) {
  auto is = [&](const char* pattern) { return scpi_header_is(pattern, u.header); };
  Out& o = *out(0);
  OutputState& s = o.state;
  const std::string p = u.params.empty() ? std::string() : u.params.front();
  auto number = [&](Setting which, double value_now) -> std::optional<std::string> {
    if (u.query) return supply_num(value_now);
    if (std::optional<double> v = one_number(u)) set(o, which, *v);
    return std::nullopt;
  };
  const bool several = outs_.size() > 1;

  if (is("[SOURce]:VOLTage:PROTection[:LEVel]")) return number(Setting::ovp, s.ovp);
  if (is("[SOURce]:VOLTage[:LEVel][:IMMediate][:AMPLitude]")) return number(Setting::volts, s.volts);
  if (is("[SOURce]:CURRent[:LEVel][:IMMediate][:AMPLitude]")) return number(Setting::current_limit, s.current_limit);
  if (is("OUTPut[:STATe]")) {
    if (u.query) return std::string(s.on ? "1" : "0");
    std::optional<bool> b = scpi_bool(p);
    if (!b) error(-104, "Data type error");
    else switch_output(o, *b);
    return std::nullopt;
  }
  if (u.query && is("MEASure[:SCALar]:VOLTage[:DC]"))
    return measurement_answered() ? std::optional<std::string>(supply_num(measured(o, Quantity::volts))) : std::nullopt;
  if (u.query && is("MEASure[:SCALar]:CURRent[:DC]"))
    return measurement_answered() ? std::optional<std::string>(supply_num(measured(o, Quantity::amps))) : std::nullopt;
  if (several && is("INSTrument:NSELect")) {
    if (u.query) return std::to_string(selected_);
    std::optional<long long> n = txt::parse_int(p, 1, static_cast<long long>(outs_.size()));
    if (!n) error(-222, "Data out of range");
    else selected_ = static_cast<int>(*n);
    return std::nullopt;
  }
  if (several && is("INSTrument[:SELect]")) {
    const char* names[] = {"OUTPut1", "OUTPut2", "P6V", "P25V", "N25V"};
    const int outputs[] = {1, 2, 1, 2, 3};
    for (int k = 0; k < 5; ++k)
      if (keyword_is(p, names[k]) && outputs[k] <= static_cast<int>(outs_.size())) {
        selected_ = outputs[k];
        return std::nullopt;
      }
    error(-224, "Illegal parameter value");
    return std::nullopt;
  }
  if (model_.starts_compatible && is("SYSTem:LANGuage")) {
    if (u.query) return std::string("TMSL");
    if (keyword_is(p, "COMPatibility")) scpi_ = false;
    else if (!keyword_is(p, "TMSL")) error(-224, "Illegal parameter value");
    return std::nullopt;
  }
  unknown(u.header + (u.query ? "?" : ""));
  return std::nullopt;
}

std::optional<std::string> DcSupply::n67xx_scpi(const ScpiUnit& u) {
  auto is = [&](const char* pattern) { return scpi_header_is(pattern, u.header); };
  if (u.params.empty()) {
    if (is("[SOURce]:VOLTage[:LEVel][:IMMediate][:AMPLitude]") || is("[SOURce]:CURRent[:LEVel][:IMMediate][:AMPLitude]") ||
        is("OUTPut[:STATe]") || is("MEASure[:SCALar]:VOLTage[:DC]") || is("MEASure[:SCALar]:CURRent[:DC]") ||
        is("[SOURce]:VOLTage:RANGe") || is("[SOURce]:CURRent:RANGe")) {
      error(-109, "Missing parameter");
      return std::nullopt;
    }
    unknown(u.header + (u.query ? "?" : ""));
    return std::nullopt;
  }
  std::optional<std::vector<int>> channels = scpi_channels(u.params.back());
  std::vector<Out*> targets;
  if (channels) {
    for (int c : *channels) {
      Out* o = out(c);
      if (!o) {
        error(-241, "Hardware missing");
        return std::nullopt;
      }
      targets.push_back(o);
    }
  } else {
    error(-109, "Missing parameter");
    return std::nullopt;
  }
  const std::string p = u.params.front();
  auto each_number = [&](Setting which, bool keep) -> std::optional<std::string> {
    std::optional<double> v = u.params.size() == 2 ? scpi_number(p) : std::nullopt;
    if (!v) {
      error(-104, "Data type error");
      return std::nullopt;
    }
    for (Out* o : targets) {
      if (keep) set(*o, which, *v);
      else if (*v < 0.0 || *v > (which == Setting::volts ? o->range.vmax : o->range.imax))
        error(-222, "Data out of range");
    }
    return std::nullopt;
  };
  auto readings = [&](Quantity q) -> std::optional<std::string> {
    if (!measurement_answered()) return std::nullopt;
    std::string r;
    for (Out* o : targets) r += (r.empty() ? "" : ",") + num(measured(*o, q));
    return r;
  };
  if (!u.query && is("[SOURce]:VOLTage:RANGe")) return each_number(Setting::volts, false);
  if (!u.query && is("[SOURce]:CURRent:RANGe")) return each_number(Setting::current_limit, false);
  if (!u.query && is("[SOURce]:VOLTage[:LEVel][:IMMediate][:AMPLitude]")) return each_number(Setting::volts, true);
  if (!u.query && is("[SOURce]:CURRent[:LEVel][:IMMediate][:AMPLitude]"))
    return each_number(Setting::current_limit, true);
  if (is("OUTPut[:STATe]")) {
    if (u.query) {
      std::string r;
      for (Out* o : targets) r += (r.empty() ? "" : ",") + std::string(o->state.on ? "1" : "0");
      return r;
    }
    std::optional<bool> b = u.params.size() == 2 ? scpi_bool(p) : std::nullopt;
    if (!b) error(-104, "Data type error");
    else
      for (Out* o : targets) switch_output(*o, *b);
    return std::nullopt;
  }
  if (u.query && is("MEASure[:SCALar]:VOLTage[:DC]")) return readings(Quantity::volts);
  if (u.query && is("MEASure[:SCALar]:CURRent[:DC]")) return readings(Quantity::amps);
  unknown(u.header + (u.query ? "?" : ""));
  return std::nullopt;
}

}  // namespace sim::dcsupply
