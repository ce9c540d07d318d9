#pragma once
// Driver tests against simulated CW sources at GPIB address 19 of the simulated bench.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "clock.h"
#include "cwsource.h"
#include "gpib_bus.h"
#include "sim_cw_source.h"
#include "ui_testing.h"
#include "userint.h"
#include "visa_map.h"

// A source that answers fixed replies (identification fields the simulated models never give).
class ScriptedSource : public sim::LineInstrument {
 public:
  explicit ScriptedSource(std::map<std::string, std::string> replies)
      : LineInstrument("scripted source"), replies_(std::move(replies)) {}

 protected:
  std::optional<std::string> command(const std::string& line) override {
    auto it = replies_.find(line);
    if (it == replies_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> replies_;
};

class CwTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::testing::reset();
    sim::bench().reset();
    platform::visa::reset_sessions();
    sim::cwsource::register_devices();
    rscr_handle = -1;
    gGpib = 1;
    debug = 0;
  }
  void TearDown() override {
    platform::visa::reset_sessions();
    platform::visa::reload();
    sim::bench().reset();
    rscr_handle = -1;
    gGpib = 1;
    debug = 0;
  }

  // A simulated source of the bench ("8648c") at GPIB address 19.
  sim::cwsource::CwSource& on_bench(const std::string& target) {
    map_to(target);
    inst = sim::bench().instrument(target);
    EXPECT_NE(inst, nullptr) << target;
    return *sim::cwsource::cw_source_of(inst.get());
  }
  void scripted(std::map<std::string, std::string> replies) {
    inst = std::make_shared<ScriptedSource>(std::move(replies));
    sim::bench().attach("scripted", inst);
    map_to("scripted");
  }
  void attach(const std::string& key, std::shared_ptr<sim::Instrument> i) {
    inst = std::move(i);
    sim::bench().attach(key, inst);
    map_to(key);
  }
  static void map_to(const std::string& target) {
    ASSERT_TRUE(platform::visa::use_map_text("GPIB*::19::* = sim:" + target + "\n", "cw.map"));
  }

  // A record of the type with its session open.
  static CWSourceInstrument open(int type) {
    CWSourceInstrument src{};
    src.type = type;
    src.address = 19;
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

  std::vector<std::string> sent() const { return inst->transcript().commands(); }
  std::vector<sim::Exchange> exchanges() const { return inst->transcript().entries(); }
  void forget() {
    inst->transcript().clear();
    platform::ui::clear_popup_log();
    platform::clock::reset_observations();
  }
  static std::vector<platform::ui::PopupRecord> popups() { return platform::ui::popup_log(); }

  std::shared_ptr<sim::Instrument> inst;
};
