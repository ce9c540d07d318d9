#include <gtest/gtest.h>

#include "bench.h"
#include "clock.h"
#include "faults.h"
#include "pm_standin.h"

using namespace sim::powermeter;

namespace {

// Returns whatever s holds at the moment signal() is called, so a test sets the power through
// s.power_dbm before the meter reads.
struct FixedGenerator : sim::SignalSource {
  sim::RfSignal s{800.0, 0.0, true};
  sim::RfSignal signal() const override { return s; }
};

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::bench().reset();
    register_devices();
  }
  void TearDown() override { sim::bench().reset(); }

  static std::string ask(sim::Instrument& i, const std::string& q) {
    i.write(sim::Port::gpib, q, true);
    auto o = i.read(sim::Port::gpib);
    return o ? o->bytes : std::string("<none>");
  }
};

}  // namespace

TEST_F(StandIn, DefaultStationMeterOnTheBench) {
  auto inst = sim::bench().instrument("e4418b");
  ASSERT_NE(inst, nullptr);
  PowerMeter* m = meter_of(inst.get());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->model().key, "E4418B");
  EXPECT_EQ(m->address(), 13);
  ASSERT_NE(m->sensor(1), nullptr);
  EXPECT_EQ(m->sensor(1)->name, "E9300A");
  EXPECT_EQ(sim::bench().instrument("e4418b"), inst) << "the bench keeps the meter";

  // The generator through the station's 20 dB pad on the meter's input.
  auto gen = std::make_shared<FixedGenerator>();
  cable_to_meter(gen);
  EXPECT_EQ(ask(*inst, "*IDN?"), "Agilent Technologies,E4418B,MY45101234,A1.07.00\n");
  inst->write(sim::Port::gpib, "FREQ 800.000000MHZ", true);
  double dbm = std::stod(ask(*inst, "READ?"));
  // 0 dBm from the generator less the 20 dB pad gives about -20 dBm.
  EXPECT_NEAR(dbm, -20.0, 0.05);

  // Three exchanges: the reply is kept without the "\n" that ask saw, and the FREQ command, which
  // has no reply, is flagged false.
  auto t = inst->transcript().entries();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0], (sim::Exchange{"*IDN?", "Agilent Technologies,E4418B,MY45101234,A1.07.00", true}));
  EXPECT_EQ(t[1], (sim::Exchange{"FREQ 800.000000MHZ", "", false}));
  EXPECT_EQ(t[2].sent, "READ?");
}

TEST_F(StandIn, OptionsChooseModelSensorsAndInput) {
  // Channel 1 gets no sensor option, so it takes the family's usual one, and input=pm2 names the
  // cable point the test connects at "pm2.ch2".
  auto inst = sim::bench().instrument("powermeter?model=E4419B&sensor2=8481A&input=pm2&seed=9");
  ASSERT_NE(inst, nullptr);
  PowerMeter* m = meter_of(inst.get());
  EXPECT_EQ(m->model().key, "E4419B");
  EXPECT_EQ(m->sensor(1)->name, "E9300A") << "the family's usual sensor on channel 1";
  EXPECT_EQ(m->sensor(2)->name, "8481A");
  auto gen = std::make_shared<FixedGenerator>();
  gen->s.power_dbm = -7.0;
  sim::bench().connect("pm2.ch2", gen);
  inst->write(sim::Port::gpib, "SENS2:FREQ 800MHZ", true);
  EXPECT_NEAR(std::stod(ask(*inst, "READ2?")), -7.0, 0.1) << "an uncorrected 8481A is within 0.1 dB at 800 MHz";

  auto nrp = sim::bench().instrument("nrp-b5?sensor3=NRP-Z91");
  ASSERT_NE(nrp, nullptr);
  EXPECT_EQ(meter_of(nrp.get())->sensor(1)->name, "NRP-Z21");
  EXPECT_EQ(meter_of(nrp.get())->sensor(3)->name, "NRP-Z91");

  std::string why;
  // Each malformed option string must give no instrument and leave a reason in why.
  for (const char* bad : {"powermeter?model=HP437B", "e4418b?sensor2=E9300A", "e4418b?colour=red",
                          "powermeter?input=", "e4418b?sensor1=E9300A,x"}) {
    EXPECT_EQ(sim::bench().instrument(bad, &why), nullptr) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

TEST_F(StandIn, LinesEndAndClears) {
  auto inst = sim::bench().instrument("e4418b");
  // A command split over two writes ends at END; a line feed ends one too.
  inst->write(sim::Port::gpib, "*ID", false);
  inst->write(sim::Port::gpib, "N?", true);
  // "*ID" sent without END waits for "N?" to complete *IDN?; sending SYST:ERR? before reading that
  // reply logs -410, query interrupted.
  EXPECT_NE(ask(*inst, "SYST:ERR?").find("-410"), std::string::npos) << "unread *IDN? reply";
  // One write carrying LF and CRLF holds two commands, and both run: FREQ 1GHZ sets the correction
  // frequency to 1000 MHz.
  inst->write(sim::Port::gpib, "*CLS\nFREQ 1GHZ\r\n", false);
  EXPECT_DOUBLE_EQ(meter_of(inst.get())->correction_freq_mhz(1), 1000.0);
  inst->write(sim::Port::gpib, "*IDN?", true);
  // A device clear after an unread query drops its reply and is recorded in the transcript.
  inst->clear(sim::Port::gpib);
  EXPECT_FALSE(inst->read(sim::Port::gpib).has_value());
  EXPECT_EQ(inst->transcript().commands().back(), "<device clear>");
}

TEST_F(StandIn, SlowRepliesArriveLateOnTheClock) {
  auto inst = sim::bench().instrument("e4418b");
  double t0 = platform::clock::now();
  EXPECT_EQ(ask(*inst, "CAL:ZERO:AUTO ONCE;*OPC?"), "1\n");
  // The *OPC? reply arrives only after the simulated clock has moved by the family's zero_s.
  EXPECT_NEAR(platform::clock::now() - t0, meter_of(inst.get())->family().zero_s, 1e-9);
}

TEST_F(StandIn, DamageGoesToTheBench) {
  auto inst = sim::bench().instrument("e4418b");
  auto gen = std::make_shared<FixedGenerator>();
  // 30 dBm into the E9300A on pm.ch1 must add exactly one damage event for that sensor.
  gen->s.power_dbm = 30.0;
  sim::bench().connect("pm.ch1", gen);
  ask(*inst, "READ?");
  auto log = damage_log();
  ASSERT_EQ(log->events.size(), 1u);
  EXPECT_EQ(log->events[0].sensor, "E9300A");
}

TEST_F(StandIn, FaultsWrapTheMeter) {
  auto faulty = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument("e4418b"));
  ASSERT_NE(meter_of(faulty.get()), nullptr);
  // The wrapper still yields the meter through meter_of, and the silent fault swallows the *IDN?
  // reply.
  faulty->inject(sim::Fault::silent);
  faulty->write(sim::Port::gpib, "*IDN?", true);
  EXPECT_FALSE(faulty->read(sim::Port::gpib).has_value());
}
