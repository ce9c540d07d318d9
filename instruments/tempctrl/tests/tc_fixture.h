#pragma once
// Tests of the temperature controllers, the "*OPC?" wait and the screen images against
// stand-ins at GPIB address 5 of the simulated bench.
#include <filesystem>
#include <string>
#include <vector>

#include "gpib_bench_test.h"
#include "sim_screen.h"
#include "sim_tempctrl.h"
#include "tempctrl.h"

// The bytes of every write as the host sent them, terminators included.
class WriteTap : public sim::WrappedInstrument {
 public:
  using WrappedInstrument::WrappedInstrument;
  sim::WriteStatus write(sim::Port port, std::string_view bytes, bool end) override {
    writes.emplace_back(bytes);
    return WrappedInstrument::write(port, bytes, end);
  }
  std::vector<std::string> writes;
};

class TcTest : public test_support::GpibBenchTest {
 protected:
  TcTest() : GpibBenchTest(5, "tc.map") {}
  void SetUp() override {
    GpibBenchTest::SetUp();
    sim::tempctrl::register_devices();
  }

  // The bench's stand-in for the target behind a tap, at the address.
  WriteTap& tapped(const std::string& target) {
    auto tap = std::make_shared<WriteTap>(sim::bench().instrument(target));
    attach("tap", tap);
    return *tap;
  }
  TempControlInstrument open(int type) const {
    TempControlInstrument tc{};
    tc.type = type;
    tc.address = address_;
    EXPECT_EQ(GetTempControlHandle(&tc), 0);
    return tc;
  }
};
