// The simulated CW sources: identification, own ranges, units, the native language, and the
// test path's gain and compression.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "bench.h"
#include "cw_models.h"
#include "pm_standin.h"
#include "sim_cw_source.h"
#include "scpi_table.h"
#include "stand_in_io.h"
#include "test_path.h"

using sim::cwsource::CwModel;
using sim::cwsource::CwSource;
using test_support::ask;

namespace {

// Sends one line over the GPIB port and reads nothing back, unlike ask.
void tell(CwSource& s, const std::string& text) { s.write(sim::Port::gpib, text, true); }

}  // namespace

// The scpi_native model starts in SCPI, so it takes the *IDN? branch here; only the native set is
// checked through OI and CF0.
TEST(SimCwSource, EveryModelIdentifiesAndReportsInItsOwnUnits) {
  std::set<std::string> keys;
  for (const CwModel& m : sim::cwsource::cw_models()) {
    SCOPED_TRACE(std::string(m.key));
    EXPECT_TRUE(keys.insert(std::string(m.key)).second) << "keys are unique";
    CwSource s(m);
    if (m.set == sim::cwsource::CommandSet::native) {
      EXPECT_FALSE(ask(s, "*IDN?")) << "no *IDN? in the native language";
      std::string oi = *ask(s, "OI");
      // OI columns 4-8 and 9-13 hold GHz, so multiplying by 1000 gives MHz again; columns 14-19
      // and 20-23 hold dBm directly.
      EXPECT_EQ(std::stod(oi.substr(4, 5)) * 1000.0, m.fmin_mhz);
      EXPECT_EQ(std::stod(oi.substr(9, 5)) * 1000.0, m.fmax_mhz);
      EXPECT_EQ(std::stod(oi.substr(14, 6)), m.pmin_dbm);
      EXPECT_EQ(std::stod(oi.substr(20, 4)), m.pmax_dbm);
      tell(s, "CF0 1000.000000 mh CLO");
      EXPECT_DOUBLE_EQ(std::stod(*ask(s, "OF0")), 1000.0) << "native read-back in MHz";
      continue;
    }
    EXPECT_EQ(ask(s, "*IDN?"), std::string(m.idn));
  }
}

// Each SCPI command set's grammar: long and short forms, the optional nodes, queries of every
// setting, its own units, the model's range, the errors and the common commands.
TEST(SimCwSource, EachCommandSetsGrammarAndErrors) {
  using Rows = std::vector<test_support::ScpiRow>;
  struct Case {
    const char* key;
    Rows rows;
  };
  // Worked limits: 8648a refuses 0.01 MHz because its floor is 0.1 MHz. Its "*RST" returns it to
  // 1e9 Hz, -136 dBm and output off. e8257d clips 0.1 MHz up to 0.25 MHz (2.5e5 Hz) and 30 dBm
  // down to 25. 83640b refuses 18.5 dBm above its 18. 2420a refuses 25000 MZ, which is 25 GHz
  // against 20 GHz. r7650-cw refuses -40 dBm below its -30.
  const Case cases[] = {
      {"8648a",
       {
           {"FREQ:CW 500 MHZ"},
           {"FREQ:CW?", "+5.00000000000E+08"},
           {"SOUR:FREQ 600000000"},  // a bare number is in Hz
           {":SOURCE:FREQUENCY:CW?", "+6.00000000000E+08"},
           {"FREQuency:CW 0.7 GHZ;:FREQ?", "+7.00000000000E+08"},
           {"FREQ:CW 5000 MHZ", std::nullopt, -222},  // beyond 1000 MHz: refused
           {"FREQ:CW 0.01 MHZ", std::nullopt, -222},
           {"FREQ?", "+7.00000000000E+08"},
           {"FREQ:CW 5 DBM", std::nullopt, -131},
           {"FREQ:CW ten", std::nullopt, -104},
           {"FREQ:CW", std::nullopt, -109},
           {"POW:AMPL -20.5 DBM"},
           {"POW:AMPL?", "-20.50"},
           {"SOUR:POW:LEV:IMM:AMPL -7;AMPL?", "-7.00"},
           {"POW:AMPL 30.00 DBM", std::nullopt, -222},
           {"POW -200", std::nullopt, -222},
           {"POWER?", "-7.00"},
           {"OUTP:STAT ON"},
           {"OUTP?", "1"},
           {"OUTPut OFF;:OUTPUT:STATE?", "0"},
           {":OUTPUT ON;STAT?", std::nullopt, -113},  // OUTP is a node of the root
           {"OUTP?", "1"},
           {"OUTP:STAT 2.7;STAT?", "1"},
           {"OUTP:STAT MAYBE", std::nullopt, -224},
           {"FREQ:MODE CW", std::nullopt, -113},      // not an 8648 command
           {"OUTP:STAT? ON", std::nullopt, -108},
           {"POW:AMPL -10 DBM;FREQ:CW 1 GHZ", std::nullopt, -113},  // POW:FREQ:CW: no such header
           {"POW:AMPL -10 DBM;:FREQ:CW 1 GHZ"},
           {"FREQ?;POW?;OUTP?", "+1.00000000000E+09;-10.00;1"},
           {"*RST;FREQ?;POW?;OUTP?", "+1.00000000000E+09;-136.00;0"},
       }},
      {"e8257d",
       {
           {"OUTPut ON"},
           {":OUTPUT?", "1"},
           {"FREQuency:CW 2 GHZ"},
           {"SOUR:FREQ?", "+2.00000000000E+09"},
           {"FREQ:CW 99000.000000 MHZ", std::nullopt, -222},  // set to the top, and reported
           {"FREQ:CW?", "+2.00000000000E+10"},
           {"FREQ 0.1 MHZ", std::nullopt, -222},
           {"FREQ?", "+2.50000000000E+05"},
           {"POW 30 DBM", std::nullopt, -222},
           {"POW?", "+25.00"},
           {"SOUR:POW:LEV -12.5 DBM;:POW:AMPL?", "-12.50"},
           {"FREQ:MODE FIX"},
           {"FREQ:MODE?", "FIX"},
           {"FREQ:MODE CW;MODE?", "CW"},
           {"FREQ:MODE LIST", std::nullopt, -224},
       }},
      {"8665a",
       {
           {"FREQ:CW 1.5 GHZ"},
           {"FREQ:CW?", "+1.50000000000E+09"},
           {":AMPL -5.5 DBM"},
           {":AMPL?", "-5.50"},
           {"AMPLITUDE:LEVEL -6 DBM;:AMPL:LEV?", "-6.00"},
           {"AMPL 25 DBM", std::nullopt, -222},
           {"POW:STAT ON"},
           {"POW:STAT?", "1"},
           {"FREQ:MODE CW"},
           {"FREQ:MODE?", "CW"},
           {"POW:AMPL 5 DBM", std::nullopt, -113},
           {"OUTP:STAT ON", std::nullopt, -113},
       }},
      {"83640b",
       {
           {"FREQ:CW 12 GHZ"},
           {"FREQ?", "+1.20000000000E+10"},
           {"FREQ:CW 1 MHZ", std::nullopt, -222},
           {"POW 18.5 DBM", std::nullopt, -222},
           {"POW 17.5 DBM;POW:STAT ON"},
           {"POW?;POW:STAT?", "+17.50;1"},
           {"FREQ:MODE CW"},
           {"FREQ:MODE?", "CW"},
       }},
      {"2420a",
       {
           {"FREQ:CW 2500.000000 MZ"},
           {"FREQ:CW?", "2500000000"},
           {"FREQ:CW 2.5 GHZ;CW?", "2500000000"},
           {"FREQ:CW 25000 MZ", std::nullopt, -222},
           {"POW:AMPL -7.25"},
           {"POW:AMPL?", "-7.25"},
           {"OUTP:STAT ON;STAT?", "1"},
           {"FREQ:MODE CW", std::nullopt, -113},
       }},
      {"r7650-cw",
       {
           {"FREQ 25000.00MHz", std::nullopt, -222},
           {"FREQ 1000.00MHz"},
           {"FREQ?", "1000000000"},
           {"POW 5.00 DBM;"},
           {"POW?", "5.00"},
           {"POW -40 DBM", std::nullopt, -222},
           {"OUTP:STAT ON;:OUTP?", "1"},
           {"SYST:COMM:GTL"},
           {"SYST:COMM:GTL?", std::nullopt, -113},
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const CwModel& m = *sim::cwsource::find_cw_model(c.key);
    CwSource s(m);
    // Each case gets a fresh source, so its rows start from the power-on state; the common
    // commands are checked afterwards with the model's own idn.
    test_support::play(s, c.rows);
    test_support::play(s, test_support::common_rows({.idn = std::string(m.idn)}));
  }
}

TEST(SimCwSource, TheErrorQueueHoldsTheModelsDepth) {
  for (auto [key, depth] : {std::pair{"8648c", 20}, std::pair{"e4438c", 30}}) {
    SCOPED_TRACE(key);
    CwSource s(*sim::cwsource::find_cw_model(key));
    // With depth + 5 bad lines, the queue holds depth - 1 entries of -113 and then -350 in its
    // last slot. For 8648c that is 19 entries of -113, then the overflow, then "+0".
    for (int k = 0; k < depth + 5; ++k) tell(s, "NOPE");
    for (int k = 1; k < depth; ++k) EXPECT_EQ(ask(s, "SYST:ERR?"), "-113,\"Undefined header\"") << k;
    EXPECT_EQ(ask(s, "SYST:ERR?"), "-350,\"Queue overflow\"");
    EXPECT_EQ(ask(s, "SYST:ERR?"), "+0,\"No error\"");
  }
}

TEST(SimCwSource, OnlyItsOwnCommandsAreUnderstood) {
  // 8664a uses the hp866x set, whose headers for level and output differ from the 8648 forms sent
  // first.
  CwSource s(*sim::cwsource::find_cw_model("8664a"));
  tell(s, "POW:AMPL 5 DBM");  // the 8648's form; the 866x takes :AMPL
  tell(s, "OUTP:STAT ON");
  // Both undefined headers are kept in the order sent, and neither turned the output on.
  EXPECT_EQ(s.unknown_commands(), (std::vector<std::string>{"POW:AMPL 5 DBM", "OUTP:STAT ON"}));
  EXPECT_FALSE(s.output_on());
  EXPECT_EQ(ask(s, "SYST:ERR?"), "-113,\"Undefined header\"");
  tell(s, "POW:STAT ON");
  EXPECT_TRUE(s.output_on());
}

// mg3692b begins in SCPI, so OI is undefined until the language switch.
TEST(SimCwSource, SwitchesToItsNativeLanguage) {
  CwSource s(*sim::cwsource::find_cw_model("mg3692b"));
  EXPECT_FALSE(s.native());
  EXPECT_FALSE(ask(s, "OI")) << "not before the switch";
  EXPECT_EQ(ask(s, "SYST:ERR?"), "-113,\"Undefined header\"");
  EXPECT_EQ(ask(s, ":SYSTEM:LANGUAGE?"), "\"SCPI\"");
  tell(s, "SYST:LANG NATIVE");
  // A bare NATIVE is not a string, so the switch fails with -104 and the source stays in SCPI.
  EXPECT_EQ(ask(s, "SYST:ERR?"), "-104,\"Data type error\"") << "the language is a string";
  tell(s, "*RST");
  tell(s, "SYST:LANG \"NATIVE\" ");
  EXPECT_TRUE(s.native());
  std::string oi = *ask(s, "OI");
  // From 2000 and 20000 MHz, columns 4-8 read "2.000" and columns 9-13 read "20.00".
  EXPECT_EQ(oi.substr(4, 10), "2.00020.00");
  // Lower-case "dm" and "clo" work because native commands are upper-cased before matching.
  tell(s, "L0 -10.00 dm clo");
  tell(s, "RF1");
  EXPECT_DOUBLE_EQ(s.power_dbm(), -10.0);
  EXPECT_TRUE(s.output_on());
  EXPECT_EQ(s.signal().on, true);
  tell(s, "RF0");
  EXPECT_FALSE(s.signal().on);
}

TEST(SimCwSource, BenchKindsMakeEachModel) {
  // The bench is emptied first, and then both the generic kind and the per-model kinds are
  // registered.
  sim::bench().reset();
  sim::cwsource::register_devices();
  auto inst = sim::bench().instrument("cwsource?model=e4438c");
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(sim::cwsource::cw_source_of(inst.get())->model().type, 44);
  auto plain = sim::bench().instrument("68369b");
  ASSERT_NE(plain, nullptr);
  // The plain 68369b kind comes up native, because its set is native from construction.
  EXPECT_TRUE(sim::cwsource::cw_source_of(plain.get())->native());
  EXPECT_EQ(sim::bench().instrument("cwsource?model=nosuch"), nullptr);
}

TEST(SimTestPath, GainFollowsFrequencyAndCompressesNearSaturation) {
  // gain 10 dB, slope -0.5 dB per GHz, psat 30 dBm, so the gain at 4000 MHz is 10 - 0.5 × 4 = 8.
  sim::cwsource::PathModel p{10.0, -0.5, 30.0};
  EXPECT_DOUBLE_EQ(p.gain_at(0.0), 10.0);
  EXPECT_DOUBLE_EQ(p.gain_at(4000.0), 8.0);
  // Far below saturation the path is linear; 3 dB down at it; the output never passes it.
  EXPECT_NEAR(p.output_dbm(-30.0, 0.0), -20.0, 1e-3);
  // An input of 20 dBm gives linear 30 dBm, equal to psat, so the output is 30 - 10·log10(2),
  // about 26.99. An input of 40 dBm gives linear 50 and an output of 50 - 10·log10(101), about
  // 29.96.
  EXPECT_NEAR(p.output_dbm(20.0, 0.0), 30.0 - 3.0103, 1e-3);
  EXPECT_LT(p.output_dbm(40.0, 0.0), 30.0);
  // An input of 0 dBm loses about 0.043 dB to compression and -1 dBm about 0.034 dB, so the
  // difference is about 0.991.
  EXPECT_GT(p.output_dbm(0.0, 0.0) - p.output_dbm(-1.0, 0.0), 0.9) << "a little compression only";

  // On the bench the meter sees what comes out of the path.
  sim::bench().reset();
  auto src = std::make_shared<CwSource>(*sim::cwsource::find_cw_model("8648c"));
  tell(*src, "FREQ:CW 2000 MHZ");
  tell(*src, "POW:AMPL -20 DBM");
  sim::cwsource::wire_path("pm.ch1", src, p);
  // The source is still off here, and the path passes an off signal unchanged.
  EXPECT_FALSE(sim::bench().signal_at("pm.ch1").on);
  tell(*src, "OUTP:STAT ON");
  sim::RfSignal s = sim::bench().signal_at("pm.ch1");
  EXPECT_TRUE(s.on);
  EXPECT_DOUBLE_EQ(s.freq_mhz, 2000.0);
  // At 2000 MHz the gain is 10 - 0.5 × 2 = 9 dB, so -20 dBm becomes -11 dBm, with compression of
  // only about 3e-5 dB.
  EXPECT_NEAR(s.power_dbm, -11.0, 1e-3);
}
