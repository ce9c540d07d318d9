#pragma once
// Driver tests against simulated network analyzers at GPIB address 16 of the simulated bench.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gpib_bench_test.h"
#include "sim_vna.h"
#include "vna.h"

using Commands = std::vector<std::string>;

// Storage of the driver's allocators, freed with free().
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

class VnaTest : public test_support::GpibBenchTest {
 protected:
  VnaTest() : GpibBenchTest(16, "vna.map") {}
  void SetUp() override {
    GpibBenchTest::SetUp();
    sim::vna::register_devices();
  }

  // The simulated analyzer of the bench for TARGET ("8753es", "e8364b?dut=thru").
  sim::vna::SimVna& on_bench(const std::string& target) { return *sim::vna::sim_vna_of(use(target).get()); }

  // A record of the type with its session open.
  VnaInstrument open(int type) const {
    VnaInstrument vna{};
    vna.type = type;
    vna.address = address_;
    EXPECT_EQ(GetVnaHandle(&vna), 0);
    return vna;
  }
  // An identified record of the analyzer on the bench; what identification sent is forgotten.
  VnaInstrument identified(const std::string& target, int type) {
    on_bench(target);
    VnaInstrument vna = open(type);
    EXPECT_EQ(GetVnaInfo(&vna), 0) << target;
    forget();
    return vna;
  }
  // The popup texts so far.
  static std::vector<std::string> popup_texts() {
    std::vector<std::string> t;
    for (const auto& p : popups()) t.push_back(p.text);
    return t;
  }
};
