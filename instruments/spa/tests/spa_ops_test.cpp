// Spectrum-analyzer settings, markers and frequency: each family's commands.
#include <functional>

#include "spa_fixture.h"

namespace {

using OpCall = std::function<int(SPAInstrument*)>;

struct OpCase {
  const char* what;
  const char* target;
  int type;
  OpCall call;
  Commands commands;
  int result = 0;
};

// Maps an analyzer type code to the bench target that `run` and the loops load for it. Any code
// not listed falls to the default, so 932 (and any unknown code) gets "n9320b".
const char* target_of(int type) {
  switch (type) {
    case 440: return "e4407b";
    case 444: return "e4440a";
    case 505: return "e5052b";
    case 856: return "hp8563e";
    case 859: return "hp8591e";
    case 902: return "n9020a";
    default: return "n9320b";
  }
}

}  // namespace

class SpaOpsTest : public SpaTest {
 protected:
  // Each case gets a fresh bench and a freshly identified analyzer. That way neither the sent log
  // nor analyzer state carries over from the previous case. A case passes only if the return value
  // matches, the commands sent match exactly and in order, and the analyzer met no command it did
  // not recognise.
  void run(const std::vector<OpCase>& cases) {
    for (const OpCase& c : cases) {
      // One test runs many cases, so each failure is labelled with the case name and type code,
      // e.g. "preset on 444".
      SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(c.type));
      sim::bench().reset();
      // A null target means the default analyzer for the type code. Rows name a target only when
      // they need bench options such as "?top=51e9".
      auto& a = on_bench(c.target ? c.target : target_of(c.type));
      SPAInstrument spa = identified(c.type);
      EXPECT_EQ(c.call(&spa), c.result);
      EXPECT_EQ(sent(), c.commands);
      // The streamed `front()` is evaluated only when the expectation fails, which is exactly when
      // the list is non-empty. It therefore never reads an empty container.
      EXPECT_TRUE(a.unknown_commands().empty()) << a.unknown_commands().front();
    }
  }
};

TEST_F(SpaOpsTest, SingleSettingsInEachDialect) {
  auto preset = [](SPAInstrument* s) { return PresetSpa(s); };
  auto cont = [](SPAInstrument* s) { return ContinuousSweepSpa(s); };
  // A count of 16 goes into both the count command and the switch-on command on SCPI families. The
  // legacy 856 takes it as the single "VAVG 16".
  auto avg = [](SPAInstrument* s) { return SetSpaVidAverage(s, 16); };
  auto avg_off = [](SPAInstrument* s) { return SetSpaVidAverageOff(s); };
  auto exc = [](SPAInstrument* s) { return SetSpaPeakExcThresh(s, 6, -70); };
  // Passing 1 asks for automatic attenuation and 0 for manual, as the `att_man` row's "AT MAN"
  // shows.
  auto att_auto = [](SPAInstrument* s) { return SetSpaAttAuto(s, 1); };
  auto att_man = [](SPAInstrument* s) { return SetSpaAttAuto(s, 0); };
  auto att = [](SPAInstrument* s) { return SetSpaAtten(s, 20); };
  auto ref = [](SPAInstrument* s) { return SetSpaRefLevel(s, -10.5); };
  auto det = [](SPAInstrument* s) { return SetSpaLogDetector(s, 1); };
  auto marker = [](SPAInstrument* s) { return SetSpaMarker(s, 1234.5); };
  // An empty command list with the default result of 0 means the family sends nothing but still
  // returns success. Examples are the 505's excursion and auto attenuation, and the 440's and
  // 856's detector. Reference levels print with six decimals (-10.5 becomes "-10.500000"), while
  // the marker frequency keeps its short form "1234.5 MHZ".
  run({
      {"preset", nullptr, 444, preset, {"*RST;"}},
      {"preset", nullptr, 505, preset, {"*RST;"}},
      {"preset", nullptr, 856, preset, {"IP;"}},
      {"continuous", nullptr, 932, cont, {"INIT:CONT ON;"}},
      {"continuous", nullptr, 859, cont, {"CONTS;"}},
      {"average", nullptr, 902, avg, {"SENS:AVER:COUN 16", "SENS:AVER ON"}},
      {"average", nullptr, 505, avg, {"SENS:SP:AVER:COUN 16", "SENS:SP:AVER:STAT ON"}},
      {"average", nullptr, 856, avg, {"VAVG 16"}},
      {"average off", nullptr, 440, avg_off, {"SENS:AVER OFF"}},
      {"average off", nullptr, 505, avg_off, {"SENS:SP:AVER:STAT OFF"}},
      {"average off", nullptr, 859, avg_off, {"VAVG OFF"}},
      {"excursion", nullptr, 444, exc, {":CALCulate:MARKer:PEAK:EXCursion 6.0 dB", ":CALC:MARK:PEAK:THR -70.0 dBm"}},
      {"excursion", nullptr, 856, exc, {"MKPX 6.0 dB"}},
      {"excursion", nullptr, 505, exc, {}},
      {"attenuation auto", nullptr, 902, att_auto, {"SENSE:POW:ATT:AUTO ON"}},
      {"attenuation manual", nullptr, 859, att_man, {"AT MAN"}},
      {"attenuation auto", nullptr, 505, att_auto, {}},
      {"attenuation", nullptr, 444, att, {"SENSE:POW:ATT 20 dB"}},
      {"attenuation", nullptr, 505, att, {":SENSe:ATTenuation:LEVel 20"}},
      {"attenuation", nullptr, 856, att, {"AT 20 dB"}},
      {"reference", nullptr, 932, ref, {"DISP:WIND:TRAC:Y:RLEV -10.500000"}},
      {"reference", nullptr, 505, ref, {":SENS:SP:POW:RLEV -10.500000"}},
      {"reference", nullptr, 859, ref, {"RL -10.500000 DBM"}},
      {"detector", nullptr, 444, det, {":SENSe:DETector:FUNCtion  AVER"}},
      {"detector", nullptr, 902, det, {"DET:TRAC AVER"}},
      {"detector", nullptr, 440, det, {}},
      {"detector", nullptr, 856, det, {}},
      {"marker", nullptr, 444, marker, {":CALC:MARK1:STAT ON", ":CALC:MARK1:X 1234.5 MHZ"}},
      {"marker", nullptr, 505, marker,
       {":CALCulate:SP:TRACe:MARKer:STAT ON", ":CALCulate:SP:TRACe:MARKer:X 1234.5 MHZ"}},
      {"marker", nullptr, 856, marker, {"MKF 1234.5 MHZ"}},
  });
}

// Every trigger ends with a completion query ("*OPC?" or "DONE?"), so the call returns only after
// the sweep ends.
TEST_F(SpaOpsTest, SweepsAreWaitedFor) {
  auto one = [](SPAInstrument* s) { return TriggerSpa(s); };
  // Three sweeps differ by family. The 444 sets an averaging count of 3 and triggers once, the 505
  // and 856 trigger and wait three times, and a count of 0 sends nothing.
  auto three = [](SPAInstrument* s) { return MultipleTriggerSpa(s, 3); };
  auto none = [](SPAInstrument* s) { return MultipleTriggerSpa(s, 0); };
  run({
      {"trigger", nullptr, 444, one, {"INIT:IMM", "*OPC?"}},
      {"trigger", nullptr, 505, one, {"INIT:SP:IMM", "*OPC?"}},
      {"trigger", nullptr, 859, one, {"CLRW TRA;TS;DONE?"}},
      {"three", nullptr, 444, three, {"AVER:COUNT 3", "INIT:IMM", "*OPC?"}},
      {"three", nullptr, 505, three, {"INIT:SP:IMM", "*OPC?", "INIT:SP:IMM", "*OPC?", "INIT:SP:IMM", "*OPC?"}},
      {"three", nullptr, 856, three, {"TS;DONE?", "TS;DONE?", "TS;DONE?"}},
      {"none", nullptr, 856, none, {}},
  });
  // A sweep that never ends: the completion query times out.
  sim::bench().reset();
  // The "?sweep=never" option on the target keeps the bench analyzer from ever finishing a sweep.
  on_bench("e4440a?sweep=never");
  SPAInstrument spa = identified(444);
  EXPECT_EQ(TriggerSpa(&spa), -1);
}

TEST_F(SpaOpsTest, ReadingsComeBackInTheLibrarysUnits) {
  struct Case {
    int type;
    std::function<int(SPAInstrument*, double*)> call;
    std::function<void(sim::spa::Analyzer&)> prepare;
    double want;
  };
  auto atten = [](SPAInstrument* s, double* v) { return GetSpaAtten(s, v); };
  auto ref = [](SPAInstrument* s, double* v) { return GetSpaRefLevel(s, v); };
  auto sweep = [](SPAInstrument* s, double* v) { return GetSpaSweepTime(s, v); };
  // The expected values are the readings of a freshly identified bench analyzer: 10 dB attenuation
  // and a 0 dBm reference level. The 902's sweep time is the only value that comes from a set-up
  // done first.
  const Case cases[] = {
      {444, atten, nullptr, 10.0},
      {505, atten, nullptr, 10.0},
      {856, atten, nullptr, 10.0},
      {932, ref, nullptr, 0.0},
      {859, ref, nullptr, 0.0},
      {902, sweep, nullptr, 0.004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    sim::bench().reset();
    on_bench(target_of(c.type));
    SPAInstrument spa = identified(c.type);
    // Only the 902 row reads a value the test itself chose. It sets a 0.004 s sweep time (the last
    // SetUpSpa argument is in seconds), and the reading must return it in the same unit.
    if (c.type == 902) {
      ASSERT_EQ(SetUpSpa(spa, 0.0, 2000.0, 1.0, 1.0, 0.004), 0);
    }
    // Starting at -1, which no expected value equals, makes a call that returns 0 without writing
    // its output fail the comparison.
    double v = -1.0;
    EXPECT_EQ(c.call(&spa, &v), 0);
    EXPECT_NEAR(v, c.want, 1e-9);
  }
}

TEST_F(SpaOpsTest, ReadingsThatAreNoNumberAreRefused) {
  // Each reading refuses a reply without a number, and SCPI's not-a-number and infinities, with
  // its popup; what it would have written stays as it was.
  struct Case {
    const char* what;
    int type;
    const char* query;
    const char* label;
    std::function<int(SPAInstrument*, double*, double*)> call;
    double untouched;  // what the outputs hold afterwards
  };
  // Every row except the marker leaves its outputs at the 7.0 they start with. GetSpaMarker
  // presets both outputs to -999 before it queries, so that row expects -999.
  const Case cases[] = {
      {"attenuation", 444, "SENSE:POW:ATT?", "GetSpaAtten:",
       [](SPAInstrument* s, double* v, double*) { return GetSpaAtten(s, v); }, 7.0},
      {"reference level", 856, "RL?", "GetSpaAtten:",
       [](SPAInstrument* s, double* v, double*) { return GetSpaRefLevel(s, v); }, 7.0},
      {"sweep time", 902, "SENS:SWE:TIME?", "GetSpaSweepTime:",
       [](SPAInstrument* s, double* v, double*) { return GetSpaSweepTime(s, v); }, 7.0},
      {"start frequency", 444, "SENS:FREQ:START?", "GetSPAStartStopfreq:",
       [](SPAInstrument* s, double* a, double* b) { return GetSPAStartStopfreq(s, a, b); }, 7.0},
      {"marker level", 505, ":CALCulate:SP:TRACe:MARKer:Y?", "GetSpaMarkerPeak:",
       [](SPAInstrument* s, double* a, double* b) { return GetSpaMarker(s, a, b, 0); }, -999.0},
  };
  for (const Case& c : cases) {
    // Each query is tried with four replies: an empty reply, a word, and two very large values.
    for (const char* reply : {"", "OFF", "9.91E+37", "-9.9E37"}) {
      SCOPED_TRACE(std::string(c.what) + " -> '" + reply + "'");
      // SetUp runs again for each reply, so the script, the sent log and the popup log start
      // empty. This lets the last check expect exactly one popup.
      SetUp();
      // Only the reading's own query gets a scripted reply, so the call fails on that reply and
      // not on an earlier exchange.
      scripted({{c.query, reply}});
      SPAInstrument spa = open(c.type);
      // Both outputs start at 7 so that any write by the refused reading shows. One-output
      // readings simply ignore `b`.
      double a = 7.0, b = 7.0;
      EXPECT_EQ(c.call(&spa, &a, &b), -1);
      EXPECT_EQ(a, c.untouched);
      EXPECT_EQ(b, c.untouched);
      // The popup text is "Error / ", then the row's label, then the quoted query and reply, then
      // a trailing newline. For example, the empty reply to "RL?" gives "...reply to 'RL?': ''\n".
      EXPECT_EQ(popup_text(), std::string("Error / ") + c.label + " no number in the spectrum analyzer's reply to '" +
                                  c.query + "': '" + reply + "'\n");
      EXPECT_EQ(popups().size(), 1u);
    }
  }
  // Analyzers of the bench whose markers answer not-a-number or a word.
  const std::pair<const char*, int> marked[] = {{"e4440a?marker=nan", 444}, {"hp8563e?marker=word", 856}};
  // These bench analyzers answer marker queries with not-a-number or a word. GetSpaMarkerPeak must
  // fail and leave both outputs at its -999 preset.
  for (const auto& [target, type] : marked) {
    SCOPED_TRACE(target);
    sim::bench().reset();
    // The popup log is cleared by hand so that the final title check counts only this target's two
    // failures.
    platform::ui::clear_popup_log();
    on_bench(target);
    SPAInstrument spa = identified(type);
    double dbm = 1.0, mhz = 1.0;
    EXPECT_EQ(GetSpaMarkerPeak(&spa, &dbm, &mhz, 1), -1);
    EXPECT_EQ(dbm, -999.0);
    EXPECT_EQ(mhz, -999.0);
    // The arguments go frequency first and level second. When this read fails, `dbm` still holds
    // the -999 from the failed peak read above.
    EXPECT_EQ(SetSpaMarkerFreqandRead(&spa, 1500.0, &mhz, &dbm), -1);
    EXPECT_EQ(dbm, -999.0) << "left as it was";
    EXPECT_EQ(popup_titles(), (std::vector<std::string>{"Error", "Error"}));
  }
}

// Each family must place a peak marker on the bench tone within 0.1 MHz and 0.5 dB.
TEST_F(SpaOpsTest, MarkersFindTheBenchSignal) {
  // A 1500 MHz tone at -20 dBm through the analyzer's input; markers in MHz and dBm.
  for (int type : {444, 902, 505, 856, 859, 440}) {
    SCOPED_TRACE(type);
    sim::bench().reset();
    on_bench(target_of(type));
    // The tone feeds the bench input "spa.in" at 1500 MHz and -20 dBm.
    sim::bench().connect("spa.in", std::make_shared<SteadyTone>(1500.0, -20.0));
    SPAInstrument spa = identified(type);
    SetSPAfreq(&spa, 1500.0);
    // The arguments are a 0 dBm reference, a 10 MHz span, and 0.1 MHz resolution and video
    // bandwidths, centred on the tone by the line above.
    SetUpSpaAutoST(spa, 0.0, 10.0, 0.1, 0.1);
    double dbm = 0.0, mhz = 0.0;
    ASSERT_EQ(GetSpaMarkerPeak(&spa, &dbm, &mhz, 1), 0);
    EXPECT_NEAR(mhz, 1500.0, 0.1);
    EXPECT_NEAR(dbm, -20.0, 0.5);
    // The reference leak at 50 MHz is the next peak in a wide span.
    if (type == 505) continue;
    // The 10 to 2000 MHz span holds both the tone and a weaker peak. The next-peak search must
    // land below -25 dBm, which is under the tone's -20 dBm. The 505 is skipped above because its
    // start/stop setting returns -1 and it has no next-peak search.
    SetSPAStartStopfreq(&spa, 10.0, 2000.0);
    ASSERT_EQ(GetSpaMarkerPeak(&spa, &dbm, &mhz, 1), 0);
    ASSERT_EQ(GetSpaMarkerNextPeak(&spa, &dbm, &mhz), 0);
    EXPECT_LT(dbm, -25.0);
  }
}

TEST_F(SpaOpsTest, MarkerReadersPresetTheirOutputs) {
  on_bench("e5052b");
  SPAInstrument spa = identified(505);
  // Both outputs start at 1 so that the -999 preset is visible.
  double dbm = 1.0, mhz = 1.0;
  // The SSA has no next-peak search: nothing sent, both -999.
  EXPECT_EQ(GetSpaMarkerNextPeak(&spa, &dbm, &mhz), 0);
  EXPECT_EQ(dbm, -999.0);
  EXPECT_EQ(mhz, -999.0);
  EXPECT_TRUE(sent().empty());
  // Without a trigger nothing sweeps; the frequency reply is in Hz.
  scripted({{":CALCulate:SP:TRACe:MARKer:Y?", "-33.5"}, {":CALCulate:SP:TRACe:MARKer:X?", "1.5E+9"}});
  // The analyzer is opened again so that it talks to the newly scripted replies.
  spa = open(505);
  EXPECT_EQ(GetSpaMarker(&spa, &dbm, &mhz, 0), 0);
  EXPECT_EQ(sent(), (Commands{":CALCulate:SP:TRACe:MARKer:Y?", ":CALCulate:SP:TRACe:MARKer:X?"}));
  EXPECT_EQ(dbm, -33.5);
  // The X reply of 1.5E+9 Hz is divided down to MHz: 1.5e9 / 1e6 = 1500.
  EXPECT_EQ(mhz, 1500.0);
  // A failed level query leaves both at -999.
  scripted({});
  spa = open(505);
  dbm = mhz = 1.0;
  EXPECT_EQ(GetSpaMarker(&spa, &dbm, &mhz, 0), -1);
  EXPECT_EQ(dbm, -999.0);
  EXPECT_EQ(mhz, -999.0);
}

TEST_F(SpaOpsTest, TraceModesCheckTheAnalyzersTraceRange) {
  struct Case {
    int type;
    int trace;
    bool max_hold;
    const char* command;  // nullptr: refused
  };
  // The rows probe each family's trace range at its edges. The 902 takes trace 6 but refuses 7,
  // the 444 takes 3 but refuses 4, and the 932 refuses 0. On the legacy 856 and 859, trace 1 maps
  // to "TRA" and traces 2 and 5 both map to "TRB".
  const Case cases[] = {
      {902, 2, false, "TRAC:CLE TRACE2"}, {902, 6, true, "TRAC6:TYPE MAXH"}, {902, 7, false, nullptr},
      {444, 3, true, "TRAC3:MODE MAXH"},  {444, 4, true, nullptr},           {444, 1, false, "TRAC1:MODE WRIT"},
      {932, 4, true, "TRAC4:MODE MAXH"},  {932, 0, false, nullptr},          {856, 1, false, "CLRW TRA;"},
      {859, 5, true, "MXMH TRB;"},        {856, 2, true, "MXMH TRB;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " trace " + std::to_string(c.trace));
    sim::bench().reset();
    auto& a = on_bench(target_of(c.type));
    SPAInstrument spa = identified(c.type);
    // The same row table drives both calls; `max_hold` picks EnableMaxHold over ClearTrace.
    const int st = c.max_hold ? EnableMaxHold(&spa, c.trace) : ClearTrace(&spa, c.trace);
    if (c.command) {
      EXPECT_EQ(st, 0);
      EXPECT_EQ(sent(), (Commands{c.command}));
      EXPECT_TRUE(a.unknown_commands().empty());
    } else {
      // A hard refusal returns -1, sends nothing, and raises one error popup. That popup is
      // labelled with the refusing function's name.
      EXPECT_EQ(st, -1);
      EXPECT_TRUE(sent().empty());
      EXPECT_EQ(popup_text(), std::string("Error / ") + (c.max_hold ? "EnableMaxHold:" : "ClearTrace:") +
                                  " Illegal trace value\n");
    }
  }
  // The ESA and SSA refuse softly: nothing sent, 0, status -1.
  for (int type : {440, 505}) {
    sim::bench().reset();
    on_bench(target_of(type));
    SPAInstrument spa = identified(type);
    EXPECT_EQ(ClearTrace(&spa, 1), 0);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(EnableMaxHold(&spa, 1), 0);
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(popups().empty());
  }
}

TEST_F(SpaOpsTest, ValuesOutsideTheTwoEntryTablesAreRefused) {
  // The log detector and the marker type each accept only 0 or 1. The values 2 and -1 are refused,
  // with one error popup per refusal, three in all.
  for (int type : {444, 902}) {
    SCOPED_TRACE(type);
    sim::bench().reset();
    on_bench(target_of(type));
    SPAInstrument spa = identified(type);
    EXPECT_EQ(SetSpaLogDetector(&spa, 2), -1);
    EXPECT_EQ(SetSpaLogDetector(&spa, -1), -1);
    EXPECT_EQ(ChangeMarkerType(&spa, 2), -1);
    // The last command formatted must not go out again.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(popup_titles(), (std::vector<std::string>{"Error", "Error", "Error"}));
    // The sent log is cleared so that the next check sees only the two accepted marker-type
    // commands.
    forget();
    EXPECT_EQ(ChangeMarkerType(&spa, 1), 0);
    EXPECT_EQ(ChangeMarkerType(&spa, 0), 0);
    // Marker type 1 is sent as the noise function and 0 switches the function off.
    EXPECT_EQ(sent(), (Commands{"CALC:MARK:FUNC NOISE", "CALC:MARK:FUNC OFF"}));
  }
  // These families do not change the marker type at all. Each returns -1 with its own warning
  // popup and sends nothing.
  for (auto [type, text] : {std::pair{505, "Update software to change marker type"},
                            std::pair{859, "Cannot change marker type on this Spectrum Analyzer"}}) {
    sim::bench().reset();
    on_bench(target_of(type));
    SPAInstrument spa = identified(type);
    EXPECT_EQ(ChangeMarkerType(&spa, 0), -1);
    EXPECT_EQ(popup_text(), std::string("Warning / ") + text);
    EXPECT_TRUE(sent().empty());
  }
}

// SetSPAfreq always queries the current centre first. It writes the new centre, and then waits
// once for 0.1 s, only when the reply differs.
TEST_F(SpaOpsTest, TheCentreIsSetOnlyWhenItDiffers) {
  for (int type : {444, 505, 856}) {
    SCOPED_TRACE(type);
    sim::bench().reset();
    auto& a = on_bench(target_of(type));
    SPAInstrument spa = identified(type);
    const char* query = type == 505 ? ":SENSe:SP:FREQuency:CENTer?" : type == 856 ? "CF?" : "SENS:FREQ:CENT?";
    // The SSA takes the centre in Hz (1000 MHz gives "1000000000.000000"). The others take MHz
    // with six decimals.
    const char* set = type == 505 ? ":SENSe:SP:FREQuency:CENTer 1000000000.000000"
                      : type == 856 ? "CF 1000.000000 MHZ"
                                    : "SENS:FREQ:CENT 1000.000000 MHZ";
    EXPECT_EQ(SetSPAfreq(&spa, 1000.0), 0);
    EXPECT_EQ(sent(), (Commands{query, set}));
    EXPECT_EQ(platform::clock::waits(), (std::vector<double>{0.1}));
    // The bench analyzer really moved: 1000 MHz is stored as 1e9 Hz.
    EXPECT_EQ(a.settings().centre_hz, 1e9);
    forget();
    // The same centre again gives the same query, but no set command and no wait.
    EXPECT_EQ(SetSPAfreq(&spa, 1000.0), 0);
    EXPECT_EQ(sent(), (Commands{query}));
    EXPECT_TRUE(platform::clock::waits().empty());
  }
}

TEST_F(SpaOpsTest, ThePreselectorIsCentredAboveThreeGigahertz) {
  // Above 3000 MHz, with centring asked for, the 444 sets the centre, sweeps to completion, then
  // sends the preselector centring command and waits for it.
  const Commands centre444 = {"SENS:FREQ:CENT?", "SENS:FREQ:CENT 3000.100000 MHZ", "INIT:IMM", "*OPC?", ":POW:PCEN",
                              "*OPC?"};
  // The 3000.0 row gets no centring, so the cut-off is strictly above 3000 MHz. A 0 flag also
  // skips centring. The 902 at 50500 MHz only sets the centre, while the 856 family sweeps, peaks
  // the marker and centres on it. The SSA only sets the centre, in Hz, and the 932 refuses with -1
  // and sends nothing.
  run({
      {"3000.1", nullptr, 444, [](SPAInstrument* s) { return SetSPAfreqYigCenter(s, 3000.1, 1); }, centre444},
      {"3000", nullptr, 444, [](SPAInstrument* s) { return SetSPAfreqYigCenter(s, 3000.0, 1); },
       {"SENS:FREQ:CENT?", "SENS:FREQ:CENT 3000.000000 MHZ"}},
      {"no centring", nullptr, 444, [](SPAInstrument* s) { return SetSPAfreqYigCenter(s, 5000.0, 0); },
       {"SENS:FREQ:CENT?", "SENS:FREQ:CENT 5000.000000 MHZ"}},
      {"50500 MXA", "n9020a?top=51e9", 902, [](SPAInstrument* s) { return SetSPAfreqYigCenter(s, 50500.0, 1); },
       {"SENS:FREQ:CENT?", "SENS:FREQ:CENT 50500.000000 MHZ"}},
      {"50500 856", "hp8565e?top=51e9", 856, [](SPAInstrument* s) { return SetSPAfreqYigCenter(s, 50500.0, 1); },
       {"CF?", "CF 50500.000000 MHZ", "CLRW TRA;TS;DONE?", "MKPK HI;", "PP;"}},
      {"SSA", nullptr, 505, [](SPAInstrument* s) { return SetSPAfreqYigCenter(s, 5000.0, 1); },
       {":SENSe:SP:FREQuency:CENTer?", ":SENSe:SP:FREQuency:CENTer 5000000000.000000"}},
      {"N932x", nullptr, 932, [](SPAInstrument* s) { return SetSPAfreqYigCenter(s, 1000.0, 1); }, {}, -1},
  });
  // Even the 932's refusal raises no popup.
  EXPECT_TRUE(popups().empty());
}

TEST_F(SpaOpsTest, SpanAndStartStop) {
  // A 10 MHz span is sent in Hz as "10000000.000000 Hz".
  auto span = [](SPAInstrument* s) { return SetSPASpan(s, 10.0); };
  auto start_stop = [](SPAInstrument* s) { return SetSPAStartStopfreq(s, 100.0, 200.0); };
  // The SSA refuses both span and start/stop with -1 and sends nothing. The 856 sets start and
  // stop in a single command.
  run({
      {"span", nullptr, 902, span, {"SENSE:FREQ:SPAN 10000000.000000 Hz"}},
      {"span", nullptr, 859, span, {"SP 10000000.000000 Hz"}},
      {"span", nullptr, 505, span, {}, -1},
      {"start stop", nullptr, 444, start_stop, {"SENS:FREQ:START 100.000000MHz", "SENS:FREQ:STOP 200.000000MHz"}},
      {"start stop", nullptr, 856, start_stop, {"FA 100.000000MHZ;FB 200.000000MHZ;"}},
      {"start stop", nullptr, 505, start_stop, {}, -1},
  });
  EXPECT_EQ(status, 0);  // the SSA's refusal leaves status alone
  EXPECT_TRUE(popups().empty());
  // Start and stop set in MHz must read back as the same MHz values on both a SCPI and a legacy
  // analyzer.
  for (int type : {444, 856}) {
    SCOPED_TRACE(type);
    sim::bench().reset();
    on_bench(target_of(type));
    SPAInstrument spa = identified(type);
    ASSERT_EQ(SetSPAStartStopfreq(&spa, 1000.0, 2000.0), 0);
    double start = 0, stop = 0;
    EXPECT_EQ(GetSPAStartStopfreq(&spa, &start, &stop), 0);
    EXPECT_DOUBLE_EQ(start, 1000.0);
    EXPECT_DOUBLE_EQ(stop, 2000.0);
  }
}

TEST_F(SpaOpsTest, CodesTheFrequencyOperationsDoNotKnowAreRefusedQuietly) {
  on_bench("e4440a");
  SPAInstrument spa = open(444);
  double a = 0, b = 0;
  // The analyzer is opened as a 444 and only then given code 7. The session stays valid, and only
  // the code that the operations switch on changes.
  spa.type = 7;
  EXPECT_EQ(SetSPAfreq(&spa, 1000.0), -1);
  EXPECT_EQ(SetSPAfreqYigCenter(&spa, 1000.0, 1), -1);
  EXPECT_EQ(SetSPASpan(&spa, 1.0), -1);
  EXPECT_EQ(SetSPAStartStopfreq(&spa, 1.0, 2.0), -1);
  EXPECT_EQ(GetSPAStartStopfreq(&spa, &a, &b), -1);
  a = b = 7.0;
  // Unlike the frequency setters, this call returns 0 for an unknown code. It reports the refusal
  // only through `status`.
  EXPECT_EQ(SetSpaMarkerFreqandRead(&spa, 1.0, &a, &b), 0);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(a, 7.0) << "the outputs are not preset";
  EXPECT_EQ(b, 7.0);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(popups().empty());
  // 446 to 448 reach the SCPI start/stop query; 446 has no span.
  spa.type = 446;
  EXPECT_EQ(SetSPASpan(&spa, 1.0), -1);
  EXPECT_TRUE(sent().empty());
  spa.type = 447;
  EXPECT_EQ(SetSPASpan(&spa, 1.0), 0);
  EXPECT_EQ(sent(), (Commands{"SENSE:FREQ:SPAN 1000000.000000 Hz"}));
}

TEST_F(SpaOpsTest, AMarkerAtAFrequencyIsReadAfterASweep) {
  // After the sweep, the marker is switched on, placed at 1500 MHz, and read level first, then
  // frequency.
  for (int type : {444, 856}) {
    SCOPED_TRACE(type);
    sim::bench().reset();
    on_bench(target_of(type));
    sim::bench().connect("spa.in", std::make_shared<SteadyTone>(1500.0, -20.0));
    SPAInstrument spa = identified(type);
    SetSPAfreq(&spa, 1500.0);
    SetUpSpaAutoST(spa, 0.0, 10.0, 0.1, 0.1);
    // The set-up commands are cleared so that the sent log holds only the marker call's own
    // commands.
    forget();
    double mhz = 0, dbm = 0;
    EXPECT_EQ(SetSpaMarkerFreqandRead(&spa, 1500.0, &mhz, &dbm), 0);
    // The read frequency must be within 0.02 MHz of the one asked for.
    EXPECT_NEAR(mhz, 1500.0, 0.02);
    EXPECT_NEAR(dbm, -20.0, 0.5);
    if (type == 444)
      EXPECT_EQ(sent(), (Commands{"INIT:IMM", "*OPC?", "CALC:MARK1:STAT ON", "CALC:MARK1:X 1500.000000 MHZ",
                                  "CALC:MARK1:Y?", "CALC:MARK1:X?"}));
    else
      EXPECT_EQ(sent(), (Commands{"CLRW TRA;TS;DONE?", "MKTYPE PSN;MKF 1500.000000 Mhz", "TDF P;MKF?",
                                  "MKTYPE AMP;MKA?"}));
  }
  // A sweep that does not finish: -1, the outputs as they were.
  sim::bench().reset();
  on_bench("e4440a?sweep=never");
  SPAInstrument spa = identified(444);
  double mhz = 5, dbm = 5;
  // The sweep never completes, so the call returns -1 before any marker command is sent, and both
  // outputs keep their 5.
  EXPECT_EQ(SetSpaMarkerFreqandRead(&spa, 1500.0, &mhz, &dbm), -1);
  EXPECT_EQ(mhz, 5.0);
  EXPECT_EQ(dbm, 5.0);
}

TEST_F(SpaOpsTest, EveryFamilysMarkerCommandsAsSent) {
  // One pass of every marker operation; the stand-ins take short and long forms alike, so the
  // bytes on the bus are what pins each family's texts.
  const auto markers = [](SPAInstrument* s) {
    double dbm = 0.0, mhz = 0.0;
    SetSpaPeakExcThresh(s, 6.0, -70.0);
    SetSpaMarker(s, 1234.5);
    GetSpaMarker(s, &dbm, &mhz, 0);
    GetSpaMarkerPeak(s, &dbm, &mhz, 0);
    GetSpaMarkerNextPeak(s, &dbm, &mhz);
    ChangeMarkerType(s, 1);
    ChangeMarkerType(s, 0);
    SetSpaMarkerFreqandRead(s, 1500.0, &mhz, &dbm);
  };
  // The commands follow the order of the calls in `markers`. Excursion and marker set send two
  // commands each, every read is a level query then a frequency query, and the peak and next-peak
  // searches come before their reads.
  const Commands scpi = {":CALCulate:MARKer:PEAK:EXCursion 6.0 dB",
                         ":CALC:MARK:PEAK:THR -70.0 dBm",
                         ":CALC:MARK1:STAT ON",
                         ":CALC:MARK1:X 1234.5 MHZ",
                         ":CALC:MARK1:Y?",
                         ":CALC:MARK1:X?",
                         ":CALC:MARK1:MAX;",
                         ":CALC:MARK1:Y?",
                         ":CALC:MARK1:X?",
                         ":CALC:MARK1:MAX:NEXT;",
                         ":CALC:MARK1:Y?",
                         ":CALC:MARK1:X?",
                         "CALC:MARK:FUNC NOISE",
                         "CALC:MARK:FUNC OFF",
                         "INIT:IMM",
                         "*OPC?",
                         "CALC:MARK1:STAT ON",
                         "CALC:MARK1:X 1500.000000 MHZ",
                         "CALC:MARK1:Y?",
                         "CALC:MARK1:X?"};
  // The SSA sends nothing for excursion, next peak or marker type. Its frequency-and-read sends
  // only the trigger and the completion query.
  const Commands ssa = {":CALCulate:SP:TRACe:MARKer:STAT ON",
                        ":CALCulate:SP:TRACe:MARKer:X 1234.5 MHZ",
                        ":CALCulate:SP:TRACe:MARKer:Y?",
                        ":CALCulate:SP:TRACe:MARKer:X?",
                        ":CALCulate:SP:TRACe:MARKer:SEARch:EXECute:PEAK;",
                        ":CALCulate:SP:TRACe:MARKer:Y?",
                        ":CALCulate:SP:TRACe:MARKer:X?",
                        "INIT:SP:IMM",
                        "*OPC?"};
  // The legacy families send nothing for either marker-type change. Their peak searches carry the
  // level query in the same command.
  const Commands legacy = {"MKPX 6.0 dB",  "MKF 1234.5 MHZ",    "MKA?", "MKF?",       "MKPK HI;MKA?",
                           "MKF?",         "MKPK NH;MKA?",      "MKF?", "CLRW TRA;TS;DONE?",
                           "MKTYPE PSN;MKF 1500.000000 Mhz",   "TDF P;MKF?", "MKTYPE AMP;MKA?"};
  const std::pair<int, const Commands*> rows[] = {{440, &scpi}, {444, &scpi}, {902, &scpi},   {932, &scpi},
                                                  {505, &ssa},  {856, &legacy}, {859, &legacy}};
  for (const auto& [type, bytes] : rows) {
    SCOPED_TRACE(type);
    sim::bench().reset();
    auto& a = on_bench(target_of(type));
    SPAInstrument spa = identified(type);
    markers(&spa);
    Commands sent_bytes;
    // Each exchange's `sent_bytes` is collected, so the comparison is made against the exact text
    // on the bus.
    for (const sim::Exchange& e : exchanges()) sent_bytes.push_back(e.sent_bytes);
    EXPECT_EQ(sent_bytes, *bytes);
    EXPECT_TRUE(a.unknown_commands().empty()) << a.unknown_commands().front();
  }
}
