#pragma once
// Tests of the temperature controllers against stand-ins at GPIB address 5 of the simulated
// bench.
#include <string>
#include <vector>

#include "gpib_bench_test.h"
#include "sim_tempctrl.h"
#include "tempctrl.h"

using test_support::WriteTap;

class TcTest : public test_support::GpibBenchTest {
 protected:
  TcTest() : GpibBenchTest(5, "tc.map") {}
  void SetUp() override {
    GpibBenchTest::SetUp();
    sim::tempctrl::register_devices();
  }

  TempControlInstrument open(int type) const {
    TempControlInstrument tc{};
    tc.type = type;
    tc.address = address_;
    EXPECT_EQ(GetTempControlHandle(&tc), 0);
    return tc;
  }
};
