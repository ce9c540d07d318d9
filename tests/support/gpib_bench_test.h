#pragma once
// Driver tests against a stand-in at one GPIB address of the simulated bench.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench.h"
#include "clock.h"
#include "gpib_bus.h"
#include "popups.h"
#include "stand_in.h"
#include "ui_testing.h"
#include "userint.h"
#include "visa_map.h"
#include "wire.h"

namespace test_support {

// A stand-in that answers fixed replies (replies no simulated model gives) and nothing else.
class ScriptedInstrument : public sim::LineInstrument {
 public:
  explicit ScriptedInstrument(std::map<std::string, std::string> replies, std::string name = "scripted")
      : LineInstrument(std::move(name)), replies_(std::move(replies)) {}

 protected:
  std::optional<std::string> command(const std::string& line) override {
    auto it = replies_.find(line);
    if (it == replies_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> replies_;
};

// A stand-in behind a tap that keeps the bytes of every write as the host sent them, terminators
// included.
class WriteTap : public sim::WrappedInstrument {
 public:
  using WrappedInstrument::WrappedInstrument;
  sim::WriteStatus write(sim::Port port, std::string_view bytes, bool end) override {
    writes.emplace_back(bytes);
    return WrappedInstrument::write(port, bytes, end);
  }
  std::vector<std::string> writes;
};

// Each test starts and ends with an empty bench, no open session, no popup and the bus
// globals at their defaults; `inst` is the stand-in that GPIB address `address` reaches.
class GpibBenchTest : public ::testing::Test {
 protected:
  GpibBenchTest(int address, std::string map_name) : address_(address), map_name_(std::move(map_name)) {}

  void SetUp() override {
    platform::ui::testing::reset();
    sim::bench().reset();
    platform::visa::reset_sessions();
    defaults();
  }
  void TearDown() override {
    platform::visa::reset_sessions();
    platform::visa::reload();
    sim::bench().reset();
    defaults();
  }

  // The bench's stand-in for TARGET (a device name with options) at the address.
  std::shared_ptr<sim::Instrument> use(const std::string& target) {
    map_to(target);
    inst = sim::bench().instrument(target);
    EXPECT_NE(inst, nullptr) << target;
    return inst;
  }
  void scripted(std::map<std::string, std::string> replies) {
    attach("scripted", std::make_shared<ScriptedInstrument>(std::move(replies)));
  }
  void attach(const std::string& key, std::shared_ptr<sim::Instrument> i) {
    inst = std::move(i);
    sim::bench().attach(key, inst);
    map_to(key);
  }
  // The bench's stand-in for TARGET behind a WriteTap, at the address.
  WriteTap& tapped(const std::string& target) {
    auto tap = std::make_shared<WriteTap>(sim::bench().instrument(target));
    attach("tap", tap);
    return *tap;
  }
  void map_to(const std::string& target) const {
    ASSERT_TRUE(platform::visa::use_map_text(
        "GPIB*::" + std::to_string(address_) + "::* = sim:" + target + "\n", map_name_));
  }

  std::vector<std::string> sent() const { return inst->transcript().commands(); }
  std::vector<sim::Exchange> exchanges() const { return inst->transcript().entries(); }
  // Forgets what was sent, popped up and waited so far.
  void forget() {
    inst->transcript().clear();
    platform::ui::clear_popup_log();
    platform::clock::reset_observations();
  }
  static std::vector<platform::ui::PopupRecord> popups() { return platform::ui::popup_log(); }
  // The popup N, or a failure at the caller's line (see popups.h).
  static platform::ui::PopupRecord popup(std::size_t n, const char* file = __builtin_FILE(),
                                         int line = __builtin_LINE()) {
    return test_support::popup(n, file, line);
  }
  static std::vector<std::string> popup_titles() {
    std::vector<std::string> t;
    for (const auto& p : popups()) t.push_back(p.title);
    return t;
  }

  const int address_;
  std::shared_ptr<sim::Instrument> inst;

 private:
  static void defaults() {
    rscr_handle = -1;
    gGpib = 1;
    debug = 0;
  }
  const std::string map_name_;
};

}  // namespace test_support
