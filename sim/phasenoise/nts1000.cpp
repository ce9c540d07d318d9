/*
 * Simulates a noise test set and a down-converter that use their own line language instead of
 * SCPI. Both are Analyzers built without scpi_status. '*' units reach the SCPI core, other units
 * reach the unit() overrides here, and units that fail to match or parse are recorded as unknown
 * with no reply. On the test set, TM starts a fixed 20 s measurement and *ESR? waits for it. An
 * execution error is reported when no offset was set or a failure was requested. SPUR? filters the
 * spur list by the window SDEF sets.
 */
#include <cmath>

#include "c_locale.h"
#include "sim_phasenoise.h"
#include "text.h"
#include "utility.h"

namespace sim::phasenoise {
namespace {
namespace text = platform::text;

// The time one measurement (TM) takes.
constexpr double kMeasureSeconds = 20.0;

}  // namespace

Nts1000c::Nts1000c() : Analyzer("noise test set NTS1000C", "Aeroflex,NTS1000C,1001234,2.10", false) {
  spurs_ = {{1200.0, -62.5}, {60000.0, -70.0}, {120000.0, -70.1}, {400000.0, -85.0}};
  // The event status register is read when the measurement is over: never when it never ends.
  scpi_.add("*ESR", sim::scpi::Form::query, [this](sim::scpi::Call& c) -> sim::scpi::Reply {
    // A query with arguments, or a measurement that never ends, gets no reply. Otherwise the clock
    // is first advanced to the end.
    if (!c.none() || !finish_sweep()) return std::nullopt;
    return scpi_.nr1(scpi_.take_esr());
  });
}

void Nts1000c::set_spurs(std::vector<std::pair<double, double>> spurs) {
  std::lock_guard lock(m_);
  spurs_ = std::move(spurs);
}

void Nts1000c::fail_next_measurement() {
  std::lock_guard lock(m_);
  fail_next_ = true;
}

double Nts1000c::offset_mhz() const {
  std::lock_guard lock(m_);
  return offset_mhz_.value_or(0.0);
}

std::string Nts1000c::search() const {
  std::lock_guard lock(m_);
  return search_;
}

void Nts1000c::reset() {
  offset_mhz_.reset();
  search_from_hz_ = 0.0;
  search_to_hz_ = 1e9;
  search_.clear();
}

std::optional<std::string> Nts1000c::unit(const Unit& u) {
  const std::string h = u.header;
  if (!u.query && h == "OFFSET") {
    if (auto v = value_hz(u.args, 1e6); v && *v >= 0.0 && *v <= 14e9) return offset_mhz_ = *v / 1e6, std::nullopt;
  } else if (!u.query && h == "TM" && u.args.empty()) {
    // Without an offset, or when told to, the measurement ends in an execution error.
    if (!offset_mhz_ || fail_next_) scpi_.set_event(sim::scpi::esr_exe);
    // A requested failure applies to one TM only, and the measurement still runs its full time.
    fail_next_ = false;
    start_sweep(kMeasureSeconds);
    return std::nullopt;
  } else if (!u.query && (h == "SMODE" || h == "MSMODE") && !u.args.empty()) {
    return std::nullopt;
  } else if (!u.query && h == "RES:MID") {
    if (value_hz(u.args)) return std::nullopt;
  } else if (!u.query && h == "SDEF") {
    std::vector<std::string> f = text::split(u.args, ',');
    if (f.size() == 4) {
      auto a = value_hz(f[0], 1e3), b = value_hz(f[1], 1e3);
      auto p = text::parse_int32(text::trim(f[2]));
      auto t = value_hz(f[3]);
      if (a && b && p && t && *a < *b) {
        search_from_hz_ = *a;
        search_to_hz_ = *b;
        search_ = u.args;
        return std::nullopt;
      }
    }
  } else if (u.query && h == "SPUR" && u.args.empty()) {
    std::string body;
    for (const auto& [hz, db] : spurs_)
      if (hz >= search_from_hz_ && hz <= search_to_hz_) body += StrPrintfC("%.1f, %.1f;", hz, db);
    // The reply is a definite-length block: '#6', six digits of body length, then the body. A
    // 24-byte body gives #6000024. Spurs on the window edges are included.
    return StrPrintfC("#6%06zu", body.size()) + body;
  } else if (u.query && h == "SAMP") {
    if (auto v = value_hz(u.args, 1e3); v && *v > 0.0) return StrPrintfC("%.2f", oscillator_noise(*v));
  }
  unknown(u);
  return std::nullopt;
}

Dcr14000a::Dcr14000a() : Analyzer("down-converter DCR14000A", "Aeroflex,DCR14000A,2004321,1.30", false) {}

double Dcr14000a::input_mhz() const {
  std::lock_guard lock(m_);
  return input_mhz_;
}

double Dcr14000a::band_offset_mhz(double carrier_mhz) {
  // Direct below 2 GHz; above, the LO of each 2-GHz band brings the carrier down to 1..3 GHz.
  if (carrier_mhz < 2000.0) return 0.0;
  // For example, 7200 MHz gives floor(6200 / 2000) = 3 bands, or 6000 MHz, leaving 1200 MHz. 2500
  // MHz gives 0.
  return std::floor((carrier_mhz - 1000.0) / 2000.0) * 2000.0;
}

void Dcr14000a::reset() { input_mhz_ = 0.0; }

std::optional<std::string> Dcr14000a::unit(const Unit& u) {
  if (!u.query && u.header == "INFREQ") {
    if (auto v = value_hz(u.args, 1e6); v && *v >= 44e6 && *v <= 14.02e9) return input_mhz_ = *v / 1e6, std::nullopt;
  } else if (u.query && u.header == "BAND" && u.args.empty()) {
    return StrPrintfC("%.6f", band_offset_mhz(input_mhz_));
  }
  unknown(u);
  return std::nullopt;
}

}  // namespace sim::phasenoise
