#include "sim_nfa.h"

#include <charconv>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "bench.h"
#include "clock.h"
#include "text.h"

namespace sim::nfa {

namespace text = platform::text;
using scpi::word_is;

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();
constexpr int kMaxPoints = 401;
constexpr std::size_t kQueueSize = 30;
constexpr char kLearnMagic[] = "NFA-LEARN";
constexpr std::size_t kLearnHeader = 16;  // "SYST:SET #5nnnnn"

// The smart noise source's own table (N4000A: a 6 dB source).
const std::vector<std::pair<double, std::string>> kSmartTable = {
    {10e6, "5.61"}, {100e6, "5.48"}, {1e9, "5.32"}, {2e9, "5.29"}, {6e9, "5.34"}, {18e9, "5.12"}, {26.5e9, "4.86"}};

std::string fmt17(double v) {
  char tmp[40];
  std::snprintf(tmp, sizeof tmp, "%.17g", v);
  return tmp;
}

std::optional<double> hz(std::string_view arg) { return scpi::number(arg, scpi::frequency_units()); }

// One of the keywords (long forms) as its canonical short form, or nothing.
std::optional<std::string> keyword(std::string_view arg, std::initializer_list<const char*> long_forms) {
  for (const char* l : long_forms) {
    if (word_is(text::trim_view(arg), l)) {
      std::string s;
      for (const char* p = l; *p && !(*p >= 'a' && *p <= 'z'); ++p) s += *p;
      return s;
    }
  }
  return std::nullopt;
}

// Learn-string settings as key=value lines; values escape backslash, line feed and NUL.
std::string escape(std::string_view v) {
  std::string o;
  for (char c : v) {
    if (c == '\\') o += "\\\\";
    else if (c == '\n') o += "\\n";
    else if (c == '\0') o += "\\0";
    else o += c;
  }
  return o;
}

std::string unescape(std::string_view v) {
  std::string o;
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (v[k] == '\\' && k + 1 < v.size()) {
      char n = v[++k];
      o += n == 'n' ? '\n' : n == '0' ? '\0' : n;
    } else {
      o += v[k];
    }
  }
  return o;
}

template <class T>
std::string join_pairs(const std::vector<std::pair<double, T>>& v) {
  std::string o;
  for (const auto& [f, x] : v) {
    if (!o.empty()) o += '|';
    if constexpr (std::is_same_v<T, std::string>) o += fmt17(f) + ":" + x;
    else o += fmt17(f) + ":" + fmt17(x);
  }
  return o;
}

std::map<std::string, std::string> to_map(const Settings& s) {
  std::map<std::string, std::string> m;
  m["freq_mode"] = s.freq_mode;
  m["fixed_hz"] = fmt17(s.fixed_hz);
  m["start_hz"] = fmt17(s.start_hz);
  m["stop_hz"] = fmt17(s.stop_hz);
  m["points"] = std::to_string(s.points);
  std::string list;
  for (double f : s.list_hz) list += (list.empty() ? "" : ",") + fmt17(f);
  m["list_hz"] = list;
  m["bandwidth"] = s.bandwidth;
  m["dut"] = s.dut;
  m["system_downconv"] = s.system_downconv ? "1" : "0";
  for (const auto& [k, v] : s.lo_offset) m["lo_offset." + k] = v;
  for (const auto& [k, v] : s.lo_freq_hz) m["lo_freq_hz." + k] = fmt17(v);
  for (const auto& [k, v] : s.if_freq_hz) m["if_freq_hz." + k] = fmt17(v);
  for (const auto& [k, v] : s.lo_sweep) m["lo_sweep." + k] = v;
  m["lo_min_hz"] = fmt17(s.lo_min_hz);
  m["lo_max_hz"] = fmt17(s.lo_max_hz);
  m["lo_power_dbm"] = fmt17(s.lo_power_dbm);
  m["lo_control"] = s.lo_control ? "1" : "0";
  m["lo_address"] = std::to_string(s.lo_address);
  m["lo_type"] = s.lo_type;
  m["lo_aux"] = s.lo_aux;
  m["lo_pow_prefix"] = s.lo_pow_prefix;
  m["lo_pow_suffix"] = s.lo_pow_suffix;
  m["lo_freq_prefix"] = s.lo_freq_prefix;
  m["lo_freq_suffix"] = s.lo_freq_suffix;
  m["display_corrected"] = s.display_corrected ? "1" : "0";
  m["display_format"] = s.display_format;
  m["avg_count"] = std::to_string(s.avg_count);
  m["avg_on"] = s.avg_on ? "1" : "0";
  m["avg_mode"] = s.avg_mode;
  m["enr_mode"] = s.enr_mode;
  m["enr_common"] = s.enr_common ? "1" : "0";
  m["enr_id"] = s.enr_id;
  m["enr_serial"] = s.enr_serial;
  m["enr"] = join_pairs(s.enr);
  for (const auto& [name, side] : {std::pair<const char*, const LossSide*>{"before", &s.before}, {"after", &s.after}}) {
    const std::string p = std::string("loss_") + name + ".";
    m[p + "table"] = side->table ? "1" : "0";
    m[p + "on"] = side->on ? "1" : "0";
    m[p + "value_db"] = fmt17(side->value_db);
    m[p + "points"] = join_pairs(side->points);
    m[p + "temperature_k"] = fmt17(side->temperature_k);
  }
  m["preamp"] = s.preamp ? "1" : "0";
  m["oper_enable"] = std::to_string(s.oper_enable);
  m["continuous"] = s.continuous ? "1" : "0";
  m["calibrated"] = s.calibrated ? "1" : "0";
  return m;
}

bool from_map(const std::map<std::string, std::string>& m, Settings& s) {
  bool ok = true;
  auto str = [&](const char* k) -> std::string {
    auto it = m.find(k);
    if (it == m.end()) {
      ok = false;
      return {};
    }
    return it->second;
  };
  auto num = [&](const char* k) {
    auto v = text::parse_number(str(k));
    if (!v) ok = false;
    return v.value_or(0.0);
  };
  auto integer = [&](const char* k) {
    auto v = text::parse_int32(str(k));
    if (!v) ok = false;
    return v.value_or(0);
  };
  auto flag = [&](const char* k) { return str(k) == "1"; };
  auto pairs_of = [&](const std::string& v, auto& out) {
    out.clear();
    if (v.empty()) return;
    for (const std::string& item : text::split(v, '|')) {
      auto colon = item.find(':');
      auto f = text::parse_number(item.substr(0, colon == std::string::npos ? 0 : colon));
      if (!f || colon == std::string::npos) {
        ok = false;
        return;
      }
      std::string x = item.substr(colon + 1);
      using T = typename std::decay_t<decltype(out)>::value_type::second_type;
      if constexpr (std::is_same_v<T, std::string>) {
        out.push_back({*f, x});
      } else {
        auto d = text::parse_number(x);
        if (!d) ok = false;
        out.push_back({*f, d.value_or(0.0)});
      }
    }
  };
  s.freq_mode = str("freq_mode");
  s.fixed_hz = num("fixed_hz");
  s.start_hz = num("start_hz");
  s.stop_hz = num("stop_hz");
  s.points = integer("points");
  s.list_hz.clear();
  if (std::string l = str("list_hz"); !l.empty())
    for (const std::string& f : text::split(l, ',')) {
      auto v = text::parse_number(f);
      if (!v) ok = false;
      s.list_hz.push_back(v.value_or(0.0));
    }
  s.bandwidth = str("bandwidth");
  s.dut = str("dut");
  s.system_downconv = flag("system_downconv");
  s.lo_offset.clear();
  s.lo_freq_hz.clear();
  s.if_freq_hz.clear();
  s.lo_sweep.clear();
  for (const auto& [k, v] : m) {
    auto dot = k.find('.');
    if (dot == std::string::npos) continue;
    std::string head = k.substr(0, dot), ctx = k.substr(dot + 1);
    if (head == "lo_offset") s.lo_offset[ctx] = v;
    else if (head == "lo_sweep") s.lo_sweep[ctx] = v;
    else if (head == "lo_freq_hz" || head == "if_freq_hz") {
      auto d = text::parse_number(v);
      if (!d) ok = false;
      (head == "lo_freq_hz" ? s.lo_freq_hz : s.if_freq_hz)[ctx] = d.value_or(0.0);
    }
  }
  s.lo_min_hz = num("lo_min_hz");
  s.lo_max_hz = num("lo_max_hz");
  s.lo_power_dbm = num("lo_power_dbm");
  s.lo_control = flag("lo_control");
  s.lo_address = integer("lo_address");
  s.lo_type = str("lo_type");
  s.lo_aux = str("lo_aux");
  s.lo_pow_prefix = str("lo_pow_prefix");
  s.lo_pow_suffix = str("lo_pow_suffix");
  s.lo_freq_prefix = str("lo_freq_prefix");
  s.lo_freq_suffix = str("lo_freq_suffix");
  s.display_corrected = flag("display_corrected");
  s.display_format = str("display_format");
  s.avg_count = integer("avg_count");
  s.avg_on = flag("avg_on");
  s.avg_mode = str("avg_mode");
  s.enr_mode = str("enr_mode");
  s.enr_common = flag("enr_common");
  s.enr_id = str("enr_id");
  s.enr_serial = str("enr_serial");
  pairs_of(str("enr"), s.enr);
  for (auto [name, side] : {std::pair<const char*, LossSide*>{"loss_before.", &s.before}, {"loss_after.", &s.after}}) {
    const std::string p = name;
    side->table = flag((p + "table").c_str());
    side->on = flag((p + "on").c_str());
    side->value_db = num((p + "value_db").c_str());
    pairs_of(str((p + "points").c_str()), side->points);
    side->temperature_k = num((p + "temperature_k").c_str());
  }
  s.preamp = flag("preamp");
  s.oper_enable = integer("oper_enable");
  s.continuous = flag("continuous");
  s.calibrated = flag("calibrated");
  return ok;
}

std::uint32_t checksum(std::string_view bytes) {
  std::uint32_t sum = 0;
  for (unsigned char c : bytes) sum = sum * 31u + c;
  return sum;
}

double interpolate(const std::vector<std::pair<double, double>>& pts, double f) {
  if (pts.empty()) return 0.0;
  auto sorted = pts;
  std::sort(sorted.begin(), sorted.end());
  if (f <= sorted.front().first) return sorted.front().second;
  if (f >= sorted.back().first) return sorted.back().second;
  for (std::size_t k = 1; k < sorted.size(); ++k) {
    if (f <= sorted[k].first) {
      const auto& [f0, v0] = sorted[k - 1];
      const auto& [f1, v1] = sorted[k];
      return f1 == f0 ? v1 : v0 + (v1 - v0) * (f - f0) / (f1 - f0);
    }
  }
  return sorted.back().second;
}

// Pairs of numbers "a,b,a,b"; the second of each kept as its text too.
std::optional<std::vector<std::pair<double, std::string>>> number_pairs(std::string_view args) {
  std::vector<std::string> a = scpi::split_args(args);
  if (a.empty() || a.size() % 2 != 0 || a.size() / 2 > kMaxPoints) return std::nullopt;
  std::vector<std::pair<double, std::string>> out;
  for (std::size_t k = 0; k < a.size(); k += 2) {
    auto f = hz(a[k]);
    auto v = scpi::number(a[k + 1]);
    if (!f || !v) return std::nullopt;
    out.push_back({*f, a[k + 1]});
  }
  return out;
}

}  // namespace

NoiseFigureAnalyzer::NoiseFigureAnalyzer(const NfaModel& model, Config config)
    : LineInstrument("noise-figure analyzer " + std::string(model.key)), model_(model), config_(std::move(config)) {
  // Over GPIB and USB a command ends at END: a learn string may hold line feeds.
  set_terminators(Port::gpib, Terminators{"", "\n"});
  set_terminators(Port::usb, Terminators{"", "\n"});
  nfigure_ = model_.family == Family::n897x || config_.nfigure;
  reset();
}

void NoiseFigureAnalyzer::reset() {
  Settings fresh;
  // The ENR tables are kept by the analyzer; a preset changes nothing in them.
  fresh.enr = s_.enr;
  fresh.enr_id = s_.enr_id;
  fresh.enr_serial = s_.enr_serial;
  fresh.fixed_hz = std::max(model_.fmin_hz, 10e6);
  fresh.start_hz = std::max(model_.fmin_hz, 10e6);
  fresh.stop_hz = model_.fmax_hz;
  fresh.lo_min_hz = 10e6;
  fresh.lo_max_hz = 26.5e9;
  s_ = fresh;
  cal_end_.reset();
  sweep_end_.reset();
  data_at_.reset();
  continuous_since_ = platform::clock::now();
}

std::string NoiseFigureAnalyzer::mode() const {
  std::lock_guard lock(m_);
  return nfigure_ ? "NFIGURE" : "SA";
}

Settings NoiseFigureAnalyzer::settings() const {
  std::lock_guard lock(m_);
  const_cast<NoiseFigureAnalyzer*>(this)->update();
  return s_;
}

bool NoiseFigureAnalyzer::calibrating() const {
  std::lock_guard lock(m_);
  const_cast<NoiseFigureAnalyzer*>(this)->update();
  return cal_end_.has_value();
}

bool NoiseFigureAnalyzer::measuring() const {
  std::lock_guard lock(m_);
  const_cast<NoiseFigureAnalyzer*>(this)->update();
  return s_.continuous || sweep_end_.has_value();
}

int NoiseFigureAnalyzer::calibrations_started() const {
  std::lock_guard lock(m_);
  return calibrations_;
}

int NoiseFigureAnalyzer::sweeps_started() const {
  std::lock_guard lock(m_);
  return sweeps_;
}

std::vector<std::string> NoiseFigureAnalyzer::rejected() const {
  std::lock_guard lock(m_);
  return rejected_;
}

std::vector<std::string> NoiseFigureAnalyzer::disk() const {
  std::lock_guard lock(m_);
  std::vector<std::string> names;
  for (const auto& [k, v] : disk_) names.push_back(v.first);
  return names;
}

void NoiseFigureAnalyzer::set_calibration(double seconds, bool never) {
  std::lock_guard lock(m_);
  config_.cal_s = seconds;
  config_.cal_never = never;
}

void NoiseFigureAnalyzer::update() {
  const double now = platform::clock::now();
  if (cal_end_ && now >= *cal_end_) {
    cal_end_.reset();
    s_.calibrated = true;
  }
  if (sweep_end_ && now >= *sweep_end_) {
    data_at_ = *sweep_end_;
    sweep_end_.reset();
  }
}

double NoiseFigureAnalyzer::sweep_time() const {
  if (config_.sweep_never) return kNever;
  return config_.sweep_s * (s_.avg_on ? std::max(1, s_.avg_count) : 1);
}

bool NoiseFigureAnalyzer::data_ready() const {
  if (cal_end_) return false;
  if (data_at_) return true;
  return s_.continuous && platform::clock::now() >= continuous_since_ + sweep_time();
}

void NoiseFigureAnalyzer::error(int code, const char* what, const std::string& cmd) {
  rejected_.push_back(cmd);
  if (errors_.size() >= kQueueSize) {
    errors_.back() = {-350, "Queue overflow"};
    return;
  }
  errors_.push_back({code, what});
}

std::vector<double> NoiseFigureAnalyzer::frequencies() const {
  if (s_.freq_mode == "FIX") return {s_.fixed_hz};
  if (s_.freq_mode == "LIST") return s_.list_hz;
  std::vector<double> f;
  const int n = std::max(1, s_.points);
  for (int k = 0; k < n; ++k) f.push_back(n == 1 ? s_.start_hz : s_.start_hz + (s_.stop_hz - s_.start_hz) * k / (n - 1));
  return f;
}

double NoiseFigureAnalyzer::loss_comp(const LossSide& side, double f) const {
  if (!side.on) return 0.0;
  if (!side.table) return side.value_db;
  std::vector<std::pair<double, double>> pts = side.points;
  return interpolate(pts, f);
}

double NoiseFigureAnalyzer::system_nf_db(double f) const {
  const DutModel& d = config_.dut;
  const double ghz = f / 1e9;
  const double front_nf = d.loss_before_db + d.nf_db + d.nf_slope * ghz;
  const double front_gain = d.gain_db + d.gain_slope * ghz - d.loss_before_db - d.loss_after_db;
  const double f1 = std::pow(10.0, front_nf / 10.0);
  const double f2 = std::pow(10.0, config_.second_nf_db / 10.0);
  const double g1 = std::pow(10.0, front_gain / 10.0);
  return 10.0 * std::log10(f1 + (f2 - 1.0) / g1);
}

double NoiseFigureAnalyzer::corrected_nf_db(double f) const {
  std::lock_guard lock(m_);
  const DutModel& d = config_.dut;
  if (!s_.calibrated) return system_nf_db(f);
  return d.loss_before_db + d.nf_db + d.nf_slope * f / 1e9 - loss_comp(s_.before, f);
}

double NoiseFigureAnalyzer::corrected_gain_db(double f) const {
  std::lock_guard lock(m_);
  const DutModel& d = config_.dut;
  return d.gain_db + d.gain_slope * f / 1e9 - d.loss_before_db - d.loss_after_db + loss_comp(s_.before, f) +
         loss_comp(s_.after, f);
}

std::string NoiseFigureAnalyzer::learn_data() const {
  std::lock_guard lock(m_);
  const char sep = config_.lrn_lf ? '\n' : '\x1e';
  const std::size_t sum_size = config_.lrn_lf ? 4 : 8;
  std::string body = std::string(kLearnMagic, sizeof kLearnMagic) + std::string(model_.key) + '\0';
  for (const auto& [k, v] : to_map(s_)) body += k + "=" + escape(v) + sep;
  body += '\0';
  const std::size_t total = config_.lrn_bytes > kLearnHeader + 1 ? config_.lrn_bytes - kLearnHeader - 1 : 0;
  if (body.size() + sum_size < total) body.append(total - body.size() - sum_size, '\0');
  const std::uint32_t sum = checksum(body);
  if (config_.lrn_lf) {
    for (int k = 0; k < 4; ++k) body += static_cast<char>((sum >> (8 * k)) & 0xFF);
  } else {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(sum));
    body += hex;
  }
  return body;
}

bool NoiseFigureAnalyzer::learn_restore(std::string_view data, const std::string& cmd) {
  const std::string magic(kLearnMagic, sizeof kLearnMagic);
  const std::string model = std::string(model_.key) + '\0';
  const std::size_t sum_size = config_.lrn_lf ? 4 : 8;
  if (data.size() < magic.size() + model.size() + sum_size + 1 || data.substr(0, magic.size()) != magic) {
    error(-161, "Invalid block data", cmd);
    return false;
  }
  std::string_view body = data.substr(0, data.size() - sum_size);
  std::uint32_t sum = 0;
  if (config_.lrn_lf) {
    for (int k = 0; k < 4; ++k) sum |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[body.size() + k])) << (8 * k);
  } else {
    const std::string_view hex = data.substr(body.size());
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), sum, 16);
    if (ec != std::errc() || end != hex.data() + hex.size()) {
      error(-161, "Invalid block data", cmd);
      return false;
    }
  }
  if (sum != checksum(body)) {
    error(-161, "Invalid block data", cmd);
    return false;
  }
  if (body.substr(magic.size(), model.size()) != model) {
    error(-221, "Settings conflict;learn string of another model", cmd);
    return false;
  }
  std::string_view rest = body.substr(magic.size() + model.size());
  rest = rest.substr(0, rest.find('\0'));
  std::map<std::string, std::string> m;
  for (const std::string& line : text::split(rest, config_.lrn_lf ? '\n' : '\x1e')) {
    if (line.empty()) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) {
      error(-161, "Invalid block data", cmd);
      return false;
    }
    m[line.substr(0, eq)] = unescape(std::string_view(line).substr(eq + 1));
  }
  Settings restored;
  if (!from_map(m, restored)) {
    error(-161, "Invalid block data", cmd);
    return false;
  }
  s_ = restored;
  cal_end_.reset();
  sweep_end_.reset();
  data_at_.reset();
  continuous_since_ = platform::clock::now();
  return true;
}

std::optional<std::string> NoiseFigureAnalyzer::opc(const std::string&) {
  // Answers once every operation under way has finished; one that never does gets no answer.
  const double now = platform::clock::now();
  double until = now;
  if (cal_end_) until = std::max(until, *cal_end_);
  if (sweep_end_) until = std::max(until, *sweep_end_);
  if (std::isinf(until)) return std::nullopt;
  if (until > now) platform::clock::spend(until - now);
  update();
  return std::string("1");
}

std::optional<std::string> NoiseFigureAnalyzer::command(const std::string& line) {
  std::lock_guard lock(m_);
  update();
  // A learn string is binary: it is taken whole, up to its final ';'.
  std::string_view v = line;
  while (!v.empty() && text::is_space(v.front())) v.remove_prefix(1);
  if (!v.empty() && v.front() == ':') v.remove_prefix(1);
  std::size_t blank = v.find(' ');
  if (blank != std::string_view::npos && scpi::header_is(v.substr(0, blank), "SYSTem:SET")) {
    std::string_view data = v.substr(blank + 1);
    std::size_t semi = data.rfind(';');
    if (semi != std::string_view::npos && text::trim_view(data.substr(semi + 1)).empty()) data = data.substr(0, semi);
    if (!data.empty() && data.back() == '\n') data.remove_suffix(1);
    learn_restore(data, std::string(v.substr(0, blank)) + " <learn string>");
    return std::nullopt;
  }
  std::optional<std::string> reply;
  for (const std::string& c : scpi::split_message(line)) {
    auto r = one(c);
    if (r) reply = reply ? *reply + ";" + *r : *r;
  }
  return reply;
}

std::optional<std::string> NoiseFigureAnalyzer::one(const std::string& text_cmd) {
  const scpi::Command c = scpi::parse_command(text_cmd);
  const std::string& h = c.header;
  const std::string& a = c.args;
  auto is = [&](const char* pattern) { return scpi::header_is(h, pattern); };
  auto bad = [&](int code, const char* what) -> std::optional<std::string> {
    error(code, what, text_cmd);
    return std::nullopt;
  };
  auto undefined = [&] { return bad(-113, "Undefined header"); };
  auto out_of_range = [&] { return bad(-222, "Data out of range"); };
  auto illegal = [&] { return bad(-224, "Illegal parameter value"); };
  auto done = []() -> std::optional<std::string> { return std::nullopt; };
  // Behind a down-converter the frequencies are the system's inputs, up to 110 GHz.
  auto in_range = [&](double f) {
    const bool converter = s_.system_downconv || s_.dut != "AMPL";
    return f >= model_.fmin_hz && f <= (converter ? 110e9 : model_.fmax_hz);
  };
  const bool e444x = model_.family == Family::e444x;

  // IEEE 488.2 common commands and the system layer: in every mode.
  if (h == "*IDN" && c.query) return std::string(model_.idn);
  if (h == "*RST" && !c.query) {
    reset();
    return done();
  }
  if (h == "*CLS" && !c.query) {
    errors_.clear();
    return done();
  }
  if (h == "*OPC" && c.query) return opc(text_cmd);
  if (h == "*OPC" || h == "*WAI") return done();
  if (h == "*LRN" && c.query) {
    const std::string data = learn_data();
    char head[24];
    std::snprintf(head, sizeof head, "SYST:SET #5%05u", static_cast<unsigned>(data.size() % 100000));
    return std::string(head) + data;
  }
  if (is("SYSTem:ERRor[:NEXT]") && c.query) {
    if (errors_.empty()) return std::string("+0,\"No error\"");
    auto e = errors_.front();
    errors_.erase(errors_.begin());
    return std::to_string(e.first) + "," + scpi::quoted(e.second);
  }
  if (is("STATus:OPERation:CONDition") && c.query) {
    int bits = 0;
    if (cal_end_) bits |= 128;
    if (s_.continuous || sweep_end_) bits |= 16;
    return std::to_string(bits);
  }
  if (is("STATus:OPERation:ENABle")) {
    if (c.query) return std::to_string(s_.oper_enable);
    auto n = text::parse_int(a, 0, 32767);
    if (!n) return illegal();
    s_.oper_enable = static_cast<int>(*n);
    return done();
  }
  if (is("INSTrument[:SELect]")) {
    if (!e444x) return undefined();
    if (c.query) return std::string(nfigure_ ? "NFIGURE" : "SA");
    if (text::iequal(a, "NFIGURE") || text::iequal(a, "NFIG")) nfigure_ = true;
    else if (text::iequal(a, "SA")) nfigure_ = false;
    else return illegal();
    platform::clock::spend(2.0);  // the mode change
    return done();
  }
  if (is("POWer:GAIN[:STATe]")) {
    if (!e444x) return undefined();
    if (c.query) return std::string(s_.preamp ? "1" : "0");
    auto b = scpi::boolean(a);
    if (!b) return illegal();
    s_.preamp = *b;
    return done();
  }
  if (is("MMEMory:STORe:STATe") || is("MMEMory:LOAD:STATe") || is("MMEMory:DELete")) {
    if (c.query) return undefined();
    std::vector<std::string> args = scpi::split_args(a);
    const bool del = is("MMEMory:DELete");
    if (args.size() != (del ? 1u : 2u) || (!del && args[0] != "1")) return bad(-109, "Missing parameter");
    auto name = scpi::unquote(args.back());
    if (!name || name->empty()) return bad(-151, "Invalid string data");
    const std::string key = text::upper(*name);
    auto it = disk_.find(key);
    if (is("MMEMory:STORe:STATe")) {
      disk_[key] = {*name, s_};
    } else if (it == disk_.end()) {
      return bad(-256, "File name not found");
    } else if (del) {
      disk_.erase(it);
    } else {
      s_ = it->second.second;
      cal_end_.reset();
      sweep_end_.reset();
      data_at_.reset();
    }
    return done();
  }
  if (is("INITiate[:IMMediate]") && !c.query) {
    ++sweeps_;
    data_at_.reset();
    continuous_since_ = platform::clock::now();
    sweep_end_ = continuous_since_ + sweep_time();
    return done();
  }
  if (is("INITiate:CONTinuous")) {
    if (c.query) return std::string(s_.continuous ? "1" : "0");
    auto b = scpi::boolean(a);
    if (!b) return illegal();
    if (*b && !s_.continuous) continuous_since_ = platform::clock::now();
    if (!*b && s_.continuous && data_ready()) data_at_ = platform::clock::now();
    s_.continuous = *b;
    if (*b) sweep_end_.reset();
    return done();
  }
  if (is("ABORt") && !c.query) {
    sweep_end_.reset();
    if (s_.continuous) continuous_since_ = platform::clock::now();
    return done();
  }

  // The rest belongs to the noise-figure mode.
  if (!nfigure_) return undefined();

  if (is("[SENSe:]FREQuency:MODE")) {
    if (c.query) return s_.freq_mode;
    auto k = keyword(a, {"FIXed", "SWEep", "LIST"});
    if (!k) return illegal();
    s_.freq_mode = *k;
    return done();
  }
  if (is("[SENSe:]FREQuency:FIXed")) {
    if (c.query) return scpi::nr3(s_.fixed_hz);
    auto f = hz(a);
    if (!f) return illegal();
    if (!in_range(*f)) return out_of_range();
    s_.fixed_hz = *f;
    return done();
  }
  if (is("[SENSe:]FREQuency:STARt") || is("[SENSe:]FREQuency:STOP") || is("[SENSe:]FREQuency:CENTer") ||
      is("[SENSe:]FREQuency:SPAN")) {
    const bool start = is("[SENSe:]FREQuency:STARt"), stop = is("[SENSe:]FREQuency:STOP");
    const bool centre = is("[SENSe:]FREQuency:CENTer");
    if (c.query) {
      if (start) return scpi::nr3(s_.start_hz);
      if (stop) return scpi::nr3(s_.stop_hz);
      if (centre) return scpi::nr3((s_.start_hz + s_.stop_hz) / 2);
      return scpi::nr3(s_.stop_hz - s_.start_hz);
    }
    auto f = hz(a);
    if (!f) return illegal();
    double lo = s_.start_hz, hi = s_.stop_hz;
    if (start || stop) {
      (start ? lo : hi) = *f;
    } else {
      // A centre keeps the span, a span the centre, as far as the range lets them.
      const double c = centre ? *f : (lo + hi) / 2;
      if (!in_range(c) || (!centre && *f < 0)) return out_of_range();
      double half = (centre ? hi - lo : *f) / 2;
      half = std::min({half, c - model_.fmin_hz, model_.fmax_hz - c});
      lo = c - half;
      hi = c + half;
    }
    if (!in_range(lo) || !in_range(hi) || lo > hi) return out_of_range();
    s_.start_hz = lo;
    s_.stop_hz = hi;
    return done();
  }
  if (is("[SENSe:]SWEep:POINts")) {
    if (c.query) return scpi::nr1(s_.points);
    auto n = text::parse_int(a);
    if (!n) return illegal();
    if (*n < 2 || *n > kMaxPoints) return out_of_range();
    s_.points = static_cast<int>(*n);
    return done();
  }
  if (is("[SENSe:]FREQuency:LIST:DATA")) {
    if (c.query) {
      std::string r;
      for (double f : s_.list_hz) r += (r.empty() ? "" : ",") + scpi::nr3(f);
      return r;
    }
    std::vector<double> list;
    for (const std::string& item : scpi::split_args(a)) {
      auto f = hz(item);
      if (!f) return illegal();
      if (!in_range(*f)) return out_of_range();
      list.push_back(*f);
    }
    if (list.empty() || list.size() > static_cast<std::size_t>(kMaxPoints)) return out_of_range();
    s_.list_hz = list;
    return done();
  }
  if (is("[SENSe:]FREQuency:LIST:COUNt") && c.query) return scpi::nr1(static_cast<long long>(s_.list_hz.size()));
  if (is("[SENSe:]BWIDth[:RESolution]")) {
    if (!model_.bandwidth) return undefined();
    if (c.query) return s_.bandwidth;
    auto f = hz(a);
    static const double kWidths[] = {100e3, 200e3, 400e3, 1e6, 2e6, 4e6};
    if (!f || std::find(std::begin(kWidths), std::end(kWidths), *f) == std::end(kWidths)) return illegal();
    s_.bandwidth = text::upper(text::trim(a));
    return done();
  }
  if (is("[SENSe:]AVERage:COUNt")) {
    if (c.query) return scpi::nr1(s_.avg_count);
    auto n = text::parse_int(a);
    if (!n) return illegal();
    if (*n < 1 || *n > 999) return out_of_range();
    s_.avg_count = static_cast<int>(*n);
    return done();
  }
  if (is("[SENSe:]AVERage[:STATe]")) {
    if (c.query) return std::string(s_.avg_on ? "1" : "0");
    auto b = scpi::boolean(a);
    if (!b) return illegal();
    s_.avg_on = *b;
    return done();
  }
  if (is("[SENSe:]AVERage:MODE")) {
    if (!model_.averaging_mode) return undefined();
    if (c.query) return s_.avg_mode;
    auto k = keyword(a, {"POINt", "SWEep"});
    if (!k) return illegal();
    s_.avg_mode = *k;
    return done();
  }
  if (is("[SENSe:]CORRection:COLLect[:ACQuire]") && !c.query) {
    auto k = keyword(a, {"STANdard"});
    if (!k) return illegal();
    if (s_.enr_mode == "TABL" && s_.enr.empty()) return bad(-221, "Settings conflict;no ENR table");
    ++calibrations_;
    s_.calibrated = false;
    cal_end_ = config_.cal_never ? kNever : platform::clock::now() + config_.cal_s;
    return done();
  }
  if (is("[SENSe:]CORRection:ENR:MODE")) {
    if (c.query) return s_.enr_mode;
    auto k = keyword(a, {"TABLe", "SPOT"});
    if (!k) return illegal();
    s_.enr_mode = *k;
    return done();
  }
  if (is("[SENSe:]CORRection:ENR:COMMon[:STATe]")) {
    if (c.query) return std::string(s_.enr_common ? "1" : "0");
    auto b = scpi::boolean(a);
    if (!b) return illegal();
    s_.enr_common = *b;
    return done();
  }
  if (is("[SENSe:]CORRection:ENR[:MEASurement]:TABLe:ID:DATA") ||
      is("[SENSe:]CORRection:ENR[:MEASurement]:TABLe:SERial:DATA")) {
    std::string& field = is("[SENSe:]CORRection:ENR[:MEASurement]:TABLe:ID:DATA") ? s_.enr_id : s_.enr_serial;
    if (c.query) return scpi::quoted(field);
    auto t = scpi::unquote(a);
    if (!t) return bad(-151, "Invalid string data");
    field = *t;
    return done();
  }
  if (is("[SENSe:]CORRection:ENR[:MEASurement]:TABLe[:DATA]")) {
    if (c.query) {
      std::string r;
      for (const auto& [f, e] : s_.enr) r += (r.empty() ? "" : ",") + scpi::nr3(f) + "," + e;
      return r;
    }
    auto pairs = number_pairs(a);
    if (!pairs) return illegal();
    s_.enr = *pairs;
    return done();
  }
  if (is("[SENSe:]CORRection:ENR[:MEASurement]:TABLe:SNS") && !c.query) {
    if (e444x) return undefined();
    if (config_.smart_source.empty()) return bad(-241, "Hardware missing;no smart noise source");
    s_.enr = kSmartTable;
    s_.enr_id = config_.smart_source;
    s_.enr_serial = "MY44420101";
    return done();
  }
  for (auto [word, side] : {std::pair<const char*, LossSide*>{"BEFore", &s_.before}, {"AFTer", &s_.after}}) {
    const std::string base = std::string("[SENSe:]CORRection:LOSS:") + word;
    if (is((base + ":MODE").c_str())) {
      if (c.query) return std::string(side->table ? "TABL" : "FIX");
      auto k = keyword(a, {"FIXed", "TABLe"});
      if (!k) return illegal();
      side->table = *k == "TABL";
      return done();
    }
    if (is((base + "[:STATe]").c_str())) {
      if (c.query) return std::string(side->on ? "1" : "0");
      auto b = scpi::boolean(a);
      if (!b) return illegal();
      side->on = *b;
      return done();
    }
    if (is((base + ":VALue").c_str())) {
      if (c.query) return scpi::nr3(side->value_db);
      auto d = scpi::number(a, {{"DB", 1.0}});
      if (!d) return illegal();
      if (*d < -100.0 || *d > 100.0) return out_of_range();
      side->value_db = *d;
      return done();
    }
    if (is((base + ":TABLe[:DATA]").c_str())) {
      if (c.query) {
        std::string r;
        for (const auto& [f, l] : side->points) r += (r.empty() ? "" : ",") + scpi::nr3(f) + "," + scpi::nr3(l);
        return r;
      }
      auto pairs = number_pairs(a);
      if (!pairs) return illegal();
      side->points.clear();
      for (const auto& [f, l] : *pairs) side->points.push_back({f, *scpi::number(l)});
      return done();
    }
    if (is((std::string("[SENSe:]CORRection:TEMPerature:") + word).c_str())) {
      if (c.query) return scpi::nr3(side->temperature_k);
      auto k = scpi::number(a, {{"K", 1.0}});
      if (!k) return illegal();
      if (*k < 0.0 || *k > 29650000.0) return out_of_range();
      side->temperature_k = *k;
      return done();
    }
  }
  if (is("[SENSe:]CONFigure:MODE:DUT")) {
    if (c.query) return s_.dut;
    auto k = keyword(a, {"AMPLifier", "DOWNconv", "UPConv"});
    if (!k) return illegal();
    s_.dut = *k;
    return done();
  }
  if (is("[SENSe:]CONFigure:MODE:SYSTem:DOWNconv[:STATe]")) {
    if (c.query) return std::string(s_.system_downconv ? "1" : "0");
    auto b = scpi::boolean(a);
    if (!b) return illegal();
    s_.system_downconv = *b;
    return done();
  }
  for (const char* ctx : {"SYSTem", "UPConv", "DOWNconv", "DUT"}) {
    const std::string base = std::string("[SENSe:]CONFigure:MODE:") + ctx + ":";
    const std::string key = *keyword(ctx, {ctx});
    const bool dut = key == "DUT";
    if (!dut && is((base + "LOSCillator:OFFSet").c_str())) {
      if (c.query) return s_.lo_offset.count(key) ? s_.lo_offset[key] : std::string("DSB");
      auto k = keyword(a, {"DSB", "USB", "LSB"});
      if (!k) return illegal();
      s_.lo_offset[key] = *k;
      return done();
    }
    if (!dut && (is((base + "LOSCillator:FREQuency").c_str()) || is((base + "IF:FREQuency").c_str()))) {
      auto& table = is((base + "IF:FREQuency").c_str()) ? s_.if_freq_hz : s_.lo_freq_hz;
      if (c.query) return scpi::nr3(table.count(key) ? table[key] : 0.0);
      auto f = hz(a);
      if (!f) return illegal();
      if (*f < 0.0 || *f > 1e12) return out_of_range();
      table[key] = *f;
      return done();
    }
    if ((key == "SYST" || dut) && is((base + "LOSCillator[:MODE]").c_str())) {
      if (c.query) return s_.lo_sweep.count(key) ? s_.lo_sweep[key] : std::string("FIX");
      auto k = keyword(a, {"FIXed", "VARiable"});
      if (!k) return illegal();
      s_.lo_sweep[key] = *k;
      return done();
    }
  }
  if (is("SYSTem:CONFigure:LOSCillator:PARameters:MINimum:FREQuency") ||
      is("SYSTem:CONFigure:LOSCillator:PARameters:MAXimum:FREQuency")) {
    double& field = is("SYSTem:CONFigure:LOSCillator:PARameters:MINimum:FREQuency") ? s_.lo_min_hz : s_.lo_max_hz;
    if (c.query) return scpi::nr3(field);
    auto f = hz(a);
    if (!f) return illegal();
    if (*f < 250e3 || *f > 100e9) return out_of_range();
    field = *f;
    return done();
  }
  if (is("SYSTem:CONFigure:LOSCillator:PARameters:POWer[:LEVel]")) {
    if (c.query) return scpi::nr3(s_.lo_power_dbm);
    auto d = scpi::number(a, {{"DBM", 1.0}});
    if (!d) return illegal();
    if (*d < -100.0 || *d > 100.0) return out_of_range();
    s_.lo_power_dbm = *d;
    return done();
  }
  if (is("SYSTem:CONFigure:LOSCillator:CONTrol[:STATe]")) {
    if (e444x) return undefined();
    if (c.query) return std::string(s_.lo_control ? "1" : "0");
    auto b = scpi::boolean(a);
    if (!b) return illegal();
    s_.lo_control = *b;
    return done();
  }
  if (is("SYSTem:COMMunicate:GPIB:LOSCillator:ADDRess")) {
    if (e444x) return undefined();
    if (c.query) return scpi::nr1(s_.lo_address);
    auto n = text::parse_int(a);
    if (!n) return illegal();
    if (*n < 0 || *n > 30) return out_of_range();
    s_.lo_address = static_cast<int>(*n);
    return done();
  }
  if (is("SYSTem:CONFigure:LOSCillator:TYPE")) {
    if (e444x) return undefined();
    if (c.query) return s_.lo_type;
    auto k = keyword(a, {"SCPI", "CUSTom"});
    if (!k) return illegal();
    s_.lo_type = *k;
    return done();
  }
  const std::pair<const char*, std::string*> custom[] = {
      {"SYSTem:CONFigure:LOSCillator:COMMand:AUXiliary", &s_.lo_aux},
      {"SYSTem:CONFigure:LOSCillator:COMMand:POWer:PREFix", &s_.lo_pow_prefix},
      {"SYSTem:CONFigure:LOSCillator:COMMand:POWer:SUFFix", &s_.lo_pow_suffix},
      {"SYSTem:CONFigure:LOSCillator:COMMand:FREQuency:PREFix", &s_.lo_freq_prefix},
      {"SYSTem:CONFigure:LOSCillator:COMMand:FREQuency:SUFFix", &s_.lo_freq_suffix},
  };
  for (const auto& [pattern, field] : custom) {
    if (!is(pattern)) continue;
    if (e444x) return undefined();
    if (c.query) return scpi::quoted(*field);
    auto t = scpi::unquote(a);
    if (!t) return bad(-151, "Invalid string data");
    *field = *t;
    return done();
  }
  if (is("DISPlay:DATA:CORRected[:STATe]")) {
    if (c.query) return std::string(s_.display_corrected ? "1" : "0");
    auto b = scpi::boolean(a);
    if (!b) return illegal();
    s_.display_corrected = *b;
    return done();
  }
  if (is("DISPlay:FORMat")) {
    if (c.query) return s_.display_format;
    auto k = keyword(a, {"GRAPH", "TABLe", "METer"});
    if (!k) return illegal();
    s_.display_format = *k;
    return done();
  }
  const bool scalar = is("FETCh:SCALar:DATA:CORRected:NFIGure") || is("FETCh:SCALar:DATA:CORRected:GAIN");
  const bool array = is("FETCh:ARRay:DATA:CORRected:NFIGure") || is("FETCh:ARRay:DATA:CORRected:GAIN");
  if ((scalar || array) && c.query) {
    if (!data_ready()) return bad(-230, "Data corrupt or stale");
    const bool gain = h.size() >= 4 && text::iequal(std::string_view(h).substr(h.size() - 4), "GAIN");
    std::vector<double> f = frequencies();
    if (scalar) f.resize(1);
    std::string r;
    for (double x : f) r += (r.empty() ? "" : ",") + scpi::nr3(gain ? corrected_gain_db(x) : corrected_nf_db(x));
    return r;
  }
  return undefined();
}

void register_devices() {
  auto make = [](const NfaModel& m, const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
    NoiseFigureAnalyzer::Config c;
    auto get = [&](const char* k) -> std::optional<std::string> {
      auto it = o.find(k);
      if (it == o.end()) return std::nullopt;
      return it->second;
    };
    auto num = [&](const char* k, double& out) {
      if (auto v = get(k))
        if (auto d = text::parse_number(*v)) out = *d;
    };
    if (auto v = get("mode")) c.nfigure = text::iequal(*v, "nfigure");
    if (auto v = get("smart")) c.smart_source = *v;
    num("cal_s", c.cal_s);
    num("sweep_s", c.sweep_s);
    if (auto v = get("calibration")) c.cal_never = text::iequal(*v, "never");
    if (auto v = get("sweep")) c.sweep_never = text::iequal(*v, "never");
    double lrn = static_cast<double>(c.lrn_bytes);
    num("lrn_bytes", lrn);
    // The header's five length digits hold at most 99999 bytes of data.
    if (lrn >= 0 && lrn <= 99999 + 17) c.lrn_bytes = static_cast<std::size_t>(lrn);
    if (auto v = get("lrn_lf")) c.lrn_lf = *v != "0";
    num("dut_gain", c.dut.gain_db);
    num("dut_gain_slope", c.dut.gain_slope);
    num("dut_nf", c.dut.nf_db);
    num("dut_nf_slope", c.dut.nf_slope);
    num("loss_before", c.dut.loss_before_db);
    num("loss_after", c.dut.loss_after_db);
    num("second_nf", c.second_nf_db);
    return std::make_shared<NoiseFigureAnalyzer>(m, c);
  };
  sim::register_device("nfa", [make](const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
    auto it = o.find("model");
    const NfaModel* m = find_nfa_model(it == o.end() ? "n8975a" : it->second);
    if (!m) return nullptr;
    return make(*m, o);
  });
  // The E444x spectrum analyzers are also the phase-noise group's: here they are "nfa-e4440a"...
  for (const NfaModel& m : nfa_models()) {
    const NfaModel* model = &m;
    const std::string name = m.family == Family::e444x ? "nfa-" + std::string(m.key) : std::string(m.key);
    sim::register_device(name, [make, model](const sim::Options& o) { return make(*model, o); });
  }
}

NoiseFigureAnalyzer* nfa_of(sim::Instrument* instrument) {
  while (auto* w = dynamic_cast<sim::WrappedInstrument*>(instrument)) instrument = &w->inner();
  return dynamic_cast<NoiseFigureAnalyzer*>(instrument);
}

}  // namespace sim::nfa
