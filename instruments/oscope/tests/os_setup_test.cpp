// Oscilloscope set-up: each family's commands, the refusals, and the vertical auto set-up.
#include <functional>

#include "clock.h"
#include "os_fixture.h"

namespace {
using ScopeOp = std::function<int(OscopeInstrument*)>;
}

// Each case runs one call on a freshly identified oscilloscope of one family and compares the
// exact commands sent.
TEST_F(OsTest, SetUpCommandsOfEachFamily) {
  struct Case {
    int type;
    const char* what;
    ScopeOp op;
    Commands commands;
  };
  // From the cases: trigger source index 4 gives CHAN1, 5 CHAN2, 7 CHAN4; slope 0 POS, 1 NEG; a
  // last argument of 1 sends "*RST" first, 0 omits it.
  auto setup = [](OscopeInstrument* s) { return SetUpOscope(s, 1, 0.25, 4, 0, 0.5, 1e-6, 1); };
  // Everything after the trigger level is the same in the three families; the time scale is in
  // seconds with twelve decimals, the channel scale with six.
  const Commands after_level = {":TRIG:EDGE:SLOP POS", ":TRIG:SOUR CHAN1", ":TIM:SCAL 0.000001000000",
                                ":CHAN1:SCAL 0.500000", ":CHAN1:DISPlay ON"};
  // Prepends the reset and the family's trigger-level command to the shared tail.
  auto with_level = [&](const char* level) {
    Commands c{"*RST", level};
    c.insert(c.end(), after_level.begin(), after_level.end());
    return c;
  };
  // The DSO5000 and DSO8000 name the channel in the trigger level, the 86100 does not. The trigger
  // source is ":TRIG:SOURce" on the 548 and DSO5000, ":TRIG:EDGE:SOURce" on the others.
  // SetOscopeChanCouplImped(s, 1, 1, 2) gives AC on channel 2, (0, 1, 3) DC50, (0, 0, 1) DC.
  // Averaging 0 on the DSO5000 also sends the acquisition type and a count of 0. Mode 0 on the
  // 86100 resets after selecting EYE.
  const Case cases[] = {
      {OSCOPE_TYPE_5000, "set-up", setup, with_level(":TRIG:LEV CHAN1, 0.250")},
      {OSCOPE_TYPE_8000, "set-up", setup, with_level(":TRIG:LEV CHAN1, 0.250")},
      {OSCOPE_TYPE_861, "set-up", setup, with_level(":TRIG:LEV 0.250")},
      {OSCOPE_TYPE_548, "set-up without reset",
       [](OscopeInstrument* s) { return SetUpOscope(s, 2, -1.5, 7, 1, 0.02, 2.5e-9, 0); },
       {":TRIG:LEV -1.500", ":TRIG:EDGE:SLOP NEG", ":TRIG:SOUR CHAN4", ":TIM:SCAL 0.000000002500", ":CHAN2:SCAL 0.020000",
        ":CHAN2:DISPlay ON"}},
      {OSCOPE_TYPE_548, "timebase delay", [](OscopeInstrument* s) { return OscopeTimebaseDelay(s, 2.5e-6); },
       {":TIMebase:DELay 2.500000us"}},
      {OSCOPE_TYPE_861, "time scale", [](OscopeInstrument* s) { return OscopeTimeScale(s, 1e-9); },
       {":TIM:SCAL 0.001000us"}},
      {OSCOPE_TYPE_5000, "reference", [](OscopeInstrument* s) { return OscopeTimebaseReference(s, 1); },
       {":TIMebase:REFerence CENT"}},
      {OSCOPE_TYPE_8000, "slope", [](OscopeInstrument* s) { return OscopeTrigSlope(s, 1); }, {":TRIG:EDGE:SLOP NEG"}},
      {OSCOPE_TYPE_548, "source", [](OscopeInstrument* s) { return OscopeTrigSource(s, "CHAN2"); },
       {":TRIG:SOURce CHAN2"}},
      {OSCOPE_TYPE_5000, "source", [](OscopeInstrument* s) { return OscopeTrigSource(s, "CHAN2"); },
       {":TRIG:SOURce CHAN2"}},
      {OSCOPE_TYPE_861, "source", [](OscopeInstrument* s) { return OscopeTrigSource(s, "LMOD"); },
       {":TRIG:EDGE:SOURce LMOD"}},
      {OSCOPE_TYPE_8000, "source", [](OscopeInstrument* s) { return OscopeTrigSource(s, "CHAN3"); },
       {":TRIG:EDGE:SOURce CHAN3"}},
      {OSCOPE_TYPE_548, "sweep and coupling",
       [](OscopeInstrument* s) { return OscopeTrigSweep(s, "TRIG") | OscopeTrigCoupling(s, "LFR"); },
       {":TRIGger:SWEep TRIG", ":TRIGger:EDGE:COUP LFR"}},
      {OSCOPE_TYPE_5000, "averaging off", [](OscopeInstrument* s) { return OscopeAveraging(s, 0); },
       {":ACQuire:TYPE AVERage", ":ACQ:AVER OFF", ":ACQ:COUN 0"}},
      {OSCOPE_TYPE_548, "averaging on", [](OscopeInstrument* s) { return OscopeAveraging(s, 16); },
       {":ACQ:AVER ON", ":ACQ:COUN 16"}},
      {OSCOPE_TYPE_5000, "impedance", [](OscopeInstrument* s) { return OscopeImpedance(s, 2, 1); },
       {":CHANnel2:IMPedance FIFTy;"}},
      {OSCOPE_TYPE_861, "mode", [](OscopeInstrument* s) { return OscopeMode(s, 0); }, {":SYSTem:MODE EYE", "*RST"}},
      {OSCOPE_TYPE_8000, "memory", [](OscopeInstrument* s) { return OscopeTraceToMemory(s, 3, 2); },
       {":WMEMORY2:DISPLAY ON", ":WMEMORY2:SAVE CHAN3"}},
      {OSCOPE_TYPE_548, "AC over DC50", [](OscopeInstrument* s) { return SetOscopeChanCouplImped(s, 1, 1, 2); },
       {"CHANnel2:DISP ON", "CHANnel2:INPut AC"}},
      {OSCOPE_TYPE_548, "DC50", [](OscopeInstrument* s) { return SetOscopeChanCouplImped(s, 0, 1, 3); },
       {"CHANnel3:DISP ON", "CHANnel3:INPut DC50"}},
      {OSCOPE_TYPE_548, "DC", [](OscopeInstrument* s) { return SetOscopeChanCouplImped(s, 0, 0, 1); },
       {"CHANnel1:DISP ON", "CHANnel1:INPut DC"}},
      {OSCOPE_TYPE_8000, "scale and offset",
       [](OscopeInstrument* s) { return OscopeAmplitudeScale(s, 4, 0.05) | OscopeAmplitudeOffset(s, 4, -0.125); },
       {":CHAN4:SCAL 0.050000", ":CHAN4:OFFSet -0.125000"}},
      {OSCOPE_TYPE_5000, "clear display", OscopeClearDisplay, {"CDISPLAY"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.what);
    SetUp();
    OscopeInstrument s = identified(target_of(c.type), c.type);
    // The call succeeds without a popup and sends only the listed commands, each understood by the
    // simulation.
    EXPECT_EQ(c.op(&s), 0);
    EXPECT_EQ(sent(), c.commands);
    EXPECT_TRUE(scope().unknown_commands().empty());
    EXPECT_TRUE(popups().empty());
  }

  // What the stand-ins made of some of them.
  SetUp();
  // The DSO5000 simulation keeps what it was told, so the state shows the commands took effect:
  // source index 5 became CHAN2 and slope 1 NEG.
  OscopeInstrument s = identified("dso5054a", OSCOPE_TYPE_5000);
  ASSERT_EQ(SetUpOscope(&s, 2, 0.25, 5, 1, 0.5, 1e-6, 0), 0);
  ASSERT_EQ(OscopeAveraging(&s, 64), 0);
  ASSERT_EQ(SetOscopeChanCouplImped(&s, 0, 1, 3), 0);
  auto st = scope().state();
  EXPECT_EQ(st.trig_source, "CHAN2");
  EXPECT_DOUBLE_EQ(st.trig_level, 0.25);
  EXPECT_EQ(st.trig_slope, "NEG");
  EXPECT_DOUBLE_EQ(st.time_scale, 1e-6);
  EXPECT_DOUBLE_EQ(st.channels[1].scale, 0.5);
  // channels is indexed from 0: [1] is channel 2, [2] channel 3.
  EXPECT_TRUE(st.channels[1].shown && st.channels[2].shown);
  EXPECT_EQ(st.channels[2].input, "DC50");
  EXPECT_TRUE(st.averaging);
  EXPECT_EQ(st.acq_type, "AVER");
  EXPECT_EQ(st.average_count, 64);
}

// OscopeAutoscale sends ":AUToscale" then "*OPC?".
TEST_F(OsTest, AutoscaleWaitsForTheOscilloscope) {
  OscopeInstrument s = identified("86100c", OSCOPE_TYPE_861);
  const double start = platform::clock::now();
  EXPECT_EQ(OscopeAutoscale(&s), 0);
  EXPECT_EQ(sent(), (Commands{":AUToscale", "*OPC?"}));
  EXPECT_EQ(platform::clock::waits(), std::vector<double>{2.0});
  // Only a 2 s wait was made, yet 3 s passed: the last second went by inside the "*OPC?" query,
  // answered when the simulated autoscale finished.
  EXPECT_DOUBLE_EQ(platform::clock::now() - start, 3.0);  // the answer came when it was done
  EXPECT_EQ(scope().state().autoscales, 1);
}

// Every case must fail with -1, send nothing and show exactly one "Error" popup. Texts ending in a
// newline are whole messages for indexes outside their tables; the others are the label to which
// kUnsafe is appended, for texts with ';', a newline, a carriage return, or nullptr.
TEST_F(OsTest, IndexesOutsideTheirTablesAndUnsafeTextsAreRefused) {
  struct Case {
    ScopeOp op;
    const char* popup;
  };
  const char kUnsafe[] = " A text sent to the instrument must not hold ';' or control characters.\n";
  // The first case has both source 8 and slope 2 out of range and gets the slope message, so the
  // slope is checked first. Edges outside 0 and 1 are refused.
  const Case cases[] = {
      {[](OscopeInstrument* s) { return SetUpOscope(s, 1, 0.0, 8, 2, 1.0, 1e-6, 1); },
       "SetOscopeTrig: Unknown trigger slope type - '2'.\n"},  // the slope first
      {[](OscopeInstrument* s) { return SetUpOscope(s, 1, 0.0, -1, 1, 1.0, 1e-6, 1); },
       "SetOscopeTrig: Unknown trigger source type - '-1'.\n"},
      {[](OscopeInstrument* s) { return OscopeTimebaseReference(s, 2); },
       "OscopeTimebaseReference: Unknown timebase reference - '2'.\n"},
      {[](OscopeInstrument* s) { return OscopeTrigSlope(s, -1); },
       "OscopeTimebaseReference: Unknown trigger slope type - '-1'.\n"},
      {[](OscopeInstrument* s) { return OscopeImpedance(s, 1, 2); }, "OscopeImpedance: Unknown impedance - '2'.\n"},
      {[](OscopeInstrument* s) { return OscopeMode(s, 4); }, "OscopeMode: Unknown system mode - '4'.\n"},
      {[](OscopeInstrument* s) {
         double v = 0;
         return MeasOscopeDeltaTimeOptions(s, "CHAN1", "CHAN2", &v, 0, 2);
       },
       "MeasOscopeDeltaTimeOptions: Unknown edge - '2'.\n"},
      {[](OscopeInstrument* s) {
         double v = 0;
         return MeasOscopeDelayOptions(s, "CHAN1", "CHAN2", &v, -1, 0);
       },
       "MeasOscopeDelayOptions: Unknown edge - '-1'.\n"},
      {[](OscopeInstrument* s) { return OscopeTrigSource(s, "CHAN1;*RST"); }, "OscopeTrigSsource:"},
      {[](OscopeInstrument* s) { return OscopeTrigSweep(s, "AUTO\n:SYST:MODE EYE"); }, "OscopeTrigSweep"},
      {[](OscopeInstrument* s) { return OscopeTrigCoupling(s, nullptr); }, "OscopeTrigSweep"},
      {[](OscopeInstrument* s) {
         double v = 0;
         return MeasOscope(s, "CHAN1\r", "VPP", &v);
       },
       "MeasOscope:"},
      {[](OscopeInstrument* s) {
         double v = 0;
         return MeasOscopeDeltaTime(s, "CHAN1", "CHAN2;*RST", &v);
       },
       "MeasOscopeDeltaTime:"},
  };
  // One record serves every case; forget() clears the previous case's commands and popups.
  OscopeInstrument s = identified("dso81204b", OSCOPE_TYPE_8000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.popup);
    forget();
    EXPECT_EQ(c.op(&s), -1);
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0].title, "Error");
    const std::string expected = c.popup;
    EXPECT_EQ(popup_text(), expected.back() == '\n' ? expected : expected + kUnsafe);
  }
  // The set-up's index checks come before the type's: type 0 is refused too.
  OscopeInstrument none{};
  forget();
  EXPECT_EQ(SetUpOscope(&none, 1, 0.0, 0, 2, 1.0, 1e-6, 0), -1);
  EXPECT_EQ(popup_text(), "SetOscopeTrig: Unknown trigger slope type - '2'.\n");
}

// Every operation is tried on type 5400, which no family uses, and on type 0, with no scripted
// replies, and must send nothing either way.
TEST_F(OsTest, TypeCodesWithoutCommands) {
  struct Case {
    const char* what;
    ScopeOp op;
    // Each name is the label the popup carries for type 5400.
    const char* name;  // nullptr: 0 without a word
    // Set for the markers and thresholds, which refuse type 0 with the same popup as 5400.
    bool refuses_type0 = false;
  };
  double v = 0.0;
  char name[300];
  const Case cases[] = {
      {"set-up", [](OscopeInstrument* s) { return SetUpOscope(s, 1, 0, 4, 0, 1, 1e-6, 0); }, "SetOscopeTrig"},
      {"clear", OscopeClearDisplay, nullptr},
      {"delay", [](OscopeInstrument* s) { return OscopeTimebaseDelay(s, 1e-6); }, nullptr},
      {"reference", [](OscopeInstrument* s) { return OscopeTimebaseReference(s, 0); }, nullptr},
      {"slope", [](OscopeInstrument* s) { return OscopeTrigSlope(s, 0); }, nullptr},
      {"source", [](OscopeInstrument* s) { return OscopeTrigSource(s, "CHAN1"); }, nullptr},
      {"sweep", [](OscopeInstrument* s) { return OscopeTrigSweep(s, "AUTO"); }, nullptr},
      {"coupling", [](OscopeInstrument* s) { return OscopeTrigCoupling(s, "DC"); }, nullptr},
      {"time scale", [](OscopeInstrument* s) { return OscopeTimeScale(s, 1e-6); }, nullptr},
      {"averaging", [](OscopeInstrument* s) { return OscopeAveraging(s, 4); }, "OscopeAutoscale"},
      {"autoscale", OscopeAutoscale, "OscopeAutoscale"},
      {"impedance", [](OscopeInstrument* s) { return OscopeImpedance(s, 1, 0); }, "OscopeImpedance"},
      {"mode", [](OscopeInstrument* s) { return OscopeMode(s, 0); }, "OscopeMode"},
      {"memory", [](OscopeInstrument* s) { return OscopeTraceToMemory(s, 1, 1); }, "MeasOscopeDeltaPhase"},
      {"coupling and impedance", [](OscopeInstrument* s) { return SetOscopeChanCouplImped(s, 0, 0, 1); },
       "SetOscopeChanCouplImped"},
      {"scale", [](OscopeInstrument* s) { return OscopeAmplitudeScale(s, 1, 1.0); }, nullptr},
      {"offset", [](OscopeInstrument* s) { return OscopeAmplitudeOffset(s, 1, 1.0); }, nullptr},
      {"auto offset", [](OscopeInstrument* s) { return OscopeAutoSetAmplitudeOffset(s, 1); }, nullptr},
      {"vpp", [&](OscopeInstrument* s) { return MeasOscopeVpp(s, &v); }, "MeasOscopeVpp"},
      {"channel vpp", [&](OscopeInstrument* s) { return MeasOscopeChanVpp(s, 1, &v); }, "MeasOscopeVpp"},
      {"vave", [&](OscopeInstrument* s) { return MeasOscopeChanVave(s, 1, &v); }, "MeasOscopeChanVave"},
      {"phase", [&](OscopeInstrument* s) { return MeasOscopeDeltaPhase(s, 1, 2, &v); }, "MeasOscopeDeltaPhase"},
      {"rise", [&](OscopeInstrument* s) { return MeasOscopeRise(s, 1, &v); }, "MeasOscopeRise"},
      {"fall", [&](OscopeInstrument* s) { return MeasOscopeFall(s, 1, &v); }, "MeasOscopeFall"},
      {"freq", [&](OscopeInstrument* s) { return MeasOscopeFreq(s, 1, &v); }, "MeasOscopeFreq"},
      {"generic", [&](OscopeInstrument* s) { return MeasOscope(s, "CHAN1", "VPP", &v); }, "MeasOscope"},
      {"delta time", [&](OscopeInstrument* s) { return MeasOscopeDeltaTime(s, "CHAN1", "CHAN2", &v); },
       "MeasOscopeDeltaTime"},
      {"delta options",
       [&](OscopeInstrument* s) { return MeasOscopeDeltaTimeOptions(s, "CHAN1", "CHAN2", &v, 0, 0); },
       "MeasOscopeDeltaTimeOptions"},
      {"delay options", [&](OscopeInstrument* s) { return MeasOscopeDelayOptions(s, "CHAN1", "CHAN2", &v, 0, 0); },
       "MeasOscopeDelayOptions"},
      {"statistics", [&](OscopeInstrument* s) { return GetOscopeStatistics(s, name, &v, &v, &v, &v, &v, &v); },
       "GetOscopeStatistics"},
      {"marker", [](OscopeInstrument* s) { return SetupOscopeMarker(s, 1, 1); }, "SetupOscopeMarker", true},
      {"x marker", [](OscopeInstrument* s) { return SetOscopeXMarker(s, 1, 1e-9); }, "SetOscopeXMarker", true},
      {"y marker", [&](OscopeInstrument* s) { return GetOscopeYMarker(s, 1, &v); }, "GetOscopeYMarker", true},
      {"thresholds", [](OscopeInstrument* s) { return SetOscopeThresholds(s, 1, 90, 50, 10); },
       "SetOscopeThreshholds", true},
  };
  scripted({});
  OscopeInstrument odd{};
  odd.type = 5400;
  OscopeInstrument none{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    // Operations without a label return 0 for type 5400 and show nothing.
    EXPECT_EQ(c.op(&odd), c.name ? -1 : 0);
    EXPECT_EQ(popup_text(), c.name ? c.name + kCannotTalk : "(no popup)");
    // Type 0 passes everything but the markers and thresholds, which refuse it alike.
    forget();
    EXPECT_EQ(c.op(&none), c.refuses_type0 ? -1 : 0);
    EXPECT_EQ(popup_text(), c.refuses_type0 ? c.name + kCannotTalk : "(no popup)");
    EXPECT_EQ(popups().size(), c.refuses_type0 ? 1u : 0u);
    // With no replies scripted, an empty list shows that neither record reached the bus.
    EXPECT_TRUE(sent().empty());
  }
}

// Flat channel 1 at 0.4371 V: each pass divides the scale by ten (2, 0.2, 0.02, 0.002 V) and sets
// the offset to the average read in the pass before.
TEST_F(OsTest, AutoSetUpEndsAtTheFinestScaleWithoutItsLastAverage) {
  // A DC level the first average does not hit to the last quantum: the last measured average is
  // not applied, the channel keeps the offset measured at 0.02 V per division.
  on_bench("dso81204b?level1=0.4371&amp1=0");
  OscopeInstrument s = open(OSCOPE_TYPE_8000);
  ASSERT_EQ(OscopeAutoSetAmplitudeOffset(&s, 1), 0);
  // The offsets 0.4375 and 0.436875 are the averages read at 2 V and 0.02 V per division; the
  // average read at 0.002 V is not sent.
  const Commands expected = {
      ":CHAN1:SCAL 2.000000",   ":CHAN1:OFFSet 2.000000",   ":MEAS:VAV DISP,CHAN1", ":MEAS:VAV? DISP,CHAN1",
      ":CHAN1:SCAL 0.200000",   ":CHAN1:OFFSet 0.437500",   ":MEAS:VAV DISP,CHAN1", ":MEAS:VAV? DISP,CHAN1",
      ":CHAN1:SCAL 0.020000",   ":CHAN1:OFFSet 0.437500",   ":MEAS:VAV DISP,CHAN1", ":MEAS:VAV? DISP,CHAN1",
      ":CHAN1:SCAL 0.002000",   ":CHAN1:OFFSet 0.436875",   ":MEAS:VAV DISP,CHAN1", ":MEAS:VAV? DISP,CHAN1",
  };
  EXPECT_EQ(sent(), expected);
  // channels[0] is channel 1.
  const auto ch = scope().state().channels[0];
  EXPECT_DOUBLE_EQ(ch.scale, 0.002);
  EXPECT_DOUBLE_EQ(ch.offset, 0.436875);
  // i is left at 4 after the four passes.
  EXPECT_EQ(i, 4);  // the library's loop index

  // A failed measurement ends it at once.
  scripted({});
  OscopeInstrument t = open(OSCOPE_TYPE_8000);
  EXPECT_EQ(OscopeAutoSetAmplitudeOffset(&t, 2), -1);
  EXPECT_EQ(sent().size(), 4u);
}
