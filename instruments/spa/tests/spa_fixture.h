#pragma once
// Driver tests against the simulated spectrum analyzers: the analyzer at GPIB address 18, a CW
// source at 19 (wired to the analyzer's input, "spa.in").
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "faults.h"
#include "gpib_bench_test.h"
#include "sim_cw_source.h"
#include "sim_phasenoise.h"
#include "sim_spa.h"
#include "phasenoise.h"
#include "spa.h"

using Commands = std::vector<std::string>;

// A steady signal on the bench.
class SteadyTone : public sim::SignalSource {
 public:
  SteadyTone(double mhz, double dbm) : s_{mhz, dbm, true} {}
  sim::RfSignal signal() const override { return s_; }

 private:
  sim::RfSignal s_;
};

class SpaTest : public test_support::GpibBenchTest {
 protected:
  SpaTest() : GpibBenchTest(18, "spa.map") {}
  void SetUp() override {
    GpibBenchTest::SetUp();
    sim::spa::register_devices();
    sim::cwsource::register_devices();
    sim::phasenoise::register_devices();
  }

  // The analyzer stand-in of a model ("e4440a" is "spa-e4440a"; "spa?..." as it is) at 18.
  static std::string kind(const std::string& target) {
    return target.rfind("spa?", 0) == 0 ? target : "spa-" + target;
  }
  sim::spa::Analyzer& on_bench(const std::string& target) {
    auto* a = sim::spa::analyzer_of(use(kind(target)).get());
    EXPECT_NE(a, nullptr) << target;
    return *a;
  }
  // The analyzer TARGET at 18 and the CW source SOURCE at 19, the source wired to "spa.in".
  std::shared_ptr<sim::Instrument> with_source(const std::string& target, const std::string& source) {
    EXPECT_TRUE(platform::visa::use_map_text(
        "GPIB*::18::* = sim:" + kind(target) + "\nGPIB*::19::* = sim:" + source + "\n", "spa.map"));
    inst = sim::bench().instrument(kind(target));
    auto src = sim::bench().instrument(source);
    EXPECT_TRUE(inst && src);
    sim::bench().connect("spa.in", std::dynamic_pointer_cast<sim::SignalSource>(src));
    return src;
  }

  SPAInstrument open(int type) const {
    SPAInstrument spa{};
    spa.type = type;
    spa.address = address_;
    EXPECT_EQ(GetSPAHandle(&spa), 0);
    return spa;
  }
  // An identified record, transcript and popups forgotten.
  SPAInstrument identified(int type) {
    SPAInstrument spa = open(type);
    EXPECT_EQ(GetSPAInfo(&spa), 0);
    forget();
    return spa;
  }
  static std::string popup_text(std::size_t k = 0) {
    auto p = popups();
    return k < p.size() ? p[k].title + " / " + p[k].text : "(no popup " + std::to_string(k) + ")";
  }
};

// A "#" block of data.
inline std::string block_of(const std::string& data) {
  std::string n = std::to_string(data.size());
  return "#" + std::to_string(n.size()) + n + data;
}
inline std::string int32_le(const std::vector<std::int32_t>& v) {
  std::string d;
  for (std::int32_t x : v)
    for (int k = 0; k < 4; ++k) d += static_cast<char>((static_cast<std::uint32_t>(x) >> (8 * k)) & 0xff);
  return d;
}
inline std::string float64_le(const std::vector<double>& v) {
  std::string d;
  for (double x : v) {
    const auto u = std::bit_cast<std::uint64_t>(x);
    for (int k = 0; k < 8; ++k) d += static_cast<char>((u >> (8 * k)) & 0xff);
  }
  return d;
}
inline std::string int16_be(const std::vector<int>& v) {
  std::string d;
  for (int x : v) {
    d += static_cast<char>((x >> 8) & 0xff);
    d += static_cast<char>(x & 0xff);
  }
  return d;
}
