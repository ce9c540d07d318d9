#pragma once
// The simulated station inside the test program: the program's panels and tables loaded as main
// loads them, the station's stand-ins on the bench, and the program's state as a fresh start
// leaves it. A scripted meter can take the place of the station's meter: its readings follow a
// function of what the R7650 is set to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "R7650_customer_cal.h"
#include "ZorvaneR7650.h"
#include "bench.h"
#include "cal_run.h"
#include "clock.h"
#include "gpib_bus.h"
#include "options.h"
#include "pm_standin.h"
#include "r7650_instrument.h"
#include "reading_meter.h"
#include "test_files.h"
#include "station.h"
#include "ui_testing.h"
#include "userint.h"
#include "utility.h"
#include "visa_map.h"

namespace calbench {

namespace fs = std::filesystem;

// What the generator is set to when the meter takes a reading.
struct Setting {
  int code;      // VVA code driving the hardware
  int bits;      // step attenuators (register-7 bits: 1 the 20 dB, 2 the 10 dB)
  double f_mhz;  // the generator's frequency
  int reading;   // 1 for the first reading the scripted meter answers, and so on
};

// Each text shows in `out`, in this order.
inline ::testing::AssertionResult shown_in_order(const std::string& out, const std::vector<std::string>& texts) {
  std::size_t at = 0;
  for (const std::string& text : texts) {
    const std::size_t found = out.find(text, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "not shown (in this order): " << text << "\n" << out;
    at = found + text.size();
  }
  return ::testing::AssertionSuccess();
}

// The program's globals as a fresh start leaves them.
inline void fresh_program_state() {
  Synth[0] = SynthRecord{};
  Synth[1] = SynthRecord{};
  ForgetSynthLines();
  pm = PowerMeterInstrument{};
  initialized = 0;
  stopflag = 0;
  debug = 0;
  verbose = 0;
  verfp = nullptr;
  verify_count = 0;
  datt_20db_en = 0;
  datt_10db_en = 0;
  dacval = 0;
  vva_delay = 0.3;
}

// The program's three panels, loaded as main loads them (a handle of 0 or less: not loaded).
inline void load_program_panels() {
  panelmain = LoadPanel(0, "R7650_customer_cal.uir", 1);
  setuphandle = LoadPanel(0, "R7650_customer_cal.uir", 2);
  verhandle = LoadPanel(0, "R7650_customer_cal.uir", 3);
  EXPECT_GT(panelmain, 0);
  EXPECT_GT(setuphandle, 0);
  EXPECT_GT(verhandle, 0);
}

using ScriptedMeter = test_support::ReadingMeter<Setting>;
using PowerFn = ScriptedMeter::PowerFn;

// Rows of the shipped band plan with fewer measurement frequencies: the unit's firmware reads
// the same EEPROM rows, and every measurement frequency lies on its band's grid.
inline const char* kTwoBandPlan =
    "2\n"
    "# spare spare eeprom_start eeprom_step eeprom_points eeprom_row meas_start meas_step meas_points extra mindac\n"
    "0 0 10 10 24 16 10 115 3 0 7792\n"
    "0 0 1000 25 40 90 1000 325 3 1975 8036\n";

// A word no calibration writes (the VVA at 16383, no step attenuator): an old table's, so that
// what a run wrote can be told from it.
constexpr std::uint16_t kOldWord = 0x3FFF;

using test_support::slurp;

inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class Station : public ::testing::Test {
 protected:
  struct Start {
    std::string script;          // operator actions for run()
    std::string plan;            // band plan text; empty: the shipped plan
    sim::station::Config bench;  // the station's options
  };

  void SetUp() override {
    dir = fs::temp_directory_path() / ("r7650_cal_bench_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "drive_c" / "data");
    const char* old = std::getenv("RF_STATION_DRIVE_C");
    had_drive_c = old != nullptr;
    if (old) old_drive_c = old;
    ::setenv("RF_STATION_DRIVE_C", (dir / "drive_c").c_str(), 1);
    platform::options().sim = true;
  }

  void TearDown() override {
    CloseSynth(&Synth[0]);
    if (verfp) std::fclose(verfp);
    verfp = nullptr;
    debug = 0;
    verbose = 0;
    platform::visa::reset_sessions();
    platform::visa::reload();
    rscr_handle = -1;
    platform::options().sim = false;
    platform::ui::testing::reset();
    if (had_drive_c) ::setenv("RF_STATION_DRIVE_C", old_drive_c.c_str(), 1);
    else ::unsetenv("RF_STATION_DRIVE_C");
    fs::remove_all(dir);
  }

  // The program as main starts it, on a station set up as given.
  void start(const Start& s = {}) {
    start_ui(s.script);
    platform::visa::reset_sessions();
    rscr_handle = -1;
    gGpib = 1;
    platform::clock::restart(platform::clock::Mode::simulated);
    std::string error;
    ASSERT_TRUE(sim::station::install(s.bench, &error)) << error;
    unit = sim::bench().get<sim::r7650::Unit>("r7650");
    ASSERT_TRUE(unit);

    fresh_program_state();
    load_program_panels();
    ASSERT_GT(verhandle, 0);
    std::snprintf(rev, sizeof rev, "%s", "1.1.0");
    if (s.plan.empty()) {
      ASSERT_EQ(InitializeArrays(), 0);
    } else {
      fs::create_directories(dir / "plan");
      std::ofstream(dir / "plan" / "R7650_Cal_Parms.txt") << s.plan;
      fs::copy_file(fs::path(platform::project_dir()) / "R7650_VVA_Values.txt", dir / "plan" / "R7650_VVA_Values.txt",
                    fs::copy_options::overwrite_existing);
      ASSERT_EQ(r7650::initialize_arrays_from((dir / "plan").string()), 0);
    }
    bind_callbacks();
    DisplayPanel(panelmain);
    platform::ui::clear_popup_log();
  }

  // The user interface the program runs under: headless, driven by the script.
  virtual void start_ui(const std::string& script) { platform::ui::testing::reset(script); }

  // Puts a scripted meter in the station meter's place (before the program opens its session).
  std::shared_ptr<ScriptedMeter> script_meter(PowerFn fn, double pad_db = 20.0) {
    auto inner = sim::bench().find("station.meter");
    auto u = unit;
    auto at = [u](int n) { return Setting{u->vva_code(), u->step_bits(), u->freq_mhz(), n}; };
    auto m = std::make_shared<ScriptedMeter>(inner, at, std::move(fn), pad_db);
    sim::bench().attach("station.meter", m);
    return m;
  }

  // Runs the operator's script; what the program printed.
  std::string run() {
    testing::internal::CaptureStdout();
    RunUserInterface();
    return testing::internal::GetCapturedStdout();
  }

  // Calls fn with the standard output captured; what it printed.
  std::string captured(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
  }

  std::string status() { return platform::ui::testing::text_of(panelmain, PANEL_STATUS); }
  std::vector<std::string> popups() {
    std::vector<std::string> out;
    for (const auto& p : platform::ui::popup_log()) out.push_back(p.title + ": " + p.text);
    return out;
  }
  bool checked(int band) {
    int c = 0;
    IsListItemChecked(verhandle, VERIFY_BANDS, band, &c);
    return c != 0;
  }
  fs::path log_path() const { return dir / "drive_c" / "data" / "verbose.txt"; }
  // What the generator received since the last call, one entry per write.
  std::vector<std::string> sent() {
    auto t = unit->transcript();
    unit->clear_transcript();
    return t;
  }

  fs::path dir;
  std::shared_ptr<sim::r7650::Unit> unit;

 private:
  static void bind_callbacks() {
    struct Cb {
      const char* name;
      CtrlCallbackPtr fn;
    };
    const Cb cbs[] = {{"CalibrateSynth", CalibrateSynth}, {"QuitCallbacks", QuitCallbacks}, {"Quit", Quit},
                      {"UpdateDebug", UpdateDebug},       {"Info", Info},                   {"HideSetupPanel", HideSetupPanel},
                      {"InitAll", InitAll},               {"Verify", Verify},               {"HideVerPanel", HideVerPanel},
                      {"Ok_to_recal", Ok_to_recal}};
    for (const Cb& c : cbs) platform::ui::register_callback(c.name, c.fn);
  }

  bool had_drive_c = false;
  std::string old_drive_c;
};

// Presses a main-panel button as the operator does.
inline void press(CtrlCallbackPtr cb) { cb(panelmain, 0, EVENT_COMMIT, nullptr, 0, 0); }

}  // namespace calbench
