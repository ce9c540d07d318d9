#pragma once
// Driver tests against simulated supplies at GPIB address 5 (and, for the bias bench, the sensed
// supply at address 6) of the simulated bench.
#include <functional>
#include <string>
#include <vector>

#include "bias_bench.h"
#include "clock.h"
#include "dcsupply.h"
#include "gpib_bench_test.h"
#include "sim_dc_supply.h"
#include "visa_map.h"

using Commands = std::vector<std::string>;
using Waits = std::vector<double>;

class DcTest : public test_support::GpibBenchTest {
 protected:
  static constexpr int kSensedAddress = 6;

  DcTest() : GpibBenchTest(5, "dc.map") {}
  void SetUp() override {
    GpibBenchTest::SetUp();
    sim::dcsupply::register_devices();
  }

  // The simulated supply of the bench at address 5 ("k2400", "e3646a?load=50").
  sim::dcsupply::DcSupply& on_bench(const std::string& target) {
    return *sim::dcsupply::dc_supply_of(use(target).get());
  }
  sim::dcsupply::DcSupply& supply() { return *sim::dcsupply::dc_supply_of(inst.get()); }

  // A record of the type with its session open (channel: the N67xx output).
  SingleChanDCInstrument open(int type, int channel = 0, int address = 5) const {
    SingleChanDCInstrument dc{};
    dc.type = type;
    dc.address = address;
    dc.channel = channel;
    EXPECT_EQ(GetSingleChanDCHandle(&dc), 0);
    return dc;
  }
  // An identified record of the supply on the bench; what identification sent is forgotten.
  SingleChanDCInstrument identified(const std::string& target, int type, int channel = 0) {
    on_bench(target);
    SingleChanDCInstrument dc = open(type, channel);
    EXPECT_EQ(GetSingleChanDCInfo(&dc), 0) << target;
    forget();
    return dc;
  }

  // The bias bench: the control supply at address 5, the sensed supply at address 6.
  sim::dcsupply::BiasBench& bias_bench(const std::string& control, const std::string& sensed,
                                       sim::dcsupply::DeviceModel device) {
    bench_ = std::make_unique<sim::dcsupply::BiasBench>(*sim::dcsupply::find_dc_model(control),
                                                         *sim::dcsupply::find_dc_model(sensed), device);
    bench_->attach("bias.control", "bias.sensed");
    EXPECT_TRUE(platform::visa::use_map_text("GPIB*::5::* = sim:bias.control\nGPIB*::6::* = sim:bias.sensed\n",
                                             "dc-bias.map"));
    inst = sim::bench().find("bias.control");
    return *bench_;
  }

  // What a call prints with debug on, without the bus layer's traces and the popup lines.
  static std::string debug_output(const std::function<void()>& call) {
    debug = 1;
    testing::internal::CaptureStdout();
    call();
    std::string out = testing::internal::GetCapturedStdout();
    debug = 0;
    std::string kept, line;
    for (char c : out) {
      line += c;
      if (c != '\n') continue;
      static const char* const kDropped[] = {"popup: ", "answer: ", "GpibWrite(): ", "GpibRead(): "};
      bool drop = false;
      for (const char* d : kDropped) drop = drop || line.rfind(d, 0) == 0;
      if (!drop) kept += line;
      line.clear();
    }
    return kept + line;
  }

  std::unique_ptr<sim::dcsupply::BiasBench> bench_;
};
