// The SCPI languages, read through the SCPI core: the Keithley 24xx SourceMeter, the bench
// supplies (E363x, E364x, 663xB, 665x) and the N67xx mainframe with its channel lists. Each has
// its own grammar; every setting has its query.
#include <algorithm>
#include <cmath>

#include "c_locale.h"
#include "sim_dc_supply.h"
#include "text.h"
#include "utility.h"

namespace sim::dcsupply {
namespace {

namespace txt = platform::text;
using scpi::Call;
using scpi::Form;
using scpi::Reply;

constexpr double kOverflow = 9.91e37;  // a Keithley reading with nothing to read
constexpr double kInfinite = 9.9e37;   // SCPI's INFinity

// Keithley and N67xx replies carry seven significant digits and a sign, 1.5 reading
// "+1.500000E+00"; bench-supply replies use supply_num, nine digits: "+1.50000000E+00".
std::string num(double v) { return StrPrintfC("%+.6E", v); }
std::string supply_num(double v) { return StrPrintfC("%+.8E", v); }

// Upper-cases the parameter before matching it against a header pattern, so a lower-case keyword
// matches too.
bool keyword_is(const std::string& param, const char* pattern) { return scpi_header_is(pattern, txt::upper(param)); }

// Puts sep only between items; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const char* sep) {
  std::string r;
  for (const std::string& i : items) r += (r.empty() ? "" : sep) + i;
  return r;
}

}  // namespace

// Only the SCPI-speaking languages get a full interpreter; TSP models get the common commands
// alone, and the 236 and native HP languages get none from here.
void DcSupply::define_scpi() {
  const Language l = model_.language;
  if (l == Language::keithley_tsp) {
    // The 26xx's common commands; its errors stay in its own queue (errorqueue).
    scpi_ = std::make_unique<scpi::Interpreter>(
        scpi::Interpreter::Config{.idn = std::string(model_.idn), .plus = false, .system_error = false});
    scpi_->on_reset = [this] { reset(); };
    scpi_->on_clear_status = [this] { queue_.clear(); };
    scpi_->add("*TRG", Form::set, [](Call& c) -> Reply {
      c.none();
      return std::nullopt;
    });
    return;
  }
  if (l != Language::keithley_scpi && l != Language::scpi_supply && l != Language::n67xx) return;
  scpi::Interpreter::Config config;
  config.idn = std::string(model_.idn);
  config.plus = l != Language::keithley_scpi;  // a 24xx answers "0,\"No error\""
  // The 24xx error queue holds 10 entries, the others 20.
  config.error_depth = l == Language::keithley_scpi ? 10 : 20;
  scpi_ = std::make_unique<scpi::Interpreter>(config);
  scpi_->on_reset = [this] { reset(); };
  // Each error the interpreter reports is appended to errors_ as one "code,text" string.
  scpi_->on_error = [this](int code, std::string_view text) {
    errors_.push_back(std::to_string(code) + "," + std::string(text));
  };
  // *TRG takes no parameters and has no effect.
  scpi_->add("*TRG", Form::set, [](Call& c) -> Reply {
    c.none();
    return std::nullopt;
  });
  switch (l) {
    case Language::keithley_scpi: define_keithley(); break;
    case Language::scpi_supply: define_supply(); break;
    // Only n67xx reaches default, since every other language returned earlier.
    default: define_n67xx(); break;
  }
}

// The one number a setting takes (its unit: V, A, S), or nothing with the error queued.
std::optional<double> DcSupply::one_number(Call& c, std::string_view unit) {
  // The count is checked before parsing, so "VOLT 1,2" queues an error and sets nothing.
  if (!c.arity(1, 1)) return std::nullopt;
  return c.number({.unit = unit});
}

bool DcSupply::scpi_sets_level(const ScpiUnit& u) const {
  // Only a setting with a parameter counts; queries and bare headers never do.
  if (u.query || u.params.empty()) return false;
  if (scpi_header_is("[SOURce]:VOLTage[:LEVel][:IMMediate][:AMPLitude]", u.header)) return true;
  // The current level counts only on the 24xx, where it is a source level; on bench supplies and
  // the N67xx the same header sets the current limit.
  return model_.language == Language::keithley_scpi &&
         scpi_header_is("[SOURce]:CURRent[:LEVel][:IMMediate][:AMPLitude]", u.header);
}

void DcSupply::define_keithley() {
  // Each handler fetches out(0) when it runs, not when it is registered.
  auto o = [this]() -> Out& { return *out(0); };
  // A source or limit level with its query.
  auto level = [this, o](const char* pattern, Setting which, std::string_view unit, double OutputState::*field) {
    scpi_->add(pattern, Form::both, [this, o, which, unit, field](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional(num(o().state.*field)) : std::nullopt;
      if (auto v = one_number(c, unit)) set(o(), which, *v);
      return std::nullopt;
    });
  };
  // A setting kept as a number within [lo, hi] with its query.
  auto kept = [this](const char* pattern, double* field, std::string_view unit, std::function<double()> hi) {
    scpi_->add(pattern, Form::both, [field, unit, hi](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional(num(*field)) : std::nullopt;
      if (!c.arity(1, 1)) return std::nullopt;
      if (auto v = c.number({.unit = unit, .min = 0.0, .max = hi()})) *field = *v;
      return std::nullopt;
    });
  };
  // When then is given it replaces the plain assignment, so the handler decides how the flag
  // changes.
  auto flag = [this](const char* pattern, std::function<bool&()> field, std::function<void(bool)> then = {}) {
    scpi_->add(pattern, Form::both, [field, then](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional<std::string>(field() ? "1" : "0") : std::nullopt;
      if (auto b = c.arity(1, 1) ? c.boolean() : std::nullopt) {
        if (then) then(*b);
        else field() = *b;
      }
      return std::nullopt;
    });
  };

  // c.word hands back the short form, which is what is compared: "CURRent" or "CURR" both make a
  // current source.
  scpi_->add("[SOURce]:FUNCtion[:MODE]", Form::both, [o](Call& c) -> Reply {
    OutputState& s = o().state;
    if (c.query()) return c.none() ? std::optional<std::string>(s.current_source ? "CURR" : "VOLT") : std::nullopt;
    if (auto w = c.arity(1, 1) ? c.word({"VOLTage", "CURRent"}) : std::nullopt) s.current_source = *w == "CURR";
    return std::nullopt;
  });
  level("[SOURce]:VOLTage[:LEVel][:IMMediate][:AMPLitude]", Setting::volts, "V", &OutputState::volts);
  level("[SOURce]:CURRent[:LEVel][:IMMediate][:AMPLitude]", Setting::amps, "A", &OutputState::amps);
  // Pulse shape and timing exist only on the pulse model, the 2430.
  if (model_.pulse) {
    scpi_->add("[SOURce]:FUNCtion:SHAPe", Form::both, [o](Call& c) -> Reply {
      OutputState& s = o().state;
      if (c.query()) return c.none() ? std::optional<std::string>(s.pulsed ? "PULS" : "DC") : std::nullopt;
      if (auto w = c.arity(1, 1) ? c.word({"PULSe", "DC"}) : std::nullopt) s.pulsed = *w == "PULS";
      return std::nullopt;
    });
    auto timing = [this, o](const char* pattern, double OutputState::*field, double lo, double hi) {
      scpi_->add(pattern, Form::both, [o, field, lo, hi](Call& c) -> Reply {
        OutputState& s = o().state;
        if (c.query()) return c.none() ? std::optional(num(s.*field)) : std::nullopt;
        if (!c.arity(1, 1)) return std::nullopt;
        if (auto v = c.number({.unit = "S", .min = lo, .max = hi})) s.*field = *v;
        return std::nullopt;
      });
    };
    // Width is held between 150 µs and 5 ms, delay between 0 and 9999.999 s.
    timing("[SOURce]:PULSe:WIDTh", &OutputState::pulse_width, 150e-6, 5e-3);
    timing("[SOURce]:PULSe:DELay", &OutputState::pulse_delay, 0.0, 9999.999);
  }
  scpi_->add("[SENSe]:FUNCtion[:ON]", Form::both, [this](Call& c) -> Reply {
    if (c.query()) {
      if (!c.none()) return std::nullopt;
      std::vector<std::string> quoted;
      for (const std::string& f : functions_) quoted.push_back("\"" + f + "\"");
      return joined(quoted, ",");
    }
    // Takes one to three quoted names; any unknown name rejects the whole list and leaves
    // functions_ as it was, since it is replaced only at the end.
    if (!c.arity(1, 3)) return std::nullopt;
    std::vector<std::string> fns;
    for (std::size_t k = 0; k < c.count(); ++k) {
      std::optional<std::string> f = c.string(k);
      if (!f) return std::nullopt;
      const std::string name = txt::upper(*f);
      if (keyword_is(name, "VOLTage[:DC]")) fns.push_back("VOLT:DC");
      else if (keyword_is(name, "CURRent[:DC]")) fns.push_back("CURR:DC");
      else if (keyword_is(name, "RESistance")) fns.push_back("RES");
      else return c.illegal();
    }
    functions_ = fns;
    return std::nullopt;
  });
  scpi_->add("[SENSe]:CURRent[:DC]:PROTection:TRIPped", Form::query, [this, o](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    // Only a voltage source can trip: a current source reads 0 even when its operating point is
    // limited.
    return std::string(!o().state.current_source && operating_of(o()).limited ? "1" : "0");
  });
  level("[SENSe]:CURRent[:DC]:PROTection[:LEVel]", Setting::current_limit, "A", &OutputState::current_limit);
  level("[SENSe]:VOLTage[:DC]:PROTection[:LEVel]", Setting::voltage_limit, "V", &OutputState::voltage_limit);
  // Range ceilings come from the output's own range, read at each call; resistance tops out at
  // 2.1e8 ohms.
  kept("[SENSe]:CURRent[:DC]:RANGe[:UPPer]", &sense_range_.amps, "A", [o] { return o().range.imax; });
  kept("[SENSe]:VOLTage[:DC]:RANGe[:UPPer]", &sense_range_.volts, "V", [o] { return o().range.vmax; });
  kept("[SENSe]:RESistance:RANGe[:UPPer]", &sense_range_.ohms, "OHM", [] { return 2.1e8; });
  // One integration time for every function, as the 24xx keeps it.
  for (const char* p : {"[SENSe]:CURRent[:DC]:NPLCycles", "[SENSe]:VOLTage[:DC]:NPLCycles", "[SENSe]:RESistance:NPLCycles"})
    scpi_->add(p, Form::both, [this](Call& c) -> Reply {
      // Each header reads and writes the one nplc_, so setting CURR:NPLC 2 also makes VOLT:NPLC?
      // read 2; values run from 0.01 to 10.
      if (c.query()) return c.none() ? std::optional(num(nplc_)) : std::nullopt;
      if (!c.arity(1, 1)) return std::nullopt;
      if (auto v = c.number({.min = 0.01, .max = 10.0})) nplc_ = *v;
      return std::nullopt;
    });
  scpi_->add("FORMat:ELEMents[:SENSe]", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional(joined(elements_, ",")) : std::nullopt;
    // One to five element words, stored as short forms in the order given, which is the order
    // READ? answers in; a bad word leaves elements_ unchanged.
    if (!c.arity(1, 5)) return std::nullopt;
    std::vector<std::string> el;
    for (std::size_t k = 0; k < c.count(); ++k) {
      auto w = c.word(k, {"VOLTage", "CURRent", "RESistance", "TIME", "STATus"});
      if (!w) return std::nullopt;
      el.push_back(*w);
    }
    elements_ = el;
    return std::nullopt;
  });
  flag("OUTPut[:STATe]", [o]() -> bool& { return o().state.on; }, [this, o](bool on) {
    // The output is switched only on a change, so a repeated OUTP ON leaves it alone.
    if (on != o().state.on) switch_output(o(), on);
  });
  flag("SYSTem:RSENse", [o]() -> bool& { return o().state.remote_sense; });
  flag("SYSTem:BEEPer[:STATe]", [this]() -> bool& { return beeper_; });
  // The terminals: ROUTe:TERMinals, and SYSTem:FRSWitch as the station's driver names them.
  for (const char* p : {"ROUTe:TERMinals", "SYSTem:FRSWitch"})
    scpi_->add(p, Form::both, [o](Call& c) -> Reply {
      // Both headers share rear_terminals, so either one's setting shows in the other's query.
      OutputState& s = o().state;
      if (c.query()) return c.none() ? std::optional<std::string>(s.rear_terminals ? "REAR" : "FRON") : std::nullopt;
      if (auto w = c.arity(1, 1) ? c.word({"FRONt", "REAR"}) : std::nullopt) s.rear_terminals = *w == "REAR";
      return std::nullopt;
    });
  scpi_->add("ARM[:SEQuence][:LAYer]:COUNt", Form::both, [this, o](Call& c) -> Reply {
    OutputState& s = o().state;
    // An infinite count reads back as 9.9e37; arm_count_ keeps the last number set meanwhile.
    if (c.query()) return c.none() ? std::optional(num(s.arm_infinite ? kInfinite : arm_count_)) : std::nullopt;
    if (!c.arity(1, 1)) return std::nullopt;
    if (keyword_is(c.arg(0), "INFinite")) {
      s.arm_infinite = true;
    } else if (auto n = c.integer(1, 2500)) {
      s.arm_infinite = false;
      arm_count_ = static_cast<double>(*n);
    }
    return std::nullopt;
  });
  scpi_->add("READ", Form::query, [this, o](Call& c) -> Reply {
    if (!c.none() || !measurement_answered()) return std::nullopt;
    const Operating op = operating_of(o());
    const bool ohms = std::find(functions_.begin(), functions_.end(), "RES") != functions_.end();
    // Resistance is the load's voltage at 1 mA over 1 mA: 1.5 V there gives 1500 ohms.
    const double r = o().load->volts_at(1e-3) / 1e-3;
    std::string reply;
    for (const std::string& e : elements_) {
      double v = 0.0;
      if (e == "VOLT") v = op.volts;
      else if (e == "CURR") v = op.amps;
      else if (e == "RES") v = ohms && std::fabs(r) < kOverflow ? r : kOverflow;
      else if (e == "STAT") v = op.limited ? 8.0 : 0.0;
      if (!reply.empty()) reply += ",";
      reply += num(v);
    }
    return reply;
  });
}

void DcSupply::define_supply() {
  auto o = [this]() -> Out& { return *out(0); };
  auto level = [this, o](const char* pattern, Setting which, std::string_view unit, double OutputState::*field) {
    // Same as the 24xx level, but replies use the supply's nine-digit format.
    scpi_->add(pattern, Form::both, [this, o, which, unit, field](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional(supply_num(o().state.*field)) : std::nullopt;
      if (auto v = one_number(c, unit)) set(o(), which, *v);
      return std::nullopt;
    });
  };
  level("[SOURce]:VOLTage:PROTection[:LEVel]", Setting::ovp, "V", &OutputState::ovp);
  level("[SOURce]:VOLTage[:LEVel][:IMMediate][:AMPLitude]", Setting::volts, "V", &OutputState::volts);
  // On these supplies the current header sets the current limit, not a source level.
  level("[SOURce]:CURRent[:LEVel][:IMMediate][:AMPLitude]", Setting::current_limit, "A", &OutputState::current_limit);
  scpi_->add("OUTPut[:STATe]", Form::both, [this, o](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional<std::string>(o().state.on ? "1" : "0") : std::nullopt;
    // Unlike the 24xx, every OUTP setting switches the output, even to the state it is already in.
    if (auto b = c.arity(1, 1) ? c.boolean() : std::nullopt) switch_output(o(), *b);
    return std::nullopt;
  });
  for (auto [pattern, q] : {std::pair{"MEASure[:SCALar]:VOLTage[:DC]", Quantity::volts},
                            std::pair{"MEASure[:SCALar]:CURRent[:DC]", Quantity::amps}}) {
    // Copied out of the binding so the lambda can capture it.
    const Quantity quantity = q;
    scpi_->add(pattern, Form::query, [this, o, quantity](Call& c) -> Reply {
      if (!c.none() || !measurement_answered()) return std::nullopt;
      return supply_num(measured(o(), quantity));
    });
  }
  // Output selection exists only on multi-output models; selected_ is 1-based.
  if (outs_.size() > 1) {
    scpi_->add("INSTrument:NSELect", Form::both, [this](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional(std::to_string(selected_)) : std::nullopt;
      // The number must lie between 1 and the count of outputs; anything else leaves the selection
      // as it was.
      if (auto n = c.arity(1, 1) ? c.integer(1, static_cast<long long>(outs_.size())) : std::nullopt)
        selected_ = static_cast<int>(*n);
      return std::nullopt;
    });
    // The E3631A names its outputs by their ranges, the others by number.
    const bool ranges = outs_.size() == 3;
    scpi_->add("INSTrument[:SELect]", Form::both, [this, ranges](Call& c) -> Reply {
      static const char* const kNumbered[] = {"OUTP1", "OUTP2"};
      static const char* const kRanges[] = {"P6V", "P25V", "N25V"};
      if (c.query()) {
        if (!c.none()) return std::nullopt;
        // selected_ indexes the name tables from 1: output 2 of an E3631A reads "P25V".
        return std::string(ranges ? kRanges[selected_ - 1] : kNumbered[selected_ - 1]);
      }
      if (!c.arity(1, 1)) return std::nullopt;
      auto w = ranges ? c.word({"P6V", "P25V", "N25V"}) : c.word({"OUTPut1", "OUTPut2"});
      if (!w) return std::nullopt;
      // Range names map to 1, 2, 3 in table order; OUTPut1 or OUTP1 selects 1, the other word 2.
      if (ranges) selected_ = *w == "P6V" ? 1 : *w == "P25V" ? 2 : 3;
      else selected_ = *w == "OUTP1" ? 1 : 2;
      return std::nullopt;
    });
  }
  if (model_.starts_compatible) {
    scpi_->add("SYSTem:LANGuage", Form::both, [this](Call& c) -> Reply {
      // The query answers TMSL whatever the setting; COMP clears scpi_mode_.
      if (c.query()) return c.none() ? std::optional<std::string>("TMSL") : std::nullopt;
      if (auto w = c.arity(1, 1) ? c.word({"COMPatibility", "TMSL"}) : std::nullopt) scpi_mode_ = *w == "TMSL";
      return std::nullopt;
    });
  }
}

// The outputs of the channel list in argument k, or nothing with the error queued.
std::optional<std::vector<DcSupply::Out*>> DcSupply::listed(Call& c, std::size_t k) {
  // Three ways to fail, each queueing its error: no argument at k, an argument that is no channel
  // list, or a channel with no output (-241). One bad channel rejects the whole list.
  if (k >= c.count()) {
    c.missing();
    return std::nullopt;
  }
  std::optional<std::vector<int>> channels = scpi_channels(c.arg(k));
  if (!channels) {
    c.data_type();
    return std::nullopt;
  }
  std::vector<Out*> targets;
  for (int n : *channels) {
    Out* o = out(n);
    if (!o) {
      c.error(-241, "Hardware missing");
      return std::nullopt;
    }
    targets.push_back(o);
  }
  return targets;
}

// On the N67xx every command names its outputs: the channel list is the last argument of a setting
// and the only one of a query.
void DcSupply::define_n67xx() {
  // A level of each listed output: "VOLT 5,(@1,3)", its query "VOLT? (@1,3)".
  auto level = [this](const char* pattern, Setting which, std::string_view unit, double OutputState::*field) {
    scpi_->add(pattern, Form::both, [this, which, unit, field](Call& c) -> Reply {
      if (c.query()) {
        if (!c.arity(1, 1)) return std::nullopt;
        auto targets = listed(c, 0);
        if (!targets) return std::nullopt;
        std::vector<std::string> r;
        for (Out* o : *targets) r.push_back(num(o->state.*field));
        return joined(r, ",");
      }
      if (!c.arity(2, 2)) return std::nullopt;
      auto targets = listed(c, 1);
      // The value is parsed only when the list is good, so a bad list queues one error; a good
      // value then goes to every listed output.
      auto v = targets ? c.number(0, {.unit = unit}) : std::nullopt;
      if (v)
        for (Out* o : *targets) set(*o, which, *v);
      return std::nullopt;
    });
  };
  // A range: refused beyond the module's; its query gives the module's.
  auto range = [this](const char* pattern, bool volts, std::string_view unit) {
    scpi_->add(pattern, Form::both, [this, volts, unit](Call& c) -> Reply {
      // The list sits at argument 0 of a query and 1 of a setting.
      const std::size_t list = c.query() ? 0 : 1;
      if (!c.arity(list + 1, list + 1)) return std::nullopt;
      auto targets = listed(c, list);
      if (!targets) return std::nullopt;
      if (c.query()) {
        std::vector<std::string> r;
        for (Out* o : *targets) r.push_back(num(volts ? o->range.vmax : o->range.imax));
        return joined(r, ",");
      }
      auto v = c.number(0, {.unit = unit});
      if (!v) return std::nullopt;
      for (Out* o : *targets)
        if (*v < 0.0 || *v > (volts ? o->range.vmax : o->range.imax)) return c.out_of_range();
      return std::nullopt;
    });
  };
  range("[SOURce]:VOLTage:RANGe", true, "V");
  range("[SOURce]:CURRent:RANGe", false, "A");
  level("[SOURce]:VOLTage[:LEVel][:IMMediate][:AMPLitude]", Setting::volts, "V", &OutputState::volts);
  level("[SOURce]:CURRent[:LEVel][:IMMediate][:AMPLitude]", Setting::current_limit, "A", &OutputState::current_limit);
  scpi_->add("OUTPut[:STATe]", Form::both, [this](Call& c) -> Reply {
    if (c.query()) {
      if (!c.arity(1, 1)) return std::nullopt;
      auto targets = listed(c, 0);
      if (!targets) return std::nullopt;
      std::vector<std::string> r;
      // Replies follow the list's order: "OUTP? (@1,3)" with output 1 on and 3 off reads "1,0".
      for (Out* o : *targets) r.push_back(o->state.on ? "1" : "0");
      return joined(r, ",");
    }
    if (!c.arity(2, 2)) return std::nullopt;
    auto targets = listed(c, 1);
    auto b = targets ? c.boolean(0) : std::nullopt;
    if (b)
      for (Out* o : *targets) switch_output(*o, *b);
    return std::nullopt;
  });
  for (auto [pattern, q] : {std::pair{"MEASure[:SCALar]:VOLTage[:DC]", Quantity::volts},
                            std::pair{"MEASure[:SCALar]:CURRent[:DC]", Quantity::amps}}) {
    const Quantity quantity = q;
    scpi_->add(pattern, Form::query, [this, quantity](Call& c) -> Reply {
      if (!c.arity(1, 1)) return std::nullopt;
      auto targets = listed(c, 0);
      // A good list with measurements unanswered gives no reply.
      if (!targets || !measurement_answered()) return std::nullopt;
      std::vector<std::string> r;
      for (Out* o : *targets) r.push_back(num(measured(*o, quantity)));
      return joined(r, ",");
    });
  }
  // Takes no parameters and answers with rdt().
  scpi_->add("*RDT", Form::query, [this](Call& c) -> Reply { return c.none() ? std::optional(rdt()) : std::nullopt; });
}

}  // namespace sim::dcsupply
