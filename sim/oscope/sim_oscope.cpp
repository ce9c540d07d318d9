/*
 * Simulates a four-channel oscilloscope that answers SCPI lines. command() takes the recursive
 * lock and hands each line to the interpreter scpi_. Its handlers are registered once by
 * define_grammar(), after the first reset(), and they read and change the settings in s_ and the
 * measurement state kept beside it. Measurement queries go from measure() to value_of(), which
 * derives each value from the channel's signal as the screen would show it and appends it to the
 * per-name statistics that results() summarises. reset() rebuilds the state from the signals given
 * at construction but keeps the counters, and register_devices() builds one factory per model from
 * option strings.
 */
#include "sim_oscope.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "bench.h"
#include "clock.h"
#include "scpi_core.h"
#include "scpi_text.h"
#include "text.h"
#include "utility.h"

namespace sim::oscope {
namespace {

namespace text = platform::text;

// Reply for a measurement that cannot be taken; measure() still returns it but keeps it out of the
// statistics, since only values below it are recorded.
constexpr double kNoMeasurement = 9.9e37;
constexpr double kPi = 3.14159265358979323846;
constexpr int kCodes = 256;        // 8-bit samples over the screen
constexpr double kDivisions = 8.0;
// Seconds that :AUToscale keeps the instrument busy; the complete callback in define_grammar waits
// them out.
constexpr double kAutoscaleBusy = 3.0;

// The keyword among choices that the word is a form of (its short form), or nothing.
std::optional<std::string> one_of(const std::string& word, std::initializer_list<const char*> keywords) {
  // Keywords are tried in order; the short form keeps every character that is not lowercase, so
  // "CHANnel" gives "CHAN" and "DC50" stays "DC50".
  for (const char* k : keywords) {
    if (!scpi::is_word(k, word)) continue;
    std::string s;
    for (const char* p = k; *p; ++p)
      if (!std::islower(static_cast<unsigned char>(*p))) s += *p;
    return s;
  }
  return std::nullopt;
}

// Yields the number that follows a form of CHANnel in the trimmed argument, only for 1 to 4; a
// number outside that range or any other word gives nothing, which the handlers answer as an
// illegal parameter.
std::optional<int> channel_of(const std::string& arg) {
  std::vector<int> n;
  if (!scpi::match("CHANnel#", text::trim(arg), &n) || n[0] < 1 || n[0] > 4) return std::nullopt;
  return n[0];
}

// The next value of the 1-2-5 sequence at or above v.
double nice(double v) {
  // decade is the power of ten at or below v; e.g. v = 0.1667 gives decade 0.1, 1 × 0.1 is too
  // small, so 0.2 is returned. The 1e-9 slack lets a value already on the sequence return itself
  // despite floating-point rounding instead of stepping on.
  double decade = std::pow(10.0, std::floor(std::log10(v)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * decade >= v * (1 - 1e-9)) return m * decade;
  return 10.0 * decade;
}

// Display names for the statistics; any key not listed, including "DEL", reads "Delay".
const char* stat_name(const std::string& what) {
  if (what == "VPP") return "V p-p";
  if (what == "VAV") return "V avg";
  if (what == "PHAS") return "Phase";
  if (what == "RIS") return "Rise time";
  if (what == "FALL") return "Fall time";
  if (what == "FREQ") return "Frequency";
  if (what == "DELT") return "Delta time";
  return "Delay";
}

}  // namespace

// Function-local static, so the ScopeModel references held by each Oscilloscope and the pointers
// captured in register_devices stay valid until the program ends.
const std::vector<ScopeModel>& scope_models() {
  static const std::vector<ScopeModel> models = {
      {"54831b", Family::infiniium, "Agilent Technologies,54831B,US40240105,A.04.10"},
      {"86100c", Family::sampling, "Agilent Technologies,86100C,MY46520345,A.09.00"},
      {"dso5054a", Family::dso5000, "AGILENT TECHNOLOGIES,DSO5054A,MY44004567,05.10.0001"},
      {"dso81204b", Family::dso80000, "Agilent Technologies,DSO81204B,MY46000123,05.71.0006"},
  };
  return models;
}

Oscilloscope::Oscilloscope(const ScopeModel& model, const std::array<Signal, 4>& signals)
    : LineInstrument(std::string("oscilloscope ") + model.key),
      model_(model),
      signals_(signals),
      scpi_({.idn = model.idn, .error_depth = 30}) {
  // reset() counts itself, so resets is set back to 0 afterwards and only later resets through
  // on_reset are counted. The grammar is built once the state exists.
  reset();
  s_.resets = 0;
  define_grammar();
}

ScopeState Oscilloscope::state() const {
  std::lock_guard lock(m_);
  return s_;
}

std::vector<std::string> Oscilloscope::unknown_commands() const {
  std::lock_guard lock(m_);
  return scpi_.undefined();
}

void Oscilloscope::reset() {
  // The three counters survive a reset, resets being raised by one; everything else returns to its
  // defaults, including the construction-time signals and the measurement source, edges, memory
  // display flags and statistics kept outside s_.
  const int resets = s_.resets, autoscales = s_.autoscales, clears = s_.clears;
  s_ = ScopeState{};
  s_.resets = resets + 1;
  s_.autoscales = autoscales;
  s_.clears = clears;
  for (int c = 0; c < 4; ++c) s_.channels[c].signal = signals_[c];
  s_.channels[0].shown = true;
  meas_source_ = 1;
  edge1_ = edge2_ = Edge::rise;
  memory_shown_ = {};
  stats_.clear();
}

// Takes m_ itself so it can be called from outside; value_of calls it while command() already
// holds m_, which the recursive mutex allows.
double Oscilloscope::display_average(int channel) const {
  std::lock_guard lock(m_);
  const ChannelState& c = s_.channels[static_cast<std::size_t>(channel - 1)];
  // One code is 8/256 = 1/32 division and bottom is the voltage at code 0: with scale 1 V and
  // offset 0, lsb is 0.03125 V and bottom -4 V.
  const double lsb = c.scale * kDivisions / kCodes;
  const double bottom = c.offset - kDivisions / 2 * c.scale;
  // A flat signal gives the same code at every sample, so one is enough; a sine is sampled 500
  // times over one period.
  const int samples = c.signal.amplitude == 0.0 ? 1 : 500;
  double codes = 0.0;
  for (int k = 0; k < samples; ++k) {
    const double v = c.signal.level + c.signal.amplitude * std::sin(2 * kPi * k / samples + c.signal.phase_deg * kPi / 180);
    // Values off screen clamp to code 0 or 255, so a clipped trace still reads inside the screen.
    // Example: level 0.01 V, no sine, scale 1 V, offset 0: (0.01 + 4) / 0.03125 = 128.32 rounds to
    // 128, which reads back as 0 V.
    codes += std::clamp(std::round((v - bottom) / lsb), 0.0, kCodes - 1.0);
  }
  return bottom + codes / samples * lsb;
}

bool Oscilloscope::clipped(int channel) const {
  const ChannelState& c = s_.channels[static_cast<std::size_t>(channel - 1)];
  const double half = kDivisions / 2 * c.scale;
  // True when the peak is above the top of the screen (offset + 4 divisions) or the trough below
  // the bottom; touching the edge exactly counts as on screen. A 0.5 V sine at level 0 clips at
  // 0.1 V/div, where the top is 0.4 V.
  return c.signal.level + c.signal.amplitude > c.offset + half || c.signal.level - c.signal.amplitude < c.offset - half;
}

double Oscilloscope::edge_time(int channel, Edge e) const {
  const Signal& s = s_.channels[static_cast<std::size_t>(channel - 1)].signal;
  const double period = 1.0 / s.freq_hz;
  // The rising crossing of the level is where the sine's argument is a whole turn, at -phase/360
  // of a period; fmod can leave it negative, so it is moved into [0, period). Phase 90 at 1 MHz
  // gives -0.25 µs, then 0.75 µs; the falling crossing is half a period later, 1.25 µs.
  double t = std::fmod(-s.phase_deg / 360.0, 1.0) * period;
  if (t < 0) t += period;
  return e == Edge::rise ? t : t + period / 2;
}

double Oscilloscope::value_of(const std::string& what, int c1, int c2) const {
  const Signal& a = s_.channels[static_cast<std::size_t>(c1 - 1)].signal;
  const Signal& b = s_.channels[static_cast<std::size_t>(c2 - 1)].signal;
  // Peak-to-peak and the display average work for flat signals; the measurements below need a
  // moving first source, and the two-source ones a moving second source as well.
  if (what == "VPP") return clipped(c1) ? kNoMeasurement : 2 * a.amplitude;
  if (what == "VAV") return display_average(c1);
  if (a.amplitude <= 0.0 || a.freq_hz <= 0.0) return kNoMeasurement;
  if (what == "FREQ") return a.freq_hz;
  // Time for the sine to go from -0.8 to +0.8 of its peak, i.e. 10 % to 90 % of peak-to-peak:
  // 2·asin(0.8)/(2πf), about 295 ns at 1 MHz; rise and fall give the same value.
  if (what == "RIS" || what == "FALL") return 2 * std::asin(0.8) / (2 * kPi * a.freq_hz);
  if (b.amplitude <= 0.0 || b.freq_hz <= 0.0) return kNoMeasurement;
  if (what == "PHAS") {
    // Phase of the first source relative to the second, wrapped into (-180, 180]: channel 1 at 0
    // and channel 2 at 90 give -90, and a difference of 270 also becomes -90.
    double d = std::fmod(a.phase_deg - b.phase_deg, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
  }
  // DELT and DEL: time from the first source's edge1_ crossing to the second source's edge2_
  // crossing, reduced modulo the second's period into [0, period). Rising edges of the default
  // channels 1 and 2 give 0.75 µs.
  const double period = 1.0 / b.freq_hz;
  double d = std::fmod(edge_time(c2, edge2_) - edge_time(c1, edge1_), period);
  return d < 0 ? d + period : d;
}

// One group per statistic in order of first measurement, all joined by commas: name, last value,
// minimum, maximum, mean, population standard deviation (divided by n), count. measure() pushes a
// value as soon as it creates a statistic, so values is never empty here; no statistics give an
// empty string.
std::string Oscilloscope::results() const {
  std::string out;
  for (const Stat& st : stats_) {
    const auto& v = st.values;
    double mean = 0.0;
    for (double x : v) mean += x;
    mean /= static_cast<double>(v.size());
    double var = 0.0;
    for (double x : v) var += (x - mean) * (x - mean);
    const double sd = std::sqrt(var / static_cast<double>(v.size()));
    if (!out.empty()) out += ",";
    out += st.name;
    for (double x : {v.back(), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), mean, sd})
      out += "," + scpi::reply_number(x, 5);
    out += "," + std::to_string(v.size());
  }
  return out;
}

bool Oscilloscope::define(const std::vector<std::string>& args) {
  // A trailing number on an edge word is dropped, so "+1" and "RIS2" both mean a rising edge.
  auto edge = [](std::string w) -> std::optional<Edge> {
    w = text::trim(w);
    while (!w.empty() && std::isdigit(static_cast<unsigned char>(w.back()))) w.pop_back();
    if (w == "+" || scpi::is_word("RISing", w)) return Edge::rise;
    if (w == "-" || scpi::is_word("FALLing", w)) return Edge::fall;
    return std::nullopt;
  };
  // THResholds PERCent takes exactly five arguments with three percentages from 0 to 100, kept in
  // the order given; all are checked before any is stored, so a bad one leaves the old thresholds.
  if (!args.empty() && scpi::is_word("THResholds", args[0])) {
    if (args.size() != 5 || !scpi::is_word("PERCent", args[1])) return false;
    std::array<double, 3> t{};
    for (int k = 0; k < 3; ++k) {
      auto v = scpi::number(args[static_cast<std::size_t>(2 + k)]);
      if (!v || *v < 0 || *v > 100) return false;
      t[static_cast<std::size_t>(k)] = *v;
    }
    s_.thresholds = t;
    return true;
  }
  std::optional<Edge> e1, e2;
  // DELTatime with seven arguments: the edges are the second and fifth, and the fourth and seventh
  // must name UPPer, MIDDle or LOWer; with two arguments they are the two edges alone. Any other
  // count fails.
  if (args.size() == 7 && scpi::is_word("DELTatime", args[0])) {
    e1 = edge(args[1]);
    e2 = edge(args[4]);
    for (int k : {3, 6})
      if (!one_of(args[static_cast<std::size_t>(k)], {"UPPer", "MIDDle", "LOWer"})) return false;
  } else if (args.size() == 2) {
    e1 = edge(args[0]);
    e2 = edge(args[1]);
  }
  // Both edges must parse before either is stored, so a refused definition changes nothing.
  if (!e1 || !e2) return false;
  edge1_ = *e1;
  edge2_ = *e2;
  return true;
}

void Oscilloscope::autoscale() {
  bool first = true;
  for (int c = 0; c < 4; ++c) {
    ChannelState& ch = s_.channels[static_cast<std::size_t>(c)];
    // A channel with neither sine nor level is hidden and keeps its scale and offset.
    if (ch.signal.amplitude == 0.0 && ch.signal.level == 0.0) {
      ch.shown = false;
      continue;
    }
    ch.shown = true;
    // Peak-to-peak is spread over about 6 of the 8 divisions, rounded up to 1-2-5: a 0.5 V peak
    // gives 1/6, so 0.2 V/div. Peak-to-peak below 8 mV counts as 8 mV, giving 2 mV/div.
    ch.scale = nice(std::max(2 * ch.signal.amplitude, 0.008) / 6);
    ch.offset = ch.signal.level;
    // The first channel with a sine becomes the trigger source at its level, and the time scale
    // shows about two periods over ten divisions: 1 MHz gives 2e-7, already on the sequence, so
    // 0.2 µs/div. A channel with only a DC level is shown but never chosen.
    if (first && ch.signal.amplitude > 0.0) {
      s_.trig_source = "CHAN" + std::to_string(c + 1);
      s_.trig_level = ch.signal.level;
      s_.time_scale = nice(2.0 / ch.signal.freq_hz / 10);
      first = false;
    }
  }
  ++s_.autoscales;
  // The complete callback compares the clock with this time.
  busy_until_ = platform::clock::now() + kAutoscaleBusy;
}

std::optional<std::string> Oscilloscope::command(const std::string& line) {
  // Every grammar handler runs inside this call, under m_.
  std::lock_guard lock(m_);
  return scpi_.message(line);
}

std::optional<std::string> Oscilloscope::measure(const std::string& what, scpi::Call& c) {
  std::vector<std::string> a = c.args();
  // VAVerage accepts DISPlay or CYCLe before the source and drops it; both read the display
  // average.
  if (what == "VAV" && !a.empty() && one_of(a[0], {"DISPlay", "CYCLe"})) a.erase(a.begin());
  const bool two = what == "PHAS" || what == "DELT" || what == "DEL";
  // PHAS, DELT and DEL take exactly two sources; the others take at most one and answer -108 for
  // more.
  if (a.size() > (two ? 2u : 1u) || (two && a.size() != 2)) return c.error(two ? -109 : -108, two ? "Missing parameter" : "Parameter not allowed");
  // Without a source a single-source measurement uses meas_source_. With one source c2 equals c1,
  // so value_of reads the same channel twice.
  std::optional<int> c1 = a.empty() ? std::optional<int>(meas_source_) : channel_of(a[0]);
  std::optional<int> c2 = two ? channel_of(a[1]) : c1;
  if (!c1 || !c2) return c.illegal();
  // The setting form only moves the measurement source to the first channel named; nothing is
  // measured or recorded.
  if (!c.query()) {
    meas_source_ = *c1;  // the measurement goes on screen
    return std::nullopt;
  }
  const double v = value_of(what, *c1, *c2);
  // Only real values enter the statistics, keyed by name and sources such as "Phase(1,2)" or "V
  // p-p(1)", so each source pair keeps its own series; the 9.9e37 reply is still returned.
  if (v < kNoMeasurement) {
    std::string name = std::string(stat_name(what)) + "(" + std::to_string(*c1) +
                       (two ? "," + std::to_string(*c2) : std::string()) + ")";
    auto it = std::find_if(stats_.begin(), stats_.end(), [&](const Stat& s) { return s.name == name; });
    if (it == stats_.end()) it = stats_.insert(stats_.end(), Stat{name, {}});
    it->values.push_back(v);
  }
  return scpi::reply_number(v, 6);
}

// The family's grammar; every setting has its query.
void Oscilloscope::define_grammar() {
  using scpi::Call;
  using scpi::Form;
  using scpi::Reply;
  // level_source: the trigger level is set together with its channel; edge_source: the family also
  // accepts TRIGger:EDGE:SOURce.
  const Family fam = model_.family;
  const bool level_source = fam == Family::dso5000 || fam == Family::dso80000;
  const bool edge_source = fam == Family::sampling || fam == Family::dso80000;
  auto number = [](double v) { return scpi::reply_number(v, 6); };
  scpi_.on_reset = [this] { reset(); };
  // Done once busy_until_ has passed; otherwise, when wait is set, the remaining time is spent on
  // the clock and true returned, and without wait false.
  scpi_.complete = [this](bool wait) {
    const double now = platform::clock::now();
    if (busy_until_ <= now) return true;
    if (wait) platform::clock::spend(busy_until_ - now);
    return wait;
  };
  // Shared by the keyword settings: a query takes no arguments and answers the stored short form;
  // a setting takes one argument, matched against words in order and stored in short form (CENTer
  // becomes CENT); an unknown word is illegal.
  auto keyword = [](Call& c, std::string& field, std::initializer_list<const char*> words) -> Reply {
    if (c.query()) return c.none() ? std::optional(field) : std::nullopt;
    if (!c.arity(1, 1)) return std::nullopt;
    for (const char* w : words)
      if (scpi::is_word(w, c.arg(0))) {
        // one_of cannot come back empty here because is_word has just matched the same w.
        field = *one_of(c.arg(0), {w});
        return std::nullopt;
      }
    return c.illegal();
  };
  // flag and real follow the keyword pattern for booleans and numbers; the field changes only when
  // the core parses a value, and for real n carries the unit and range.
  auto flag = [](Call& c, bool& field) -> Reply {
    if (c.query()) return c.none() ? std::optional<std::string>(field ? "1" : "0") : std::nullopt;
    if (auto b = c.arity(1, 1) ? c.boolean() : std::nullopt) field = *b;
    return std::nullopt;
  };
  auto real = [number](Call& c, double& field, const scpi::Number& n) -> Reply {
    if (c.query()) return c.none() ? std::optional(number(field)) : std::nullopt;
    if (auto v = c.arity(1, 1) ? c.number(n) : std::nullopt) field = *v;
    return std::nullopt;
  };
  // A channel's setting: the channel 1 to 4.
  auto channel = [this](const char* pattern, std::function<Reply(ChannelState&, Call&)> run) {
    scpi_.add(pattern, Form::both, [this, run](Call& c) -> Reply {
      if (!c.suffix_in(0, 1, 4)) return std::nullopt;
      return run(s_.channels[static_cast<std::size_t>(c.suffix() - 1)], c);
    });
  };

  scpi_.add("CDISplay", Form::set, [this](Call& c) -> Reply {
    // Only an argument-less clear is counted; :AUToscale below likewise runs only without
    // arguments.
    if (c.none()) ++s_.clears;
    return std::nullopt;
  });
  scpi_.add("AUToscale", Form::set, [this](Call& c) -> Reply {
    if (c.none()) autoscale();
    return std::nullopt;
  });
  // DELay and POSition are two names for one field, so either query reads what the other set.
  for (const char* p : {"TIMebase:DELay", "TIMebase:POSition"})
    scpi_.add(p, Form::both, [this, real](Call& c) { return real(c, s_.time_delay, {.unit = "S", .min = -1e3, .max = 1e3}); });
  scpi_.add("TIMebase:REFerence", Form::both,
            [this, keyword](Call& c) { return keyword(c, s_.reference, {"LEFT", "CENTer", "RIGHt"}); });
  scpi_.add("TIMebase:SCALe", Form::both,
            [this, real](Call& c) { return real(c, s_.time_scale, {.unit = "S", .min = 1e-12, .max = 100.0}); });
  scpi_.add("TRIGger:EDGE:SLOPe", Form::both,
            [this, keyword](Call& c) { return keyword(c, s_.trig_slope, {"POSitive", "NEGative"}); });
  // Shared by TRIGger:SOURce and, where edge_source holds, TRIGger:EDGE:SOURce, so both read and
  // write trig_source. A channel is stored as CHANn, other sources in short form (EXTernal becomes
  // EXT).
  auto source = [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(s_.trig_source) : std::nullopt;
    if (!c.arity(1, 1)) return std::nullopt;
    if (auto ch = channel_of(c.arg(0))) s_.trig_source = "CHAN" + std::to_string(*ch);
    else if (auto w = one_of(c.arg(0), {"FPANel", "FRUN", "LMODule", "RMODule", "EXTernal", "LINE"})) s_.trig_source = *w;
    else return c.illegal();
    return std::nullopt;
  };
  scpi_.add("TRIGger:SOURce", Form::both, source);
  if (edge_source) scpi_.add("TRIGger:EDGE:SOURce", Form::both, source);
  // The trigger level: with its source on the DSO5000 and DSO80000, alone on the others.
  scpi_.add("TRIGger:LEVel", Form::both, [this, level_source, number](Call& c) -> Reply {
    // Where level_source holds, the query needs one channel argument, which is only checked: the
    // single trig_level is answered whichever channel is named.
    if (c.query()) {
      if (!level_source) return c.none() ? std::optional(number(s_.trig_level)) : std::nullopt;
      if (!c.arity(1, 1)) return std::nullopt;
      if (!channel_of(c.arg(0))) return c.illegal();
      return number(s_.trig_level);
    }
    // The setting takes channel and level there and the level alone elsewhere; naming a channel
    // also makes it the trigger source.
    if (!c.arity(level_source ? 2 : 1, level_source ? 2 : 1)) return std::nullopt;
    std::optional<int> ch;
    if (level_source && !(ch = channel_of(c.arg(0)))) return c.illegal();
    auto v = c.number(level_source ? 1 : 0, {.unit = "V", .min = -1e3, .max = 1e3});
    if (!v) return std::nullopt;
    if (ch) s_.trig_source = "CHAN" + std::to_string(*ch);
    s_.trig_level = *v;
    return std::nullopt;
  });
  scpi_.add("TRIGger:SWEep", Form::both,
            [this, keyword](Call& c) { return keyword(c, s_.trig_sweep, {"AUTO", "TRIGgered", "SINGle", "NORMal"}); });
  scpi_.add("TRIGger:EDGE:COUPling", Form::both,
            [this, keyword](Call& c) { return keyword(c, s_.trig_coupling, {"AC", "DC", "LFReject", "HFReject"}); });
  if (fam == Family::dso5000)
    scpi_.add("ACQuire:TYPE", Form::both,
              [this, keyword](Call& c) { return keyword(c, s_.acq_type, {"NORMal", "AVERage", "HRESolution", "PEAK"}); });
  scpi_.add("ACQuire:AVERage", Form::both, [this, flag](Call& c) { return flag(c, s_.averaging); });
  scpi_.add("ACQuire:COUNt", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(std::to_string(s_.average_count)) : std::nullopt;
    // Only counts from 1 to 4096 are stored.
    if (auto n = c.arity(1, 1) ? c.integer(1, 4096) : std::nullopt) s_.average_count = static_cast<int>(*n);
    return std::nullopt;
  });
  if (fam == Family::sampling)
    scpi_.add("SYSTem:MODE", Form::both,
              [this, keyword](Call& c) { return keyword(c, s_.mode, {"EYE", "OSCilloscope", "TDR", "JITTer"}); });
  scpi_.add("WMEMory#:DISPlay", Form::both, [this](Call& c) -> Reply {
    if (!c.suffix_in(0, 1, 4)) return std::nullopt;
    // The memories' display flags live outside s_, so state() does not report them; reset() clears
    // them.
    bool& shown = memory_shown_[static_cast<std::size_t>(c.suffix() - 1)];
    if (c.query()) return c.none() ? std::optional<std::string>(shown ? "1" : "0") : std::nullopt;
    if (auto b = c.arity(1, 1) ? c.boolean() : std::nullopt) shown = *b;
    return std::nullopt;
  });
  scpi_.add("WMEMory#:SAVE", Form::set, [this](Call& c) -> Reply {
    if (!c.suffix_in(0, 1, 4) || !c.arity(1, 1)) return std::nullopt;
    auto ch = channel_of(c.arg(0));
    if (!ch) return c.illegal();
    // Maps memory number to the channel saved; saving into the same memory again overwrites it.
    s_.memories[c.suffix()] = *ch;
    return std::nullopt;
  });
  channel("CHANnel#:IMPedance", [keyword](ChannelState& ch, Call& c) { return keyword(c, ch.impedance, {"ONEMeg", "FIFTy"}); });
  channel("CHANnel#:DISPlay", [flag](ChannelState& ch, Call& c) { return flag(c, ch.shown); });
  channel("CHANnel#:INPut", [keyword](ChannelState& ch, Call& c) {
    return keyword(c, ch.input, {"AC", "DC", "DC50", "LFR1", "LFR2"});
  });
  channel("CHANnel#:SCALe", [real](ChannelState& ch, Call& c) { return real(c, ch.scale, {.unit = "V", .min = 1e-4, .max = 100.0}); });
  channel("CHANnel#:OFFSet", [real](ChannelState& ch, Call& c) { return real(c, ch.offset, {.unit = "V", .min = -1000.0, .max = 1000.0}); });

  // Measurements: the query measures (and adds to the statistics), the setting shows it.
  for (auto [pattern, what] : {std::pair{"MEASure:VPP", "VPP"}, std::pair{"MEASure:VAVerage", "VAV"},
                               std::pair{"MEASure:PHASe", "PHAS"}, std::pair{"MEASure:RISetime", "RIS"},
                               std::pair{"MEASure:FALLtime", "FALL"}, std::pair{"MEASure:FREQuency", "FREQ"},
                               std::pair{"MEASure:DELTatime", "DELT"}, std::pair{"MEASure:DELay", "DEL"}}) {
    // Each command is bound to a std::string copy of its key, which measure() and value_of compare
    // against.
    const std::string w = what;
    scpi_.add(pattern, Form::both, [this, w](Call& c) { return measure(w, c); });
  }
  scpi_.add("MEASure:SOURce", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional("CHAN" + std::to_string(meas_source_)) : std::nullopt;
    if (!c.arity(1, 1)) return std::nullopt;
    auto ch = channel_of(c.arg(0));
    if (!ch) return c.illegal();
    meas_source_ = *ch;
    return std::nullopt;
  });
  scpi_.add("MEASure:DEFine", Form::set, [this](Call& c) -> Reply {
    // A refused definition, thresholds or edges alike, answers illegal parameter.
    if (!define(c.args())) return c.illegal();
    return std::nullopt;
  });
  // Registered as a query only, so the setting form is outside the grammar.
  scpi_.add("MEASure:RESults", Form::query, [this](Call& c) { return c.none() ? std::optional(results()) : std::nullopt; });
  scpi_.add("MEASure:CLEar", Form::set, [this](Call& c) -> Reply {
    if (c.none()) stats_.clear();
    return std::nullopt;
  });

  // Markers: "X1Y1source", "X1Position", "Y1Position?"; their number inside the node.
  scpi_.add("MARKer:STATe", Form::set, [this](Call& c) -> Reply {
    // Takes XnYn, MANual, TRACk with both numbers equal and 1 to 4. The marker gets channel 1 as
    // source only if it has none, since emplace keeps an existing entry.
    if (!c.arity(3, 3)) return std::nullopt;
    int x = 0, y = 0;
    if (!one_of(c.arg(1), {"MANual"}) || !one_of(c.arg(2), {"TRACk"}) ||
        std::sscanf(text::upper(c.arg(0)).c_str(), "X%dY%d", &x, &y) != 2 || x != y || x < 1 || x > 4)
      return c.illegal();
    s_.marker_source.emplace(x, 1);
    return std::nullopt;
  });
  // Each of the four markers gets three commands, its number being part of the node names.
  for (int k = 1; k <= 4; ++k) {
    const std::string n = std::to_string(k);
    scpi_.add("MARKer:X" + n + "Y" + n + "SOURce", Form::both, [this, k](Call& c) -> Reply {
      if (c.query()) {
        if (!c.none()) return std::nullopt;
        // Answers NONE until STATe or SOURce has given the marker a source.
        auto it = s_.marker_source.find(k);
        return it == s_.marker_source.end() ? std::string("NONE") : "CHAN" + std::to_string(it->second);
      }
      if (!c.arity(1, 1)) return std::nullopt;
      auto ch = channel_of(c.arg(0));
      if (!ch) return c.illegal();
      s_.marker_source[k] = *ch;
      return std::nullopt;
    });
    scpi_.add("MARKer:X" + n + "POSition", Form::both, [this, k, number](Call& c) -> Reply {
      // Position in seconds, 0 until set; no range is applied.
      if (c.query()) return c.none() ? std::optional(number(s_.marker_x.count(k) ? s_.marker_x[k] : 0.0)) : std::nullopt;
      if (auto t = c.arity(1, 1) ? c.number({.unit = "S"}) : std::nullopt) s_.marker_x[k] = *t;
      return std::nullopt;
    });
    scpi_.add("MARKer:Y" + n + "POSition", Form::query, [this, k](Call& c) -> Reply {
      if (!c.none()) return std::nullopt;
      auto src = s_.marker_source.find(k);
      // The value is the source signal at the marker time, read straight from the signal without
      // clipping or quantization: channel 2 (0.5 V, 90°) at t = 0 gives 0.5.
      if (src == s_.marker_source.end()) return c.error(-221, "Settings conflict;marker has no source");
      const Signal& s = s_.channels[static_cast<std::size_t>(src->second - 1)].signal;
      const double t = s_.marker_x.count(k) ? s_.marker_x[k] : 0.0;
      return scpi::reply_number(s.level + s.amplitude * std::sin(2 * kPi * s.freq_hz * t + s.phase_deg * kPi / 180), 6);
    });
  }
}

void register_devices() {
  // Each factory captures a pointer into the static model list, which outlives it.
  for (const ScopeModel& m : scope_models()) {
    const ScopeModel* model = &m;
    sim::register_device(m.key, [model](const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
      std::array<Signal, 4> s{};
      // Fields are level, peak, frequency and phase: two 0.5 V sines at 1 MHz, the second 90
      // degrees later; channels 3 and 4 stay flat at 0 V.
      s[0] = {0.0, 0.5, 1e6, 0.0};
      s[1] = {0.0, 0.5, 1e6, 90.0};
      for (const auto& [key, value] : o) {
        // An option name is a field plus the channel digit, e.g. freq3 = 2e6 sets channel 3 to 2
        // MHz. A missing digit, unknown field, unparsable value, negative amplitude or
        // non-positive frequency makes the factory return null.
        if (key.size() < 2 || key.back() < '1' || key.back() > '4') return nullptr;
        Signal& sig = s[static_cast<std::size_t>(key.back() - '1')];
        const std::string what = key.substr(0, key.size() - 1);
        auto v = text::parse_number(value);
        if (!v) return nullptr;
        if (what == "level") sig.level = *v;
        else if (what == "amp" && *v >= 0) sig.amplitude = *v;
        else if (what == "freq" && *v > 0) sig.freq_hz = *v;
        else if (what == "phase") sig.phase_deg = *v;
        else return nullptr;
      }
      return std::make_shared<Oscilloscope>(*model, s);
    });
  }
}

Oscilloscope* oscilloscope_of(sim::Instrument* instrument) {
  // Only one wrapper layer is removed; anything that is not an oscilloscope gives null.
  if (auto* w = dynamic_cast<sim::WrappedInstrument*>(instrument)) instrument = &w->inner();
  return dynamic_cast<Oscilloscope*>(instrument);
}

}  // namespace sim::oscope
