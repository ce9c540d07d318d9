// The E5052's spectrum mode (505): levels and frequencies as REAL64 blocks.
#include <cmath>
#include <cstdint>
#include <bit>

#include "sim_spa.h"
#include "text.h"

namespace sim::spa {

using sim::phasenoise::number_reply;

namespace {

// A double's IEEE 754 bytes, little-endian when swapped, else big-endian.
}  // namespace

// Builds the spectrum-mode grammar once the base Analyzer holds the model and input, so every
// handler below can reach `scpi_`, `s_` and `model_`.
SsaAnalyzer::SsaAnalyzer(const Model& m, const std::string& input) : Analyzer(m, input) { define_grammar(); }

// The spectrum mode's grammar; a number without a unit is in Hz, dB or the count.
void SsaAnalyzer::define_grammar() {
  using sim::scpi::Call;
  using sim::scpi::Form;
  using sim::scpi::Number;
  using sim::scpi::Reply;
  // A query with no arguments answers "1" or "0". A query with arguments gets no reply. A set
  // needs exactly one boolean argument. Any other argument leaves the field as it was.
  auto flag = [](Call& c, bool& field) -> Reply {
    if (c.query()) return c.none() ? std::optional<std::string>(field ? "1" : "0") : std::nullopt;
    if (auto b = c.arity(1, 1) ? c.boolean() : std::nullopt) field = *b;
    return std::nullopt;
  };
  // Same pattern as `flag`, but for a number checked against `n`'s unit and limits. The field
  // changes only when `c.number` accepts the argument.
  auto real = [](Call& c, double& field, const Number& n) -> Reply {
    if (c.query()) return c.none() ? std::optional(number_reply(field)) : std::nullopt;
    if (auto v = c.arity(1, 1) ? c.number(n) : std::nullopt) field = *v;
    return std::nullopt;
  };
  // The integer is checked against `lo`..`hi` before it is narrowed to int. The bounds passed
  // below (2..100000 and 1..999) both fit in an int.
  auto whole = [](Call& c, int& field, long long lo, long long hi) -> Reply {
    if (c.query()) return c.none() ? std::optional(std::to_string(field)) : std::nullopt;
    if (auto n = c.arity(1, 1) ? c.integer(lo, hi) : std::nullopt) field = static_cast<int>(*n);
    return std::nullopt;
  };
  // The display and trigger settings the stand-in keeps for their queries only.
  auto kept = [this](const char* pattern, const char* key, bool boolean) {
    // The key is copied into a std::string so that the stored handler owns its own text.
    const std::string k = key;
    scpi_.add(pattern, Form::both, [this, k, boolean](Call& c) -> Reply {
      // A key that was never set answers "0". The `count` check comes first so that a query never
      // inserts an entry through `operator[]`.
      if (c.query()) return c.none() ? std::optional(s_.kept.count(k) ? s_.kept[k] : std::string("0")) : std::nullopt;
      // Boolean settings are stored as "1" or "0". Any other setting stores its argument
      // upper-cased, so ":DISP:WIND:ACT sp1" then "ACT?" answers "SP1".
      if (boolean) {
        if (auto b = c.arity(1, 1) ? c.boolean() : std::nullopt) s_.kept[k] = *b ? "1" : "0";
      } else if (c.arity(1, 1)) {
        s_.kept[k] = platform::text::upper(c.arg(0));
      }
      return std::nullopt;
    });
  };
  kept("DISPlay:WINDow:ACTive", "DISP:WIND:ACT", false);
  kept("DISPlay:MAXimize", "DISP:MAX", true);
  kept("DISPlay:SP:STATe", "DISP:SP", true);
  kept("DISPlay:TR:STATe", "DISP:TR", true);
  kept("TRIGger:MODE", "TRIG:MODE", false);
  kept("INITiate:TR:CONTinuous", "INIT:TR:CONT", true);
  kept("INITiate:CONTinuous", "INIT:CONT", true);
  kept("[SENSe]:TR1:NARRow:TIME:SPAN", "TR1:NARR:TIME:SPAN", false);
  kept("[SENSe]:TR1:NARRow:TIME:OFFSet", "TR1:NARR:TIME:OFFS", false);
  kept("[SENSe]:TR1:NARRow:FREQuency:TARGet", "TR1:NARR:FREQ:TARG", false);
  // A bare "TRIG:SOPC" with no argument turns the setting on. One boolean argument sets it either
  // way. More than one argument is refused by `arity(0, 1)`.
  scpi_.add("TRIGger:SOPC", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(s_.kept.count("TRIG:SOPC") ? s_.kept["TRIG:SOPC"] : std::string("0")) : std::nullopt;
    if (!c.arity(0, 1)) return std::nullopt;
    if (c.count() == 0) s_.kept["TRIG:SOPC"] = "1";
    else if (auto b = c.boolean()) s_.kept["TRIG:SOPC"] = *b ? "1" : "0";
    return std::nullopt;
  });
  // "REAL64" is matched literally before the word list, and it is stored under the same name as
  // "REAL". So the query answers "REAL" for either. Every other state answers "ASC".
  scpi_.add("FORMat[:DATA]", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional<std::string>(s_.format == "REAL64" ? "REAL" : "ASC") : std::nullopt;
    if (!c.arity(1, 1)) return std::nullopt;
    if (platform::text::iequal(c.arg(0), "REAL64")) s_.format = "REAL64";
    else if (auto w = c.word({"REAL", "ASCii"})) s_.format = *w == "REAL" ? "REAL64" : "ASC";
    return std::nullopt;
  });
  // `swapped` holds only when the matched word is "SWAP". The REAL64 blocks read `swapped` to
  // choose their byte order.
  scpi_.add("FORMat:BORDer", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional<std::string>(s_.swapped ? "SWAP" : "NORM") : std::nullopt;
    if (auto w = c.arity(1, 1) ? c.word({"SWAPped", "NORMal"}) : std::nullopt) s_.swapped = *w == "SWAP";
    return std::nullopt;
  });
  scpi_.add("INITiate:SP:CONTinuous", Form::both, [this, flag](Call& c) { return flag(c, s_.continuous); });
  // A sweep runs only for the bare command. A set with arguments does nothing.
  scpi_.add("INITiate:SP[:IMMediate]", Form::set, [this](Call& c) -> Reply {
    if (c.none()) sweep();
    return std::nullopt;
  });
  scpi_.add("[SENSe]:SP:BANDwidth[:RESolution]", Form::both,
            [this, real](Call& c) { return real(c, s_.rbw_hz, {.unit = "HZ", .min = 1.0, .max = 3e6}); });
  scpi_.add("[SENSe]:ATTenuation:LEVel", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(number_reply(s_.atten_db)) : std::nullopt;
    // Whole dB from 0 to 35.
    if (auto n = c.arity(1, 1) ? c.integer(0, 35) : std::nullopt) s_.atten_db = static_cast<double>(*n);
    return std::nullopt;
  });
  scpi_.add("[SENSe]:SP:POWer:RLEVel", Form::both,
            [this, real](Call& c) { return real(c, s_.ref_dbm, {.unit = "DBM", .min = -150.0, .max = 30.0}); });
  // A span outside 0..(top − min) is clipped to the nearest limit rather than refused. `set_span`
  // then receives the clipped value.
  scpi_.add("[SENSe]:SP:FREQuency:SPAN", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(number_reply(s_.span_hz)) : std::nullopt;
    if (auto v = c.arity(1, 1) ? c.number({.unit = "HZ", .min = 0.0, .max = model_.top_hz - model_.min_hz,
                                           .range = sim::scpi::Range::clip})
                               : std::nullopt)
      set_span(*v);
    return std::nullopt;
  });
  // A centre outside `min_hz`..`top_hz` is refused and leaves the centre unchanged. The tests show
  // 8 GHz being refused.
  scpi_.add("[SENSe]:SP:FREQuency:CENTer", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(number_reply(s_.centre_hz)) : std::nullopt;
    if (auto v = c.arity(1, 1) ? c.number({.unit = "HZ", .min = model_.min_hz, .max = model_.top_hz}) : std::nullopt)
      set_centre(*v);
    return std::nullopt;
  });
  scpi_.add("[SENSe]:SP:SWEep:POINts", Form::both, [this, whole](Call& c) { return whole(c, s_.points, 2, 100000); });
  // Sweep time is only reported here, never set. Its value is computed by `auto_sweep_s`.
  scpi_.add("[SENSe]:SWEep:TIME", Form::query, [this](Call& c) -> Reply {
    return c.none() ? std::optional(number_reply(auto_sweep_s())) : std::nullopt;
  });
  scpi_.add("[SENSe]:SP:AVERage:COUNt", Form::both, [this, whole](Call& c) { return whole(c, s_.avg_count, 1, 999); });
  scpi_.add("[SENSe]:SP:AVERage:STATe", Form::both, [this, flag](Call& c) { return flag(c, s_.avg_on); });
  // In ASCII format the values go out as a plain list. In REAL64 format each double contributes
  // its 8 bytes from `real64`, in the order `swapped` selects. The joined bytes are then wrapped
  // by `block`.
  auto values_block = [this](const std::vector<double>& v) {
    if (s_.format != "REAL64") return sim::phasenoise::values_reply(v);
    std::string data;
    for (double x : v) data += sim::phasenoise::real64(x, s_.swapped);
    return block(data);
  };
  scpi_.add("CALCulate:SP:TRACe:DATA:FDATa", Form::query, [this, values_block](Call& c) -> Reply {
    return c.none() ? std::optional(values_block(current_trace())) : std::nullopt;
  });
  scpi_.add("CALCulate:SP:DATA:XDATa", Form::query, [this, values_block](Call& c) -> Reply {
    return c.none() ? std::optional(values_block(point_freqs())) : std::nullopt;
  });
  scpi_.add("CALCulate:SP:TRACe:MARKer[:STATe]", Form::both, [this, flag](Call& c) { return flag(c, s_.marker_on); });
  // Setting X also switches the marker on, so a later "MARK:Y?" reads a level instead of failing
  // with −221.
  scpi_.add("CALCulate:SP:TRACe:MARKer:X", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(marker_reply(number_reply(marker_hz()))) : std::nullopt;
    if (auto v = c.arity(1, 1) ? c.number({.unit = "HZ"}) : std::nullopt) {
      s_.marker_on = true;
      place_marker(*v);
    }
    return std::nullopt;
  });
  scpi_.add("CALCulate:SP:TRACe:MARKer:Y", Form::query, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    if (!s_.marker_on) return c.error(-221, "Settings conflict;marker off");
    return marker_reply(number_reply(marker_level()));
  });
  // The marker is switched on before `peak_search`, so the search result can be read back at once.
  scpi_.add("CALCulate:SP:TRACe:MARKer:SEARch:EXECute:PEAK", Form::set, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    s_.marker_on = true;
    peak_search();
    return std::nullopt;
  });
  scpi_.add("CALibration:AUTO", Form::both, [this, flag](Call& c) { return flag(c, s_.cal_auto); });
}

}  // namespace sim::spa
