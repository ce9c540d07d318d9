#include <algorithm>
#include <cmath>

#include "sim_phasenoise.h"
#include "text.h"

namespace sim::phasenoise {
namespace {
namespace text = platform::text;

bool band_word(const std::string& w) {
  static const char* const bands[] = {"BAND1", "BAND2", "BAND3", "BAND4", "BAND5", "BAND6"};
  for (const char* b : bands)
    if (w == b) return true;
  return false;
}

}  // namespace

E5052::E5052(const std::string& model, int points, double carrier_hz, double power_dbm)
    : Analyzer("signal source analyzer " + model, "Agilent Technologies," + model + ",MY46100123,A.03.10", true),
      base_points_(points),
      points_(points),
      carrier_(carrier_hz),
      power_(power_dbm) {
  spurs_ = {{1000.0, -80.0}, {50000.0, -95.5}, {250000.0, -70.0}};
  reset();
}

E5052::Settings E5052::settings() const {
  std::lock_guard lock(m_);
  return s_;
}

int E5052::points() const {
  std::lock_guard lock(m_);
  return points_;
}

void E5052::queue_points(std::vector<int> counts) {
  std::lock_guard lock(m_);
  queued_points_.assign(counts.begin(), counts.end());
}

void E5052::set_spurs(std::vector<std::pair<double, double>> spurs) {
  std::lock_guard lock(m_);
  spurs_ = std::move(spurs);
}

double E5052::level(const std::string& kind, double hz) {
  return kind == "AM" ? oscillator_noise(hz) - 20.0 : oscillator_noise(hz);
}

void E5052::reset() {
  s_ = Settings{};
  points_ = base_points_;
}

std::pair<double, double> E5052::range_of(const std::string& kind) const {
  auto it = s_.range.find(kind);
  return it == s_.range.end() ? std::make_pair(10.0, 1e7) : it->second;
}

std::vector<double> E5052::offsets(const std::string& kind) const {
  auto [a, b] = range_of(kind);
  std::vector<double> v;
  for (int k = 0; k < points_; ++k)
    v.push_back(points_ == 1 ? a : a * std::pow(10.0, k * std::log10(b / a) / (points_ - 1)));
  return v;
}

std::optional<std::string> E5052::unit(const Unit& u) {
  Match m;
  const std::string arg = text::upper(u.args);
  auto number = [&]() { return value_hz(u.args); };
  auto integer = [&]() { return text::parse_int32(u.args); };
  auto flag = [&]() { return boolean(u.args); };
  if (u.header == "*CLS") return std::nullopt;

  if (!u.query && matches("[SENSe]:DCONverter:[STATe]", u.header)) {
    if (auto b = flag()) return s_.dcon_on = *b, std::nullopt;
  } else if (!u.query && matches("[SENSe]:DCONverter:INPut", u.header)) {
    if (arg == "DIR" || arg == "DCON") return s_.dcon_input = arg, std::nullopt;
  } else if (!u.query && matches("[SENSe]:<KIND>:FBANd", u.header, &m)) {
    if (band_word(arg)) return s_.band[m.kind] = arg, std::nullopt;
  } else if (!u.query && matches("[SENSe]:<KIND>:DCONverter:FREQuency", u.header, &m)) {
    if (auto v = number(); v && *v > 0.0) return s_.dcon_freq = *v, std::nullopt;
  } else if (matches("[SENSe]:<KIND>:FREQuency:STARt", u.header, &m)) {
    auto r = range_of(m.kind);
    if (u.query) return number_reply(r.first);
    // A start at or above the stop takes the stop along, a decade up.
    if (auto v = number(); v && *v > 0.0) return s_.range[m.kind] = {*v, std::max(r.second, *v * 10.0)}, std::nullopt;
  } else if (matches("[SENSe]:<KIND>:FREQuency:STOP", u.header, &m)) {
    auto r = range_of(m.kind);
    if (u.query) return number_reply(r.second);
    if (auto v = number(); v && *v > 0.0) return s_.range[m.kind] = {std::min(r.first, *v / 10.0), *v}, std::nullopt;
  } else if (!u.query && matches("[SENSe]:<KIND>:AVERage:COUNt", u.header, &m)) {
    if (auto n = integer(); n && *n >= 1 && *n <= 10000) return s_.avg_count[m.kind] = *n, std::nullopt;
  } else if (!u.query && matches("[SENSe]:<KIND>:AVERage:[STATe]", u.header, &m)) {
    if (auto b = flag()) return s_.avg_on[m.kind] = *b, std::nullopt;
  } else if (!u.query && matches("[SENSe]:<KIND>:CORRelation:COUNt", u.header, &m)) {
    if (auto n = integer(); n && *n >= 0 && *n <= 10000) return s_.correlations[m.kind] = *n, std::nullopt;
  } else if (matches("[SENSe]:<KIND>:SWEep:POINts", u.header, &m)) {
    if (u.query) return std::to_string(points_);
    if (auto n = integer(); n && *n >= 2 && *n <= 1601) return points_ = *n, std::nullopt;
  } else if (!u.query && matches("TRIGger:AVERage", u.header)) {
    if (auto b = flag()) return s_.trigger_average = *b, std::nullopt;
  } else if (!u.query && matches("TRIGger:SOPC", u.header)) {
    if (u.args.empty()) return s_.sopc = 1, std::nullopt;
    if (auto b = flag()) return s_.sopc = *b ? 1 : 0, std::nullopt;
  } else if (!u.query && matches("TRIGger:MODE", u.header)) {
    return s_.trigger_mode = arg, std::nullopt;
  } else if (!u.query && matches("DISPlay:WINDow:ACTive", u.header)) {
    return s_.active_window = arg, std::nullopt;
  } else if (!u.query && matches("DISPlay:MAXimize", u.header)) {
    if (auto b = flag()) return s_.maximized = *b, std::nullopt;
  } else if (!u.query && matches("DISPlay:<KIND>:STATe", u.header, &m)) {
    if (auto b = flag()) return s_.display_on[m.kind] = *b, std::nullopt;
  } else if (!u.query && matches("FORMat:[DATA]", u.header)) {
    if (arg == "ASCII" || arg == "ASC" || arg == "REAL") return s_.data_format = arg, std::nullopt;
  } else if (!u.query && matches("FORMat:BORDer", u.header)) {
    if (arg == "SWAP" || arg == "NORM" || arg == "NORMAL") return s_.byte_order = arg, std::nullopt;
  } else if (!u.query && matches("INITiate:<KIND>:CONTinuous", u.header, &m)) {
    if (auto b = flag()) return s_.continuous[m.kind] = *b, std::nullopt;
  } else if (!u.query && (matches("INITiate:<KIND>:[IMMediate]", u.header, &m) ||
                          matches("INITiate:RESTart", u.header)) &&
             u.args.empty()) {
    // A restart sweeps the measurement the trigger follows.
    if (m.kind.empty()) m.kind = s_.trigger_mode.size() >= 2 ? s_.trigger_mode.substr(0, 2) : "PN";
    if (!queued_points_.empty()) {
      points_ = queued_points_.front();
      queued_points_.pop_front();
    }
    // Lower starts need longer records; averaging and correlation multiply them.
    const double start = range_of(m.kind).first;
    const int avg = s_.avg_on[m.kind] ? std::max(1, s_.avg_count[m.kind]) : 1;
    const int corr = std::max(1, s_.correlations[m.kind]);
    start_sweep((1.0 + 10.0 / start) * avg * corr);
    return std::nullopt;
  } else if (matches("CALCulate:<KIND>:TRACe:DATA:FDATa", u.header, &m) && u.query) {
    std::vector<double> v;
    for (double hz : offsets(m.kind)) v.push_back(level(m.kind, hz));
    return values_reply(v);
  } else if (matches("CALCulate:<KIND>:DATA:XDATa", u.header, &m) && u.query) {
    return values_reply(offsets(m.kind));
  } else if (matches("CALCulate:<KIND>:DATA:CARRier", u.header, &m) && u.query) {
    return number_reply(carrier_) + "," + number_reply(power_);
  } else if (!u.query && matches("CALCulate:<KIND>:[TRACe]:MARKer#:[STATe]", u.header, &m)) {
    if (auto b = flag()) return s_.marker_on[m.suffix] = *b, std::nullopt;
  } else if (matches("CALCulate:<KIND>:[TRACe]:MARKer#:X", u.header, &m)) {
    if (u.query) return number_reply(s_.marker_x[m.suffix]);
    if (auto v = number(); v && *v > 0.0) return s_.marker_x[m.suffix] = *v, std::nullopt;
  } else if (matches("CALCulate:<KIND>:[TRACe]:MARKer#:Y", u.header, &m) && u.query) {
    if (s_.marker_on[m.suffix]) return number_reply(level(m.kind, s_.marker_x[m.suffix]));
  } else if (!u.query && matches("CALCulate:PN:TRACe:SPURious:POWer", u.header)) {
    if (auto b = flag()) return s_.spur_power = *b, std::nullopt;
  } else if (u.query && matches("CALCulate:PN:TRACe:DATA:SDATa", u.header)) {
    std::string out;
    for (const auto& [hz, db] : spurs_) {
      if (!out.empty()) out += ',';
      out += number_reply(hz) + "," + number_reply(db);
    }
    return out;
  } else if (!u.query && matches("CALCulate:<KIND>:TRACe:SPURious:OMISsion", u.header, &m)) {
    if (auto n = integer(); n && (*n == 0 || *n == 1)) return s_.omission[m.kind] = *n, std::nullopt;
  } else if (!u.query && matches("CALCulate:<KIND>:TRACe:LIMit:UPPer:SEGMent:CLEar", u.header, &m)) {
    return s_.limits[m.kind + ":UPP"].clear(), std::nullopt;
  } else if (!u.query && matches("CALCulate:<KIND>:TRACe:LIMit:LOWer:SEGMent:CLEar", u.header, &m)) {
    return s_.limits[m.kind + ":LOW"].clear(), std::nullopt;
  } else if (!u.query && (matches("CALCulate:<KIND>:TRACe:LIMit:UPPer:SEGMent:COUNt", u.header, &m) ||
                          matches("CALCulate:<KIND>:TRACe:LIMit:LOWer:SEGMent:COUNt", u.header, &m))) {
    const std::string key = m.kind + (u.header.find(":UPP") != std::string::npos ? ":UPP" : ":LOW");
    if (auto n = integer(); n && *n >= 0 && *n <= 100) return s_.limit_counts[key] = *n, std::nullopt;
  } else if (!u.query && (matches("CALCulate:<KIND>:TRACe:LIMit:UPPer:SEGMent:DATA", u.header, &m) ||
                          matches("CALCulate:<KIND>:TRACe:LIMit:LOWer:SEGMent:DATA", u.header, &m))) {
    const std::string key = m.kind + (u.header.find(":UPP") != std::string::npos ? ":UPP" : ":LOW");
    std::vector<std::string> f = text::split(u.args, ',');
    std::vector<Segment> segs;
    bool ok = f.size() % 4 == 0 && static_cast<int>(f.size() / 4) == s_.limit_counts[key];
    for (std::size_t k = 0; ok && k < f.size(); k += 4) {
      auto a = text::parse_number(text::trim(f[k])), b = text::parse_number(text::trim(f[k + 1]));
      auto c = text::parse_number(text::trim(f[k + 2])), d = text::parse_number(text::trim(f[k + 3]));
      if (!a || !b || !c || !d) ok = false;
      else segs.push_back({*a, *b, *c, *d});
    }
    if (ok) return s_.limits[key] = segs, std::nullopt;
  } else if (!u.query && matches("DISPlay:<KIND>:TRACe:LIMit:LINE", u.header, &m)) {
    if (auto b = flag()) return s_.limit_display[m.kind] = *b, std::nullopt;
  } else if (!u.query && matches("DISPlay:<KIND>:LABel:STATe", u.header, &m)) {
    if (auto b = flag()) return s_.title[m.kind].first = *b, std::nullopt;
  } else if (!u.query && matches("DISPlay:<KIND>:LABel:DATA", u.header, &m)) {
    if (auto q = quoted(u.args)) return s_.title[m.kind].second = *q, std::nullopt;
  } else if (!u.query && (matches("MMEMory:PN:TRACe:STORe:DATA", u.header) ||
                          matches("MMEMory:PN:TRACe:STORe:MEMory", u.header))) {
    if (auto q = quoted(u.args); q && !q->empty())
      return s_.files[*q] = u.header.find(":DATA") != std::string::npos ? "DATA" : "MEM", std::nullopt;
  } else if (!u.query && (matches("MMEMory:PN:TRACe:LOAD:DATA", u.header) ||
                          matches("MMEMory:PN:TRACe:LOAD:MEMory", u.header))) {
    if (auto q = quoted(u.args); q && s_.files.count(*q)) return s_.loaded.push_back(*q), std::nullopt;
  } else if (!u.query && matches("CALCulate:PN:TRACe:MATH:FUNCtion", u.header)) {
    if (arg == "USER" || arg == "NORM" || arg == "NORMAL") return s_.math = arg, std::nullopt;
  } else if (matches("CALCulate:PN:TRACe:EQUation:TEXT", u.header)) {
    if (u.query) return "\"" + s_.equation + "\"";
    if (auto q = quoted(u.args)) {
      s_.equation = *q;
      ++s_.equation_sets;
      return std::nullopt;
    }
  } else if (!u.query && matches("SOURce:VOLTage:CONTrol:LEVel:AMPLitude", u.header)) {
    if (auto v = number(); v && std::fabs(*v) <= 35.0) return s_.control_volts = *v, std::nullopt;
  } else if (!u.query && matches("SOURce:VOLTage:CONTrol:LEVel:STATe", u.header)) {
    if (auto b = flag()) return s_.control_on = *b, std::nullopt;
  } else if (!u.query && matches("[SENSe]:PN:IFGain", u.header)) {
    if (auto n = integer(); n && *n >= 0 && *n <= 50) return s_.if_gain = *n, std::nullopt;
  } else if (!u.query && matches("[SENSe]:ATTenuation:LEVel", u.header)) {
    if (auto v = number(); v && *v >= 0.0 && *v <= 35.0) return s_.attenuation = *v, std::nullopt;
  } else if (!u.query && matches("DISPlay:SKEY:STATe", u.header)) {
    if (auto b = flag()) return s_.softkeys = *b, std::nullopt;
  } else if (!u.query && matches("DISPlay:<KIND>:TRACe:Y:AUTO", u.header, &m) && u.args.empty()) {
    return ++s_.autoscales, std::nullopt;
  } else if (!u.query && matches("[SENSe]:PN:CRANge", u.header)) {
    if (arg == "NORMAL" || arg == "NORM" || arg == "WIDE") return s_.capture = arg, std::nullopt;
  } else if (!u.query && matches("SYSTem:SECurity:LEVel", u.header)) {
    if (arg == "NONE" || arg == "LOW" || arg == "HIGH") return s_.security = arg, std::nullopt;
  }
  unknown(u);
  return std::nullopt;
}

}  // namespace sim::phasenoise
