// viFlush: the write buffer of a serial line drained before the caller counts its bytes as sent,
// and a line gone with bytes still queued found there; input not read dropped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench.h"
#include "server.h"
#include "visa.h"
#include "visa_map.h"

namespace {

class FlushEcho : public sim::LineInstrument {
 public:
  FlushEcho() : LineInstrument("flush-echo") {}

 protected:
  std::optional<std::string> command(const std::string& line) override {
    if (line == "*IDN?") return std::string("SIM,ECHO,0,1.0");
    if (line == "TWO?") return std::string("1\n2");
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
  EXPECT_EQ(viFlush(vi, VI_IO_IN_BUF_DISCARD), VI_SUCCESS);
  EXPECT_EQ(viFlush(vi, VI_READ_BUF | VI_WRITE_BUF), VI_SUCCESS);
  // One buffer flushed and discarded at once is no operation.
  for (ViUInt16 both : {VI_READ_BUF | VI_READ_BUF_DISCARD, VI_WRITE_BUF | VI_WRITE_BUF_DISCARD,
                        VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD, VI_ASRL_OUT_BUF | VI_ASRL_OUT_BUF_DISCARD,
                        VI_WRITE_BUF | VI_READ_BUF | VI_READ_BUF_DISCARD})
    EXPECT_EQ(viFlush(vi, both), VI_ERROR_INV_MASK) << both;
  viClose(vi);
}

// After a reply of two lines of which one was read, an input discard leaves nothing of it: the
// next read times out, and the next query reads its own reply. Without it the second line is
// read as the next reply.
TEST_F(Flush, InputDiscardLeavesNothingOfEarlierReplies) {
  enum class Way { in_process, pty, socket };
  const std::pair<ViUInt16, const char*> masks[] = {
      {0, "none"},
      {VI_ASRL_IN_BUF_DISCARD, "VI_ASRL_IN_BUF_DISCARD"},
      {VI_IO_IN_BUF, "VI_IO_IN_BUF"},
      {VI_READ_BUF_DISCARD | VI_IO_IN_BUF_DISCARD, "VI_READ_BUF_DISCARD | VI_IO_IN_BUF_DISCARD"},
  };
  for (Way way : {Way::in_process, Way::pty, Way::socket}) {
    for (const auto& [mask, name] : masks) {
      SCOPED_TRACE(std::string(way == Way::in_process ? "in process" : way == Way::pty ? "pty" : "socket") + ", " +
                   name);
      auto echo = std::make_shared<FlushEcho>();
      std::unique_ptr<sim::Server> server;
      std::string target = "sim:flush-echo", resource = "ASRL4::INSTR";
      if (way == Way::in_process) {
        sim::bench().attach("flush-echo", echo);
      } else {
        server = std::make_unique<sim::Server>(echo);
        if (way == Way::pty) {
          std::string why;
          target = "serial:" + server->open_pty(sim::Port::serial, &why);
          ASSERT_NE(target, "serial:") << why;
        } else {
          target = "tcp:127.0.0.1:" + std::to_string(server->listen_tcp(0, sim::Port::lan));
          resource = "TCPIP::10.0.0.4::5025::SOCKET";
        }
        server->start();
      }
      ViSession vi = open(resource + " = " + target + "\n", resource.c_str());
      viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
      viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000);
      auto ask = [&](const char* command, ViStatus want) {
        ViUInt32 n = 0;
        if (*command) {
          EXPECT_EQ(viWrite(vi, command, static_cast<ViUInt32>(std::strlen(command)), &n), VI_SUCCESS);
        }
        char got[64] = {};
        EXPECT_EQ(viRead(vi, got, sizeof got - 1, &n), want) << command;
        return std::string(got, n);
      };
      EXPECT_EQ(ask("TWO?\n", VI_SUCCESS_TERM_CHAR), "1\n");
      if (mask == 0) {
        EXPECT_EQ(ask("*IDN?\n", VI_SUCCESS_TERM_CHAR), "2\n");
      } else {
        EXPECT_EQ(viFlush(vi, mask), VI_SUCCESS);
        viSetAttribute(vi, VI_ATTR_TMO_VALUE, 50);
        EXPECT_EQ(ask("", VI_ERROR_TMO), "");
        viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000);
        EXPECT_EQ(ask("*IDN?\n", VI_SUCCESS_TERM_CHAR), "SIM,ECHO,0,1.0\n");
      }
      viClose(vi);
      viClose(rm);
      rm = VI_NULL;
      if (server) server->stop();
      sim::bench().reset();
    }
  }
}

// Bytes that came while nobody read (in the line's own input queue, not yet taken by the
// session) go too.
TEST_F(Flush, InputDiscardDropsTheLinesOwnQueue) {
  PtyEnd far;
  ASSERT_FALSE(far.slave.empty());
  ViSession vi = open("ASRL7::INSTR = serial:" + far.slave + "\n", "ASRL7::INSTR");
  viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300);
  ASSERT_EQ(::write(far.master, "stale\n", 6), 6);
  ::usleep(20000);  // the pseudo-terminal passes the bytes on
  EXPECT_EQ(viFlush(vi, VI_ASRL_IN_BUF_DISCARD), VI_SUCCESS);
  ASSERT_EQ(::write(far.master, "fresh\n", 6), 6);
  char got[16] = {};
  ViUInt32 n = 0;
  EXPECT_EQ(viRead(vi, got, sizeof got, &n), VI_SUCCESS);  // END_IN: the termination character
  EXPECT_EQ(std::string(got, n), "fresh\n");
  viClose(vi);
}

}  // namespace
