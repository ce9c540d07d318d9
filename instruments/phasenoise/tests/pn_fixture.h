#pragma once
// Driver tests against the simulated phase-noise analyzers: the main box at GPIB address 20,
// the second box of a type-1000 system at 21.
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "gpib_bench_test.h"
#include "phasenoise.h"
#include "sim_phasenoise.h"

using Commands = std::vector<std::string>;

// A stand-in answering each command with the next of its replies (the last one again once
// they run out), and nothing to a command without replies.
class SequenceInstrument : public sim::LineInstrument {
 public:
  explicit SequenceInstrument(std::map<std::string, std::deque<std::string>> replies)
      : LineInstrument("sequence"), replies_(std::move(replies)) {}

 protected:
  std::optional<std::string> command(const std::string& line) override {
    auto it = replies_.find(line);
    if (it == replies_.end() || it->second.empty()) return std::nullopt;
    std::string r = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return r;
  }

 private:
  std::map<std::string, std::deque<std::string>> replies_;
};

class PnTest : public test_support::GpibBenchTest {
 protected:
  PnTest() : GpibBenchTest(20, "pn.map") {}
  void SetUp() override {
    GpibBenchTest::SetUp();
    sim::phasenoise::register_devices();
  }

  template <class T>
  T& on_bench(const std::string& target) {
    T* a = sim::phasenoise::analyzer_of<T>(use(target).get());
    EXPECT_NE(a, nullptr) << target;
    return *a;
  }
  // A stand-in answering the replies at the main address.
  void sequence(std::map<std::string, std::deque<std::string>> replies) {
    attach("sequence", std::make_shared<SequenceInstrument>(std::move(replies)));
  }
  // The two boxes of a type-1000 system: main at 20, second at 21.
  void two_boxes(const std::string& main, const std::string& second) {
    ASSERT_TRUE(platform::visa::use_map_text("GPIB*::20::* = sim:" + main + "\nGPIB*::21::* = sim:" + second + "\n",
                                             "pn.map"));
    inst = sim::bench().instrument(main);
    box2 = sim::bench().instrument(second);
    ASSERT_TRUE(inst && box2);
  }

  PhaseNoiseInstrument open(int type) const {
    PhaseNoiseInstrument pn{};
    pn.type = type;
    pn.address = address_;
    pn.address2 = 21;
    EXPECT_EQ(GetPhaseNoiseHandle(&pn), 0);
    return pn;
  }
  // An identified record of the type, transcript and popups forgotten.
  PhaseNoiseInstrument identified(int type) {
    PhaseNoiseInstrument pn = open(type);
    EXPECT_EQ(GetPhaseNoiseInfo(&pn), 0);
    forget();
    if (box2) box2->transcript().clear();
    return pn;
  }
  static std::string popup_text(std::size_t k = 0) {
    auto p = popups();
    return k < p.size() ? p[k].title + " / " + p[k].text : "(no popup " + std::to_string(k) + ")";
  }

  std::shared_ptr<sim::Instrument> box2;
};
