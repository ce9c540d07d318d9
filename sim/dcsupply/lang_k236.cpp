// The Keithley 236: device-dependent commands, a letter and its numbers ("B1.5,2,0"), held until
// an X executes them in order. A bad command or value is an IDDC or IDDCO error and is not
// executed. The data string (G) holds the source and the measure reading with their prefixes.
#include <cctype>
#include <cmath>

#include "c_locale.h"
#include "sim_dc_supply.h"
#include "text.h"
#include "utility.h"

namespace sim::dcsupply {
namespace {

namespace txt = platform::text;

// Full scale of a range code: voltage 1 to 3 (1.1, 11, 110 V), current 1 to 9 (1 nA to 100 mA);
// 0 is auto range, the top range.
std::optional<double> volts_range(int code) {
  static const double fs[] = {110.0, 1.1, 11.0, 110.0};
  if (code < 0 || code > 3) return std::nullopt;
  return fs[code];
}

std::optional<double> amps_range(int code) {
  static const double fs[] = {0.1, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 0.1};
  if (code < 0 || code > 9) return std::nullopt;
  return fs[code];
}

bool fits(double level, double full_scale) { return std::fabs(level) <= full_scale * (1.0 + 1e-9); }

struct Letter {
  char letter;
  std::vector<double> args;
  bool ok;  // the numbers were numbers
};

// The commands of a line up to and including each X (the rest stays pending).
bool is_command_letter(const std::string& s, std::size_t k) {
  const char c = s[k];
  if (c < 'A' || c > 'Z') return false;
  // An exponent inside a number ("1.5E-3") is no command.
  if (c == 'E' && k > 0 && (std::isdigit(static_cast<unsigned char>(s[k - 1])) || s[k - 1] == '.')) return false;
  return true;
}

Letter parse_letter(const std::string& text) {
  Letter l{text.front(), {}, true};
  std::string rest = txt::trim(text.substr(1));
  if (rest.empty()) return l;
  for (const std::string& a : txt::split(rest, ',')) {
    std::optional<double> v = txt::parse_number(txt::trim(a));
    if (!v) l.ok = false;
    l.args.push_back(v.value_or(0.0));
  }
  return l;
}

bool whole_in(const Letter& l, std::size_t k, int lo, int hi) {
  if (k >= l.args.size()) return k != 0 && lo == 0;  // a missing later number reads as 0
  const double v = l.args[k];
  return v == std::floor(v) && v >= lo && v <= hi;
}

// The number as an int; -1 (no valid value of any command) when it is beyond one.
int arg(const Letter& l, std::size_t k) {
  if (k >= l.args.size()) return 0;
  const double v = l.args[k];
  return v >= -1e6 && v <= 1e6 ? static_cast<int>(v) : -1;
}

}  // namespace

std::optional<std::string> DcSupply::keithley236(const std::string& line) {
  const std::string s = txt::upper(line);
  bool talk = false;
  std::size_t k = 0;
  while (k < s.size()) {
    if (txt::is_space(s[k])) {
      ++k;
      continue;
    }
    if (s[k] == 'X') {
      ++k;
      std::vector<std::string> run = std::move(pending_236_);
      pending_236_.clear();
      for (const std::string& text : run) {
        const Letter l = parse_letter(text);
        Out& o = *out(1);
        OutputState& st = o.state;
        auto iddco = [&]() { error(2, "IDDCO"); };
        if (!l.ok) {
          iddco();
          continue;
        }
        switch (l.letter) {
          case 'F':
            if (whole_in(l, 0, 0, 1) && whole_in(l, 1, 0, 1)) st.current_source = arg(l, 0) == 1;
            else iddco();
            break;
          case 'B': {
            const bool amps = st.current_source;
            std::optional<double> fs = amps ? amps_range(arg(l, 1)) : volts_range(arg(l, 1));
            if (l.args.empty() || !whole_in(l, 1, 0, 9) || !fs || !fits(l.args[0], *fs) || !whole_in(l, 2, 0, 65000)) {
              iddco();
              break;
            }
            set(o, amps ? Setting::amps : Setting::volts, l.args[0]);
            break;
          }
          case 'L': {
            // The compliance of the source: current for a voltage source, voltage for a current source.
            const bool amps = !st.current_source;
            std::optional<double> fs = amps ? amps_range(arg(l, 1)) : volts_range(arg(l, 1));
            if (l.args.empty() || !whole_in(l, 1, 0, 9) || !fs || !fits(l.args[0], *fs)) {
              iddco();
              break;
            }
            set(o, amps ? Setting::current_limit : Setting::voltage_limit, std::fabs(l.args[0]));
            break;
          }
          case 'N':
            if (whole_in(l, 0, 0, 1)) switch_output(o, arg(l, 0) == 1);
            else iddco();
            break;
          case 'H':
            if (whole_in(l, 0, 0, 0)) reading_236_ = operating_of(o);
            else iddco();
            break;
          case 'G':
            if (whole_in(l, 0, 0, 15) && whole_in(l, 1, 0, 2) && whole_in(l, 2, 0, 2)) {
              items_236_ = arg(l, 0);
              format_236_ = arg(l, 1);
              talk = true;
            } else {
              iddco();
            }
            break;
          case 'J':
            if (whole_in(l, 0, 0, 0)) reset();
            else iddco();
            break;
          case 'P':
            if (!whole_in(l, 0, 0, 5)) iddco();
            break;
          case 'S':
            if (!whole_in(l, 0, 0, 3)) iddco();
            break;
          default: unknown(text, 1, "IDDC"); break;
        }
      }
      continue;
    }
    std::size_t e = k + 1;
    while (e < s.size() && !is_command_letter(s, e)) ++e;
    if (!is_command_letter(s, k)) {
      unknown(s.substr(k, e - k), 1, "IDDC");
    } else {
      pending_236_.push_back(txt::trim(s.substr(k, e - k)));
    }
    k = e;
  }
  if (!talk || !measurement_answered()) return std::nullopt;
  return data_236();
}

std::string DcSupply::data_236() const {
  const Out& o = *out(1);
  const bool amps = o.state.current_source;
  const bool prefix = format_236_ != 2;
  std::vector<std::string> parts;
  if (items_236_ & 1)
    parts.push_back((prefix ? std::string("NSDC") + (amps ? "I" : "V") : std::string()) +
                    StrPrintfC("%+012.4E", amps ? o.state.amps : o.state.volts));
  if (items_236_ & 2) parts.push_back((prefix ? "NDLY" : "") + StrPrintfC("%+.4E", 0.0));
  if (items_236_ & 4)
    parts.push_back((prefix ? std::string("NMDC") + (amps ? "V" : "I") : std::string()) +
                    StrPrintfC("%+.4E", amps ? reading_236_.volts : reading_236_.amps));
  if (items_236_ & 8) parts.push_back((prefix ? "NTIM" : "") + StrPrintfC("%+.4E", 0.0));
  std::string r;
  for (const std::string& p : parts) r += (r.empty() ? "" : ",") + p;
  return r;
}

}  // namespace sim::dcsupply
