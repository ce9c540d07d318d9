// The E5052's spectrum mode (505): levels and frequencies as REAL64 blocks.
#include <cmath>
#include <cstdint>
#include <bit>

#include "sim_spa.h"
#include "spa_numbers.h"
#include "text.h"

namespace sim::spa {

using sim::phasenoise::matches;
using sim::phasenoise::number_reply;
using sim::phasenoise::Unit;

namespace {

// A double's IEEE 754 bytes, little-endian when swapped, else big-endian.
std::string real64(double v, bool swapped) {
  const auto u = std::bit_cast<std::uint64_t>(v);
  std::string b;
  for (int k = 0; k < 8; ++k) {
    const int shift = swapped ? 8 * k : 8 * (7 - k);
    b += static_cast<char>((u >> shift) & 0xff);
  }
  return b;
}

}  // namespace

std::optional<std::string> SsaAnalyzer::unit(const Unit& u) {
  const std::string arg = platform::text::upper(u.args);
  auto bare = [&]() { return unit_value(u.args, {{"HZ", 1.0}, {"KHZ", 1e3}, {"MHZ", 1e6}, {"GHZ", 1e9}}, 1.0); };
  auto on = [&]() { return sim::phasenoise::boolean(u.args); };
  auto values_block = [&](const std::vector<double>& v) {
    if (s_.format != "REAL64") return sim::phasenoise::values_reply(v);
    std::string data;
    for (double x : v) data += real64(x, s_.swapped);
    return block(data);
  };
  if (u.header == "*CLS") return std::nullopt;
  if (!u.query && (matches("DISPlay:WINDow:ACTive", u.header) || matches("DISPlay:MAXimize", u.header) ||
                   matches("DISPlay:SP:STATe", u.header) || matches("DISPlay:TR:STATe", u.header) ||
                   matches("TRIGger:MODE", u.header) || matches("TRIGger:SOPC", u.header))) {
    return std::nullopt;
  } else if (matches("FORMat:[DATA]", u.header) && !u.query) {
    if (arg == "REAL64" || arg == "REAL") return s_.format = "REAL64", std::nullopt;
    if (arg == "ASCII" || arg == "ASC") return s_.format = "ASC", std::nullopt;
  } else if (matches("FORMat:BORDer", u.header) && !u.query) {
    if (arg == "SWAP" || arg == "NORM" || arg == "NORMAL") return s_.swapped = arg == "SWAP", std::nullopt;
  } else if (matches("INITiate:SP:CONTinuous", u.header) && !u.query) {
    if (auto b = on()) return s_.continuous = *b, std::nullopt;
  } else if ((matches("INITiate:TR:CONTinuous", u.header) || matches("INITiate:CONTinuous", u.header)) && !u.query) {
    if (on()) return std::nullopt;
  } else if (matches("INITiate:SP:[IMMediate]", u.header) && !u.query) {
    sweep();
    return std::nullopt;
  } else if (matches("[SENSe]:SP:BANDwidth:[RESolution]", u.header)) {
    if (u.query) return number_reply(s_.rbw_hz);
    if (auto v = bare(); v && *v >= 1.0 && *v <= 3e6) return s_.rbw_hz = *v, std::nullopt;
  } else if (matches("[SENSe]:ATTenuation:LEVel", u.header)) {
    if (u.query) return number_reply(s_.atten_db);
    // Whole dB from 0 to 35.
    if (auto n = platform::text::parse_int32(u.args); n && *n >= 0 && *n <= 35) return s_.atten_db = *n, std::nullopt;
  } else if (matches("[SENSe]:SP:POWer:RLEVel", u.header)) {
    if (u.query) return number_reply(s_.ref_dbm);
    if (auto v = platform::text::parse_number(u.args); v && *v >= -150.0 && *v <= 30.0) return s_.ref_dbm = *v, std::nullopt;
  } else if (matches("[SENSe]:SP:FREQuency:SPAN", u.header)) {
    if (u.query) return number_reply(s_.span_hz);
    if (auto v = bare(); v && *v >= 0.0) return set_span(*v), std::nullopt;
  } else if (matches("[SENSe]:SP:FREQuency:CENTer", u.header)) {
    if (u.query) return number_reply(s_.centre_hz);
    // Hz without a unit.
    if (auto v = bare(); v && *v >= model_.min_hz && *v <= model_.top_hz) return set_centre(*v), std::nullopt;
  } else if (matches("[SENSe]:SP:SWEep:POINts", u.header)) {
    if (u.query) return std::to_string(s_.points);
    if (auto n = platform::text::parse_int32(u.args); n && *n >= 2 && *n <= 100000) return s_.points = *n, std::nullopt;
  } else if (matches("[SENSe]:SWEep:TIME", u.header) && u.query) {
    return number_reply(auto_sweep_s());
  } else if (matches("[SENSe]:SP:AVERage:COUNt", u.header) && !u.query) {
    if (auto n = platform::text::parse_int32(u.args); n && *n >= 1 && *n <= 999) return s_.avg_count = *n, std::nullopt;
  } else if (matches("[SENSe]:SP:AVERage:STATe", u.header) && !u.query) {
    if (auto b = on()) return s_.avg_on = *b, std::nullopt;
  } else if (matches("CALCulate:SP:TRACe:DATA:FDATa", u.header) && u.query) {
    return values_block(current_trace());
  } else if (matches("CALCulate:SP:DATA:XDATa", u.header) && u.query) {
    return values_block(point_freqs());
  } else if (matches("CALCulate:SP:TRACe:MARKer:STATe", u.header) && !u.query) {
    if (auto b = on()) return s_.marker_on = *b, std::nullopt;
  } else if (matches("CALCulate:SP:TRACe:MARKer:X", u.header)) {
    if (u.query) return s_.marker_on ? std::optional<std::string>(number_reply(marker_hz())) : std::nullopt;
    if (auto v = bare(); v && s_.marker_on) return place_marker(*v), std::nullopt;
  } else if (matches("CALCulate:SP:TRACe:MARKer:Y", u.header) && u.query) {
    if (s_.marker_on) return number_reply(marker_level());
  } else if (matches("CALCulate:SP:TRACe:MARKer:SEARch:EXECute:PEAK", u.header) && !u.query) {
    return s_.marker_on = true, peak_search(), std::nullopt;
  } else if (u.header.rfind("SENSE:TR1:NARR", 0) == 0 && !u.query) {
    if (platform::text::parse_number(u.args)) return std::nullopt;
  } else if (matches("CALibration:AUTO", u.header) && !u.query) {
    if (on()) return std::nullopt;
  }
  unknown(u);
  return std::nullopt;
}

}  // namespace sim::spa
