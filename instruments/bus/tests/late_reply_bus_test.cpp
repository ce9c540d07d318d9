// Replies that come late and instruments that keep sending, through the bus layer, every way the
// test program runs (in process, over a socket, a pseudo-terminal, on a GPIB board, in pieces):
// after the one read that gives up, every later query reads its own reply, and no call outlasts
// the session's time-out.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "faults.h"
#include "gpib_bench_test.h"
#include "powermeter.h"
#include "utility.h"

namespace {

// An E4418B as the bus sees it: READ? answers -11, -12, ... (one more each time, so that a
// reading shows which query it answers), SENS:FREQ? the frequency in Hz.
class Readings : public sim::LineInstrument {
 public:
  Readings() : LineInstrument("readings") {}

 protected:
  std::optional<std::string> command(const std::string& line) override {
    if (line == "READ?") return "-" + std::to_string(10 + ++readings_);
    if (line == "SENS:FREQ?") return std::string("+1.000000000E+09");
    return std::nullopt;
  }

 private:
  int readings_ = 0;
};

class LateMeter : public test_support::GpibBenchTest {
 protected:
  LateMeter() : GpibBenchTest(13, "late.map") {}
  void SetUp() override {
    GpibBenchTest::SetUp();
    faulty = std::make_shared<sim::FaultyInstrument>(std::make_shared<Readings>());
    attach("late-meter", faulty);
  }
  // The meter's record with its session open.
  PowerMeterInstrument ready() {
    PowerMeterInstrument pm{};
    pm.type = 4418;
    pm.address = address_;
    EXPECT_EQ(GetPowerMeterHandle(&pm), 0);
    return pm;
  }

  std::shared_ptr<sim::FaultyInstrument> faulty;
};

// The meter answers every query after 40 ms and its first READ? 10.45 s late (the session's
// time-out is 10 s); MeasurePM eight times with a pause between, QueryPMFreq after the 4th and
// the 6th. The first reading fails, once; every later call reads its own reply, whether the
// next query comes before the late reading (0.3 s on) or after it (a second on).
TEST_F(LateMeter, OneReadingLateFailsOnceAndEveryLaterQueryReadsItsOwnReply) {
  for (double pause : {0.3, 1.0}) {
    SCOPED_TRACE("pause " + std::to_string(pause) + " s");
    SetUp();
    PowerMeterInstrument pm = ready();
    faulty->answer_after(0.04);
    faulty->delay_answer(1, 10.45);
    struct Call {
      const char* what;
      int result;
      double dbm;
      bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls, expected;
    for (int k = 1; k <= 8; ++k) {
      double dbm = -999.0;
      const int r = MeasurePM(&pm, &dbm, 1);
      calls.push_back({"MeasurePM", r, r == 0 ? dbm : 0.0});
      expected.push_back({"MeasurePM", k == 1 ? -1 : 0, k == 1 ? 0.0 : -10.0 - k});
      if (k == 4 || k == 6) {
        calls.push_back({"QueryPMFreq", QueryPMFreq(&pm, 1000.0, 1), 0.0});
        expected.push_back({"QueryPMFreq", 0, 0.0});
      }
      Delay(pause);
    }
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t k = 0; k < calls.size(); ++k) {
      SCOPED_TRACE(std::to_string(k) + ": " + calls[k].what);
      EXPECT_EQ(calls[k].result, expected[k].result);
      EXPECT_DOUBLE_EQ(calls[k].dbm, expected[k].dbm);
    }
    viClose(pm.handle);
  }
}

// A meter that, after answering, keeps sending bytes with no end: each reading then ends within
// its time-out (the write drops for no longer than that, the read no longer than its own) and
// fails, and once the meter is healed and the session cleared, readings are right again. (On a
// board the device stops talking when it hears a new message and answers it.)
TEST_F(LateMeter, AMeterThatKeepsSendingFailsEachQueryInItsTimeUntilCleared) {
  PowerMeterInstrument pm = ready();
  GpibTimeout(pm.handle, 2000);
  faulty->set_stream(std::string(512, 'x'), 0.002, false);
  faulty->inject(sim::Fault::stream);
  char reply[300];
  EXPECT_EQ(GpibQuery(pm.handle, func_name, "SENS:FREQ?", reply, sizeof reply), 0);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    Delay(0.1);  // the stream goes on meanwhile
    const double t0 = platform::clock::now();
    double dbm = 0.0;
    EXPECT_EQ(MeasurePM(&pm, &dbm, 1), test_support::on_gpib_board() ? 0 : -1);
    EXPECT_LE(platform::clock::now() - t0, 2 * 2.0 + 1e-9) << "a write and a read, each within its time-out";
  }
  faulty->heal();
  EXPECT_EQ(viClear(pm.handle), VI_SUCCESS);
  double dbm = 0.0;
  EXPECT_EQ(MeasurePM(&pm, &dbm, 1), 0);
  EXPECT_DOUBLE_EQ(dbm, -14.0) << "its own reading";
  viClose(pm.handle);
}

}  // namespace
