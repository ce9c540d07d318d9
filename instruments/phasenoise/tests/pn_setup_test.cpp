// Phase-noise frequency, set-up, averaging and marker: each system's commands.
#include <clocale>
#include <functional>

#include "clock.h"
#include "pn_fixture.h"

namespace {

// Every command an analyzer stand-in was sent was one it knows.
std::vector<std::string> unknown_of(sim::Instrument* i) {
  if (auto* a = sim::phasenoise::analyzer_of<sim::phasenoise::Analyzer>(i)) return a->unknown_commands();
  return {"(no analyzer)"};
}

}  // namespace

// Each carrier sits just below or exactly on a band edge in the table. Direct input never goes
// past BAND4. Behind the down-converter, carriers from 3e9 go to BAND5 and from 1e10 to BAND6. So
// 3000000000.0 gives BAND4 direct but BAND5 with the down-converter.
TEST_F(PnTest, TheE5052BandFollowsTheCarrierOnBothInputs) {
  struct Case {
    double carrier;
    int downconverter;
    const char* band;
  };
  const Case cases[] = {
      {40999999.0, 0, "BAND1"},      {41000000.0, 0, "BAND2"},      {100999999.0, 0, "BAND2"},
      {101000000.0, 0, "BAND3"},     {1499999999.0, 0, "BAND3"},    {1500000000.0, 0, "BAND4"},
      {2999999999.0, 0, "BAND4"},    {3000000000.0, 0, "BAND4"},    {9999999999.0, 0, "BAND4"},
      {10000000000.0, 0, "BAND4"},   {26500000000.0, 0, "BAND4"},   {40999999.0, 1, "BAND1"},
      {41000000.0, 1, "BAND2"},      {100999999.0, 1, "BAND2"},     {101000000.0, 1, "BAND3"},
      {1499999999.0, 1, "BAND3"},    {1500000000.0, 1, "BAND4"},    {2999999999.0, 1, "BAND4"},
      {3000000000.0, 1, "BAND5"},    {9999999999.0, 1, "BAND5"},    {10000000000.0, 1, "BAND6"},
      {26500000000.0, 1, "BAND6"},
  };
  // on_bench hands back the simulated E5052, so its parsed settings can be checked alongside the
  // transcript.
  auto& ssa = on_bench<sim::phasenoise::E5052>("e5052b");
  PhaseNoiseInstrument pn = identified(505);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.carrier) + (c.downconverter ? " with down-converter" : " direct"));
    // Clears the transcript, so that sent() holds only this carrier's commands.
    forget();
    pn.downconverter = c.downconverter;
    EXPECT_EQ(SetPhaseNoiseFrequency(&pn, 10.0, 1e6, c.carrier), 0);
    const std::string band = std::string(":SENSe:PN:FBANd ") + c.band;
    // With the down-converter, the test expects it switched on and its carrier sent in whole hertz
    // (%.0f) before the offsets. Direct input skips both of those commands.
    if (c.downconverter)
      EXPECT_EQ(sent(), (Commands{":SENSe:DCONverter ON", ":SENSe:DCONverter:INPut DCON", band,
                                  StrPrintfC(":SENSe:PN:DCONverter:FREQuency %.0f", c.carrier),
                                  ":SENSe:PN:FREQuency:STARt 10.000000", ":SENSe:PN:FREQuency:STOP 1000000.000000"}));
    else
      EXPECT_EQ(sent(), (Commands{":SENSe:DCONverter:INPut DIR", band, ":SENSe:PN:FREQuency:STARt 10.000000",
                                  ":SENSe:PN:FREQuency:STOP 1000000.000000"}));
    EXPECT_EQ(ssa.settings().band["PN"], c.band);
    EXPECT_EQ(ssa.settings().dcon_input, c.downconverter ? "DCON" : "DIR");
  }
  EXPECT_TRUE(ssa.unknown_commands().empty());
}

TEST_F(PnTest, EachSystemSpeaksItsOwnSetUp) {
  using Call = std::function<int(PhaseNoiseInstrument*)>;
  struct Case {
    const char* what;
    const char* target;
    int type;
    int downconverter;
    Call call;
    Commands commands;
  };
  // The display and data-format block that E5052 set-up sends after its reset. When averaging is
  // on, the averaging commands come between the reset and this block.
  const Commands e5052_display = {":DISPlay:WINDow:ACTive PN1", ":DISPlay:MAXimize ON", ":DISPlay:PN:STATe ON",
                                  ":FORMat:DATA ASCII", ":FORM:BORD SWAP;", ":TRIGger:MODE PN1",
                                  ":INIT:PN:CONT OFF;"};
  // Concatenates command lists in order, so a case can be written as shared blocks plus its own
  // lines.
  auto join = [](std::initializer_list<Commands> parts) {
    Commands all;
    for (const Commands& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Commands e444x_freq = {":SENS:LPL:FREQ:OFFS:STAR 100.000000 HZ", ":SENS:LPL:FREQ:OFFS:STOP 1000000.000000 HZ",
                               ":SENS:FREQ:CARR 1000000000.000000 HZ", "*OPC?"};
  // A 1e9 carrier on the direct input falls between 101e6 and 1.5e9, so BAND3 is chosen, as in the
  // band table above.
  const Commands e5052_direct = {":SENSe:DCONverter:INPut DIR", ":SENSe:PN:FBANd BAND3",
                                 ":SENSe:PN:FREQuency:STARt 100.000000", ":SENSe:PN:FREQuency:STOP 1000000.000000"};
  // SR785 frequency case: a start of 100 and a stop of 10100 give FSPN 10000 (stop minus start),
  // then FSTR 100 and STRT. On the E444x, an averaging count of 0 sends only STAT OFF, while 10
  // sends the count and then STAT ON ahead of the frequency commands.
  const Case cases[] = {
      {"E444x frequency", "e4440a", 444, 0, [](auto* p) { return SetPhaseNoiseFrequency(p, 100.0, 1e6, 1e9); },
       e444x_freq},
      {"E444x set-up", "e4440a", 444, 0, [](auto* p) { return SetUpPhaseNoise(p, 100.0, 1e6, 1e9, 10, 3); },
       join({{"SENS:LPL:AVER:COUN 10", ":SENS:LPL:AVER:STAT ON"}, e444x_freq})},
      {"E444x averaging off", "e4440a", 444, 0, [](auto* p) { return SetPhaseNoiseAveraging(p, 0); },
       {":SENS:LPL:AVER:STAT OFF"}},
      {"E444x any set-up of phase noise", "e4440a", 444, 0,
       [](auto* p) { return SetUpAnyPhaseNoise(p, 100.0, 1e6, 1e9, 0, 0, 0); },
       join({{":SENS:LPL:AVER:STAT OFF"}, e444x_freq})},
      {"E5052 set-up without averaging", "e5052b", 505, 0,
       [](auto* p) { return SetUpPhaseNoise(p, 100.0, 1e6, 1e9, 0, 1); },
       join({{"*RST;"}, e5052_display, {":SENS:PN:CORR:COUN 1;"}, e5052_direct})},
      {"E5052 set-up with averaging", "e5052b", 505, 1,
       [](auto* p) { return SetUpPhaseNoise(p, 100.0, 1e6, 5e9, 8, 2); },
       join({{"*RST;", "SENS:PN:AVER:COUN 8", ":SENS:PN:AVER:STAT ON", ":TRIGger:AVERage ON", ":TRIGger:SOPC 0"},
             e5052_display,
             {":SENS:PN:CORR:COUN 2;", ":SENSe:DCONverter ON", ":SENSe:DCONverter:INPut DCON", ":SENSe:PN:FBANd BAND5",
              ":SENSe:PN:DCONverter:FREQuency 5000000000", ":SENSe:PN:FREQuency:STARt 100.000000",
              ":SENSe:PN:FREQuency:STOP 1000000.000000"}})},
      {"E5052 AM set-up", "e5052b", 505, 0, [](auto* p) { return SetUpAnyPhaseNoise(p, 100.0, 1e6, 1e9, 4, 1, 1); },
       {"*RST;", ":SENS:AM:AVER:COUN 4", ":SENS:AM:AVER:STAT ON", ":TRIGger:AVERage ON", ":TRIGger:SOPC 0",
        ":DISPlay:WINDow:ACTive AM1", ":DISPlay:MAXimize ON", ":DISPlay:AM:STATe ON", ":FORMat:DATA ASCII",
        ":FORM:BORD SWAP;", ":TRIGger:MODE AM1", ":INIT:AM:CONT OFF;", ":SENS:AM:CORR:COUN 1;",
        ":SENSe:DCONverter:INPut DIR", ":SENSe:AM:FBANd BAND3", ":SENSe:AM:FREQuency:STARt 100.000000",
        ":SENSe:AM:FREQuency:STOP 1000000.000000"}},
      {"E5052 AM frequency behind the down-converter", "e5052b", 505, 1,
       [](auto* p) { return SetAnyPhaseNoiseFrequency(p, 10.0, 1e5, 12e9, 1); },
       {":SENSe:DCONverter ON", ":SENSe:DCONverter:INPut DCON", ":SENSe:AM:FBANd BAND6",
        ":SENSe:AM:DCONverter:FREQuency 12000000000", ":SENSe:AM:FREQuency:STARt 10.000000",
        ":SENSe:AM:FREQuency:STOP 100000.000000"}},
      {"E5052 averaging", "e5052b", 505, 0, [](auto* p) { return SetPhaseNoiseAveraging(p, 16); },
       {"SENS:PN:AVER:COUN 16", ":SENS:PN:AVER:STAT ON", ":TRIGger:AVERage ON", ":TRIGger:SOPC"}},
      {"SR785 set-up with correlations", "sr785", 785, 0,
       [](auto* p) { return SetUpPhaseNoise(p, 100.0, 10100.0, 0.0, 10, 1); },
       {"*CLS", "MGRP 2, 0", "MEAS 2, 10", "VIEW 2, 0", "UNPK 2, 2", "UNDB 2, 1", "PSDU 2, 1", "FWIN 2, 3",
        "FLIN 2, 3", "FAVM 2, 2", "FAVT 2, 0", "FAVN 2, 10"}},
      {"SR785 set-up without", "sr785", 785, 0, [](auto* p) { return SetUpPhaseNoise(p, 100.0, 10100.0, 0.0, 2, 0); },
       {"*CLS", "MGRP 2, 0", "MEAS 2, 2", "VIEW 2, 0", "UNPK 2, 2", "UNDB 2, 1", "PSDU 2, 1", "FWIN 2, 3",
        "FLIN 2, 3", "FAVM 2, 2", "FAVT 2, 0", "FAVN 2, 2"}},
      {"SR785 frequency starts it", "sr785", 785, 0,
       [](auto* p) { return SetPhaseNoiseFrequency(p, 100.0, 10100.0, 0.0); },
       {"FSPN 2, 10000.000000 Hz", "FSTR 2, 100.000000 Hz", "STRT"}},
      {"SR785 averaging", "sr785", 785, 0, [](auto* p) { return SetPhaseNoiseAveraging(p, 4); },
       {"FAVM 2, 2", "FAVT 2, 0", "FAVN 2, 4"}},
      {"SR785 has no kinds", "sr785", 785, 0, [](auto* p) { return SetUpAnyPhaseNoise(p, 1, 2, 3, 4, 5, 0); }, {}},
      {"SR785 has no marker", "sr785", 785, 0,
       [](auto* p) {
         // The level is preset to 7.0. The lambda turns "returned 0 and left the level alone" into
         // the 0 the loop expects, and anything else into -1.
         double level = 7.0;
         return GetPhaseNoiseMarker(p, 1, 100.0, &level) == 0 && level == 7.0 ? 0 : -1;
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    use(c.target);
    PhaseNoiseInstrument pn = identified(c.type);
    pn.downconverter = c.downconverter;
    EXPECT_EQ(c.call(&pn), 0);
    EXPECT_EQ(sent(), c.commands);
    // Streaming popup_text makes a failure show what the driver reported.
    EXPECT_TRUE(popups().empty()) << popup_text();
    // Checks through the helper, which also fails if the target built no analyzer.
    EXPECT_EQ(unknown_of(inst.get()), Commands{});
  }
}

// Type 1000 on two boxes: frequency, set-up and averaging each return 0 while neither box receives
// a command.
TEST_F(PnTest, TheTwoBoxSystemHasNoFrequencyOrSetUp) {
  two_boxes("nts1000c", "dcr14000a");
  PhaseNoiseInstrument pn = identified(1000);
  EXPECT_EQ(SetPhaseNoiseFrequency(&pn, 10.0, 1e6, 1e9), 0);
  EXPECT_EQ(SetUpPhaseNoise(&pn, 10.0, 1e6, 1e9, 4, 1), 0);
  EXPECT_EQ(SetPhaseNoiseAveraging(&pn, 4), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(box2->transcript().commands().empty());
}

TEST_F(PnTest, TheE444xSaysItMeasuresPhaseNoiseOnlyAndGoesOn) {
  use("e4440a");
  PhaseNoiseInstrument pn = identified(444);
  // Asking the E444x for AM noise raises one error popup, yet the call returns 0. It still sends
  // five commands: averaging off plus the four frequency commands.
  EXPECT_EQ(SetUpAnyPhaseNoise(&pn, 100.0, 1e6, 1e9, 0, 0, PN_KIND_AM_NOISE), 0);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popups()[0].title, "Error");
  EXPECT_EQ(popups()[0].text, "PSA can not perform AM measurements,");
  EXPECT_EQ(sent().size(), 5u) << "the phase-noise set-up all the same";

  forget();
  // The frequency call alone adds no second popup (the count stays at 1) and sends the four
  // frequency commands.
  EXPECT_EQ(SetAnyPhaseNoiseFrequency(&pn, 100.0, 1e6, 1e9, PN_KIND_AM_NOISE), 0);
  EXPECT_EQ(popups().size(), 1u);
  EXPECT_EQ(sent().size(), 4u);
}

// Kinds at PN_KIND_COUNT and at -1 lie outside the table. Each call returns -1 before any command
// goes out, and the popup names the function and the kind; PN_KIND_COUNT shows there as 5.
TEST_F(PnTest, AKindOutsideTheTableIsRefusedBeforeAnythingIsSent) {
  use("e5052b");
  PhaseNoiseInstrument pn = identified(505);
  EXPECT_EQ(SetUpAnyPhaseNoise(&pn, 100.0, 1e6, 1e9, 4, 1, PN_KIND_COUNT), -1);
  EXPECT_EQ(SetAnyPhaseNoiseFrequency(&pn, 100.0, 1e6, 1e9, -1), -1);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(popup_text(0), "Error / SetUpAmNoise: Illegal measurement kind '5'\n");
  EXPECT_EQ(popup_text(1), "Error / SetAnyPhaseNoiseFrequency: Illegal measurement kind '-1'\n");
}

// The E444x sets the marker offset with an HZ suffix and then queries Y. The E5052 first turns the
// marker on, then sets X without a unit. Both readings must match the simulator's noise curve
// within 0.05.
TEST_F(PnTest, MarkersReadTheLevelAtTheOffset) {
  struct Case {
    const char* target;
    int type;
    Commands commands;
  };
  const Case cases[] = {
      {"e4440a", 444, {":CALC:LPL:MARK2:X 1000.000000 HZ", ":CALC:LPL:MARK2:Y?"}},
      {"e5052b", 505, {":CALC:PN:TRAC:MARK2:STAT 1", ":CALC:PN:TRAC:MARK2:X 1000.000000", ":CALC:PN:TRAC:MARK2:Y?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    use(c.target);
    PhaseNoiseInstrument pn = identified(c.type);
    double level = 0.0;
    EXPECT_EQ(GetPhaseNoiseMarker(&pn, 2, 1000.0, &level), 0);
    EXPECT_EQ(sent(), c.commands);
    EXPECT_NEAR(level, sim::phasenoise::oscillator_noise(1000.0), 0.05);
  }

  // A reply without a number fails and leaves the level as it was.
  sequence({{":CALC:LPL:MARK1:Y?", {"no marker"}}});
  PhaseNoiseInstrument pn = open(444);
  double level = 3.0;
  EXPECT_EQ(GetPhaseNoiseMarker(&pn, 1, 100.0, &level), -1);
  EXPECT_EQ(level, 3.0);
}

// A value-initialized record with only handle and type filled must still set up both analyzers
// without popups. On the E5052, its zero downconverter must select the direct input, fourth
// command from the end.
TEST_F(PnTest, ATemporaryRecordWithOnlySessionAndTypeSetsUpAnE5052AndAnE444x) {
  for (const char* target : {"e5052b", "e4440a"}) {
    SCOPED_TRACE(target);
    SetUp();
    use(target);
    const int type = std::string(target) == "e5052b" ? 505 : 444;
    PhaseNoiseInstrument owner = identified(type);  // the analyzer's own session
    PhaseNoiseInstrument pn{};
    pn.handle = owner.handle;
    pn.type = type;
    EXPECT_EQ(SetUpPhaseNoise(&pn, 100.0, 1e6, 1e9, 4, 0), 0);
    EXPECT_TRUE(popups().empty()) << popup_text();
    EXPECT_EQ(unknown_of(inst.get()), Commands{});
    if (type == 505) {
      EXPECT_EQ(sent().at(sent().size() - 4), ":SENSe:DCONverter:INPut DIR");
    }
  }
}

TEST_F(PnTest, NumbersGoOutInTheCLocale) {
  // The current numeric locale's name is saved, falling back to "C" when the query returns null,
  // so it can be put back afterwards.
  const char* before = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = before ? before : "C";
  // Skips the test where no decimal-comma locale exists, since the check would then prove nothing.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no decimal-comma locale here";
  use("e4440a");
  PhaseNoiseInstrument pn = identified(444);
  int st = SetPhaseNoiseFrequency(&pn, 100.5, 1e6, 1e9);
  // The locale is restored before any expectation runs, so a failed check cannot leave later tests
  // in the decimal-comma locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(st, 0);
  // 100.5 must go out with a point, not a comma.
  EXPECT_EQ(sent().at(0), ":SENS:LPL:FREQ:OFFS:STAR 100.500000 HZ");
}
