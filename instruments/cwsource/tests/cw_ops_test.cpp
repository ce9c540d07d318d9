// CW-source operations: each family's commands, limits, read-backs, output state and pad.
#include <cmath>

#include "cw_fixture.h"
#include "faults.h"
#include "r7650_instrument.h"

using Commands = std::vector<std::string>;

namespace {
// Each driver operation's "cannot talk to this model" popup text is its own label followed
// directly by this string. The tests build the expected text by concatenation, adding no
// separator, so "GetSourcePad:" is followed straight by ": libgpib ...".
const char kLibgpib[] = ": libgpib cannot talk to this model instrument\nand must be updated to enable use in the test stand\n";
}

// Runs the full set-up, output-on and output-off cycle for each family. It checks the exact
// command list, the clock waits, the simulated output state and the read-backs. The families
// differ in both the commands and the waits: the 83640b records four waits, the 8648c two, and the
// r7650-cw none.
TEST_F(CwTest, EachFamilySpeaksItsOwnCommands) {
  struct Case {
    const char* target;
    int type;
    Commands commands;  // SetCWMode, SetCWFreq 1000 MHz, SetCWPower -10 dBm, CWState on and off
    // The durations passed to the platform clock, in the order the driver waited; compared as a
    // whole vector, so both the count and the order matter.
    std::vector<double> waits;
  };
  const Case cases[] = {
      {"8648c", 8648,
       {"*RST", "FREQ:CW 1000.000000 MHZ", "POW:AMPL -10.00 DBM", "OUTP:STAT ON", "OUTP:STAT OFF"},
       {0.05, 0.05}},
      {"8665b", 866,
       {"*RST", "FREQ:MODE CW", "FREQ:CW 1000.000000 MHZ", ":AMPL -10.00 DBM", "POW:STAT ON", "POW:STAT OFF"},
       {4.0, 0.05, 0.05}},
      {"83640b", 836,
       {"*RST", "FREQ:MODE CW", "FREQ:CW 1000.000000 MHZ", "POW -10.00 DBM", "POW:STAT ON", "POW:STAT OFF"},
       {4.0, 0.1, 0.05, 0.05}},
      {"e4438c", 44, {"*RST", "FREQ:CW 1000.000000 MHZ", "POW -10.00 DBM", "OUTP:STAT ON", "OUTP:STAT OFF"}, {0.05, 0.05}},
      {"n5181a", 51, {"*RST", "FREQ:CW 1000.000000 MHZ", "POW -10.00 DBM", "OUTP:STAT ON", "OUTP:STAT OFF"}, {0.05, 0.05}},
      {"e8257d", 82, {"*RST", "FREQ:CW 1000.000000 MHZ", "POW -10.00 DBM", "OUTP:STAT ON", "OUTP:STAT OFF"}, {0.05, 0.05}},
      {"2420a", 24, {"*RST", "FREQ:CW 1000.000000 MZ", "POW:AMPL -10.00", "OUTP:STAT ON", "OUTP:STAT OFF"}, {0.05, 0.05}},
      {"12020a", 12000, {"*RST", "FREQ:CW 1000.000000 MZ", "POW:AMPL -10.00", "OUTP:STAT ON", "OUTP:STAT OFF"}, {0.05, 0.05}},
      {"r7650-cw", 7650, {"*RST", "FREQ 1000.00MHz", "POW -10.00 DBM;", "OUTP:STAT ON", "OUTP:STAT OFF"}, {}},
      {"68369b", 68, {"*RST", "CF0 1000.000000 mh CLO", "L0 -10.00 dm clo", "RF1", "RF0"}, {0.05, 0.05}},
      {"mg3692b", 36, {"*RST", "CF0 3000.000000 mh CLO", "L0 -10.00 dm clo", "RF1", "RF0"}, {0.05, 0.05}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // TEST_F runs SetUp only once before the body, so it is called again here. Each family then
    // starts with a fresh bench, command log, clock record and popup log.
    SetUp();
    CWSourceInstrument src = identified(c.target, c.type);
    // The simulated source behind the fixture's `inst`. Its output state and unknown-command list
    // are checked directly, not through the driver.
    auto& source = *sim::cwsource::cw_source_of(inst.get());
    // The mg3692b (type 36) is driven at 3000 MHz, which its expected "CF0 3000.000000 mh CLO"
    // matches. Every other family is driven at 1000 MHz.
    const double mhz = c.type == 36 ? 3000.0 : 1000.0;
    EXPECT_EQ(SetCWMode(&src), 0);
    EXPECT_EQ(SetCWFreq(&src, mhz), 0);
    EXPECT_EQ(SetCWPower(&src, -10.0), 0);
    EXPECT_EQ(CWState(&src, 1), 0);
    EXPECT_TRUE(source.output_on());
    EXPECT_EQ(CWState(&src, 0), 0);
    EXPECT_FALSE(source.output_on());
    // Compared whole, so each family's extra commands count. For example, SetCWMode on the 8665b
    // contributes both "*RST" and "FREQ:MODE CW", while on the 8648c it contributes only "*RST".
    EXPECT_EQ(sent(), c.commands);
    EXPECT_EQ(platform::clock::waits(), c.waits);
    // An empty unknown-command list shows that the simulator accepted every command the driver
    // sent.
    EXPECT_TRUE(source.unknown_commands().empty());
    EXPECT_TRUE(popups().empty());

    // The read-backs in the source's own units give the settings back in MHz and dBm.
    EXPECT_EQ(QueryCWFreq(&src, mhz), 0);
    EXPECT_EQ(QueryCWPower(&src, -10.0), 0);
    double f = 0.0, p = 0.0;
    // The actual read-backs write the parsed reply converted to MHz and dBm, so an 8648's reply in
    // Hz must come back as exactly 1000.0.
    EXPECT_EQ(QueryActualCWFreq(&src, &f), 0);
    EXPECT_EQ(QueryActualCWPower(&src, &p), 0);
    EXPECT_DOUBLE_EQ(f, mhz);
    EXPECT_DOUBLE_EQ(p, -10.0);
  }
}

TEST_F(CwTest, SetCWFreqRefusesWhatTheSourceCannotReach) {
  on_bench("8648a");
  // A record opened without identification keeps its initial limits, so even 100 MHz is refused.
  // It returns -1 with a Warning that names address 19 and the frequency to two decimals, and it
  // sends nothing.
  CWSourceInstrument blank = open(8648);  // limits never filled
  EXPECT_EQ(SetCWFreq(&blank, 100.0), -1);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popup(0).title, "Warning");
  EXPECT_EQ(popup(0).text, "SetCWFreq: RF source at address '19' cannot be set to '100.00' Mhz\n");
  EXPECT_TRUE(sent().empty());

  CWSourceInstrument src = identified("8648a", 8648);
  // 0.09 lies below the 8648a's 0.1 MHz minimum and 1000.01 above its 1000 MHz maximum; NaN is
  // refused as well. Each returns -1 and sends nothing.
  for (double mhz : {0.09, 1000.01, static_cast<double>(NAN)}) {
    // Clears both the sent-command log and the popup log, so each value is judged on its own.
    forget();
    EXPECT_EQ(SetCWFreq(&src, mhz), -1) << mhz;
    EXPECT_TRUE(sent().empty());
  }
  // Both bounds are inclusive, so each returns 0 with no popup.
  for (double mhz : {0.1, 1000.0}) {  // the limits themselves are settable
    forget();
    EXPECT_EQ(SetCWFreq(&src, mhz), 0) << mhz;
    EXPECT_TRUE(popups().empty());
  }
}

// An out-of-range level is clamped rather than refused. 30 dBm sends 20.00 and -120 dBm sends
// -110.00. The result is still 0, and a Warning explains the clamp.
TEST_F(CwTest, SetCWPowerLimitsToTheRecordsRange) {
  CWSourceInstrument src = identified("8648a", 8648);
  EXPECT_EQ(SetCWPower(&src, 30.0), 0);
  EXPECT_EQ(sent(), Commands{"POW:AMPL 20.00 DBM"});
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popup(0).title, "Warning");
  EXPECT_EQ(popup(0).text,
            "SetCWPower: RF source at address '19' cannot be set to '30.00' db\nRF source may not have enough power "
            "for this application");

  forget();
  EXPECT_EQ(SetCWPower(&src, -120.0), 0);
  EXPECT_EQ(sent(), Commands{"POW:AMPL -110.00 DBM"});
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popup(0).text,
            "SetCWPower: RF source at address '19' cannot be set to '-120.00' db\nRF source may not have enough range "
            "for this application\nsetting power to pmin = '-110.00'\n");

  forget();
  // NaN is not clamped: it returns -1 and sends nothing.
  EXPECT_EQ(SetCWPower(&src, NAN), -1);
  EXPECT_TRUE(sent().empty());

  // The 8648B keeps its pmin of -1106 dBm: the driver sends -200 dBm and the source itself stops
  // at its own -136 dBm, which the read-back then shows.
  SetUp();
  CWSourceInstrument b = identified("8648b", 8648);
  EXPECT_EQ(SetCWPower(&b, -200.0), 0);
  EXPECT_EQ(sent(), Commands{"POW:AMPL -200.00 DBM"});
  EXPECT_TRUE(popups().empty());
  // QueryCWPower returns 1 when the read-back differs from the expected level. The simulator
  // stopped at -136 dBm, so -200 differs and -136 matches.
  EXPECT_EQ(QueryCWPower(&b, -200.0), 1);
  EXPECT_EQ(QueryCWPower(&b, -136.0), 0);
}

// Read-backs match when within 0.1 of the expected value. For example, a 1e9 Hz reply is 1000 MHz:
// 1000.05 and 999.95 match, while 1000.2 and the r7650's 999.7 differ (result 1). An Anritsu reply
// is already in MHz, so "1000000000" is read as 1e9 MHz and differs.
TEST_F(CwTest, ReadBacksCompareWithinATenth) {
  struct Case {
    int type;
    const char* query;
    const char* reply;
    double expected;
    int result;
  };
  const Case cases[] = {
      {8648, "FREQ:CW?", "+1.00000000000E+09", 1000.05, 0},  // Hz against MHz
      {8648, "FREQ:CW?", "+1.00000000000E+09", 1000.2, 1},
      {8648, "FREQ:CW?", "1000000000", 999.95, 0},
      {7650, "FREQ?", "1000000000", 999.7, 1},
      {68, "OF0", "1000.000000", 1000.0, 0},  // native: MHz
      {68, "OF0", "1000000000", 1000.0, 1},
      {8648, "FREQ:CW?", "garbage", 1000.0, -1},
      {8648, "FREQ:CW?", "", 1000.0, -1},
      {8648, "FREQ:CW?", "+9.91000000000E+37", 1000.0, -1},  // SCPI's not-a-number: no "differs"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " -> " + c.reply + " vs " + std::to_string(c.expected));
    SetUp();
    scripted({{c.query, c.reply}});
    // Opened without identification; the compare needs no limits, only the scripted reply.
    CWSourceInstrument src = open(c.type);
    EXPECT_EQ(QueryCWFreq(&src, c.expected), c.result);
  }
  SetUp();
  scripted({{"POW?", "-10.05"}});
  CWSourceInstrument src = open(836);
  EXPECT_EQ(QueryCWPower(&src, -10.0), 0);
  EXPECT_EQ(QueryCWPower(&src, -10.2), 1);
  // Each compare sends its own query, so two calls put two "POW?" on the bus.
  EXPECT_EQ(sent(), (Commands{"POW?", "POW?"}));
  // An infinity is no level either way: the search would take it for one far off.
  for (const char* reply : {"9.9E+37", "-9.9E+37"}) {
    SCOPED_TRACE(reply);
    SetUp();
    scripted({{"POW?", reply}});
    CWSourceInstrument inf = open(836);
    EXPECT_EQ(QueryCWPower(&inf, -10.0), -1);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popup(0).text, std::string("QueryCWPower: no number in the RF source's reply '") + reply + "'\n");
  }
}

// A reply with no number fails with -1, leaves the caller's value as it was, and shows a popup
// naming the operation and the reply.
TEST_F(CwTest, ReadBacksWithoutANumberFail) {
  scripted({{"FREQ:CW?", "ERROR"}, {"POW:AMPL?", ""}});
  CWSourceInstrument src = open(8648);
  double f = 5.0, p = 6.0;
  EXPECT_EQ(QueryActualCWFreq(&src, &f), -1);
  EXPECT_EQ(QueryActualCWPower(&src, &p), -1);
  EXPECT_EQ(f, 5.0);
  EXPECT_EQ(p, 6.0);
  ASSERT_EQ(popups().size(), 2u);
  EXPECT_EQ(popup(0).text, "QueryActualCWFreq: no number in the RF source's reply 'ERROR'\n");
  EXPECT_EQ(popup(1).text, "QueryActualCWPower: no number in the RF source's reply ''\n");

  // A source that does not answer at all: the read fails without a popup of its own.
  forget();
  // An empty script: the source never answers.
  scripted({});
  CWSourceInstrument quiet = open(8648);
  EXPECT_EQ(QueryActualCWFreq(&quiet, &f), -1);
  EXPECT_TRUE(popups().empty());

  // With the bus off nothing is read: 0.0 MHz, the power as the caller had it.
  gGpib = 0;
  EXPECT_EQ(QueryActualCWFreq(&src, &f), 0);
  EXPECT_EQ(f, 0.0);
  EXPECT_EQ(QueryActualCWPower(&src, &p), 0);
  EXPECT_EQ(p, 6.0);
  // With the bus off, the compares also return 0 whatever value is expected.
  EXPECT_EQ(QueryCWFreq(&src, 123.0), 0);
  EXPECT_EQ(QueryCWPower(&src, 1.0), 0);
  EXPECT_TRUE(popups().empty());
}

// The pad comes from the type code alone. Each record is value-initialised with only its type set,
// with no session and no limits. Type 866, type 0 and unknown codes fail.
TEST_F(CwTest, ExternalPads) {
  struct Case {
    int type;
    double pad;  // NaN: none
  };
  const Case cases[] = {{36, 16}, {68, 16}, {24, 20}, {12000, 20}, {8648, 10}, {836, 10}, {82, 20},
                        {51, 10}, {44, 10}, {7650, 10}, {866, NAN}, {0, NAN}, {8375, NAN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    platform::ui::clear_popup_log();
    CWSourceInstrument src{};
    src.type = c.type;
    // Preset to -1 so a failure can be seen to leave it unchanged.
    double pad = -1.0;
    if (std::isnan(c.pad)) {
      EXPECT_EQ(GetSourcePad(&src, &pad), -1);
      EXPECT_EQ(pad, -1.0);
      ASSERT_EQ(popups().size(), 1u);
      EXPECT_EQ(popup(0).text, std::string("GetSourcePad:") + kLibgpib);
    } else {
      EXPECT_EQ(GetSourcePad(&src, &pad), 0);
      EXPECT_EQ(pad, c.pad);
    }
  }
}

// Type 0 makes every operation return 0 with no popup, leaves v untouched, and passes
// VerifyCWSource even at 1e9 MHz. An unknown type (8375) makes each operation fail with an "Error"
// popup instead.
TEST_F(CwTest, NoSourceAndUnknownSources) {
  on_bench("8648c");
  CWSourceInstrument none{};
  double v = 3.0;
  EXPECT_EQ(SetCWMode(&none), 0);
  EXPECT_EQ(SetCWFreq(&none, 1e9), 0);
  EXPECT_EQ(SetCWPower(&none, 99.0), 0);
  EXPECT_EQ(QueryCWFreq(&none, 1.0), 0);
  EXPECT_EQ(QueryCWPower(&none, 1.0), 0);
  EXPECT_EQ(QueryActualCWFreq(&none, &v), 0);
  EXPECT_EQ(QueryActualCWPower(&none, &v), 0);
  EXPECT_EQ(CWState(&none, 1), 0);
  EXPECT_EQ(v, 3.0);
  EXPECT_TRUE(popups().empty());
  EXPECT_EQ(VerifyCWSource(1e9, none), 0);

  CWSourceInstrument odd = open(8375);
  // Raised so the 100 MHz and 0 dBm used below lie within the record's maxima.
  odd.fmax = 1e6;
  odd.pmax = 100;
  forget();
  struct Op {
    const char* label;
    int (*run)(CWSourceInstrument*);
  };
  const Op ops[] = {
      {"SetCWMode:", [](CWSourceInstrument* s) { return SetCWMode(s); }},
      {"SetCWFreq:", [](CWSourceInstrument* s) { return SetCWFreq(s, 100.0); }},
      {"SetCWPower:", [](CWSourceInstrument* s) { return SetCWPower(s, 0.0); }},
      {"QueryCWFreq:", [](CWSourceInstrument* s) { return QueryCWFreq(s, 100.0); }},
      {"QueryCWPower:", [](CWSourceInstrument* s) { return QueryCWPower(s, 0.0); }},
      {"QueryActualCWFreq:", [](CWSourceInstrument* s) { double x; return QueryActualCWFreq(s, &x); }},
      {"QueryActualCWPower:", [](CWSourceInstrument* s) { double x; return QueryActualCWPower(s, &x); }},
      {"CWState:", [](CWSourceInstrument* s) { return CWState(s, 1); }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.label);
    platform::ui::clear_popup_log();
    EXPECT_EQ(op.run(&odd), -1);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popup(0).title, "Error");
    EXPECT_EQ(popup(0).text, std::string(op.label) + kLibgpib);
  }
  // No operation put anything on the bus for the unknown type.
  EXPECT_TRUE(sent().empty());
}

TEST_F(CwTest, FailedWritesAndReads) {
  // Wraps the 8665b simulator so faults can be injected into its writes and reads.
  auto faulty = std::make_shared<sim::FaultyInstrument>(
      std::make_shared<sim::cwsource::CwSource>(*sim::cwsource::find_cw_model("8665b")));
  attach("faulty", faulty);
  CWSourceInstrument src = open(866);
  // Set by hand because this record is never identified, so the range checks pass and only the
  // injected fault can fail the calls.
  src.fmax = 6000;
  src.pmax = 18;
  src.pmin = -110;
  faulty->inject(sim::Fault::fail_write);
  forget();
  EXPECT_EQ(SetCWMode(&src), -1);
  EXPECT_TRUE(platform::clock::waits().empty()) << "no wait and no mode command after a failed reset";
  EXPECT_EQ(SetCWFreq(&src, 100.0), -1);
  EXPECT_EQ(SetCWPower(&src, 0.0), -1);
  EXPECT_EQ(CWState(&src, 1), -1);
  EXPECT_TRUE(platform::clock::waits().empty());
  // A source that does not answer makes both compares return -1.
  faulty->inject(sim::Fault::silent);
  EXPECT_EQ(QueryCWFreq(&src, 100.0), -1);
  EXPECT_EQ(QueryCWPower(&src, 0.0), -1);
}

// VerifyCWSource only compares the frequency with the record's fmin and fmax, both inclusive. It
// shows no popup, and with debug on it prints one line to stdout.
TEST_F(CwTest, VerifyCWSourceComparesOnly) {
  CWSourceInstrument src{};
  src.type = 8648;
  src.fmin = 0.1;
  src.fmax = 1000.0;
  EXPECT_EQ(VerifyCWSource(0.1, src), 0);
  EXPECT_EQ(VerifyCWSource(1000.0, src), 0);
  EXPECT_EQ(VerifyCWSource(0.099, src), -1);
  EXPECT_EQ(VerifyCWSource(1000.5, src), -1);
  EXPECT_TRUE(popups().empty());
  // A global switch; it is reset to 0 afterwards so later tests print nothing.
  debug = 1;
  testing::internal::CaptureStdout();
  VerifyCWSource(500.0, src);
  std::string out = testing::internal::GetCapturedStdout();
  debug = 0;
  EXPECT_EQ(out, "VerifyCWSource: freq = 500.00  source fmin = 0.10  fmax = 1000.00\n");
}

TEST_F(CwTest, DrivesTheSimulatedR7650OnItsGpibPort) {
  sim::r7650::register_devices();
  map_to("r7650");
  inst = sim::bench().instrument("r7650");
  ASSERT_NE(inst, nullptr);
  CWSourceInstrument src{};
  src.type = 7650;
  src.address = 19;
  // Identification fills the limits from the simulated R7650, here fmax of 20000 MHz.
  ASSERT_EQ(InitCWSource(&src), 0);
  EXPECT_DOUBLE_EQ(src.fmax, 20000.0);
  // Drops the identification traffic, so sent() holds only the operations below. Closing adds
  // "SYST:COMM:GTL".
  forget();
  EXPECT_EQ(SetCWFreq(&src, 2500.0), 0);
  EXPECT_EQ(SetCWPower(&src, -5.0), 0);
  EXPECT_EQ(CWState(&src, 1), 0);
  EXPECT_EQ(QueryCWFreq(&src, 2500.0), 0);
  EXPECT_EQ(QueryCWPower(&src, -5.0), 0);
  EXPECT_EQ(CWState(&src, 0), 0);
  EXPECT_EQ(CloseCWSourceHandle(&src), 0);
  EXPECT_TRUE(popups().empty());
  EXPECT_EQ(sent(), (Commands{"FREQ 2500.00MHz", "POW -5.00 DBM;", "OUTP:STAT ON", "FREQ?", "POW?", "OUTP:STAT OFF",
                              "SYST:COMM:GTL"}));
}
