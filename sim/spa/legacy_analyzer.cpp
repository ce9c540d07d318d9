// HP 856x and 859x: their own mnemonics ("CF 1000 MHZ;SP 10 MHZ;"), answers in Hz and dBm,
// the trace in display units.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "c_locale.h"
#include "sim_spa.h"
#include "spa_numbers.h"
#include "text.h"
#include "utility.h"

namespace sim::spa {

namespace {

// Formats a reply number in scientific notation with six decimals, so 1e9 becomes 1.000000E+09 and
// the default span 3e9 becomes 3.000000E+09.
std::string number(double v) { return StrPrintfC("%.6E", v); }

// Unit suffixes and the factor each scales a value by, for unit_value; DB and DBM both count as 1,
// and S and SC both count as seconds.
const std::map<std::string, double> kFreqUnits = {{"HZ", 1.0}, {"KHZ", 1e3}, {"MHZ", 1e6}, {"GHZ", 1e9}};
const std::map<std::string, double> kDbUnits = {{"DB", 1.0}, {"DBM", 1.0}};
const std::map<std::string, double> kTimeUnits = {{"S", 1.0}, {"SC", 1.0}, {"MS", 1e-3}, {"US", 1e-6}};

}  // namespace

int LegacyAnalyzer::display_word(double dbm) const {
  const double top = model_.family == 856 ? 600.0 : 8000.0;
  const double divisions = model_.family == 856 ? 10.0 : 8.0;
  // The reference level is the top word, and each division is log_scale_db dB lower. On an 856x
  // with RL 0 and 10 dB per division, -50 dBm gives 600 * (1 - 50/100) = 300. On an 859x, -40 dBm
  // gives 8000 * (1 - 40/80) = 4000. LG accepts only 0.1 or more, so the divisor stays nonzero.
  const double w = top * (1.0 + (dbm - s_.ref_dbm) / (s_.log_scale_db * divisions));
  // Levels above the reference pin to the top word, and levels more than the full display below it
  // pin to 0.
  return static_cast<int>(std::lround(std::clamp(w, 0.0, top)));
}

std::optional<std::string> LegacyAnalyzer::unit(const sim::phasenoise::Unit&) { return std::nullopt; }

std::optional<std::string> LegacyAnalyzer::command(const std::string& line) {
  std::lock_guard lock(m_);
  std::optional<std::string> reply;
  // Pieces are trimmed and empty ones skipped, so a trailing ';' is harmless. Replies are joined
  // with ',', so "CF?;SP?" on default settings answers 1.500000E+09,3.000000E+09. A line whose
  // mnemonics all answer nothing returns no reply.
  for (const std::string& piece : platform::text::split(line, ';')) {
    const std::string cmd = platform::text::trim(piece);
    if (cmd.empty()) continue;
    if (auto r = mnemonic(cmd)) reply = reply ? *reply + "," + *r : *r;
  }
  return reply;
}

std::optional<std::string> LegacyAnalyzer::mnemonic(const std::string& cmd) {
  // The mnemonic is the run of leading letters and the trimmed remainder is its argument, so "CF
  // 1000 MHZ" splits into CF and "1000 MHZ", and "VAVG10" into VAVG and 10.
  std::size_t n = 0;
  while (n < cmd.size() && std::isalpha(static_cast<unsigned char>(cmd[n]))) ++n;
  const std::string name = platform::text::upper(cmd.substr(0, n));
  std::string rest = platform::text::trim(cmd.substr(n));
  // Only a bare "?" makes a query; arg is the upper-cased copy for keyword tests, while rest keeps
  // its case for unit_value.
  const bool query = rest == "?";
  const std::string arg = platform::text::upper(rest);
  auto freq = [&]() { return unit_value(rest, kFreqUnits, 1.0); };
  // Any mnemonic or value that no branch accepts ends here, out-of-range values included: it is
  // passed to unknown and gets no reply.
  auto fail = [&]() {
    unknown({name, query, rest});
    return std::nullopt;
  };
  if (name == "ID" && query) return model_.idn;
  if (name == "IP" && rest.empty()) return reset(), std::nullopt;
  if (name == "CONTS" && rest.empty()) return s_.continuous = true, std::nullopt;
  if (name == "SNGLS" && rest.empty()) return s_.continuous = false, std::nullopt;
  if (name == "CF") {
    if (query) return number(s_.centre_hz);
    if (auto v = freq(); v && *v >= model_.min_hz && *v <= model_.top_hz) return set_centre(*v), std::nullopt;
  } else if (name == "SP") {
    if (query) return number(s_.span_hz);
    if (auto v = freq(); v && *v >= 0.0) return set_span(*v), std::nullopt;
  } else if (name == "FA") {
    if (query) return number(start_hz());
    // FA keeps the present stop and FB keeps the present start, both going through set_start_stop.
    if (auto v = freq()) return set_start_stop(*v, stop_hz()), std::nullopt;
  } else if (name == "FB") {
    if (query) return number(stop_hz());
    if (auto v = freq()) return set_start_stop(start_hz(), *v), std::nullopt;
  } else if (name == "RB" || name == "VB") {
    if (query) return number(name == "RB" ? s_.rbw_hz : s_.vbw_hz);
    // RB and VB share one window of 1 Hz to 3 MHz and are written directly rather than through a
    // setter.
    if (auto v = freq(); v && *v >= 1.0 && *v <= 3e6) return (name == "RB" ? s_.rbw_hz : s_.vbw_hz) = *v, std::nullopt;
  } else if (name == "AT") {
    if (query) return number(s_.atten_db);
    if (arg == "AUTO" || arg == "MAN") return s_.atten_auto = arg == "AUTO", std::nullopt;
    // A manual attenuation rounds to 10 dB steps, half away from zero, so 25 becomes 30 and 24
    // becomes 20; setting a value also turns auto off.
    if (auto v = unit_value(rest, kDbUnits, 1.0); v && *v >= 0.0 && *v <= 70.0)
      return s_.atten_db = std::round(*v / 10.0) * 10.0, s_.atten_auto = false, std::nullopt;
  } else if (name == "RL") {
    if (query) return number(s_.ref_dbm);
    if (auto v = unit_value(rest, kDbUnits, 1.0); v && *v >= -120.0 && *v <= 30.0) return s_.ref_dbm = *v, std::nullopt;
  } else if (name == "LG") {
    if (query) return number(s_.log_scale_db);
    if (auto v = unit_value(rest, kDbUnits, 1.0); v && *v >= 0.1 && *v <= 20.0) return s_.log_scale_db = *v, std::nullopt;
  } else if (name == "ST") {
    if (query) return number(auto_sweep_s());
    if (auto v = unit_value(rest, kTimeUnits, 1.0); v && *v > 0.0 && *v <= 1000.0) return s_.sweep_s = *v, std::nullopt;
  } else if (name == "VAVG") {
    if (arg == "OFF" || arg == "ON") return s_.avg_on = arg == "ON", std::nullopt;
    if (auto c = platform::text::parse_int32(rest); c && *c >= 1 && *c <= 999)
      return s_.avg_count = *c, s_.avg_on = true, std::nullopt;
  } else if (name == "MKPX") {
    if (auto v = unit_value(rest, kDbUnits, 1.0); v && *v >= 0.0 && *v <= 30.0) return s_.peak_excursion = *v, std::nullopt;
  } else if (name == "CLRW" || name == "MXMH") {
    if (arg == "TRA" || arg == "TRB") {
      s_.trace_mode[arg == "TRA" ? 1 : 2] = name == "CLRW" ? "WRIT" : "MAXH";
      if (name == "CLRW") ++s_.trace_clears;
      return std::nullopt;
    }
  } else if (name == "TS" && rest.empty()) {
    return sweep(), std::nullopt;
  } else if (name == "DONE" && query) {
    // DONE? answers nothing until finish_sweep reports the sweep over, then answers "1".
    if (!finish_sweep()) return std::nullopt;
    return std::string("1");
  } else if (name == "TDF") {
    if (arg == "B" || arg == "P" || arg == "A") return s_.trace_format = arg, std::nullopt;
  } else if (name == "TRA" && query) {
    const std::vector<double> t = current_trace();
    if (s_.trace_format == "B") {
      // Display units, two bytes each, most significant first, END on the last: no terminator.
      std::string data;
      for (double v : t) {
        const int w = display_word(v);
        data += static_cast<char>((w >> 8) & 0xff);
        data += static_cast<char>(w & 0xff);
      }
      // Binary data goes straight to push_output and the command returns nothing, so it is never
      // joined with other replies of the line.
      push_output(data);
      return std::nullopt;
    }
    std::string out;
    // Formats P and A answer the levels in dBm as comma-separated text with two decimals.
    for (double v : t) out += (out.empty() ? "" : ",") + StrPrintfC("%.2f", v);
    return out;
  } else if (name == "MKTYPE") {
    if (arg == "PSN" || arg == "AMP") return s_.marker_func = arg, std::nullopt;
  } else if (name == "MKF") {
    if (query) return marker_reply(number(s_.marker_on ? marker_hz() : 0.0));
    // MKF passes 1e6 to unit_value where the other frequencies pass 1.0. With the marker off, both
    // marker queries answer 0.
    if (auto v = unit_value(rest, kFreqUnits, 1e6)) return s_.marker_on = true, place_marker(*v), std::nullopt;
  } else if (name == "MKA" && query) {
    return marker_reply(number(s_.marker_on ? marker_level() : 0.0));
  } else if (name == "MKPK") {
    if (arg == "HI" || arg.empty()) return s_.marker_on = true, peak_search(), std::nullopt;
    // MKPK HI, or MKPK alone, turns the marker on before searching; NH moves to the next peak
    // without turning it on.
    if (arg == "NH") return next_peak(), std::nullopt;
  } else if (name == "PP" && rest.empty()) {
    return ++s_.preselector_centrings, start_sweep(0.5), std::nullopt;
  } else if (name == "CAL") {
    if (arg == "ALL") return ++s_.alignments, start_sweep(300.0), std::nullopt;
    if (arg == "STORE") return std::nullopt;
  }
  return fail();
}

}  // namespace sim::spa
