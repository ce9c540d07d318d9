#include "sim_fgen.h"

#include <cmath>

#include "bench.h"
#include "scpi_text.h"
#include "text.h"
#include "utility.h"

namespace sim::fgen {
namespace {

namespace text = platform::text;

std::optional<std::string> word(const std::string& arg, std::initializer_list<const char*> keywords) {
  for (const char* k : keywords) {
    if (!scpi::is_word(k, arg)) continue;
    std::string s;
    for (const char* p = k; *p; ++p)
      if (!(*p >= 'a' && *p <= 'z')) s += *p;
    return s;
  }
  return std::nullopt;
}

std::optional<bool> on_off(const std::string& a) {
  if (scpi::is_word("ON", a) || text::trim(a) == "1") return true;
  if (scpi::is_word("OFF", a) || text::trim(a) == "0") return false;
  return std::nullopt;
}

template <class T>
T* unwrap(sim::Instrument* instrument) {
  if (auto* w = dynamic_cast<sim::WrappedInstrument*>(instrument)) instrument = &w->inner();
  return dynamic_cast<T*>(instrument);
}

// "+1.00000000000E+009": the counter's reading with a three-digit exponent.
std::string counter_reading(double hz) {
  const int e = hz == 0.0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(hz))));
  return platform::format("%+.11fE%+04d", hz / std::pow(10.0, e), e);
}

}  // namespace

// ---- function generators

FunctionGenerator::FunctionGenerator(bool model_33250, std::string idn)
    : LineInstrument(model_33250 ? "33250A" : "33220A"), is_33250_(model_33250), idn_(std::move(idn)) {}

GeneratorState FunctionGenerator::state() const {
  std::lock_guard lock(m_);
  return s_;
}

std::vector<std::string> FunctionGenerator::unknown_commands() const {
  std::lock_guard lock(m_);
  return unknown_;
}

std::vector<std::string> FunctionGenerator::errors() const {
  std::lock_guard lock(m_);
  return errors_;
}

std::optional<std::string> FunctionGenerator::command(const std::string& line) {
  std::lock_guard lock(m_);
  return scpi::run_message(line, [&](const std::string& part) { return one(part); });
}

std::optional<std::string> FunctionGenerator::one(const std::string& t) {
  const scpi::Command c = scpi::parse_command(t);
  const bool q = c.query;
  auto is = [&](const char* p) { return scpi::match(p, c.header); };
  auto range_error = [&] { errors_.push_back("-222,\"Data out of range\""); };
  const double vlimit = s_.load ? 5.0 : 10.0;
  const double min_period = is_33250_ ? 20e-9 : 200e-9;
  const double min_width = is_33250_ ? 8e-9 : 20e-9;

  if (q && c.header == "*IDN") return idn_;
  if (!q && c.header == "*RST") {
    s_ = GeneratorState{};
    return std::nullopt;
  }
  if (q && is("SYSTem:ERRor")) return scpi::next_error(errors_);
  if (q) {
    if (is("OUTPut")) return std::string(s_.output ? "1" : "0");
    if (is("PULSe:WIDTh")) return scpi::reply_number(s_.width, 8);
    if (is("PULSe:PERiod")) return scpi::reply_number(s_.period, 8);
  } else if (is("VOLTage:LOW") || is("VOLTage:HIGH")) {
    auto v = scpi::number(c.args, "V");
    if (v && std::fabs(*v) <= vlimit) (is("VOLTage:LOW") ? s_.low : s_.high) = *v;
    else range_error();
    return std::nullopt;
  } else if (is("BURSt:MODE")) {
    if (auto w = word(c.args, {"TRIGgered", "GATed"})) {
      s_.burst_mode = *w;
      return std::nullopt;
    }
  } else if (is("BURSt:NCYCles")) {
    auto n = text::parse_int(c.args);
    if (n && *n >= 1 && *n <= 50000) s_.cycles = static_cast<int>(*n);
    else range_error();
    return std::nullopt;
  } else if (is("BURSt:STATe")) {
    if (auto on = on_off(c.args)) {
      s_.burst = *on;
      return std::nullopt;
    }
  } else if (is("FUNCtion")) {
    if (auto w = word(c.args, {"SINusoid", "SQUare", "RAMP", "PULSe", "NOISe", "DC", "USER"})) {
      s_.function = *w;
      return std::nullopt;
    }
  } else if (is("PULSe:PERiod")) {
    auto v = scpi::number(c.args, "S");
    if (!v || *v < min_period || *v > 2000.0) {
      range_error();
      return std::nullopt;
    }
    s_.period = *v;
    if (s_.width > s_.period - min_width) {  // the width gives way to the new period
      s_.width = s_.period - min_width;
      errors_.push_back("-221,\"Settings conflict; pulse width decreased due to period\"");
    }
    return std::nullopt;
  } else if (is("PULSe:WIDTh")) {
    auto v = scpi::number(c.args, "S");
    if (v && *v >= min_width && *v <= s_.period - min_width) s_.width = *v;
    else range_error();
    return std::nullopt;
  } else if (is("TRIGger:SOURce")) {
    if (auto w = word(c.args, {"IMMediate", "EXTernal", "BUS"})) {
      s_.trigger = *w;
      return std::nullopt;
    }
  } else if (is("TRIGger:SLOPe")) {
    if (auto w = word(c.args, {"POSitive", "NEGative"})) {
      s_.slope = *w;
      return std::nullopt;
    }
  } else if (is("OUTPut:LOAD")) {
    if (word(c.args, {"INFinity"})) {
      s_.load.reset();
      return std::nullopt;
    }
    auto v = text::parse_number(c.args);
    if (v && *v >= 1 && *v <= 10000) s_.load = *v;
    else range_error();
    return std::nullopt;
  } else if (is("OUTPut")) {
    if (auto on = on_off(c.args)) {
      s_.output = *on;
      return std::nullopt;
    }
  }
  unknown_.push_back(t);
  errors_.push_back("-113,\"Undefined header\"");
  return std::nullopt;
}

// ---- BERT

Bert::Bert() : LineInstrument("N4901B") {}

BertState Bert::state() const {
  std::lock_guard lock(m_);
  return s_;
}

std::vector<std::string> Bert::unknown_commands() const {
  std::lock_guard lock(m_);
  return unknown_;
}

std::optional<std::string> Bert::command(const std::string& line) {
  std::lock_guard lock(m_);
  std::optional<std::string> reply;
  for (const std::string& part : scpi::split_message(line)) {
    const scpi::Command c = scpi::parse_command(part);
    std::vector<int> n;
    auto v = text::parse_number(c.args);
    if (c.query && c.header == "*IDN") {
      reply = "Agilent Technologies,N4901B,DE12345678,J.04.52";
      continue;
    }
    if (c.query && c.header == "*OPC") {
      reply = "1";
      continue;
    }
    if (!c.query && scpi::match("SOURce#:FREQuency", c.header, &n) && n[0] == 9 && v && *v >= 150e6 && *v <= 13.5e9) {
      s_.rate_hz = *v;
      continue;
    }
    if (!c.query && scpi::match("SOURce#:VOLTage:AMPLitude", c.header, &n) && (n[0] == 1 || n[0] == 2) && v &&
        *v >= 0.05 && *v <= 1.8) {
      s_.amplitude[static_cast<std::size_t>(n[0] - 1)] = *v;
      continue;
    }
    n.clear();
    if (!c.query && scpi::match("SOURce#:VOLTage:OFFSet", c.header, &n) && (n[0] == 1 || n[0] == 2) && v &&
        *v >= -2.0 && *v <= 3.0) {
      s_.offset[static_cast<std::size_t>(n[0] - 1)] = *v;
      continue;
    }
    unknown_.push_back(part);
  }
  return reply;
}

// ---- counters

Counter::Counter(Kind kind, std::array<double, 3> inputs_hz)
    : LineInstrument(kind == Kind::agilent53132 ? "53132A" : "counter 625"), kind_(kind), inputs_(inputs_hz) {}

int Counter::channel() const {
  std::lock_guard lock(m_);
  return channel_;
}

std::array<bool, 3> Counter::fifty_ohm() const {
  std::lock_guard lock(m_);
  return fifty_;
}

int Counter::resets() const {
  std::lock_guard lock(m_);
  return resets_;
}

std::vector<std::string> Counter::unknown_commands() const {
  std::lock_guard lock(m_);
  return unknown_;
}

std::optional<std::string> Counter::command(const std::string& line) {
  std::lock_guard lock(m_);
  if (kind_ == Kind::c625) return native(line);
  return scpi::run_message(line, [&](const std::string& part) { return agilent(part); });
}

std::optional<std::string> Counter::agilent(const std::string& t) {
  const scpi::Command c = scpi::parse_command(t);
  std::vector<int> n;
  if (c.query && c.header == "*IDN") return std::string("HEWLETT-PACKARD,53132A,0,3944");
  if (!c.query && c.header == "*RST") {
    channel_ = 1;
    fifty_ = {false, false, false};
    ++resets_;
    return std::nullopt;
  }
  if (c.query && scpi::match("READ[:FREQuency]", c.header)) return counter_reading(inputs_[static_cast<std::size_t>(channel_ - 1)]);
  if (!c.query && scpi::match("CONFigure:FREQuency", c.header)) {
    std::string a = text::trim(c.args);
    std::string inner;
    if (a.size() >= 3 && a.compare(0, 2, "(@") == 0 && a.back() == ')') inner = a.substr(2, a.size() - 3);
    else if (a.size() >= 3 && a.front() == '\'' && a.back() == '\'') inner = a.substr(1, a.size() - 2);
    auto ch = text::parse_int(inner, 1, 3);
    if (ch) {
      channel_ = static_cast<int>(*ch);
      return std::nullopt;
    }
  }
  if (!c.query && scpi::match("INPut#:IMPedance", c.header, &n) && n[0] >= 1 && n[0] <= 3) {
    std::string a = text::upper(c.args);
    if (a.size() > 3 && a.compare(a.size() - 3, 3, "OHM") == 0) a = text::trim(a.substr(0, a.size() - 3));
    auto ohms = text::parse_number(a);
    if (ohms && (*ohms == 50.0 || *ohms == 1e6)) {
      fifty_[static_cast<std::size_t>(n[0] - 1)] = *ohms == 50.0;
      return std::nullopt;
    }
  }
  unknown_.push_back(t);
  return std::nullopt;
}

std::optional<std::string> Counter::native(const std::string& line) {
  const std::string u = text::upper(text::trim(line));
  if (u == "RESET") {
    ++resets_;
    return platform::format("%14.1f", inputs_[static_cast<std::size_t>(channel_ - 1)]);
  }
  // "BA n;RE n": the input, and the reference of the count on the same input.
  const std::vector<std::string> parts = text::split(u, ';');
  if (parts.size() == 2) {
    const std::vector<std::string> ba = text::words(parts[0]), re = text::words(parts[1]);
    if (ba.size() == 2 && re.size() == 2 && ba[0] == "BA" && re[0] == "RE" && ba[1] == re[1]) {
      if (auto ch = text::parse_int(ba[1], 1, 3)) {
        channel_ = static_cast<int>(*ch);
        return std::nullopt;
      }
    }
  }
  unknown_.push_back(line);
  return std::nullopt;
}

void register_devices() {
  sim::register_device("33220a", [](const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
    if (!o.empty()) return nullptr;
    return std::make_shared<FunctionGenerator>(false, "Agilent Technologies,33220A,MY44012345,2.02-2.02-22-2");
  });
  sim::register_device("33250a", [](const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
    if (!o.empty()) return nullptr;
    return std::make_shared<FunctionGenerator>(true, "Agilent Technologies,33250A,0,1.03-1.01-1.00-03-1");
  });
  sim::register_device("n4901b", [](const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
    if (!o.empty()) return nullptr;
    return std::make_shared<Bert>();
  });
  for (auto [name, kind] : {std::pair{"53132a", Counter::Kind::agilent53132}, std::pair{"counter625", Counter::Kind::c625}}) {
    const Counter::Kind k = kind;
    sim::register_device(name, [k](const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
      std::array<double, 3> in{1e9, 10e6, 2.5e9};
      for (const auto& [key, value] : o) {
        auto v = text::parse_number(value);
        if (!v || key.size() != 5 || key.compare(0, 4, "freq") != 0 || key[4] < '1' || key[4] > '3') return nullptr;
        in[static_cast<std::size_t>(key[4] - '1')] = *v;
      }
      return std::make_shared<Counter>(k, in);
    });
  }
}

FunctionGenerator* generator_of(sim::Instrument* instrument) { return unwrap<FunctionGenerator>(instrument); }
Bert* bert_of(sim::Instrument* instrument) { return unwrap<Bert>(instrument); }
Counter* counter_of(sim::Instrument* instrument) { return unwrap<Counter>(instrument); }

}  // namespace sim::fgen
