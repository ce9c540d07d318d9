// DC-supply readings, the 236 data string, compliance, output state and the Keithley settings.
#include "dc_fixture.h"

namespace {

// An identified supply sourcing 5 V into its load, output on.
void source_5v(SingleChanDCInstrument* dc) {
  // The current limit is half of imax when imax is below 1 A and 0.5 A otherwise. For example, an
  // N6700 channel with imax 0.8 gets 0.4 A and a 2420 with imax 3.0 gets 0.5 A. Either limit stays
  // above the 5 mA that 5 V draws through the 1 kOhm load.
  const double limit = dc->imax < 1.0 ? dc->imax / 2.0 : 0.5;  // A
  // The second argument is the over-voltage level. The E364x test below shows it sent as
  // "VOLT:PROT 20.0000", after the current limit "CURR 0.5000".
  ASSERT_EQ(SetUpSingleSupply(dc, limit, 20.0), 0);
  ASSERT_EQ(BiasSingleSupply(dc, 5.0), 0);
  // The output is switched on last, after the limits and level are set, so each reading sees the 5
  // V source live.
  ASSERT_EQ(SingleSupplyState(dc, 1), 0);
}

}  // namespace

// For each family the test sources 5 V into the 1 kOhm load and reads the voltage and then the
// current. It checks the exact commands each reading sends and the value it returns, then reads
// both at once through DCMeasDevice.
TEST_F(DcTest, EachFamilyReadsVoltsAndMilliamps) {
  struct Case {
    const char* target;
    int type;
    int channel;
    Commands volts, current;  // what each reading sends
  };
  const Case cases[] = {
      {"k2420", 24, 0, {":FORM:ELEM:SENS VOLT", ":READ?"}, {":FORM:ELEM:SENS CURR", "READ?"}},
      {"k2602", 26, 0, {"*TRG", "print(smua.measure.v())"}, {"*TRG", "print(smua.measure.i())"}},
      {"k236", 236, 0, {"H0X", "G5,1,0X"}, {"H0X", "G5,1,0X"}},
      {"e3632a", 363, 0, {"MEAS:VOLT?"}, {"MEAS:CURR?"}},
      {"e3646a", 364, 1, {"INST:NSEL 1", "MEAS:VOLT?"}, {"INST:NSEL 1", "MEAS:CURR?"}},
      {"6652a", 665, 0, {"MEAS:VOLT?"}, {"MEAS:CURR?"}},
      {"6632b", 6633, 0, {"MEAS:VOLT?"}, {"MEAS:CURR?"}},
      {"6632a", 663, 0, {"VOUT?"}, {"IOUT?"}},
      {"6032a", 603, 0, {"VOUT?"}, {"IOUT?"}},
      {"n6700b", 6700, 2, {"MEAS:VOLT? (@2)"}, {"MEAS:CURR? (@2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    SingleChanDCInstrument dc = identified(c.target, c.type, c.channel);  // a 1 kOhm load
    source_5v(&dc);
    // This clears the setup traffic so that the first sent() holds only the voltage reading's
    // commands. The second forget() does the same for the current reading.
    forget();
    double v = -1.0, ma = -1.0;
    EXPECT_EQ(MeasSingleSupplyVolts(&dc, &v), 0);
    EXPECT_EQ(sent(), c.volts);
    forget();
    EXPECT_EQ(MeasSingleSupplyCurrent(&dc, &ma), 0);
    EXPECT_EQ(sent(), c.current);
    EXPECT_NEAR(v, 5.0, 1e-9);
    // The current comes back in milliamps: 5 V / 1000 Ohm = 0.005 A, which is reported as 5.0.
    EXPECT_NEAR(ma, 5.0, 1e-9);
    double v2 = -1.0, ma2 = -1.0;
    // With bias_type 0, DCMeasDevice fills both the volts and the milliamps in one call.
    EXPECT_EQ(DCMeasDevice(&dc, &v2, &ma2, 0, 0), 0);
    EXPECT_NEAR(v2, 5.0, 1e-9);
    EXPECT_NEAR(ma2, 5.0, 1e-9);
    EXPECT_TRUE(popups().empty());
  }
}

TEST_F(DcTest, TheE364xsSecondOutputIsSetAndReadOnItself) {
  // Output 1 at 5 V, then output 2 at 3 V: each keeps its own level, each reads its own.
  SingleChanDCInstrument one = identified("e3646a", 364);
  ASSERT_EQ(one.channel, 1);
  source_5v(&one);
  // The copy shares the session and differs only in channel, so every command for it must select
  // output 2 first.
  SingleChanDCInstrument two = one;
  two.channel = 2;
  forget();
  // The expected sent list has no reset, and output 1 is checked afterwards to still hold its 5 V.
  ASSERT_EQ(SetUpSingleSupplyNoReset(&two, 0.5, 20.0), 0);
  ASSERT_EQ(BiasSingleSupply(&two, 3.0), 0);
  ASSERT_EQ(SingleSupplyState(&two, 1), 0);
  // Each of the three calls sends its own "INST:NSEL 2" before its command rather than relying on
  // the last selection.
  EXPECT_EQ(sent(), (Commands{"INST:NSEL 2", "VOLT:PROT 20.0000", "CURR 0.5000", "INST:NSEL 2", "VOLT 3.00",
                              "INST:NSEL 2", ":OUTP ON"}));
  EXPECT_DOUBLE_EQ(supply().output(2).volts, 3.0);
  EXPECT_TRUE(supply().output(2).on);
  EXPECT_DOUBLE_EQ(supply().output(1).volts, 5.0);
  forget();
  double v2 = -1.0, v1 = -1.0, ma2 = -1.0;
  EXPECT_EQ(MeasSingleSupplyVolts(&two, &v2), 0);
  EXPECT_EQ(MeasSingleSupplyCurrent(&two, &ma2), 0);
  EXPECT_EQ(MeasSingleSupplyVolts(&one, &v1), 0);
  // Reading through one after two shows the selection switching back to 1 before "MEAS:VOLT?".
  EXPECT_EQ(sent(), (Commands{"INST:NSEL 2", "MEAS:VOLT?", "INST:NSEL 2", "MEAS:CURR?", "INST:NSEL 1", "MEAS:VOLT?"}));
  EXPECT_NEAR(v2, 3.0, 1e-9);
  EXPECT_NEAR(ma2, 3.0, 1e-9);  // the 1 kOhm load
  EXPECT_NEAR(v1, 5.0, 1e-9);
  forget();
  // A single off command on output 2 turns off both outputs of the simulated E364x.
  EXPECT_EQ(PowerOffDevice(&two, 0), 0);
  EXPECT_EQ(sent(), (Commands{"INST:NSEL 2", ":OUTP OFF"}));
  EXPECT_FALSE(supply().output(2).on);
  EXPECT_FALSE(supply().output(1).on);  // the E364x's one output switch serves both
  EXPECT_EQ(supply().unknown_commands(), Commands{});
  EXPECT_TRUE(popups().empty());
}

// Each reply is parsed in the form of its family. Some worked cases: the 24xx reply "1.234E-03" A
// becomes 1.234 mA. "IOUT  0.125" becomes 125.0 mA after the mnemonic. In
// "NSDCV+01.0000E+00,NMDCI+1.2345E-03" the sourced value is the voltage and the measured one the
// current. The 236 overflow flag still yields 9.9999E+03 A, which is 9999900 mA.
TEST_F(DcTest, RepliesAreReadInEachFamilysForm) {
  struct Case {
    const char* what;
    int type;
    std::map<std::string, std::string> replies;
    bool current;  // the current reading (else the voltage)
    double value;
  };
  const Case cases[] = {
      {"24xx in A", 24, {{"READ?", "1.234E-03"}}, true, 1.234},
      {"24xx, first of its elements", 24, {{":READ?", "+2.000000E+00,+1.000000E-03,+9.910000E+37"}}, false, 2.0},
      {"603x led by its mnemonic", 603, {{"VOUT?", "VOUT 12.345"}}, false, 12.345},
      {"603x current", 603, {{"IOUT?", "IOUT  0.125"}}, true, 125.0},
      {"663x plain", 663, {{"IOUT?", "  0.5000"}}, true, 500.0},
      {"N67xx", 6700, {{"MEAS:CURR? (@1)", "+1.500000E-02"}}, true, 15.0},
      {"236 voltage source", 236, {{"G5,1,0X", "NSDCV+01.0000E+00,NMDCI+1.2345E-03"}}, false, 1.0},
      {"236 voltage source, its current", 236, {{"G5,1,0X", "NSDCV+01.0000E+00,NMDCI+1.2345E-03"}}, true, 1.2345},
      {"236 current source", 236, {{"G5,1,0X", "NSDCI+1.0000E-03,NMDCV+02.5000E+00"}}, true, 1.0},
      {"236 current source, its voltage", 236, {{"G5,1,0X", "NSDCI+1.0000E-03,NMDCV+02.5000E+00"}}, false, 2.5},
      {"236 overflow", 236, {{"G5,1,0X", "OSDCV+01.0000E+00,OMDCI+9.9999E+03"}}, true, 9999900.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scripted(c.replies);
    // The handle is opened at channel 1 without identification, which is why the N67xx query
    // carries "(@1)".
    SingleChanDCInstrument dc = open(c.type, 1);
    double value = -1.0;
    EXPECT_EQ(c.current ? MeasSingleSupplyCurrent(&dc, &value) : MeasSingleSupplyVolts(&dc, &value), 0);
    EXPECT_NEAR(value, c.value, 1e-9);
    EXPECT_TRUE(popups().empty());
    // This loop has no SetUp, so forget() keeps each case's sent list and popups separate.
    forget();
  }
}

// A reply with no usable number makes the reading return -1 and leaves the caller's value at its
// sentinel of 7.0. Only the 236 parse failures raise a popup, titled "DCMeasDevice:".
TEST_F(DcTest, ARepliesWithoutANumberLeaveTheValueAsItWas) {
  struct Case {
    const char* what;
    int type;
    std::map<std::string, std::string> replies;
    bool current;
    std::string popup;  // the 236's parse popup (title DCMeasDevice:), or none
  };
  const Case cases[] = {
      {"E363x current", 363, {{"MEAS:CURR?", "garbage"}}, true, ""},
      {"E363x voltage", 363, {{"MEAS:VOLT?", ""}}, false, ""},
      {"24xx current", 24, {{"READ?", "no number"}}, true, ""},
      {"24xx voltage", 24, {{":READ?", "nan"}}, false, ""},
      // SCPI's not-a-number and infinities: the bias search would take them for a current.
      {"24xx current not-a-number", 24, {{"READ?", "+9.910000E+37"}}, true, ""},
      {"E363x current infinity", 363, {{"MEAS:CURR?", "-9.9E37"}}, true, ""},
      {"603x without its number", 603, {{"VOUT?", "VOUT"}}, false, ""},
      {"603x number without mnemonic", 603, {{"VOUT?", "12.5"}}, false, ""},
      {"26xx", 26, {{"print(smua.measure.i())", "nil"}}, true, ""},
      {"236 empty", 236, {{"G5,1,0X", ""}}, true, "Error parsing Keithley 236 data string query."},
      {"236 one number", 236, {{"G5,1,0X", "NSDCV+1.0"}}, false, "Error parsing Keithley 236 data string query."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scripted(c.replies);
    SingleChanDCInstrument dc = open(c.type, 1);
    MeasSingleSupplyVolts(&dc, nullptr);  // leaves its own label behind
    // This clears the unchecked call's exchange and any popup it raised, so only the checked
    // call's effects are compared.
    forget();
    double value = 7.0;
    EXPECT_EQ(c.current ? MeasSingleSupplyCurrent(&dc, &value) : MeasSingleSupplyVolts(&dc, &value), -1);
    EXPECT_DOUBLE_EQ(value, 7.0);
    if (c.popup.empty()) {
      EXPECT_TRUE(popups().empty());
    } else {
      ASSERT_EQ(popups().size(), 1u);
      EXPECT_EQ(popups()[0].title, "DCMeasDevice:");
      EXPECT_EQ(popups()[0].text, c.popup);
    }
    forget();
  }
}

TEST_F(DcTest, Keithley236ReadsBothSourceModes) {
  SingleChanDCInstrument dc = identified("k236", 236);  // a 1 kOhm load
  // In voltage-source mode, 2 V across the 1 kOhm load reads 2.0 V and 2.0 mA.
  ASSERT_EQ(SetUpSingleSupply(&dc, 0.01, 10.0), 0);
  ASSERT_EQ(BiasSingleSupply(&dc, 2.0), 0);
  ASSERT_EQ(SingleSupplyState(&dc, 1), 0);
  double v = 0, ma = 0;
  ASSERT_EQ(DCMeasDevice(&dc, &v, &ma, 0, 0), 0);
  EXPECT_NEAR(v, 2.0, 1e-9);
  EXPECT_NEAR(ma, 2.0, 1e-9);

  // SetUpSingleSupplyCurr switches to current sourcing. 3 mA into 1 kOhm then reads 3.0 V and 3.0
  // mA.
  ASSERT_EQ(SetUpSingleSupplyCurr(&dc, 1e-3, 20.0, 0), 0);
  ASSERT_EQ(BiasSingleSupplyCurr(&dc, 3e-3), 0);
  forget();
  ASSERT_EQ(DCMeasDevice(&dc, &v, &ma, 0, 0), 0);
  EXPECT_NEAR(v, 3.0, 1e-9);
  EXPECT_NEAR(ma, 3.0, 1e-9);
  // Each reading makes its own data-string query, so DCMeasDevice makes two. The second reply has
  // the current-source form, with the source current first and the measured voltage after it.
  ASSERT_EQ(exchanges().size(), 2u);
  EXPECT_EQ(exchanges()[1].reply, "NSDCI+03.0000E-03,NMDCV+3.0000E+00");
  EXPECT_TRUE(supply().errors().empty());
}

// DCMeasDevice accepts only bias_type 0 and prints the refusal when debug is on. A type-0 handle
// also refuses bias 1 but returns 0 for bias 0, sending nothing.
TEST_F(DcTest, DCMeasDeviceChecksItsBiasTypeAndNamesTheFailure) {
  SingleChanDCInstrument dc = identified("e3632a", 363);
  double v = 1.0, ma = 1.0;
  EXPECT_EQ(debug_output([&] { EXPECT_EQ(DCMeasDevice(&dc, &v, &ma, 1, 0), -1); }),
            "DCMeasDevice: illegal 'bias_type'\n");
  SingleChanDCInstrument none{};
  EXPECT_EQ(DCMeasDevice(&none, &v, &ma, 1, 0), -1);
  EXPECT_EQ(DCMeasDevice(&none, &v, &ma, 0, 0), 0);
  EXPECT_TRUE(sent().empty());

  // Only the voltage query answers. The volts arrive as 5.0, the current read then fails with -1,
  // and ma keeps 1.0.
  scripted({{"MEAS:VOLT?", "+5.0"}});  // no current reading
  SingleChanDCInstrument silent = open(363);
  EXPECT_EQ(debug_output([&] { EXPECT_EQ(DCMeasDevice(&silent, &v, &ma, 0, 0), -1); }),
            "DCMeasDevice: Error communicating with hardware\n");
  EXPECT_DOUBLE_EQ(v, 5.0);
  EXPECT_DOUBLE_EQ(ma, 1.0);
}

// With the ohms function set up on a 1000 Ohm range, both source meters read the 470 Ohm bench
// load, each with its own command pair.
TEST_F(DcTest, ResistanceIsReadOnTheSourceMeters) {
  struct Case {
    const char* target;
    int type;
    double range;
    Commands reading;
  };
  const Case cases[] = {
      {"k2420?load=470", 24, 1000.0, {":FORM:ELEM:SENS RES", "READ?"}},
      {"k2602?load=470", 26, 1000.0, {"*TRG", "print(smua.measure.r())"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    SingleChanDCInstrument dc = identified(c.target, c.type);
    ASSERT_EQ(SetUpSingleSupplyResistance(&dc, c.range, 1), 0);
    ASSERT_EQ(SingleSupplyState(&dc, 1), 0);
    forget();
    double ohms = 0.0;
    EXPECT_EQ(MeasSingleSupplyResistance(&dc, &ohms), 0);
    EXPECT_NEAR(ohms, 470.0, 1e-6);
    EXPECT_EQ(sent(), c.reading);
  }
  // Without its ohms function a 24xx answers not-a-number for the resistance: none is read.
  SetUp();
  SingleChanDCInstrument bare = identified("k2420?load=470", 24);
  ASSERT_EQ(SingleSupplyState(&bare, 1), 0);
  double unread = 3.0;
  EXPECT_EQ(MeasSingleSupplyResistance(&bare, &unread), -1);
  EXPECT_DOUBLE_EQ(unread, 3.0);
  SetUp();
  SingleChanDCInstrument e = identified("e3632a", 363);
  // status is cleared first so that the refusal's setting of -1 is observed. The same message also
  // lands in buf.
  status = 0;
  double ohms = 3.0;
  EXPECT_EQ(debug_output([&] { EXPECT_EQ(MeasSingleSupplyResistance(&e, &ohms), -1); }),
            "MeasSingleSupply: Software cannot talk to this instrument\n");
  EXPECT_EQ(status, -1);
  EXPECT_STREQ(buf, "MeasSingleSupply: Software cannot talk to this instrument\n");
  EXPECT_DOUBLE_EQ(ohms, 3.0);
  SingleChanDCInstrument none{};
  // A type-0 handle returns 0 for a resistance reading without sending anything.
  EXPECT_EQ(MeasSingleSupplyResistance(&none, &ohms), 0);
  SingleChanDCInstrument unknown = e;
  // Type 36 is no family code, so both readings refuse with -1 before any command is sent.
  unknown.type = 36;
  EXPECT_EQ(MeasSingleSupplyVolts(&unknown, &ohms), -1);
  EXPECT_EQ(MeasSingleSupplyCurrent(&unknown, &ohms), -1);
  EXPECT_TRUE(sent().empty());
}

// While gGpib is 0, each reading and the compliance check return 0 with nothing sent. The caller's
// 4.0 and 6.0 survive unchanged.
TEST_F(DcTest, ReadingsWithTheBusOffLeaveTheValues) {
  SingleChanDCInstrument dc = identified("k236", 236);
  SingleChanDCInstrument e = identified("e3632a", 363);
  gGpib = 0;
  double v = 4.0, ma = 6.0;
  EXPECT_EQ(MeasSingleSupplyVolts(&e, &v), 0);
  EXPECT_EQ(MeasSingleSupplyCurrent(&e, &ma), 0);
  EXPECT_EQ(DCMeasDevice(&dc, &v, &ma, 0, 0), 0);
  EXPECT_EQ(CheckForCompliance(&e), 0);
  gGpib = 1;
  EXPECT_DOUBLE_EQ(v, 4.0);
  EXPECT_DOUBLE_EQ(ma, 6.0);
  EXPECT_TRUE(sent().empty());
}

// The load draws 5 mA at 5 V, so a 1 mA limit trips the 24xx and 26xx and a 10 mA limit does not.
// The other families return without a query, most with 0 even at 1 mA. The 603x and N67xx return
// -1 and print the refusal.
TEST_F(DcTest, ComplianceTripsOnTheSourceMetersOnly) {
  struct Case {
    const char* target;
    int type;
    int channel;
    double limit;  // A
    int result;
    Commands sent;
    std::string trace;
  };
  const std::string tripped = "CheckForCompliance: Overcurrent tripped.\n";
  const std::string refused = "CheckForCompliance: Software cannot talk to this instrument\n";
  const Case cases[] = {
      // 5 V into 1 kOhm draws 5 mA.
      {"k2420", 24, 0, 0.001, -1, {":SENS:CURR:PROT:TRIP?"}, tripped},
      {"k2420", 24, 0, 0.01, 0, {":SENS:CURR:PROT:TRIP?"}, ""},
      {"k2602", 26, 0, 0.001, -1, {"print (smua.source.compliance)"}, tripped},
      {"k2602", 26, 0, 0.01, 0, {"print (smua.source.compliance)"}, ""},
      {"k236", 236, 0, 0.001, 0, {}, ""},
      {"e3632a", 363, 0, 0.001, 0, {}, ""},
      {"e3646a", 364, 1, 0.001, 0, {}, ""},
      {"6632a", 663, 0, 0.001, 0, {}, ""},
      {"6652a", 665, 0, 0.001, 0, {}, ""},
      {"6632b", 6633, 0, 0.001, 0, {}, ""},
      // No query: the family cannot be asked, refused although nothing tripped.
      {"6032a", 603, 0, 0.001, -1, {}, refused},
      {"n6700b", 6700, 1, 0.001, -1, {}, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + std::string(" at ") + std::to_string(c.limit));
    SetUp();
    SingleChanDCInstrument dc = identified(c.target, c.type, c.channel);
    ASSERT_EQ(SetUpSingleSupplyNoReset(&dc, c.limit, 20.0), 0);
    ASSERT_EQ(BiasSingleSupply(&dc, 5.0), 0);
    ASSERT_EQ(SingleSupplyState(&dc, 1), 0);
    forget();
    // The compliance result and the debug trace are checked together. A trip prints "Overcurrent
    // tripped." and a pass prints nothing.
    EXPECT_EQ(debug_output([&] { EXPECT_EQ(CheckForCompliance(&dc), c.result); }), c.trace);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_TRUE(popups().empty());
  }
}

// For the 24xx only the reply's leading integer counts: "0" and "0.5" pass, while "+1", "tripped"
// and silence give -1. For the 26xx only "false" passes among the replies shown.
TEST_F(DcTest, ComplianceFailsOnAReplyThatSaysNeither) {
  struct Case {
    int type;
    std::map<std::string, std::string> replies;
    int result;
  };
  const Case cases[] = {
      {24, {{":SENS:CURR:PROT:TRIP?", "0"}}, 0},
      {24, {{":SENS:CURR:PROT:TRIP?", "+1"}}, -1},
      {24, {{":SENS:CURR:PROT:TRIP?", "0.5"}}, 0},  // its leading integer
      {24, {{":SENS:CURR:PROT:TRIP?", "tripped"}}, -1},
      {24, {}, -1},  // no answer
      {26, {{"print (smua.source.compliance)", "false"}}, 0},
      {26, {{"print (smua.source.compliance)", "true"}}, -1},
      {26, {{"print (smua.source.compliance)", " true"}}, -1},
      {26, {{"print (smua.source.compliance)", "nil"}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.replies));
    scripted(c.replies);
    SingleChanDCInstrument dc = open(c.type);
    EXPECT_EQ(CheckForCompliance(&dc), c.result);
    EXPECT_TRUE(popups().empty());
  }
  SingleChanDCInstrument unknown{};
  unknown.type = 36;
  // Type 36 refuses with -1, while a type-0 handle returns 0.
  EXPECT_EQ(CheckForCompliance(&unknown), -1);
  SingleChanDCInstrument none{};
  EXPECT_EQ(CheckForCompliance(&none), 0);
}

TEST_F(DcTest, OutputStateInEachFamilysCommands) {
  struct Case {
    const char* target;
    int type;
    int channel;
    Commands on, off;
  };
  const Case cases[] = {
      {"k2420", 24, 0, {":OUTP:STAT ON"}, {":OUTP:STAT OFF"}},
      {"k2602", 26, 0, {"smua.source.output = smua.OUTPUT_ON"}, {"smua.source.output = smua.OUTPUT_OFF"}},
      {"k236", 236, 0, {"N1X"}, {"N0X"}},
      {"e3632a", 363, 0, {":OUTP ON"}, {":OUTP OFF"}},
      {"e3646a", 364, 1, {"INST:NSEL 1", ":OUTP ON"}, {"INST:NSEL 1", ":OUTP OFF"}},
      {"6652a", 665, 0, {":OUTP ON"}, {":OUTP OFF"}},
      {"6632b", 6633, 0, {":OUTP ON"}, {":OUTP OFF"}},
      {"6632a", 663, 0, {"OUT 1"}, {"OUT 0"}},
      {"6032a", 603, 0, {"OUT 1"}, {"OUT 0"}},
      {"n6700b", 6700, 4, {"OUTP ON,(@4)"}, {"OUTP OFF,(@4)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    SingleChanDCInstrument dc = identified(c.target, c.type, c.channel);
    // The simulated supply numbers its outputs from 1, so families that keep channel 0 are checked
    // on output 1.
    const int n = c.channel ? c.channel : 1;
    EXPECT_EQ(SingleSupplyState(&dc, 1), 0);
    EXPECT_EQ(sent(), c.on);
    EXPECT_TRUE(supply().output(n).on);
    forget();
    EXPECT_EQ(PowerOffDevice(&dc, 0), 0);
    EXPECT_EQ(sent(), c.off);
    EXPECT_FALSE(supply().output(n).on);
    forget();
    // States other than 0 and 1 are refused without sending anything.
    EXPECT_EQ(SingleSupplyState(&dc, 2), -1);
    EXPECT_EQ(SingleSupplyState(&dc, -1), -1);
    EXPECT_TRUE(sent().empty());
  }
}

// PowerOffDevice accepts only bias_type 0. For an unknown type it goes through SingleSupplyState,
// which is why both messages print. A type-0 handle returns 0 for state 1 but still refuses state
// 3.
TEST_F(DcTest, OutputStateRefusals) {
  SingleChanDCInstrument dc = identified("e3632a", 363);
  EXPECT_EQ(debug_output([&] { EXPECT_EQ(PowerOffDevice(&dc, 2), -1); }), "PowerOffDevice: illegal 'bias_type'\n");
  SingleChanDCInstrument unknown = dc;
  unknown.type = 36;
  EXPECT_EQ(debug_output([&] { EXPECT_EQ(SingleSupplyState(&unknown, 1), -1); }),
            "SingleSupplyState: Software cannot talk to this instrument\n");
  EXPECT_EQ(debug_output([&] { EXPECT_EQ(PowerOffDevice(&unknown, 0), -1); }),
            "SingleSupplyState: Software cannot talk to this instrument\n"
            "PowerOffDevice: Error communicating with hardware\n");
  SingleChanDCInstrument none{};
  EXPECT_EQ(SingleSupplyState(&none, 1), 0);
  EXPECT_EQ(SingleSupplyState(&none, 3), -1);
  EXPECT_EQ(PowerOffDevice(&none, 0), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(popups().empty());
}

// The Keithley 24xx and 26xx turn sense, terminal and pulse calls into commands. The other
// families shown return 0 and send nothing. For the pulse, width 0.001 s and period 0.01 s give a
// delay of 0.01 - 0.001 = 0.009 s.
TEST_F(DcTest, SenseTerminalsAndPulseOnTheKeithleys) {
  struct Case {
    const char* target;
    int type;
    std::function<int(SingleChanDCInstrument*)> call;
    Commands sent;
  };
  auto sense = [](int remote) { return [=](SingleChanDCInstrument* dc) { return SingleSupplySense(dc, remote); }; };
  auto terminals = [](int sel) { return [=](SingleChanDCInstrument* dc) { return TerminalSelection(dc, sel); }; };
  auto pulse = [](double w, double p) {
    return [=](SingleChanDCInstrument* dc) { return SetupSingleSupplyPulse(dc, w, p); };
  };
  const Case cases[] = {
      {"k2420", 24, sense(1), {":SYST:RSEN 1"}},
      {"k2420", 24, sense(0), {":SYST:RSEN 0"}},
      {"k2602", 26, sense(7), {"smua.sense = smua.SENSE_REMOTE"}},
      {"k2602", 26, sense(0), {"smua.sense = smua.SENSE_LOCAL"}},
      {"e3632a", 363, sense(1), {}},
      {"k2420", 24, terminals(1), {":SYST:FRSW REAR"}},
      {"k2420", 24, terminals(2), {":SYST:FRSW FRONT"}},
      {"k2420", 24, terminals(0), {":SYST:FRSW FRONT"}},
      {"k2602", 26, terminals(1), {}},
      {"k2430", 24, pulse(0.001, 0.01),
       {":SOUR:FUNC:SHAP PULS", ":SOUR:PULS:WIDT 0.001000", ":SOUR:PULS:DEL 0.009000", ":ARM:COUN INF"}},
      {"k2602", 26, pulse(0.001, 0.01), {}},
      {"6032a", 9999, sense(1), {}},
      {"6032a", 9999, terminals(1), {}},
      {"6032a", 9999, pulse(0.001, 0.01), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + testing::PrintToString(c.sent));
    SetUp();
    // Type 9999 is not identified. The plain struct gets only the type, and on_bench still
    // provides a simulated instrument to record that nothing was sent.
    SingleChanDCInstrument dc = c.type == 9999 ? SingleChanDCInstrument{} : identified(c.target, c.type);
    if (c.type == 9999) {
      on_bench(c.target);
      dc.type = 9999;
    }
    EXPECT_EQ(c.call(&dc), 0);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_TRUE(supply().unknown_commands().empty());
  }
  // What the supplies made of it.
  SetUp();
  SingleChanDCInstrument k = identified("k2430", 24);
  ASSERT_EQ(SingleSupplySense(&k, 1), 0);
  ASSERT_EQ(TerminalSelection(&k, 1), 0);
  ASSERT_EQ(SetupSingleSupplyPulse(&k, 0.001, 0.01), 0);
  const auto out = supply().output(1);
  EXPECT_TRUE(out.remote_sense);
  EXPECT_TRUE(out.rear_terminals);
  EXPECT_TRUE(out.pulsed);
  EXPECT_DOUBLE_EQ(out.pulse_width, 0.001);
  EXPECT_DOUBLE_EQ(out.pulse_delay, 0.009);
  EXPECT_TRUE(out.arm_infinite);
}
