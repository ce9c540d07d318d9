// The SCPI analyzers: ESA-E (440), PSA (444), MXA/EXA (902) and N932x (932).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "bench.h"
#include "sim_spa.h"
#include "spa_numbers.h"
#include "text.h"
#include "utility.h"

namespace sim::spa {

using sim::phasenoise::Match;
using sim::phasenoise::matches;
using sim::phasenoise::number_reply;
using sim::phasenoise::Unit;

namespace {

// How many traces a family has (0: no trace-mode commands).
int traces_of(int family) {
  switch (family) {
    case 444: return 3;
    case 932: return 4;
    case 902: return 6;
    default: return 0;
  }
}

bool has_phase_noise(int family) { return family == 444 || family == 902; }

}  // namespace

std::string ScpiAnalyzer::trace_reply() const {
  const std::vector<double> t = current_trace();
  if (s_.format == "INT32") {
    std::string data;
    for (double v : t) {
      const auto w = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 1000.0)));
      for (int k = 0; k < 4; ++k) {
        const int shift = s_.swapped ? 8 * k : 8 * (3 - k);
        data += static_cast<char>((w >> shift) & 0xff);
      }
    }
    return block(data);
  }
  return sim::phasenoise::values_reply(t);
}

std::optional<std::string> ScpiAnalyzer::log_plot(const Unit& u, bool* known) {
  *known = true;
  auto hz = [&]() { return unit_value(u.args, {{"HZ", 1.0}, {"KHZ", 1e3}, {"MHZ", 1e6}, {"GHZ", 1e9}}, 1.0); };
  if (matches("[SENSe]:FREQuency:CARRier", u.header)) {
    if (u.query) return number_reply(s_.carrier_hz);
    if (auto v = hz(); v && *v > 0.0) return s_.carrier_hz = *v, std::nullopt;
  } else if (matches("[SENSe]:FREQuency:CARRier:SEARch", u.header) && !u.query) {
    // The search finds the strongest signal and takes a few seconds.
    if (auto t = spectrum_.peak(model_.min_hz, model_.top_hz); t && t->dbm > -60.0) s_.carrier_hz = t->hz;
    ++s_.carrier_searches;
    start_sweep(5.0);
    return std::nullopt;
  } else if (matches("[SENSe]:LPLot:FREQuency:OFFSet:STARt", u.header)) {
    if (u.query) return number_reply(s_.offset_start_hz);
    if (auto v = hz(); v && *v > 0.0) return s_.offset_start_hz = *v, std::nullopt;
  } else if (matches("[SENSe]:LPLot:FREQuency:OFFSet:STOP", u.header)) {
    if (u.query) return number_reply(s_.offset_stop_hz);
    if (auto v = hz(); v && *v > s_.offset_start_hz) return s_.offset_stop_hz = *v, std::nullopt;
  } else if (model_.family == 444 && matches("[SENSe]:LPLot:DIAGram:GRAPh:Y:REFerence", u.header) && !u.query) {
    if (auto v = platform::text::parse_number(u.args)) return s_.lpl_ref = *v, std::nullopt;
  } else if (model_.family == 902 && matches("DISPlay:LPLot:VIEW:WINDow:TRACe:Y:[SCALe]:RLEVel", u.header) &&
             !u.query) {
    if (auto v = platform::text::parse_number(u.args)) return s_.lpl_ref = *v, std::nullopt;
  } else if (matches("INITiate:RESTart", u.header) && !u.query) {
    ++s_.restarts;
    start_sweep(2.0 + 200.0 / s_.offset_start_hz);
    return std::nullopt;
  } else if (matches("CALCulate:LPLot:MARKer#:MODE", u.header) && !u.query) {
    const std::string a = platform::text::upper(u.args);
    if (a == "POS" || a == "POSITION" || a == "OFF") return s_.lpl_marker_mode = a, std::nullopt;
  } else if (matches("CALCulate:LPLot:MARKer#:X", u.header)) {
    if (u.query) return number_reply(s_.lpl_marker_hz);
    if (auto v = hz(); v && *v >= s_.offset_start_hz && *v <= s_.offset_stop_hz)
      return s_.lpl_marker_hz = *v, std::nullopt;
  } else if (matches("CALCulate:LPLot:MARKer#:Y", u.header) && u.query) {
    // The MXA's marker reads only in position mode.
    if (model_.family == 902 && s_.lpl_marker_mode == "NORM") return std::string("9.91E+37");
    return number_reply(sim::phasenoise::oscillator_noise(s_.lpl_marker_hz));
  }
  *known = false;
  return std::nullopt;
}

std::optional<std::string> ScpiAnalyzer::unit(const Unit& u) {
  Match m;
  const std::string arg = platform::text::upper(u.args);
  auto hz = [&]() { return unit_value(u.args, {{"HZ", 1.0}, {"KHZ", 1e3}, {"MHZ", 1e6}, {"GHZ", 1e9}}, 1.0); };
  auto mhz = [&]() { return unit_value(u.args, {{"HZ", 1.0}, {"KHZ", 1e3}, {"MHZ", 1e6}, {"GHZ", 1e9}}, 1e6); };
  auto db = [&]() { return unit_value(u.args, {{"DB", 1.0}, {"DBM", 1.0}}, 1.0); };
  auto on = [&]() { return sim::phasenoise::boolean(u.args); };
  const bool pn = has_phase_noise(model_.family);

  // Modes.
  if (pn && matches("INSTrument:SELect", u.header) && !u.query) {
    if (arg == "SA" || arg == "PNOISE") return s_.mode = arg, s_.log_plot = false, std::nullopt;
  } else if (matches("INSTrument:[SELect]", u.header) && u.query) {
    return s_.mode;
  } else if (pn && matches("INSTrument", u.header) && !u.query) {
    if ((model_.family == 444 && arg == "DMODULATION") || (model_.family == 902 && arg == "BASIC"))
      return s_.mode = model_.family == 444 ? "DMOD" : "BASIC", std::nullopt;
  } else if (model_.family == 902 && matches("CONFigure:LPLot", u.header) && !u.query && s_.mode == "PNOISE") {
    return s_.log_plot = true, std::nullopt;
  } else if (s_.mode == "PNOISE") {
    bool known = false;
    auto r = log_plot(u, &known);
    if (known) return r;
  } else if (s_.mode == "DMOD" || s_.mode == "BASIC") {
    if (matches("SYSTem:PRESet:TYPE", u.header) && arg == "MODE") return s_.preset_mode = true, std::nullopt;
    if (matches("CONFigure:WAVeform", u.header)) return ++s_.waveform_setups, std::nullopt;
    if (u.header.rfind("WAV", 0) == 0 && !u.query) return std::nullopt;
    if ((u.header == "READ:WAV0" || matches("READ:WAVeform#", u.header)) && u.query) {
      // One I/Q sample of the input at 30 degrees, scaled so that 20 log10(|IQ|) + 10 is its level.
      auto t = spectrum_.peak(model_.min_hz, model_.top_hz);
      const double a = t ? std::pow(10.0, (t->dbm - 10.0) / 20.0) : 1e-6;
      return platform::format("%.9E,%.9E", a * std::cos(std::numbers::pi / 6.0), a * std::sin(std::numbers::pi / 6.0));
    }
  }

  // The spectrum analyzer.
  if (matches("[SENSe]:BANDwidth:[RESolution]", u.header) || matches("[SENSe]:BWIDth:[RESolution]", u.header)) {
    if (u.query) return number_reply(s_.rbw_hz);
    if (auto v = hz(); v && *v >= 1.0 && *v <= 8e6) return s_.rbw_hz = *v, std::nullopt;
  } else if (matches("[SENSe]:BANDwidth:VIDeo", u.header)) {
    if (u.query) return number_reply(s_.vbw_hz);
    if (auto v = hz(); v && *v >= 1.0 && *v <= 50e6) return s_.vbw_hz = *v, std::nullopt;
  } else if (matches("[SENSe]:POWer:[RF]:ATTenuation", u.header)) {
    if (u.query) return number_reply(s_.atten_db);
    // The attenuator steps 2 dB (the ESA 5 dB) from 0 to 70.
    const double step = model_.family == 440 ? 5.0 : 2.0;
    if (auto v = db(); v && *v >= 0.0 && *v <= 70.0) return s_.atten_db = std::round(*v / step) * step, s_.atten_auto = false, std::nullopt;
  } else if (matches("[SENSe]:POWer:[RF]:ATTenuation:AUTO", u.header) && !u.query) {
    if (auto b = on()) return s_.atten_auto = *b, std::nullopt;
  } else if (matches("DISPlay:WINDow:TRACe:Y:[SCALe]:RLEVel", u.header)) {
    if (u.query) return number_reply(s_.ref_dbm);
    if (auto v = db(); v && *v >= -170.0 && *v <= 30.0) return s_.ref_dbm = *v, std::nullopt;
  } else if (matches("[SENSe]:FREQuency:SPAN", u.header)) {
    if (u.query) return number_reply(s_.span_hz);
    if (auto v = hz(); v && *v >= 0.0) return set_span(*v), std::nullopt;
  } else if (matches("[SENSe]:FREQuency:CENTer", u.header)) {
    if (u.query) return number_reply(s_.centre_hz);
    if (auto v = hz(); v && *v >= model_.min_hz && *v <= model_.top_hz) return set_centre(*v), std::nullopt;
  } else if (matches("[SENSe]:FREQuency:STARt", u.header)) {
    if (u.query) return number_reply(start_hz());
    if (auto v = hz()) return set_start_stop(*v, stop_hz()), std::nullopt;
  } else if (matches("[SENSe]:FREQuency:STOP", u.header)) {
    if (u.query) return number_reply(stop_hz());
    // A stop above the analyzer's range is held at its top (the MXA probe relies on it).
    if (auto v = hz()) return set_start_stop(start_hz(), *v), std::nullopt;
  } else if (matches("[SENSe]:SWEep:TIME", u.header)) {
    if (u.query) return number_reply(auto_sweep_s());
    if (auto v = unit_value(u.args, {{"S", 1.0}, {"MS", 1e-3}, {"US", 1e-6}}, 1.0); v && *v > 0.0 && *v <= 4000.0)
      return s_.sweep_s = *v, std::nullopt;
  } else if (matches("[SENSe]:SWEep:POINts", u.header)) {
    if (u.query) return std::to_string(s_.points);
    auto n = platform::text::parse_int32(u.args);
    const int lo = model_.family == 902 ? 1 : 101, hi = model_.family == 902 ? 40001 : 8192;
    if (n && *n >= lo && *n <= hi && (model_.family == 444 || model_.family == 902)) return s_.points = *n, std::nullopt;
  } else if (matches("FORMat:[TRACe]:[DATA]", u.header) && !u.query) {
    if (arg == "INT,32" || arg == "INT32") return s_.format = "INT32", std::nullopt;
    if (arg == "ASC" || arg == "ASCII") return s_.format = "ASC", std::nullopt;
  } else if (matches("FORMat:BORDer", u.header) && !u.query) {
    if (arg == "SWAP" || arg == "NORM" || arg == "NORMAL") return s_.swapped = arg == "SWAP", std::nullopt;
  } else if (matches("INITiate:CONTinuous", u.header) && !u.query) {
    if (auto b = on()) return s_.continuous = *b, std::nullopt;
  } else if (matches("INITiate:[IMMediate]", u.header) && !u.query && u.args.empty()) {
    sweep();
    return std::nullopt;
  } else if (matches("[SENSe]:AVERage:COUNt", u.header) && !u.query) {
    if (auto n = platform::text::parse_int32(u.args); n && *n >= 1 && *n <= 10000) return s_.avg_count = *n, std::nullopt;
  } else if (matches("[SENSe]:AVERage:[STATe]", u.header) && !u.query) {
    if (auto b = on()) return s_.avg_on = *b, std::nullopt;
  } else if (model_.family == 444 && matches("[SENSe]:DETector:[FUNCtion]", u.header) && !u.query) {
    if (arg == "NORM" || arg == "AVER" || arg == "POS" || arg == "SAMP") return s_.detector = arg, std::nullopt;
  } else if (model_.family == 902 && matches("[SENSe]:DETector:TRACe#", u.header) && !u.query) {
    if (arg == "NORM" || arg == "AVER" || arg == "POS" || arg == "SAMP") return s_.detector = arg, std::nullopt;
  } else if (matches("CALCulate:MARKer#:PEAK:EXCursion", u.header) && !u.query) {
    if (auto v = db(); v && *v >= 0.0 && *v <= 100.0) return s_.peak_excursion = *v, std::nullopt;
  } else if (matches("CALCulate:MARKer#:PEAK:THReshold", u.header) && !u.query) {
    if (auto v = db(); v && *v >= -200.0 && *v <= 30.0) return s_.peak_threshold = *v, std::nullopt;
  } else if (matches("CALCulate:MARKer#:STATe", u.header) && !u.query) {
    if (auto b = on()) return s_.marker_on = *b, std::nullopt;
  } else if (matches("CALCulate:MARKer#:X", u.header)) {
    if (u.query) return s_.marker_on ? std::optional<std::string>(number_reply(marker_hz())) : std::nullopt;
    if (auto v = mhz(); v && s_.marker_on) return place_marker(*v), std::nullopt;
  } else if (matches("CALCulate:MARKer#:Y", u.header) && u.query) {
    if (!s_.marker_on) return std::nullopt;
    return number_reply(marker_level());
  } else if (matches("CALCulate:MARKer#:MAXimum", u.header) && !u.query) {
    return s_.marker_on = true, peak_search(), std::nullopt;
  } else if (matches("CALCulate:MARKer#:MAXimum:NEXT", u.header) && !u.query) {
    if (s_.marker_on) return next_peak(), std::nullopt;
  } else if (matches("CALCulate:MARKer#:FUNCtion", u.header) && !u.query) {
    if (arg == "OFF" || arg == "NOISE" || arg == "BPOW") return s_.marker_func = arg, std::nullopt;
  } else if (matches("TRACe#:MODE", u.header, &m) && !u.query && (model_.family == 444 || model_.family == 932)) {
    if (m.suffix <= traces_of(model_.family) && (arg == "WRIT" || arg == "MAXH"))
      return s_.trace_mode[m.suffix] = arg, std::nullopt;
  } else if (model_.family == 902 && matches("TRACe#:TYPE", u.header, &m) && !u.query) {
    if (m.suffix <= 6 && (arg == "MAXH" || arg == "WRIT")) return s_.trace_mode[m.suffix] = arg, std::nullopt;
  } else if (model_.family == 902 && matches("TRACe:CLEar", u.header) && !u.query) {
    for (int k = 1; k <= 6; ++k)
      if (arg == "TRACE" + std::to_string(k)) return ++s_.trace_clears, s_.trace_mode[k] = "WRIT", last_.clear(), std::nullopt;
  } else if (matches("TRACe:[DATA]", u.header) && u.query && arg == "TRACE1") {
    return trace_reply();
  } else if (matches("[SENSe]:POWer:[RF]:PCENter", u.header) && !u.query && model_.family != 932) {
    return ++s_.preselector_centrings, start_sweep(0.5), std::nullopt;
  } else if (matches("CALibration:AUTO", u.header) && !u.query && model_.family != 932) {
    if (auto b = on()) return s_.cal_auto = *b, std::nullopt;
  } else if (matches("CALibration:ALL", u.header) && !u.query && model_.family != 932) {
    return ++s_.alignments, start_sweep(300.0), std::nullopt;
  }
  unknown(u);
  return std::nullopt;
}

}  // namespace sim::spa
