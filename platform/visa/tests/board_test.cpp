// The gpib transport on a GPIB board: the stand-in libgpib.so.0 (tests/gpib_board), whose board
// carries the bench's instruments, behind the transport as linux-gpib is on a station. The
// board's waits pass on the program clock.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "clock.h"
#include "faults.h"
#include "gpib_board.h"
#include "gpib_standin.h"
#include "text_session_test.h"
#include "visa.h"
#include "visa_map.h"

namespace {

// "ECHO x" answers x; "BIN?" answers bytes with 0x8A in them; "PART?" the start of a reply
// whose end never comes (no END); quiet otherwise.
class BoardEcho : public sim::LineInstrument {
 public:
  BoardEcho() : LineInstrument("board echo") {}

 protected:
  std::optional<std::string> command(const std::string& line) override {
    if (line.rfind("ECHO ", 0) == 0) return line.substr(5);
    if (line == "BIN?") return std::string("\x01\x8A\x02");
    if (line == "PART?") push_output("part", false);
    return std::nullopt;
  }
};

class OnBoard : public TextSessionTest {
 protected:
  void SetUp() override {
    sim::bench().reset();
    std::string why;
    ASSERT_TRUE(test_support::load_gpib_standin(&why)) << why;
    echo = std::make_shared<BoardEcho>();
    faulty = std::make_shared<sim::FaultyInstrument>(echo);
    ASSERT_TRUE(put(faulty, 5));
    ASSERT_TRUE(platform::visa::use_map_text("GPIB::*::INSTR = gpib:0\nGPIB3::*::INSTR = gpib:3\n", "board.map"));
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  void TearDown() override {
    platform::visa::reset_sessions();
    devices.clear();
    platform::visa::reload();
    sim::bench().reset();
  }
  bool put(std::shared_ptr<sim::Instrument> inst, int pad) {
    std::string why;
    auto d = sim::gpib_board::attach(std::move(inst), 0, pad, &why);
    EXPECT_TRUE(d) << why;
    if (d) devices.push_back(d);
    return d != nullptr;
  }
  ViSession open(const char* name, ViUInt32 timeout_ms = 1000) {
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(rm, name, VI_NO_LOCK, 0, &vi), VI_SUCCESS) << name;
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, timeout_ms);
    return vi;
  }

  ViSession rm = VI_NULL;
  std::shared_ptr<BoardEcho> echo;
  std::shared_ptr<sim::FaultyInstrument> faulty;
  std::vector<std::shared_ptr<void>> devices;
};

TEST_F(OnBoard, ReadsEndAsInProcess) {
  // The session rules of reads, on the board and in process: EOI is END; the count leaves the
  // rest; the termination character ends a read inside a message (the library's END there is not
  // the message's) and is compared in all 8 bits (0x8A is no line feed); a new message drops what
  // is left of a reply (the instrument does); END suppressed, a read goes on past EOI and times
  // out with what came.
  struct Step {
    std::vector<std::pair<ViAttr, ViAttrState>> set;  // first
    const char* command;                               // then written, unless null
    ViUInt32 count;                                    // then read
  };
  const Step steps[] = {
      {{}, "ECHO abcdef", 3},
      {{}, nullptr, 300},
      {{{VI_ATTR_TERMCHAR, ','}, {VI_ATTR_TERMCHAR_EN, VI_TRUE}}, "ECHO a,b", 300},
      {{}, nullptr, 300},
      {{{VI_ATTR_TERMCHAR, '\n'}}, "BIN?", 300},
      {{{VI_ATTR_TERMCHAR_EN, VI_FALSE}}, "ECHO 12345", 2},
      {{}, "ECHO z", 300},
      {{{VI_ATTR_SUPPRESS_END_EN, VI_TRUE}}, "ECHO xy", 5},
  };
  using Outcome = std::vector<std::pair<std::string, ViStatus>>;
  auto run = [&](const char* resource) {
    Outcome o;
    ViSession vi = open(resource);
    for (const Step& step : steps) {
      for (const auto& [attr, value] : step.set) {
        EXPECT_EQ(viSetAttribute(vi, attr, value), VI_SUCCESS);
      }
      if (step.command) {
        EXPECT_EQ(write(vi, step.command), VI_SUCCESS);
      }
      std::string r;
      const ViStatus st = read(vi, &r, step.count);
      o.emplace_back(r, st);
    }
    viClose(vi);
    return o;
  };
  sim::bench().attach("echo", std::make_shared<BoardEcho>());
  ASSERT_TRUE(platform::visa::use_map_text("GPIB::5::INSTR = gpib:0\nGPIB::9::INSTR = sim:echo\n", "board.map"));
  const Outcome on_board = run("GPIB::5::INSTR");
  EXPECT_EQ(on_board, run("GPIB::9::INSTR"));
  EXPECT_EQ(on_board, (Outcome{{"abc", VI_SUCCESS_MAX_CNT},
                               {"def\n", VI_SUCCESS},
                               {"a,", VI_SUCCESS_TERM_CHAR},
                               {"b\n", VI_SUCCESS},
                               {"\x01\x8A\x02\n", VI_SUCCESS},
                               {"12", VI_SUCCESS_MAX_CNT},
                               {"z\n", VI_SUCCESS},
                               {"xy\n", VI_ERROR_TMO}}));
}

TEST_F(OnBoard, TimeOutsLastTheirWholeTimePastTheLongestCode) {
  // The library's codes go in steps up to T1000s; a session's time-out lasts its own time.
  struct Row {
    ViUInt32 ms;
    bool write;  // a write the instrument takes nothing of, else a read nothing answers
  } rows[] = {{2000, false}, {20000, false}, {2500000, false}, {10000000, false}, {1500, true}, {2500000, true}};
  ViSession vi = open("GPIB::5::INSTR");
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.ms) + (row.write ? " ms write" : " ms read"));
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, row.ms), VI_SUCCESS);
    // The device forgets the reply the read before gave up on, which the write would first wait
    // for: each row times its own call.
    ASSERT_EQ(viClear(vi), VI_SUCCESS);
    if (row.write) faulty->inject(sim::Fault::fail_write);
    std::string r;
    const double t0 = platform::clock::now();
    EXPECT_EQ(row.write ? write(vi, "ECHO x") : read(vi, &r, 80), VI_ERROR_TMO);
    EXPECT_DOUBLE_EQ(platform::clock::now() - t0, row.ms / 1000.0);
    faulty->heal();
  }
  // Without a time-out a board would wait for ever for a reply nothing can bring: the stand-in
  // gives up at once, as the bench's other transports do.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
  std::string r;
  const double t0 = platform::clock::now();
  EXPECT_EQ(read(vi, &r, 80), VI_ERROR_TMO);
  EXPECT_DOUBLE_EQ(platform::clock::now() - t0, 0.0);
}

TEST_F(OnBoard, WhatTheBusSaysWhenNobodyIsThere) {
  // No device at address 7: nobody listens, nobody talks.
  ViSession vi = open("GPIB::7::INSTR");
  std::string r;
  EXPECT_EQ(write(vi, "ECHO x"), VI_ERROR_NLISTENERS);
  double t0 = platform::clock::now();
  EXPECT_EQ(read(vi, &r, 80), VI_ERROR_TMO);
  EXPECT_DOUBLE_EQ(platform::clock::now() - t0, 1.0);
  // The instrument at 5 gone from the bus: the same.
  ViSession v5 = open("GPIB::5::INSTR");
  faulty->inject(sim::Fault::drop_connection);
  EXPECT_EQ(write(v5, "ECHO x"), VI_ERROR_NLISTENERS);
  EXPECT_EQ(read(v5, &r, 80), VI_ERROR_TMO);
  faulty->heal();
  EXPECT_EQ(write(v5, "ECHO back"), VI_SUCCESS);
  EXPECT_EQ(read(v5, &r, 80), VI_SUCCESS);
  EXPECT_EQ(r, "back\n");
  // No board 3 on this station.
  ViSession v = VI_NULL;
  EXPECT_EQ(viOpen(rm, "GPIB3::5::INSTR", VI_NO_LOCK, 0, &v), VI_ERROR_RSRC_NFOUND);
  char desc[VI_FIND_BUFLEN];
  viStatusDesc(rm, VI_ERROR_RSRC_NFOUND, desc);
  EXPECT_NE(std::strstr(desc, "linux-gpib could not open board 3 address 5"), nullptr) << desc;
}

TEST_F(OnBoard, BusLinesReachEveryDeviceAndAClearOnlyItsOwn) {
  auto other = std::make_shared<BoardEcho>();
  ASSERT_TRUE(put(other, 6));
  ViSession vi = open("GPIB::5::INSTR");
  ViSession v6 = open("GPIB::6::INSTR");
  ASSERT_EQ(viGpibControlREN(vi, VI_GPIB_REN_ASSERT), VI_SUCCESS);
  ASSERT_EQ(viGpibControlREN(v6, VI_GPIB_REN_ASSERT), VI_SUCCESS);  // REN is already true: no change
  ASSERT_EQ(viGpibSendIFC(vi), VI_SUCCESS);
  ASSERT_EQ(viClear(v6), VI_SUCCESS);
  ASSERT_EQ(viGpibControlREN(vi, VI_GPIB_REN_DEASSERT), VI_SUCCESS);
  using Lines = std::vector<std::string>;
  EXPECT_EQ(echo->transcript().commands(), (Lines{"<remote 1>", "<interface clear>", "<remote 0>"}));
  EXPECT_EQ(other->transcript().commands(), (Lines{"<remote 1>", "<interface clear>", "<device clear>", "<remote 0>"}));
}

// The stand-in's own calls, as linux-gpib documents them: the transport's tests mean something
// only while the stand-in is no kinder than a board.
TEST_F(OnBoard, TheStandInKeepsLinuxGpibsStatusesAndCounts) {
  void* h = ::dlopen("libgpib.so.0", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  auto fn = [&](const char* name) { return ::dlsym(h, name); };
  auto ibdev = reinterpret_cast<int (*)(int, int, int, int, int, int)>(fn("ibdev"));
  auto ibwrt = reinterpret_cast<int (*)(int, const void*, long)>(fn("ibwrt"));
  auto ibrd = reinterpret_cast<int (*)(int, void*, long)>(fn("ibrd"));
  auto ibeos = reinterpret_cast<int (*)(int, int)>(fn("ibeos"));
  auto ibtmo = reinterpret_cast<int (*)(int, int)>(fn("ibtmo"));
  auto ibonl = reinterpret_cast<int (*)(int, int)>(fn("ibonl"));
  auto ibconfig = reinterpret_cast<int (*)(int, int, int)>(fn("ibconfig"));
  auto iberr = reinterpret_cast<int (*)()>(fn("ThreadIberr"));
  auto ibcntl = reinterpret_cast<long (*)()>(fn("ThreadIbcntl"));
  auto* ibsta_global = static_cast<int*>(fn("ibsta"));
  ASSERT_TRUE(ibdev && ibwrt && ibrd && ibeos && ibtmo && ibonl && ibconfig && iberr && ibcntl && ibsta_global);
  constexpr int kErr = 0x8000, kTimo = 0x4000, kEnd = 0x2000, kEnol = 2, kEarg = 4, kEabo = 6, kEdvr = 0;

  // Out of range: pad 31, a secondary address that is no 0x60..0x7E, code 18.
  EXPECT_EQ(ibdev(0, 31, 0, 11, 1, 0), -1);
  EXPECT_EQ(iberr(), kEarg);
  EXPECT_EQ(ibdev(0, 5, 0x20, 11, 1, 0), -1);
  EXPECT_EQ(ibdev(0, 5, 0, 18, 1, 0), -1);
  const int ud = ibdev(0, 5, 0x60, 11, 1, 0);  // T1s
  ASSERT_GE(ud, 0);
  EXPECT_EQ(ibtmo(ud, 18) & kErr, kErr);
  EXPECT_EQ(iberr(), kEarg);

  char b[16];
  const std::string q = "ECHO a\x8A" "b,c";
  ASSERT_EQ(ibwrt(ud, q.data(), static_cast<long>(q.size())) & kErr, 0);
  EXPECT_EQ(ibcntl(), static_cast<long>(q.size()));
  // EOS compared in 7 bits without BIN: 0x8A ends the read as a line feed would.
  ibeos(ud, 0x400 | '\n');
  EXPECT_EQ(ibrd(ud, b, sizeof b) & (kErr | kEnd), kEnd);
  EXPECT_EQ(std::string(b, static_cast<std::size_t>(ibcntl())), "a\x8A");
  // In 8 bits it does not; the count ends the read with neither END nor an error.
  ibeos(ud, 0x1400 | ',');
  EXPECT_EQ(ibrd(ud, b, 1) & (kErr | kEnd), 0);
  EXPECT_EQ(ibcntl(), 1);
  EXPECT_EQ(ibrd(ud, b, sizeof b) & (kErr | kEnd), kEnd);
  EXPECT_EQ(std::string(b, static_cast<std::size_t>(ibcntl())), ",");
  EXPECT_EQ(*ibsta_global & kEnd, kEnd);
  // With IbcEndBitIsNormal 0, END is EOI only: not at the EOS byte, still at the last byte.
  ASSERT_EQ(ibconfig(ud, 0x1A, 0) & kErr, 0);
  ibwrt(ud, "ECHO p,q", 8);
  EXPECT_EQ(ibrd(ud, b, sizeof b) & (kErr | kEnd), 0);
  EXPECT_EQ(std::string(b, static_cast<std::size_t>(ibcntl())), "p,");
  // Without EOS, EOI ends the read.
  ibeos(ud, 0);
  EXPECT_EQ(ibrd(ud, b, sizeof b) & (kErr | kEnd), kEnd);
  EXPECT_EQ(std::string(b, static_cast<std::size_t>(ibcntl())), "q\n");
  // Nothing more to say: the whole time-out, then ERR with TIMO, iberr EABO and no bytes.
  double t0 = platform::clock::now();
  EXPECT_EQ(ibrd(ud, b, sizeof b) & (kErr | kTimo), kErr | kTimo);
  EXPECT_EQ(iberr(), kEabo);
  EXPECT_EQ(ibcntl(), 0);
  EXPECT_DOUBLE_EQ(platform::clock::now() - t0, 1.0);
  // Part of a reply, then the time-out: ibcnt counts the bytes that came.
  ibwrt(ud, "PART?", 5);
  t0 = platform::clock::now();
  EXPECT_EQ(ibrd(ud, b, sizeof b) & (kErr | kTimo | kEnd), kErr | kTimo);
  EXPECT_EQ(iberr(), kEabo);
  EXPECT_EQ(std::string(b, static_cast<std::size_t>(ibcntl())), "part");
  EXPECT_DOUBLE_EQ(platform::clock::now() - t0, 1.0);
  // Nobody at address 9.
  const int ud9 = ibdev(0, 9, 0, 11, 1, 0);
  EXPECT_EQ(ibwrt(ud9, "x", 1) & kErr, kErr);
  EXPECT_EQ(iberr(), kEnol);
  EXPECT_EQ(ibcntl(), 0);
  // Off line, the descriptor is gone.
  EXPECT_EQ(ibonl(ud9, 0) & kErr, 0);
  EXPECT_EQ(ibwrt(ud9, "x", 1) & kErr, kErr);
  EXPECT_EQ(iberr(), kEdvr);
  ibonl(ud, 0);
}

}  // namespace
