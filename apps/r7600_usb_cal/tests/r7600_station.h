#pragma once
// The program on the simulated station inside the test program: its panels loaded as main loads
// them, its callbacks bound, the station's stand-ins on the bench (the R7600 on FTDI::0, the
// E4418B at GPIB 13 behind a 20 dB pad) and the program's state as a fresh start leaves it. A
// scripted meter can take the place of the station's meter: its readings follow a function of
// what the R7600 is set to.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AttenTable.h"
#include "FTDIPanel.h"
#include "FTDI_Play.h"
#include "PrintSub.h"
#include "R7600Control.h"
#include "bench.h"
#include "clock.h"
#include "ftd2xx_devices.h"
#include "gpib_bus.h"
#include "options.h"
#include "r7600_bench.h"
#include "reading_meter.h"
#include "station.h"
#include "ui_testing.h"
#include "userint.h"
#include "visa.h"
#include "visa_map.h"

namespace r7600_station {

// What the R7600 is set to when the meter takes a reading.
struct Setting {
  int code;      // attenuator code
  int freq_mhz;  // tuned frequency
  bool rf;       // RF on
  int reading;   // 1 for the first reading the scripted meter answers, and so on
};

// Popups of a run as the tests compare them ("TITLE: TEXT").
inline const std::string kFoundPopup = "Zorvane Zuroviror Corporation: Found R7600...";
inline const std::string kSetupPopup = "Done: Instrument setup complete\n";
inline const std::string kCompletePopup = "Done: Calibration complete, cycle R7600 power ";

using ScriptedMeter = test_support::ReadingMeter<Setting>;
using PowerFn = ScriptedMeter::PowerFn;

class Station : public ::testing::Test {
 protected:
  void SetUp() override { platform::options().sim = true; }

  void TearDown() override {
    HoldLink(false);
    platform::set_exit_status(0);
    CloseDevice();
    ftHandle = nullptr;
    debug = 0;
    platform::visa::reset_sessions();
    platform::visa::reload();
    rscr_handle = -1;
    platform::options().sim = false;
    SetStatusLineObserver(nullptr);
    platform::ui::testing::reset();
    platform::ftd2xx::reset();
    sim::r7600::reset_units();
  }

  // The program as main starts it, on a station set up with these options ("r7600.devices = 2").
  void start(const std::string& bench_options = "", const std::string& script = "") {
    platform::options().sim = true;
    platform::ui::testing::reset(script);
    platform::visa::reset_sessions();
    rscr_handle = -1;
    gGpib = 1;
    platform::clock::restart(platform::clock::Mode::simulated);
    sim::station::Config cfg;
    std::string error;
    ASSERT_TRUE(sim::station::parse_config(bench_options, "bench", cfg, &error)) << error;
    ASSERT_TRUE(sim::station::install(cfg, &error)) << error;

    ftHandle = nullptr;
    device_number = -1;
    device_num = -1;
    pm = PowerMeterInstrument{};
    stopflag = 0;
    debug = 0;

    panelmain = LoadPanel(0, "QRX-R7600 Calibrate.uir", 1);
    setuphandle = LoadPanel(0, "QRX-R7600 Calibrate.uir", 2);
    ASSERT_GT(panelmain, 0);
    ASSERT_GT(setuphandle, 0);
    bind_callbacks();
    DisplayPanel(panelmain);
    platform::ui::clear_popup_log();
    status_lines.clear();
    SetStatusLineObserver([this](const std::string& s) { status_lines.push_back(s); });
  }

  static std::shared_ptr<sim::r7600::R7600> unit() { return sim::r7600::unit(); }

  // Puts a scripted meter in the station meter's place (before the program opens its session;
  // the session keeps the meter it opened: restart that one for a new script).
  std::shared_ptr<ScriptedMeter> script_meter(PowerFn fn, double pad_db = 20.0) {
    auto inner = sim::bench().find("station.meter");
    auto u = unit();
    auto at = [u](int n) { return Setting{u->atten_code(), u->frequency_mhz(), u->rf_on(), n}; };
    auto m = std::make_shared<ScriptedMeter>(inner, at, std::move(fn), pad_db);
    sim::bench().attach("station.meter", m);
    return m;
  }

  // Opens the synthesizer and the meter as a calibration run has them before its first band:
  // meter set up, remote, calibration enabled, RF on; popups and words forgotten.
  void ready_to_level() {
    ASSERT_EQ(CheckUSB(), 0);
    ASSERT_EQ(SetupInstruments(), 0);
    ASSERT_EQ(InitializeInstruments(), 0);
    ASSERT_EQ(GoToRemote(), 0);
    ASSERT_EQ(EnableCal(), 0);
    ASSERT_EQ(RFPowerOn(), 0);
    unit()->clear_words();
    platform::ui::clear_popup_log();
    status_lines.clear();
  }

  // Runs the operator's script; what the program printed.
  std::string run() {
    testing::internal::CaptureStdout();
    RunUserInterface();
    return testing::internal::GetCapturedStdout();
  }

  static std::vector<std::string> popups() {
    std::vector<std::string> out;
    for (const auto& p : platform::ui::popup_log()) out.push_back(p.title + ": " + p.text);
    return out;
  }
  // The attenuator codes the unit was sent, in order.
  static std::vector<int> atten_words() {
    std::vector<int> out;
    for (std::uint32_t w : unit()->words())
      if ((w & 0xFF) == 0x70 && (w & 0x600000) == 0x600000) out.push_back(static_cast<int>((w >> 8) & 0xFF));
    return out;
  }
  static int count_word(std::uint32_t word) {
    int n = 0;
    for (std::uint32_t w : unit()->words()) n += w == word;
    return n;
  }
  static std::uint8_t table(int slot_mhz, int column) {
    return unit()->eeprom_at(AttenTable::Address(slot_mhz, static_cast<unsigned short>(column)));
  }

  std::vector<std::string> status_lines;

 private:
  static void bind_callbacks() {
    struct Cb {
      const char* name;
      CtrlCallbackPtr fn;
    };
    const Cb cbs[] = {{"Init", Init},         {"CalibrateSynth", CalibrateSynth}, {"QuitCallbacks", QuitCallbacks},
                      {"Quit", Quit},         {"UpdateDebug", UpdateDebug},       {"Info", Info},
                      {"HideSetupPanel", HideSetupPanel}, {"UpdateCalEn", UpdateCalEn}, {"DisableCal", DisableCal}};
    for (const Cb& c : cbs) platform::ui::register_callback(c.name, c.fn);
    platform::ui::register_panel_callback("PanelCallbacks", PanelCallbacks);
  }
};

}  // namespace r7600_station
