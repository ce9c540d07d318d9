// One message semantics, whichever transport serves a session: on GPIB a new write drops what is
// left of the last reply (come or still coming), on ASRL and SOCKET sessions the bytes stay; a
// read with END suppressed takes binary by count. The same exchanges in process, through a
// GPIB-LAN gateway (a line-framed socket), through a serial line (a pseudo-terminal) and on a
// GPIB board (the stand-in libgpib.so.0 behind the gpib transport) give the same results, and so
// do they through the gateway with the replies cut in pieces.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "gpib_board.h"
#include "gpib_standin.h"
#include "server.h"
#include "text_session_test.h"
#include "visa.h"
#include "visa_map.h"

namespace {

// "*IDN?"; "BIG? n": n bytes; "BLOCK?": a block holding line feeds; "WORDS?": headerless binary
// holding line feeds, END on its last byte and no line feed after it.
class Talker : public sim::LineInstrument {
 public:
  Talker() : LineInstrument("talker") {}

 protected:
  std::optional<std::string> command(const std::string& line) override {
    if (line == "*IDN?") return std::string("MAKER,MODEL,1,2");
    if (line.rfind("BIG? ", 0) == 0) {
      std::string big(std::stoul(line.substr(5)), 'x');
      for (std::size_t k = 0; k < big.size(); k += 97) big[k] = static_cast<char>('a' + k % 26);
      return big;
    }
    if (line == "BLOCK?") return std::string("#16\n\x01\n\x02\n\x03");
    if (line == "WORDS?") {
      push_output(std::string("\x00\x0A\x01\x0A\x02\x0A\x0A\x0A", 8), true);
      return std::nullopt;
    }
    return std::nullopt;
  }
};

enum class Way { in_process, gateway, gateway_in_pieces, serial_line, board };
const char* way_name(Way w) {
  switch (w) {
    case Way::in_process: return "in process";
    case Way::gateway: return "gateway";
    case Way::gateway_in_pieces: return "gateway, in pieces";
    case Way::serial_line: return "serial line";
    case Way::board: return "board";
  }
  return "?";
}

class Messages : public TextSessionTest {
 protected:
  void TearDown() override {
    platform::visa::reset_sessions();
    on_board.reset();
    if (server) server->stop();
    platform::visa::reload();
    sim::bench().reset();
  }
  // A session on the talker at GPIB::5 (or at the other resource), reached the way asked.
  ViSession open(Way way, const std::string& resource = "GPIB::5::INSTR") {
    platform::visa::reset_sessions();
    on_board.reset();
    if (server) server->stop();
    sim::bench().reset();
    talker = std::make_shared<Talker>();
    std::string target;
    const sim::Port port = resource.rfind("GPIB", 0) == 0 ? sim::Port::gpib
                           : resource.rfind("ASRL", 0) == 0 ? sim::Port::serial
                                                            : sim::Port::lan;
    switch (way) {
      case Way::in_process:
        sim::bench().attach("talker", talker);
        target = "sim:talker";
        break;
      case Way::gateway:
      case Way::gateway_in_pieces: {
        server = std::make_unique<sim::Server>(talker);
        if (way == Way::gateway_in_pieces) server->set_pieces(sim::Pieces{5, 300});
        const int p = server->listen_tcp(0, port);
        EXPECT_GT(p, 0);
        target = "tcp:127.0.0.1:" + std::to_string(p);
        break;
      }
      case Way::serial_line: {
        server = std::make_unique<sim::Server>(talker);
        std::string why;
        const std::string tty = server->open_pty(port, &why);
        EXPECT_FALSE(tty.empty()) << why;
        target = "serial:" + tty;
        break;
      }
      case Way::board: {
        std::string why;
        EXPECT_TRUE(test_support::load_gpib_standin(&why)) << why;
        on_board = sim::gpib_board::attach(talker, 0, 5, &why);
        EXPECT_TRUE(on_board) << why;
        target = "gpib:0";
        break;
      }
    }
    if (server) server->start();
    EXPECT_TRUE(platform::visa::use_map_text(resource + " = " + target + "\n", "messages.map"));
    ViSession rm = VI_NULL, vi = VI_NULL;
    EXPECT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    EXPECT_EQ(viOpen(rm, resource.c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 1000);
    return vi;
  }
  // One exchange: the write, then a read of up to `count` bytes; the reply and the status.
  std::string ask(ViSession vi, const std::string& command, ViUInt32 count, ViStatus* st = nullptr) {
    EXPECT_EQ(write(vi, command), VI_SUCCESS);
    std::string r;
    const ViStatus s = read(vi, &r, count);
    if (st) *st = s;
    return r;
  }

  std::shared_ptr<Talker> talker;
  std::unique_ptr<sim::Server> server;
  std::shared_ptr<void> on_board;  // the talker on the stand-in board
};

TEST_F(Messages, ANewWriteDropsWhatIsLeftOfTheLastReply) {
  struct Outcome {
    std::string part, block, after_part, after_block, after_big;
    bool operator==(const Outcome&) const = default;
  };
  std::vector<Outcome> outcomes;
  for (Way way : {Way::in_process, Way::gateway, Way::gateway_in_pieces, Way::serial_line, Way::board}) {
    SCOPED_TRACE(way_name(way));
    ViSession vi = open(way);
    // Megabytes cross the stream here: each read's time-out is a deadline far past what the
    // slowest machine takes, never a measure of it (in process the wait is virtual).
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 60000);
    Outcome o;
    // Part of a reply that has come.
    o.part = ask(vi, "*IDN?", 5);
    o.after_part = ask(vi, "*IDN?", 100);
    // A block taken by its size leaves its line feed.
    o.block = ask(vi, "BLOCK?", 9);
    o.after_block = ask(vi, "*IDN?", 100);
    // 2 MB of which a few bytes were read: most of it is still on its way at the next write.
    ask(vi, "BIG? 2000000", 10);
    o.after_big = ask(vi, "*IDN?", 100);
    outcomes.push_back(o);
    EXPECT_EQ(o.part, "MAKER");
    EXPECT_EQ(o.block, std::string("#16\n\x01\n\x02\n\x03", 9));
    EXPECT_EQ(o.after_part, "MAKER,MODEL,1,2\n");
    EXPECT_EQ(o.after_block, "MAKER,MODEL,1,2\n");
    EXPECT_EQ(o.after_big, "MAKER,MODEL,1,2\n");
  }
  EXPECT_EQ(outcomes[1], outcomes[0]);
  EXPECT_EQ(outcomes[2], outcomes[0]);
  EXPECT_EQ(outcomes[3], outcomes[0]);
  EXPECT_EQ(outcomes[4], outcomes[0]);
}

TEST_F(Messages, SerialAndSocketSessionsKeepTheirBytes) {
  struct Case {
    Way way;
    const char* resource;
  };
  for (const Case& c : {Case{Way::in_process, "ASRL3::INSTR"}, Case{Way::serial_line, "ASRL3::INSTR"},
                        Case{Way::in_process, "TCPIP::10.0.0.9::5025::SOCKET"},
                        Case{Way::gateway, "TCPIP::10.0.0.9::5025::SOCKET"},
                        Case{Way::gateway_in_pieces, "TCPIP::10.0.0.9::5025::SOCKET"}}) {
    SCOPED_TRACE(std::string(way_name(c.way)) + " " + c.resource);
    ViSession vi = open(c.way, c.resource);
    viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_FALSE);
    viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE);
    EXPECT_EQ(ask(vi, "*IDN?\n", 5), "MAKER");
    // The rest of the first reply comes before the second.
    EXPECT_EQ(ask(vi, "*IDN?\n", 16), ",MODEL,1,2\nMAKER");
  }
}

TEST_F(Messages, WithEndSuppressedBinaryIsTakenByCount) {
  std::vector<std::string> got;
  for (Way way : {Way::in_process, Way::gateway, Way::gateway_in_pieces, Way::serial_line, Way::board}) {
    SCOPED_TRACE(way_name(way));
    ViSession vi = open(way);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SUPPRESS_END_EN, VI_TRUE), VI_SUCCESS);
    ViStatus st = VI_SUCCESS;
    got.push_back(ask(vi, "WORDS?", 8, &st));
    EXPECT_EQ(st, VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got.back(), std::string("\x00\x0A\x01\x0A\x02\x0A\x0A\x0A", 8));
    // END back on: the next reply ends where it does.
    viSetAttribute(vi, VI_ATTR_SUPPRESS_END_EN, VI_FALSE);
    EXPECT_EQ(ask(vi, "*IDN?", 100, &st), "MAKER,MODEL,1,2\n");
    EXPECT_EQ(st, VI_SUCCESS);
  }
}

}  // namespace
