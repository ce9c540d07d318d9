/*
 * Simulates two function generator models, a BERT and two counters as line instruments. Each
 * command() takes the line under the instrument's mutex and passes it to its SCPI core, or, for
 * the 625 counter, to a small native parser. Each grammar is registered in a constructor as header
 * patterns with handler lambdas that read and write the instrument's state struct. on_reset hooks
 * restore the defaults, and the accessors copy state under the same mutex. register_devices
 * installs a factory per device key, and the *_of functions reach the concrete type through a
 * wrapper.
 */
#include "sim_fgen.h"

#include <cmath>

#include "bench.h"
#include "c_locale.h"
#include "scpi_core.h"
#include "scpi_text.h"
#include "text.h"
#include "utility.h"

namespace sim::fgen {
namespace {

namespace text = platform::text;

// Peels a single WrappedInstrument layer. The result is nullptr when the instrument underneath is
// not a T.
template <class T>
T* unwrap(sim::Instrument* instrument) {
  if (auto* w = dynamic_cast<sim::WrappedInstrument*>(instrument)) instrument = &w->inner();
  return dynamic_cast<T*>(instrument);
}

// "+1.00000000000E+009": the counter's reading with a three-digit exponent.
std::string counter_reading(double hz) {
  // The zero check keeps log10 away from 0. fabs makes negative readings share the positive
  // exponent, so 1e9 gives e = 9 and a mantissa of 1.0, printed with "%+04d" as "E+009".
  const int e = hz == 0.0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(hz))));
  return StrPrintfC("%+.11fE%+04d", hz / std::pow(10.0, e), e);
}

}  // namespace

// ---- function generators

FunctionGenerator::FunctionGenerator(bool model_33250, std::string idn)
    : LineInstrument(model_33250 ? "33250A" : "33220A"),
      is_33250_(model_33250),
      idn_(std::move(idn)),
      scpi_({.idn = idn_, .error_depth = 20}) {
  // Grammar is registered after scpi_ is built, since it adds handlers to it.
  define_grammar();
}

GeneratorState FunctionGenerator::state() const {
  std::lock_guard lock(m_);
  return s_;
}

std::vector<std::string> FunctionGenerator::unknown_commands() const {
  std::lock_guard lock(m_);
  return scpi_.undefined();
}

std::vector<std::string> FunctionGenerator::errors() const {
  std::lock_guard lock(m_);
  std::vector<std::string> out;
  // Entries come out oldest first, formatted as code,"text".
  for (const scpi::Error& e : scpi_.errors().entries()) out.push_back(std::to_string(e.code) + ",\"" + e.text + "\"");
  return out;
}

// The whole line, compound units included, runs under the lock, so the handlers touch s_ with it
// held.
std::optional<std::string> FunctionGenerator::command(const std::string& line) {
  std::lock_guard lock(m_);
  return scpi_.message(line);
}

// The 33220A's and 33250A's grammar; a value out of range is refused with -222.
void FunctionGenerator::define_grammar() {
  using scpi::Call;
  using scpi::Form;
  using scpi::Reply;
  auto number = [](double v) { return scpi::reply_number(v, 8); };
  scpi_.on_reset = [this] { s_ = GeneratorState{}; };
  // The limit follows the load at the time of the set: ±5 V with a load set, ±10 V with an
  // infinite load. Existing levels are not rescaled when the load changes. A query with parameters
  // gets no reply from these handlers.
  for (bool low : {true, false}) {
    scpi_.add(low ? "[SOURce:]VOLTage:LOW" : "[SOURce:]VOLTage:HIGH", Form::both, [this, low, number](Call& c) -> Reply {
      double& field = low ? s_.low : s_.high;
      if (c.query()) return c.none() ? std::optional(number(field)) : std::nullopt;
      const double limit = s_.load ? 5.0 : 10.0;  // into 50 ohm, or a high impedance
      if (auto v = c.arity(1, 1) ? c.number({.unit = "V", .min = -limit, .max = limit}) : std::nullopt) field = *v;
      return std::nullopt;
    });
  }
  // A keyword setting of the generator with its query.
  auto keyword = [this](const char* pattern, std::string GeneratorState::*field, std::initializer_list<std::string_view> words) {
    std::vector<std::string_view> list(words);
    scpi_.add(pattern, Form::both, [this, field, list](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional(s_.*field) : std::nullopt;
      if (!c.arity(1, 1)) return std::nullopt;
      for (std::string_view w : list)
        if (scpi::is_word(w, c.arg(0))) {
          std::string shortf;
          for (char ch : w)
            if (!(ch >= 'a' && ch <= 'z')) shortf += ch;
          s_.*field = shortf;
          return std::nullopt;
        }
      return c.illegal();
    });
  };
  keyword("BURSt:MODE", &GeneratorState::burst_mode, {"TRIGgered", "GATed"});
  keyword("[SOURce:]FUNCtion[:SHAPe]", &GeneratorState::function,
          {"SINusoid", "SQUare", "RAMP", "PULSe", "NOISe", "DC", "USER"});
  keyword("TRIGger:SOURce", &GeneratorState::trigger, {"IMMediate", "EXTernal", "BUS"});
  keyword("TRIGger:SLOPe", &GeneratorState::slope, {"POSitive", "NEGative"});
  scpi_.add("BURSt:NCYCles", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(scpi::reply_number(s_.cycles, 8)) : std::nullopt;
    // Cycles are whole numbers from 1 to 50000. A refused value leaves the count unchanged.
    if (auto n = c.arity(1, 1) ? c.integer(1, 50000) : std::nullopt) s_.cycles = static_cast<int>(*n);
    return std::nullopt;
  });
  auto flag = [this](const char* pattern, bool GeneratorState::*field) {
    scpi_.add(pattern, Form::both, [this, field](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional<std::string>(s_.*field ? "1" : "0") : std::nullopt;
      if (auto b = c.arity(1, 1) ? c.boolean() : std::nullopt) s_.*field = *b;
      return std::nullopt;
    });
  };
  flag("BURSt:STATe", &GeneratorState::burst);
  flag("OUTPut[:STATe]", &GeneratorState::output);
  // The 33250A allows a shorter period and width than the 33220A. The minimum width is also the
  // gap the width must leave below the period.
  const double min_period = is_33250_ ? 20e-9 : 200e-9;
  const double min_width = is_33250_ ? 8e-9 : 20e-9;
  scpi_.add("PULSe:PERiod", Form::both, [this, number, min_period, min_width](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(number(s_.period)) : std::nullopt;
    auto v = c.arity(1, 1) ? c.number({.unit = "S", .min = min_period, .max = 2000.0}) : std::nullopt;
    if (!v) return std::nullopt;
    s_.period = *v;
    // The new period is always kept, and the width is cut to fit it. On a 33220A, a 1 ms width
    // followed by a 1 ms period leaves the width at 1 ms - 20 ns and queues -221.
    if (s_.width > s_.period - min_width) {  // the width gives way to the new period
      s_.width = s_.period - min_width;
      c.error(-221, "Settings conflict; pulse width decreased due to period");
    }
    return std::nullopt;
  });
  scpi_.add("PULSe:WIDTh", Form::both, [this, number, min_width](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(number(s_.width)) : std::nullopt;
    // The upper bound is taken from the period current at this call, so a width is only ever
    // checked against the period already set.
    if (auto v = c.arity(1, 1) ? c.number({.unit = "S", .min = min_width, .max = s_.period - min_width}) : std::nullopt)
      s_.width = *v;
    return std::nullopt;
  });
  scpi_.add("OUTPut:LOAD", Form::both, [this, number](Call& c) -> Reply {
    // An infinite load is the empty optional and reads back as 9.9E+37. A finite load must lie
    // between 1 and 10000 ohm.
    if (c.query()) return c.none() ? std::optional(s_.load ? number(*s_.load) : std::string("9.9E+37")) : std::nullopt;
    if (!c.arity(1, 1)) return std::nullopt;
    if (scpi::is_word("INFinity", c.arg(0))) {
      s_.load.reset();
      return std::nullopt;
    }
    if (auto v = c.number({.unit = "OHM", .min = 1.0, .max = 10000.0})) s_.load = *v;
    return std::nullopt;
  });
}

// ---- BERT

Bert::Bert() : LineInstrument("N4901B"), scpi_({.idn = "Agilent Technologies,N4901B,DE12345678,J.04.52"}) {
  using scpi::Call;
  using scpi::Form;
  using scpi::Reply;
  auto number = [](double v) { return scpi::reply_number(v, 8); };
  scpi_.on_reset = [this] { s_ = BertState{}; };
  scpi_.add("SOURce#:FREQuency[:CW]", Form::both, [this, number](Call& c) -> Reply {
    // Only the frequency node suffixed 9 is handled.
    if (!c.suffix_in(0, 9, 9)) return std::nullopt;
    if (c.query()) return c.none() ? std::optional(number(s_.rate_hz)) : std::nullopt;
    if (auto v = c.arity(1, 1) ? c.number({.unit = "HZ", .min = 150e6, .max = 13.5e9}) : std::nullopt) s_.rate_hz = *v;
    return std::nullopt;
  });
  for (bool amplitude : {true, false}) {
    scpi_.add(amplitude ? "SOURce#:VOLTage:AMPLitude" : "SOURce#:VOLTage:OFFSet", Form::both,
              [this, number, amplitude](Call& c) -> Reply {
                // Suffixes 1 and 2 select the two outputs' entries, at index suffix - 1.
                if (!c.suffix_in(0, 1, 2)) return std::nullopt;
                const auto k = static_cast<std::size_t>(c.suffix() - 1);
                double& field = amplitude ? s_.amplitude[k] : s_.offset[k];
                if (c.query()) return c.none() ? std::optional(number(field)) : std::nullopt;
                const scpi::Number range =
                    amplitude ? scpi::Number{.unit = "V", .min = 0.05, .max = 1.8} : scpi::Number{.unit = "V", .min = -2.0, .max = 3.0};
                if (auto v = c.arity(1, 1) ? c.number(range) : std::nullopt) field = *v;
                return std::nullopt;
              });
  }
}

BertState Bert::state() const {
  std::lock_guard lock(m_);
  return s_;
}

std::vector<std::string> Bert::unknown_commands() const {
  std::lock_guard lock(m_);
  return scpi_.refused();
}

std::optional<std::string> Bert::command(const std::string& line) {
  std::lock_guard lock(m_);
  return scpi_.message(line);
}

// ---- counters

Counter::Counter(Kind kind, std::array<double, 3> inputs_hz)
    : LineInstrument(kind == Kind::agilent53132 ? "53132A" : "counter 625"),
      kind_(kind),
      inputs_(inputs_hz),
      scpi_({.idn = "HEWLETT-PACKARD,53132A,0,3944", .error_depth = 30}) {
  // The 625 never uses the SCPI core, so its grammar stays empty and its commands go through
  // native().
  if (kind_ == Kind::agilent53132) define_grammar();
}

// The 53132A: the channel to count, each input's impedance, the reading.
void Counter::define_grammar() {
  using scpi::Call;
  using scpi::Form;
  using scpi::Reply;
  // A reset returns to channel 1 with every input at 1 MOhm, and is counted.
  scpi_.on_reset = [this] {
    channel_ = 1;
    fifty_ = {false, false, false};
    ++resets_;
  };
  scpi_.add("READ[:FREQuency]", Form::query, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    // The reading is the frequency fixed for the selected input when the counter was built.
    return counter_reading(inputs_[static_cast<std::size_t>(channel_ - 1)]);
  });
  // The channel as a list "(@n)", or quoted ('n') as the station's driver gives it.
  scpi_.add("CONFigure:FREQuency", Form::set, [this](Call& c) -> Reply {
    if (!c.arity(1, 1)) return std::nullopt;
    const std::string& a = c.arg(0);
    std::string inner;
    // Anything other than "(@n)" or a quoted n is a data type error. A channel outside 1 to 3 is
    // illegal and leaves the selection as it was.
    if (a.size() >= 3 && a.compare(0, 2, "(@") == 0 && a.back() == ')') inner = a.substr(2, a.size() - 3);
    else if (a.size() >= 3 && a.front() == '\'' && a.back() == '\'') inner = a.substr(1, a.size() - 2);
    else return c.data_type();
    auto ch = text::parse_int(inner, 1, 3);
    if (!ch) return c.illegal();
    channel_ = static_cast<int>(*ch);
    return std::nullopt;
  });
  scpi_.add("CONFigure", Form::query, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    // Replies with the channel in quotes, as in "FREQ (@2)".
    return "\"FREQ (@" + std::to_string(channel_) + ")\"";
  });
  scpi_.add("INPut#:IMPedance", Form::both, [this](Call& c) -> Reply {
    if (!c.suffix_in(0, 1, 3)) return std::nullopt;
    bool& fifty = fifty_[static_cast<std::size_t>(c.suffix() - 1)];
    // Only 50 ohm and 1 MOhm exist, stored as one flag. Any other value is illegal and leaves the
    // flag unchanged.
    if (c.query()) return c.none() ? std::optional(scpi::reply_number(fifty ? 50.0 : 1e6, 6)) : std::nullopt;
    auto ohms = c.arity(1, 1) ? c.number({.unit = "OHM"}) : std::nullopt;
    if (ohms && *ohms != 50.0 && *ohms != 1e6) return c.illegal();
    if (ohms) fifty = *ohms == 50.0;
    return std::nullopt;
  });
}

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
  // Refusals from the SCPI core come first, then the native lines in the order received.
  std::vector<std::string> out = scpi_.refused();
  out.insert(out.end(), unknown_.begin(), unknown_.end());
  return out;
}

std::optional<std::string> Counter::command(const std::string& line) {
  std::lock_guard lock(m_);
  if (kind_ == Kind::c625) return native(line);
  return scpi_.message(line);
}

// Called with the lock already held by command(). RESET counts as a reset and replies with the
// selected input's frequency printed as "%14.1f".
std::optional<std::string> Counter::native(const std::string& line) {
  const std::string u = text::upper(text::trim(line));
  if (u == "RESET") {
    ++resets_;
    return StrPrintfC("%14.1f", inputs_[static_cast<std::size_t>(channel_ - 1)]);
  }
  // "BA n;RE n": the input, and the reference of the count on the same input.
  const std::vector<std::string> parts = text::split(u, ';');
  if (parts.size() == 2) {
    const std::vector<std::string> ba = text::words(parts[0]), re = text::words(parts[1]);
    // Both halves must name the same input, from 1 to 3. Any other line is logged verbatim and
    // gets no reply.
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
    // The generators and the BERT take no options, and any option refuses the device.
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
    // The kind is copied into a plain variable so that the lambda can capture it by value.
    const Counter::Kind k = kind;
    sim::register_device(name, [k](const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
      // Options freq1 to freq3 replace these default input frequencies. Any other key, or a value
      // that is not a number, refuses the device.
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

// Each returns nullptr unless the instrument, or the one it wraps, is of the requested type.
FunctionGenerator* generator_of(sim::Instrument* instrument) { return unwrap<FunctionGenerator>(instrument); }
Bert* bert_of(sim::Instrument* instrument) { return unwrap<Bert>(instrument); }
Counter* counter_of(sim::Instrument* instrument) { return unwrap<Counter>(instrument); }

}  // namespace sim::fgen
