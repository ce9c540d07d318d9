#pragma once
// Oscilloscope driver tests against simulated oscilloscopes at GPIB address 7 of the bench.
#include <string>
#include <vector>

#include "gpib_bench_test.h"
#include "oscope.h"
#include "sim_oscope.h"

using Commands = std::vector<std::string>;

class OsTest : public test_support::GpibBenchTest {
 protected:
  OsTest() : GpibBenchTest(7, "os.map") {}
  void SetUp() override {
    GpibBenchTest::SetUp();
    sim::oscope::register_devices();
  }

  sim::oscope::Oscilloscope& on_bench(const std::string& target) {
    return *sim::oscope::oscilloscope_of(use(target).get());
  }
  sim::oscope::Oscilloscope& scope() const { return *sim::oscope::oscilloscope_of(inst.get()); }
  OscopeInstrument open(int type) const {
    OscopeInstrument s{};
    s.type = type;
    s.address = address_;
    EXPECT_EQ(GetOscopeHandle(&s), 0);
    return s;
  }
  // The record of an identified oscilloscope of the bench, with nothing sent or shown yet.
  OscopeInstrument identified(const std::string& target, int type) {
    on_bench(target);
    OscopeInstrument s = open(type);
    EXPECT_EQ(GetOscopeInfo(&s), 0) << target;
    forget();
    return s;
  }
  // The stand-in for each type code.
  static const char* target_of(int type) {
    switch (type) {
      case OSCOPE_TYPE_548: return "54831b";
      case OSCOPE_TYPE_861: return "86100c";
      case OSCOPE_TYPE_5000: return "dso5054a";
      default: return "dso81204b";
    }
  }
  static std::string popup_text(std::size_t k = 0) {
    auto p = popups();
    return k < p.size() ? p[k].text : std::string("(no popup)");
  }
};

inline const std::string kCannotTalk =
    ": Software cannot talk to this model instrument\nand must be updated to enable use in the test stand\n";
