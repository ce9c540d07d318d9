// Spectrum-analyzer one-call set-ups: each family's exact command set.
#include <algorithm>
#include <functional>

#include "spa_fixture.h"

namespace {

using SetupCall = std::function<int(SPAInstrument)>;

// A bench target, its type code, and the exact commands the set-up must send, in order.
struct SetupCase {
  const char* target;
  int type;
  Commands commands;
};

// These are the leading commands of every SCPI set-up with a 0 dBm reference, a 10 MHz span and
// 0.1 MHz bandwidths. Bandwidths and span go out in Hz, and the attenuation is the reference level
// plus ten (10 dB). They are followed by the trace data format, the byte order and the marker
// switch-off.
const Commands kScpiHead = {"SENSE:BAND:RES 100000.000000 Hz", "SENSE:BAND:VID 100000.000000 Hz",
                            "SENSE:POW:ATT 10.000000 dB",      "DISP:WIND:TRAC:Y:RLEV 0.000000 dBm",
                            "SENSE:FREQ:SPAN 10000000.000000 Hz", "FORM:DATA INT,32;",
                            "FORM:BORD SWAP;",                 "CALC:MARK:STAT OFF;"};

// The parts are concatenated in the order given, so shared heads and family tails form one
// expected list.
Commands join(std::initializer_list<Commands> parts) {
  Commands all;
  for (const Commands& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

class SpaSetupTest : public SpaTest {
 protected:
  // Runs the call on an identified analyzer of each case; its commands are the case's.
  void check(const SetupCall& call, const std::vector<SetupCase>& cases) {
    // Each case gets a fresh bench and analyzer. The set-up must return 0, send exactly the case's
    // commands, use none unknown to the analyzer, and raise no popup.
    for (const SetupCase& c : cases) {
      SCOPED_TRACE(c.target);
      sim::bench().reset();
      auto& a = on_bench(c.target);
      SPAInstrument spa = identified(c.type);
      EXPECT_EQ(call(spa), 0);
      EXPECT_EQ(sent(), c.commands);
      EXPECT_TRUE(a.unknown_commands().empty());
      EXPECT_TRUE(popups().empty()) << popup_text();
    }
  }
};

TEST_F(SpaSetupTest, SetUpSpaSendsEachFamilysFullSet) {
  // Legacy families take the sweep time in seconds ("0.050000 S") and end with single-sweep mode.
  const Commands legacy = {"SP 10000000.000000 Hz", "RB 100000.000000 HZ;", "VB 100000.000000 HZ", "AT 10.000000 dB",
                           "RL 0.000000 DBM",       "ST 0.050000 S",        "SNGLS;"};
  // The 932 skips the trace format and marker commands, and switches continuous sweep off before
  // its sweep time is set.
  const Commands auto932 = {"SENSE:BAND:RES 100000.000000 Hz",   "SENSE:BAND:VID 100000.000000 Hz",
                            "SENSE:POW:ATT 10.000000 dB",         "DISP:WIND:TRAC:Y:RLEV 0.000000 dBm",
                            "SENSE:FREQ:SPAN 10000000.000000 Hz", "INIT:CONT OFF;"};
  // The SSA sets no video bandwidth and no sweep time, and sends its attenuation as a whole
  // number.
  const Commands ssa = {":DISPlay:WINDow:ACTive SP1", ":DISPlay:MAXimize ON",  ":DISPlay:SP:STATe ON",
                        ":FORMat:DATA REAL64",        ":FORM:BORD SWAP;",      ":TRIGger:MODE SP1",
                        ":INIT:SP:CONT OFF;",         ":TRIGger:SOPC",         ":SENS:SP:BAND:RES 100000.000000",
                        ":SENSe:ATTenuation:LEVel 10", ":SENS:SP:POW:RLEV 0.000000", ":SENS:SP:FREQ:SPAN 10000000.000000"};
  const Commands scpi = join({kScpiHead, {"SENS:SWE:TIME 0.050 S", "INIT:CONT OFF;"}});
  check([](SPAInstrument s) { return SetUpSpa(s, 0.0, 10.0, 0.1, 0.1, 0.05); },
        {{"e4407b", 440, scpi},
         {"e4440a", 444, scpi},
         {"n9020a", 902, scpi},
         {"n9320b", 932, join({auto932, {"SENS:SWE:TIME 0.050 S"}})},
         {"e5052b", 505, ssa},
         {"hp8560e", 856, legacy},
         {"hp8591e", 859, legacy}});
}

TEST_F(SpaSetupTest, TheAutomaticSweepTimeSetUpLeavesTheSweepTimeOut) {
  // The same legacy set with the "ST" sweep-time command left out.
  const Commands legacy = {"SP 10000000.000000 Hz", "RB 100000.000000 HZ;", "VB 100000.000000 HZ", "AT 10.000000 dB",
                           "RL 0.000000 DBM", "SNGLS;"};
  check([](SPAInstrument s) { return SetUpSpaAutoST(s, 0.0, 10.0, 0.1, 0.1); },
        {{"e4440a", 444, join({kScpiHead, {"INIT:CONT OFF;"}})}, {"hp8560e", 856, legacy}});
}

TEST_F(SpaSetupTest, AttenuationIsTheReferenceLevelPlusTen) {
  // Six decimals on the SCPI and legacy sets; the 505 gets whole dB, truncated toward zero.
  struct Case {
    const char* target;
    int type;
    double ref;
    const char* atten;
    const char* ref_cmd;
  };
  // For a reference of -12.345678, the attenuation is -12.345678 + 10 = -2.345678. On the 505, 5.5
  // + 10 = 15.5 is sent as 15, and -15.9 + 10 = -5.9 is sent as -5.
  const Case cases[] = {
      {"e4440a", 444, -12.345678, "SENSE:POW:ATT -2.345678 dB", "DISP:WIND:TRAC:Y:RLEV -12.345678 dBm"},
      {"hp8560e", 856, 5.5, "AT 15.500000 dB", "RL 5.500000 DBM"},
      {"e5052b", 505, 5.5, ":SENSe:ATTenuation:LEVel 15", ":SENS:SP:POW:RLEV 5.500000"},
      {"e5052b", 505, -15.9, ":SENSe:ATTenuation:LEVel -5", ":SENS:SP:POW:RLEV -15.900000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.ref));
    sim::bench().reset();
    on_bench(c.target);
    SPAInstrument spa = identified(c.type);
    SetUpSpaAutoST(spa, c.ref, 10.0, 0.1, 0.1);
    const Commands s = sent();
    EXPECT_NE(std::find(s.begin(), s.end(), c.atten), s.end());
    EXPECT_NE(std::find(s.begin(), s.end(), c.ref_cmd), s.end());
  }
}

TEST_F(SpaSetupTest, BandwidthsFromTheSpan) {
  on_bench("e4440a");
  SPAInstrument spa = identified(444);
  // With a last argument of 0, both bandwidths are derived from the 10 MHz span and come out as
  // 110000 Hz.
  EXPECT_EQ(SetUpSpaAutoSTAutoBW(spa, 0.0, 10.0, 0.0), 0);
  Commands s = sent();
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[0], "SENSE:BAND:RES 110000.000000 Hz");
  EXPECT_EQ(s[1], "SENSE:BAND:VID 110000.000000 Hz");
  forget();
  // A last argument of 0.03 gives a 300000 Hz resolution bandwidth instead.
  EXPECT_EQ(SetUpSpaAutoSTAutoBW(spa, 0.0, 10.0, 0.03), 0);
  EXPECT_EQ(sent()[0], "SENSE:BAND:RES 300000.000000 Hz");
}

TEST_F(SpaSetupTest, TheBandwidthSetUpLeavesLevelAndAttenuation) {
  // This set-up sends no attenuation and no reference level. The video bandwidth here is the 0.2
  // MHz argument.
  const Commands scpi = {"SENSE:BAND:RES 100000.000000 Hz", "SENSE:BAND:VID 200000.000000 Hz",
                         "SENSE:FREQ:SPAN 10000000.000000 Hz", "FORM:DATA INT,32;", "FORM:BORD SWAP;",
                         "CALC:MARK:STAT OFF;", "INIT:CONT OFF;"};
  // The 932 chooses no trace format: its trace is read as text.
  const Commands n932 = {"SENSE:BAND:RES 100000.000000 Hz", "SENSE:BAND:VID 200000.000000 Hz",
                         "SENSE:FREQ:SPAN 10000000.000000 Hz", "CALC:MARK:STAT OFF;", "INIT:CONT OFF;"};
  check([](SPAInstrument s) { return SetUpSpaBW(s, 10.0, 0.1, 0.2); },
        {{"e4407b", 440, scpi},
         {"n9320b", 932, n932},
         {"e5052b", 505, {":DISPlay:WINDow:ACTive SP1", ":DISPlay:MAXimize ON", ":DISPlay:SP:STATe ON",
                          ":FORMat:DATA REAL64", ":FORM:BORD SWAP;", ":TRIGger:MODE SP1", ":INIT:SP:CONT OFF;",
                          ":TRIGger:SOPC", ":SENS:SP:BAND:RES 100000.000000", ":SENS:SP:FREQ:SPAN 10000000.000000"}},
         {"hp8591e", 859, {"SP 10000000.000000 Hz", "RB 100000.000000 HZ;", "VB 200000.000000 HZ", "SNGLS;"}}});
}

TEST_F(SpaSetupTest, TheTransientSetUpIsTheSsasAlone) {
  // Only the SSA configures a transient. The 444 and 856 return 0 and send nothing. The second
  // argument becomes the time span, the first the offset, and the 1000 MHz target goes out in Hz.
  check([](SPAInstrument s) { return SetUpSpaTransient(s, 0.001, 0.01, 1000.0); },
        {{"e5052b", 505, {"*RST;", ":DISPlay:WINDow:ACTive TR1", ":DISPlay:MAXimize ON", ":DISPlay:TR:STATe ON",
                          ":FORMat:DATA ASCII", ":FORM:BORD SWAP;", ":TRIGger:MODE TR1", ":INIT:TR:CONT OFF;",
                          ":SENSe:TR1:NARRow:TIME:SPAN 0.010000", ":SENSe:TR1:NARRow:TIME:OFFSet 0.001000",
                          ":SENSe:TR1:NARRow:FREQuency:TARGet 1000000000.000000"}},
         {"e4440a", 444, {}},
         {"hp8560e", 856, {}}});
  // The analyzer settles 1.5 s after its reset.
  sim::bench().reset();
  on_bench("e5052b");
  SPAInstrument spa = identified(505);
  SetUpSpaTransient(spa, 0.001, 0.01, 1000.0);
  // The only wait in the set-up is the 1.5 s after the reset.
  EXPECT_EQ(platform::clock::waits(), (std::vector<double>{1.5}));
}

TEST_F(SpaSetupTest, UnknownCodesAndTypeZeroSendNothing) {
  on_bench("e4440a");
  // Type 0, the unknown 7, and 446 (which the frequency operations accept) all get 0 from every
  // set-up, with nothing sent and no popup.
  for (int type : {0, 7, 446}) {
    SCOPED_TRACE(type);
    SPAInstrument spa = open(444);
    spa.type = type;
    EXPECT_EQ(SetUpSpa(spa, 0, 10, 0.1, 0.1, 0.05), 0);
    EXPECT_EQ(SetUpSpaAutoST(spa, 0, 10, 0.1, 0.1), 0);
    EXPECT_EQ(SetUpSpaAutoSTAutoBW(spa, 0, 10, 0), 0);
    EXPECT_EQ(SetUpSpaBW(spa, 10, 0.1, 0.1), 0);
    EXPECT_EQ(SetUpSpaTransient(spa, 0, 1, 1), 0);
    EXPECT_EQ(SetUpSpaPhaseNoise(spa, 100, 1e6, 1e9, 4), 0);
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(popups().empty());
}

TEST_F(SpaSetupTest, AFailedWriteEndsTheSetUp) {
  auto faulty = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument("spa-e4440a"));
  attach("faulty", faulty);
  SPAInstrument spa = open(444);
  // A write fault is injected on the wrapped analyzer. SetUpSpa must stop at the failing write,
  // return -1, and raise one popup titled after the failed GpibWrite.
  faulty->inject(sim::Fault::fail_write, 2);
  EXPECT_EQ(SetUpSpa(spa, 0, 10, 0.1, 0.1, 0.05), -1);
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_EQ(popup_titles(), (std::vector<std::string>{"Error in 'GpibWrite'"}));
}

TEST_F(SpaSetupTest, ThePhaseNoiseSetUpGoesToThePhaseNoiseDriver) {
  // The E444x's phase-noise mode of the phase-noise stand-ins: the analyzer's own session.
  use("e4440a");
  SPAInstrument spa = open(444);
  // The analyzer is switched to mode 14 first, and the phase-noise set-up is then checked against
  // the phase-noise analyzer found on the same session.
  ASSERT_EQ(SetSPA_Mode(&spa, 14), 0);
  EXPECT_EQ(SetUpSpaPhaseNoise(spa, 100.0, 1e6, 1e9, 8), 0);
  auto* pn = sim::phasenoise::analyzer_of<sim::phasenoise::E444x>(inst.get());
  ASSERT_NE(pn, nullptr);
  // The start, stop and carrier go through in Hz unchanged, along with the averaging count of 8.
  EXPECT_EQ(pn->start_hz(), 100.0);
  EXPECT_EQ(pn->stop_hz(), 1e6);
  EXPECT_EQ(pn->carrier_hz(), 1e9);
  EXPECT_EQ(pn->averages(), 8);
  EXPECT_TRUE(pn->unknown_commands().empty());
}
