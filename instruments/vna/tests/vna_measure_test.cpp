// S-parameter reads and measurements of every family against the simulated DUT, their
// commands, and the faults of the data path.
#include <cmath>
#include <cstring>

#include "clock.h"
#include "faults.h"
#include "visa.h"
#include "vna_fixture.h"

namespace {

// Every storage offset, size and trace check in this file assumes exactly this many points. It
// must match the sweep that eleven_points sets.
constexpr int kPoints = 11;

// The analyzer's sweep: 11 points from 1 to 2 GHz.
void eleven_points(sim::vna::SimVna& analyzer) {
  // Each caller sets the sweep after the analyzer is identified and before any measurement. The
  // expected traces are taken from the DUT at the frequencies this sweep yields.
  sim::vna::Sweep s;
  s.start_hz = 1e9;
  s.stop_hz = 2e9;
  s.points = kPoints;
  analyzer.set_sweep(s);
}

// The trace `d` of dB/degree storage against the analyzer's DUT at its frequencies.
void expect_trace(const float* storage, int d, const sim::vna::SimVna& analyzer, bool magnitude_only = false) {
  // The storage holds, for each parameter in turn, kPoints pairs of dB magnitude and degree phase.
  // Point k of parameter d starts at float 2*(d*kPoints+k); for d=1 and k=3 that is float 28.
  const std::vector<double> f = analyzer.sweep().frequencies();
  ASSERT_EQ(static_cast<int>(f.size()), kPoints);
  for (int k = 0; k < kPoints; ++k) {
    const std::complex<double> s = analyzer.dut().at(f[static_cast<std::size_t>(k)]).s[d];
    const float* pair = storage + 2 * (d * kPoints + k);
    // A zero magnitude has no finite logarithm. The read is expected to store the floor value
    // -99.99 dB with a phase of 0 instead.
    if (std::abs(s) == 0.0) {
      EXPECT_FLOAT_EQ(pair[0], -99.99f) << "S" << d << " point " << k;
      EXPECT_EQ(pair[1], 0.0f);
      continue;
    }
    // Magnitude is 20*log10|s| within 1e-4 dB. Phase is arg(s) in radians times 180/pi, with
    // acos(-1) giving pi, within 2e-3 degrees. It is 0 when only the magnitude was measured.
    EXPECT_NEAR(pair[0], 20.0 * std::log10(std::abs(s)), 1e-4) << "S" << d << " point " << k;
    EXPECT_NEAR(pair[1], magnitude_only ? 0.0 : std::arg(s) * 180.0 / std::acos(-1.0), 2e-3)
        << "S" << d << " point " << k;
  }
}

// Reads the session's VISA time-out attribute in milliseconds, so tests can see what time-out a
// call left behind.
int session_timeout(ViSession h) {
  ViUInt32 ms = 0;
  viGetAttribute(h, VI_ATTR_TMO_VALUE, &ms);
  return static_cast<int>(ms);
}

}  // namespace

// Reads all four parameters from each family. The target's query part, such as "?dut=thru",
// selects another simulated DUT for the same family type.
TEST_F(VnaTest, EveryFamilyMeasuresTheDutInItsOwnByteOrder) {
  struct Case {
    const char* target;
    int type;
  };
  const Case cases[] = {{"e8364b", 836}, {"n5242a", 836}, {"8510c", 8510}, {"8720d", 8722}, {"8753es", 8753},
                        {"8753es?dut=thru", 8753}, {"e8364b?dut=open", 836}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The loop runs inside one test, so SetUp is called again per case. This gives each target a
    // fresh bench, with no commands, popups or time-out carried over.
    SetUp();
    VnaInstrument vna = identified(c.target, c.type);
    auto& analyzer = *sim::vna::sim_vna_of(inst.get());
    eleven_points(analyzer);
    Owned<float> sp(Getspmem(4, kPoints));
    ASSERT_EQ(MeasureAna(&vna, sp.get(), 4, kPoints), 0);
    for (int d = 0; d < 4; ++d) expect_trace(sp.get(), d, analyzer);
    EXPECT_TRUE(popups().empty());
    // After a good measurement the session is back at a 10 s time-out.
    EXPECT_EQ(session_timeout(vna.handle), 10000);
    // GoogleTest evaluates the streamed message only when the expectation fails. Element 0 is
    // therefore indexed only when the list is non-empty.
    EXPECT_TRUE(analyzer.unknown_commands().empty()) << analyzer.unknown_commands()[0];
  }
}

TEST_F(VnaTest, RohdeMeasuresOnePowerTransferFunction) {
  VnaInstrument vna = identified("zvk", 100);
  auto& analyzer = *sim::vna::sim_vna_of(inst.get());
  eleven_points(analyzer);
  Owned<float> sp(Getspmem(1, kPoints));
  // The Rohde & Schwarz family is read one parameter at a time, here as a power transfer function
  // in magnitude format.
  ASSERT_EQ(MeasureAnaSingleParam(&vna, sp.get(), "S21", kPoints), 0);
  // Magnitude format: the phase reads 0; the trace is S21 all the same.
  std::vector<float> as_s21(4 * (kPoints + 1) * 2, 0.0f);
  // The single trace is copied to offset 2*kPoints, the slot of the second parameter. expect_trace
  // with d=1 then checks it against the DUT's S21 with a phase of 0.
  std::copy(sp.get(), sp.get() + 2 * kPoints, as_s21.begin() + 2 * kPoints);
  expect_trace(as_s21.data(), 1, analyzer, true);
  EXPECT_EQ(sent(), (Commands{"FUNCtion \"XFR:POW:S21\"", "CALCulate:FORMat MAGNitude", "FORM:DATA REAL,32",
                              "INIT:CONT OFF", "INIT:IMM", "*OPC?;", "TRACE? CH1DATA;", "INIT:CONT ON"}));
  // The simulated clock records exactly one 0.05 s pause during this measurement.
  EXPECT_EQ(platform::clock::waits(), std::vector<double>{0.05});
  // The multi-parameter read is refused for this family with a popup, not attempted.
  EXPECT_EQ(MeasureAna(&vna, sp.get(), 1, kPoints), -1);
  EXPECT_EQ(popup_texts(), Commands{"MeasureAna: Software cannot talk to this instrument\n"});
}

// The parameter name "S21;" is passed with its semicolon. It appears verbatim in PNA commands such
// as "CALC:PAR:DEF 'S21;',S21;".
TEST_F(VnaTest, MeasurementCommandsOfEachFamily) {
  struct Case {
    const char* target;
    int type;
    bool single;  // MeasureAnaSingleParam "S21;", else MeasureAna of two parameters
    Commands sent;
    std::vector<double> waits;
  };
  // With "avg=1&factor=N" the simulated 87xx reports averaging on, and the sweep count follows the
  // factor ("NUMG 8", "NUMG 16") rather than "NUMG 1;". The averaging PNA switches to a group
  // sweep of 4 and records one 0.05 s pause instead of two.
  const Case cases[] = {
      {"8753es?avg=1&factor=8", 8753, false,
       {"FORM5", "AVERO?", "AVERFACT?", "NUMG 8", "S11;", "WAIT;OUTPDATA;", "S21;", "WAIT;OUTPDATA;", "CONT;"},
       {}},
      {"8722es", 8722, false, {"FORM5", "AVERO?", "NUMG 1;", "S11;", "WAIT;OUTPDATA;", "S21;", "WAIT;OUTPDATA;", "CONT;"}, {}},
      {"8510c", 8510, false, {"FORM2", "NUMG 1;", "S11;", "WAIT;OUTPDATA;", "S21;", "WAIT;OUTPDATA;", "CONT;"}, {}},
      {"8510c", 8510, true, {"FORM2", "NUMG 1;", "S21;", "WAIT;OUTPDATA;", "CONT;"}, {}},
      {"e8364b", 836, false,
       {"FORM REAL,32;", "DISP:WIND1:STATE?", "CALC:PAR:DEL:ALL", "CALC:PAR:DEF 'S11;',S11;",
        "DISP:WIND1:TRAC1:FEED 'S11;'", "CALC:PAR:DEF 'S21;',S21;", "DISP:WIND1:TRAC2:FEED 'S21;'", "INIT:CONT OFF",
        "SENS:AVER?;", "INIT:IMM", "*OPC?;", "CALC:PAR:SEL 'S11;'", "CALC:DATA? SDATA;", "CALC:PAR:SEL 'S21;'",
        "CALC:DATA? SDATA;", "INIT:CONT ON"},
       {0.05, 0.05}},
      {"e8364b?avg=1&factor=4", 836, true,
       {"FORM REAL,32;", "DISP:WIND1:STATE?", "CALC:PAR:DEL:ALL", "CALC:PAR:DEF 'S21;',S21;",
        "DISP:WIND1:TRAC1:FEED 'S21;'", "INIT:CONT OFF", "SENS:AVER?;", "INIT:CONT ON", "SENS:AVER:COUN?",
        "SENS:SWE:MODE GROUPS", "SENS:SWE:GRO:COUN 4;", "SENS:AVER:CLE", "*OPC?;", "CALC:PAR:SEL 'S21;'",
        "CALC:DATA? SDATA;", "INIT:CONT ON"},
       {0.05}},
      {"8753es", 8753, true,
       {"FORM5", "AVERO?", "NUMG 1;", "S21;", "AVERO?", "SING;OPC?;WAIT;", "S21;", "WAIT;OUTPDATA;", "CONT;"},
       {}},
      {"8753es?avg=1&factor=16", 8753, true,
       {"FORM5", "AVERO?", "AVERFACT?", "NUMG 16", "S21;", "AVERO?", "AVERFACT?", "SING;OPC?;NUMG 16;", "S21;",
        "WAIT;OUTPDATA;", "CONT;"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    VnaInstrument vna = identified(c.target, c.type);
    auto& analyzer = *sim::vna::sim_vna_of(inst.get());
    eleven_points(analyzer);
    // The sweep count is taken before the call, so the later check proves the measurement
    // triggered at least one new sweep and did not just read stale data.
    const int sweeps = analyzer.sweeps_taken();
    Owned<float> sp(Getspmem(2, kPoints));
    ASSERT_EQ(c.single ? MeasureAnaSingleParam(&vna, sp.get(), "S21;", kPoints) : MeasureAna(&vna, sp.get(), 2, kPoints),
              0);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(platform::clock::waits(), c.waits);
    EXPECT_GT(analyzer.sweeps_taken(), sweeps) << "a fresh sweep was measured";
    EXPECT_TRUE(popups().empty());
  }
}

TEST_F(VnaTest, MeasurementsRefuseWhatTheyCannotUse) {
  VnaInstrument vna = identified("8753es", 8753);
  // Null storage, such as a failed Getspmem would give, is refused with -1 and no popup. The count
  // and name checks below do raise popups.
  EXPECT_EQ(MeasureAna(&vna, nullptr, 4, kPoints), -1);  // a failed Getspmem
  EXPECT_EQ(MeasureAnaSingleParam(&vna, nullptr, "S21;", kPoints), -1);
  EXPECT_EQ(GetOneSparam(&vna, "S21;", nullptr, kPoints), -1);
  EXPECT_TRUE(popups().empty());
  Owned<float> sp(Getspmem(4, kPoints));
  EXPECT_EQ(MeasureAna(&vna, sp.get(), 5, kPoints), -1);
  EXPECT_EQ(MeasureAna(&vna, sp.get(), 4, 0), -1);
  // "S21;" is accepted elsewhere, but a name carrying further semicolons, or a quote as in "S21'",
  // is refused. Together with the count checks, none of these refusals sends anything to the
  // analyzer.
  EXPECT_EQ(GetOneSparam(&vna, "S21;WAIT;PRES", sp.get(), kPoints), -1);
  EXPECT_EQ(MeasureAnaSingleParam(&vna, sp.get(), "S21'", kPoints), -1);
  EXPECT_EQ(popup_texts(),
            (Commands{"MeasureAna: Illegal number of parameters (5)\n", "MeasureAna: Illegal number of points (0)\n",
                      "GetOneSparam: a name sent to the analyzer may not hold a quote, a semicolon or a control "
                      "character\n",
                      "MeasureAnaSingleParam: a name sent to the analyzer may not hold a quote, a semicolon or a "
                      "control character\n"}));
  EXPECT_TRUE(sent().empty());

  // With gGpib at 0 the call returns 0 even with null storage. With gGpib back at 1, a
  // zero-initialised instrument also returns 0 from both calls.
  gGpib = 0;
  EXPECT_EQ(MeasureAna(&vna, nullptr, 4, kPoints), 0);
  VnaInstrument none{};
  gGpib = 1;
  EXPECT_EQ(MeasureAna(&none, nullptr, 4, kPoints), 0);
  EXPECT_EQ(GetOneSparam(&none, "S21;", nullptr, kPoints), 0);
}

TEST_F(VnaTest, A8753ReadFailureDoesNotStopTheOthersButFailsTheMeasurement) {
  struct Case {
    const char* target;
    int type;
    // reads is how many data queries go out even though a block came short. The 8753 still asks
    // for all four; the other two families stop after two.
    int reads;  // parameter reads asked for
  };
  // The S21 block and every block after it come short.
  const Case cases[] = {{"8753es", 8753, 4}, {"8510c", 8510, 2}, {"e8364b", 836, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    auto faulty = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument(c.target));
    attach("faulty", faulty);
    auto& analyzer = *sim::vna::sim_vna_of(inst.get());
    eleven_points(analyzer);
    VnaInstrument vna = open(c.type);
    ASSERT_EQ(GetVnaInfo(&vna), 0);
    Owned<float> sp(Getspmem(4, kPoints));
    // A measurement that goes well shows how many writes lead to the first block.
    forget();
    ASSERT_EQ(MeasureAna(&vna, sp.get(), 4, kPoints), 0);
    const Commands all = sent();
    std::size_t first = 0;
    while (first < all.size() && all[first] != "WAIT;OUTPDATA;" && all[first] != "CALC:DATA? SDATA;") ++first;
    ASSERT_LT(first, all.size());
    forget();
    // The storage is cleared so that only what the failing run wrote is checked afterwards.
    std::fill(sp.get(), sp.get() + 4 * (kPoints + 1) * 2, 0.0f);
    faulty->set_short_block(50);
    // Per the case comment, the blocks from S21 on come short. S11 still arrives whole, which is
    // why its trace (d=0) must match the DUT.
    faulty->inject(sim::Fault::short_block, static_cast<int>(first) + 1);
    EXPECT_EQ(MeasureAna(&vna, sp.get(), 4, kPoints), -1);
    int data_queries = 0;
    // The comparison yields a bool that adds as 0 or 1, counting data queries of either family's
    // form.
    for (const std::string& s : sent()) data_queries += s == "WAIT;OUTPDATA;" || s == "CALC:DATA? SDATA;";
    EXPECT_EQ(data_queries, c.reads);
    expect_trace(sp.get(), 0, analyzer);
    // After the failure the 8753 session is at 10 s, while the other families are left at 100 s.
    EXPECT_EQ(session_timeout(vna.handle), c.type == 8753 ? 10000 : 100000);
  }
}

TEST_F(VnaTest, ATraceIsReadByItsCountWhateverItsHeaderStates) {
  // Ten points asked of an eleven-point trace: the first ten, the rest left in the reply.
  VnaInstrument vna = identified("8753es", 8753);
  auto& analyzer = *sim::vna::sim_vna_of(inst.get());
  eleven_points(analyzer);
  // GetOneSparam alone does not choose a data format, so the test sends the 8753's format command
  // itself.
  Wrtana(vna.handle, "FORM5");
  Owned<float> sp(Getspmem(1, kPoints));
  EXPECT_EQ(GetOneSparam(&vna, "S21;", sp.get(), 10), 0);
  EXPECT_TRUE(popups().empty());
  Owned<float> whole(Getspmem(1, kPoints));
  ASSERT_EQ(GetOneSparam(&vna, "S21;", whole.get(), kPoints), 0);
  // Ten points are 20 floats. The short read must match the first 20 floats of a full eleven-point
  // read.
  for (int k = 0; k < 20; ++k) EXPECT_EQ(sp.get()[k], whole.get()[k]) << k;

  // 16 points, the length high byte first (0x00 0x80: negative read low byte first).
  SetUp();
  // Read high byte first, 0x00 0x80 gives 128 bytes: 16 points times 2 floats times 4 bytes. Read
  // low byte first, it would be 0x8000, negative as a signed 16-bit count.
  std::string block("#A\x00\x80", 4);
  std::string data;
  for (int k = 0; k < 32; ++k) sim::vna::put_float(data, k % 2 ? 0.0f : 0.5f, true);
  // The first reply answers the parameter write with nothing; the second is the block plus a line
  // feed for the data query.
  raw_replies({"", block + data + "\n"});  // the parameter, then the data query
  VnaInstrument hp = open(8510);
  Owned<float> sixteen(Getspmem(1, 16));
  EXPECT_EQ(GetOneSparam(&hp, "S21;", sixteen.get(), 16), 0);
  EXPECT_TRUE(popups().empty()) << popup_texts()[0];
  // Float 30 is the magnitude of point 15. Each point carries 0.5 and 0.0, so it reads
  // 20*log10(0.5), about -6.02 dB.
  EXPECT_NEAR(sixteen.get()[30], 20.0 * std::log10(0.5), 1e-4);
}

TEST_F(VnaTest, BlockFaultsFailTheRead) {
  struct Case {
    const char* target;
    int type;
    const char* popup;
  };
  // The target options make the simulated analyzer corrupt the block header. Each case yields
  // exactly one popup, titled "Fatal Error".
  const Case cases[] = {
      {"8753es?lead=+", 8753, "Header string began with +, expected #\n"},
      {"e8364b?digit=7", 836, "Byte count string is 7 characters.  Expected max of 6.\n"},
      {"8510c?stray=1", 8510, "Header string began with 1, expected #\n"},
      {"e8364b?stray=1", 836, "Header string began with 1, expected #\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    VnaInstrument vna = identified(c.target, c.type);
    eleven_points(*sim::vna::sim_vna_of(inst.get()));
    Owned<float> sp(Getspmem(1, kPoints));
    EXPECT_EQ(MeasureAna(&vna, sp.get(), 1, kPoints), -1);
    EXPECT_EQ(popup_texts(), Commands{c.popup});
    EXPECT_EQ(popup_titles(), Commands{"Fatal Error"});
  }
  // A short block.
  SetUp();
  auto faulty = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument("8753es"));
  attach("faulty", faulty);
  eleven_points(*sim::vna::sim_vna_of(inst.get()));
  VnaInstrument vna = open(8753);
  Wrtana(vna.handle, "FORM5");
  faulty->set_short_block(50);
  faulty->inject(sim::Fault::short_block);
  Owned<float> sp(Getspmem(1, kPoints));
  EXPECT_EQ(GetOneSparam(&vna, "S11;", sp.get(), kPoints), -1);
  // On a line-framed stream the line feed standing for the cut's END is read as block data.
  EXPECT_EQ(popup_texts(), Commands{test_support::over_the_wire() ? "GetOneSparam: Read 47 bytes, Expected 88. \n"
                                                                  : "GetOneSparam: Read 46 bytes, Expected 88. \n"});
}

TEST_F(VnaTest, The87xxSweepWaitsForItsCompletionReply) {
  VnaInstrument vna = identified("8753es?avg=1&factor=16", 8753);
  EXPECT_EQ(TrigSweepHP87xx(&vna), 0);
  // The averaging state and factor are queried first, and the sweep command carries the factor.
  // Each query's reply is read.
  const std::vector<sim::Exchange> expected = {
      {"AVERO?", "1", true}, {"AVERFACT?", "+1.60000000000E+01", true}, {"SING;OPC?;NUMG 16;", "1", true}};
  EXPECT_EQ(exchanges(), expected);
  EXPECT_EQ(session_timeout(vna.handle), 10000);
  // A sweep that never finishes: the wait ends at the 30 s time-out, as a failure.
  sim::vna::sim_vna_of(inst.get())->set_never_finish(true);
  // The clock is simulated, so the wait for a sweep that never finishes ends at exactly 30 s of
  // simulated time.
  const double t0 = platform::clock::now();
  EXPECT_EQ(TrigSweepHP87xx(&vna), -1);
  EXPECT_NEAR(platform::clock::now() - t0, 30.0, 1e-6);
  // Without averaging the sweep is a query of its own.
  VnaInstrument plain = identified("8722es", 8722);
  EXPECT_EQ(TrigSweepHP87xx(&plain), 0);
  // Without averaging no factor is queried, and the sweep ends in a plain "WAIT;".
  EXPECT_EQ(sent(), (Commands{"AVERO?", "SING;OPC?;WAIT;"}));
  gGpib = 0;
  // With gGpib at 0 the trigger returns 0.
  EXPECT_EQ(TrigSweepHP87xx(&plain), 0);
}

TEST_F(VnaTest, PnaTriggerReportsASweepThatNeverEnds) {
  // "never=1" makes the sweep never complete. Both triggers return -1, and neither raises a popup.
  VnaInstrument vna = identified("e8364b?never=1", 836);
  EXPECT_EQ(TrigSweepPna(&vna), -1);
  VnaInstrument zvk = identified("zvk?never=1", 100);
  EXPECT_EQ(TrigSweepRohde(&zvk), -1);
  EXPECT_TRUE(popups().empty());
}
