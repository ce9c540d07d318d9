// viFlush: the write buffer of a serial line drained before the caller counts its bytes as sent,
// and a line gone with bytes still queued found there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench.h"
#include "visa.h"
#include "visa_map.h"

namespace {

class FlushEcho : public sim::LineInstrument {
 public:
  FlushEcho() : LineInstrument("flush-echo") {}

 protected:
  std::optional<std::string> command(const std::string& line) override {
    if (line == "*IDN?") return std::string("SIM,ECHO,0,1.0");
    return std::nullopt;
  }
};

// The far end of a pseudo-terminal, raw.
struct PtyEnd {
  int master = -1;
  std::string slave;
  PtyEnd() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) return;
    slave = name;
    termios t{};
    ::tcgetattr(master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master, TCSANOW, &t);
  }
  void close() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  ~PtyEnd() { close(); }
};

class Flush : public ::testing::Test {
 protected:
  void TearDown() override {
    if (rm != VI_NULL) viClose(rm);
    platform::visa::reload();
    sim::bench().reset();
  }
  ViSession open(const std::string& map, const char* name) {
    EXPECT_TRUE(platform::visa::use_map_text(map, "flush.map"));
    EXPECT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(rm, name, VI_NO_LOCK, 0, &vi), VI_SUCCESS) << name;
    return vi;
  }
  static std::string desc(ViSession vi, ViStatus st) {
    ViChar d[VI_FIND_BUFLEN];
    viStatusDesc(vi, st, d);
    return d;
  }
  ViSession rm = VI_NULL;
};

TEST_F(Flush, SerialLineDrainsAndALineGoneFails) {
  PtyEnd far;
  ASSERT_FALSE(far.slave.empty());
  ViSession vi = open("ASRL7::INSTR = serial:" + far.slave + "\n", "ASRL7::INSTR");
  ViUInt32 n = 0;
  ASSERT_EQ(viWrite(vi, "w 0,7\r\n", 7, &n), VI_SUCCESS);
  EXPECT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);
  EXPECT_EQ(viFlush(vi, VI_IO_OUT_BUF), VI_SUCCESS);
  char got[16] = {};
  EXPECT_EQ(::read(far.master, got, sizeof got), 7);
  // Words still queued when the far end goes: every write was taken, the drain fails.
  ASSERT_EQ(viWrite(vi, "w #h82000800,7792\r\n", 19, &n), VI_SUCCESS);
  EXPECT_EQ(n, 19u);
  far.close();
  const ViStatus st = viFlush(vi, VI_WRITE_BUF);
  EXPECT_EQ(st, VI_ERROR_CONN_LOST);
  EXPECT_NE(desc(vi, st).find("drain the output: Input/output error"), std::string::npos) << desc(vi, st);
  viClose(vi);
}

TEST_F(Flush, MasksAndSessions) {
  sim::bench().attach("flush-echo", std::make_shared<FlushEcho>());
  ViSession vi = open("GPIB::5::INSTR = sim:flush-echo\n", "GPIB::5::INSTR");
  // No queue of its own: done at once.
  EXPECT_EQ(viFlush(vi, VI_WRITE_BUF | VI_IO_OUT_BUF), VI_SUCCESS);
  EXPECT_EQ(viFlush(vi, VI_WRITE_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD), VI_SUCCESS);
  EXPECT_EQ(viFlush(vi, 0), VI_ERROR_INV_MASK);
  EXPECT_EQ(viFlush(vi, 0x100), VI_ERROR_INV_MASK);
  EXPECT_EQ(viFlush(rm, VI_WRITE_BUF), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viFlush(4242, VI_WRITE_BUF), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viFlush(vi, VI_IO_IN_BUF_DISCARD), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viFlush(vi, VI_READ_BUF | VI_WRITE_BUF), VI_ERROR_NSUP_OPER);
  viClose(vi);
}

}  // namespace
