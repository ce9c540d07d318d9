// High-speed set-up and fetch, the speed check, and the NRP's buffered and triggered mode.
#include <cmath>

#include "faults.h"
#include "pm_fixture.h"

using Commands = std::vector<std::string>;

namespace {

// A steady signal on a meter input.
class Steady : public sim::SignalSource {
 public:
  // Reports one fixed signal at the given frequency and level on every call.
  Steady(double mhz, double dbm) : s_{mhz, dbm, true} {}
  sim::RfSignal signal() const override { return s_; }

 private:
  sim::RfSignal s_;
};

// Converts watts to dBm: 1 mW gives 0 and 0.01 mW gives -20.
double dbm_of(double w) { return 10.0 * std::log10(w * 1000.0); }

}  // namespace

TEST_F(PmTest, HighSpeedSetUpAndFetchOfEachFamily) {
  struct Case {
    const char* target;
    int type;
    short channel;
    int mode;
    int reset;
    Commands setup;
    Commands fetch;
  };
  // Mode 1 asks for a fast speed, a short filter or no averaging. Mode 2 mostly turns the
  // reference output off and sets 50 MHz before the 800 MHz requested. The NRP takes 800 MHz as
  // 800000000.000000 Hz and the 4532 as 0.800000 GHz, and only reset 1 adds *RST.
  const Case cases[] = {
      {"e4418b", 4418, 1, 1, 1, {"*RST", "INIT:CONT ON", "SENS:SPE 200", "FREQ 800.000000MHZ"}, {"FETC?"}},
      {"e4418b", 4418, 2, 2, 0, {"INIT:CONT ON", "OUTP:ROSC:STAT 0", "FREQ 50.000000MHZ", "FREQ 800.000000MHZ"},
       {"FETC?"}},
      {"e4419b?sensor2=E9300A", 4419, 2, 1, 0, {"SENS2:SPE 200", "INIT2:CONT ON", "SENS2:FREQ 800.000000MHZ"},
       {"FETC2?"}},
      {"e4417a", 4417, 1, 2, 0,
       {"INIT1:CONT ON", "OUTP:ROSC:STAT 0", "SENS1:FREQ 50.000000MHZ", "SENS1:FREQ 800.000000MHZ"},
       {"FETC1:POW:AC?"}},
      {"n1912a", 1912, 1, 1, 0, {"SENS1:SPE 200", "INIT1:CONT ON", "SENS1:FREQ 800.000000MHZ"}, {"FETC1?"}},
      // The NRP has no mode commands.
      {"nrp-b5?sensor3=NRP-Z21", 1000, 3, 1, 0, {"INIT:ALL:CONT ON", "SENS3:AVER:STAT OFF", "SENS3:FREQ 800000000.000000"},
       {"FETC3?"}},
      {"nrp", 1000, 1, 2, 0, {"INIT:ALL:CONT ON", "SENS1:AVER:STAT OFF", "SENS1:FREQ 800000000.000000"}, {"FETC1?"}},
      {"8652a?sensor2=80301A", 8652, 2, 1, 0, {"BE FM 0 EN", "BE FR 800.000000 MZ"}, {"BP", "TR3"}},
      {"8652a", 8652, 1, 2, 0, {"OC0", "AE FR 50.000000 MZ", "AE FR 800.000000 MZ"}, {"AP", "TR3"}},
      // Both display channels are configured whatever the channel.
      {"ml2438a?sensor2=MA2472D", 2438, 2, 1, 0,
       {"CHCFG 1,A", "CHCFG 2,B", "OFFTYP B, OFF", "AVG B, OFF, RPT, 8", "TR0", "DISP OFF", "CFFRQ B,800.000000MHZ"},
       {"TR1 2"}},
      {"ml2438a", 2438, 1, 2, 0,
       {"CHCFG 1,A", "CHCFG 2,B", "OFFTYP A, OFF", "AVG A, RPT, 16", "TR0", "CFFRQ A,50.000000MHZ",
        "CFFRQ A,800.000000MHZ"},
       {"TR1 1"}},
      {"4532", 4532, 1, 1, 0, {"SENS1:FILT:TIM 0.01", "INIT1:CONT ON", "SENS1:CORR:FREQ 0.800000"}, {"FETC1:CW:POW?"}},
      {"4532?sensor2=57540", 4532, 2, 2, 0,
       {"SENS2:FILT:TIM 0.05", "SENS2:CORR:FREQ 0.050000", "INIT2:CONT ON", "OUTP:INT:SIGNAL OFF",
        "SENS2:CORR:FREQ 0.050000", "SENS2:CORR:FREQ 0.800000"},
       {"FETC2:CW:POW?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " channel " + std::to_string(c.channel) + " mode " + std::to_string(c.mode));
    SetUp();
    auto& meter = on_bench(c.target);
    PowerMeterInstrument pm = open(c.type);
    wide_limits(pm);
    EXPECT_EQ(SetUpPowerMeterHS(&pm, c.channel, c.mode, c.reset, 800.0), 0);
    EXPECT_EQ(sent(), c.setup);
    // Only a reset makes the set-up wait, and then once, for 5 s.
    EXPECT_EQ(platform::clock::waits(), c.reset ? std::vector<double>{5.0} : std::vector<double>{});
    // Clears the set-up commands so the fetch is compared on its own.
    forget();
    // Preset so that a fetch which wrote nothing would fail the level check below.
    double reading = 99.0;
    EXPECT_EQ(MeasurePMHS(&pm, &reading, c.channel), 0);
    EXPECT_EQ(sent(), c.fetch);
    EXPECT_LT(reading, -40.0) << "nothing on the input";
    EXPECT_TRUE(meter.unknown_commands().empty());
    EXPECT_TRUE(popups().empty());
  }
}

TEST_F(PmTest, HighSpeedSetUpRefusesBadChannels) {
  on_bench("e4418b");
  // One 4418 on the bench serves all three types, because a bad channel is refused before anything
  // is sent.
  for (auto [type, channel] : {std::pair{4418, 3}, {1000, 5}, {2438, 0}}) {
    SCOPED_TRACE(type);
    PowerMeterInstrument pm = open(type);
    forget();
    EXPECT_EQ(SetUpPowerMeterHS(&pm, static_cast<short>(channel), 1, 0, 800.0), -1);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popup(0).text, "SetUpPowerMeterHS: - Illegal channel value '" + std::to_string(channel) + "'\n");
    EXPECT_TRUE(sent().empty());
  }
}

TEST_F(PmTest, MeasurePMHSReplies) {
  struct Case {
    int type;
    const char* query;
    const char* reply;
    int result;
    double reading;  // NaN: untouched
  };
  // The 4532 reply holds a status and then the reading, so a single number counts as no reading. A
  // 4418 reply of text or of +9.91000000E+37, or an empty NRP reply, leaves the reading untouched
  // and shows a popup.
  const Case cases[] = {
      {4532, "FETC1:CW:POW?", "0,-12.5", 0, -12.5},
      {4532, "FETC1:CW:POW?", "-12.5", -1, NAN},
      {4418, "FETC?", "-3.25E+00", 0, -3.25},
      {4418, "FETC?", "garbage", -1, NAN},
      {4418, "FETC?", "+9.91000000E+37", -1, NAN},
      {1000, "FETC1?", "", -1, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " -> " + c.reply);
    SetUp();
    scripted({{c.query, c.reply}});
    PowerMeterInstrument pm = open(c.type);
    double reading = 99.0;
    EXPECT_EQ(MeasurePMHS(&pm, &reading, 1), c.result);
    if (std::isnan(c.reading)) {
      EXPECT_EQ(reading, 99.0);
      ASSERT_EQ(popups().size(), 1u);
      EXPECT_EQ(popup(0).text.rfind("MeasurePMHS: no reading in the power meter's reply", 0), 0u);
    } else {
      EXPECT_DOUBLE_EQ(reading, c.reading);
    }
  }
  SetUp();
  on_bench("e4419b");
  PowerMeterInstrument pm = open(4419);
  double reading = 1.0;
  EXPECT_EQ(MeasurePMHS(&pm, &reading, 3), -1);
  EXPECT_EQ(popup(0).text, "MeasurePMHS: Illegal channel value\n");
  EXPECT_TRUE(sent().empty());
  // With gGpib at 0 the call sends nothing, returns 0 and sets the reading to 0.0. gGpib is set
  // back to 1 so the calls after it reach the bus again.
  gGpib = 0;
  EXPECT_EQ(MeasurePMHS(&pm, &reading, 1), 0);
  EXPECT_EQ(reading, 0.0);
  gGpib = 1;
  // A zeroed record, type 0, turns the call into a no-op that leaves the reading as it was.
  PowerMeterInstrument none{};
  reading = 5.0;
  EXPECT_EQ(MeasurePMHS(&none, &reading, 1), 0);
  EXPECT_EQ(reading, 5.0);
}

TEST_F(PmTest, SpeedCheck) {
  // Channel 1 of the 4418 asks SENS:SPE? and channel 2 of the 4419 asks SENS2:SPE?. The reply +40
  // still matches a speed of 40.
  scripted({{"SENS:SPE?", "200"}, {"SENS2:SPE?", "+40"}});
  PowerMeterInstrument e4418 = open(4418);
  EXPECT_EQ(QueryPowerMeterHSMode(&e4418, 1, 200), 0);
  EXPECT_EQ(QueryPowerMeterHSMode(&e4418, 1, 20), -1);
  PowerMeterInstrument e4419 = open(4419);
  EXPECT_EQ(QueryPowerMeterHSMode(&e4419, 2, 40), 0);
  forget();
  EXPECT_EQ(QueryPowerMeterHSMode(&e4419, 3, 40), -1);
  EXPECT_EQ(popup(0).text, "QueryPowerMeterHSMode: - Illegal channel value '3'\n");
  // Channel 1 of the 4419 sends a query the script has no reply for.
  EXPECT_EQ(QueryPowerMeterHSMode(&e4419, 1, 40), -1) << "no answer is no match";
  PowerMeterInstrument gt = open(8652);
  forget();
  // For type 8652 the check sends nothing and passes.
  EXPECT_EQ(QueryPowerMeterHSMode(&gt, 1, 200), 0);
  EXPECT_TRUE(sent().empty());

  // The simulated meter keeps the speed the high-speed set-up gives it.
  SetUp();
  on_bench("e4418b");
  PowerMeterInstrument pm = open(4418);
  wide_limits(pm);
  // A fresh simulated 4418 does not report speed 200 until the mode 1 high-speed set-up has sent
  // SENS:SPE 200.
  EXPECT_EQ(QueryPowerMeterHSMode(&pm, 1, 200), -1);
  ASSERT_EQ(SetUpPowerMeterHS(&pm, 1, 1, 0, 800.0), 0);
  EXPECT_EQ(QueryPowerMeterHSMode(&pm, 1, 200), 0);
}

TEST_F(PmTest, NrpBufferedReadingsOnABusTrigger) {
  auto& meter = on_bench("nrp");
  // With noise off, each buffered reading stays within 0.05 dB of the -12 dBm source.
  meter.set_noise(0.0);
  sim::bench().connect("pm.ch1", std::make_shared<Steady>(800.0, -12.0));
  PowerMeterInstrument pm = open(1000);
  // GetPowerMeterInfo finds two channels on the NRP. forget then drops its commands so only the
  // buffered sequence is compared.
  ASSERT_EQ(GetPowerMeterInfo(&pm), 0);
  ASSERT_EQ(pm.channels, 2);
  forget();

  // The calls run in this order: reset, internal-trigger set-up, channel buffer, arm, trigger and
  // fetch. Together they produce the list below, from *RST through the bus-sourced TRIG:ALL
  // settings with a 20 us delay and the five-reading buffer on channel 1, to TRIG:ALL:IMM and
  // FETCH1?.
  EXPECT_EQ(SetUpPowerMeterHSRohde(&pm, 1), 0);
  EXPECT_EQ(SetUpPowerMeterInternalTrigBuffMode(&pm), 0);
  EXPECT_EQ(SetUpPowerMeterChanBuff(&pm, 1, 800.0, 5), 0);
  EXPECT_EQ(ArmPowerMeterTrig(&pm), 0);
  EXPECT_EQ(TrigPowerMeterInternal(&pm), 0);
  double values[5] = {};
  EXPECT_EQ(GetPowerMeterBuffer(&pm, 1, 5, values), 0);
  const Commands expected = {"*RST",
                             "INIT:ALL:CONT OFF",
                             "TRIG:ALL:SLOP POS",
                             "TRIG:ALL:DEL 20US",
                             "TRIG:ALL:SOUR BUS",
                             "TRIG:ALL:SYNC ON",
                             "SENS1:FUNC 'POW:AVG'",
                             "CONF1:ARR:POW:AVG (5),DEF,3,(@1)",
                             "SENS1:POW:APER 100 US",
                             "UNIT1:POW DBM",
                             "SENS1:AVER:STAT OFF",
                             "SENS:POW:AVG:SMO:STATE OFF",
                             "SENS1:POW:AVG:BUFF:SIZE 5",
                             "SENS1:POW:AVG:BUFF:STAT ON",
                             "SENS1:FREQ 800000000.000000",
                             "*WAI",
                             "INIT:ALL",
                             "TRIG:ALL:IMM",
                             "FETCH1?"};
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(platform::clock::waits(), std::vector<double>{4.0});
  EXPECT_TRUE(meter.unknown_commands().empty());
  std::vector<double> buffer = meter.buffer(1);
  ASSERT_EQ(buffer.size(), 5u);
  for (int k = 0; k < 5; ++k) {
    // The driver's dBm values match the meter's buffer, which holds watts, once converted with
    // dbm_of.
    EXPECT_NEAR(values[k], dbm_of(buffer[static_cast<std::size_t>(k)]), 1e-4) << "reading " << k;
    EXPECT_NEAR(values[k], -12.0, 0.05);
  }
  EXPECT_EQ(CheckStatusEPM(&pm), 0);
}

TEST_F(PmTest, NrpExternalTriggerMode) {
  on_bench("nrp");
  PowerMeterInstrument pm = open(1000);
  EXPECT_EQ(SetUpPowerMeterTrigBuffMode(&pm), 0);
  // External mode uses source EXT and a 100 us delay, where the internal mode uses the bus source
  // and 20 us.
  EXPECT_EQ(sent(), (Commands{"TRIG:ALL:SLOP POS", "TRIG:ALL:DEL 100US", "TRIG:ALL:SOUR EXT", "TRIG:ALL:SYNC ON"}));
  PowerMeterInstrument e4418 = open(4418);
  forget();
  EXPECT_EQ(SetUpPowerMeterTrigBuffMode(&e4418), 0);
  EXPECT_EQ(SetUpPowerMeterInternalTrigBuffMode(&e4418), 0);
  EXPECT_EQ(SetUpPowerMeterHSRohde(&e4418, 0), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(SetUpPowerMeterHSRohde(&e4418, 1), 0);
  EXPECT_EQ(sent(), Commands{"*RST"}) << "other meters are reset, no more";
}

TEST_F(PmTest, ALargeBufferIsReadWhole) {
  auto& meter = on_bench("nrp");
  sim::bench().connect("pm.ch1", std::make_shared<Steady>(800.0, -20.0));
  PowerMeterInstrument pm = open(1000);
  ASSERT_EQ(GetPowerMeterInfo(&pm), 0);
  const int n = 600;  // about 8400 characters of reply
  ASSERT_EQ(SetUpPowerMeterHSRohde(&pm, 0), 0);
  ASSERT_EQ(SetUpPowerMeterInternalTrigBuffMode(&pm), 0);
  ASSERT_EQ(SetUpPowerMeterChanBuff(&pm, 1, 800.0, n), 0);
  ASSERT_EQ(ArmPowerMeterTrig(&pm), 0);
  ASSERT_EQ(TrigPowerMeterInternal(&pm), 0);
  std::vector<double> values(n, 0.0);
  EXPECT_EQ(GetPowerMeterBuffer(&pm, 1, n, values.data()), 0);
  std::vector<double> buffer = meter.buffer(1);
  ASSERT_EQ(buffer.size(), static_cast<std::size_t>(n));
  EXPECT_NEAR(values.front(), dbm_of(buffer.front()), 1e-4);
  EXPECT_NEAR(values.back(), dbm_of(buffer.back()), 1e-4);
  // Nothing of the buffer is left over to spoil the next reply.
  double reading = 0.0;
  EXPECT_EQ(MeasurePMHS(&pm, &reading, 1), 0);
  // Noise is not turned off here, so the level only has to fall within 0.2 dB.
  EXPECT_NEAR(reading, -20.0, 0.2);
  EXPECT_EQ(CheckStatusEPM(&pm), 0);
}

TEST_F(PmTest, BufferRepliesThatDoNotHold) {
  struct Case {
    const char* reply;
    int count;
    int result;
    std::vector<double> values;
    const char* popup;
  };
  // Readings beyond count are dropped, so with count 2 the third value stays 0. Too few readings,
  // an empty reply, a word or 9.91E+37 all give -1 and a popup that numbers readings from 1.
  const Case cases[] = {
      {"-1.5,-2.5,-3.5", 3, 0, {-1.5, -2.5, -3.5}, nullptr},
      {"-1.5,-2.5,-3.5", 2, 0, {-1.5, -2.5, 0}, nullptr},
      {"-1.5,-2.5,-3.5", 4, -1, {-1.5, -2.5, -3.5}, "GetPowerMeterBuffer: the power meter returned 3 readings, 4 expected\n"},
      {"", 1, -1, {0, 0, 0}, "GetPowerMeterBuffer: the power meter returned 0 readings, 1 expected\n"},
      {"-1.5,oops,-3.5", 3, -1, {-1.5, 0, 0}, "GetPowerMeterBuffer: reading 2 of the power meter's reply is no number: 'oops'\n"},
      {"-1.5,-2.5,9.91E+37", 3, -1, {0, 0, 0},
       "GetPowerMeterBuffer: reading 3 of the power meter's reply is no number: '9.91E+37'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reply) + " count " + std::to_string(c.count));
    SetUp();
    scripted({{"FETCH1?", c.reply}});
    PowerMeterInstrument pm = open(1000);
    // Set by hand to the two channels GetPowerMeterInfo finds on the NRP, since that call is not
    // made here.
    pm.channels = 2;
    // Four slots hold the largest count in the table.
    double values[4] = {};
    EXPECT_EQ(GetPowerMeterBuffer(&pm, 1, c.count, values), c.result);
    if (c.result == 0) {
      for (std::size_t k = 0; k < c.values.size(); ++k) EXPECT_EQ(values[k], c.values[k]) << k;
    }
    if (c.popup) {
      ASSERT_EQ(popups().size(), 1u);
      EXPECT_EQ(popup(0).text, c.popup);
    }
  }
  // A fetch that fails is a failure.
  SetUp();
  // Wraps a scripted meter in one that can be made to fail, then points the bench's map and the
  // fixture's instrument at the wrapper.
  auto faulty = std::make_shared<sim::FaultyInstrument>(std::make_shared<ScriptedMeter>(
      std::map<std::string, std::string>{{"FETCH1?", "-1.0"}}));
  sim::bench().attach("faulty", faulty);
  map_to("faulty");
  inst = faulty;
  PowerMeterInstrument pm = open(1000);
  pm.channels = 2;
  // With either fault injected the fetch fails, and when no reply comes v keeps 7.0.
  faulty->inject(sim::Fault::silent);
  double v = 7.0;
  EXPECT_EQ(GetPowerMeterBuffer(&pm, 1, 1, &v), -1);
  EXPECT_EQ(v, 7.0);
  faulty->inject(sim::Fault::fail_write);
  EXPECT_EQ(GetPowerMeterBuffer(&pm, 1, 1, &v), -1);
}

TEST_F(PmTest, BufferedModeChannelsAndTypes) {
  on_bench("nrp");
  PowerMeterInstrument pm = open(1000);
  pm.channels = 2;
  wide_limits(pm);
  double v = 0;
  // Channels 0 and 3 lie outside the two channels, and both calls refuse them without sending a
  // command.
  for (int ch : {0, 3}) {
    forget();
    EXPECT_EQ(SetUpPowerMeterChanBuff(&pm, static_cast<short>(ch), 800.0, 4), -1);
    EXPECT_EQ(popup(0).text, "SetUpPowerMeterChanBuff: - Illegal channel value '" + std::to_string(ch) + "'\n");
    EXPECT_EQ(GetPowerMeterBuffer(&pm, static_cast<short>(ch), 1, &v), -1);
    EXPECT_EQ(popup(1).text, "GetPowerMeterBuffer: - Illegal channel value '" + std::to_string(ch) + "'\n");
    EXPECT_TRUE(sent().empty());
  }
  PowerMeterInstrument e4418 = open(4418);
  wide_limits(e4418);
  forget();
  EXPECT_EQ(SetUpPowerMeterChanBuff(&e4418, 1, 800.0, 4), 0);
  EXPECT_EQ(sent(), Commands{"FREQ 800.000000MHZ"}) << "other meters only take the frequency";
  forget();
  EXPECT_EQ(GetPowerMeterBuffer(&e4418, 1, 1, &v), 0);
  EXPECT_TRUE(sent().empty());

  PowerMeterInstrument e4419 = open(4419);
  forget();
  EXPECT_EQ(ArmPowerMeterTrig(&e4419), -1);
  EXPECT_EQ(TrigPowerMeterInternal(&e4419), -1);
  ASSERT_EQ(popups().size(), 2u);
  EXPECT_EQ(popup(0).text, "ArmPowerMeterTrig: - Power meter does not accept trigger commnad\n");
  EXPECT_EQ(popup(1).text, "TrigPowerMeterInternal: - Power meter does not accept trigger commnad\n");
  EXPECT_TRUE(sent().empty());

  // With a zeroed record each of these calls returns 0, even with channel 9.
  PowerMeterInstrument none{};
  EXPECT_EQ(ArmPowerMeterTrig(&none), 0);
  EXPECT_EQ(TrigPowerMeterInternal(&none), 0);
  EXPECT_EQ(SetUpPowerMeterChanBuff(&none, 9, 1.0, 1), 0);
  EXPECT_EQ(ResetPowerMeterRohde(&none), 0);
}

TEST_F(PmTest, NrpResetClearsTheInterfaceEvenWithTheBusOff) {
  on_bench("nrp");
  PowerMeterInstrument pm = open(1000);
  EXPECT_EQ(ResetPowerMeterRohde(&pm), 0);
  // The interface and device clears go out even with gGpib at 0; only *RST depends on the bus
  // being on.
  EXPECT_EQ(sent(), (Commands{"<interface clear>", "<device clear>", "*RST"}));
  forget();
  gGpib = 0;
  EXPECT_EQ(ResetPowerMeterRohde(&pm), 0);
  EXPECT_EQ(sent(), (Commands{"<interface clear>", "<device clear>"}));
}

TEST_F(PmTest, FetchTimeTrace) {
  scripted({{"FETCH2?", "-1,-2"}});
  PowerMeterInstrument pm = open(1000);
  pm.channels = 2;
  double v[2];
  // debug 1 makes the fetch print its timing to stdout, which is captured here. It is set back to
  // 0 before the check so later tests print nothing.
  debug = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetPowerMeterBuffer(&pm, 2, 2, v), 0);
  std::string out = testing::internal::GetCapturedStdout();
  debug = 0;
  EXPECT_NE(out.find("GetPowerMeterBuffer: fetch time = "), std::string::npos);
}
