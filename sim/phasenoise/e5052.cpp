/*
 * Simulates a signal source analyzer that keeps its settings in one Settings value s_ and runs
 * five measurement kinds. each_kind registers a copy of a handler per kind and passes the kind in,
 * so per-kind settings live in maps keyed by it. Offsets form a logarithmic grid of points_ points
 * over the kind's range. Trace data are oscillator_noise at those offsets, sent as ASCII or as a
 * REAL64 block depending on FORMat. INITiate starts a base-class sweep whose time grows with lower
 * starts, averaging and correlation, and it can take its point count from a queue.
 */
#include <algorithm>
#include <cmath>

#include "sim_phasenoise.h"
#include "text.h"

namespace sim::phasenoise {
namespace {
namespace text = platform::text;


}  // namespace

E5052::E5052(const std::string& model, int points, double carrier_hz, double power_dbm)
    : Analyzer("signal source analyzer " + model, "Agilent Technologies," + model + ",MY46100123,A.03.10", true),
      base_points_(points),
      points_(points),
      carrier_(carrier_hz),
      power_(power_dbm) {
  // This is the default list SDATa reports; set_spurs replaces it.
  spurs_ = {{1000.0, -80.0}, {50000.0, -95.5}, {250000.0, -70.0}};
  // reset() runs before the grammar exists, so s_ and points_ start from defaults. base_points_ is
  // what every *RST returns points_ to.
  reset();
  define_grammar();
}

std::string E5052::data_reply(const std::vector<double>& values) const {
  // Any format other than REAL, including an empty one, goes out as ASCII. With REAL, the block is
  // told whether the byte order is SWAP.
  if (s_.data_format != "REAL") return values_reply(values);
  return real64_block(values, s_.byte_order == "SWAP");
}

E5052::Settings E5052::settings() const {
  std::lock_guard lock(m_);
  return s_;
}

int E5052::points() const {
  std::lock_guard lock(m_);
  return points_;
}

void E5052::queue_points(std::vector<int> counts) {
  std::lock_guard lock(m_);
  // Each later sweep pops the front count into points_. Once the queue is empty, points_ keeps the
  // last value.
  queued_points_.assign(counts.begin(), counts.end());
}

void E5052::set_spurs(std::vector<std::pair<double, double>> spurs) {
  std::lock_guard lock(m_);
  spurs_ = std::move(spurs);
}

double E5052::level(const std::string& kind, double hz) {
  // AM noise sits 20 dB below the phase-noise curve; every other kind returns the curve itself.
  return kind == "AM" ? oscillator_noise(hz) - 20.0 : oscillator_noise(hz);
}

void E5052::reset() {
  s_ = Settings{};
  points_ = base_points_;
}

std::pair<double, double> E5052::range_of(const std::string& kind) const {
  auto it = s_.range.find(kind);
  // A kind never given a range uses 10 Hz..10 MHz.
  return it == s_.range.end() ? std::make_pair(10.0, 1e7) : it->second;
}

std::vector<double> E5052::offsets(const std::string& kind) const {
  auto [a, b] = range_of(kind);
  std::vector<double> v;
  // For example, 10 Hz..10 MHz with points_ = 4 gives 10, 1e3, 1e5 and 1e7 Hz. A single point
  // gives just the start.
  for (int k = 0; k < points_; ++k)
    v.push_back(points_ == 1 ? a : a * std::pow(10.0, k * std::log10(b / a) / (points_ - 1)));
  return v;
}

// The E5052's grammar. A "<KIND>" node is one of the measurements PN, AM, SP, FP and TR.
void E5052::define_grammar() {
  using sim::scpi::Call;
  using sim::scpi::Form;
  using sim::scpi::Reply;
  using KindHandler = std::function<Reply(const std::string&, Call&)>;
  // The pattern must contain <KIND>; its first occurrence, six characters, is replaced. Without
  // it, find gives npos and replace throws std::out_of_range.
  auto each_kind = [this](const std::string& pattern, Form form, KindHandler run) {
    for (const char* kind : {"PN", "AM", "SP", "FP", "TR"}) {
      std::string p = pattern;
      p.replace(p.find("<KIND>"), 6, kind);
      const std::string k = kind;
      // Each copy captures its own kind string, so one handler body serves all five headers.
      scpi_.add(p, form, [run, k](Call& c) { return run(k, c); });
    }
  };
  // In the shared helpers below, a query with arguments gets no reply. A set needs exactly one
  // valid argument; otherwise the field keeps its value.
  auto flag = [](Call& c, bool& field) -> Reply {
    if (c.query()) return c.none() ? std::optional<std::string>(field ? "1" : "0") : std::nullopt;
    if (auto b = c.arity(1, 1) ? c.boolean() : std::nullopt) field = *b;
    return std::nullopt;
  };
  auto whole = [this](Call& c, int& field, long long lo, long long hi) -> Reply {
    if (c.query()) return c.none() ? std::optional(scpi_.nr1(field)) : std::nullopt;
    if (auto n = c.arity(1, 1) ? c.integer(lo, hi) : std::nullopt) field = static_cast<int>(*n);
    return std::nullopt;
  };
  auto real = [](Call& c, double& field, const sim::scpi::Number& n) -> Reply {
    if (c.query()) return c.none() ? std::optional(number_reply(field)) : std::nullopt;
    if (auto v = c.arity(1, 1) ? c.number(n) : std::nullopt) field = *v;
    return std::nullopt;
  };
  // A keyword setting kept as its short form.
  auto keyword = [](Call& c, std::string& field, std::initializer_list<std::string_view> words) -> Reply {
    if (c.query()) return c.none() ? std::optional(field) : std::nullopt;
    if (auto w = c.arity(1, 1) ? c.word(words) : std::nullopt) field = *w;
    return std::nullopt;
  };
  auto text_of = [](Call& c, std::string& field) -> Reply {
    if (c.query()) return c.none() ? std::optional(field) : std::nullopt;
    // Any single argument is stored uppercased, without checking it against a word list.
    if (c.arity(1, 1)) field = platform::text::upper(c.arg(0));
    return std::nullopt;
  };

  scpi_.add("[SENSe]:DCONverter[:STATe]", Form::both, [this, flag](Call& c) { return flag(c, s_.dcon_on); });
  scpi_.add("[SENSe]:DCONverter:INPut", Form::both,
            [this, keyword](Call& c) { return keyword(c, s_.dcon_input, {"DIRect", "DCONverter"}); });
  each_kind("[SENSe]:<KIND>:FBANd", Form::both, [this](const std::string& k, Call& c) -> Reply {
    // A kind with no band set reports BAND1.
    if (c.query()) return c.none() ? std::optional(s_.band.count(k) ? s_.band[k] : std::string("BAND1")) : std::nullopt;
    if (auto w = c.arity(1, 1) ? c.word({"BAND1", "BAND2", "BAND3", "BAND4", "BAND5", "BAND6"}) : std::nullopt)
      s_.band[k] = *w;
    return std::nullopt;
  });
  // All kinds share one down-converter frequency, whichever kind's header sets it.
  each_kind("[SENSe]:<KIND>:DCONverter:FREQuency", Form::both, [this, real](const std::string&, Call& c) {
    return real(c, s_.dcon_freq, {.unit = "HZ", .min = 1.0, .max = 1e12});
  });
  each_kind("[SENSe]:<KIND>:FREQuency:STARt", Form::both, [this](const std::string& k, Call& c) -> Reply {
    // A new start moves the stop whenever the stop is below ten times the start. From 10 Hz..10
    // MHz, a 5 MHz start gives 5..50 MHz, while a 100 Hz start leaves the stop at 10 MHz.
    auto r = range_of(k);
    if (c.query()) return c.none() ? std::optional(number_reply(r.first)) : std::nullopt;
    // A start at or above the stop takes the stop along, a decade up.
    if (auto v = c.arity(1, 1) ? c.number({.unit = "HZ", .min = 1e-3, .max = 1e12}) : std::nullopt)
      s_.range[k] = {*v, std::max(r.second, *v * 10.0)};
    return std::nullopt;
  });
  each_kind("[SENSe]:<KIND>:FREQuency:STOP", Form::both, [this](const std::string& k, Call& c) -> Reply {
    // This mirrors STARt: the start drops to a tenth of the new stop when it is above that. From
    // 10 Hz..10 MHz, a 50 Hz stop gives 5..50 Hz.
    auto r = range_of(k);
    if (c.query()) return c.none() ? std::optional(number_reply(r.second)) : std::nullopt;
    if (auto v = c.arity(1, 1) ? c.number({.unit = "HZ", .min = 1e-3, .max = 1e12}) : std::nullopt)
      s_.range[k] = {std::min(r.first, *v / 10.0), *v};
    return std::nullopt;
  });
  each_kind("[SENSe]:<KIND>:AVERage:COUNt", Form::both, [this, whole](const std::string& k, Call& c) {
    // An unset count is stored as 1 before the helper runs, so a query reports 1 rather than 0.
    if (!s_.avg_count.count(k)) s_.avg_count[k] = 1;
    return whole(c, s_.avg_count[k], 1, 10000);
  });
  each_kind("[SENSe]:<KIND>:AVERage[:STATe]", Form::both,
            [this, flag](const std::string& k, Call& c) { return flag(c, s_.avg_on[k]); });
  // An unset correlation count reads as 0 through the map's default int.
  each_kind("[SENSe]:<KIND>:CORRelation:COUNt", Form::both,
            [this, whole](const std::string& k, Call& c) { return whole(c, s_.correlations[k], 0, 10000); });
  // points_ is one value for all kinds and is checked against 2..1601 only here. *RST and queued
  // counts set it without this check.
  each_kind("[SENSe]:<KIND>:SWEep:POINts", Form::both, [this](const std::string&, Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(std::to_string(points_)) : std::nullopt;
    if (auto n = c.arity(1, 1) ? c.integer(2, 1601) : std::nullopt) points_ = static_cast<int>(*n);
    return std::nullopt;
  });
  scpi_.add("TRIGger:AVERage", Form::both, [this, flag](Call& c) { return flag(c, s_.trigger_average); });
  scpi_.add("TRIGger:SOPC", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional<std::string>(s_.sopc == 1 ? "1" : "0") : std::nullopt;
    if (!c.arity(0, 1)) return std::nullopt;
    // SOPC with no argument switches it on, the same as SOPC 1.
    if (c.count() == 0) s_.sopc = 1;
    else if (auto b = c.boolean()) s_.sopc = *b ? 1 : 0;
    return std::nullopt;
  });
  scpi_.add("TRIGger:MODE", Form::both, [this, text_of](Call& c) { return text_of(c, s_.trigger_mode); });
  scpi_.add("DISPlay:WINDow:ACTive", Form::both, [this, text_of](Call& c) { return text_of(c, s_.active_window); });
  scpi_.add("DISPlay:MAXimize", Form::both, [this, flag](Call& c) { return flag(c, s_.maximized); });
  each_kind("DISPlay:<KIND>:STATe", Form::both,
            [this, flag](const std::string& k, Call& c) { return flag(c, s_.display_on[k]); });
  scpi_.add("FORMat[:DATA]", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(s_.data_format.empty() ? std::string("ASC") : s_.data_format) : std::nullopt;
    // ASCii, or REAL (REAL64: 64-bit reals in a block); the trace and offset data follow it.
    if (!c.arity(1, 1)) return std::nullopt;
    // REAL64 is mapped before the word match, so both forms store the REAL that data_reply checks.
    if (platform::text::iequal(c.arg(0), "REAL64")) s_.data_format = "REAL";
    else if (auto w = c.word({"ASCii", "REAL"})) s_.data_format = *w;
    return std::nullopt;
  });
  scpi_.add("FORMat:BORDer", Form::both, [this, keyword](Call& c) -> Reply {
    // The query reports NORM while no order has been set; only the set path uses keyword.
    if (c.query()) return c.none() ? std::optional(s_.byte_order.empty() ? std::string("NORM") : s_.byte_order) : std::nullopt;
    return keyword(c, s_.byte_order, {"SWAPped", "NORMal"});
  });
  each_kind("INITiate:<KIND>:CONTinuous", Form::both, [this, flag](const std::string& k, Call& c) {
    // Continuous triggering defaults to on for a kind never set.
    if (!s_.continuous.count(k)) s_.continuous[k] = true;
    return flag(c, s_.continuous[k]);
  });
  // A sweep of the measurement; a restart sweeps the one the trigger follows.
  auto sweep = [this](std::string kind, Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    // RESTart passes an empty kind, so the trigger mode's first two letters choose one; a mode of
    // PNOISE sweeps PN. A mode shorter than two characters falls back to PN.
    if (kind.empty()) kind = s_.trigger_mode.size() >= 2 ? s_.trigger_mode.substr(0, 2) : "PN";
    // Each sweep, immediate or restart, consumes one queued point count.
    if (!queued_points_.empty()) {
      points_ = queued_points_.front();
      queued_points_.pop_front();
    }
    // Lower starts need longer records; averaging and correlation multiply them.
    const double start = range_of(kind).first;
    const int avg = s_.avg_on[kind] ? std::max(1, s_.avg_count[kind]) : 1;
    const int corr = std::max(1, s_.correlations[kind]);
    // For example, a 10 Hz start with averaging on at 16 and 4 correlations gives (1 + 1) * 16 * 4
    // = 128 s. Counts of 0 count as 1.
    start_sweep((1.0 + 10.0 / start) * avg * corr);
    return std::nullopt;
  };
  each_kind("INITiate:<KIND>[:IMMediate]", Form::set, sweep);
  scpi_.add("INITiate:RESTart", Form::set, [sweep](Call& c) { return sweep("", c); });
  each_kind("CALCulate:<KIND>:TRACe:DATA:FDATa", Form::query, [this](const std::string& k, Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    std::vector<double> v;
    for (double hz : offsets(k)) v.push_back(level(k, hz));
    return data_reply(v);
  });
  each_kind("CALCulate:<KIND>:DATA:XDATa", Form::query, [this](const std::string& k, Call& c) -> Reply {
    // X data also follow FORMat, so with REAL the offsets come as a block.
    return c.none() ? std::optional(data_reply(offsets(k))) : std::nullopt;
  });
  each_kind("CALCulate:<KIND>:DATA:CARRier", Form::query, [this](const std::string&, Call& c) -> Reply {
    // Every kind reports the carrier and power given at construction.
    return c.none() ? std::optional(number_reply(carrier_) + "," + number_reply(power_)) : std::nullopt;
  });
  // Marker state and X are keyed by suffix alone, so marker 2 is one marker under every kind.
  each_kind("CALCulate:<KIND>:[TRACe]:MARKer#[:STATe]", Form::both,
            [this, flag](const std::string&, Call& c) { return flag(c, s_.marker_on[c.suffix()]); });
  each_kind("CALCulate:<KIND>:[TRACe]:MARKer#:X", Form::both, [this, real](const std::string&, Call& c) {
    return real(c, s_.marker_x[c.suffix()], {.unit = "HZ", .min = 1e-3, .max = 1e12});
  });
  each_kind("CALCulate:<KIND>:[TRACe]:MARKer#:Y", Form::query, [this](const std::string& k, Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    // Reading Y of a marker that is off is a settings conflict.
    if (!s_.marker_on[c.suffix()]) return c.conflict();
    return number_reply(level(k, s_.marker_x[c.suffix()]));
  });
  scpi_.add("CALCulate:PN:TRACe:SPURious:POWer", Form::both, [this, flag](Call& c) { return flag(c, s_.spur_power); });
  scpi_.add("CALCulate:PN:TRACe:DATA:SDATa", Form::query, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    std::string out;
    // Spurs go out as offset and level pairs flattened into one comma list, with no regard to the
    // measurement range.
    for (const auto& [hz, db] : spurs_) {
      if (!out.empty()) out += ',';
      out += number_reply(hz) + "," + number_reply(db);
    }
    return out;
  });
  each_kind("CALCulate:<KIND>:TRACe:SPURious:OMISsion", Form::both,
            [this, whole](const std::string& k, Call& c) { return whole(c, s_.omission[k], 0, 1); });
  for (const char* side : {"UPPer", "LOWer"}) {
    const std::string base = std::string("CALCulate:<KIND>:TRACe:LIMit:") + side + ":SEGMent:";
    // Upper and lower limits are kept apart under keys such as PN:UPP and PN:LOW.
    const std::string key_side = side[0] == 'U' ? ":UPP" : ":LOW";
    each_kind(base + "CLEar", Form::set, [this, key_side](const std::string& k, Call& c) -> Reply {
      if (c.none()) s_.limits[k + key_side].clear();
      return std::nullopt;
    });
    each_kind(base + "COUNt", Form::both, [this, whole, key_side](const std::string& k, Call& c) {
      return whole(c, s_.limit_counts[k + key_side], 0, 100);
    });
    each_kind(base + "DATA", Form::both, [this, key_side](const std::string& k, Call& c) -> Reply {
      const std::string key = k + key_side;
      if (c.query()) {
        if (!c.none()) return std::nullopt;
        std::string out;
        for (const Segment& g : s_.limits[key])
          for (double v : {g.start_hz, g.start_db, g.stop_hz, g.stop_db})
            out += (out.empty() ? "" : ",") + number_reply(v);
        return out;
      }
      // Four numbers a segment, as many segments as the count says.
      if (c.count() % 4 != 0 || static_cast<int>(c.count() / 4) != s_.limit_counts[key]) return c.error(-109, "Missing parameter");
      std::vector<Segment> segs;
      for (std::size_t j = 0; j < c.count(); j += 4) {
        auto a = c.number(j), b = c.number(j + 1), d = c.number(j + 2), e = c.number(j + 3);
        // A bad number also leaves the old segments, since they are replaced only after every
        // number parses.
        if (!a || !b || !d || !e) return std::nullopt;
        segs.push_back({*a, *b, *d, *e});
      }
      s_.limits[key] = segs;
      return std::nullopt;
    });
  }
  each_kind("DISPlay:<KIND>:TRACe:LIMit:LINE", Form::both,
            [this, flag](const std::string& k, Call& c) { return flag(c, s_.limit_display[k]); });
  each_kind("DISPlay:<KIND>:LABel:STATe", Form::both,
            [this, flag](const std::string& k, Call& c) { return flag(c, s_.title[k].first); });
  each_kind("DISPlay:<KIND>:LABel:DATA", Form::both, [this](const std::string& k, Call& c) -> Reply {
    // The label comes back in double quotes, and is empty for a kind never labelled.
    if (c.query()) return c.none() ? std::optional("\"" + s_.title[k].second + "\"") : std::nullopt;
    if (auto q = c.arity(1, 1) ? c.string() : std::nullopt) s_.title[k].second = *q;
    return std::nullopt;
  });
  for (const char* what : {"DATA", "MEMory"}) {
    const bool data = what[0] == 'D';
    scpi_.add(std::string("MMEMory:PN:TRACe:STORe:") + what, Form::set, [this, data](Call& c) -> Reply {
      auto q = c.arity(1, 1) ? c.string() : std::nullopt;
      // An empty file name is illegal. Each stored name remembers whether data or memory was saved
      // under it, and saving again overwrites that.
      if (q && q->empty()) return c.illegal();
      if (q) s_.files[*q] = data ? "DATA" : "MEM";
      return std::nullopt;
    });
    scpi_.add(std::string("MMEMory:PN:TRACe:LOAD:") + what, Form::set, [this](Call& c) -> Reply {
      auto q = c.arity(1, 1) ? c.string() : std::nullopt;
      // Only names stored earlier can load. Each load is appended, so loading twice records the
      // name twice.
      if (q && !s_.files.count(*q)) return c.error(-256, "File name not found");
      if (q) s_.loaded.push_back(*q);
      return std::nullopt;
    });
  }
  scpi_.add("CALCulate:PN:TRACe:MATH:FUNCtion", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(s_.math) : std::nullopt;
    const std::string a = platform::text::upper(c.arg(0));
    if (!c.arity(1, 1)) return std::nullopt;
    // USER, NORM and NORMAL are accepted in any case and stored uppercased as sent, so NORM and
    // NORMAL remain distinct values.
    if (a != "USER" && a != "NORM" && a != "NORMAL") return c.illegal();
    s_.math = a;
    return std::nullopt;
  });
  scpi_.add("CALCulate:PN:TRACe:EQUation:TEXT", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional("\"" + s_.equation + "\"") : std::nullopt;
    if (auto q = c.arity(1, 1) ? c.string() : std::nullopt) {
      s_.equation = *q;
      // Each accepted equation counts, even one equal to the current text.
      ++s_.equation_sets;
    }
    return std::nullopt;
  });
  scpi_.add("SOURce:VOLTage:CONTrol:LEVel:AMPLitude", Form::both, [this, real](Call& c) {
    return real(c, s_.control_volts, {.unit = "V", .min = -35.0, .max = 35.0});
  });
  scpi_.add("SOURce:VOLTage:CONTrol:LEVel:STATe", Form::both, [this, flag](Call& c) { return flag(c, s_.control_on); });
  scpi_.add("[SENSe]:PN:IFGain", Form::both, [this, whole](Call& c) { return whole(c, s_.if_gain, 0, 50); });
  scpi_.add("[SENSe]:ATTenuation:LEVel", Form::both,
            [this, real](Call& c) { return real(c, s_.attenuation, {.unit = "DB", .min = 0.0, .max = 35.0}); });
  scpi_.add("DISPlay:SKEY:STATe", Form::both, [this, flag](Call& c) { return flag(c, s_.softkeys); });
  each_kind("DISPlay:<KIND>:TRACe:Y:AUTO", Form::set, [this](const std::string&, Call& c) -> Reply {
    // Autoscale keeps no state beyond one counter shared by all kinds.
    if (c.none()) ++s_.autoscales;
    return std::nullopt;
  });
  scpi_.add("[SENSe]:PN:CRANge", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(s_.capture) : std::nullopt;
    const std::string a = platform::text::upper(c.arg(0));
    if (!c.arity(1, 1)) return std::nullopt;
    // The accepted words are stored as sent, uppercased; anything else is illegal.
    if (a != "NORMAL" && a != "NORM" && a != "WIDE") return c.illegal();
    s_.capture = a;
    return std::nullopt;
  });
  scpi_.add("SYSTem:SECurity:LEVel", Form::both,
            [this, keyword](Call& c) { return keyword(c, s_.security, {"NONE", "LOW", "HIGH"}); });
}

}  // namespace sim::phasenoise
