// Set-up, correction frequency, measurement, frequency query, speed and range.
#include <cmath>

#include "pm_fixture.h"
#include "r7650_instrument.h"

using Commands = std::vector<std::string>;

// Each row checks the exact commands and clock waits of one SetUpPowerMeter call. reset=1 adds a
// leading *RST and one 2.0 wait. Mode 2 mostly adds a reference-oscillator command and a 50 MHz
// step before the requested frequency, and mode 1 sends only the frequency. Units differ by
// family: for 800 MHz the NRP sends "800000000.000000", the 4532 sends "0.800000", and the others
// send MHz. The 4418 accepts channel 2, but its commands carry no channel.
TEST_F(PmTest, SetUpSendsEachFamilysSequence) {
  struct Case {
    const char* target;
    int type;
    short channel;
    int mode;
    int reset;
    Commands commands;
  };
  const Case cases[] = {
      {"e4418b", 4418, 1, 2, 1,
       {"*RST", "INIT:CONT OFF", "OUTP:ROSC:STAT 0", "FREQ 50.000000MHZ", "FREQ 800.000000MHZ"}},
      {"e4418b", 4418, 2, 2, 0, {"INIT:CONT OFF", "OUTP:ROSC:STAT 0", "FREQ 50.000000MHZ", "FREQ 800.000000MHZ"}},
      {"nrp", 1000, 1, 2, 1,
       {"*RST", "INIT:CONT OFF", "OUTP:ROSC:STAT OFF", "SENS1:FREQ 50000000.000000", "SENS1:FREQ 800000000.000000"}},
      {"nrp-b5", 1000, 3, 1, 0, {"INIT:CONT OFF", "SENS3:FREQ 800000000.000000"}},
      {"e4419b", 4419, 2, 2, 0,
       {"INIT2:CONT OFF", "OUTP:ROSC:STAT 0", "SENS2:FREQ 50.000000MHZ", "SENS2:FREQ 800.000000MHZ"}},
      {"e4417a", 4417, 1, 1, 0, {"INIT1:CONT OFF", "SENS1:FREQ 800.000000MHZ"}},
      {"n1912a", 1912, 1, 2, 0,
       {"INIT1:CONT ON", "OUTP:ROSC:STAT 0", "SENS1:FREQ 50.000000MHZ", "SENS1:FREQ 800.000000MHZ"}},
      {"8652a", 8652, 2, 1, 0, {"BE FM 2 EN", "BE FR 800.000000 MZ"}},
      {"8652a", 8652, 1, 2, 0, {"OC0", "AE FR 50.000000 MZ", "AE FR 800.000000 MZ"}},
      {"ml2438a", 2438, 2, 1, 0, {"CHCFG 2,B", "OFFTYP B, OFF", "AVG B, RPT, 16", "TR0", "CFFRQ B,800.000000MHZ"}},
      {"ml2438a", 2438, 1, 2, 0,
       {"CHCFG 1,A", "OFFTYP A, OFF", "AVG A, RPT, 32", "TR0", "CFFRQ A,50.000000MHZ", "CFFRQ A,800.000000MHZ"}},
      {"4532", 4532, 1, 1, 0, {"SENS1:FILT:TIM 0.02", "INIT1:CONT ON", "SENS1:CORR:FREQ 0.800000"}},
      {"4532", 4532, 2, 2, 0,
       {"SENS2:FILT:TIM 0.10", "SENS2:CORR:FREQ 0.050000", "INIT2:CONT ON", "OUTP:INT:SIGNAL OFF",
        "SENS2:CORR:FREQ 0.050000", "SENS2:CORR:FREQ 0.800000"}},
      {"4532", 4532, 1, 3, 0, {"INIT1:CONT ON", "SENS1:CORR:FREQ 0.800000"}},  // another mode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " channel " + std::to_string(c.channel) + " mode " + std::to_string(c.mode));
    SetUp();
    // The meter is kept so the test can check that it met no command it did not recognise.
    auto& meter = on_bench(c.target);
    PowerMeterInstrument pm = open(c.type);
    wide_limits(pm);
    EXPECT_EQ(SetUpPowerMeter(&pm, c.channel, c.mode, c.reset, 800.0), 0);
    EXPECT_EQ(sent(), c.commands);
    EXPECT_TRUE(popups().empty());
    EXPECT_TRUE(meter.unknown_commands().empty());
    // Only reset rows expect a wait, a single 2.0.
    EXPECT_EQ(platform::clock::waits(), c.reset ? std::vector<double>{2.0} : std::vector<double>{});
  }
}

// All types are opened on one e4418b bench, since the channel check happens before anything is
// sent. The 4418 refuses channel 3 here but accepts channel 2 above.
TEST_F(PmTest, SetUpRefusesBadChannels) {
  struct Case {
    int type;
    short channel;
  };
  const Case cases[] = {{4418, 3}, {4419, 0}, {2438, 3}, {1000, 5}, {8652, -1}};
  on_bench("e4418b");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // forget() empties the sent and popup logs between rows; the size-1 popup check depends on
    // that.
    forget();
    PowerMeterInstrument pm = open(c.type);
    EXPECT_EQ(SetUpPowerMeter(&pm, c.channel, 2, 0, 800.0), -1);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popup(0).text, "SetUpPowerMeter: - Illegal channel value '" + std::to_string(c.channel) + "'\n");
    EXPECT_TRUE(sent().empty());
  }
  PowerMeterInstrument none{};
  // Type 0 returns 0 even for channel 9, because the channel check applies only to known families.
  EXPECT_EQ(SetUpPowerMeter(&none, 9, 2, 1, 800.0), 0) << "type 0";
}

// E9301A limits are 10 to 6000 MHz. A frequency outside them warns, naming the nearer limit, yet
// the command is still sent and 0 returned. With the bus off there is neither popup nor command.
TEST_F(PmTest, SetPMFreqRangeWarnings) {
  on_bench("e4418b?sensor1=E9301A");
  PowerMeterInstrument pm = open(4418);
  ASSERT_EQ(GetPowerMeterInfo(&pm), 0);
  forget();
  EXPECT_EQ(SetPMFreq(&pm, 8000.0, 1), 0);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popup(0).text, "SetPMFreq: 8000.000MHz frequency out of power sensor range of 6000.0.\n");
  EXPECT_EQ(sent(), Commands{"FREQ 8000.000000MHZ"}) << "sent all the same";

  forget();
  EXPECT_EQ(SetPMFreq(&pm, 5.0, 1), 0);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popup(0).text, "SetPMFreq: 5.000MHz frequency out of power sensor range of 10.0.\n");

  forget();
  gGpib = 0;
  EXPECT_EQ(SetPMFreq(&pm, 8000.0, 1), 0);
  EXPECT_TRUE(popups().empty());
  EXPECT_TRUE(sent().empty());
  gGpib = 1;

  // Channels the command does not carry must still name one of the record's.
  for (int ch : {0, 5}) {
    forget();
    EXPECT_EQ(SetPMFreq(&pm, 800.0, ch), -1);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popup(0).text, "SetPMFreq: Illegal channel value\n");
  }
  // This record is opened without identification; channel 3 is refused because the 4419 has only
  // two channels.
  PowerMeterInstrument e4419 = open(4419);
  forget();
  EXPECT_EQ(SetPMFreq(&e4419, 800.0, 3), -1);
  EXPECT_EQ(popup(0).text, "SetPMFreq: Illegal channel value\n");
}

// A failed reply returns -1, leaves the reading untouched and raises a popup starting with the
// shown prefix. The 4532 expects "status,reading", so a bare number fails. The SCPI values
// 9.91E+37 and ±9.9E37 are refused, while -9.8E+37 is returned as it stands.
TEST_F(PmTest, MeasurePMReplies) {
  struct Case {
    int type;
    const char* query;
    const char* reply;
    int result;
    double reading;  // NaN: untouched
  };
  const Case cases[] = {
      {4532, "READ1:CW:POW?", "0,-12.5", 0, -12.5},
      {4532, "READ1:CW:POW?", "-12.5", -1, NAN},        // no status before the reading
      {4418, "READ?", "-1.23400000E+01", 0, -12.34},
      {4418, "READ?", "garbage", -1, NAN},
      {4418, "READ?", "", -1, NAN},
      {4418, "READ?", "nan", -1, NAN},
      // SCPI's not-a-number and infinities are no measurement.
      {4418, "READ?", "+9.91000000E+37", -1, NAN},
      {4418, "READ?", "9.9E37", -1, NAN},
      {1000, "READ1?", "-9.900000E+37", -1, NAN},
      {4532, "READ1:CW:POW?", "0,9.91E+37", -1, NAN},
      {4418, "READ?", "-9.8E+37", 0, -9.8e37},  // a number, however unlikely
      {2438, "TR2 1", "No sensor", -1, NAN},
      {1000, "READ1?", "-3.5", 0, -3.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " -> " + c.reply);
    SetUp();
    scripted({{c.query, c.reply}});
    PowerMeterInstrument pm = open(c.type);
    // 99.0 is a sentinel that shows whether MeasurePM wrote the reading.
    double reading = 99.0;
    EXPECT_EQ(MeasurePM(&pm, &reading, 1), c.result);
    if (std::isnan(c.reading)) {
      EXPECT_EQ(reading, 99.0) << "the reading is left as it was";
      ASSERT_EQ(popups().size(), 1u);
      EXPECT_EQ(popup(0).text.rfind("MeasurePM: no reading in the power meter's reply", 0), 0u);
    } else {
      EXPECT_DOUBLE_EQ(reading, c.reading);
    }
  }
}

// "nan2=on" makes only channel 2 answer +9.91000000E+37; set_not_a_number(2, false) restores
// normal readings.
TEST_F(PmTest, AMeterThatCouldNotMeasureGivesNoReading) {
  // The bench's meter answers not-a-number on channel 2 only.
  sim::powermeter::PowerMeter& m = on_bench("e4419b?sensor2=E9300A&nan2=on");
  PowerMeterInstrument pm = open(4419);
  double reading = 99.0;
  EXPECT_EQ(MeasurePM(&pm, &reading, 1), 0);
  EXPECT_LT(reading, 0.0);
  reading = 99.0;
  EXPECT_EQ(MeasurePM(&pm, &reading, 2), -1);
  EXPECT_EQ(reading, 99.0);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popup(0).text, "MeasurePM: no reading in the power meter's reply '+9.91000000E+37'\n");
  m.set_not_a_number(2, false);
  EXPECT_EQ(MeasurePM(&pm, &reading, 2), 0);
}

// The exact query per family and the waits: only the N1912 aborts, waits 0.3 and then fetches. An
// empty input reads below -40.
TEST_F(PmTest, MeasurePMQueriesAndChannels) {
  struct Case {
    const char* target;
    int type;
    int channel;
    Commands commands;
  };
  const Case cases[] = {
      {"e4418b", 4418, 2, {"READ?"}},  // the E4418 ignores the channel
      {"e4417a?sensor2=E9300A", 4417, 2, {"READ2:POW:AC?"}},
      {"e4419b?sensor2=E9300A", 4419, 2, {"READ2?"}},
      {"n1912a", 1912, 1, {"ABOR1;", "FETCH1?"}},
      {"nrp-b5?sensor3=NRP-Z21", 1000, 3, {"READ3?"}},
      {"8652a?sensor2=80301A", 8652, 2, {"BP", "TR2"}},
      {"ml2438a", 2438, 1, {"TR2 1"}},
      {"4532?sensor2=57540", 4532, 2, {"READ2:CW:POW?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    on_bench(c.target);
    PowerMeterInstrument pm = open(c.type);
    double reading = 99.0;
    EXPECT_EQ(MeasurePM(&pm, &reading, c.channel), 0);
    EXPECT_EQ(sent(), c.commands);
    EXPECT_LT(reading, -40.0) << "nothing on the input: the sensor's noise";
    EXPECT_EQ(platform::clock::waits(), c.type == 1912 ? std::vector<double>{0.3} : std::vector<double>{});
  }

  SetUp();
  on_bench("e4419b");
  PowerMeterInstrument pm = open(4419);
  double reading = 1.0;
  EXPECT_EQ(MeasurePM(&pm, &reading, 3), -1);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popup(0).text, "MeasurePM: Illegal channel value\n");
  EXPECT_TRUE(sent().empty());

  gGpib = 0;
  EXPECT_EQ(MeasurePM(&pm, &reading, 1), 0);
  // With the bus off, the reading is set to 0.0 and 0 is returned, whereas type 0 below leaves it
  // at 5.0.
  EXPECT_EQ(reading, 0.0);
  gGpib = 1;
  PowerMeterInstrument none{};
  reading = 5.0;
  EXPECT_EQ(MeasurePM(&none, &reading, 1), 0);
  EXPECT_EQ(reading, 5.0);
}

// The frequency is set to 1234.5 MHz and then queried. QueryPMFreq returns 0 when the meter's
// value matches the expected one and 1 when it differs (1234.6). With the bus off it returns 0 and
// sends nothing. An empty, unreadable or not-a-number reply returns -1.
TEST_F(PmTest, QueryPMFreqComparesInTheMetersUnit) {
  struct Case {
    const char* target;
    int type;
    short channel;
    Commands query;
  };
  const Case cases[] = {
      {"e4418b", 4418, 1, {"SENS:FREQ?"}},
      {"e4419b?sensor2=E9300A", 4419, 2, {"SENS2:FREQ?"}},
      {"n1912a", 1912, 1, {"SENS1:FREQ?"}},
      {"nrp", 1000, 1, {"SENS1:FREQ?"}},
      {"4532", 4532, 1, {"SENS1:CORR:FREQ?"}},
      {"ml2438a?sensor2=MA2472D", 2438, 2, {"CFFRQ B?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    on_bench(c.target);
    PowerMeterInstrument pm = open(c.type);
    wide_limits(pm);
    ASSERT_EQ(SetPMFreq(&pm, 1234.5, c.channel), 0);
    forget();
    EXPECT_EQ(QueryPMFreq(&pm, 1234.5, c.channel), 0);
    EXPECT_EQ(sent(), c.query);
    EXPECT_EQ(QueryPMFreq(&pm, 1234.6, c.channel), 1);
    // With the bus off nothing is asked, and the operation reports success.
    forget();
    gGpib = 0;
    EXPECT_EQ(QueryPMFreq(&pm, 1234.6, c.channel), 0);
    gGpib = 1;
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(popups().empty());
  }
  // A reply that holds no frequency, or not-a-number, is no "differs".
  for (const char* reply : {"", "junk", "9.91E+37", "-9.9E37"}) {
    SCOPED_TRACE(reply);
    SetUp();
    scripted({{"SENS:FREQ?", reply}});
    PowerMeterInstrument pm = open(4418);
    EXPECT_EQ(QueryPMFreq(&pm, 800.0, 1), -1);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popup(0).text, "QueryPMFreq: no frequency in the power meter's reply\n");
  }
  SetUp();
  on_bench("8652a");
  PowerMeterInstrument pm = open(8652);
  // The 8652 returns 1 without sending a query. Switching the same record to 4419 makes channel 3
  // illegal, and that popup includes the channel value.
  EXPECT_EQ(QueryPMFreq(&pm, 800.0, 1), 1);
  EXPECT_TRUE(sent().empty());
  pm.type = 4419;
  EXPECT_EQ(QueryPMFreq(&pm, 800.0, 3), -1);
  EXPECT_EQ(popups().back().text, "QueryPMFreq: - Illegal channel value '3'\n");
}

// On the NRP, speed 1 sends FAST and 0 sends NORM, and the range goes to the given channel. Speed
// on the 4418 sends nothing but still returns 0, and the range command goes out even for type 0.
TEST_F(PmTest, SpeedAndRange) {
  on_bench("nrp");
  PowerMeterInstrument pm = open(1000);
  EXPECT_EQ(SetPMSpeed(&pm, 1), 0);
  EXPECT_EQ(SetPMSpeed(&pm, 0), 0);
  EXPECT_EQ(SetPMRange(&pm, 2, 1), 0);
  EXPECT_EQ(sent(), (Commands{"SYST:SPE FAST", "SYST:SPE NORM", "SENS2:POW:AC:RANG 1"}));
  pm.type = 4418;
  forget();
  EXPECT_EQ(SetPMSpeed(&pm, 1), 0);
  EXPECT_TRUE(sent().empty()) << "no speed setting but on the NRP";
  pm.type = 0;
  EXPECT_EQ(SetPMRange(&pm, 1, 0), 0) << "sent whatever the type";
  EXPECT_EQ(sent(), Commands{"SENS1:POW:AC:RANG 0"});
}

TEST_F(PmTest, TypeZeroSendsNothing) {
  on_bench("e4418b");
  PowerMeterInstrument pm{};
  // The record borrows a live handle from an opened 4418, but its type stays 0. Every operation
  // still returns 0 with nothing sent and no popup.
  pm.handle = open(4418).handle;
  double r = 3.0;
  EXPECT_EQ(SetUpPowerMeter(&pm, 1, 2, 1, 800.0), 0);
  EXPECT_EQ(SetPMFreq(&pm, 800.0, 1), 0);
  EXPECT_EQ(MeasurePM(&pm, &r, 1), 0);
  EXPECT_EQ(QueryPMFreq(&pm, 800.0, 1), 0);
  EXPECT_EQ(SetPMSpeed(&pm, 1), 0);
  EXPECT_EQ(GetSensorLimits(&pm), 0);
  EXPECT_EQ(CheckStatusEPM(&pm), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(popups().empty());
}

// The station as the calibration programs use it: the R7650's RF port through a 20 dB pad to
// channel 1 of the E4418B.
TEST_F(PmTest, MeterReadsTheGeneratorThroughThePad) {
  // The generator's shared unit is cabled to the meter, so the meter reads the generator's real
  // output.
  sim::r7650::register_devices();
  auto gen = sim::bench().instrument("r7650");
  ASSERT_NE(gen, nullptr);
  auto unit = std::dynamic_pointer_cast<sim::r7650::R7650Instrument>(gen)->shared_unit();
  sim::powermeter::cable_to_meter(unit);
  on_bench("e4418b");

  PowerMeterInstrument pm{};
  pm.type = 4418;
  pm.address = 13;
  ASSERT_EQ(InitPowerMeter(&pm), 0);
  ASSERT_EQ(SetUpPowerMeter(&pm, 1, 2, 1, 800.0), 0);
  for (double mhz : {800.0, 2400.0, 6000.0}) {
    SCOPED_TRACE(mhz);
    // The generator is driven through its own serial port, so only the meter side goes through the
    // functions under test.
    unit->write(StrPrintfC("FREQ %fMHZ\nPOW 0\nOUTP:STAT ON\n", mhz), sim::r7650::Port::serial);
    double at_port = unit->signal().power_dbm;
    ASSERT_TRUE(unit->signal().on);
    ASSERT_EQ(SetPMFreq(&pm, mhz, 1), 0);
    double reading = 0.0;
    ASSERT_EQ(MeasurePM(&pm, &reading, 1), 0);
    // If the port reports p dBm, channel 1 must read p - 20 within 0.05 at each frequency.
    EXPECT_NEAR(reading, at_port - 20.0, 0.05);
  }
  EXPECT_TRUE(popups().empty());
  EXPECT_EQ(ClosePowerMeterHandle(&pm), 0);
}
