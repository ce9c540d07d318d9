#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "clock.h"
#include "records.h"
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

// A program keeps no record of its waits (only their total), so a million of them cost nothing
// more; the tests ask for the records, and get each wait from then on.
TEST(VirtualClock, WaitsAreRecordedOnlyWhileRecordsAreKept) {
  clk::restart(clk::Mode::simulated);
  platform::keep_records(false);
  for (int n = 0; n < 1000000; ++n) Delay(0.001);
  Delay(2.0);
  const std::vector<double> unkept = clk::waits();
  platform::keep_records(true);
  Delay(0.5);
  EXPECT_TRUE(unkept.empty());
  EXPECT_EQ(clk::waits(), std::vector<double>{0.5});
  EXPECT_NEAR(clk::waited_total(), 1002.5, 1e-6);
  EXPECT_NEAR(Timer(), 1002.5, 1e-6);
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

// A window keeps itself drawn during the program's long waits: the idle work runs between slices
// of a real wait of the thread that set it, and the wait still lasts as long as asked.
TEST(RealClock, IdleWorkRunsDuringTheWaitsOfItsOwnThreadOnly) {
  int calls = 0;
  clk::set_idle([&calls] { ++calls; }, 0.01);
  clk::restart(clk::Mode::real);
  double t0 = Timer();
  Delay(0.1);
  EXPECT_GE(Timer() - t0, 0.095);
  EXPECT_LT(Timer() - t0, 0.5);
  EXPECT_GE(calls, 5);
  const int after_delay = calls;
  clk::spend(0.05);  // an instrument's time on this thread too
  EXPECT_GT(calls, after_delay);

  const int before = calls;
  std::thread([] { Delay(0.05); }).join();  // another thread's wait
  Delay(0.005);                              // shorter than a slice
  EXPECT_EQ(calls, before);

  clk::restart(clk::Mode::simulated);
  Delay(10.0);
  EXPECT_EQ(calls, before);

  clk::set_idle(nullptr);
  clk::restart(clk::Mode::real);
  Delay(0.05);
  EXPECT_EQ(calls, before);
  clk::restart(clk::Mode::simulated);
}

// The virtual clock from a fixed origin, unset again at the end.
class FixedOrigin : public ::testing::Test {
 protected:
  void TearDown() override { clk::set_origin(std::nullopt); }
};

TEST_F(FixedOrigin, DateAndTimeTextsComeFromTheOriginPlusVirtualTime) {
  clk::set_origin(clk::local_time(2026, 12, 31, 23, 59, 58));
  clk::restart(clk::Mode::simulated);
  EXPECT_STREQ(DateStr(), "12-31-2026");
  EXPECT_STREQ(TimeStr(), "23:59:58");
  Delay(3.0);  // into the next year
  EXPECT_STREQ(DateStr(), "01-01-2027");
  EXPECT_STREQ(TimeStr(), "00:00:01");
  clk::spend(86400.0 * 59);  // instrument time moves the date too; 2027 is no leap year
  EXPECT_STREQ(DateStr(), "03-01-2027");
}

TEST_F(FixedOrigin, HoldsForEveryRestartUntilUnset) {
  const auto origin = clk::local_time(2026, 3, 2, 9, 5, 7);
  clk::set_origin(origin);
  EXPECT_EQ(clk::origin(), origin);
  clk::restart(clk::Mode::simulated);
  Delay(600.0);
  clk::restart(clk::Mode::simulated);  // as a bench reset does
  EXPECT_EQ(clk::wall_now(), origin);
  EXPECT_STREQ(TimeStr(), "09:05:07");

  // Set during a run, it holds at once: the origin plus the virtual time since the restart.
  Delay(10.0);
  clk::set_origin(clk::local_time(2030, 6, 15, 12, 0, 0));
  EXPECT_STREQ(DateStr(), "06-15-2030");
  EXPECT_STREQ(TimeStr(), "12:00:10");

  // Unset: the wall clock is the real one again, and real runs never see the origin.
  clk::set_origin(std::nullopt);
  EXPECT_FALSE(clk::origin().has_value());
  auto real_now = std::chrono::system_clock::now();
  EXPECT_LT(std::chrono::abs(clk::wall_now() - real_now), std::chrono::seconds(60));
  clk::set_origin(origin);
  clk::restart(clk::Mode::real);
  EXPECT_LT(std::chrono::abs(clk::wall_now() - std::chrono::system_clock::now()), std::chrono::seconds(60));
}

TEST_F(FixedOrigin, ALocalOriginReadsBackTheSameInAnyTimeZone) {
  const char* before = std::getenv("TZ");
  const std::string saved = before ? before : "";
  for (const char* tz : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "AEST-10AEDT,M10.1.0,M4.1.0/3", "NPT-5:45"}) {
    SCOPED_TRACE(tz);
    setenv("TZ", tz, 1);
    tzset();
    clk::set_origin(clk::local_time(2026, 7, 4, 8, 30, 0));  // summer time in one, winter in another
    clk::restart(clk::Mode::simulated);
    EXPECT_STREQ(DateStr(), "07-04-2026");
    EXPECT_STREQ(TimeStr(), "08:30:00");
  }
  if (before)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(ProjectDir, IsTheExecutablesDirectory) {
  char dir[MAX_PATHNAME_LEN];
  ASSERT_EQ(GetProjectDir(dir), 0);
  EXPECT_EQ(std::string(dir), platform::project_dir());
  char tiny[2];
  EXPECT_EQ(GetProjectDir(tiny), -1);
}
