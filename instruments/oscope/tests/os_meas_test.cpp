// Oscilloscope measurements, statistics, markers and thresholds.
#include <cmath>
#include <cstring>

#include "clock.h"
#include "os_fixture.h"

// Channel 3 is set to 0.2 V on the 548 simulation; both scales are set first and forget() drops
// those commands so only the measurements are compared.
TEST_F(OsTest, MeasurementsOfTheSimulatedSignals) {
  // Channel 1: 0.5 V peak at 1 MHz; channel 2: the same 90 degrees ahead; channel 3: flat.
  OscopeInstrument s = identified("54831b?level3=0.2", OSCOPE_TYPE_548);
  ASSERT_EQ(OscopeAmplitudeScale(&s, 1, 0.2), 0);
  ASSERT_EQ(OscopeAmplitudeScale(&s, 3, 0.1), 0);
  forget();
  double v = 0.0;
  EXPECT_EQ(MeasOscopeChanVpp(&s, 1, &v), 0);
  // A 0.5 V peak sine is 1.0 V peak to peak.
  EXPECT_DOUBLE_EQ(v, 1.0);
  // MeasOscopeVpp names no channel: it sends "MEAS:VPP?" alone and reads the source the
  // oscilloscope measured last, here channel 1.
  EXPECT_EQ(MeasOscopeVpp(&s, &v), 0);  // the channel measured last
  EXPECT_DOUBLE_EQ(v, 1.0);
  EXPECT_EQ(MeasOscopeChanVave(&s, 3, &v), 0);
  // The tolerance is a 32nd of channel 3's 0.1 V per division.
  EXPECT_NEAR(v, 0.2, 0.1 / 32);
  EXPECT_EQ(MeasOscopeDeltaPhase(&s, 1, 2, &v), 0);
  // Channel 2 is 90 degrees ahead of channel 1, which the phase from 1 to 2 reports as -90.
  EXPECT_DOUBLE_EQ(v, -90.0);
  EXPECT_EQ(MeasOscopeRise(&s, 1, &v), 0);
  // 10% to 90% of 1 V peak to peak is -0.4 V to +0.4 V, i.e. -0.8 to +0.8 of the peak; the sine
  // takes 2·asin(0.8)/(2π·1 MHz) ≈ 295 ns to cross it.
  EXPECT_NEAR(v, 2 * std::asin(0.8) / (2 * M_PI * 1e6), 1e-12);
  EXPECT_EQ(MeasOscopeFall(&s, 2, &v), 0);
  // Channel 2 is the same sine shifted, so its fall also takes about 295 ns.
  EXPECT_NEAR(v, 295e-9, 1e-9);
  EXPECT_EQ(MeasOscopeFreq(&s, 1, &v), 0);
  // The 1e6 Hz reply is divided by 1e6.
  EXPECT_DOUBLE_EQ(v, 1.0);  // MHz
  // VPP, VAV and phase send a set command before their query; rise, fall and frequency send only
  // the query, without the leading colon.
  const Commands expected = {":MEAS:VPP CHAN1",
                             ":MEAS:VPP? CHAN1",
                             "MEAS:VPP?",
                             ":MEAS:VAV DISP,CHAN3",
                             ":MEAS:VAV? DISP,CHAN3",
                             ":MEASure:PHASe CHAN1, CHAN2",
                             ":MEASure:PHASe? CHAN1, CHAN2",
                             "MEAS:RIS? CHAN1",
                             "MEAS:FALL? CHAN2",
                             "MEAS:FREQ? CHAN1"};
  EXPECT_EQ(sent(), expected);
  // An empty list means the simulation understood every command sent.
  EXPECT_TRUE(scope().unknown_commands().empty());

  // A clipped waveform has no peak-to-peak value: the generic measurement limits the
  // oscilloscope's 9.9E+37 to 999999.
  ASSERT_EQ(OscopeAmplitudeScale(&s, 1, 0.1), 0);
  // At 0.1 V per division the 1 V signal is clipped; MeasOscopeChanVpp passes the simulation's
  // 9.9e37 on unchanged.
  EXPECT_EQ(MeasOscopeChanVpp(&s, 1, &v), 0);
  EXPECT_DOUBLE_EQ(v, 9.9e37);
  forget();
  EXPECT_EQ(MeasOscope(&s, "CHAN1", "VPP", &v), 0);
  EXPECT_DOUBLE_EQ(v, 999999.0);
  EXPECT_EQ(sent(), (Commands{":MEAS:VPP CHAN1", ":MEAS:VPP? CHAN1"}));
  // The generic measurement records a single 0.05 s wait.
  EXPECT_EQ(platform::clock::waits(), std::vector<double>{0.05});
  // func_name still holds the label of the last MeasOscopeVpp call.
  EXPECT_STREQ(func_name, "MeasOscopeVpp:");  // MeasOscope keeps the label before it
}

// The reply is scripted under both spellings, since MeasOscopeFreq queries "MEAS:FREQ?" and
// MeasOscope ":MEAS:FREQ?".
TEST_F(OsTest, RepliesThatAreNoNumberLeaveTheValueAlone) {
  struct Case {
    const char* reply;
    int result;
    double freq_mhz;  // MeasOscopeFreq
    double generic;   // MeasOscope
  };
  // Worked values: 1.0E+09 Hz is 1000 MHz but the generic result is limited to 999999; -2.0E+06
  // gives -2 MHz and -999999; 9.9E+37 becomes 9.9e31 MHz, not limited. Empty text, "****" and
  // "inf" give -1 and leave both values at 7.0.
  const Case cases[] = {
      {"1.0E+09", 0, 1000.0, 999999.0},
      {"+2.5E+05", 0, 0.25, 250000.0},
      {"-2.0E+06", 0, -2.0, -999999.0},
      {"9.9E+37", 0, 9.9e31, 999999.0},
      {"", -1, 7.0, 7.0},
      {"****", -1, 7.0, 7.0},
      {"inf", -1, 7.0, 7.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    SetUp();
    scripted({{"MEAS:FREQ? CHAN1", c.reply}, {":MEAS:FREQ? CHAN1", c.reply}});
    OscopeInstrument s = open(OSCOPE_TYPE_5000);
    double f = 7.0, g = 7.0;
    EXPECT_EQ(MeasOscopeFreq(&s, 1, &f), c.result);
    // Calling twice must give the same result: a failed parse does not divide the kept 7.0 by 1e6.
    EXPECT_EQ(MeasOscopeFreq(&s, 1, &f), c.result);  // a stale value is not divided again
    EXPECT_DOUBLE_EQ(f, c.freq_mhz);
    EXPECT_EQ(MeasOscope(&s, "CHAN1", "FREQ", &g), c.result);
    EXPECT_DOUBLE_EQ(g, c.generic);
    // Unparsable replies fail without a popup.
    EXPECT_TRUE(popups().empty());
  }
}

// Each case checks that the ":MEAS:DEF" edge definition goes out before the measurement's set
// command and query, in each family's own spelling.
TEST_F(OsTest, TwoSourceMeasurementsDefineTheirEdgesFirst) {
  struct Case {
    int type;
    int which;  // 0 delta time, 1 delta time with edges, 2 delay with edges
    int edge1, edge2;
    Commands commands;
    double seconds;  // channel 2 rises a quarter period before channel 1
  };
  // At 1 MHz channel 1 rises at 0, falls at 0.5 µs; channel 2 rises at 0.75 µs and falls at 0.25
  // µs. Rising to rising is 0.75 µs, falling to rising 0.25 µs, rising to falling 0.25 µs, falling
  // to falling (0.5 to 1.25 µs) 0.75 µs. Edge 0 is rising, 1 falling.
  const Case cases[] = {
      {OSCOPE_TYPE_861, 0, 0, 0,
       {":MEAS:DEF DELT,RIS,1,MIDD,RIS,1,MIDD", ":MEAS:DELT CHAN1,CHAN2", ":MEAS:DELT? CHAN1,CHAN2"}, 0.75e-6},
      {OSCOPE_TYPE_8000, 1, 1, 0,
       {":MEAS:DEF DELT,FALL,1,MIDD,RIS,1,MIDD", ":MEAS:DELT CHAN1,CHAN2", ":MEAS:DELT? CHAN1,CHAN2"}, 0.25e-6},
      {OSCOPE_TYPE_5000, 1, 0, 1, {":MEAS:DEF RIS1, FALL1", ":MEAS:DELT CHAN1,CHAN2", ":MEAS:DELT? CHAN1,CHAN2"},
       0.25e-6},
      {OSCOPE_TYPE_5000, 2, 0, 1, {":MEAS:DEF +1, -1", ":MEAS:DEL CHAN1,CHAN2", ":MEAS:DEL? CHAN1,CHAN2"}, 0.25e-6},
      {OSCOPE_TYPE_548, 2, 1, 1, {":MEAS:DEF -1, -1", ":MEAS:DEL CHAN1,CHAN2", ":MEAS:DEL? CHAN1,CHAN2"}, 0.75e-6},
      {OSCOPE_TYPE_861, 2, 0, 1,
       {":MEAS:DEF DELT,+,1,MIDD,-,1,MIDD", ":MEAS:DEL CHAN1,CHAN2", ":MEAS:DEL? CHAN1,CHAN2"}, 0.25e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.which));
    SetUp();
    OscopeInstrument s = identified(target_of(c.type), c.type);
    double t = 0.0;
    // `which` picks one of the three functions; the edge arguments are unused by the plain delta
    // time.
    const int r = c.which == 0   ? MeasOscopeDeltaTime(&s, "CHAN1", "CHAN2", &t)
                  : c.which == 1 ? MeasOscopeDeltaTimeOptions(&s, "CHAN1", "CHAN2", &t, c.edge1, c.edge2)
                                 : MeasOscopeDelayOptions(&s, "CHAN1", "CHAN2", &t, c.edge1, c.edge2);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(sent(), c.commands);
    EXPECT_NEAR(t, c.seconds, 1e-12);
    EXPECT_TRUE(scope().unknown_commands().empty());
  }
  // Rising-to-rising delta time is not on the 548xx and DSO5000.
  for (int type : {OSCOPE_TYPE_548, OSCOPE_TYPE_5000}) {
    SetUp();
    OscopeInstrument s = identified(target_of(type), type);
    double t = 5.0;
    // Both families refuse before sending anything and leave t at 5.0.
    EXPECT_EQ(MeasOscopeDeltaTime(&s, "CHAN1", "CHAN2", &t), -1);
    EXPECT_EQ(popup_text(), "MeasOscopeDeltaTime" + kCannotTalk);
    EXPECT_TRUE(sent().empty());
    EXPECT_DOUBLE_EQ(t, 5.0);
  }
}

// GetOscopeStatistics queries ":MEAS:RESULTS?" and sends ":MEAS:CLE" only after a name and six
// numbers were parsed.
TEST_F(OsTest, StatisticsAreLimitedReadAndCleared) {
  struct Case {
    std::string reply;
    int result;
    std::string name;
    double v[6];
  };
  // Forty zeros lengthen the failing replies past 48 characters.
  const std::string pad(40, '0');
  const std::string long_name(280, 'n');  // as long as the reply lets it be
  // In the first case +1.5E+03 and -2.0E+03 come back as 999 and -999, while the sixth +1.5E+03 is
  // kept as read. The failing replies hold a NUL within the first 48 characters, no comma, fewer
  // than six numbers or a non-number.
  const Case cases[] = {
      {"Frequency(1),+1.5E+03,+1.0E+00,-2.0E+03,+5.0E+01,+1.0E-02,+1.5E+03", 0, "Frequency(1)",
       {999.0, 1.0, -999.0, 50.0, 0.01, 1500.0}},  // the sixth as read
      {long_name + ",1,2,3,4,5,6", 0, long_name, {1, 2, 3, 4, 5, 6}},
      {"short,1,2,3,4,5,6", 0, "short", {1, 2, 3, 4, 5, 6}},  // the bus pads it beyond 48 characters
      {std::string("Vpp(1),1,2\0,3,4,5,6", 20) + pad, -1, "", {}},  // a NUL among the first 48
      {"Vpp(1)" + pad + " no comma", -1, "", {}},
      {"Vpp(1)," + pad + ",1,2,3", -1, "", {}},  // fewer than six numbers
      {"Vpp(1),1,2,3,4,x,6" + pad, -1, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    SetUp();
    scripted({{":MEAS:RESULTS?", c.reply}});
    OscopeInstrument s = open(OSCOPE_TYPE_548);
    // 300 characters hold the 280-character name and its NUL.
    char name[300];
    std::strcpy(name, "");
    double v[6] = {-7, -7, -7, -7, -7, -7};
    const int r = GetOscopeStatistics(&s, name, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    EXPECT_EQ(r, c.result);
    if (c.result == 0) {
      EXPECT_EQ(std::string(name), c.name);
      for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(v[k], c.v[k]) << k;
      EXPECT_EQ(sent(), (Commands{":MEAS:RESULTS?", ":MEAS:CLE"}));
    } else {
      // A failed parse leaves the name and the values untouched.
      EXPECT_STREQ(name, "");
      EXPECT_DOUBLE_EQ(v[0], -7.0);
      EXPECT_EQ(sent(), Commands{":MEAS:RESULTS?"});  // not cleared
    }
    // Success records two 0.05 s waits, failure one.
    EXPECT_EQ(platform::clock::waits(), c.result == 0 ? (std::vector<double>{0.05, 0.05}) : std::vector<double>{0.05});
    EXPECT_TRUE(popups().empty());
  }

  // The stand-in's own statistics: three readings of one measurement, then cleared.
  SetUp();
  // Three equal 1.0 V readings of one measurement, then its results: 1.0 in the first and fourth
  // values, 0.0 in the fifth and 3 in the sixth, matching the three readings.
  OscopeInstrument s = identified("dso5054a", OSCOPE_TYPE_5000);
  double v = 0.0;
  for (int k = 0; k < 3; ++k) ASSERT_EQ(MeasOscopeChanVpp(&s, 1, &v), 0);
  char name[300];
  double st[6];
  ASSERT_EQ(GetOscopeStatistics(&s, name, &st[0], &st[1], &st[2], &st[3], &st[4], &st[5]), 0);
  EXPECT_STREQ(name, "V p-p(1)");
  EXPECT_DOUBLE_EQ(st[0], 1.0);
  EXPECT_DOUBLE_EQ(st[3], 1.0);
  EXPECT_DOUBLE_EQ(st[4], 0.0);
  EXPECT_DOUBLE_EQ(st[5], 3.0);
  // The first read sent ":MEAS:CLE", so the second finds no results and returns -1.
  EXPECT_EQ(GetOscopeStatistics(&s, name, &st[0], &st[1], &st[2], &st[3], &st[4], &st[5]), -1);  // cleared
}

TEST_F(OsTest, MarkersAndThresholds) {
  OscopeInstrument s = identified("86100c", OSCOPE_TYPE_861);
  EXPECT_EQ(SetupOscopeMarker(&s, 1, 2), 0);
  // The position is sent in microseconds with six decimals: 1.5e-9 s is "0.001500us".
  EXPECT_EQ(SetOscopeXMarker(&s, 1, 1.5e-9), 0);
  double y = 0.0;
  EXPECT_EQ(GetOscopeYMarker(&s, 1, &y), 0);
  // The measurement source is selected first; the three percentages follow with sign and one
  // decimal.
  EXPECT_EQ(SetOscopeThresholds(&s, 3, 90.0, 50.0, 10.0), 0);
  const Commands expected = {":MARKer:STATe X1Y1, MAN, TRACK;",
                             ":MARKER:X1Y1SOURCE CHANNEL2",
                             ":MARKER:X1POSITION 0.001500us",
                             ":MARKER:Y1POSITION?",
                             ":MEAS:SOUR CHAN3",
                             ":MEAS:DEF THR,PERC,+90.0,+50.0,+10.0"};
  EXPECT_EQ(sent(), expected);
  EXPECT_TRUE(scope().unknown_commands().empty());
  // Channel 2 at 1.5 ns: 0.5 V x sin(90 degrees + 0.54 degrees).
  EXPECT_NEAR(y, 0.5 * std::cos(2 * M_PI * 1e6 * 1.5e-9), 1e-6);
  // The simulation's state holds marker 1's position and the thresholds, so the commands were
  // applied as well as sent.
  EXPECT_DOUBLE_EQ(scope().state().marker_x.at(1), 1.5e-9);
  EXPECT_EQ(scope().state().thresholds, (std::array<double, 3>{90.0, 50.0, 10.0}));
}
