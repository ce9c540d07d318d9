#include <gtest/gtest.h>

#include <chrono>

#include "clock.h"
#include "utility.h"

namespace clk = platform::clock;

TEST(VirtualClock, WaitsAdvanceAtOnceAndAreRecorded) {
  clk::restart(clk::Mode::simulated);
  auto t0 = std::chrono::steady_clock::now();
  Delay(3600.0);
  Delay(0.5);
  clk::spend(2.0);  // instrument time: advances, is not a wait
  auto real = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(real, 1.0);
  EXPECT_DOUBLE_EQ(Timer(), 3602.5);
  EXPECT_DOUBLE_EQ(clk::waited_total(), 3600.5);
  EXPECT_EQ(clk::waits(), (std::vector<double>{3600.0, 0.5}));
  EXPECT_DOUBLE_EQ(clk::spent_total(), 2.0);
}

TEST(VirtualClock, NegativeAndNanWaitsCostNothing) {
  clk::restart(clk::Mode::simulated);
  Delay(-1.0);
  Delay(std::numeric_limits<double>::quiet_NaN());
  EXPECT_DOUBLE_EQ(Timer(), 0.0);
  EXPECT_DOUBLE_EQ(clk::waited_total(), 0.0);
  EXPECT_EQ(clk::waits().size(), 2u);
}

TEST(VirtualClock, WallTimeFollowsVirtualTime) {
  clk::restart(clk::Mode::simulated);
  auto w0 = clk::wall_now();
  Delay(86400.0);
  auto days = std::chrono::duration<double>(clk::wall_now() - w0).count() / 86400.0;
  EXPECT_NEAR(days, 1.0, 1e-6);
}

TEST(VirtualClock, SwitchingModesKeepsTimeContinuous) {
  clk::restart(clk::Mode::simulated);
  Delay(100.0);
  clk::set_mode(clk::Mode::real);
  EXPECT_GE(Timer(), 100.0);
  EXPECT_LT(Timer(), 101.0);
  clk::set_mode(clk::Mode::simulated);
  EXPECT_GE(Timer(), 100.0);
}

TEST(RealClock, DelaySleeps) {
  clk::restart(clk::Mode::real);
  double t0 = Timer();
  Delay(0.05);
  EXPECT_GE(Timer() - t0, 0.045);
}

TEST(DateAndTime, Formats) {
  clk::restart(clk::Mode::simulated);
  std::string d = DateStr(), t = TimeStr();
  ASSERT_EQ(d.size(), 10u);
  EXPECT_EQ(d[2], '-');
  EXPECT_EQ(d[5], '-');
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[2], ':');
  EXPECT_EQ(t[5], ':');
}

TEST(ProjectDir, IsTheExecutablesDirectory) {
  char dir[MAX_PATHNAME_LEN];
  ASSERT_EQ(GetProjectDir(dir), 0);
  EXPECT_EQ(std::string(dir), platform::project_dir());
  char tiny[2];
  EXPECT_EQ(GetProjectDir(tiny), -1);
}
