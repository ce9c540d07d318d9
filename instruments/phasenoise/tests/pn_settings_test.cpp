// Phase-noise spurs, limit lines, trace files and the analyzers' settings.
#include <functional>

#include "clock.h"
#include "faults.h"
#include "pn_fixture.h"
#include "utility.h"

namespace {

using sim::phasenoise::E5052;
using sim::phasenoise::Nts1000c;

// Arrays one longer than PN_MAX_SPURS. count starts at -1, so each test sees whether the call
// wrote it.
struct Spurs {
  std::vector<double> offsets = std::vector<double>(PN_MAX_SPURS + 1, 0.0);
  std::vector<double> levels = std::vector<double>(PN_MAX_SPURS + 1, 0.0);
  int count = -1;
};

// Returns the session's VISA timeout in milliseconds; ms stays 0 if the attribute is not written.
ViUInt32 timeout_of(ViSession s) {
  ViUInt32 ms = 0;
  viGetAttribute(s, VI_ATTR_TMO_VALUE, &ms);
  return ms;
}

// Wraps body in an IEEE 488.2 definite-length block: "#6", six digits of length, then the body, so
// "ab" becomes "#6000002ab".
std::string block(const std::string& body) { return StrPrintfC("#6%06zu", body.size()) + body; }

}  // namespace

// Setup sends the NTS spur-search commands after *RST. A read with threshold -70 keeps -62.5 and
// -70.0, drops -70.1 and -85, and gives offsets in kHz. The second box gets the input frequency
// and is asked for its band before the main box gets its 4000 MHz offset. The session time-out is
// 10000 ms afterwards.
TEST_F(PnTest, TheNtsSpurSearchKeepsTheSpursAtOrAboveTheThreshold) {
  two_boxes("nts1000c", "dcr14000a");
  auto& nts = *sim::phasenoise::analyzer_of<Nts1000c>(inst.get());
  PhaseNoiseInstrument pn = identified(1000);
  ASSERT_EQ(SetUpPhaseNoiseSpurs(&pn, 1.0, 1000.0, 1, 10), 0);
  EXPECT_EQ(sent(), (Commands{"*RST", "SMODE IDENT", "SDEF 1.000 KHz, 1000.000 KHz, 1, 10 DB", "MSMODE REP",
                              "RES:MID 1000 HZ"}));
  forget();
  Spurs s;
  const double before = Timer();
  ASSERT_EQ(GetPhaseNoiseSpurs(&pn, 5000.0, s.offsets.data(), s.levels.data(), &s.count, -70.0), 0);
  EXPECT_GE(Timer() - before, 20.0) << "the measurement's own time";
  // The stand-in's spurs: -62.5 at 1.2 kHz, -70.0 at 60 kHz, -70.1 at 120 kHz, -85 at 400 kHz.
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.offsets[0], 1.2);
  EXPECT_EQ(s.levels[0], -62.5);
  EXPECT_EQ(s.offsets[1], 60.0);
  EXPECT_EQ(s.levels[1], -70.0);
  EXPECT_EQ(sent(), (Commands{"*CLS", "OFFSET 4000.000000 MHz", "TM", "*ESR?", "SPUR?"}));
  EXPECT_EQ(box2->transcript().commands(), (Commands{"INFREQ 5000.000000 MHz", "BAND?"}));
  EXPECT_EQ(platform::clock::waits(), std::vector<double>{0.1});
  EXPECT_EQ(timeout_of(pn.handle), 10000u);
  EXPECT_EQ(nts.offset_mhz(), 4000.0);
  EXPECT_EQ(nts.unknown_commands(), Commands{});

  // An execution error of the measurement: no spurs, no "SPUR?", the time-out back.
  forget();
  // The next measurement reports an error through *ESR?, so SPUR? is never sent. The read still
  // returns 0, with count 0 and the same time-out.
  nts.fail_next_measurement();
  ASSERT_EQ(GetPhaseNoiseSpurs(&pn, 5000.0, s.offsets.data(), s.levels.data(), &s.count, -70.0), 0);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(sent(), (Commands{"*CLS", "OFFSET 4000.000000 MHz", "TM", "*ESR?"}));
  EXPECT_EQ(timeout_of(pn.handle), 10000u);
}

TEST_F(PnTest, TheNtsSpurBlockIsReadTokenByToken) {
  std::string many;
  // PN_MAX_SPURS + 1 spurs at 1000+k Hz and -60 dBc, all above the -70 threshold: one more than
  // the arrays hold.
  for (int k = 0; k <= PN_MAX_SPURS; ++k) many += StrPrintfC("%d,-60;", 1000 + k);
  struct Case {
    const char* what;
    std::string reply;
    int status;
    std::vector<std::pair<double, double>> spurs;  // kHz, dBc
  };
  // Block offsets are in Hz and come out in kHz (1200.0 gives 1.2). Tokens without a readable
  // offset and level, such as "garbage" or a lone "5000.0", are skipped. An empty block or a bare
  // "#6" gives no spur and 0. No block, no reply, too many spurs or a reply larger than the buffer
  // gives -1.
  const Case cases[] = {
      {"two spurs", block("1200.0, -62.5;60000.0, -70.0;"), 0, {{1.2, -62.5}, {60.0, -70.0}}},
      {"line feeds between spurs", block("1200.0, -62.5\n60000.0, -65.0\n"), 0, {{1.2, -62.5}, {60.0, -65.0}}},
      {"an unreadable token is skipped", block("1200.0, -62.5;garbage;5000.0;60000.0, -65.0;"), 0,
       {{1.2, -62.5}, {60.0, -65.0}}},
      {"below the threshold", block("1200.0, -70.1;"), 0, {}},
      {"no spur", block(""), 0, {}},
      {"a short header", "#6", 0, {}},
      {"no block", "1200.0, -62.5;", -1, {}},
      {"no reply at all", "", -1, {}},
      {"more than the arrays hold", block(many), -1, {}},
      {"more than the reply buffer holds", block(many + many), -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // *ESR? answers +0, so no measurement error is reported and SPUR? is always asked.
    sim::bench().attach("nts-seq", std::make_shared<SequenceInstrument>(std::map<std::string, std::deque<std::string>>{
                                       {"*ESR?", {"+0"}}, {"SPUR?", {c.reply}}}));
    two_boxes("nts-seq", "dcr14000a");
    PhaseNoiseInstrument pn = open(1000);
    Spurs s;
    EXPECT_EQ(GetPhaseNoiseSpurs(&pn, 1000.0, s.offsets.data(), s.levels.data(), &s.count, -70.0), c.status);
    EXPECT_TRUE(popups().empty()) << popup_text();
    ASSERT_EQ(s.count, static_cast<int>(c.spurs.size()));
    for (std::size_t k = 0; k < c.spurs.size(); ++k) {
      EXPECT_DOUBLE_EQ(s.offsets[k], c.spurs[k].first);
      EXPECT_DOUBLE_EQ(s.levels[k], c.spurs[k].second);
    }
    if (c.status < 0) {
      // On -1 the first slot stays 0: no spur was written.
      EXPECT_EQ(s.offsets[0], 0.0) << "nothing written";
    }
  }
}

// On the E5052, spur setup sends only the spur power command, and a read runs a sweep with *OPC?
// before asking for the spur pairs. Threshold -90 keeps -80 and -90 and drops -95.5; 250000 Hz
// comes out as 250.0 kHz.
TEST_F(PnTest, TheE5052SpurListIsReadAsPairs) {
  auto& ssa = on_bench<E5052>("e5052b");
  PhaseNoiseInstrument pn = identified(505);
  ASSERT_EQ(SetUpPhaseNoiseSpurs(&pn, 1.0, 1000.0, 1, 10), 0);
  EXPECT_EQ(sent(), Commands{":CALCulate:PN:TRACe:SPURious:POWer 1"});
  forget();
  ssa.set_spurs({{1000.0, -80.0}, {50000.0, -95.5}, {250000.0, -90.0}});
  Spurs s;
  ASSERT_EQ(GetPhaseNoiseSpurs(&pn, 1000.0, s.offsets.data(), s.levels.data(), &s.count, -90.0), 0);
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.offsets[1], 250.0);
  EXPECT_EQ(s.levels[1], -90.0);
  EXPECT_EQ(sent(), (Commands{"INIT:PN:IMM;*OPC?", ":CALCulate:PN:TRACe:DATA:SDATa?"}));
  EXPECT_EQ(ssa.unknown_commands(), Commands{});

  // An empty spur list gives 0 with count 0.
  ssa.set_spurs({});
  ASSERT_EQ(GetPhaseNoiseSpurs(&pn, 1000.0, s.offsets.data(), s.levels.data(), &s.count, -90.0), 0);
  EXPECT_EQ(s.count, 0);

  // A lone number, a pair with an unreadable level, and three values (no whole pairs) each give -1
  // with count 0.
  for (const char* bad : {"+1.0E+03", "+1.0E+03,x", "1,2,3"}) {
    SCOPED_TRACE(bad);
    sequence({{"INIT:PN:IMM;*OPC?", {"1"}}, {":CALCulate:PN:TRACe:DATA:SDATa?", {bad}}});
    pn = open(505);
    EXPECT_EQ(GetPhaseNoiseSpurs(&pn, 1000.0, s.offsets.data(), s.levels.data(), &s.count, -90.0), -1);
    EXPECT_EQ(s.count, 0);
  }
}

TEST_F(PnTest, TheSpurSetUpStopsAtAFailedWrite) {
  two_boxes("nts1000c", "dcr14000a");
  PhaseNoiseInstrument pn = identified(1000);
  auto faulty = std::make_shared<sim::FaultyInstrument>(inst);
  sim::bench().attach("faulty-nts", faulty);
  two_boxes("faulty-nts", "dcr14000a");
  pn = open(1000);
  // The injected write fault stops setup: nothing after SMODE IDENT is sent, the call returns -1,
  // and GpibWrite's popup is the only one.
  faulty->inject(sim::Fault::fail_write, 2);
  EXPECT_EQ(SetUpPhaseNoiseSpurs(&pn, 1.0, 1000.0, 1, 10), -1);
  EXPECT_EQ(sent(), (Commands{"*RST", "SMODE IDENT"}));
  EXPECT_EQ(popup_titles(), Commands{"Error in 'GpibWrite'"});
}

TEST_F(PnTest, TheNtsReadsOnePoint) {
  two_boxes("nts1000c", "dcr14000a");
  PhaseNoiseInstrument pn = identified(1000);
  double level = 0.0;
  // The NTS is asked SAMP? at the offset in kHz and answers with the simulated oscillator's noise
  // at 10 kHz.
  ASSERT_EQ(GetPhaseNoisePoint(&pn, 10.0, &level), 0);
  EXPECT_EQ(sent(), Commands{"SAMP? 10.000000 KHz"});
  EXPECT_DOUBLE_EQ(level, sim::phasenoise::oscillator_noise(10e3));

  SetUp();
  use("e5052b");
  pn = identified(505);
  // The E5052 reads no point: it returns 0, sends nothing and leaves level at 4.0.
  level = 4.0;
  EXPECT_EQ(GetPhaseNoisePoint(&pn, 10.0, &level), 0);
  EXPECT_EQ(level, 4.0);
  EXPECT_TRUE(sent().empty());
}

TEST_F(PnTest, ALimitLineGoesOutAsOneSegmentCommandThatFits) {
  // The tap records each write as it goes to the simulated E5052, line ends included.
  auto tap = std::make_shared<test_support::WriteTap>(sim::bench().instrument("e5052b"));
  attach("tapped", tap);
  auto& ssa = *sim::phasenoise::analyzer_of<E5052>(&tap->inner());
  PhaseNoiseInstrument pn = identified(505);
  tap->writes.clear();
  // Two segments for the PN upper line (kind 0, last argument 0). Each goes out as start, from,
  // stop, to, with frequencies as integers and levels to one decimal, so -120.25 is written
  // -120.2.
  const double start[] = {10.0, 1000.0}, stop[] = {1000.0, 1e6}, from[] = {-80.0, -120.25}, to[] = {-120.0, -150.0};
  ASSERT_EQ(SetAnyPhaseNoiseLimitLine(&pn, 0, start, stop, from, to, 2, 0), 0);
  EXPECT_EQ(tap->writes, test_support::heard({":CALCulate:PN:TRACe:LIMit:UPP:SEGMent:CLEar;", ":CALC:PN:TRAC:LIM:UPP:SEGM:COUN 2;",
                                   ":CALCulate:PN:TRACe:LIMit:UPP:SEGM:DATa 10,-80.0,1000,-120.0,1000,-120.2,1000000,"
                                   "-150.0\n",
                                   "DISP:PN:TRAC:LIM:LINE ON;"}));
  auto limits = ssa.settings().limits["PN:UPP"];
  ASSERT_EQ(limits.size(), 2u);
  EXPECT_EQ(limits[1].stop_hz, 1e6);
  EXPECT_TRUE(ssa.settings().limit_display["PN"]);
  EXPECT_EQ(ssa.unknown_commands(), Commands{});

  // Nine and ten segments (a text of 269 and 299 characters) go whole, each command past the
  // command buffer's 299 characters, and the analyzer takes them; eleven (329) are refused.
  const std::string seg = "1000000,-100.0,2000000,-100.0";
  // Each segment is 29 characters and a comma joins them, so n segments make 30n - 1 characters:
  // 269, 299 and 329.
  std::vector<double> s(11, 1000000.0), e(11, 2000000.0), l(11, -100.0);
  for (int n : {9, 10}) {
    SCOPED_TRACE(n);
    forget();
    tap->writes.clear();
    std::string text = seg;
    for (int k = 1; k < n; ++k) text += "," + seg;
    // Kind 1 with last argument 1 selects the AM lower line; from and to are both -100.
    EXPECT_EQ(SetAnyPhaseNoiseLimitLine(&pn, 1, s.data(), e.data(), l.data(), l.data(), n, 1), 0);
    const std::string data = ":CALCulate:AM:TRACe:LIMit:LOW:SEGM:DATa " + text + "\n";
    EXPECT_GT(data.size(), 299u);
    EXPECT_EQ(tap->writes, test_support::heard({":CALCulate:AM:TRACe:LIMit:LOW:SEGMent:CLEar;",
                                                StrPrintfC(":CALC:AM:TRAC:LIM:LOW:SEGM:COUN %d;", n), data,
                                                "DISP:AM:TRAC:LIM:LINE ON;"}));
    EXPECT_TRUE(popups().empty()) << popup_text();
    auto low = ssa.settings().limits["AM:LOW"];
    ASSERT_EQ(low.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(low.back().stop_hz, 2e6);
    EXPECT_EQ(low.back().stop_db, -100.0);
    EXPECT_EQ(ssa.unknown_commands(), Commands{});
  }
  forget();
  tap->writes.clear();
  EXPECT_EQ(SetAnyPhaseNoiseLimitLine(&pn, 1, s.data(), e.data(), l.data(), l.data(), 11, 1), -1);
  EXPECT_TRUE(tap->writes.empty());
  EXPECT_EQ(popup_text(),
            "Error / SetAnyPhaseNoiseLimitLine: the limit-line segments are too long for the analyzer (more than 299 "
            "characters)\n");
  // Only the segment command goes past the buffer: a title whose command is as long is refused
  // before the title's first command is sent.
  forget();
  tap->writes.clear();
  const std::string title(280, 't');
  // ":DISPlay:AM:LABel:DATA \"" is 24 characters, so 280 t's and the closing quote make 305.
  EXPECT_EQ(SetAnyPhaseNoiseDisplayTitle(&pn, title.c_str(), 1, 1), -1);
  EXPECT_TRUE(tap->writes.empty());
  EXPECT_EQ(popup_text(), "Error / SetPhaseNoiseDisplayTitle the command is too long for the analyzer (305 characters, "
                          "at most 299)\n");

  // No segment: nothing, whatever the type; bad input: refused.
  forget();
  tap->writes.clear();
  PhaseNoiseInstrument unknown{};
  unknown.type = 123;
  // With zero segments the type is never looked at, so even type 123 returns 0.
  EXPECT_EQ(SetAnyPhaseNoiseLimitLine(&unknown, 0, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(SetAnyPhaseNoiseLimitLine(&pn, 0, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  // A count of -1, a NaN start and line index 2 are each refused with a popup and nothing written;
  // the third popup is the index's.
  EXPECT_EQ(SetAnyPhaseNoiseLimitLine(&pn, 0, start, stop, from, to, -1, 0), -1);
  const double nan[] = {NAN};
  EXPECT_EQ(SetAnyPhaseNoiseLimitLine(&pn, 0, nan, stop, from, to, 1, 0), -1);
  EXPECT_EQ(SetAnyPhaseNoiseLimitLine(&pn, 2, start, stop, from, to, 1, 0), -1);
  EXPECT_TRUE(tap->writes.empty());
  EXPECT_EQ(popup_text(2), "Error / SetAnyPhaseNoiseLimitLine: Illegal limit line '2'\n");
}

TEST_F(PnTest, TextsThatCouldEndTheInstrumentsStringAreRefusedAndNothingIsSent) {
  using Call = std::function<int(PhaseNoiseInstrument*, const char*)>;
  struct Op {
    const char* label;
    Call call;
  };
  // Each operation gets texts holding a quote, a line feed, a tab, DEL or a null pointer. Each is
  // refused with -1, no command and one popup worded with the operation's label.
  const Op ops[] = {
      {"SetPhaseNoiseDisplayTitle", [](auto* p, const char* t) { return SetAnyPhaseNoiseDisplayTitle(p, t, 1, 0); }},
      {"StorePhaseNoiseTrace", [](auto* p, const char* t) { return StorePhaseNoiseTrace(p, 0, t, 1); }},
      {"LoadPhaseNoiseTrace", [](auto* p, const char* t) { return LoadPhaseNoiseTrace(p, 0, t); }},
      {"LoadPhaseNoiseTrace", [](auto* p, const char* t) { return UserFunctionPhaseNoiseTrace(p, t); }},
  };
  use("e5052b");
  PhaseNoiseInstrument pn = identified(505);
  for (const Op& op : ops) {
    for (const char* text : std::vector<const char*>{"x\";:SYST:PRES;\"", "x\"", "line\nfeed", "tab\there", "del\x7f", nullptr}) {
      SCOPED_TRACE(std::string(op.label) + " " + (text ? text : "(null)"));
      forget();
      EXPECT_EQ(op.call(&pn, text), -1);
      EXPECT_TRUE(sent().empty());
      EXPECT_EQ(popup_text(), std::string("Error / ") + op.label +
                                  " a text for the analyzer may not hold a quote mark or a control character\n");
    }
  }
}

// Semicolons inside a quoted text are sent as part of it, and the simulated E5052 keeps them in
// the title, the file name and the equation.
TEST_F(PnTest, SemicolonsInsideTheQuotedTextsAreTheTextsOwn) {
  auto& ssa = on_bench<E5052>("e5052b");
  PhaseNoiseInstrument pn = identified(505);
  ASSERT_EQ(SetAnyPhaseNoiseDisplayTitle(&pn, "DUT 12; 1 GHz", 1, 0), 0);
  ASSERT_EQ(StorePhaseNoiseTrace(&pn, 0, "D:\\PN\\run;2.pnt", 0), 0);
  ASSERT_EQ(LoadPhaseNoiseTrace(&pn, 0, "D:\\PN\\run;2.pnt"), 0);
  ASSERT_EQ(UserFunctionPhaseNoiseTrace(&pn, "D;M"), 0);
  EXPECT_EQ(sent(), (Commands{":DISPlay:PN:LABel:STAT 1;", ":DISPlay:PN:LABel:DATA \"DUT 12; 1 GHz\"",
                              ":MMEMory:PN:TRACe:STORe:DATA  \"D:\\PN\\run;2.pnt\"",
                              ":MMEMory:PN:TRACe:LOAD:DATA  \"D:\\PN\\run;2.pnt\"",
                              ":CALCulate:PN:TRACe:MATH:FUNCtion USER", ":CALCulate:PN:TRACe:EQUation:TEXT?",
                              ":CALCulate:PN:TRACe:EQUation:TEXT \"D;M\""}));
  EXPECT_TRUE(popups().empty()) << popup_text();
  EXPECT_EQ(ssa.settings().title["PN"], std::make_pair(true, std::string("DUT 12; 1 GHz")));
  EXPECT_EQ(ssa.settings().loaded, Commands{"D:\\PN\\run;2.pnt"});
  EXPECT_EQ(ssa.settings().equation, "D;M");
  EXPECT_EQ(ssa.unknown_commands(), Commands{});
}

// Title kind 2 goes to SP. Storing index 1 with the sweep flag sends INIT:REST and the status
// setup first. Only the first four and last two commands are compared, leaving out the sweep wait
// between them.
TEST_F(PnTest, TitlesTraceFilesAndTheUserFunction) {
  auto& ssa = on_bench<E5052>("e5052b");
  PhaseNoiseInstrument pn = identified(505);
  ASSERT_EQ(SetAnyPhaseNoiseDisplayTitle(&pn, "DUT 12 at 1 GHz", 1, 2), 0);
  ASSERT_EQ(StorePhaseNoiseTrace(&pn, 1, "D:\\PN\\dut12.pnt", 1), 0);
  ASSERT_EQ(LoadPhaseNoiseTrace(&pn, 1, "D:\\PN\\dut12.pnt"), 0);
  const Commands s = sent();
  EXPECT_EQ(Commands(s.begin(), s.begin() + 4), (Commands{":DISPlay:SP:LABel:STAT 1;",
                                                         ":DISPlay:SP:LABel:DATA \"DUT 12 at 1 GHz\"", "INIT:REST;",
                                                         ":STAT:OPER:PTR 0"}));
  EXPECT_EQ(Commands(s.end() - 2, s.end()), (Commands{":MMEMory:PN:TRACe:STORe:MEM  \"D:\\PN\\dut12.pnt\"",
                                                      ":MMEMory:PN:TRACe:LOAD:MEM  \"D:\\PN\\dut12.pnt\""}));
  EXPECT_EQ(ssa.settings().title["SP"], std::make_pair(true, std::string("DUT 12 at 1 GHz")));
  EXPECT_EQ(ssa.settings().loaded, Commands{"D:\\PN\\dut12.pnt"});
  // The store's sweep is the only one run.
  EXPECT_EQ(ssa.sweeps(), 1);

  // Stored without a sweep first.
  forget();
  // Index 0 stores DATA, and flag 0 sends no sweep.
  ASSERT_EQ(StorePhaseNoiseTrace(&pn, 0, "a.pnt", 0), 0);
  EXPECT_EQ(sent(), Commands{":MMEMory:PN:TRACe:STORe:DATA  \"a.pnt\""});

  // The equation is sent unless the reply as read is the equation: the analyzer answers its
  // own "D/M" quoted, with a line end, so even the same equation goes again.
  forget();
  ASSERT_EQ(UserFunctionPhaseNoiseTrace(&pn, "D/M"), 0);
  EXPECT_EQ(sent(), (Commands{":CALCulate:PN:TRACe:MATH:FUNCtion USER", ":CALCulate:PN:TRACe:EQUation:TEXT?",
                              ":CALCulate:PN:TRACe:EQUation:TEXT \"D/M\""}));
  forget();
  ASSERT_EQ(UserFunctionPhaseNoiseTrace(&pn, "D*2"), 0);
  // D*2 differs from the analyzer's equation, so it is sent and becomes the equation.
  EXPECT_EQ(sent().back(), ":CALCulate:PN:TRACe:EQUation:TEXT \"D*2\"");
  EXPECT_EQ(ssa.settings().equation, "D*2");
  EXPECT_EQ(ssa.settings().math, "USER");
  EXPECT_EQ(ssa.unknown_commands(), Commands{});

  // An index outside the trace table.
  forget();
  EXPECT_EQ(StorePhaseNoiseTrace(&pn, 2, "a.pnt", 1), -1);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(popup_text(), "Error / StorePhaseNoiseTrace Illegal trace '2'\n");

  // Only a reply that ends right after the equation (a NUL before the line end) keeps it.
  sequence({{":CALCulate:PN:TRACe:EQUation:TEXT?", {std::string("D/M\0", 4)}}});
  PhaseNoiseInstrument same = open(505);
  ASSERT_EQ(UserFunctionPhaseNoiseTrace(&same, "D/M"), 0);
  EXPECT_EQ(sent(), (Commands{":CALCulate:PN:TRACe:MATH:FUNCtion USER", ":CALCulate:PN:TRACe:EQUation:TEXT?"}));
}

// Each E5052 setting sends the listed commands or none. A negative attenuation, autoscale off, and
// SetPhaseNoiseMode on a non-E444x all return 0 without sending. Spur visibility goes out inverted
// as OMIS.
TEST_F(PnTest, TheE5052sSingleSettings) {
  using Call = std::function<int(PhaseNoiseInstrument*)>;
  struct Case {
    const char* what;
    Call call;
    Commands commands;
  };
  const Case cases[] = {
      {"control voltage", [](auto* p) { return SetPhaseNoiseControlVoltage(p, 2.5, 1); },
       {":SOURce:VOLTage:CONTrol:LEVel:AMPLitude 2.500000", ":SOURce:VOLTage:CONTrol:LEVel:STATe 1"}},
      {"IF gain", [](auto* p) { return SetPhaseNoiseIfGain(p, 20); }, {":SENSe:PN:IFGain 20"}},
      {"continuous", [](auto* p) { return ContinuousSweepPhaseNoise(p); }, {":INITiate:PN:CONTinuous ON"}},
      {"attenuation 0 dB", [](auto* p) { return SetAttenuationPhaseNoise(p, 0.0); }, {":SENS:ATT:LEV 0.000000"}},
      {"negative attenuation", [](auto* p) { return SetAttenuationPhaseNoise(p, -5.0); }, {}},
      {"softkeys", [](auto* p) { return SetSoftkeyVisibilityPhaseNoise(p, 0); }, {":DISP:SKEY:STAT 0"}},
      {"autoscale", [](auto* p) { return AutoScalePhaseNoise(p, 1, 1); }, {":DISPlay:AM:TRAC:Y:AUTO"}},
      {"no autoscale", [](auto* p) { return AutoScalePhaseNoise(p, 1, 0); }, {}},
      {"spurs visible", [](auto* p) { return SetPhaseNoiseSpurVisible(p, 1); },
       {":CALCulate:PN:TRACe:SPURious:OMIS 0"}},
      {"spurs hidden", [](auto* p) { return SetPhaseNoiseSpurVisible(p, 0); },
       {":CALCulate:PN:TRACe:SPURious:OMIS 1"}},
      {"spurs omitted", [](auto* p) { return SetPhaseNoiseSpurOmission(p, 2, 0); },
       {":CALCulate:PN:TRACe:SPURious:OMIS 1"}},
      {"spurs kept", [](auto* p) { return SetPhaseNoiseSpurOmission(p, -1, 0); },
       {":CALCulate:PN:TRACe:SPURious:OMIS 0"}},
      {"wide capture", [](auto* p) { return SetPhaseNoiseCaptureMode(p, 1); }, {":SENSe:PN:CRANge WIDE"}},
      {"normal capture", [](auto* p) { return SetPhaseNoiseCaptureMode(p, 0); }, {":SENSe:PN:CRANge NORMal"}},
      {"high security", [](auto* p) { return SetPhaseNoiseSecurityLevel(p, 2); }, {":SYSTem:SECurity:LEVel HIGH"}},
      {"not an E444x", [](auto* p) { return SetPhaseNoiseMode(p, 2); }, {}},
  };
  auto& ssa = on_bench<E5052>("e5052b");
  PhaseNoiseInstrument pn = identified(505);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    EXPECT_EQ(c.call(&pn), 0);
    EXPECT_EQ(sent(), c.commands);
    EXPECT_TRUE(popups().empty()) << popup_text();
  }
  // The settings hold the last value of each: capture NORMAL after WIDE, and the one autoscale.
  const E5052::Settings s = ssa.settings();
  EXPECT_EQ(s.control_volts, 2.5);
  EXPECT_EQ(s.if_gain, 20);
  EXPECT_EQ(s.capture, "NORMAL");
  EXPECT_EQ(s.security, "HIGH");
  EXPECT_EQ(s.autoscales, 1);
  EXPECT_EQ(ssa.unknown_commands(), Commands{});

  // Indexes outside their tables.
  forget();
  // Capture 2, security -1 and kind 9 are each refused with a popup, and nothing is sent.
  EXPECT_EQ(SetPhaseNoiseCaptureMode(&pn, 2), -1);
  EXPECT_EQ(SetPhaseNoiseSecurityLevel(&pn, -1), -1);
  EXPECT_EQ(AutoScalePhaseNoise(&pn, 9, 1), -1);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(popup_text(0), "Error / SetPhaseNoiseAveraging: Illegal capture range '2'\n");
  EXPECT_EQ(popup_text(1), "Error / SetPhaseNoiseSecurityLevel: Illegal security level '-1'\n");
  EXPECT_EQ(popup_text(2), "Error / AutoScalePhaseNoise: Illegal measurement kind '9'\n");

  // The E444x has none of them.
  SetUp();
  use("e4440a");
  // The same calls on an E444x all return 0 and send nothing.
  pn = identified(444);
  for (const Case& c : cases)
    if (std::string(c.what) != "not an E444x") {
      EXPECT_EQ(c.call(&pn), 0) << c.what;
    }
  EXPECT_TRUE(sent().empty());
}

// Mode 1 selects SA and 14 selects PNOISE; 2 is refused with a popup, and nothing is sent.
TEST_F(PnTest, TheE444xModeIsSetByItsNumber) {
  auto& sa = on_bench<sim::phasenoise::E444x>("e4440a");
  PhaseNoiseInstrument pn = identified(444);
  EXPECT_EQ(SetPhaseNoiseMode(&pn, 1), 0);
  EXPECT_EQ(sa.mode(), "SA");
  EXPECT_EQ(SetPhaseNoiseMode(&pn, 14), 0);
  EXPECT_EQ(sa.mode(), "PNOISE");
  EXPECT_EQ(sent(), (Commands{":INST:SEL SA", ":INST:SEL PNOISE"}));
  forget();
  EXPECT_EQ(SetPhaseNoiseMode(&pn, 2), -1);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(popup_text(), "Error / SetPhaseNoiseMode:: Illegal Spectrum Analyzer Mode '2'\n");
}

TEST_F(PnTest, CarrierAndFrequencyReads) {
  // The target's query string sets the simulated carrier to 2.5e9 Hz at -3.5 dBm, read back as 2.5
  // GHz and 2500 MHz; kind 1 reads the AM carrier.
  use("e5052b?carrier=2.5e9&power=-3.5");
  PhaseNoiseInstrument pn = identified(505);
  double ghz = 0.0, dbm = 0.0, mhz = 0.0;
  ASSERT_EQ(GetAnyPhaseNoiseCarrier(&pn, &ghz, &dbm, 0), 0);
  EXPECT_DOUBLE_EQ(ghz, 2.5);
  EXPECT_DOUBLE_EQ(dbm, -3.5);
  ASSERT_EQ(GetAnyPhaseNoiseFrequency(&pn, &mhz, 1), 0);
  EXPECT_DOUBLE_EQ(mhz, 2500.0);
  EXPECT_EQ(sent(), (Commands{":CALCulate:PN:DATA:CARRier?", ":CALCulate:AM:DATA:CARR?;"}));

  SetUp();
  use("e4440a");
  pn = identified(444);
  // After the E444x carrier is set to 1.25e9 Hz, kind 3 reads it back as 1250 MHz. The E444x
  // carrier read returns 0 and leaves ghz at 9.0.
  ASSERT_EQ(SetPhaseNoiseFrequency(&pn, 100.0, 1e6, 1.25e9), 0);
  forget();
  ASSERT_EQ(GetAnyPhaseNoiseFrequency(&pn, &mhz, 3), 0);
  EXPECT_DOUBLE_EQ(mhz, 1250.0);
  EXPECT_EQ(sent(), Commands{":FREQ:CARR?;"});
  ghz = 9.0;
  EXPECT_EQ(GetAnyPhaseNoiseCarrier(&pn, &ghz, &dbm, 0), 0);
  EXPECT_EQ(ghz, 9.0);

  // Replies without their numbers fail and leave the values.
  sequence({{":CALCulate:PN:DATA:CARRier?", {"+2.5E+09"}}, {":CALCulate:PN:DATA:CARR?;", {"none"}}});
  pn = open(505);
  // The carrier reply holds one number where a power is also read, and the frequency reply holds
  // none; both reads fail and keep the earlier values.
  EXPECT_EQ(GetAnyPhaseNoiseCarrier(&pn, &ghz, &dbm, 0), -1);
  EXPECT_EQ(GetAnyPhaseNoiseFrequency(&pn, &mhz, 0), -1);
  EXPECT_EQ(ghz, 9.0);
  EXPECT_DOUBLE_EQ(mhz, 1250.0);

  // With gGpib 0 the reads return 0 and change nothing, even with null spur arrays.
  gGpib = 0;
  forget();
  EXPECT_EQ(GetAnyPhaseNoiseFrequency(&pn, &mhz, 0), 0);
  EXPECT_EQ(GetPhaseNoiseSpurs(&pn, 1.0, nullptr, nullptr, nullptr, 0.0), 0);
  EXPECT_DOUBLE_EQ(mhz, 1250.0);
}

// With a type-zero record each entry point returns 0, sends nothing and raises no popup.
TEST_F(PnTest, TypeZeroSendsNothingAnywhere) {
  use("e5052b");
  PhaseNoiseInstrument pn{};
  double d = 0.0, arr[4] = {};
  char units[PN_UNITS_SIZE] = "";
  int n = 0;
  const double one[] = {1.0};
  const int ione[] = {1};
  const int results[] = {
      SetPhaseNoiseFrequency(&pn, 1, 2, 3), SetAnyPhaseNoiseFrequency(&pn, 1, 2, 3, 0),
      SetUpPhaseNoise(&pn, 1, 2, 3, 4, 5), SetUpAnyPhaseNoise(&pn, 1, 2, 3, 4, 5, 0), SetPhaseNoiseAveraging(&pn, 4),
      GetPhaseNoiseMarker(&pn, 1, 2, &d), GetPhaseNoiseTrace(&pn, arr, arr, units, &n),
      GetAnyPhaseNoiseTrace(&pn, arr, arr, units, &n, 0),
      GetPhaseNoiseTraceFull(&pn, 1, one, one, ione, ione, 1, arr, arr, units, &n),
      SetUpPhaseNoiseSpurs(&pn, 1, 2, 3, 4), GetPhaseNoiseSpurs(&pn, 1, arr, arr, &n, 0),
      GetPhaseNoisePoint(&pn, 1, &d), SetAnyPhaseNoiseLimitLine(&pn, 0, one, one, one, one, 1, 0),
      SetAnyPhaseNoiseDisplayTitle(&pn, "t", 1, 0), StorePhaseNoiseTrace(&pn, 0, "f", 1),
      LoadPhaseNoiseTrace(&pn, 0, "f"), UserFunctionPhaseNoiseTrace(&pn, "e"), SetPhaseNoiseMode(&pn, 1),
      SetPhaseNoiseControlVoltage(&pn, 1, 1), SetPhaseNoiseIfGain(&pn, 1), ContinuousSweepPhaseNoise(&pn),
      GetAnyPhaseNoiseCarrier(&pn, &d, &d, 0), GetAnyPhaseNoiseFrequency(&pn, &d, 0),
      SetAttenuationPhaseNoise(&pn, 1), SetSoftkeyVisibilityPhaseNoise(&pn, 1), AutoScalePhaseNoise(&pn, 0, 1),
      SetPhaseNoiseSpurVisible(&pn, 1), SetPhaseNoiseSpurOmission(&pn, 1, 0), SetPhaseNoiseCaptureMode(&pn, 0),
      SetPhaseNoiseSecurityLevel(&pn, 0)};
  for (int r : results) EXPECT_EQ(r, 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(popups().empty()) << popup_text();
}
