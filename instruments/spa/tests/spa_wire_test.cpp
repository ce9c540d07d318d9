// Trace reads through a GPIB-LAN gateway (a line-framed socket): headerless display words whose
// bytes include line feeds arrive whole, and 8192-point blocks leave the stream in step.
#include <algorithm>

#include "spa_fixture.h"
#include "wire.h"

namespace {

struct WireTrace {
  std::vector<double> levels = std::vector<double>(SPA_MAX_TRACE_POINTS, 0.0);
  std::vector<double> freqs = std::vector<double>(SPA_MAX_TRACE_POINTS, 0.0);
  int points = 0;
  int read(SPAInstrument* spa) { return MeasureSPATrace(spa, levels.data(), freqs.data(), &points); }
};

}  // namespace

TEST_F(SpaTest, DisplayWordsHoldingLineFeedsArriveWholeOverTheWire) {
  test_support::OverTcp wire;
  struct Case {
    int type;
    int points;
  };
  for (const Case& c : {Case{856, 601}, Case{859, 401}}) {
    SCOPED_TRACE(c.type);
    // Display units 10, 266 and 522: each word's low byte is a line feed.
    std::vector<int> words(static_cast<std::size_t>(c.points), 300);
    words[0] = 10;
    words[1] = 266;
    words[static_cast<std::size_t>(c.points) - 1] = 522;
    scripted({{"FA?;", "1.0E+9"},
              {"FB?;", "2.0E+9"},
              {"RL?;", "-10.00"},
              {"LG?;", "10"},
              {"CLRW TRA;TS;DONE?", "1"},
              {"TDF B;TRA?;", int16_be(words)},
              {"ID?", "HP8563E"}});
    SPAInstrument spa = open(c.type);
    for (int round = 0; round < 2; ++round) {
      WireTrace t;
      ASSERT_EQ(t.read(&spa), 0) << popup_text();
      ASSERT_EQ(t.points, c.points);
      // The words as the analyzer sent them: RL + LG x (w/60 - 10) and RL - 8 LG (8000 - w)/8000.
      auto level = [&](int w) { return c.type == 856 ? -10.0 + 10.0 * (w / 60.0 - 10.0) : -10.0 - 80.0 * (8000 - w) / 8000.0; };
      EXPECT_DOUBLE_EQ(t.levels[0], level(10));
      EXPECT_DOUBLE_EQ(t.levels[1], level(266));
      EXPECT_DOUBLE_EQ(t.levels[static_cast<std::size_t>(c.points) - 1], level(522));
    }
    // And the next reply is the next query's.
    char reply[300];
    ASSERT_EQ(GpibQuery(spa.handle, "test:", "ID?", reply, sizeof reply), 0);
    EXPECT_EQ(std::string(reply).rfind("HP8563E", 0), 0u) << reply;
    EXPECT_TRUE(popups().empty()) << popup_text();
  }
}

TEST_F(SpaTest, An8192PointSsaTraceOverTheWireLeavesTheStreamInStep) {
  test_support::OverTcp wire;
  on_bench("e5052b?points=8192");
  sim::bench().connect("spa.in", std::make_shared<SteadyTone>(1500.0, -20.0));
  SPAInstrument spa = identified(505);
  ASSERT_EQ(SetSPAfreq(&spa, 1500.0), 0);
  ASSERT_EQ(SetUpSpaAutoST(spa, 0.0, 10.0, 0.1, 0.1), 0);
  // Each read takes the level block and the frequency block by their sizes.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    WireTrace t;
    ASSERT_EQ(t.read(&spa), 0) << popup_text();
    ASSERT_EQ(t.points, 8192);
    EXPECT_NEAR(t.freqs[0], 1495.0, 1e-6);
    EXPECT_NEAR(t.freqs[8191], 1505.0, 1e-6);
    EXPECT_NEAR(*std::max_element(t.levels.begin(), t.levels.begin() + 8192), -20.0, 0.1);
  }
  char reply[300];
  ASSERT_EQ(GpibQuery(spa.handle, "test:", "*IDN?", reply, sizeof reply), 0);
  EXPECT_NE(std::string(reply).find("E5052B"), std::string::npos) << reply;
  EXPECT_TRUE(popups().empty()) << popup_text();
}
