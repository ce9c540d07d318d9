#pragma once
// Tests of the function generators, the BERT and the counters against stand-ins at GPIB address
// 10 of the simulated bench.
#include <string>
#include <vector>

#include "bert.h"
#include "fgen.h"
#include "freq_counter.h"
#include "gpib_bench_test.h"
#include "sim_fgen.h"

using Commands = std::vector<std::string>;
using test_support::WriteTap;

class FgTest : public test_support::GpibBenchTest {
 protected:
  FgTest() : GpibBenchTest(10, "fg.map") {}
  void SetUp() override {
    GpibBenchTest::SetUp();
    sim::fgen::register_devices();
  }
  template <class Record>
  Record record(int type) const {
    Record r{};
    r.type = type;
    r.address = address_;
    return r;
  }
  static std::string text(std::size_t k = 0) {
    auto p = popups();
    return k < p.size() ? p[k].text : std::string("(no popup)");
  }
};

inline const std::string kModelUpdate =
    " Software cannot talk to this model instrument\nand must be updated to enable use in the test stand\n";
