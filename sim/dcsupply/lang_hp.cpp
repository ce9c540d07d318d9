// The native language of the HP 603xA and 663xA supplies (and of the 665x before it is switched
// to SCPI): a mnemonic and its number ("VSET 5.00"), queries ending in '?'. The 603xA (and the
// 665x) lead each reply with its mnemonic ("VOUT 12.345").
#include "c_locale.h"
#include "sim_dc_supply.h"
#include "text.h"
#include "utility.h"

namespace sim::dcsupply {
namespace {

namespace txt = platform::text;

// The mnemonic (upper case) and its argument.
std::pair<std::string, std::string> mnemonic(const std::string& unit) {
  // Trims the unit, takes everything up to the first whitespace as the mnemonic and the trimmed
  // rest as its argument: " vset  5.00 " gives {"VSET", "5.00"}.
  std::string t = txt::trim(unit);
  std::size_t k = 0;
  while (k < t.size() && !txt::is_space(t[k])) ++k;
  return {txt::upper(t.substr(0, k)), txt::trim(t.substr(k))};
}

}  // namespace

bool DcSupply::arps_sets_level(const std::string& unit) const {
  auto [m, a] = mnemonic(unit);
  // A query "VSET?" has its own mnemonic and a bare "VSET" has no argument, so neither counts as
  // setting the level.
  return m == "VSET" && !a.empty();
}

std::optional<std::string> DcSupply::arps(const std::string& unit) {
  const auto parsed = mnemonic(unit);
  const std::string& m = parsed.first;
  const std::string& a = parsed.second;
  // A blank unit gets no reply and queues no error.
  if (m.empty()) return std::nullopt;
  Out& o = *out(1);
  OutputState& st = o.state;
  auto reply = [&](const std::string& name, double v) -> std::string {
    // Prefixed replies carry three decimals, bare ones four: 12.345 V reads "VOUT 12.345" or
    // "12.3450".
    const std::string value = StrPrintfC(model_.reply_prefix ? "%.3f" : "%.4f", v);
    return model_.reply_prefix ? name + " " + value : value;
  };
  // A setting never replies; a non-number queues error 1 and leaves the output as it was.
  auto setting = [&](Setting which) -> std::optional<std::string> {
    std::optional<double> v = txt::parse_number(a);
    if (!v) error(1, "NUMBER");
    else set(o, which, *v);
    return std::nullopt;
  };
  // Only the 665x models take the language switch here; since the mnemonic is upper-cased,
  // "syst:lang tmsl" also moves them to SCPI, while COMP keeps them native.
  if (model_.starts_compatible && (m == "SYST:LANG" || m == "SYSTEM:LANGUAGE")) {
    const std::string lang = txt::upper(a);
    if (lang == "TMSL") scpi_mode_ = true;
    else if (lang != "COMP" && lang != "COMPATIBILITY") error(1, "NUMBER");
    return std::nullopt;
  }
  if (m == "VSET") return setting(Setting::volts);
  if (m == "ISET") return setting(Setting::current_limit);
  if (m == "OVSET") return setting(Setting::ovp);
  if (m == "OUT") {
    std::optional<bool> on = scpi_bool(a);
    if (!on) error(1, "NUMBER");
    else switch_output(o, *on);
    return std::nullopt;
  }
  if (m == "VSET?") return reply("VSET", st.volts);
  if (m == "ISET?") return reply("ISET", st.current_limit);
  if (m == "OVSET?") return reply("OVSET", st.ovp);
  if (m == "OUT?") return model_.reply_prefix ? std::string(st.on ? "OUT 1" : "OUT 0") : std::string(st.on ? "1" : "0");
  if (m == "VOUT?" || m == "IOUT?") {
    // With measurements unanswered, VOUT? and IOUT? give no reply at all.
    if (!measurement_answered()) return std::nullopt;
    const bool volts = m == "VOUT?";
    return reply(volts ? "VOUT" : "IOUT", measured(o, volts ? Quantity::volts : Quantity::amps));
  }
  if (m == "ID?" && !model_.id.empty()) return std::string(model_.id);
  if (m == "CLR") {
    reset();
    return std::nullopt;
  }
  // Pops the oldest queued code; an empty queue reads 0.
  if (m == "ERR?") {
    int code = 0;
    if (!queue_.empty()) {
      code = queue_.front().first;
      queue_.pop_front();
    }
    return model_.reply_prefix ? "ERR " + std::to_string(code) : std::to_string(code);
  }
  unknown(txt::trim(unit));
  return std::nullopt;
}

}  // namespace sim::dcsupply
