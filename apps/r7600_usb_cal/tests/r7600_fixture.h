#pragma once
// What the R7600 link tests share: the simulated bench with one R7600 (fresh for every test),
// the virtual clock, a headless user interface, and a recording stand-in for exact wire bytes.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "FTDIPanel.h"
#include "PrintSub.h"
#include "R7600Control.h"
#include "clock.h"
#include "ftd2xx_devices.h"
#include "r7600_bench.h"
#include "ui_testing.h"
#include "userint.h"

namespace r7600_test {

using Bytes = std::vector<std::uint8_t>;

// Records every byte it is sent; answers each complete word with the next scripted reply
// (0x55 when none is queued).
class Recorder : public sim::ftdi::Device {
 public:
  explicit Recorder(std::string description = "QRX-R7600 Synthesizer") : desc(std::move(description)) {}
  std::string description() const override { return desc; }
  void receive(std::span<const std::uint8_t> bytes) override {
    for (auto b : bytes) {
      wire.push_back(b);
      if (++pending < 4) continue;
      pending = 0;
      if (replies.empty()) {
        out.push_back(0x55);
      } else {
        out.insert(out.end(), replies.front().begin(), replies.front().end());
        replies.pop_front();
      }
    }
  }
  std::vector<std::uint8_t> take_output() override { return std::exchange(out, {}); }
  // The words sent, reassembled least significant byte first.
  std::vector<std::uint32_t> words() const {
    std::vector<std::uint32_t> w;
    for (std::size_t i = 0; i + 4 <= wire.size(); i += 4)
      w.push_back(wire[i] | wire[i + 1] << 8 | wire[i + 2] << 16 | static_cast<std::uint32_t>(wire[i + 3]) << 24);
    return w;
  }

  std::string desc;
  Bytes wire;
  Bytes out;
  std::deque<Bytes> replies;
  int pending = 0;
};

class R7600Link : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::clock::restart(platform::clock::Mode::simulated);
    platform::ui::testing::reset();
    debug = 0;
    ftHandle = nullptr;
    device_number = -1;
    sim::r7600::reset_units();
    sim::r7600::apply_bench({});
    recorder = std::make_shared<Recorder>();
    sim::ftdi::register_device("recorder", [this] { return recorder; });
    SetStatusLineObserver([this](const std::string& s) { status_lines.push_back(s); });
  }
  void TearDown() override {
    debug = 0;
    HoldLink(false);
    CloseDevice();
    SetStatusLineObserver(nullptr);
    sim::ftdi::unregister_device("recorder");
    platform::ftd2xx::reset();
    sim::r7600::reset_units();
    debug = 0;
  }

  // Lists only these simulated devices.
  static void bus(const std::vector<std::string>& names) {
    std::vector<platform::ftd2xx::Target> t;
    for (const auto& n : names) {
      platform::ftd2xx::Target x;
      x.scheme = "sim";
      x.name = n;
      t.push_back(x);
    }
    platform::ftd2xx::configure(t);
  }
  // Opens the recorder as the synthesizer.
  void open_recorder() {
    bus({"recorder"});
    ASSERT_EQ(OpenDevice(0), 0);
  }
  // Opens the bench's R7600 in remote operation with calibration enabled.
  void open_unit(bool enable_cal = true) {
    ASSERT_EQ(OpenDevice(0), 0);
    if (enable_cal) {
      ASSERT_EQ(EnableCal(), 0);
    }
    unit()->clear_words();
  }
  static std::shared_ptr<sim::r7600::R7600> unit() { return sim::r7600::unit(); }

  static std::vector<platform::ui::PopupRecord> popups() { return platform::ui::popup_log(); }
  // "TITLE: TEXT" of every popup, in order.
  static std::vector<std::string> popup_texts() {
    std::vector<std::string> out;
    for (const auto& p : platform::ui::popup_log()) out.push_back(p.title + ": " + p.text);
    return out;
  }

  std::shared_ptr<Recorder> recorder;
  std::vector<std::string> status_lines;
};

}  // namespace r7600_test
