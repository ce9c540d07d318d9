/*
 * Simulates the SR785 in its own mnemonic language, one unit at a time. parse splits each unit
 * into a mnemonic, a query flag and comma-separated arguments. Queries read back units, bin
 * frequencies, the point count, the display status, or a trace built from oscillator_noise at the
 * bin frequencies. Settings apply only to display 2 and only within range. Anything else goes to
 * unknown(). "STRT" starts a sweep whose length comes from averages, lines and span, and "DSPS?"
 * reports it unless queued replies are waiting. The public accessors take m_ before reading the
 * state.
 */
#include <algorithm>
#include <cmath>

#include "c_locale.h"
#include "clock.h"
#include "sim_phasenoise.h"
#include "text.h"
#include "utility.h"

namespace sim::phasenoise {
namespace {
namespace text = platform::text;

// FLIN codes 0..3 index this table; the range check on FLIN keeps lines_code_ inside it.
const int kLines[] = {100, 200, 400, 800};

// "MNEM a, b" -> its arguments; "MNEM ? a, b" and "MNEM? a" are queries of them.
struct Sr785Command {
  std::string mnemonic;
  bool query = false;
  std::vector<std::string> args;
};

Sr785Command parse(const Unit& u) {
  Sr785Command c;
  c.mnemonic = u.header;
  c.query = u.query;
  std::string rest = u.args;
  // A '?' at the start of the arguments also marks a query, so "DSPN ? 0" reads as the query DSPN
  // with the argument "0".
  if (!rest.empty() && rest.front() == '?') {
    c.query = true;
    rest = text::trim(rest.substr(1));
  }
  if (!rest.empty())
    for (const std::string& a : text::split(rest, ',')) c.args.push_back(text::trim(a));
  return c;
}

}  // namespace

// false: this analyzer keeps no SCPI operation-status register.
Sr785::Sr785(int dspn, std::string units)
    : Analyzer("dynamic signal analyzer SR785", "Stanford_Research_Systems,SR785,s/n00417,ver090", false),
      dspn_override_(dspn),
      units_(std::move(units)) {}

double Sr785::span_hz() const {
  std::lock_guard lock(m_);
  return span_;
}
double Sr785::start_hz() const {
  std::lock_guard lock(m_);
  return start_;
}
int Sr785::lines() const {
  std::lock_guard lock(m_);
  return kLines[lines_code_];
}
int Sr785::averages() const {
  std::lock_guard lock(m_);
  return averages_;
}
std::string Sr785::measurement() const {
  std::lock_guard lock(m_);
  return "MEAS 2, " + std::to_string(meas_);
}
void Sr785::queue_display_status(std::vector<int> replies) {
  std::lock_guard lock(m_);
  status_.insert(status_.end(), replies.begin(), replies.end());
}
double Sr785::bin_hz(int bin) const {
  std::lock_guard lock(m_);
  // With start 0, span 1000 Hz and 200 lines, bin 1 is 0 + 1 * 1000 / 200 = 5 Hz.
  return start_ + bin * span_ / kLines[lines_code_];
}

// The queued DSPS replies and the dspn override are left as they are.
void Sr785::reset() {
  span_ = 100000.0;
  start_ = 0.0;
  lines_code_ = 3;
  averages_ = 1;
  meas_ = 2;
}

std::optional<std::string> Sr785::unit(const Unit& u) {
  const Sr785Command c = parse(u);
  const std::size_t n = c.args.size();
  // The first argument names a display, and it must be 0, 1 or 2.
  auto display = [&]() { return n >= 1 && (c.args[0] == "0" || c.args[0] == "1" || c.args[0] == "2"); };
  auto int_arg = [&](std::size_t k) { return k < n ? text::parse_int32(c.args[k]) : std::nullopt; };
  if (c.mnemonic == "STRT" && !c.query && n == 0) {
    // The display settles once the averages of the FFT records are in.
    start_sweep(0.5 + averages_ * kLines[lines_code_] / span_);
    return std::nullopt;
  }
  if (c.query) {
    if (c.mnemonic == "UNIT" && display()) return units_;
    if (c.mnemonic == "DBIN" && n == 2 && display()) {
      // Bins run from 0 to the line count inclusive; a bin outside that range falls through to
      // unknown().
      if (auto b = int_arg(1); b && *b >= 0 && *b <= kLines[lines_code_]) return StrPrintfC("%.6f", bin_hz(*b));
    }
    if (c.mnemonic == "DSPN" && display())
      return std::to_string(dspn_override_ > 0 ? dspn_override_ : kLines[lines_code_] + 1);
    if (c.mnemonic == "DSPS" && n == 0) {
      // Queued replies come first, one for each query, before the sweep state is consulted.
      if (!status_.empty()) {
        int s = status_.front();
        status_.pop_front();
        return std::to_string(s);
      }
      // Reports 3 while the sweep runs and 0 once its time has passed.
      return measuring() ? "3" : "0";
    }
    if (c.mnemonic == "DSPY" && display()) {
      std::vector<double> v;
      const int count = dspn_override_ > 0 ? dspn_override_ : kLines[lines_code_] + 1;
      // Bin 0 is 0 Hz when the start is 0, so the offset is clamped to 1 Hz to keep it positive.
      for (int k = 0; k < count; ++k) v.push_back(oscillator_noise(std::max(bin_hz(k), 1.0)));
      return values_reply(v);
    }
  } else if (n >= 2 && c.args[0] == "2") {
    // Both readings come from the second argument; each mnemonic uses the one it needs.
    auto hz = value_hz(c.args[1]);
    auto v = int_arg(1);
    // The comma expression stores the value and then returns no reply.
    if (c.mnemonic == "FSPN" && hz && *hz > 0.0 && *hz <= 102400.0) return span_ = *hz, std::nullopt;
    if (c.mnemonic == "FSTR" && hz && *hz >= 0.0 && *hz < 102400.0) return start_ = *hz, std::nullopt;
    if (c.mnemonic == "FLIN" && v && *v >= 0 && *v <= 3) return lines_code_ = *v, std::nullopt;
    if (c.mnemonic == "FAVN" && v && *v >= 1 && *v <= 32767) return averages_ = *v, std::nullopt;
    if (c.mnemonic == "MEAS" && v && *v >= 0 && *v <= 60) return meas_ = *v, std::nullopt;
    // These are accepted within 0..10 but change no state.
    if ((c.mnemonic == "MGRP" || c.mnemonic == "VIEW" || c.mnemonic == "UNPK" || c.mnemonic == "UNDB" ||
         c.mnemonic == "PSDU" || c.mnemonic == "FWIN" || c.mnemonic == "FAVM" || c.mnemonic == "FAVT") &&
        v && *v >= 0 && *v <= 10)
      return std::nullopt;
  }
  // Everything else, including out-of-range values such as "FLIN 2, 9", is logged as it was sent.
  unknown(u);
  return std::nullopt;
}

}  // namespace sim::phasenoise
