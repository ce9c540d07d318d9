#include "sim_cw_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "faults.h"
#include "text.h"
#include "utility.h"

namespace sim::cwsource {
namespace {

namespace text = platform::text;

// Without the blanks, tabs and line ends around it. A \v or \f stays part of the command, as the
// source has always read it (text::trim would take them too).
std::string strip_blanks(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A number followed by an optional unit: the number and the unit in upper case.
bool number_unit(const std::string& field, double* value, std::string* unit) {
  std::string t = strip_blanks(field);
  const char* b = t.c_str();
  char* e = nullptr;
  double v = std::strtod(b, &e);
  if (e == b || !std::isfinite(v)) return false;
  *value = v;
  *unit = text::upper(strip_blanks(std::string(e)));
  return true;
}

double hz_per(const std::string& unit, double bare) {
  if (unit.empty()) return bare;
  if (unit == "HZ") return 1.0;
  if (unit == "KHZ" || unit == "KZ" || unit == "KH") return 1e3;
  if (unit == "MHZ" || unit == "MZ" || unit == "MH") return 1e6;
  if (unit == "GHZ" || unit == "GZ" || unit == "GH") return 1e9;
  return 0.0;
}

std::optional<bool> on_off(const std::string& arg) {
  std::string a = text::upper(strip_blanks(arg));
  if (a == "ON" || a == "1") return true;
  if (a == "OFF" || a == "0") return false;
  return std::nullopt;
}

// What a SCPI header does in a command set.
enum class Op { none, freq, freq_q, power, power_q, state, state_q, mode, lang, gtl };

Op scpi_op(CommandSet set, const std::string& h) {
  const bool q = !h.empty() && h.back() == '?';
  const std::string base = q ? h.substr(0, h.size() - 1) : h;
  auto is = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (base == n) return true;
    return false;
  };
  switch (set) {
    case CommandSet::hp8648:
    case CommandSet::gigatronics:
      if (is({"FREQ:CW"})) return q ? Op::freq_q : Op::freq;
      if (is({"POW:AMPL"})) return q ? Op::power_q : Op::power;
      if (is({"OUTP:STAT"})) return q ? Op::state_q : Op::state;
      return Op::none;
    case CommandSet::hp866x:
      if (is({"FREQ:CW"})) return q ? Op::freq_q : Op::freq;
      if (is({"AMPL"})) return q ? Op::power_q : Op::power;
      if (is({"POW:STAT"})) return q ? Op::state_q : Op::state;
      if (is({"FREQ:MODE"}) && !q) return Op::mode;
      return Op::none;
    case CommandSet::hp836xx:
      if (is({"FREQ:CW"})) return q ? Op::freq_q : Op::freq;
      if (is({"POW"})) return q ? Op::power_q : Op::power;
      if (is({"POW:STAT"})) return q ? Op::state_q : Op::state;
      if (is({"FREQ:MODE"}) && !q) return Op::mode;
      return Op::none;
    case CommandSet::agilent:
      if (is({"FREQ:CW", "FREQ"})) return q ? Op::freq_q : Op::freq;
      if (is({"POW", "POW:AMPL"})) return q ? Op::power_q : Op::power;
      if (is({"OUTP:STAT", "OUTP"})) return q ? Op::state_q : Op::state;
      if (is({"FREQ:MODE"}) && !q) return Op::mode;
      return Op::none;
    case CommandSet::r7650:
      if (is({"FREQ"})) return q ? Op::freq_q : Op::freq;
      if (is({"POW"})) return q ? Op::power_q : Op::power;
      if (is({"OUTP:STAT"})) return q ? Op::state_q : Op::state;
      if (is({"SYST:COMM:GTL"}) && !q) return Op::gtl;
      return Op::none;
    case CommandSet::scpi_native:
      if (is({"SYST:LANG"}) && !q) return Op::lang;
      return Op::none;
    case CommandSet::native: return Op::none;
  }
  return Op::none;
}

}  // namespace

CwSource::CwSource(const CwModel& model) : LineInstrument("CW source " + std::string(model.key)), model_(model) {
  reset();
  resets_ = 0;
  native_ = model_.set == CommandSet::native;
}

RfSignal CwSource::signal() const {
  std::lock_guard lock(m_);
  return {freq_hz_ / 1e6, power_dbm_, on_};
}

double CwSource::freq_mhz() const {
  std::lock_guard lock(m_);
  return freq_hz_ / 1e6;
}

double CwSource::power_dbm() const {
  std::lock_guard lock(m_);
  return power_dbm_;
}

bool CwSource::output_on() const {
  std::lock_guard lock(m_);
  return on_;
}

bool CwSource::native() const {
  std::lock_guard lock(m_);
  return native_;
}

bool CwSource::local() const {
  std::lock_guard lock(m_);
  return local_;
}

int CwSource::resets() const {
  std::lock_guard lock(m_);
  return resets_;
}

std::vector<std::string> CwSource::unknown_commands() const {
  std::lock_guard lock(m_);
  return unknown_;
}

void CwSource::reset() {
  // As the sources come up: at their top frequency, lowest level, output off.
  freq_hz_ = model_.fmax_mhz * 1e6;
  power_dbm_ = model_.pmin_dbm;
  on_ = false;
  ++resets_;
}

void CwSource::set_freq_hz(double hz) {
  freq_hz_ = std::clamp(hz, model_.fmin_mhz * 1e6, model_.fmax_mhz * 1e6);
}

void CwSource::set_power(double dbm) { power_dbm_ = std::clamp(dbm, model_.pmin_dbm, model_.pmax_dbm); }

void CwSource::unknown(const std::string& cmd) {
  unknown_.push_back(cmd);
  if (!native_ && errors_.size() < 30) errors_.push_back({-113, "Undefined header"});
}

std::string CwSource::reply_freq() const {
  return platform::format(model_.freq_reply, native_ ? freq_hz_ / 1e6 : freq_hz_);
}

std::string CwSource::reply_power() const { return platform::format(model_.power_reply, power_dbm_); }

std::optional<std::string> CwSource::command(const std::string& line) {
  std::lock_guard lock(m_);
  std::optional<std::string> reply;
  for (const std::string& part : text::split(line, ';')) {
    std::string cmd = strip_blanks(part);
    if (cmd.empty()) continue;
    auto r = native_ ? native_command(cmd) : scpi(cmd);
    if (r) reply = r;
  }
  return reply;
}

std::optional<std::string> CwSource::scpi(const std::string& cmd) {
  std::size_t blank = cmd.find_first_of(" \t");
  std::string header = text::upper(cmd.substr(0, blank));
  std::string arg = blank == std::string::npos ? std::string() : strip_blanks(cmd.substr(blank));
  if (!header.empty() && header[0] == ':') header.erase(0, 1);

  if (header == "*IDN?" && !model_.idn.empty()) return std::string(model_.idn);
  if (header == "*RST") {
    reset();
    return std::nullopt;
  }
  if (header == "*CLS") {
    errors_.clear();
    return std::nullopt;
  }
  if (header == "*OPC?") return std::string("1");
  if (header == "SYST:ERR?") {
    if (errors_.empty()) return std::string("+0,\"No error\"");
    auto e = errors_.front();
    errors_.pop_front();
    return std::to_string(e.first) + ",\"" + e.second + "\"";
  }

  double v = 0.0;
  std::string unit;
  switch (scpi_op(model_.set, header)) {
    case Op::freq: {
      double per = number_unit(arg, &v, &unit) ? hz_per(unit, 1.0) : 0.0;
      if (per <= 0.0) break;
      set_freq_hz(v * per);
      return std::nullopt;
    }
    case Op::freq_q: return reply_freq();
    case Op::power:
      if (!number_unit(arg, &v, &unit) || !(unit.empty() || unit == "DBM")) break;
      set_power(v);
      return std::nullopt;
    case Op::power_q: return reply_power();
    case Op::state:
      if (auto s = on_off(arg)) {
        on_ = *s;
        return std::nullopt;
      }
      break;
    case Op::state_q: return std::string(on_ ? "1" : "0");
    case Op::mode:
      if (text::upper(arg) == "CW" || text::upper(arg) == "FIX" || text::upper(arg) == "FIXED") return std::nullopt;
      break;
    case Op::lang:
      if (text::upper(arg) == "\"NATIVE\"" || text::upper(arg) == "'NATIVE'") {
        native_ = true;
        return std::nullopt;
      }
      break;
    case Op::gtl: local_ = true; return std::nullopt;
    case Op::none: break;
  }
  unknown(cmd);
  return std::nullopt;
}

// Native mnemonics: "CF0 1000.000000 mh CLO", "L0 -10.00 dm clo", "OF0", "OL0", "RF1", "RF0",
// "OI"; "*RST" and "*IDN?" as ever.
std::optional<std::string> CwSource::native_command(const std::string& cmd) {
  std::string u = text::upper(cmd);
  if (u == "*RST" || u == "RST") {
    reset();
    return std::nullopt;
  }
  if (u == "*IDN?" && !model_.idn.empty()) return std::string(model_.idn);
  if (u == "OI") return oi_reply(model_);
  if (u == "OF0") return reply_freq();
  if (u == "OL0") return reply_power();
  if (u == "RF1" || u == "RF0") {
    on_ = u == "RF1";
    return std::nullopt;
  }
  if (u.rfind("SYST:LANG", 0) == 0) return std::nullopt;  // already native
  auto value = [&](const char* mnemonic, std::string* unit, double* v) {
    std::size_t n = std::char_traits<char>::length(mnemonic);
    if (u.compare(0, n, mnemonic) != 0) return false;
    std::string rest = strip_blanks(u.substr(n));
    if (rest.size() >= 3 && rest.compare(rest.size() - 3, 3, "CLO") == 0)
      rest = strip_blanks(rest.substr(0, rest.size() - 3));
    return number_unit(rest, v, unit);
  };
  double v = 0.0;
  std::string unit;
  if (value("CF0", &unit, &v)) {
    double per = hz_per(unit, 1e6);
    if (per > 0.0) {
      set_freq_hz(v * per);
      return std::nullopt;
    }
  } else if (value("L0", &unit, &v)) {
    if (unit.empty() || unit == "DM") {
      set_power(v);
      return std::nullopt;
    }
  }
  unknown(cmd);
  return std::nullopt;
}

void register_devices() {
  sim::register_device("cwsource", [](const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
    auto it = o.find("model");
    const CwModel* m = find_cw_model(it == o.end() ? "8648c" : it->second);
    if (!m) return nullptr;
    return std::make_shared<CwSource>(*m);
  });
  for (const CwModel& m : cw_models()) {
    const CwModel* model = &m;
    sim::register_device(std::string(m.key),
                         [model](const sim::Options&) { return std::make_shared<CwSource>(*model); });
  }
}

CwSource* cw_source_of(sim::Instrument* instrument) {
  if (auto* f = dynamic_cast<sim::FaultyInstrument*>(instrument)) instrument = &f->inner();
  return dynamic_cast<CwSource*>(instrument);
}

std::shared_ptr<CwSource> shared_cw_source(const std::shared_ptr<sim::Instrument>& instrument) {
  return std::dynamic_pointer_cast<CwSource>(instrument);
}

}  // namespace sim::cwsource
