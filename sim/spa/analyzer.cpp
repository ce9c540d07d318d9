#include <algorithm>
#include <cmath>

#include "bench.h"
#include "c_locale.h"
#include "clock.h"
#include "faults.h"
#include "sim_spa.h"
#include "text.h"

namespace sim::spa {

// Built on each call, so a change of the bench signal shows on the next level; the bench tone is
// added only while it is on, with MHz turned into Hz.
std::vector<Tone> Spectrum::tones() const {
  std::vector<Tone> t = tones_;
  RfSignal s = sim::bench().signal_at(input_);
  if (s.on) t.push_back({s.freq_mhz * 1e6, s.power_dbm});
  return t;
}

// The RBW is held at 1 Hz or more so the log and the division stay finite. Worked example: at 1
// kHz RBW and 10 dB attenuation the floor is -150 + 30 = -120 dBm. A tone half an RBW away (x = 1)
// adds half its power, 3 dB down, and tones 40 half-RBWs or more away are skipped.
double Spectrum::level(double hz, double rbw_hz, double atten_db) const {
  const double rbw = std::max(rbw_hz, 1.0);
  // The floor rises with the attenuation above 10 dB, as the mixer level falls.
  double mw = std::pow(10.0, (-150.0 + 10.0 * std::log10(rbw) + std::max(0.0, atten_db - 10.0)) / 10.0);
  for (const Tone& t : tones()) {
    const double x = (hz - t.hz) / (rbw / 2.0);
    if (std::fabs(x) < 40.0) mw += std::pow(10.0, t.dbm / 10.0) * std::exp(-std::log(2.0) * x * x);
  }
  return 10.0 * std::log10(mw);
}

// Bounds are inclusive and the ceiling is strict. Among equal levels the first tone found wins,
// and with no tone in range the result is empty.
std::optional<Tone> Spectrum::peak(double lo, double hi, double below_dbm) const {
  std::optional<Tone> best;
  for (const Tone& t : tones())
    if (t.hz >= lo && t.hz <= hi && t.dbm < below_dbm && (!best || t.dbm > best->dbm)) best = t;
  return best;
}

// The base gets false as its third argument only for families 856 and 859.
Analyzer::Analyzer(const Model& m, const std::string& input)
    : sim::phasenoise::Analyzer("spectrum analyzer " + m.idn, m.idn, m.family != 856 && m.family != 859),
      model_(m),
      spectrum_(input) {
  // A few spurs of the bench's own: a reference leak and a harmonic.
  spectrum_.set_tones({{50e6, -60.0}, {100e6, -72.0}});
  reset();
  // The reset run by the constructor is not counted.
  s_.resets = 0;
}

// Worked example: for a model from 3 Hz to 26.5 GHz the span becomes 3 GHz and the centre 1.5 GHz
// + 3 Hz, so the sweep starts at the model's lowest frequency. The mode survives only under
// preset_mode, while the waveform setup and reset counts always survive.
void Analyzer::reset() {
  // With the preset type MODE a reset presets the measurement mode in use, not the analyzer.
  const bool keep_mode = s_.preset_mode;
  const std::string mode = s_.mode;
  const int setups = s_.waveform_setups, resets = s_.resets;
  s_ = Settings{};
  if (keep_mode) s_.mode = mode;
  s_.preset_mode = keep_mode;
  s_.waveform_setups = setups;
  s_.resets = resets;
  s_.points = model_.points;
  s_.span_hz = std::min(3e9, model_.top_hz - model_.min_hz);
  s_.centre_hz = model_.min_hz + s_.span_hz / 2.0;
  ++s_.resets;
  last_.clear();
}

Settings Analyzer::settings() const {
  std::lock_guard lock(m_);
  return s_;
}

void Analyzer::set_block_fault(BlockFault f) {
  std::lock_guard lock(m_);
  block_fault_ = f;
}

void Analyzer::set_marker_fault(MarkerFault f) {
  std::lock_guard lock(m_);
  marker_fault_ = f;
}

void Analyzer::set_text_decimals(int decimals) {
  std::lock_guard lock(m_);
  text_decimals_ = decimals;
}

// Values are comma separated with no trailing comma. With 3 decimals, -50.25 gives "-5.025E+01".
std::string Analyzer::text_trace(const std::vector<double>& values) const {
  std::string out;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k) out += ',';
    out += StrPrintfC("%.*E", text_decimals_, values[k]);
  }
  return out;
}

std::string Analyzer::marker_reply(std::string value) const {
  switch (marker_fault_) {
    case MarkerFault::not_a_number: return "9.91E+37";
    case MarkerFault::word: return "OFF";
    case MarkerFault::none: break;
  }
  return value;
}

double Analyzer::start_hz() const { return s_.centre_hz - s_.span_hz / 2.0; }
double Analyzer::stop_hz() const { return s_.centre_hz + s_.span_hz / 2.0; }

// Points run evenly from start to stop, both included: 3 points over 0 to 1 MHz give 0, 0.5 and 1
// MHz. A single point sits at the centre, and zero points give an empty vector.
std::vector<double> Analyzer::point_freqs() const {
  std::vector<double> f(static_cast<std::size_t>(s_.points));
  for (int k = 0; k < s_.points; ++k)
    f[static_cast<std::size_t>(k)] = s_.points > 1 ? start_hz() + k * s_.span_hz / (s_.points - 1) : s_.centre_hz;
  return f;
}

// An explicit sweep time wins. Otherwise 2·span/RBW² applies, clamped to 1 ms to 100 s: a 3 GHz
// span at 1 MHz RBW gives 6 ms.
double Analyzer::auto_sweep_s() const {
  if (s_.sweep_s > 0.0) return s_.sweep_s;
  return std::clamp(2.0 * s_.span_hz / (s_.rbw_hz * s_.rbw_hz), 0.001, 100.0);
}

void Analyzer::sweep() {
  start_sweep(auto_sweep_s());
  std::vector<double> now;
  for (double hz : point_freqs()) now.push_back(spectrum_.level(hz, s_.rbw_hz, s_.atten_db));
  // Max hold applies only against a previous trace of the same length, so a change of point count
  // starts the hold anew.
  const bool hold = s_.trace_mode[1] == "MAXH" && last_.size() == now.size();
  if (hold)
    for (std::size_t k = 0; k < now.size(); ++k) now[k] = std::max(now[k], last_[k]);
  last_ = std::move(now);
}

std::vector<double> Analyzer::trace() const {
  std::lock_guard lock(m_);
  return current_trace();
}

// Definite-length block: "#", the count of length digits, the length and the data, e.g. 1200 bytes
// give "#41200". short_block cuts half of the data off the end, and too_long claims 99999999 bytes
// whatever the data holds.
std::string Analyzer::block(const std::string& data) const {
  std::string length = std::to_string(data.size());
  if (block_fault_ == BlockFault::too_long) length = "99999999";
  std::string b = "#" + std::to_string(length.size()) + length + data;
  switch (block_fault_) {
    case BlockFault::short_block: b.resize(b.size() - data.size() / 2); break;
    case BlockFault::no_hash: b[0] = '$'; break;
    case BlockFault::bad_digit: b[1] = '0'; break;
    default: break;
  }
  return b;
}

namespace {

// Any option with an unknown or malformed value makes the whole device fail (nullptr) rather than
// being ignored.
std::shared_ptr<Instrument> with_options(std::shared_ptr<Analyzer> a, const sim::Options& o) {
  if (!sim::phasenoise::sweep_option(*a, o)) return nullptr;
  if (auto it = o.find("block"); it != o.end()) {
    static const std::map<std::string, BlockFault> faults = {{"short", BlockFault::short_block},
                                                             {"nohash", BlockFault::no_hash},
                                                             {"digit", BlockFault::bad_digit},
                                                             {"long", BlockFault::too_long}};
    auto f = faults.find(it->second);
    if (f == faults.end()) return nullptr;
    a->set_block_fault(f->second);
  }
  if (auto it = o.find("marker"); it != o.end()) {
    if (it->second != "nan" && it->second != "word") return nullptr;
    a->set_marker_fault(it->second == "nan" ? MarkerFault::not_a_number : MarkerFault::word);
  }
  if (auto it = o.find("digits"); it != o.end()) {
    auto d = platform::text::parse_int(it->second, 0, 30);
    if (!d) return nullptr;
    a->set_text_decimals(static_cast<int>(*d));
  }
  return sim::with_fault_option(a, o);
}

struct Kind {
  const char* name;
  Model model;
};

// Fields are identity, family, lowest frequency, top frequency and points. The model letter at
// index 4, or 5 for the HP names, selects the top frequency, and every listed model has a key in
// its table.
std::vector<Kind> kinds() {
  const char* hp = "Hewlett-Packard,";
  const char* ag = "Agilent Technologies,";
  std::vector<Kind> k;
  for (const char* m : {"E4401B", "E4402B", "E4403B", "E4404B", "E4405B", "E4406A", "E4407B"}) {
    static const std::map<char, double> top = {{'1', 1.5e9}, {'2', 3e9}, {'3', 3e9}, {'4', 6.7e9},
                                               {'5', 13.2e9}, {'6', 4e9}, {'7', 26.5e9}};
    k.push_back({m, {std::string(hp) + m + ",US39440499,A.14.01", 440, 9e3, top.at(m[4]), 401}});
  }
  for (const char* m : {"E4440A", "E4443A", "E4445A", "E4446A", "E4447A", "E4448A"}) {
    static const std::map<char, double> top = {{'0', 26.5e9}, {'3', 6.7e9}, {'5', 13.2e9},
                                               {'6', 44e9},   {'7', 42.98e9}, {'8', 50e9}};
    k.push_back({m, {std::string(ag) + m + ",MY44021234,A.11.01", 444, 3.0, top.at(m[4]), 601}});
  }
  k.push_back({"E5052B", {std::string(ag) + "E5052B,MY46100123,A.03.10", 505, 10.0, 7e9, 401}});
  for (const char* m : {"HP8560E", "HP8561E", "HP8562E", "HP8563E", "HP8564E", "HP8565E"}) {
    static const std::map<char, double> top = {{'0', 2.9e9}, {'1', 6.5e9}, {'2', 13.2e9},
                                               {'3', 26.5e9}, {'4', 40e9}, {'5', 50e9}};
    k.push_back({m, {m, 856, 30.0, top.at(m[5]), 601}});
  }
  for (const char* m : {"HP8590L", "HP8591E", "HP8592L", "HP8593E", "HP8594E", "HP8595E", "HP8596E"}) {
    static const std::map<char, double> top = {{'0', 1.8e9}, {'1', 1.8e9}, {'2', 22e9}, {'3', 22e9},
                                               {'4', 2.9e9}, {'5', 6.5e9}, {'6', 12.8e9}};
    // Only HP8593E starts at 2.75 GHz; the others start at 9 kHz.
    k.push_back({m, {m, 859, m[5] == '3' ? 2.75e9 : 9e3, top.at(m[5]), 401}});
  }
  k.push_back({"N9020A", {std::string(ag) + "N9020A,MY48010101,A.05.01", 902, 20.0, 26.5e9, 1001}});
  k.push_back({"N9010A", {std::string(ag) + "N9010A,MY48010102,A.05.01", 902, 9e3, 13.6e9, 1001}});
  k.push_back({"N9030A", {std::string(ag) + "N9030A,MY48010103,A.05.01", 902, 3.0, 26.5e9, 1001}});
  k.push_back({"N9320B", {std::string(ag) + "N9320B,CN0123456,A.01.10", 932, 9e3, 3e9, 401}});
  return k;
}

// A top frequency must lie above the lowest one. A point count from 1 to 100000 is refused
// outright for families 856, 859 and 440, and the input defaults to "spa.in".
std::shared_ptr<Instrument> make(Model m, const sim::Options& o) {
  auto number = [&](const char* key) -> std::optional<double> {
    auto it = o.find(key);
    if (it == o.end()) return std::nullopt;
    return platform::text::parse_number(it->second);
  };
  if (o.count("top")) {
    auto top = number("top");
    if (!top || *top <= m.min_hz) return nullptr;
    m.top_hz = *top;
  }
  if (o.count("points")) {
    auto p = number("points");
    if (!p || *p < 1 || *p > 100000 || m.family == 856 || m.family == 859 || m.family == 440)
      return nullptr;
    m.points = static_cast<int>(*p);
  }
  const std::string input = o.count("input") ? o.at("input") : "spa.in";
  std::shared_ptr<Analyzer> a;
  if (m.family == 505) a = std::make_shared<SsaAnalyzer>(m, input);
  else if (m.family == 856 || m.family == 859) a = std::make_shared<LegacyAnalyzer>(m, input);
  else a = std::make_shared<ScpiAnalyzer>(m, input);
  return with_options(a, o);
}

}  // namespace

// Names are lowercased, so "E4440A" registers as "spa-e4440a". Each lambda holds its own copy of
// the model.
void register_devices() {
  for (const Kind& k : kinds()) {
    Model m = k.model;
    sim::register_device("spa-" + platform::text::lower(k.name), [m](const sim::Options& o) { return make(m, o); });
  }
  sim::register_device("spa", [](const sim::Options& o) -> std::shared_ptr<Instrument> {
    auto fam = o.find("family");
    const std::string idn = o.count("idn") ? o.at("idn") : "ACME,SA-1,0,1.0";
    // An identity holding ';' or a line feed is refused.
    if (idn.find_first_of(";\n") != std::string::npos) return nullptr;
    const std::string family = fam == o.end() ? "scpi" : fam->second;
    Model m{idn, 444, 3.0, 26.5e9, 601};
    if (family == "ssa") m = {idn, 505, 10.0, 7e9, 401};
    else if (family == "legacy") m = {idn, 856, 30.0, 2.9e9, 601};
    else if (family != "scpi") return nullptr;
    return make(m, o);
  });
}

// Unwraps one layer of WrappedInstrument. It gives nullptr when what lies beneath is no Analyzer.
Analyzer* analyzer_of(sim::Instrument* instrument) {
  if (auto* w = dynamic_cast<sim::WrappedInstrument*>(instrument)) instrument = &w->inner();
  return dynamic_cast<Analyzer*>(instrument);
}

}  // namespace sim::spa

namespace sim::spa {

void Analyzer::set_centre(double hz) {
  // The centre holds; the span narrows to stay within the range.
  s_.centre_hz = std::clamp(hz, model_.min_hz, model_.top_hz);
  // Worked example: on 3 Hz to 26.5 GHz with a 3 GHz span, a centre of 1 GHz narrows the span to 2
  // GHz less 6 Hz.
  s_.span_hz = std::min({s_.span_hz, 2.0 * (s_.centre_hz - model_.min_hz), 2.0 * (model_.top_hz - s_.centre_hz)});
  last_.clear();
}

void Analyzer::set_span(double hz) {
  s_.span_hz = std::min(hz, model_.top_hz - model_.min_hz);
  // Unlike set_centre, clamping the edges here may move the centre. With a centre of 1 GHz and an
  // asked span of 3 GHz, the start clamps to 3 Hz and the centre moves to about 1.25 GHz.
  set_start_stop(start_hz(), stop_hz());
}

void Analyzer::set_start_stop(double start, double stop) {
  start = std::clamp(start, model_.min_hz, model_.top_hz);
  stop = std::clamp(stop, model_.min_hz, model_.top_hz);
  // A stop below the start collapses to a zero span at the start.
  if (stop < start) stop = start;
  s_.centre_hz = (start + stop) / 2.0;
  s_.span_hz = stop - start;
  last_.clear();
}

// Without a stored sweep the levels are computed now but not kept, since the method is const.
std::vector<double> Analyzer::current_trace() const {
  if (!last_.empty()) return last_;
  std::vector<double> now;
  for (double hz : point_freqs()) now.push_back(spectrum_.level(hz, s_.rbw_hz, s_.atten_db));
  return now;
}

// Snaps to the nearest point frequency, and on a tie the lower one wins. With no points the marker
// keeps the asked frequency.
void Analyzer::place_marker(double hz) {
  const std::vector<double> f = point_freqs();
  std::size_t best = 0;
  for (std::size_t k = 1; k < f.size(); ++k)
    if (std::fabs(f[k] - hz) < std::fabs(f[best] - hz)) best = k;
  s_.marker_hz = f.empty() ? hz : f[best];
}

double Analyzer::marker_level() const {
  const std::vector<double> f = point_freqs();
  const std::vector<double> t = current_trace();
  for (std::size_t k = 0; k < f.size() && k < t.size(); ++k)
    if (f[k] == s_.marker_hz) {
      // Noise is given per hertz: at 1 kHz RBW, 30 dB is taken off.
      if (s_.marker_func == "NOISE") return t[k] - 10.0 * std::log10(s_.rbw_hz);
      return t[k];
    }
  return spectrum_.level(s_.marker_hz, s_.rbw_hz, s_.atten_db);
}

// The first of equal maxima wins; with an empty trace the marker stays.
void Analyzer::peak_search() {
  const std::vector<double> f = point_freqs();
  const std::vector<double> t = current_trace();
  std::size_t best = 0;
  for (std::size_t k = 1; k < t.size(); ++k)
    if (t[k] > t[best]) best = k;
  if (best < f.size()) s_.marker_hz = f[best];
}

void Analyzer::next_peak() {
  const std::vector<double> f = point_freqs();
  const std::vector<double> t = current_trace();
  const double now = marker_level();
  std::optional<std::size_t> best;
  for (std::size_t k = 0; k < t.size() && k < f.size(); ++k) {
    // Plateaus count as local peaks, and each end is compared only with its one neighbour.
    const bool local = (k == 0 || t[k] >= t[k - 1]) && (k + 1 == t.size() || t[k] >= t[k + 1]);
    // The next peak lies strictly below the present marker level and above the threshold. If no
    // peak qualifies, the marker stays put.
    if (local && t[k] < now && t[k] > s_.peak_threshold && (!best || t[k] > t[*best])) best = k;
  }
  if (best) s_.marker_hz = f[*best];
}

}  // namespace sim::spa
