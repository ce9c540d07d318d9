// The attenuator level loop against a scripted meter: its moves, its stops, the code it hands
// out, and the damage warning.
#include <cmath>

#include "r7600_station.h"

using namespace r7600_station;
using V = std::vector<std::string>;

namespace {

constexpr double kTarget = 10.0;
constexpr int kSlot = 2624;

class LevelLoop : public Station {
 protected:
  void SetUp() override {
    Station::SetUp();
    start();
    rescript();
    ready_to_level();
    UpdateFreq(kSlot + 32);
    unit()->clear_words();
  }

  // A fresh scripted meter: reading i is the target plus errors[i] (0 past the end).
  void rescript() {
    PowerFn fn = [this](const Setting& s) {
      std::size_t i = static_cast<std::size_t>(s.reading - 1);
      return target + (i < errors.size() ? errors[i] : 0.0);
    };
    if (meter) meter->restart(fn, 20.0);
    else meter = script_meter(fn);
  }

  // Runs the loop; the code out starts at -7 so an untouched one shows.
  int level(double p = kTarget) {
    target = p;
    code = -7;
    return LevelPowerLoop(3, p, kSlot, &code, 5);
  }

  std::shared_ptr<ScriptedMeter> meter;
  std::vector<double> errors;  // reading i is the target plus errors[i] (0 past the end)
  double target = kTarget;
  int code = 0;
};

}  // namespace

TEST_F(LevelLoop, MovesAndStops) {
  struct Case {
    const char* what;
    std::vector<double> errors;
    int result;
    std::vector<int> codes;  // attenuator codes sent, in order
    int code;                // handed out
  };
  const Case cases[] = {
      {"on target at once", {0.1}, 0, {13}, 13},
      {"0.3 then 0.35 off keeps the first code", {0.3, -0.35}, 0, {13, 14}, 13},
      {"0.3 then 0.25 off keeps the second", {0.3, -0.25}, 0, {13, 14}, 14},
      {"a tie keeps the first", {-0.375, 0.375}, 0, {13, 12}, 13},
      {"0.45 low rises by 0.55", {-0.45}, 0, {13, 11}, 11},
      {"0.45 high falls by 0.55", {0.45}, 0, {13, 14}, 14},
      {"3.0 high falls by 3.0", {3.0}, 0, {13, 19}, 19},
      {"2.0 low rises by 2.0", {-2.0}, 0, {13, 9}, 9},
      {"reached on the seventh try", {1, 1, 1, 1, 1, 1, 0}, 0, {13, 15, 17, 19, 21, 23, 25}, 25},
      {"never reached: the seventh code", {1, 1, 1, 1, 1, 1, 1, 1, 1}, -1, {13, 15, 17, 19, 21, 23, 25}, 25},
      {"the setting never rises past full scale", {-9, -9, -9, -9, -9, -9, -9}, -1, {13, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    errors = c.errors;
    rescript();
    unit()->clear_words();
    EXPECT_EQ(level(), c.result);
    EXPECT_EQ(atten_words(), c.codes);
    EXPECT_EQ(code, c.code);
    // One reading and one status read per try.
    std::size_t tries = meter->settings().size();
    EXPECT_EQ(tries, c.codes.size());
    EXPECT_EQ(count_word(0x00000090), static_cast<int>(tries));
    EXPECT_FALSE(r7600::run_aborted());
    EXPECT_EQ(popups(), V{});
  }
}

TEST_F(LevelLoop, LowTargetsLimitTheCodeTo63) {
  errors = {8, 8, 8, 8, 8, 8, 8};
  rescript();
  EXPECT_EQ(level(-20.0), -1);
  EXPECT_EQ(code, 63);
  for (int c : atten_words()) EXPECT_LE(c, 63);
}

TEST_F(LevelLoop, CorrectsTheMeterAtTheSlotAndAddsTheOffset) {
  // The meter reads 15 dB below the output; the setup panel's offset says 15 dB.
  SetCtrlVal(setuphandle, SETUP_PWR_OFFSET, 15.0);
  meter->restart([](const Setting& s) { return 21.5 - 0.5 * s.code; }, 15.0);
  EXPECT_EQ(level(7.0), 0);
  EXPECT_EQ(code, 29);
  bool corrected = false;
  for (const auto& c : meter->commands()) corrected |= c.find("FREQ") != std::string::npos && c.find("2624") != std::string::npos;
  EXPECT_TRUE(corrected);
  for (const auto& s : meter->settings()) EXPECT_EQ(s.freq_mhz, kSlot + 32);
}

TEST_F(LevelLoop, DamageWarning) {
  // No offset: the sensor (E9300A, +20 dBm) sees the output itself.
  SetCtrlVal(setuphandle, SETUP_PWR_OFFSET, 0.0);
  meter->restart([this](const Setting& s) { return s.reading == 1 ? target - 3.0 : target; }, 0.0);
  const V warning = {"DAMAGE WARNING: WARNING - Approaching damage threshold of Power Sensor\n"};

  platform::ui::queue_answer("DAMAGE WARNING", "Continue");
  EXPECT_EQ(level(21.0), 0);  // 18 + 3 > 20
  EXPECT_EQ(popups(), warning);
  EXPECT_EQ(atten_words(), (std::vector<int>{13, 7}));
  EXPECT_FALSE(r7600::run_aborted());
  EXPECT_TRUE(unit()->rf_on());

  // Just at the limit: no warning.
  platform::ui::clear_popup_log();
  meter->restart([this](const Setting& s) { return s.reading == 1 ? target - 3.0 : target; }, 0.0);
  EXPECT_EQ(level(20.0), 0);  // 17 + 3 = 20
  EXPECT_EQ(popups(), V{});

  // Quit, also the default: RF off, the run aborted, no code handed out.
  for (const char* answer : {"Quit", ""}) {
    SCOPED_TRACE(answer);
    platform::ui::clear_popup_log();
    unit()->clear_words();
    ASSERT_EQ(RFPowerOn(), 0);
    meter->restart([this](const Setting& s) { return s.reading == 1 ? target - 3.0 : target; }, 0.0);
    if (*answer) platform::ui::queue_answer("DAMAGE WARNING", answer);
    EXPECT_EQ(level(21.0), -1);
    EXPECT_EQ(popups(), warning);
    EXPECT_EQ(code, -7);
    EXPECT_TRUE(r7600::run_aborted());
    EXPECT_FALSE(unit()->rf_on());
    EXPECT_EQ(unit()->words().back(), 0x00000050u);
    EXPECT_EQ(atten_words(), std::vector<int>{13});
  }
}

TEST_F(LevelLoop, AFailedReadingAbortsWithRfOff) {
  errors = {2.0};
  rescript();
  meter->fail_from = 2;
  EXPECT_EQ(level(), -1);
  EXPECT_EQ(code, -7);
  EXPECT_TRUE(r7600::run_aborted());
  EXPECT_FALSE(unit()->rf_on());
  V shown = popups();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "Error: LevelPowerLoop: Error measuring power\n");
  EXPECT_EQ(atten_words(), (std::vector<int>{13, 17}));
}
