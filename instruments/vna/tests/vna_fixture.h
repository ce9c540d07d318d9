#pragma once
// Driver tests against simulated network analyzers at GPIB address 16 of the simulated bench.
#include <cstdlib>
#include <deque>
#include <functional>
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

// A stand-in that answers each message with the next of its replies, byte for byte (END on the
// last byte, no terminator added), and then nothing.
class RawReplier : public sim::Instrument {
 public:
  explicit RawReplier(std::vector<std::string> replies) : replies_(replies.begin(), replies.end()) {}
  sim::WriteStatus write(sim::Port, std::string_view bytes, bool end) override {
    pending_.append(bytes);
    if (!end) return sim::WriteStatus::ok;
    transcript_.add(pending_, replies_.empty() ? std::nullopt : std::optional<std::string>(replies_.front()));
    pending_.clear();
    if (!replies_.empty()) {
      out_.push_back(replies_.front());
      replies_.pop_front();
    }
    return sim::WriteStatus::ok;
  }
  std::optional<sim::Output> read(sim::Port) override {
    if (out_.empty()) return std::nullopt;
    sim::Output o{out_.front(), true};
    out_.pop_front();
    return o;
  }
  void clear(sim::Port) override { out_.clear(); }
  sim::Transcript& transcript() override { return transcript_; }
  std::string name() const override { return "raw replier"; }

 private:
  std::deque<std::string> replies_, out_;
  std::string pending_;
  sim::Transcript transcript_;
};

// Whether this run's 8510 and 8720/8753 stand-ins send their "#A" lengths high byte first
// (LIBGPIB_VISA_SIM_VNA_MSB_LENGTH, set by the _msb_length test entries), as the analyzers'
// own formats do, instead of low byte first.
inline bool msb_lengths() {
  const char* v = std::getenv("LIBGPIB_VISA_SIM_VNA_MSB_LENGTH");
  return v && *v;
}

// This run's order of "#A" lengths for the stand-ins' wire (LIBGPIB_VISA_SIM_HP_LENGTH, set by the
// _hp_length test entries), as the option a test's own map of a tcp: or serial: target gives it.
inline std::string wire_hp_length() {
  const char* v = std::getenv("LIBGPIB_VISA_SIM_HP_LENGTH");
  return v && *v ? std::string("?hp_length=") + v : std::string();
}

// An "#A" block as this run's 8510 and 8720/8753 stand-ins send it.
inline std::string analyzer_block(const std::string& data) { return sim::vna::hp_block(data, msb_lengths()); }

// A stand-in's options with this run's byte order of "#A" lengths.
inline sim::Options analyzer_options(const sim::vna::VnaModel& m, sim::Options o) {
  const bool hp = m.language != sim::vna::Language::pna && m.language != sim::vna::Language::zvk;
  if (hp && msb_lengths()) o.emplace("msb_length", "1");
  return o;
}

class VnaTest : public test_support::GpibBenchTest {
 protected:
  VnaTest() : GpibBenchTest(16, "vna.map") {}
  void SetUp() override {
    GpibBenchTest::SetUp();
    sim::vna::register_devices();
    if (!msb_lengths()) return;
    for (const sim::vna::VnaModel& m : sim::vna::vna_models()) {
      const sim::vna::VnaModel* model = &m;
      sim::register_device(m.key, [model](const sim::Options& o) {
        return std::make_shared<sim::vna::SimVna>(*model, analyzer_options(*model, o));
      });
    }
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
  // One operation on one analyzer: its result and the exact commands sent, or for a refusal the
  // popup texts shown and nothing sent.
  struct CommandCase {
    const char* what;
    const char* target;
    int type;
    std::function<int(VnaInstrument*)> op;
    int result;
    Commands sent;  // or the refusal's popup texts when the result is not 0
  };
  template <class Cases>
  void check_command_cases(const Cases& cases) {
    for (const CommandCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on " + c.target);
      SetUp();
      VnaInstrument vna = identified(c.target, c.type);
      auto& analyzer = *sim::vna::sim_vna_of(inst.get());
      EXPECT_EQ(c.op(&vna), c.result);
      if (c.result == 0) {
        EXPECT_EQ(sent(), c.sent);
        EXPECT_TRUE(popups().empty());
        EXPECT_TRUE(analyzer.unknown_commands().empty()) << analyzer.unknown_commands()[0];
      } else {
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(popup_texts(), c.sent);
      }
    }
  }
  void raw_replies(std::vector<std::string> replies) { attach("raw", std::make_shared<RawReplier>(std::move(replies))); }
  // The popup texts so far.
  static std::vector<std::string> popup_texts() {
    std::vector<std::string> t;
    for (const auto& p : popups()) t.push_back(p.text);
    return t;
  }
};
