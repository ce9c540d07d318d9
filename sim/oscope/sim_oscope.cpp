#include "sim_oscope.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "bench.h"
#include "clock.h"
#include "scpi_text.h"
#include "text.h"
#include "utility.h"

namespace sim::oscope {
namespace {

namespace text = platform::text;

constexpr double kNoMeasurement = 9.9e37;
constexpr double kPi = 3.14159265358979323846;
constexpr int kCodes = 256;        // 8-bit samples over the screen
constexpr double kDivisions = 8.0;
constexpr double kAutoscaleBusy = 3.0;

std::optional<bool> on_off(const std::string& a) {
  if (scpi::is_word("ON", a) || text::trim(a) == "1") return true;
  if (scpi::is_word("OFF", a) || text::trim(a) == "0") return false;
  return std::nullopt;
}

// The keyword among choices that the word is a form of (its short form), or nothing.
std::optional<std::string> one_of(const std::string& word, std::initializer_list<const char*> keywords) {
  for (const char* k : keywords) {
    if (!scpi::is_word(k, word)) continue;
    std::string s;
    for (const char* p = k; *p; ++p)
      if (!std::islower(static_cast<unsigned char>(*p))) s += *p;
    return s;
  }
  return std::nullopt;
}

std::optional<int> channel_of(const std::string& arg) {
  std::vector<int> n;
  if (!scpi::match("CHANnel#", text::trim(arg), &n) || n[0] < 1 || n[0] > 4) return std::nullopt;
  return n[0];
}

// The next value of the 1-2-5 sequence at or above v.
double nice(double v) {
  double decade = std::pow(10.0, std::floor(std::log10(v)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * decade >= v * (1 - 1e-9)) return m * decade;
  return 10.0 * decade;
}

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
    : LineInstrument(std::string("oscilloscope ") + model.key), model_(model), signals_(signals) {
  reset();
  s_.resets = 0;
}

ScopeState Oscilloscope::state() const {
  std::lock_guard lock(m_);
  return s_;
}

std::vector<std::string> Oscilloscope::unknown_commands() const {
  std::lock_guard lock(m_);
  return unknown_;
}

void Oscilloscope::reset() {
  const int resets = s_.resets, autoscales = s_.autoscales, clears = s_.clears;
  s_ = ScopeState{};
  s_.resets = resets + 1;
  s_.autoscales = autoscales;
  s_.clears = clears;
  for (int c = 0; c < 4; ++c) s_.channels[c].signal = signals_[c];
  s_.channels[0].shown = true;
  meas_source_ = 1;
  edge1_ = edge2_ = Edge::rise;
  stats_.clear();
}

void Oscilloscope::error(const std::string& e) {
  if (errors_.size() < 30) errors_.push_back(e);
}

void Oscilloscope::unknown(const std::string& t) {
  unknown_.push_back(t);
  error("-113,\"Undefined header\"");
}

double Oscilloscope::display_average(int channel) const {
  std::lock_guard lock(m_);
  const ChannelState& c = s_.channels[static_cast<std::size_t>(channel - 1)];
  const double lsb = c.scale * kDivisions / kCodes;
  const double bottom = c.offset - kDivisions / 2 * c.scale;
  const int samples = c.signal.amplitude == 0.0 ? 1 : 500;
  double codes = 0.0;
  for (int k = 0; k < samples; ++k) {
    const double v = c.signal.level + c.signal.amplitude * std::sin(2 * kPi * k / samples + c.signal.phase_deg * kPi / 180);
    codes += std::clamp(std::round((v - bottom) / lsb), 0.0, kCodes - 1.0);
  }
  return bottom + codes / samples * lsb;
}

bool Oscilloscope::clipped(int channel) const {
  const ChannelState& c = s_.channels[static_cast<std::size_t>(channel - 1)];
  const double half = kDivisions / 2 * c.scale;
  return c.signal.level + c.signal.amplitude > c.offset + half || c.signal.level - c.signal.amplitude < c.offset - half;
}

double Oscilloscope::edge_time(int channel, Edge e) const {
  const Signal& s = s_.channels[static_cast<std::size_t>(channel - 1)].signal;
  const double period = 1.0 / s.freq_hz;
  double t = std::fmod(-s.phase_deg / 360.0, 1.0) * period;
  if (t < 0) t += period;
  return e == Edge::rise ? t : t + period / 2;
}

double Oscilloscope::value_of(const std::string& what, int c1, int c2) const {
  const Signal& a = s_.channels[static_cast<std::size_t>(c1 - 1)].signal;
  const Signal& b = s_.channels[static_cast<std::size_t>(c2 - 1)].signal;
  if (what == "VPP") return clipped(c1) ? kNoMeasurement : 2 * a.amplitude;
  if (what == "VAV") return display_average(c1);
  if (a.amplitude <= 0.0 || a.freq_hz <= 0.0) return kNoMeasurement;
  if (what == "FREQ") return a.freq_hz;
  if (what == "RIS" || what == "FALL") return 2 * std::asin(0.8) / (2 * kPi * a.freq_hz);
  if (b.amplitude <= 0.0 || b.freq_hz <= 0.0) return kNoMeasurement;
  if (what == "PHAS") {
    double d = std::fmod(a.phase_deg - b.phase_deg, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
  }
  const double period = 1.0 / b.freq_hz;
  double d = std::fmod(edge_time(c2, edge2_) - edge_time(c1, edge1_), period);
  return d < 0 ? d + period : d;
}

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
  auto edge = [](std::string w) -> std::optional<Edge> {
    w = text::trim(w);
    while (!w.empty() && std::isdigit(static_cast<unsigned char>(w.back()))) w.pop_back();
    if (w == "+" || scpi::is_word("RISing", w)) return Edge::rise;
    if (w == "-" || scpi::is_word("FALLing", w)) return Edge::fall;
    return std::nullopt;
  };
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
  if (args.size() == 7 && scpi::is_word("DELTatime", args[0])) {
    e1 = edge(args[1]);
    e2 = edge(args[4]);
    for (int k : {3, 6})
      if (!one_of(args[static_cast<std::size_t>(k)], {"UPPer", "MIDDle", "LOWer"})) return false;
  } else if (args.size() == 2) {
    e1 = edge(args[0]);
    e2 = edge(args[1]);
  }
  if (!e1 || !e2) return false;
  edge1_ = *e1;
  edge2_ = *e2;
  return true;
}

std::optional<std::string> Oscilloscope::measure(const std::string& what, const std::vector<std::string>& args,
                                                 bool query) {
  if (what == "DEF") {
    if (query || !define(args)) unknown("MEASure:DEFine " + text::trim(args.empty() ? "" : args[0]));
    return std::nullopt;
  }
  if (what == "RES") {
    if (!query) unknown("MEASure:RESults");
    return query ? std::optional<std::string>(results()) : std::nullopt;
  }
  if (what == "CLE") {
    stats_.clear();
    return std::nullopt;
  }
  std::vector<std::string> a = args;
  if (what == "VAV" && !a.empty() && one_of(a[0], {"DISPlay", "CYCLe"})) a.erase(a.begin());
  const bool two = what == "PHAS" || what == "DELT" || what == "DEL";
  std::optional<int> c1 = a.empty() ? std::optional<int>(meas_source_) : channel_of(a[0]);
  std::optional<int> c2 = two && a.size() == 2 ? channel_of(a[1]) : c1;
  if (!c1 || !c2 || a.size() > (two ? 2u : 1u) || (two && a.size() != 2) || what == "SOUR") {
    if (what == "SOUR" && c1 && a.size() == 1 && !query) {
      meas_source_ = *c1;
      return std::nullopt;
    }
    unknown("MEASure:" + what);
    return std::nullopt;
  }
  if (!query) {
    meas_source_ = *c1;  // the measurement goes on screen
    return std::nullopt;
  }
  const double v = value_of(what, *c1, *c2);
  if (v < kNoMeasurement) {
    std::string name = std::string(stat_name(what)) + "(" + std::to_string(*c1) +
                       (two ? "," + std::to_string(*c2) : std::string()) + ")";
    auto it = std::find_if(stats_.begin(), stats_.end(), [&](const Stat& s) { return s.name == name; });
    if (it == stats_.end()) it = stats_.insert(stats_.end(), Stat{name, {}});
    it->values.push_back(v);
  }
  return scpi::reply_number(v, 6);
}

std::optional<std::string> Oscilloscope::marker(const std::vector<std::string>& nodes, const std::string& args,
                                                bool query) {
  // X<n>Y<n>SOURce, X<n>POSition, Y<n>POSition: the marker number inside the node.
  if (nodes.size() != 2) return std::nullopt;
  const std::string& n = nodes[1];
  std::size_t k = 0;
  int x = 0, y = 0;
  auto digits = [&](int* out) {
    std::size_t b = k;
    while (k < n.size() && std::isdigit(static_cast<unsigned char>(n[k]))) ++k;
    if (k == b) return false;
    *out = std::stoi(n.substr(b, k - b));
    return true;
  };
  if (k < n.size() && n[k] == 'X') {
    ++k;
    if (!digits(&x)) return std::nullopt;
  }
  if (k < n.size() && n[k] == 'Y') {
    ++k;
    if (!digits(&y)) return std::nullopt;
  }
  const std::string word = n.substr(k);
  if (x > 0 && y == x && scpi::is_word("SOURce", word) && !query) {
    if (auto c = channel_of(args)) {
      s_.marker_source[x] = *c;
      return std::string();
    }
  } else if (x > 0 && y == 0 && scpi::is_word("POSition", word) && !query) {
    if (auto t = scpi::number(args, "S")) {
      s_.marker_x[x] = *t;
      return std::string();
    }
  } else if (x == 0 && y > 0 && scpi::is_word("POSition", word) && query) {
    auto src = s_.marker_source.find(y);
    if (src == s_.marker_source.end()) return std::nullopt;
    const Signal& s = s_.channels[static_cast<std::size_t>(src->second - 1)].signal;
    const double t = s_.marker_x.count(y) ? s_.marker_x[y] : 0.0;
    return scpi::reply_number(s.level + s.amplitude * std::sin(2 * kPi * s.freq_hz * t + s.phase_deg * kPi / 180), 6);
  }
  return std::nullopt;
}

void Oscilloscope::autoscale() {
  bool first = true;
  for (int c = 0; c < 4; ++c) {
    ChannelState& ch = s_.channels[static_cast<std::size_t>(c)];
    if (ch.signal.amplitude == 0.0 && ch.signal.level == 0.0) {
      ch.shown = false;
      continue;
    }
    ch.shown = true;
    ch.scale = nice(std::max(2 * ch.signal.amplitude, 0.008) / 6);
    ch.offset = ch.signal.level;
    if (first && ch.signal.amplitude > 0.0) {
      s_.trig_source = "CHAN" + std::to_string(c + 1);
      s_.trig_level = ch.signal.level;
      s_.time_scale = nice(2.0 / ch.signal.freq_hz / 10);
      first = false;
    }
  }
  ++s_.autoscales;
  busy_until_ = platform::clock::now() + kAutoscaleBusy;
}

std::optional<std::string> Oscilloscope::command(const std::string& line) {
  std::lock_guard lock(m_);
  return scpi::run_message(line, [&](const std::string& part) { return one(part); });
}

std::optional<std::string> Oscilloscope::one(const std::string& t) {
  const scpi::Command c = scpi::parse_command(t);
  const bool q = c.query;
  const std::vector<std::string> args = scpi::split_args(c.args);
  const std::string a0 = args.empty() ? std::string() : args[0];
  std::vector<int> n;
  auto is = [&](const char* pattern) {
    n.clear();
    return scpi::match(pattern, c.header, &n);
  };
  auto chan = [&]() -> ChannelState* {
    return n.empty() || n[0] < 1 || n[0] > 4 ? nullptr : &s_.channels[static_cast<std::size_t>(n[0] - 1)];
  };
  const Family fam = model_.family;
  const bool level_source = fam == Family::dso5000 || fam == Family::dso80000;
  const bool edge_source = fam == Family::sampling || fam == Family::dso80000;

  if (q && c.header == "*IDN") return std::string(model_.idn);
  if (!q && c.header == "*RST") {
    reset();
    return std::nullopt;
  }
  if (q && c.header == "*OPC") {
    const double now = platform::clock::now();
    if (busy_until_ > now) platform::clock::spend(busy_until_ - now);
    return std::string("1");
  }
  if (!q && c.header == "*CLS") {
    errors_.clear();
    return std::nullopt;
  }
  if (q && is("SYSTem:ERRor")) return scpi::next_error(errors_);
  if (!q && c.args.empty() && is("CDISplay")) {
    ++s_.clears;
    return std::nullopt;
  }
  if (!q && is("AUToscale")) {
    autoscale();
    return std::nullopt;
  }
  if (!q && args.size() == 1) {
    if (is("TIMebase:DELay") || is("TIMebase:POSition")) {
      if (auto v = scpi::number(a0, "S")) {
        s_.time_delay = *v;
        return std::nullopt;
      }
    } else if (is("TIMebase:REFerence")) {
      if (auto w = one_of(a0, {"LEFT", "CENTer", "RIGHt"})) {
        s_.reference = *w;
        return std::nullopt;
      }
    } else if (is("TIMebase:SCALe")) {
      if (auto v = scpi::number(a0, "S"); v && *v > 0) {
        s_.time_scale = *v;
        return std::nullopt;
      }
    } else if (is("TRIGger:EDGE:SLOPe")) {
      if (auto w = one_of(a0, {"POSitive", "NEGative"})) {
        s_.trig_slope = *w;
        return std::nullopt;
      }
    } else if (is("TRIGger:SOURce") || (edge_source && is("TRIGger:EDGE:SOURce"))) {
      if (auto ch = channel_of(a0)) {
        s_.trig_source = "CHAN" + std::to_string(*ch);
        return std::nullopt;
      }
      if (auto w = one_of(a0, {"FPANel", "FRUN", "LMODule", "RMODule", "EXTernal", "LINE"})) {
        s_.trig_source = *w;
        return std::nullopt;
      }
    } else if (!level_source && is("TRIGger:LEVel")) {
      if (auto v = scpi::number(a0, "V")) {
        s_.trig_level = *v;
        return std::nullopt;
      }
    } else if (is("TRIGger:SWEep")) {
      if (auto w = one_of(a0, {"AUTO", "TRIGgered", "SINGle", "NORMal"})) {
        s_.trig_sweep = *w;
        return std::nullopt;
      }
    } else if (is("TRIGger:EDGE:COUPling")) {
      if (auto w = one_of(a0, {"AC", "DC", "LFReject", "HFReject"})) {
        s_.trig_coupling = *w;
        return std::nullopt;
      }
    } else if (fam == Family::dso5000 && is("ACQuire:TYPE")) {
      if (auto w = one_of(a0, {"NORMal", "AVERage", "HRESolution", "PEAK"})) {
        s_.acq_type = *w;
        return std::nullopt;
      }
    } else if (is("ACQuire:AVERage")) {
      if (auto on = on_off(a0)) {
        s_.averaging = *on;
        return std::nullopt;
      }
    } else if (is("ACQuire:COUNt")) {
      auto v = text::parse_int(a0);
      if (v && *v >= 1 && *v <= 4096) s_.average_count = static_cast<int>(*v);
      else error("-222,\"Data out of range\"");
      return std::nullopt;
    } else if (fam == Family::sampling && is("SYSTem:MODE")) {
      if (auto w = one_of(a0, {"EYE", "OSCilloscope", "TDR", "JITTer"})) {
        s_.mode = *w;
        return std::nullopt;
      }
    } else if (is("WMEMory#:DISPlay")) {
      if (on_off(a0) && n[0] >= 1 && n[0] <= 4) return std::nullopt;
    } else if (is("WMEMory#:SAVE")) {
      const int mem = n[0];
      if (auto ch = channel_of(a0); ch && mem >= 1 && mem <= 4) {
        s_.memories[mem] = *ch;
        return std::nullopt;
      }
    } else if (is("CHANnel#:IMPedance")) {
      if (ChannelState* ch = chan())
        if (auto w = one_of(a0, {"ONEMeg", "FIFTy"})) {
          ch->impedance = *w;
          return std::nullopt;
        }
    } else if (is("CHANnel#:DISPlay")) {
      if (ChannelState* ch = chan())
        if (auto on = on_off(a0)) {
          ch->shown = *on;
          return std::nullopt;
        }
    } else if (is("CHANnel#:INPut")) {
      if (ChannelState* ch = chan())
        if (auto w = one_of(a0, {"AC", "DC", "DC50", "LFR1", "LFR2"})) {
          ch->input = *w;
          return std::nullopt;
        }
    } else if (is("CHANnel#:SCALe")) {
      if (ChannelState* ch = chan())
        if (auto v = scpi::number(a0, "V"); v && *v >= 1e-4 && *v <= 100.0) {
          ch->scale = *v;
          return std::nullopt;
        }
    } else if (is("CHANnel#:OFFSet")) {
      if (ChannelState* ch = chan())
        if (auto v = scpi::number(a0, "V"); v && std::fabs(*v) <= 1000.0) {
          ch->offset = *v;
          return std::nullopt;
        }
    }
  }
  if (!q && level_source && args.size() == 2 && is("TRIGger:LEVel")) {
    auto v = scpi::number(args[1], "V");
    if (channel_of(a0) && v) {
      s_.trig_source = "CHAN" + std::to_string(*channel_of(a0));
      s_.trig_level = *v;
      return std::nullopt;
    }
  }
  const std::vector<std::string> nodes = text::split(c.header, ':');
  if (nodes.size() == 2 && scpi::is_word("MEASure", nodes[0])) {
    static const char* const kWhat[] = {"VPP", "VAVerage", "PHASe", "RISetime", "FALLtime", "FREQuency",
                                        "DELTatime", "DELay", "DEFine", "RESults", "CLEar", "SOURce"};
    for (const char* w : kWhat)
      if (auto what = one_of(nodes[1], {w})) return measure(*what, args, q);
  }
  if (nodes.size() == 2 && scpi::is_word("MARKer", nodes[0])) {
    if (!q && scpi::is_word("STATe", nodes[1]) && args.size() == 3 && one_of(args[1], {"MANual"}) &&
        one_of(args[2], {"TRACk"})) {
      int x = 0, y = 0;
      if (std::sscanf(text::upper(a0).c_str(), "X%dY%d", &x, &y) == 2 && x == y && x >= 1 && x <= 4) {
        s_.marker_source.emplace(x, 1);
        return std::nullopt;
      }
    } else if (auto r = marker(nodes, c.args, q)) {
      return r->empty() ? std::nullopt : r;
    }
  }
  unknown(t);
  return std::nullopt;
}

void register_devices() {
  for (const ScopeModel& m : scope_models()) {
    const ScopeModel* model = &m;
    sim::register_device(m.key, [model](const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
      std::array<Signal, 4> s{};
      s[0] = {0.0, 0.5, 1e6, 0.0};
      s[1] = {0.0, 0.5, 1e6, 90.0};
      for (const auto& [key, value] : o) {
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
  if (auto* w = dynamic_cast<sim::WrappedInstrument*>(instrument)) instrument = &w->inner();
  return dynamic_cast<Oscilloscope*>(instrument);
}

}  // namespace sim::oscope
