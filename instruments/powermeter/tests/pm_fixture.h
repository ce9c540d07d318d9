#pragma once
// Driver tests against simulated meters at GPIB address 13 of the simulated bench.
#include "gpib_bench_test.h"
#include "pm_standin.h"
#include "powermeter.h"

using ScriptedMeter = test_support::ScriptedInstrument;

class PmTest : public test_support::GpibBenchTest {
 protected:
  PmTest() : GpibBenchTest(13, "pm.map") {}
  void SetUp() override {
    GpibBenchTest::SetUp();
    sim::powermeter::register_devices();
  }

  // A simulated meter of the bench ("e4418b?sensor1=8481A") at GPIB address 13.
  sim::powermeter::PowerMeter& on_bench(const std::string& target) {
    return *sim::powermeter::meter_of(use(target).get());
  }

  // A record of the type with its session open.
  PowerMeterInstrument open(int type) const {
    PowerMeterInstrument pm{};
    pm.type = type;
    pm.address = address_;
    EXPECT_EQ(GetPowerMeterHandle(&pm), 0);
    return pm;
  }
  // Limits wide enough that SetPMFreq warns about nothing.
  static void wide_limits(PowerMeterInstrument& pm) {
    for (int n = 1; n <= 4; ++n) {
      pm.fmin[n] = 0.001;
      pm.fmax[n] = 100000.0;
    }
  }
};
