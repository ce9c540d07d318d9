#pragma once
// Driver tests against simulated CW sources at GPIB address 19 of the simulated bench.
#include "cwsource.h"
#include "gpib_bench_test.h"
#include "sim_cw_source.h"

using ScriptedSource = test_support::ScriptedInstrument;

class CwTest : public test_support::GpibBenchTest {
 protected:
  CwTest() : GpibBenchTest(19, "cw.map") {}
  void SetUp() override {
    GpibBenchTest::SetUp();
    sim::cwsource::register_devices();
  }

  // A simulated source of the bench ("8648c") at GPIB address 19.
  sim::cwsource::CwSource& on_bench(const std::string& target) {
    return *sim::cwsource::cw_source_of(use(target).get());
  }

  // A record of the type with its session open.
  CWSourceInstrument open(int type) const {
    CWSourceInstrument src{};
    src.type = type;
    src.address = address_;
    EXPECT_EQ(GetCWSourceHandle(&src), 0);
    return src;
  }
  // An identified record.
  CWSourceInstrument identified(const std::string& target, int type) {
    on_bench(target);
    CWSourceInstrument src = open(type);
    EXPECT_EQ(GetCWSourceInfo(&src), 0) << target;
    forget();
    return src;
  }
};
