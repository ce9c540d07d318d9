// The SCPI analyzers: the PNA family and the R&S ZVx.
#include <cmath>
#include <cstdio>

#include "c_locale.h"
#include "sim_vna.h"
#include "text.h"
#include "vna_scpi.h"

#include "scpi_text.h"

namespace sim::vna {

using platform::text::iequal;
using platform::text::trim;
using platform::text::upper;

bool scpi_header_match(std::string_view pattern, std::string_view header, std::vector<int>* suffixes) {
  std::vector<int> numbers;
  if (!sim::scpi::match(pattern, header, &numbers)) return false;
  // The suffixes are written only when the header matches, so a failed match leaves *suffixes as
  // it was; a null pointer skips them.
  if (suffixes) *suffixes = numbers;
  return true;
}

std::vector<std::string> scpi_arguments(std::string_view text) {
  std::vector<std::string> args;
  std::string cur;
  // The quote character that opened the current quoted run, or 0 outside one; commas inside a run
  // don't split, and the quotes themselves are dropped, so an unclosed quote takes the rest of the
  // text into the last argument.
  char quote = 0;
  // Tells an empty text, which has no arguments, from one that has characters: "" gives {}, while
  // "a," gives {"a", ""}.
  bool any = false;
  for (char c : text) {
    any = true;
    if (quote) {
      if (c == quote) quote = 0;
      else cur += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      args.push_back(trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (any) args.push_back(trim(cur));
  return args;
}

std::optional<double> number_with_unit(const std::string& text) {
  std::size_t used = 0;
  auto v = platform::text::leading_number(text, &used);
  if (!v) return std::nullopt;
  // What follows the number is the unit, with blanks dropped and case ignored: "1234.5 mhz" gives
  // 1234.5 and "MHZ", so 1.2345e9; an unknown unit such as "XHZ" refuses the whole text rather
  // than reading 1234.5.
  const std::string unit = upper(trim(text.substr(used)));
  double scale = 1.0;
  if (unit.empty() || unit == "HZ" || unit == "DB" || unit == "DBM") scale = 1.0;
  else if (unit == "KHZ") scale = 1e3;
  else if (unit == "MHZ") scale = 1e6;
  else if (unit == "GHZ") scale = 1e9;
  else return std::nullopt;
  return *v * scale;
}

std::optional<bool> on_off(const std::string& text) {
  // Case and surrounding blanks are ignored; anything else, such as "2" or "TRUE", gives no value.
  const std::string t = upper(trim(text));
  if (t == "ON" || t == "1") return true;
  if (t == "OFF" || t == "0") return false;
  return std::nullopt;
}

std::string real_reply(double v) {
  char b[64];
  // Always signed, with 11 digits after the point and a signed exponent: 0 gives
  // "+0.00000000000E+00" and -2.5e-3 gives "-2.50000000000E-03"; the 64-byte buffer holds any
  // double in this form.
  SnPrintfC(b, sizeof b, "%+.11E", v);
  return b;
}

namespace {

int param_index(const std::string& p) {
  // The index is the position in this order and picks s[p] of dut_.at(); NF gives -1 and anything
  // else -2, so callers refuse both with p < 0, or only unknown names with p < -1.
  static const char* kNames[] = {"S11", "S21", "S12", "S22"};
  for (int k = 0; k < 4; ++k)
    if (iequal(p, kNames[k])) return k;
  if (iequal(p, "NF")) return -1;
  return -2;
}

// An argument's text: a quoted string's content, anything else as it stands.
std::string text_of(const std::string& a) {
  // Quotes are removed only when the same quote character opens and closes the text; a lone quote
  // or a mismatched pair such as 'abc" stays as it stands.
  if (a.size() >= 2 && (a.front() == '\'' || a.front() == '"') && a.back() == a.front()) return a.substr(1, a.size() - 2);
  return a;
}

}  // namespace

// One SCPI command. The replies of a message's queries go out together at its end, separated
// by ';' (a block goes out as it is made, after the replies before it).
void SimVna::scpi(const std::string& text) {
  // Any replies the interpreter made for this unit are appended to the pending ones with ';', so
  // "1" and then "+1" become "1;+1" until flush_scpi_replies sends them.
  scpi_->unit(text);
  if (auto r = scpi_->take_replies()) scpi_replies_ = scpi_replies_ ? *scpi_replies_ + ";" + *r : *r;
}

void SimVna::flush_scpi_replies() {
  if (!scpi_replies_) return;
  // The pending replies are cleared before reply() so they can't go out twice; when nothing is
  // pending, nothing is sent.
  std::string r = std::move(*scpi_replies_);
  scpi_replies_.reset();
  reply(r);
}

// The SCPI families' grammar: the PNA (its PNA-X's measurement classes and noise settings) and
// the R&S ZVx. Every setting has its query.
void SimVna::define_scpi() {
  using sim::scpi::Call;
  using sim::scpi::Form;
  using sim::scpi::Number;
  using sim::scpi::Reply;
  const bool pna = model_.language == Language::pna;
  // The PNA answers "*OPC?" with "+1" and prefixes integers with '+', while the ZVx does neither;
  // a model with no identification reply gets an empty idn.
  scpi_ = std::make_unique<sim::scpi::Interpreter>(sim::scpi::Interpreter::Config{
      .idn = model_.idn ? model_.idn : "", .opc = pna ? "+1" : "1", .error_depth = 100, .plus = pna});
  // Reset leaves one measurement, CH1_S11_1 measuring S11, selected and fed to trace 1 with the
  // window on; SYSTem:FPReset below leaves none and turns the window off.
  scpi_->on_reset = [this] {
    preset();
    measurements_ = {{"CH1_S11_1", {"S11", ""}}};
    selected_ = "CH1_S11_1";
    feeds_ = {{1, "CH1_S11_1"}};
    window_ = true;
  };
  scpi_->on_clear_status = [this] { ++clears_; };
  // "*OPC?" answers once the sweeps triggered are done (the groups armed run first).
  scpi_->complete = [this](bool wait) {
    // Without waiting, the operation counts as done only when no sweep is pending and no group
    // sweep is armed.
    if (!wait) return pending_sweeps_ == 0 && !groups_armed_;
    if (groups_armed_) {
      // An armed group's groups_ sweeps are taken before complete_sweeps so the wait covers them,
      // and the arming is spent.
      take_sweeps(groups_);
      groups_armed_ = false;
    }
    return complete_sweeps();
  };
  scpi_->on_error = [this](int code, std::string_view text) {
    // The queue keeps the first 100 errors, matching the interpreter's error_depth, and drops
    // later ones; an entry reads like -113,"Measurement not found".
    if (errors_.size() < 100) errors_.push_back(std::to_string(code) + ",\"" + std::string(text) + "\"");
  };
  // On the PNA 201 goes out as "+201"; on the ZVx it goes out as "201".
  auto integer = [pna](int v) { return (pna ? "+" : "") + std::to_string(v); };
  // flag, real and whole share one shape: a query with no arguments replies the field, a query
  // with arguments gives no reply, and a setting changes the field only when it has exactly one
  // valid argument.
  auto flag = [](Call& c, bool& field) -> Reply {
    if (c.query()) return c.none() ? std::optional<std::string>(field ? "1" : "0") : std::nullopt;
    if (auto b = c.arity(1, 1) ? c.boolean() : std::nullopt) field = *b;
    return std::nullopt;
  };
  auto real = [](Call& c, double& field, const Number& n) -> Reply {
    if (c.query()) return c.none() ? std::optional(real_reply(field)) : std::nullopt;
    if (auto v = c.arity(1, 1) ? c.number(n) : std::nullopt) field = *v;
    return std::nullopt;
  };
  auto whole = [integer](Call& c, int& field, long long lo, long long hi) -> Reply {
    if (c.query()) return c.none() ? std::optional(integer(field)) : std::nullopt;
    if (auto n = c.arity(1, 1) ? c.integer(lo, hi) : std::nullopt) field = static_cast<int>(*n);
    return std::nullopt;
  };
  // Nothing is sent until the triggered sweeps are complete; otherwise the replies queued before
  // it are flushed first so they precede the block, and the trace goes out as an IEEE block in
  // REAL,32 or as ASCII text.
  auto data_block = [this, pna](int param, bool magnitude_only) {
    if (!complete_sweeps()) return;
    flush_scpi_replies();
    if (form_ == DataForm::real32) send_block(ieee_block(trace_bytes(param, pna, magnitude_only)), true);
    else reply(ascii_trace(param));
  };
  // Frequencies within the model's range; one outside it is refused with -222.
  const Number hz{.unit = "HZ", .min = model_.fmin_hz, .max = model_.fmax_hz};
  // Power levels take a DBM or DB unit and must lie within -150 to 50.
  const Number dbm{.unit = "DBM|DB", .min = -150.0, .max = 50.0};

  scpi_->add("SYSTem:FPReset", Form::set, [this](Call& c) -> Reply {
    // With arguments the preset does nothing; without them it leaves no measurement, no feed, no
    // selection and the window off.
    if (!c.none()) return std::nullopt;
    preset();
    measurements_.clear();
    feeds_.clear();
    selected_.clear();
    window_ = false;
    return std::nullopt;
  });
  scpi_->add("FORMat[:DATA]", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional<std::string>(form_ == DataForm::real32 ? "REAL,32" : "ASC,0") : std::nullopt;
    if (!c.arity(1, 2)) return std::nullopt;
    auto w = c.word({"REAL", "ASCii"});
    if (!w) return std::nullopt;
    // For the real form only REAL,32 is accepted: "REAL" alone or "REAL,64" is illegal, while a
    // second argument to ASCii is accepted and ignored.
    if (*w == "REAL" && (c.count() != 2 || c.arg(1) != "32")) return c.illegal();
    form_ = *w == "REAL" ? DataForm::real32 : DataForm::ascii;
    return std::nullopt;
  });
  scpi_->add("DISPlay:WINDow#:TRACe#:FEED", Form::set, [this](Call& c) -> Reply {
    if (!c.arity(1, 1)) return std::nullopt;
    const std::string name = text_of(c.arg(0));
    // Only window 1 is accepted; suffix(1) is the trace number, and the named measurement must
    // already be defined, else -113.
    if (c.suffix(0) != 1 || !measurements_.count(name)) return c.error(-113, "Measurement not found");
    // A trace feeds one measurement, so feeding it again replaces the earlier name.
    feeds_[c.suffix(1)] = name;
    return std::nullopt;
  });
  scpi_->add("DISPlay:WINDow#[:STATe]", Form::both, [this, flag](Call& c) { return flag(c, window_); });
  if (pna) {
    scpi_->add("CALCulate#:PARameter:DEFine[:EXTended]", Form::set, [this](Call& c) -> Reply {
      if (!c.arity(2, 3)) return std::nullopt;
      // The parameter must be one of the four S-parameters, so NF is refused here; a third
      // argument is accepted and ignored, and an existing name is redefined.
      if (param_index(text_of(c.arg(1))) < 0) return c.illegal();
      measurements_[text_of(c.arg(0))] = Measurement{upper(text_of(c.arg(1))), ""};
      return std::nullopt;
    });
    scpi_->add("CALCulate#:PARameter:DELete:ALL", Form::set, [this](Call& c) -> Reply {
      if (!c.none()) return std::nullopt;
      measurements_.clear();
      feeds_.clear();
      // The selection is cleared too, so SELect? then replies an empty quoted name.
      selected_.clear();
      return std::nullopt;
    });
    scpi_->add("CALCulate#:PARameter:SELect", Form::both, [this](Call& c) -> Reply {
      // The selected name is replied in double quotes, or as two quotes with nothing between them
      // when none is selected.
      if (c.query()) return c.none() ? std::optional("\"" + selected_ + "\"") : std::nullopt;
      if (!c.arity(1, 1)) return std::nullopt;
      const std::string name = text_of(c.arg(0));
      if (!measurements_.count(name)) return c.error(-113, "Measurement not found");
      selected_ = name;
      return std::nullopt;
    });
    scpi_->add("CALCulate#:DATA", Form::query, [this, data_block](Call& c) -> Reply {
      if (!c.arity(1, 1)) return std::nullopt;
      auto it = measurements_.find(selected_);
      // Both a selection that names no measurement and an argument other than SDATA give -113.
      if (it == measurements_.end() || !iequal(c.arg(0), "SDATA")) return c.error(-113, "No measurement selected");
      // SDATA is the full complex trace, so magnitude_only is false.
      data_block(param_index(it->second.param), false);
      return std::nullopt;
    });
    if (model_.pna_x)
      scpi_->add("CALCulate#:CUSTom:DEFine", Form::set, [this](Call& c) -> Reply {
        // Class names are matched exactly, with case and spacing included.
        static const char* kClasses[] = {"Standard", "Noise Figure Cold Source", "GainCompression",
                                         "Scaler Mixer/Converter", "Vector Mixer/Converter"};
        if (!c.arity(3, 3)) return std::nullopt;
        const std::string klass = text_of(c.arg(1)), param = text_of(c.arg(2));
        bool known = false;
        for (const char* k : kClasses) known = known || klass == k;
        // Unlike PARameter:DEFine, this accepts NF (p == -1) and refuses only unknown parameters.
        if (!known || param_index(param) < -1) return c.illegal();
        measurements_[text_of(c.arg(0))] = Measurement{upper(param), klass};
        return std::nullopt;
      });
    scpi_->add("CALCulate#:MARKer#:X", Form::both, [this, real, hz](Call& c) { return real(c, marker_hz_, hz); });
    scpi_->add("CALCulate#:MARKer#:Y", Form::query, [this](Call& c) -> Reply {
      if (!c.none()) return std::nullopt;
      auto it = measurements_.find(selected_);
      // Reading the marker needs the marker on and a defined selected measurement, else a settings
      // conflict.
      if (!marker_on_ || it == measurements_.end()) return c.conflict();
      const int p = param_index(it->second.param);
      // An NF measurement reads the noise figure at the marker frequency; an S-parameter reads
      // 20·log10 of its magnitude, so |s| = 0.5 gives about -6.02 dB.
      const double v = p < 0 ? dut_.noise_figure_db(marker_hz_) : 20.0 * std::log10(std::abs(dut_.at(marker_hz_).s[p]));
      char b[80];
      // The reply is a pair: the value, and a second part that is always zero.
      SnPrintfC(b, sizeof b, "%+.9E,%+.9E", v, 0.0);
      return std::string(b);
    });
    scpi_->add("CALCulate#:MARKer#[:STATe]", Form::both, [this, flag](Call& c) { return flag(c, marker_on_); });
  } else {
    scpi_->add("CALCulate#:FORMat", Form::both, [this](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional<std::string>(rs_magnitude_ ? "MAGN" : "COMP") : std::nullopt;
      // c.word gives the short form in upper case, so "MAGNitude" compares as "MAGN"; MAGN makes
      // TRACe:DATA send magnitudes only.
      if (auto w = c.arity(1, 1) ? c.word({"MAGNitude", "COMPlex"}) : std::nullopt) rs_magnitude_ = *w == "MAGN";
      return std::nullopt;
    });
    scpi_->add("TRACe[:DATA]", Form::query, [this, data_block](Call& c) -> Reply {
      if (!c.arity(1, 1)) return std::nullopt;
      // Only CH1DATA names a trace; the function set by SENSe:FUNCtion picks which S-parameter it
      // holds.
      if (!iequal(text_of(c.arg(0)), "CH1DATA")) return c.illegal();
      data_block(rs_function_, rs_magnitude_);
      return std::nullopt;
    });
    scpi_->add("[SENSe#]:FUNCtion", Form::both, [this](Call& c) -> Reply {
      static const char* kNames[] = {"S11", "S21", "S12", "S22"};
      if (c.query()) return c.none() ? std::optional(std::string("\"XFR:POW:") + kNames[rs_function_] + "\"") : std::nullopt;
      if (!c.arity(1, 1)) return std::nullopt;
      const std::string f = upper(text_of(c.arg(0)));
      // The argument must start with XFR:POW:, case ignored, and the rest names the S-parameter:
      // 'xfr:pow:s12' selects index 2, and NF is refused.
      const int p = f.rfind("XFR:POW:", 0) == 0 ? param_index(f.substr(8)) : -2;
      if (p < 0) return c.illegal();
      rs_function_ = p;
      return std::nullopt;
    });
  }
  scpi_->add("INITiate#:CONTinuous", Form::both, [this, flag](Call& c) { return flag(c, continuous_); });
  scpi_->add("INITiate#[:IMMediate]", Form::set, [this](Call& c) -> Reply {
    // One sweep is taken only when there are no arguments; with arguments the command does
    // nothing.
    if (c.none()) take_sweeps(1);
    return std::nullopt;
  });
  scpi_->add("[SENSe#]:AVERage:COUNt", Form::both, [this, whole](Call& c) { return whole(c, factor_, 1, 65536); });
  scpi_->add("[SENSe#]:AVERage:CLEar", Form::set, [](Call& c) -> Reply {
    // The result of none() is ignored, and the command changes no state.
    c.none();
    return std::nullopt;
  });
  scpi_->add("[SENSe#]:AVERage[:STATe]", Form::both, [this, flag](Call& c) { return flag(c, averaging_); });
  scpi_->add("[SENSe#]:SWEep:GROups:COUNt", Form::both, [this, whole](Call& c) { return whole(c, groups_, 1, 2000000); });
  scpi_->add("[SENSe#]:SWEep:MODE", Form::both, [this](Call& c) -> Reply {
    // An armed group sweep replies GRO ahead of the continuous setting; otherwise the reply is
    // CONT or HOLD.
    if (c.query()) return c.none() ? std::optional<std::string>(groups_armed_ ? "GRO" : continuous_ ? "CONT" : "HOLD") : std::nullopt;
    auto w = c.arity(1, 1) ? c.word({"GROups", "HOLD", "CONTinuous", "SINGle"}) : std::nullopt;
    if (!w) return std::nullopt;
    // GROups only arms the group sweep, whose groups_ sweeps run when *OPC? waits; SINGle takes
    // one sweep at once.
    if (*w == "GRO") groups_armed_ = true;
    else if (*w == "HOLD") continuous_ = false;
    else if (*w == "CONT") continuous_ = true;
    else take_sweeps(1);
    return std::nullopt;
  });
  if (pna) {
    scpi_->add("[SENSe#]:SWEep:TYPE", Form::both, [this](Call& c) -> Reply {
      struct Type {
        const char* keyword;
        const char* reply;
        SweepKind kind;
      };
      // Each row ties the keyword, which is_word accepts in short or long form, to the reply and
      // the sweep kind; a kind not in the table replies LIN.
      static const Type kTypes[] = {{"LINear", "LIN", SweepKind::linear}, {"LOGarithmic", "LOG", SweepKind::log},
                                    {"POWer", "POW", SweepKind::power},    {"CW", "CW", SweepKind::cw},
                                    {"SEGMent", "SEGM", SweepKind::segment}};
      if (c.query()) {
        if (!c.none()) return std::nullopt;
        for (const Type& t : kTypes)
          if (t.kind == sweep_.kind) return std::string(t.reply);
        return std::string("LIN");
      }
      if (!c.arity(1, 1)) return std::nullopt;
      for (const Type& t : kTypes)
        if (sim::scpi::is_word(t.keyword, c.arg(0))) {
          sweep_.kind = t.kind;
          return std::nullopt;
        }
      return c.illegal();
    });
    scpi_->add("[SENSe#]:SWEep:GENeration", Form::both, [this](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional<std::string>(step_ ? "STEP" : "ANAL") : std::nullopt;
      if (auto w = c.arity(1, 1) ? c.word({"STEPped", "ANALog"}) : std::nullopt) step_ = *w == "STEP";
      return std::nullopt;
    });
  } else {
    scpi_->add("[SENSe#]:FREQuency:MODE", Form::both, [this](Call& c) -> Reply {
      if (c.query()) {
        if (!c.none()) return std::nullopt;
        // CW and FIXed both set the CW kind, and rs_fixed_ keeps which word was used so the query
        // echoes it; linear and log sweeps both reply SWE.
        if (sweep_.kind == SweepKind::segment) return std::string("SEGM");
        if (sweep_.kind == SweepKind::cw) return std::string(rs_fixed_ ? "FIX" : "CW");
        return std::string("SWE");
      }
      auto w = c.arity(1, 1) ? c.word({"SWEep", "FIXed", "CW", "SEGMent"}) : std::nullopt;
      if (!w) return std::nullopt;
      // SWEep sets a linear sweep, so it drops any log spacing set earlier.
      if (*w == "SWE") sweep_.kind = SweepKind::linear;
      else if (*w == "SEGM") sweep_.kind = SweepKind::segment;
      else {
        sweep_.kind = SweepKind::cw;
        rs_fixed_ = *w == "FIX";
      }
      return std::nullopt;
    });
    scpi_->add("[SENSe#]:SWEep:SPACing", Form::both, [this](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional<std::string>(sweep_.kind == SweepKind::log ? "LOG" : "LIN") : std::nullopt;
      // Setting the spacing also leaves CW or segment mode, since the kind becomes log or linear.
      if (auto w = c.arity(1, 1) ? c.word({"LINear", "LOGarithmic"}) : std::nullopt)
        sweep_.kind = *w == "LOG" ? SweepKind::log : SweepKind::linear;
      return std::nullopt;
    });
  }
  scpi_->add("[SENSe#]:SWEep:POINts", Form::both, [this, integer](Call& c) -> Reply {
    // The query replies sweep_.total_points(), not the stored points field.
    if (c.query()) return c.none() ? std::optional(integer(sweep_.total_points())) : std::nullopt;
    if (auto n = c.arity(1, 1) ? c.integer(1, 100001) : std::nullopt) sweep_.points = static_cast<int>(*n);
    return std::nullopt;
  });
  // The three frequency settings share one body: f picks the field on each call, and CENTer stores
  // into cw_hz.
  for (auto [pattern, function] : {std::pair{"[SENSe#]:FREQuency:STARt", "STAR"}, std::pair{"[SENSe#]:FREQuency:STOP", "STOP"},
                                   std::pair{"[SENSe#]:FREQuency:CENTer", "CENT"}}) {
    const std::string f = function;
    scpi_->add(pattern, Form::both, [this, f, hz](Call& c) -> Reply {
      // The query goes through active_value(f) rather than reading the field directly.
      if (c.query()) return c.none() ? std::optional(real_reply(active_value(f))) : std::nullopt;
      double& field = f == "STAR" ? sweep_.start_hz : f == "STOP" ? sweep_.stop_hz : sweep_.cw_hz;
      if (auto v = c.arity(1, 1) ? c.number(hz) : std::nullopt) field = *v;
      return std::nullopt;
    });
  }
  for (const char* p : {"[SENSe#]:FREQuency:CW", "[SENSe#]:FREQuency:FIXed"})
    scpi_->add(p, Form::both, [this, real, hz](Call& c) { return real(c, sweep_.cw_hz, hz); });
  scpi_->add("SOURce#:POWer#:STARt", Form::both, [this, real, dbm](Call& c) { return real(c, sweep_.power_start_dbm, dbm); });
  scpi_->add("SOURce#:POWer#:STOP", Form::both, [this, real, dbm](Call& c) { return real(c, sweep_.power_stop_dbm, dbm); });
  scpi_->add("SOURce#:POWer#[:LEVel][:IMMediate][:AMPLitude]", Form::both, [this, real, dbm](Call& c) { return real(c, power_, dbm); });
  scpi_->add("OUTPut[:STATe]", Form::both, [this, flag](Call& c) { return flag(c, rf_on_); });
  scpi_->add("[SENSe#]:BWIDth[:RESolution]", Form::both, [this, whole](Call& c) { return whole(c, if_bw_, 1, 15000000); });
  if (pna) {
    scpi_->add("[SENSe#]:PATH:CONFig:ELEMent[:STATe]", Form::both, [this](Call& c) -> Reply {
      if (c.query()) {
        if (!c.arity(1, 1)) return std::nullopt;
        auto it = path_.find(text_of(c.arg(0)));
        // A query names an element: one not in path_ is illegal, and a known one replies its value
        // in double quotes.
        if (it == path_.end()) return c.illegal();
        return "\"" + it->second + "\"";
      }
      if (!c.arity(2, 2)) return std::nullopt;
      const std::string element = text_of(c.arg(0));
      // Only Port1NoiseTuner can be set, and only on models whose row has noise_tuner.
      if (!model_.noise_tuner || element != "Port1NoiseTuner") return c.illegal();
      path_[element] = text_of(c.arg(1));
      return std::nullopt;
    });
    scpi_->add("MMEMory:STORe:CSARchive", Form::set, [this](Call& c) -> Reply {
      if (!c.arity(1, 1)) return std::nullopt;
      const std::string name = text_of(c.arg(0));
      // An empty file name is refused; a name already in disk_ is overwritten with the current
      // snapshot().
      if (name.empty()) return c.illegal();
      disk_[name] = snapshot();
      return std::nullopt;
    });
    scpi_->add("MMEMory:LOAD:CSARchive", Form::set, [this](Call& c) -> Reply {
      if (!c.arity(1, 1)) return std::nullopt;
      auto it = disk_.find(text_of(c.arg(0)));
      // An unknown name gives -256 and leaves the settings as they are.
      if (it == disk_.end()) return c.error(-256, "File name not found");
      restore(it->second);
      return std::nullopt;
    });
    if (model_.pna_x) {
      // The noise averaging state is a whole number, 0 or 1, so on the PNA it replies "+0" or
      // "+1".
      scpi_->add("[SENSe#]:NOISe:AVERage:STATe", Form::both, [this, whole](Call& c) { return whole(c, noise_.averaging_on, 0, 1); });
      scpi_->add("[SENSe#]:NOISe:AVERage[:COUNt]", Form::both, [this, whole](Call& c) { return whole(c, noise_.averaging, 1, 65536); });
      scpi_->add("[SENSe#]:NOISe:BWIDth[:RESolution]", Form::both,
                 [this, whole](Call& c) { return whole(c, noise_.bandwidth, 1, 100000000); });
      scpi_->add("[SENSe#]:NOISe:GAIN", Form::both, [this, whole](Call& c) { return whole(c, noise_.gain, 0, 100); });
    }
  }
}

}  // namespace sim::vna
