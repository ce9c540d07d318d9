/*
 * Simulates one CW source: the bench hands each received line to command(). Until the source
 * speaks its native language, the whole line goes to the SCPI interpreter, whose handlers,
 * installed once by define_grammar(), write the frequency, power, output, mode and local settings.
 * In native mode, command() splits the line on semicolons and native_command() parses each
 * mnemonic itself. One mutex guards all of this state: command() holds it around the interpreter
 * call and the native parsing, and every getter takes it. register_devices() makes the sources
 * available as bench kinds, and cw_source_of() and shared_cw_source() recover the CwSource behind
 * a bench instrument.
 */
#include "sim_cw_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "c_locale.h"
#include "faults.h"
#include "text.h"
#include "utility.h"

namespace sim::cwsource {
namespace {

namespace text = platform::text;

// Without the blanks, tabs and line ends around it. A \v or \f stays part of the command, as the
// source has always read it (text::trim would take them too).
std::string strip_blanks(const std::string& s) {
  // Only space, tab, CR and LF are removed; an all-blank string gives an empty one, so "  OI\r\n"
  // becomes "OI".
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A number followed by an optional unit: the number and the unit in upper case.
bool number_unit(const std::string& field, double* value, std::string* unit) {
  // leading_number reports in `used` how many characters it consumed; the remainder, stripped and
  // upper-cased, is the unit. For example, "-10.00 dm" gives -10.0 and "DM". On false, *value and
  // *unit are left untouched.
  std::string t = strip_blanks(field);
  std::size_t used = 0;
  const std::optional<double> v = text::leading_number(t, &used);
  if (!v) return false;
  *value = *v;
  *unit = text::upper(strip_blanks(t.substr(used)));
  return true;
}

// Returns the Hz multiplier for a unit. An empty unit takes the caller's `bare` scale (CF0 passes
// 1e6, so a bare number is MHz), and 0.0 marks an unknown unit for the caller to reject. For
// example, "1000.000000 MH" gives 1000 × 1e6 = 1e9 Hz.
double hz_per(const std::string& unit, double bare) {
  if (unit.empty()) return bare;
  if (unit == "HZ") return 1.0;
  if (unit == "KHZ" || unit == "KZ" || unit == "KH") return 1e3;
  if (unit == "MHZ" || unit == "MZ" || unit == "MH") return 1e6;
  if (unit == "GHZ" || unit == "GZ" || unit == "GH") return 1e9;
  return 0.0;
}


}  // namespace

// model_ is a reference, so the CwModel must outlive the source; table entries do. The error queue
// is 30 deep for CommandSet::agilent and 20 for every other set.
CwSource::CwSource(const CwModel& model)
    : LineInstrument("CW source " + std::string(model.key)),
      model_(model),
      scpi_({.idn = std::string(model.idn), .error_depth = model.set == CommandSet::agilent ? 30u : 20u}) {
  // reset() sets the power-on state but also counts itself, so resets_ is zeroed afterwards and
  // only later "*RST" commands are counted.
  reset();
  resets_ = 0;
  // reset() never touches native_, so this starting language survives every later "*RST".
  native_ = model_.set == CommandSet::native;
  define_grammar();
}

// The model's SCPI grammar: its own headers for frequency, level and output, its units and its
// range; a value beyond the range is refused with -222 (the Agilent sources set the limit).
void CwSource::define_grammar() {
  using scpi::Call;
  using scpi::Form;
  using scpi::Reply;
  const CommandSet set = model_.set;
  // The interpreter's common reset is routed to the same reset() that native "*RST" uses.
  scpi_.on_reset = [this] { reset(); };
  // Before the switch, a scpi_native model knows only SYSTem:LANGuage. A query answers "SCPI" in
  // quotes. A string "NATIVE" (any case) switches native_ on for good, "SCPI" changes nothing, and
  // any other string is marked illegal. The early return leaves this model with no frequency or
  // power headers in SCPI mode.
  if (set == CommandSet::scpi_native) {
    scpi_.add("SYSTem:LANGuage", Form::both, [this](Call& c) -> Reply {
      if (c.query()) return std::string("\"SCPI\"");
      auto lang = c.string();
      if (lang && text::iequal(*lang, "NATIVE")) native_ = true;
      else if (lang && !text::iequal(*lang, "SCPI")) c.illegal();
      return std::nullopt;
    });
    return;
  }
  // Both modes refuse an out-of-range value with -222; clip still sets the nearest limit. For
  // example, e8257d given 99000 MHz ends at 2e10 Hz.
  const scpi::Range range = set == CommandSet::agilent ? scpi::Range::clip : scpi::Range::reject;
  const bool hp866 = set == CommandSet::hp866x;
  std::vector<scpi::Unit> own_units;
  // The extra units let "2500 MZ" read as 2.5e9 Hz for these models.
  if (set == CommandSet::gigatronics) own_units = {{"KZ", 1e3}, {"MZ", 1e6}, {"GZ", 1e9}};
  // A query with arguments gives no reply, and a set needs exactly one argument. A bare number is
  // taken as Hz, and the limits are the model's range converted to Hz. freq_hz_ changes only when
  // number() yields a value, so a refused setting keeps the old frequency.
  scpi_.add(hp866 ? "FREQuency[:CW]" : "[SOURce:]FREQuency[:CW]", Form::both, [this, range, own_units](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(reply_freq()) : std::nullopt;
    if (!c.arity(1, 1)) return std::nullopt;
    if (auto hz = c.number({.unit = "HZ", .min = model_.fmin_mhz * 1e6, .max = model_.fmax_mhz * 1e6,
                            .range = range, .extra = own_units}))
      freq_hz_ = *hz;
    return std::nullopt;
  });
  // Same pattern for power, with dBm as the default unit, so "POW:AMPL -7.25" needs no unit.
  scpi_.add(hp866 ? "AMPLitude[:LEVel]" : "[SOURce:]POWer[:LEVel][:IMMediate][:AMPLitude]", Form::both,
            [this, range](Call& c) -> Reply {
              if (c.query()) return c.none() ? std::optional(reply_power()) : std::nullopt;
              if (!c.arity(1, 1)) return std::nullopt;
              if (auto dbm = c.number({.unit = "DBM", .min = model_.pmin_dbm, .max = model_.pmax_dbm, .range = range}))
                power_dbm_ = *dbm;
              return std::nullopt;
            });
  // hp866x and hp836xx switch the output with POWer:STATe; all other sets use OUTPut[:STATe], so
  // each model rejects the other's form with -113.
  const bool power_state = hp866 || set == CommandSet::hp836xx;
  scpi_.add(power_state ? "[SOURce:]POWer:STATe" : "OUTPut[:STATe]", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional<std::string>(on_ ? "1" : "0") : std::nullopt;
    if (auto b = c.arity(1, 1) ? c.boolean() : std::nullopt) on_ = *b;
    return std::nullopt;
  });
  // Only these three sets know FREQ:MODE. The query returns the word exactly as word() returned
  // it, so "FREQ:MODE FIX" reads back as "FIX".
  if (hp866 || set == CommandSet::hp836xx || set == CommandSet::agilent) {
    scpi_.add("[SOURce:]FREQuency:MODE", Form::both, [this](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional(mode_) : std::nullopt;
      if (auto w = c.arity(1, 1) ? c.word({"CW", "FIXed"}) : std::nullopt) mode_ = *w;
      return std::nullopt;
    });
  }
  if (set == CommandSet::r7650) {
    // A set-only header that must have no parameters. local_ is never cleared again, not even by
    // reset().
    scpi_.add("SYSTem:COMMunicate:GTL", Form::set, [this](Call& c) -> Reply {
      if (c.none()) local_ = true;
      return std::nullopt;
    });
  }
}

// Frequency is always handed to the bench in MHz, whatever language the source speaks.
RfSignal CwSource::signal() const {
  std::lock_guard lock(m_);
  return {freq_hz_ / 1e6, power_dbm_, on_};
}

double CwSource::freq_mhz() const {
  std::lock_guard lock(m_);
  return freq_hz_ / 1e6;
}

double CwSource::power_dbm() const {
  std::lock_guard lock(m_);
  return power_dbm_;
}

bool CwSource::output_on() const {
  std::lock_guard lock(m_);
  return on_;
}

bool CwSource::native() const {
  std::lock_guard lock(m_);
  return native_;
}

bool CwSource::local() const {
  std::lock_guard lock(m_);
  return local_;
}

int CwSource::resets() const {
  std::lock_guard lock(m_);
  return resets_;
}

// Native failures have only one kind, so unknown_ is appended to both this list and
// refused_commands().
std::vector<std::string> CwSource::unknown_commands() const {
  std::lock_guard lock(m_);
  std::vector<std::string> out = scpi_.undefined();
  out.insert(out.end(), unknown_.begin(), unknown_.end());
  return out;
}

std::vector<std::string> CwSource::refused_commands() const {
  std::lock_guard lock(m_);
  std::vector<std::string> out = scpi_.refused();
  out.insert(out.end(), unknown_.begin(), unknown_.end());
  return out;
}

// Both native_ and local_ are left untouched, so a source stays native across "*RST". resets_
// counts every call, whether it comes from SCPI or from native code.
void CwSource::reset() {
  // As the sources come up: at their top frequency, lowest level, output off.
  freq_hz_ = model_.fmax_mhz * 1e6;
  power_dbm_ = model_.pmin_dbm;
  on_ = false;
  mode_ = "CW";
  ++resets_;
}

void CwSource::set_freq_hz(double hz) {
  // The native path clamps silently to the model's range and reports no error, unlike the SCPI
  // grammar.
  freq_hz_ = std::clamp(hz, model_.fmin_mhz * 1e6, model_.fmax_mhz * 1e6);
}

void CwSource::set_power(double dbm) { power_dbm_ = std::clamp(dbm, model_.pmin_dbm, model_.pmax_dbm); }

void CwSource::unknown(const std::string& cmd) { unknown_.push_back(cmd); }

// In native mode the read-back is MHz, otherwise Hz, in the model's own format. For example, 1e9
// Hz in native mode with "%.6f" gives "1000.000000".
std::string CwSource::reply_freq() const { return StrPrintfC(model_.freq_reply, native_ ? freq_hz_ / 1e6 : freq_hz_); }

std::string CwSource::reply_power() const { return StrPrintfC(model_.power_reply, power_dbm_); }

// The lock covers the whole line, so a command's settings and its replies are never mixed with a
// bench read.
std::optional<std::string> CwSource::command(const std::string& line) {
  std::lock_guard lock(m_);
  if (!native_) return scpi_.message(line);
  // The native language: mnemonics between semicolons.
  std::optional<std::string> reply;
  for (const std::string& part : text::split(line, ';')) {
    std::string cmd = strip_blanks(part);
    if (cmd.empty()) continue;
    // Only the last non-empty reply of a line is returned; for example, "OF0;OL0" answers with the
    // power only.
    if (auto r = native_command(cmd)) reply = r;
  }
  return reply;
}

// Native mnemonics: "CF0 1000.000000 mh CLO", "L0 -10.00 dm clo", "OF0", "OL0", "RF1", "RF0",
// "OI"; "*RST" and "*IDN?" as ever.
std::optional<std::string> CwSource::native_command(const std::string& cmd) {
  // Matching is done on an upper-case copy, so "clo" and "dm" are accepted in any case, but
  // unknown() records the command as it was sent.
  std::string u = text::upper(cmd);
  if (u == "*RST" || u == "RST") {
    reset();
    return std::nullopt;
  }
  // A model with an empty idn falls through on "*IDN?" to unknown() and gives no reply.
  if (u == "*IDN?" && !model_.idn.empty()) return std::string(model_.idn);
  if (u == "OI") return oi_reply(model_);
  if (u == "OF0") return reply_freq();
  if (u == "OL0") return reply_power();
  if (u == "RF1" || u == "RF0") {
    on_ = u == "RF1";
    return std::nullopt;
  }
  // Any "SYST:LANG" is accepted and ignored; once native, a source has no way back to SCPI.
  if (u.rfind("SYST:LANG", 0) == 0) return std::nullopt;  // already native
  // The mnemonic must begin the command. A trailing "CLO" terminator is dropped before the number
  // and unit are read. For example, "CF0 1000.000000 MH CLO" gives v = 1000 and unit "MH".
  auto value = [&](const char* mnemonic, std::string* unit, double* v) {
    std::size_t n = std::char_traits<char>::length(mnemonic);
    if (u.compare(0, n, mnemonic) != 0) return false;
    std::string rest = strip_blanks(u.substr(n));
    if (rest.size() >= 3 && rest.compare(rest.size() - 3, 3, "CLO") == 0)
      rest = strip_blanks(rest.substr(0, rest.size() - 3));
    return number_unit(rest, v, unit);
  };
  double v = 0.0;
  std::string unit;
  if (value("CF0", &unit, &v)) {
    double per = hz_per(unit, 1e6);
    if (per > 0.0) {
      set_freq_hz(v * per);
      return std::nullopt;
    }
  } else if (value("L0", &unit, &v)) {
    // A level takes either no unit or DM; any other unit ends in unknown().
    if (unit.empty() || unit == "DM") {
      set_power(v);
      return std::nullopt;
    }
  }
  // Every command not handled above, including CF0 with an unknown unit or a command with no
  // readable number, is recorded here.
  unknown(cmd);
  return std::nullopt;
}

void register_devices() {
  // The generic kind defaults to 8648c, and an unknown model option yields nullptr instead of an
  // instrument.
  sim::register_device("cwsource", [](const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
    auto it = o.find("model");
    const CwModel* m = find_cw_model(it == o.end() ? "8648c" : it->second);
    if (!m) return nullptr;
    return std::make_shared<CwSource>(*m);
  });
  for (const CwModel& m : cw_models()) {
    // The lambda captures a pointer into the static table, and these per-model kinds ignore their
    // options.
    const CwModel* model = &m;
    sim::register_device(std::string(m.key),
                         [model](const sim::Options&) { return std::make_shared<CwSource>(*model); });
  }
}

CwSource* cw_source_of(sim::Instrument* instrument) {
  // Only one FaultyInstrument layer is unwrapped. Any other instrument, or a null one, gives
  // nullptr from the cast.
  if (auto* f = dynamic_cast<sim::FaultyInstrument*>(instrument)) instrument = &f->inner();
  return dynamic_cast<CwSource*>(instrument);
}

std::shared_ptr<CwSource> shared_cw_source(const std::shared_ptr<sim::Instrument>& instrument) {
  // Unlike cw_source_of, this does not unwrap a FaultyInstrument, so a wrapped source yields null
  // here.
  return std::dynamic_pointer_cast<CwSource>(instrument);
}

}  // namespace sim::cwsource
