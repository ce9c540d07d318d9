#pragma once
// Driver tests against simulated meters at GPIB address 13 of the simulated bench.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "clock.h"
#include "gpib_bus.h"
#include "pm_standin.h"
#include "powermeter.h"
#include "ui_testing.h"
#include "userint.h"
#include "visa_map.h"

// A meter that answers fixed replies (odd replies the simulated families never give).
class ScriptedMeter : public sim::LineInstrument {
 public:
  explicit ScriptedMeter(std::map<std::string, std::string> replies)
      : LineInstrument("scripted"), replies_(std::move(replies)) {}

 protected:
  std::optional<std::string> command(const std::string& line) override {
    auto it = replies_.find(line);
    if (it == replies_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> replies_;
};

class PmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::testing::reset();
    sim::bench().reset();
    platform::visa::reset_sessions();
    sim::powermeter::register_devices();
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

  // A simulated meter of the bench ("e4418b?sensor1=8481A") at GPIB address 13.
  sim::powermeter::PowerMeter& on_bench(const std::string& target) {
    map_to(target);
    inst = sim::bench().instrument(target);
    EXPECT_NE(inst, nullptr) << target;
    return *sim::powermeter::meter_of(inst.get());
  }
  void scripted(std::map<std::string, std::string> replies) {
    inst = std::make_shared<ScriptedMeter>(std::move(replies));
    sim::bench().attach("scripted", inst);
    map_to("scripted");
  }
  static void map_to(const std::string& target) {
    ASSERT_TRUE(platform::visa::use_map_text("GPIB*::13::* = sim:" + target + "\n", "pm.map"));
  }

  // A record of the type with its session open.
  PowerMeterInstrument open(int type) {
    PowerMeterInstrument pm{};
    pm.type = type;
    pm.address = 13;
    EXPECT_EQ(GetPowerMeterHandle(&pm), 0);
    return pm;
  }
  // Limits wide enough that SetPMFreq warns about nothing.
  static void wide_limits(PowerMeterInstrument& pm) {
    for (int n = 1; n <= 4; ++n) {
      pm.fmin[n] = 0.001;
      pm.fmax[n] = 100000.0;
    }
  }

  std::vector<std::string> sent() const { return inst->transcript().commands(); }
  void forget() {
    inst->transcript().clear();
    platform::ui::clear_popup_log();
    platform::clock::reset_observations();
  }
  static std::vector<platform::ui::PopupRecord> popups() { return platform::ui::popup_log(); }
  static std::vector<std::string> popup_titles() {
    std::vector<std::string> t;
    for (const auto& p : popups()) t.push_back(p.title);
    return t;
  }

  std::shared_ptr<sim::Instrument> inst;
};
