// The SCPI core: header forms and paths, queries against settings, the common commands, the
// error queue and the argument errors, played as (message, reply, errors) rows on a small
// grammar.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "c_locale.h"
#include "scpi_core.h"
#include "utility.h"

namespace {

using sim::scpi::Call;
using sim::scpi::Form;
using sim::scpi::Interpreter;
using sim::scpi::Number;
using sim::scpi::Range;
using sim::scpi::Reply;

// A source with a frequency (refused outside 1 kHz..1 GHz), a level (clipped to -100..20 dBm),
// an output, a trigger source, a span, four channels' scales and a measurement query.
struct Source {
  double freq = 1e6, centre = 5e8, span = 1e6, level = -10;
  bool on = false;
  std::string trigger = "IMM";
  double scale[4] = {1, 1, 1, 1};
  std::string label = "";
  int resets = 0, status_clears = 0;
  bool busy = false;
  Interpreter scpi{{.idn = "Maker,Model,1,1.0", .options = "0", .self_test = "+0", .error_depth = 4}};

  Source() {
    auto number = [](double v) { return StrPrintfC("%+.6E", v); };
    scpi.add("[SOURce:]FREQuency[:CW]", Form::both, [this, number](Call& c) -> Reply {
      if (c.query()) return number(freq);
      if (auto v = c.number({.unit = "HZ", .min = 1e3, .max = 1e9})) freq = *v;
      return std::nullopt;
    });
    scpi.add("[SENSe:]FREQuency:CENTer", Form::both, [this, number](Call& c) -> Reply {
      if (c.query()) return number(centre);
      if (auto v = c.number({.unit = "HZ"})) centre = *v;
      return std::nullopt;
    });
    scpi.add("[SENSe:]FREQuency:SPAN", Form::both, [this, number](Call& c) -> Reply {
      if (c.query()) return number(span);
      if (auto v = c.number({.unit = "HZ", .min = 0, .max = 3e9})) span = *v;
      return std::nullopt;
    });
    scpi.add("[SOURce:]POWer[:LEVel]", Form::both, [this, number](Call& c) -> Reply {
      if (c.query()) return number(level);
      if (auto v = c.number({.unit = "DBM", .min = -100, .max = 20, .range = Range::clip})) level = *v;
      return std::nullopt;
    });
    scpi.add("OUTPut[:STATe]", Form::both, [this](Call& c) -> Reply {
      if (c.query()) return std::string(on ? "1" : "0");
      if (auto b = c.arity(1, 1) ? c.boolean() : std::nullopt) on = *b;
      return std::nullopt;
    });
    scpi.add("TRIGger:SOURce", Form::both, [this](Call& c) -> Reply {
      if (c.query()) return trigger;
      if (auto w = c.word({"IMMediate", "EXTernal", "BUS"})) trigger = *w;
      return std::nullopt;
    });
    scpi.add("CHANnel#:SCALe", Form::both, [this, number](Call& c) -> Reply {
      if (!c.suffix_in(0, 1, 4)) return std::nullopt;
      double& s = scale[c.suffix() - 1];
      if (c.query()) return number(s);
      if (auto v = c.number({.unit = "V", .min = 1e-3, .max = 10})) s = *v;
      return std::nullopt;
    });
    scpi.add("DISPlay:TEXT", Form::set, [this](Call& c) -> Reply {
      if (auto t = c.string()) label = *t;
      return std::nullopt;
    });
    scpi.add("MEASure:VOLTage[:DC]", Form::query, [](Call&) -> Reply { return std::string("+1.5E+00"); });
    scpi.on_reset = [this] {
      ++resets;
      freq = 1e6;
      on = false;
    };
    scpi.on_clear_status = [this] { ++status_clears; };
    scpi.complete = [this](bool wait) {
      if (wait) busy = false;
      return !busy;
    };
  }
};

struct Row {
  const char* message;
  std::optional<std::string> reply;
  std::vector<int> errors;  // the codes queued, oldest first
};

void play(Source& s, const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    EXPECT_EQ(s.scpi.message(r.message), r.reply);
    std::vector<int> codes;
    for (const auto& e : s.scpi.errors().entries()) codes.push_back(e.code);
    EXPECT_EQ(codes, r.errors);
    s.scpi.errors().clear();
  }
}

TEST(ScpiCore, HeadersInLongAndShortFormsWithOptionalNodes) {
  Source s;
  play(s, {
              {"FREQ 2000", std::nullopt, {}},
              {"FREQ?", "+2.000000E+03", {}},
              {"SOUR:FREQ:CW 3 KHZ", std::nullopt, {}},
              {":source:frequency:cw?", "+3.000000E+03", {}},
              {"FREQuency:CW 1MHZ", std::nullopt, {}},
              {"FREQ:CW?", "+1.000000E+06", {}},
              {"OUTPut ON", std::nullopt, {}},
              {":OUTPUT?", "1", {}},
              {"OUTP:STAT OFF", std::nullopt, {}},
              {"OUTP:STATE?", "0", {}},
              {"OUTPU ON", std::nullopt, {-113}},        // neither form
              {"SOUR:OUTP ON", std::nullopt, {-113}},    // no such node
              {"FREQ:CW:CW 1", std::nullopt, {-113}},
              {"FREQ::CW 1", std::nullopt, {-113}},
              {"FREQ1 1", std::nullopt, {-113}},         // no suffix on a node without one
              {"CHAN3:SCAL 0.5", std::nullopt, {}},
              {"CHANNEL3:SCALE?", "+5.000000E-01", {}},
              {"CHAN:SCAL?", "+1.000000E+00", {}},       // no suffix: 1
              {"CHAN5:SCAL 1", std::nullopt, {-114}},
              {"BOGUS?", std::nullopt, {-113}},
              {"FR EQ 1", std::nullopt, {-113}},
          });
  EXPECT_EQ(s.scpi.undefined().size(), 7u);
  EXPECT_EQ(s.scpi.undefined().front(), "OUTPU ON");
}

TEST(ScpiCore, CompoundMessagesFollowTheHeaderPath) {
  Source s;
  play(s, {
              {"FREQ:CENT 1GHZ;SPAN 10MHZ", std::nullopt, {}},
              {"FREQ:SPAN?;CENT?", "+1.000000E+07;+1.000000E+09", {}},
              {"SENS:FREQ:CENT 2GHZ;SPAN 20MHZ", std::nullopt, {}},
              {"SENS:FREQ:CENT?;SPAN?", "+2.000000E+09;+2.000000E+07", {}},
              // Not below the path: undefined; a leading colon starts again from the root.
              {"FREQ:CENT 3GHZ;FREQ:SPAN 30MHZ", std::nullopt, {-113}},
              {"SPAN?", std::nullopt, {-113}},                          // a new message starts at the root
              {"FREQ:CENT 4GHZ;:FREQ:SPAN 40MHZ;:FREQ:SPAN?", "+4.000000E+07", {}},
              // A common command keeps the path.
              {"FREQ:CENT 5GHZ;*CLS;SPAN 50MHZ;SPAN?", "+5.000000E+07", {}},
              {"OUTP:STAT ON;STAT?;*IDN?", "1;Maker,Model,1,1.0", {}},
              {"OUTP ON;STAT?", std::nullopt, {-113}},  // OUTP is a node of the root
              {"FREQ:CENT 6GHZ;FOO 1;SPAN?", "+5.000000E+07", {-113}},
              {"DISP:TEXT 'a;b';:OUTP?", "1", {}},
              {"FREQ:CENT 7GHZ;SYST:ERR?", std::nullopt, {-113}},  // FREQ:SYST:ERR
              {"FREQ:CENT 7GHZ;:SYST:ERR?", "+0,\"No error\"", {}},
              {"  ;;FREQ?;", "+1.000000E+06", {}},
          });
  EXPECT_EQ(s.label, "a;b");
}

TEST(ScpiCore, AQueryIsNeverTakenAsASetting) {
  Source s;
  play(s, {
              {"DISP:TEXT? 'x'", std::nullopt, {-113}},  // a setting only
              {"MEAS:VOLT?", "+1.5E+00", {}},
              {"MEAS:VOLT", std::nullopt, {-113}},      // a query only
              {"OUTP?", "0", {}},
              {"FREQ?;*RST?", "+1.000000E+06", {-113}},
          });
  EXPECT_EQ(s.label, "");
  EXPECT_EQ(s.resets, 0);
}

TEST(ScpiCore, WrongDataIsReportedAsTheInstrumentsReportIt) {
  Source s;
  play(s, {
              {"FREQ", std::nullopt, {-109}},
              {"FREQ 2E9", std::nullopt, {-222}},        // refused: the frequency stays
              {"FREQ?", "+1.000000E+06", {}},
              {"FREQ 500 HZ", std::nullopt, {-222}},
              {"FREQ 5 GHZ", std::nullopt, {-222}},
              {"FREQ ABC", std::nullopt, {-104}},
              {"FREQ 'x'", std::nullopt, {-104}},
              {"FREQ 5 DBM", std::nullopt, {-131}},
              {"FREQ 2 MAHZ", std::nullopt, {}},         // mega, as MHZ
              {"FREQ?", "+2.000000E+06", {}},
              {"FREQ 2500", std::nullopt, {}},           // a bare number is in Hz
              {"FREQ?", "+2.500000E+03", {}},
              {"FREQ MAX", std::nullopt, {}},
              {"FREQ?", "+1.000000E+09", {}},
              {"FREQ MIN", std::nullopt, {}},
              {"FREQ?", "+1.000000E+03", {}},
              {"POW 30", std::nullopt, {-222}},          // clipped to the limit, and reported
              {"POW?", "+2.000000E+01", {}},
              {"POW -130 DBM", std::nullopt, {-222}},
              {"POW?", "-1.000000E+02", {}},
              {"POW -20 DBM", std::nullopt, {}},
              {"POW?", "-2.000000E+01", {}},
              {"OUTP 1", std::nullopt, {}},
              {"OUTP 0.2", std::nullopt, {}},
              {"OUTP?", "0", {}},
              {"OUTP MAYBE", std::nullopt, {-224}},
              {"OUTP ON,OFF", std::nullopt, {-108}},
              {"OUTP", std::nullopt, {-109}},
              {"TRIG:SOUR EXTernal", std::nullopt, {}},
              {"TRIG:SOUR?", "EXT", {}},
              {"TRIG:SOUR bus", std::nullopt, {}},
              {"TRIG:SOUR?", "BUS", {}},
              {"TRIG:SOUR EXTERN", std::nullopt, {-224}},
              {"TRIG:SOUR 'BUS'", std::nullopt, {-104}},
              {"TRIG:SOUR?", "BUS", {}},
              {"DISP:TEXT plain", std::nullopt, {-104}},
              {"DISP:TEXT \"say \"\"hi\"\"\"", std::nullopt, {}},
          });
  EXPECT_EQ(s.label, "say \"hi\"");
  EXPECT_EQ(s.scpi.refused().size(), 13u);  // a clipped value is reported, not refused
}

TEST(ScpiCore, CommonCommands) {
  Source s;
  play(s, {
              {"*IDN?", "Maker,Model,1,1.0", {}},
              {"*OPT?", "0", {}},
              {"*TST?", "+0", {}},
              {"*IDN? 1", std::nullopt, {-108}},
              {"*FOO", std::nullopt, {-113}},
              {"*ESE 36;*ESE?", "+36", {}},
              {"*ESE 300", std::nullopt, {-222}},
              {"*ESE", std::nullopt, {-109}},
              {"*ESE?", "+36", {}},
              {"*SRE 255;*SRE?", "+191", {}},  // bit 6 cannot be enabled
              {"*SRE 0", std::nullopt, {}},
              {"*STB?", "+32", {}},            // ESB: a command error happened, and is enabled
              {"*ESR?", "+48", {}},            // the errors above: command (32), execution (16)
              {"*ESR?", "+0", {}},             // cleared on reading
              {"*OPC;*ESR?", "+1", {}},
              {"*OPC?", "1", {}},
              {"*WAI", std::nullopt, {}},
          });
  // The errors left in the queue set bit 2, a reply waiting in the message bit 4.
  s.scpi.error(-222, "Data out of range");
  EXPECT_EQ(s.scpi.message("*STB?"), "+4");
  EXPECT_EQ(s.scpi.message("*IDN?;*STB?"), "Maker,Model,1,1.0;+20");
  EXPECT_EQ(s.scpi.message("*ESE 16;*STB?"), "+36");  // ESB: the execution error is enabled
  EXPECT_EQ(s.scpi.message("*SRE 32;*STB?"), "+100");  // MSS: ESB is enabled for service
  s.scpi.message("*SRE 0;*ESE 0");

  // *RST resets the instrument, not the queue; *CLS clears the queue and the event register.
  s.scpi.message("FREQ 2000;OUTP ON;FREQ 0");
  EXPECT_EQ(s.scpi.message("*RST;FREQ?;OUTP?"), "+1.000000E+06;0");
  EXPECT_EQ(s.resets, 1);
  EXPECT_EQ(s.scpi.errors().size(), 2u);
  EXPECT_EQ(s.scpi.message("SYST:ERR?"), "-222,\"Data out of range\"");
  EXPECT_EQ(s.scpi.message("*CLS;SYST:ERR?;*ESR?"), "+0,\"No error\";+0");
  EXPECT_EQ(s.status_clears, 1);

  // An operation under way: *OPC sets its bit once it is done, *OPC? waits for it.
  s.busy = true;
  EXPECT_EQ(s.scpi.message("*OPC;*ESR?"), "+0");
  s.busy = false;
  EXPECT_EQ(s.scpi.message("*ESR?"), "+1");
  s.busy = true;
  EXPECT_EQ(s.scpi.message("*OPC?"), "1");
  EXPECT_FALSE(s.busy);
}

TEST(ScpiCore, TheErrorQueueKeepsItsDepthAndReportsOverflow) {
  Source s;  // depth 4
  for (int k = 0; k < 6; ++k) s.scpi.message(k % 2 ? "FREQ 0" : "NOPE");
  EXPECT_EQ(s.scpi.message("SYST:ERR?;:SYST:ERR:NEXT?;:syst:err?;:SYSTEM:ERROR?;:SYST:ERR?"),
            "-113,\"Undefined header\";-222,\"Data out of range\";-113,\"Undefined header\";"
            "-350,\"Queue overflow\";+0,\"No error\"");
  EXPECT_EQ(s.scpi.message("SYST:ERR"), std::nullopt);  // the query only
  EXPECT_EQ(s.scpi.message("SYST:ERR?"), "-113,\"Undefined header\"");

  Interpreter plain({.idn = "x", .plus = false});
  EXPECT_EQ(plain.message("SYST:ERR?"), "0,\"No error\"");
  EXPECT_EQ(plain.message("*ESR?"), "0");
}

TEST(ScpiCore, MessagesSplitOutsideStringsAndBlocks) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Interpreter::units(" A 1; B 'x;y' ;; C \"p;q\";"), (V{"A 1", "B 'x;y'", "C \"p;q\""}));
  EXPECT_EQ(Interpreter::units("DATA #15a;b,c;NEXT"), (V{"DATA #15a;b,c", "NEXT"}));
  EXPECT_EQ(Interpreter::units("DATA #0a;b;c"), (V{"DATA #0a;b;c"}));
  EXPECT_EQ(Interpreter::units("DATA #9123"), (V{"DATA #9123"}));  // cut short: to the end
  EXPECT_EQ(Interpreter::arguments(" (@1,2), #13a,b ,'c,d', x"), (V{"(@1,2)", "#13a,b", "'c,d'", "x"}));
  EXPECT_EQ(Interpreter::arguments("  "), V{});
  EXPECT_EQ(Interpreter::arguments("a,,b"), (V{"a", "", "b"}));
}

}  // namespace
