// The SCPI analyzers: ESA-E (440), PSA (444), MXA/EXA (902) and N932x (932).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "bench.h"
#include "c_locale.h"
#include "scpi_text.h"
#include "sim_spa.h"
#include "text.h"
#include "utility.h"

namespace sim::spa {

using sim::phasenoise::number_reply;
using sim::scpi::Call;
using sim::scpi::Form;
using sim::scpi::Number;
using sim::scpi::Range;
using sim::scpi::Reply;

namespace {

// How many traces a family has (0: no trace-mode commands).
int traces_of(int family) {
  // Families other than 444, 932 and 902 get 0.
  switch (family) {
    case 444: return 3;
    case 932: return 4;
    case 902: return 6;
    default: return 0;
  }
}

// Only these two families get the log-plot and waveform headers, and only they may select PNOISE
// and an I/Q mode.
bool has_phase_noise(int family) { return family == 444 || family == 902; }

Reply flag_of(Call& c, bool& field) {
  // Each helper answers a query only when it has no arguments. It changes the field only when
  // exactly one argument parses; otherwise the field keeps its value and the reply is empty.
  if (c.query()) return c.none() ? std::optional<std::string>(field ? "1" : "0") : std::nullopt;
  if (auto b = c.arity(1, 1) ? c.boolean() : std::nullopt) field = *b;
  return std::nullopt;
}

// The same pattern for numbers, parsed with n's unit and limits.
Reply number_of(Call& c, double& field, const Number& n) {
  if (c.query()) return c.none() ? std::optional(number_reply(field)) : std::nullopt;
  if (auto v = c.arity(1, 1) ? c.number(n) : std::nullopt) field = *v;
  return std::nullopt;
}

Reply word_of(Call& c, std::string& field, std::initializer_list<std::string_view> words) {
  if (c.query()) return c.none() ? std::optional(field) : std::nullopt;
  if (auto w = c.arity(1, 1) ? c.word(words) : std::nullopt) field = *w;
  return std::nullopt;
}

}  // namespace

// The grammar is built once, in the constructor, from the model's family and frequency range.
ScpiAnalyzer::ScpiAnalyzer(const Model& m, const std::string& input) : Analyzer(m, input) { define_grammar(); }

std::string ScpiAnalyzer::trace_reply() const {
  const std::vector<double> t = current_trace();
  if (s_.format == "INT32") {
    std::string data;
    for (double v : t) {
      // Each level is sent in thousandths of a dB, rounded half away from zero, as the two's
      // complement bits of a 32-bit integer. For example, -70.0125 dBm becomes -70013, and 1 dBm
      // becomes 1000, sent as 00 00 03 E8 in normal order.
      const auto w = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 1000.0)));
      for (int k = 0; k < 4; ++k) {
        // NORMal order sends the most significant byte first (shifts 24, 16, 8, 0); SWAPped order
        // sends the least significant byte first.
        const int shift = s_.swapped ? 8 * k : 8 * (3 - k);
        data += static_cast<char>((w >> shift) & 0xff);
      }
    }
    return block(data);
  }
  return text_trace(t);
}

void ScpiAnalyzer::define_grammar() {
  const int family = model_.family;
  const bool pn = has_phase_noise(family);
  const Number hz{.unit = "HZ", .min = model_.min_hz, .max = model_.top_hz, .range = Range::clip};

  // Modes: the spectrum analyzer, and the phase-noise and I/Q modes of the PSA and MXA.
  scpi_.add("INSTrument[:SELect]", Form::both, [this, pn, family](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(s_.mode) : std::nullopt;
    if (!c.arity(1, 1)) return std::nullopt;
    // Families without phase noise accept only SA. The PSA's I/Q mode is DMODulation and the MXA's
    // is BASIC, matching the s_.mode checks in define_log_plot and define_waveform.
    auto w = !pn ? c.word({"SA"}) : family == 444 ? c.word({"SA", "PNOISE", "DMODulation"}) : c.word({"SA", "PNOISE", "BASIC"});
    if (w) {
      s_.mode = *w;
      // Changing mode drops a configured log plot.
      s_.log_plot = false;
    }
    return std::nullopt;
  });
  if (pn) {
    define_log_plot();
    define_waveform();
  }

  // The spectrum analyzer.
  for (const char* p : {"[SENSe]:BANDwidth[:RESolution]", "[SENSe]:BWIDth[:RESolution]"})
    scpi_.add(p, Form::both, [this](Call& c) { return number_of(c, s_.rbw_hz, {.unit = "HZ", .min = 1.0, .max = 8e6}); });
  for (const char* p : {"[SENSe]:BANDwidth:VIDeo", "[SENSe]:BWIDth:VIDeo"})
    scpi_.add(p, Form::both, [this](Call& c) { return number_of(c, s_.vbw_hz, {.unit = "HZ", .min = 1.0, .max = 50e6}); });
  scpi_.add("[SENSe]:POWer[:RF]:ATTenuation", Form::both, [this, family](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(number_reply(s_.atten_db)) : std::nullopt;
    // The attenuator steps 2 dB (the ESA 5 dB) from 0 to 70.
    const double step = family == 440 ? 5.0 : 2.0;
    if (auto v = c.arity(1, 1) ? c.number({.unit = "DB", .min = 0.0, .max = 70.0}) : std::nullopt) {
      // The value rounds to the nearest step, half away from zero: on the ESA 12 dB becomes 10, on
      // the others 13 dB becomes 14. Setting a value turns auto off.
      s_.atten_db = std::round(*v / step) * step;
      s_.atten_auto = false;
    }
    return std::nullopt;
  });
  scpi_.add("[SENSe]:POWer[:RF]:ATTenuation:AUTO", Form::both, [this](Call& c) { return flag_of(c, s_.atten_auto); });
  scpi_.add("DISPlay:WINDow:TRACe:Y[:SCALe]:RLEVel", Form::both,
            [this](Call& c) { return number_of(c, s_.ref_dbm, {.unit = "DBM", .min = -170.0, .max = 30.0}); });
  scpi_.add("[SENSe]:FREQuency:SPAN", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(number_reply(s_.span_hz)) : std::nullopt;
    // The span tops out at the full width of the range and is clipped to it rather than refused.
    if (auto v = c.arity(1, 1) ? c.number({.unit = "HZ", .min = 0.0, .max = model_.top_hz - model_.min_hz, .range = Range::clip})
                               : std::nullopt)
      set_span(*v);
    return std::nullopt;
  });
  scpi_.add("[SENSe]:FREQuency:CENTer", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(number_reply(s_.centre_hz)) : std::nullopt;
    // Unlike span, start and stop, the centre's Number gives no Range::clip.
    if (auto v = c.arity(1, 1) ? c.number({.unit = "HZ", .min = model_.min_hz, .max = model_.top_hz}) : std::nullopt)
      set_centre(*v);
    return std::nullopt;
  });
  // A start or stop beyond the range is held at its end (the MXA probe relies on it).
  scpi_.add("[SENSe]:FREQuency:STARt", Form::both, [this, hz](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(number_reply(start_hz())) : std::nullopt;
    if (auto v = c.arity(1, 1) ? c.number(hz) : std::nullopt) set_start_stop(*v, stop_hz());
    return std::nullopt;
  });
  scpi_.add("[SENSe]:FREQuency:STOP", Form::both, [this, hz](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(number_reply(stop_hz())) : std::nullopt;
    if (auto v = c.arity(1, 1) ? c.number(hz) : std::nullopt) set_start_stop(start_hz(), *v);
    return std::nullopt;
  });
  scpi_.add("[SENSe]:SWEep:TIME", Form::both, [this](Call& c) -> Reply {
    // The query reports auto_sweep_s() rather than the stored sweep_s.
    if (c.query()) return c.none() ? std::optional(number_reply(auto_sweep_s())) : std::nullopt;
    if (auto v = c.arity(1, 1) ? c.number({.unit = "S", .min = 1e-6, .max = 4000.0}) : std::nullopt) s_.sweep_s = *v;
    return std::nullopt;
  });
  scpi_.add("[SENSe]:SWEep:POINts", Form::both, [this, family](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(std::to_string(s_.points)) : std::nullopt;
    // The PSA and MXA set their points; the ESA and N932x keep theirs.
    const bool settable = family == 444 || family == 902;
    // On the ESA and N932x, lo and hi both equal the present count, so only that count is
    // accepted. The PSA takes 101 to 8192 and the MXA 1 to 40001.
    const long long lo = !settable ? s_.points : family == 902 ? 1 : 101, hi = !settable ? s_.points : family == 902 ? 40001 : 8192;
    if (auto n = c.arity(1, 1) ? c.integer(lo, hi) : std::nullopt) s_.points = static_cast<int>(*n);
    return std::nullopt;
  });
  scpi_.add("FORMat[:TRACe][:DATA]", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional<std::string>(s_.format == "INT32" ? "INT,32" : "ASC,8") : std::nullopt;
    if (!c.arity(1, 2)) return std::nullopt;
    const std::string a = platform::text::upper(c.arg(0));
    // A single INT32 word is taken as it stands; otherwise the first argument must be INTeger or
    // ASCii.
    auto w = a == "INT32" ? std::optional<std::string>("INT32") : c.word({"INTeger", "ASCii"});
    if (!w) return std::nullopt;
    const bool integer = *w != "ASC";
    // INTeger needs a second argument of exactly 32, so "INT,32" is accepted while "INT,16" or a
    // bare INT is illegal. The query answers INT,32 or ASC,8.
    if (integer && a != "INT32" && (c.count() != 2 || c.arg(1) != "32")) return c.illegal();
    s_.format = integer ? "INT32" : "ASC";
    return std::nullopt;
  });
  scpi_.add("FORMat:BORDer", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional<std::string>(s_.swapped ? "SWAP" : "NORM") : std::nullopt;
    // SWAP makes trace_reply send each word least significant byte first.
    if (auto w = c.arity(1, 1) ? c.word({"SWAPped", "NORMal"}) : std::nullopt) s_.swapped = *w == "SWAP";
    return std::nullopt;
  });
  scpi_.add("INITiate:CONTinuous", Form::both, [this](Call& c) { return flag_of(c, s_.continuous); });
  scpi_.add("INITiate[:IMMediate]", Form::set, [this](Call& c) -> Reply {
    // A sweep starts only when no argument follows.
    if (c.none()) sweep();
    return std::nullopt;
  });
  scpi_.add("[SENSe]:AVERage:COUNt", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(std::to_string(s_.avg_count)) : std::nullopt;
    if (auto n = c.arity(1, 1) ? c.integer(1, 10000) : std::nullopt) s_.avg_count = static_cast<int>(*n);
    return std::nullopt;
  });
  scpi_.add("[SENSe]:AVERage[:STATe]", Form::both, [this](Call& c) { return flag_of(c, s_.avg_on); });
  if (family == 444)
    scpi_.add("[SENSe]:DETector[:FUNCtion]", Form::both, [this](Call& c) {
      return word_of(c, s_.detector, {"NORMal", "AVERage", "POSitive", "SAMPle"});
    });
  if (family == 902)
    scpi_.add("[SENSe]:DETector:TRACe#", Form::both, [this](Call& c) -> Reply {
      // Whatever the trace suffix, all traces share the single s_.detector.
      if (!c.suffix_in(0, 1, 6)) return std::nullopt;
      return word_of(c, s_.detector, {"NORMal", "AVERage", "POSitive", "SAMPle"});
    });
  scpi_.add("CALCulate:MARKer#:PEAK:EXCursion", Form::both,
            [this](Call& c) { return number_of(c, s_.peak_excursion, {.unit = "DB", .min = 0.0, .max = 100.0}); });
  scpi_.add("CALCulate:MARKer#:PEAK:THReshold", Form::both,
            [this](Call& c) { return number_of(c, s_.peak_threshold, {.unit = "DBM", .min = -200.0, .max = 30.0}); });
  // The marker suffix is not read, so every marker number addresses the same marker state.
  scpi_.add("CALCulate:MARKer#[:STATe]", Form::both, [this](Call& c) { return flag_of(c, s_.marker_on); });
  // A marker frequency without a unit is in Hz; placing the marker turns it on.
  scpi_.add("CALCulate:MARKer#:X", Form::both, [this](Call& c) -> Reply {
    // The X query answers even with the marker off, whereas the Y query refuses with -221 in that
    // case.
    if (c.query()) return c.none() ? std::optional(marker_reply(number_reply(marker_hz()))) : std::nullopt;
    if (auto v = c.arity(1, 1) ? c.number({.unit = "HZ"}) : std::nullopt) {
      s_.marker_on = true;
      place_marker(*v);
    }
    return std::nullopt;
  });
  scpi_.add("CALCulate:MARKer#:Y", Form::query, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    if (!s_.marker_on) return c.error(-221, "Settings conflict;marker off");
    return marker_reply(number_reply(marker_level()));
  });
  scpi_.add("CALCulate:MARKer#:MAXimum", Form::set, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    // MAXimum turns the marker on before searching; MAXimum:NEXT requires it to be on already.
    s_.marker_on = true;
    peak_search();
    return std::nullopt;
  });
  scpi_.add("CALCulate:MARKer#:MAXimum:NEXT", Form::set, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    if (!s_.marker_on) return c.error(-221, "Settings conflict;marker off");
    next_peak();
    return std::nullopt;
  });
  scpi_.add("CALCulate:MARKer#:FUNCtion", Form::both,
            [this](Call& c) { return word_of(c, s_.marker_func, {"OFF", "NOISe", "BPOWer"}); });
  const int traces = traces_of(family);
  if (family == 444 || family == 932)
    scpi_.add("TRACe#:MODE", Form::both, [this, traces](Call& c) -> Reply {
      if (!c.suffix_in(0, 1, traces)) return std::nullopt;
      std::string& mode = s_.trace_mode[c.suffix()];
      // A trace that was never set reads WRIT, because the entry is filled in before word_of
      // queries or sets it.
      if (mode.empty()) mode = "WRIT";
      return word_of(c, mode, {"WRITe", "MAXHold"});
    });
  if (family == 902) {
    scpi_.add("TRACe#:TYPE", Form::both, [this](Call& c) -> Reply {
      if (!c.suffix_in(0, 1, 6)) return std::nullopt;
      std::string& mode = s_.trace_mode[c.suffix()];
      if (mode.empty()) mode = "WRIT";
      return word_of(c, mode, {"WRITe", "MAXHold"});
    });
    scpi_.add("TRACe:CLEar", Form::set, [this](Call& c) -> Reply {
      auto w = c.arity(1, 1) ? c.word({"TRACE1", "TRACE2", "TRACE3", "TRACE4", "TRACE5", "TRACE6"}) : std::nullopt;
      if (!w) return std::nullopt;
      ++s_.trace_clears;
      // The word's sixth character is the trace digit, so TRACE3 resets trace_mode[3] to WRIT.
      // Clearing last_ drops the last sweep, so current_trace gives the spectrum as it is.
      s_.trace_mode[(*w)[5] - '0'] = "WRIT";
      last_.clear();
      return std::nullopt;
    });
  }
  scpi_.add("TRACe[:DATA]", Form::query, [this](Call& c) -> Reply {
    // Only TRACE1 can be read; its format follows FORMat and FORMat:BORDer.
    if (!c.arity(1, 1) || !c.word({"TRACE1"})) return std::nullopt;
    return trace_reply();
  });
  // The N932x has no preselector-centring or calibration headers.
  if (family != 932) {
    scpi_.add("[SENSe]:POWer[:RF]:PCENter", Form::set, [this](Call& c) -> Reply {
      if (!c.none()) return std::nullopt;
      ++s_.preselector_centrings;
      // Preselector centring and a full alignment each bump their counter and start a sweep,
      // passing 0.5 and 300 respectively to start_sweep.
      start_sweep(0.5);
      return std::nullopt;
    });
    scpi_.add("CALibration:AUTO", Form::both, [this](Call& c) { return flag_of(c, s_.cal_auto); });
    scpi_.add("CALibration[:ALL]", Form::set, [this](Call& c) -> Reply {
      if (!c.none()) return std::nullopt;
      ++s_.alignments;
      start_sweep(300.0);
      return std::nullopt;
    });
  }
}

// The log plot of the phase-noise mode: -113 in the other modes.
void ScpiAnalyzer::define_log_plot() {
  const int family = model_.family;
  auto lplot = [this](const char* pattern, Form form, std::function<Reply(Call&)> run) {
    scpi_.add(pattern, form, [this, run](Call& c) -> Reply {
      // Each log-plot handler is wrapped so that outside PNOISE mode it answers undefined and
      // never reaches run.
      if (s_.mode != "PNOISE") return c.undefined();
      return run(c);
    });
  };
  if (family == 902)
    lplot("CONFigure:LPLot", Form::set, [this](Call& c) -> Reply {
      // Only the MXA has CONF:LPL; it marks the log plot as configured when given no argument.
      if (c.none()) s_.log_plot = true;
      return std::nullopt;
    });
  lplot("[SENSe]:FREQuency:CARRier", Form::both,
        [this](Call& c) { return number_of(c, s_.carrier_hz, {.unit = "HZ", .min = 1.0, .max = model_.top_hz}); });
  lplot("[SENSe]:FREQuency:CARRier:SEARch", Form::set, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    // The search finds the strongest signal and takes a few seconds.
    if (auto t = spectrum_.peak(model_.min_hz, model_.top_hz); t && t->dbm > -60.0) s_.carrier_hz = t->hz;
    ++s_.carrier_searches;
    start_sweep(5.0);
    return std::nullopt;
  });
  lplot("[SENSe]:LPLot:FREQuency:OFFSet:STARt", Form::both,
        [this](Call& c) { return number_of(c, s_.offset_start_hz, {.unit = "HZ", .min = 1.0, .max = 100e6}); });
  lplot("[SENSe]:LPLot:FREQuency:OFFSet:STOP", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(number_reply(s_.offset_stop_hz)) : std::nullopt;
    auto v = c.arity(1, 1) ? c.number({.unit = "HZ", .min = 1.0, .max = 100e6}) : std::nullopt;
    // The stop must lie above the present start: with a start of 100 Hz, a stop of 100 Hz or 50 Hz
    // is refused with -221 and the old stop is kept.
    if (v && *v <= s_.offset_start_hz) return c.error(-221, "Settings conflict;stop below start");
    if (v) s_.offset_stop_hz = *v;
    return std::nullopt;
  });
  // The PSA and MXA name the log plot's reference differently; both write lpl_ref.
  lplot(family == 444 ? "[SENSe]:LPLot:DIAGram:GRAPh:Y:REFerence" : "DISPlay:LPLot:VIEW:WINDow:TRACe:Y[:SCALe]:RLEVel",
        Form::both, [this](Call& c) { return number_of(c, s_.lpl_ref, {.unit = "DB", .min = -250.0, .max = 50.0}); });
  lplot("INITiate:RESTart", Form::set, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    ++s_.restarts;
    // The restart time shrinks as the start offset grows: a start of 100 Hz gives 2 + 200/100 = 4,
    // and a start of 1 Hz gives 202. OFFSet:STARt accepts only 1 Hz or more.
    start_sweep(2.0 + 200.0 / s_.offset_start_hz);
    return std::nullopt;
  });
  lplot("CALCulate:LPLot:MARKer#:MODE", Form::both,
        [this](Call& c) { return word_of(c, s_.lpl_marker_mode, {"POSition", "OFF", "NORMal"}); });
  lplot("CALCulate:LPLot:MARKer#:X", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(number_reply(s_.lpl_marker_hz)) : std::nullopt;
    // The marker's limits are read from the offset range at the moment the command arrives.
    if (auto v = c.arity(1, 1) ? c.number({.unit = "HZ", .min = s_.offset_start_hz, .max = s_.offset_stop_hz}) : std::nullopt)
      s_.lpl_marker_hz = *v;
    return std::nullopt;
  });
  lplot("CALCulate:LPLot:MARKer#:Y", Form::query, [this, family](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    // The MXA's marker reads only in position mode.
    if (family == 902 && s_.lpl_marker_mode == "NORM") return std::string("9.91E+37");
    return number_reply(sim::phasenoise::oscillator_noise(s_.lpl_marker_hz));
  });
}

// The I/Q modes' waveform measurement: -113 in the other modes.
void ScpiAnalyzer::define_waveform() {
  auto iq = [this](const std::string& pattern, Form form, std::function<Reply(Call&)> run) {
    scpi_.add(pattern, form, [this, run](Call& c) -> Reply {
      // As in the log plot, handlers outside DMOD and BASIC answer undefined.
      if (s_.mode != "DMOD" && s_.mode != "BASIC") return c.undefined();
      return run(c);
    });
  };
  iq("SYSTem:PRESet:TYPE", Form::both, [this](Call& c) -> Reply {
    // MODE sets preset_mode, with which a reset keeps the mode.
    if (c.query()) return c.none() ? std::optional<std::string>(s_.preset_mode ? "MODE" : "FACT") : std::nullopt;
    if (auto w = c.arity(1, 1) ? c.word({"MODE", "FACTory"}) : std::nullopt) s_.preset_mode = *w == "MODE";
    return std::nullopt;
  });
  iq("CONFigure:WAVeform", Form::set, [this](Call& c) -> Reply {
    // Each CONF:WAV with no argument counts one set-up.
    if (c.none()) ++s_.waveform_setups;
    return std::nullopt;
  });
  // The measurement's settings, kept (as the analyzer takes them) for their queries.
  enum class Kind { number, integer, flag, keyword };
  // One table row holds the header pattern, the key its value is stored under in s_.kept, how to
  // parse it, and a number's limits or a keyword's forms.
  struct Kept {
    const char* pattern;
    const char* key;
    Kind kind;
    Number number = {};
    std::array<std::string_view, 5> words = {};  // a keyword's forms; no allocation in the table
  };
  const Kept kept[] = {
      {"[SENSe]:WAVeform:SWEep:TIME", "WAV:SWE:TIME", Kind::number, {.unit = "S", .min = 1e-6, .max = 100.0}},
      {"[SENSe]:WAVeform:AVERage:COUNt", "WAV:AVER:COUN", Kind::integer, {.min = 1, .max = 10000}},
      {"[SENSe]:WAVeform:AVERage[:STATe]", "WAV:AVER", Kind::flag},
      {"[SENSe]:WAVeform:AVERage:TYPE", "WAV:AVER:TYPE", Kind::keyword, {}, {"SCALar", "RMS", "LOG", "MAXimum", "MINimum"}},
      {"[SENSe]:WAVeform:BANDwidth[:RESolution]:TYPE", "WAV:BAND:TYPE", Kind::keyword, {}, {"FLATtop", "GAUSsian"}},
      {"[SENSe]:WAVeform:BANDwidth[:RESolution]", "WAV:BAND", Kind::number, {.unit = "HZ", .min = 1.0, .max = 80e6}},
      {"[SENSe]:WAVeform:ADC:FILTer[:STATe]", "WAV:ADC:FILT", Kind::flag},
      {"[SENSe]:WAVeform:IFGain", "WAV:IFG", Kind::integer, {.min = -20, .max = 60}},
  };
  for (const Kept& k : kept) {
    // The fields are copied out because the table is local to this function while the handlers
    // outlive it; the string_views point at string literals, which stay valid.
    const std::string key = k.key;
    const Kind kind = k.kind;
    const Number n = k.number;
    const std::array<std::string_view, 5> words = k.words;
    iq(k.pattern, Form::both, [this, key, kind, n, words](Call& c) -> Reply {
      // A setting that was never set reads "0"; every stored value is already the reply text.
      if (c.query()) return c.none() ? std::optional(s_.kept.count(key) ? s_.kept[key] : std::string("0")) : std::nullopt;
      if (!c.arity(1, 1)) return std::nullopt;
      switch (kind) {
        case Kind::number:
          // Numbers are stored as number_reply formats them. Integers reuse the Number's min and
          // max as their bounds, so IFGain takes -20 to 60.
          if (auto v = c.number(n)) s_.kept[key] = number_reply(*v);
          break;
        case Kind::integer:
          if (auto v = c.integer(static_cast<long long>(n.min), static_cast<long long>(n.max))) s_.kept[key] = std::to_string(*v);
          break;
        case Kind::flag:
          if (auto b = c.boolean()) s_.kept[key] = *b ? "1" : "0";
          break;
        case Kind::keyword:
          // Empty entries pad the five-slot array and are skipped. The stored form keeps only the
          // characters that are not lower-case, so MAXimum is stored as MAX and GAUSsian as GAUS.
          // A word matching no form is illegal.
          for (std::string_view w : words)
            if (!w.empty() && sim::scpi::is_word(w, c.arg(0))) {
              std::string shortf;
              for (char ch : w)
                if (!(ch >= 'a' && ch <= 'z')) shortf += ch;
              s_.kept[key] = shortf;
              return std::nullopt;
            }
          return c.illegal();
      }
      return std::nullopt;
    });
  }
  iq("READ:WAVeform#", Form::query, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    // One I/Q sample of the input at 30 degrees, scaled so that 20 log10(|IQ|) + 10 is its level.
    auto t = spectrum_.peak(model_.min_hz, model_.top_hz);
    // A tone at -10 dBm gives a = 10^(-20/20) = 0.1, so I = 0.1 cos 30° ≈ 8.660254038E-02 and Q =
    // 0.1 sin 30° = 5.000000000E-02. With no tone found, a is 1e-6.
    const double a = t ? std::pow(10.0, (t->dbm - 10.0) / 20.0) : 1e-6;
    return StrPrintfC("%.9E,%.9E", a * std::cos(std::numbers::pi / 6.0), a * std::sin(std::numbers::pi / 6.0));
  });
}

}  // namespace sim::spa
