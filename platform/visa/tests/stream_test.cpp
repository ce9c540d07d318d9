// The stream transports (tcp, serial) end to end against stand-ins served on loopback and on a
// pseudo-terminal, and the line framing that stands in for END.
#include <asm/termbits.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench.h"
#include "faults.h"
#include "server.h"
#include "stream.h"
#include "text_session_test.h"
#include "visa.h"
#include "visa_map.h"

namespace {

using platform::visa::Chunk;
using platform::visa::LineFramer;

TEST(LineFramer, EndsMessagesWhereTheInstrumentEndedThem) {
  using S = std::string;
  struct Row {
    std::vector<std::string> feeds;
    std::vector<std::pair<std::string, bool>> chunks;
    bool cut_anywhere = true;  // fed a byte at a time, the same messages (but a line feed after a block)
  } rows[] = {
      {{"1.0\n2.0\n"}, {{"1.0\n", true}, {"2.0\n", true}}},
      {{"1.", "0\n"}, {{"1.", false}, {"0\n", true}}},
      // A block at the start, a line feed in it; the one after it ends the message with it.
      {{S("#15a\nb\0d\n", 9)}, {{S("#15a\nb\0d\n", 9), true}}},
      // "#A" read both ways (3 or 768 bytes): a line feed at the shorter reading's end leaves the
      // end open until the bytes or the settling (at the end of the row) tell it.
      {{S("#A\x03\0\n\n\n\n", 8)}, {{S("#A\x03\0\n\n\n\n", 8), false}, {"", true}}},
      // A block that ends its feed ends its message; the line feed that comes next belongs to it.
      {{"#2", "08abcdefgh", "\nij\n"}, {{"#2", false}, {"08abcdefgh", true}, {"ij\n", true}}},
      {{"#13abc", "\n", "\n"}, {{"#13abc", true}, {"\n", true}}},
      // Nothing after a block's last byte but another message: the block ended its own.
      {{"#13abc#13def"}, {{"#13abc", true}, {"#13def", true}}},
      // A block after a header, a blank, a comma or a semicolon; a comma after it goes on.
      {{S("SYST:SET #15a\nb\0d\n", 18)}, {{S("SYST:SET #15a\nb\0d\n", 18), true}}},
      {{"1,#12\n\n,3\n"}, {{"1,#12\n\n,3\n", true}}, false},
      // An HP block right after its mnemonic, then the next command.
      {{S("INPULEAS#A\x02\0\n\n;CONT\n", 20)}, {{S("INPULEAS#A\x02\0\n\n;", 15), false}, {"CONT\n", true}}, false},
      // No block: inside a data element, in quotes, "#0", broken headers.
      {{"ABC#12\nx\n"}, {{"ABC#12\n", true}, {"x\n", true}}},
      {{"MSG '#12ab'\n"}, {{"MSG '#12ab'\n", true}}},
      {{"#0abc\n"}, {{"#0abc\n", true}}},
      {{"#x\n#\n"}, {{"#x\n", true}, {"#\n", true}}},
      {{"#3\n"}, {{"#3\n", true}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(sim::printable(r.feeds[0]));
    LineFramer f;
    std::vector<std::pair<std::string, bool>> got;
    for (const std::string& feed : r.feeds)
      for (Chunk& c : f.feed(feed)) got.emplace_back(c.bytes, c.end);
    for (Chunk& c : f.settle()) got.emplace_back(c.bytes, c.end);
    EXPECT_EQ(got, r.chunks);
    if (!r.cut_anywhere) continue;
    // The same bytes a byte at a time frame the same messages, though a line feed after a block
    // then comes after the block's END and is dropped.
    auto messages = [](const std::vector<std::pair<std::string, bool>>& chunks) {
      std::vector<std::string> m(1);
      for (const auto& [bytes, end] : chunks) {
        m.back() += bytes;
        if (end) m.emplace_back();
      }
      return m;
    };
    LineFramer one;
    std::vector<std::pair<std::string, bool>> bytewise;
    for (const std::string& feed : r.feeds)
      for (char ch : feed)
        for (Chunk& c : one.feed(std::string_view(&ch, 1))) bytewise.emplace_back(c.bytes, c.end);
    for (Chunk& c : one.settle()) bytewise.emplace_back(c.bytes, c.end);
    const std::vector<std::string> whole = messages(r.chunks), cut = messages(bytewise);
    ASSERT_EQ(cut.size(), whole.size());
    for (std::size_t k = 0; k < whole.size(); ++k)
      EXPECT_TRUE(cut[k] == whole[k] || cut[k] + "\n" == whole[k]) << sim::printable(cut[k]);
  }
}

// Every message a stand-in hears, whole (its parts joined), up to its END.
class Hearer : public sim::Instrument {
 public:
  sim::WriteStatus write(sim::Port, std::string_view bytes, bool end) override {
    std::lock_guard lock(m_);
    cur_.append(bytes);
    if (end) {
      heard_.push_back(cur_);
      cur_.clear();
      cv_.notify_all();
    }
    return sim::WriteStatus::ok;
  }
  std::optional<sim::Output> read(sim::Port) override { return std::nullopt; }
  void clear(sim::Port) override {
    std::lock_guard lock(m_);
    cur_.clear();
  }
  sim::Transcript& transcript() override { return transcript_; }
  std::string name() const override { return "hearer"; }
  platform::visa::HpOrder hp_lengths() const override { return platform::visa::HpOrder::low_first; }
  // The messages heard once there are `count` (at most 5 s), and forgets them.
  std::vector<std::string> take(std::size_t count) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return heard_.size() >= count; });
    return std::exchange(heard_, {});
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::string cur_;
  std::vector<std::string> heard_;
  sim::Transcript transcript_;
};

// Both framings of a line-framed stream: the transports' LineFramer and sim::Server on GPIB end
// the same messages, and the stand-in hears each without the line feed that ended it (a line
// feed alone is no message it hears). The stand-in reads "#A" lengths low byte first, and says
// so: the server frames them so, as the framer does told the same.
TEST(LineFramer, TheServerEndsTheMessagesTheFramerEnds) {
  using S = std::string;
  struct Message {
    std::string text;
    bool lf;  // ended by a line feed
  };
  const S hp = S("#A\x02\x01", 4);  // 258 bytes low byte first
  struct Row {
    std::string bytes;
    std::vector<Message> messages;
  } rows[] = {
      {"1.0\n2.0\n", {{"1.0", true}, {"2.0", true}}},
      {S("#15a\nb\0d\n", 9), {{S("#15a\nb\0d", 8), true}}},
      {"#13abc#13def", {{"#13abc", false}, {"#13def", false}}},
      {"#13abc\n\n", {{"#13abc", true}, {"", true}}},
      {"1,#12\n\n,3\n", {{"1,#12\n\n,3", true}}},
      {S("INPULEAS#A\x02\0\n\n;CONT\n", 20), {{S("INPULEAS#A\x02\0\n\n;CONT", 19), true}}},
      {"ABC#12\nx\n", {{"ABC#12", true}, {"x", true}}},
      {"MSG '#12ab'\n#3\n", {{"MSG '#12ab'", true}, {"#3", true}}},
      // A block of no bytes ends its message at its header when nothing follows.
      {"#10", {{"#10", false}}},
      {"DATA #10,#10", {{"DATA #10,#10", false}}},
      {S("DATA #A\0\0", 9), {{S("DATA #A\0\0", 9), false}}},
      {"#10#10\n", {{"#10", false}, {"#10", true}}},
      // "#A" in the one order: what follows the block's 258 bytes is the next message.
      {hp + S(258, 'a') + "\n", {{hp + S(258, 'a'), true}}},
      {hp + S(258, 'a') + "b" + S(254, 'c') + "\n", {{hp + S(258, 'a'), false}, {"b" + S(254, 'c'), true}}},
      {hp + S(258, 'a') + "\n" + S(254, 'c') + ";\n", {{hp + S(258, 'a'), true}, {S(254, 'c') + ";", true}}},
  };
  auto hearer = std::make_shared<Hearer>();
  sim::Server server(hearer);
  const int port = server.listen_tcp(0, sim::Port::gpib);
  ASSERT_GT(port, 0);
  server.start();
  for (const Row& r : rows) {
    SCOPED_TRACE(sim::printable(r.bytes.substr(0, 40)));
    std::vector<std::pair<std::string, bool>> chunks, framed;
    std::vector<std::string> heard;
    for (const Message& m : r.messages) {
      chunks.emplace_back(m.text + (m.lf ? "\n" : ""), true);
      if (!m.text.empty()) heard.push_back(m.text);
    }
    LineFramer f;
    f.set_hp_order(platform::visa::HpOrder::low_first);
    for (Chunk& c : f.feed(r.bytes)) framed.emplace_back(c.bytes, c.end);
    EXPECT_EQ(framed, chunks);
    // A client of its own sends the bytes in one piece.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::send(fd, r.bytes.data(), r.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(r.bytes.size()));
    EXPECT_EQ(hearer->take(heard.size()), heard);
    ::close(fd);
  }
  server.stop();
}

class StreamEcho : public sim::LineInstrument {
 public:
  StreamEcho() : LineInstrument("echo") {}

 protected:
  std::optional<std::string> command(const std::string& line) override {
    if (line == "*IDN?") return std::string("Zorvane,QRX-R7650,1234,1.0");
    if (line == "BLOCK?") return std::string("#16\n\n\x01\x02\n\x03", 9);
    if (line.rfind("ECHO ", 0) == 0) return line.substr(5);
    return std::nullopt;
  }
};

class Streams : public TextSessionTest {
 protected:
  void SetUp() override {
    sim::bench().reset();
    echo = std::make_shared<StreamEcho>();
    faulty = std::make_shared<sim::FaultyInstrument>(echo);
    server = std::make_unique<sim::Server>(faulty);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  void TearDown() override {
    viClose(rm);
    server->stop();
    platform::visa::reload();
  }
  ViSession open(const std::string& name) {
    ViSession vi = VI_NULL;
    ViStatus st = viOpen(rm, name.c_str(), VI_LOAD_CONFIG, 0, &vi);
    char desc[VI_FIND_BUFLEN];
    viStatusDesc(rm, st, desc);
    EXPECT_EQ(st, VI_SUCCESS) << desc;
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000);
    return vi;
  }

  ViSession rm = VI_NULL;
  std::shared_ptr<StreamEcho> echo;
  std::shared_ptr<sim::FaultyInstrument> faulty;
  std::unique_ptr<sim::Server> server;
};

TEST_F(Streams, SocketResourceReadsToTheTerminationCharacter) {
  int port = server->listen_tcp(0);
  ASSERT_GT(port, 0);
  server->start();
  // The default transport of a SOCKET resource: a raw socket to its host and port.
  ViSession vi = open("TCPIP::127.0.0.1::" + std::to_string(port) + "::SOCKET");
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, 10), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, 1), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_SEND_END_EN, 0), VI_SUCCESS);
  ASSERT_EQ(viClear(vi), VI_SUCCESS);
  std::string r;
  ASSERT_EQ(write(vi, "*IDN?\n"), VI_SUCCESS);
  EXPECT_EQ(read(vi, &r, 256), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r, "Zorvane,QRX-R7650,1234,1.0\n");
  // Without the termination character a raw socket read ends at the count...
  viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, 0);
  write(vi, "ECHO abcdef\n");
  EXPECT_EQ(read(vi, &r, 4), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(r, "abcd");
  // ...and device clear drops what was not read.
  EXPECT_EQ(viClear(vi), VI_SUCCESS);
  viSetAttribute(vi, VI_ATTR_TMO_VALUE, 50);
  EXPECT_EQ(read(vi, &r, 4), VI_ERROR_TMO);
  EXPECT_EQ(r, "");
  // The time-out of a silent instrument.
  write(vi, "QUIET\n");
  EXPECT_EQ(read(vi, &r, 80), VI_ERROR_TMO);
  viClose(vi);
  // A client that comes or goes between messages clears nothing of the instrument.
  EXPECT_EQ(echo->transcript().commands(), (std::vector<std::string>{"*IDN?", "ECHO abcdef", "QUIET"}));
}

TEST_F(Streams, DroppedConnectionAndRefusedConnection) {
  int port = server->listen_tcp(0);
  server->start();
  ASSERT_TRUE(platform::visa::use_map_text("GPIB::4 = tcp:127.0.0.1:" + std::to_string(port) + "\n", "t.map"));
  ViSession vi = open("GPIB::4::0::INSTR");
  std::string r;
  ASSERT_EQ(write(vi, "*IDN?"), VI_SUCCESS);  // framed: a line feed goes with END
  EXPECT_EQ(read(vi, &r, 300), VI_SUCCESS);
  EXPECT_EQ(r, "Zorvane,QRX-R7650,1234,1.0\n");
  faulty->inject(sim::Fault::drop_connection);
  write(vi, "*IDN?");
  EXPECT_EQ(read(vi, &r, 300), VI_ERROR_CONN_LOST);
  viClose(vi);
  faulty->heal();
  server->stop();
  // Nobody listens there now.
  ViSession v2 = VI_NULL;
  EXPECT_EQ(viOpen(rm, "GPIB::4::INSTR", 0, 0, &v2), VI_ERROR_RSRC_NFOUND);
  char desc[VI_FIND_BUFLEN];
  viStatusDesc(rm, VI_ERROR_RSRC_NFOUND, desc);
  EXPECT_NE(std::strstr(desc, "cannot connect to 127.0.0.1:"), nullptr) << desc;
}

TEST_F(Streams, BinaryBlocksWithLineFeedsPassWholeAndShortOnesAreShort) {
  int port = server->listen_tcp(0);
  server->start();
  ASSERT_TRUE(platform::visa::use_map_text("GPIB::4 = tcp:127.0.0.1:" + std::to_string(port) + "\n", "t.map"));
  ViSession vi = open("GPIB::4::INSTR");
  std::string r;
  write(vi, "BLOCK?");
  EXPECT_EQ(read(vi, &r, 100), VI_SUCCESS);
  EXPECT_EQ(r, std::string("#16\n\n\x01\x02\n\x03\n", 10));
  faulty->inject(sim::Fault::short_block, 0);
  faulty->set_short_block(5);
  write(vi, "BLOCK?");
  viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100);
  EXPECT_EQ(read(vi, &r, 100), VI_ERROR_TMO);  // the block never ends
  EXPECT_EQ(r, std::string("#16\n\n", 5));
  viClose(vi);
}

TEST_F(Streams, SerialLineAt115000BaudOnAPseudoTerminal) {
  std::string why;
  std::string tty = server->open_pty(sim::Port::serial, &why);
  ASSERT_FALSE(tty.empty()) << why;
  server->start();
  ASSERT_TRUE(platform::visa::use_map_text("ASRL1::INSTR = serial:" + tty + "\n", "t.map"));
  ViSession vi = open("ASRL1::INSTR");
  const std::pair<ViAttr, ViAttrState> settings[] = {
      {VI_ATTR_ASRL_BAUD, 115000},   {VI_ATTR_ASRL_PARITY, 0},      {VI_ATTR_ASRL_STOP_BITS, 10},
      {VI_ATTR_ASRL_DATA_BITS, 8},   {VI_ATTR_ASRL_DISCARD_NULL, 0}, {VI_ATTR_TMO_VALUE, 2000},
      {VI_ATTR_ASRL_END_IN, 2},      {VI_ATTR_ASRL_BREAK_LEN, 250}, {VI_ATTR_TERMCHAR, 10},
      {VI_ATTR_SEND_END_EN, 1},      {VI_ATTR_TERMCHAR_EN, 1},      {VI_ATTR_SUPPRESS_END_EN, 0},
      {VI_ATTR_IO_PROT, 1},
  };
  ViStatus all = VI_SUCCESS;
  for (const auto& [a, v] : settings) all |= viSetAttribute(vi, a, v);
  EXPECT_EQ(all, VI_SUCCESS);
  // The line itself runs at 115000 baud (not 115200).
  int fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  struct termios2 tio {};
  ASSERT_EQ(::ioctl(fd, TCGETS2, &tio), 0);
  EXPECT_EQ(tio.c_ospeed, 115000u);
  EXPECT_EQ(tio.c_ispeed, 115000u);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<unsigned>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
  ::close(fd);
  std::string r;
  ASSERT_EQ(write(vi, "*IDN?\r\n"), VI_SUCCESS);
  EXPECT_EQ(read(vi, &r, 159), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r, "Zorvane,QRX-R7650,1234,1.0\n");
  viClose(vi);
  // The line opens again after the session closed.
  ViSession v2 = open("ASRL1::INSTR");
  write(v2, "ECHO again\n");
  EXPECT_EQ(read(v2, &r, 159), VI_SUCCESS);  // END_IN: the line feed ends the read
  EXPECT_EQ(r, "again\n");
  viClose(v2);
}

TEST_F(Streams, SerialDeviceErrorsAreClear) {
  ASSERT_TRUE(platform::visa::use_map_text("ASRL1::INSTR = serial:/dev/no-such-tty\nASRL2::INSTR = serial:/dev/null\n",
                                           "t.map"));
  ViSession vi = VI_NULL;
  char desc[VI_FIND_BUFLEN];
  EXPECT_EQ(viOpen(rm, "ASRL1::INSTR", 0, 0, &vi), VI_ERROR_RSRC_NFOUND);
  viStatusDesc(rm, VI_ERROR_RSRC_NFOUND, desc);
  EXPECT_NE(std::strstr(desc, "cannot open /dev/no-such-tty"), nullptr) << desc;
  EXPECT_EQ(viOpen(rm, "ASRL2::INSTR", 0, 0, &vi), VI_ERROR_RSRC_NFOUND);
  viStatusDesc(rm, VI_ERROR_RSRC_NFOUND, desc);
  EXPECT_NE(std::strstr(desc, "/dev/null is not a serial device"), nullptr) << desc;
}

}  // namespace
