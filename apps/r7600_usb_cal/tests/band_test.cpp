// One band's slots: where each is tuned, which row and columns it writes, the backfill, the
// codes after the attenuator runs out, and the meter's correction frequency.
#include <cmath>
#include <set>

#include "r7600_station.h"
#include "sim_r7600.h"

using namespace r7600_station;

namespace {

class Band : public Station {
 protected:
  void SetUp() override {
    Station::SetUp();
    start();
    meter = script_meter([this](const Setting& s) { return power(s); });
    ready_to_level();
    meter->restart([this](const Setting& s) { return power(s); }, 20.0);
  }

  // The frequencies the unit was tuned to, in order.
  static std::vector<int> tunings() {
    std::vector<int> out;
    for (std::uint32_t w : unit()->words())
      if ((w & 0xFF) == 0x70 && (w & 0x600000) != 0x600000) out.push_back(static_cast<int>(w >> 8));
    return out;
  }
  // The rows the EEPROM words addressed.
  static std::set<int> rows_written() {
    std::set<int> out;
    for (std::uint32_t w : unit()->words())
      if ((w & 0xFF) == 0x40) out.insert(static_cast<int>((w >> 8) & 0xFFFF) / AttenTable::kRowBytes);
    return out;
  }
  // The meter's correction frequencies, in order.
  std::vector<std::string> corrections() const {
    std::vector<std::string> out;
    for (const auto& c : meter->commands())
      if (c.find("FREQ") != std::string::npos) out.push_back(c);
    return out;
  }

  std::function<double(const Setting&)> power = [](const Setting& s) {
    return sim::r7600::R7600::output_power_dbm(s.freq_mhz, s.code);
  };
  std::shared_ptr<ScriptedMeter> meter;
};

}  // namespace

TEST_F(Band, BandZeroIsOneSlotAt700InRow10) {
  EXPECT_EQ(CalibrateBand(0, 700, 700, 17.0), 1);
  EXPECT_EQ(tunings(), std::vector<int>{700});
  EXPECT_EQ(rows_written(), std::set<int>{10});
  for (const auto& s : meter->settings()) EXPECT_EQ(s.freq_mhz, 700);
  for (const auto& c : corrections()) EXPECT_NE(c.find("700"), std::string::npos) << c;
  // Levelled from column 9 (17 dBm) on; the columns above it filled down from its code.
  const int c9 = table(700, 9);
  ASSERT_GT(c9, 9);
  for (int c = 0; c < 9; ++c) EXPECT_EQ(table(700, c), c9 - (9 - c)) << c;
  for (int c = 9; c < AttenTable::kColumns; ++c) {
    double target = 21.5 - 0.5 * c;
    double got = sim::r7600::R7600::output_power_dbm(700, table(700, c));
    if (target <= sim::r7600::R7600::output_power_dbm(700, 63)) {
      EXPECT_EQ(table(700, c), 63) << c;
    } else {
      EXPECT_NEAR(got, target, 0.4) << c;
    }
  }
  for (int c = AttenTable::kColumns; c < AttenTable::kRowBytes; ++c) EXPECT_EQ(table(700, c), 0xFF) << c;
  EXPECT_EQ(status_lines, (std::vector<std::string>{"Calibrating band 0 .....\n", "Band 0 cal complete.....\n"}));
}

TEST_F(Band, SlotsAreTunedHalfAStepUpAndCorrectedAtTheirStart) {
  EXPECT_EQ(CalibrateBand(1, 704, 768, 17.0), 1);
  EXPECT_EQ(tunings(), (std::vector<int>{736, 800}));
  EXPECT_EQ(rows_written(), (std::set<int>{11, 12}));
  auto corr = corrections();
  ASSERT_FALSE(corr.empty());
  EXPECT_NE(corr.front().find("704"), std::string::npos) << corr.front();
  EXPECT_NE(corr.back().find("768"), std::string::npos) << corr.back();
  for (const auto& s : meter->settings()) EXPECT_TRUE(s.freq_mhz == 736 || s.freq_mhz == 800) << s.freq_mhz;
}

TEST_F(Band, TheLastSlotOfBand4IsTunedAt8000InRow125) {
  EXPECT_EQ(CalibrateBand(4, 7936, 8000, 10.0), 1);
  EXPECT_EQ(tunings(), (std::vector<int>{7968, 8000}));
  EXPECT_EQ(rows_written(), (std::set<int>{124, 125}));
  EXPECT_NE(corrections().back().find("8000"), std::string::npos);
  // 10 dBm is column 23; the columns above it are filled down from its code to code 0, those
  // above that are left as they were (not cleared here).
  const int c23 = table(8000, 23);
  for (int c = 0; c < 23; ++c) EXPECT_EQ(table(8000, c), c23 - (23 - c) >= 0 ? c23 - (23 - c) : 0xFF) << c;
  EXPECT_NEAR(sim::r7600::R7600::output_power_dbm(8000, c23), 10.0, 0.4);
}

TEST_F(Band, OnceTheCodeReaches63TheRestOfTheSlotGets63UnMeasured) {
  // A hot unit: 25 dBm less 0.5 dB a code, so -6.5 dBm (level 47 from 17 dBm) takes code 63.
  power = [](const Setting& s) { return 25.0 - 0.5 * s.code; };
  EXPECT_EQ(CalibrateBand(0, 700, 700, 17.0), 1);
  for (int c = 9; c <= 56; ++c) EXPECT_EQ(table(700, c), c + 7) << c;  // exact: 2 x (25 - p)
  for (int c = 57; c < AttenTable::kColumns; ++c) EXPECT_EQ(table(700, c), 63) << c;
  // Two readings a level (13 first, then the exact code) for levels 0 to 47, none after.
  EXPECT_EQ(meter->settings().size(), 96u);
  EXPECT_EQ(meter->settings().back().code, 63);
}

TEST_F(Band, AnUnreachedLevelWritesItsSeventhCode) {
  // Always 18 dBm: 17 dBm is 1 dB off on every try, the setting falls 1 dB a try.
  power = [](const Setting&) { return 18.0; };
  EXPECT_EQ(CalibrateBand(0, 700, 700, 17.0), 1);
  ASSERT_GE(meter->settings().size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(meter->settings()[static_cast<std::size_t>(i)].code, 13 + 2 * i);
  EXPECT_EQ(table(700, 9), 25);
  EXPECT_EQ(table(700, 0), 16);
}
