// "#A" blocks (two length bytes, low byte first or high byte first) over a stream that stands in
// for END: a block whose two length bytes differ passes whole in both directions, whatever bytes
// it holds.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include "bench.h"
#include "hp_blocks.h"
#include "piece_gateway.h"
#include "server.h"
#include "stream.h"
#include "visa.h"
#include "visa_map.h"

namespace {

using test_support::PieceGateway;

// A block of `length` data bytes, its length low byte first (1604: 0x44 0x06, which read high
// byte first would be 17414) or high byte first; data byte `newline_at` is a line feed.
std::string hp_block(std::size_t length, bool high_first = false, std::size_t newline_at = SIZE_MAX) {
  std::string b = "#A";
  const char lo = static_cast<char>(length & 0xff), hi = static_cast<char>((length >> 8) & 0xff);
  b += high_first ? hi : lo;
  b += high_first ? lo : hi;
  for (std::size_t k = 0; k < length; ++k) b += static_cast<char>(k % 7 == 3 ? '\n' : (k * 37) & 0xff);
  if (!b.empty() && b.back() == '\n') b.back() = 'x';
  if (newline_at < length) b[4 + newline_at] = '\n';
  return b;
}

// The messages the framer makes of the bytes, fed in the pieces the cuts give; then, when
// `settle`, nothing more comes (a new write, the read's time-out). *rest: what no END ended.
std::vector<std::string> frame_with(platform::visa::LineFramer& f, const std::string& all,
                                    const std::vector<std::size_t>& cuts, std::string* rest, bool settle = false) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t c : cuts) {
    pieces.push_back(all.substr(from, c - from));
    from = c;
  }
  pieces.push_back(all.substr(from));
  std::vector<std::string> messages;
  std::string cur;
  auto take = [&](std::vector<platform::visa::Chunk> chunks) {
    for (auto& chunk : chunks) {
      cur += chunk.bytes;
      if (chunk.end) {
        messages.push_back(cur);
        cur.clear();
      }
    }
  };
  for (const std::string& p : pieces) take(f.feed(p));
  if (settle) take(f.settle());
  *rest = cur;
  return messages;
}

// The same, by a framer that takes `order` where the bytes leave a block's end open (the map's).
std::vector<std::string> framed(const std::string& all, const std::vector<std::size_t>& cuts, std::string* rest,
                                bool settle = false,
                                platform::visa::HpOrder order = platform::visa::HpOrder::either) {
  platform::visa::LineFramer f;
  f.set_hp_order(order);
  return frame_with(f, all, cuts, rest, settle);
}

// An 8510 trace block: `points` points of 8 bytes, the length high byte first, and data byte
// `at` set to `c` (the others hold no line feed, comma or semicolon).
std::string trace_block(int points, std::size_t at, char c) {
  std::string b = hp_block(static_cast<std::size_t>(8 * points), true);
  for (std::size_t k = 4; k < b.size(); ++k)
    if (b[k] == '\n' || b[k] == ',' || b[k] == ';') b[k] = 'x';
  b[4 + at] = c;
  return b;
}

TEST(HpBlockFraming, LengthIsReadLowByteFirst) {
  const std::string block = hp_block(1604);
  ASSERT_EQ(block.substr(2, 2), "\x44\x06");
  // Whole, and cut inside the length bytes and inside the data. 1604 bytes or 17414: the line
  // feed after the 1604th leaves it open, the next message waiting, until nothing more comes.
  const std::vector<std::vector<std::size_t>> cuts = {{}, {3}, {2, 3, 4}, {700, 1500}, {1608, 1609}};
  for (const auto& at : cuts) {
    std::string rest;
    EXPECT_EQ(framed(block + "\nnext\n", at, &rest), (std::vector<std::string>{})) << at.size() << " cuts";
    EXPECT_EQ(rest, block + "\n");
    EXPECT_EQ(framed(block + "\nnext\n", at, &rest, true), (std::vector<std::string>{block + "\n", "next\n"}))
        << at.size() << " cuts";
    EXPECT_EQ(rest, "");
    // Told the order, the framer needs nothing more (a block at the end of the bytes at hand ends
    // its message there; the line feed that comes next belongs to it).
    const bool cut_at_end = !at.empty() && at[0] == block.size();
    EXPECT_EQ(framed(block + "\nnext\n", at, &rest, false, platform::visa::HpOrder::low_first),
              (std::vector<std::string>{cut_at_end ? block : block + "\n", "next\n"}));
  }
}

TEST(HpBlockFraming, TheLengthIsReadEitherWay) {
  struct Case {
    const char* what;
    std::size_t length;
    bool high_first;
    std::size_t newline_at;  // a data line feed, SIZE_MAX: none placed
  };
  const Case cases[] = {
      // 0x19 0x08: 6408 high byte first, 2073 low byte first; the longer is the length, and the
      // data byte after the shorter reading is no line feed, or one the bytes after it outrun.
      {"high byte first, the longer reading", 6408, true, SIZE_MAX},
      {"the longer reading past a line feed", 6408, true, 2073},
      // 0x08 0x19: 6408 low byte first, 2073 high byte first.
      {"low byte first, the longer reading", 6408, false, 2073},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string block = hp_block(c.length, c.high_first, c.newline_at);
    const std::vector<std::vector<std::size_t>> cuts = {{}, {3}, {2, 3, 4}, {700, 1500}, {1}, {4 + 2073 + 1}};
    for (const auto& at : cuts) {
      std::string rest;
      EXPECT_EQ(framed(block + "\nnext\n", at, &rest), (std::vector<std::string>{block + "\n", "next\n"}))
          << at.size() << " cuts";
      EXPECT_EQ(rest, "");
    }
  }
  // The shorter reading: a line feed after it and nothing more is its end once nothing more
  // comes, and what the bytes show after it (a byte past the longer reading's end that may not
  // follow a block) ends it at once.
  const std::string block = hp_block(1604, true);
  std::string rest;
  EXPECT_EQ(framed(block + "\n", {}, &rest, true), (std::vector<std::string>{block + "\n"}));
  const std::string filler(17414 - 1605, 'z');
  EXPECT_EQ(framed(block + "\n" + filler + "zz\n", {1000, 1609}, &rest),
            (std::vector<std::string>{block + "\n", filler + "zz\n"}));
  // A block with nothing after it (EOI only) is whole once nothing more comes, at either reading.
  EXPECT_EQ(framed(block, {}, &rest, true), (std::vector<std::string>{block}));
  const std::string longer = hp_block(6408, true, 2073);
  EXPECT_EQ(framed(longer, {3000}, &rest, true), (std::vector<std::string>{longer}));
  EXPECT_EQ(framed(longer.substr(0, 4 + 2074), {}, &rest, true),
            (std::vector<std::string>{longer.substr(0, 4 + 2074)}));
}

// An 801- and a 1601-point 8510 trace (6408 and 12808 bytes, high byte first: 0x1908 and 0x3208,
// read the other way 2073 and 2098) whose data byte at the shorter reading's end is a line feed,
// comma or semicolon, cut in two or three at every point near it: framed the same as whole.
TEST(HpBlockFraming, ATraceIsFramedTheSameCutAnywhereNearTheShorterReading) {
  struct Trace {
    int points;
    std::size_t shorter;
  };
  for (const Trace t : {Trace{801, 2073}, Trace{1601, 2098}}) {
    for (const char c : {'\n', ',', ';'}) {
      const std::string block = trace_block(t.points, t.shorter, c);
      const std::string reply = block + "\n";
      for (std::size_t at = 4 + t.shorter - 3; at <= 4 + t.shorter + 4; ++at) {
        for (const std::vector<std::size_t>& cuts :
             {std::vector<std::size_t>{at}, std::vector<std::size_t>{3, at}, std::vector<std::size_t>{at, at + 1},
              std::vector<std::size_t>{at, 4 + 2 * t.shorter}}) {
          SCOPED_TRACE(std::to_string(t.points) + " points, byte " + std::to_string(static_cast<int>(c)) +
                       ", cut at " + std::to_string(cuts[0]) + " of " + std::to_string(cuts.size()));
          std::string rest;
          EXPECT_EQ(framed(reply + "1\n", cuts, &rest), (std::vector<std::string>{reply, "1\n"}));
          EXPECT_EQ(rest, "");
          EXPECT_EQ(framed(reply, cuts, &rest, true), (std::vector<std::string>{reply}));
        }
      }
    }
  }
}

using platform::visa::BlockHint;
using platform::visa::HpOrder;

// What the reader of a block says of it: `wanted` bytes (-1: nothing), else a whole number of
// `unit` bytes, at most `most`.
BlockHint reader_says(std::uint64_t unit, long long wanted, std::uint64_t most = 32767) {
  BlockHint h;
  h.unit = unit;
  h.most = most;
  if (wanted >= 0) h.wanted = static_cast<std::uint64_t>(wanted);
  return h;
}

// A block with nothing after it but the next reply ("+1.0\n", the answer to the next query), or
// with a line feed and then that reply: the reader's word ends it at its last byte (its line
// feed), whole or in pieces, before anything more comes, whichever order the map takes.
TEST(HpBlockFraming, TheReadersWordEndsTheBlock) {
  struct Case {
    const char* what;
    std::size_t length;
    bool high_first;
    BlockHint hint;
    HpOrder map;
  };
  const Case cases[] = {
      // 1608 = 0x0648; read the other way 18438, no whole number of points.
      {"a 201-point trace, low byte first", 1608, false, reader_says(8, 1608), HpOrder::either},
      {"a 201-point trace, high byte first", 1608, true, reader_says(8, 1608), HpOrder::either},
      {"100 points of it read", 1608, false, reader_says(8, 800), HpOrder::either},
      {"100 points of it read, high byte first", 1608, true, reader_says(8, 800), HpOrder::either},
      {"the trace under hp_length=high", 1608, false, reader_says(8, 1608), HpOrder::high_first},
      {"the trace under hp_length=low", 1608, true, reader_says(8, 1608), HpOrder::low_first},
      // 204 = 0x00CC, 52224 the other way: a list of 51 frequencies where 101 were asked for.
      {"a frequency list its reader refuses", 204, true, reader_says(4, 404), HpOrder::either},
      // 1604 = 0x0644, 17414 the other way: more than the file reader takes.
      {"a learn string read into 10000 bytes", 1604, false, reader_says(1, -1, 9996), HpOrder::either},
      {"a learn string high byte first", 1604, true, reader_says(1, -1, 9996), HpOrder::either},
      // 1206 = 0x04B6, 46596 the other way (a whole number of points too, but too long).
      {"a 201-point calibration array", 1206, true, reader_says(6, 1206), HpOrder::either},
  };
  for (const Case& c : cases) {
    for (const std::string tail : {"", "\n"}) {
      const std::string block = hp_block(c.length, c.high_first);
      const std::string all = block + tail + "+1.0\n";
      for (const std::vector<std::size_t>& cuts :
           {std::vector<std::size_t>{}, {3}, {4 + c.length / 2}, {block.size()}, {block.size() + tail.size()}}) {
        SCOPED_TRACE(std::string(c.what) + (tail.empty() ? ", END only" : ", a line feed after it") + ", cut at " +
                     (cuts.empty() ? std::string("-") : std::to_string(cuts[0])));
        platform::visa::LineFramer f;
        f.set_hp_order(c.map);
        f.expect_block(c.hint);
        std::string rest;
        // Cut right after the block, its message is over there; a line feed then is its own.
        const std::string first = !cuts.empty() && cuts[0] == block.size() ? block : block + tail;
        EXPECT_EQ(frame_with(f, all, cuts, &rest), (std::vector<std::string>{first, "+1.0\n"}));
        EXPECT_EQ(rest, "");
        EXPECT_FALSE(f.undecided());
      }
    }
  }
}

// Where the reader cannot tell (a 290-byte kit: 0x0122, 8705 the other way, both fit what it
// reads), the order taken places the end: the map's hp_length, else the driver's order, and a
// block a reader settled before outranks both. The right order ends the block before anything
// more comes; a wrong one leaves its end open until nothing more comes for the message (the
// read's time-out, a new write), and it ends at its last byte then.
TEST(HpBlockFraming, TheOrderTakenEndsABlockNoReaderCanTell) {
  struct Case {
    const char* what;
    bool high_first;  // the block's
    HpOrder map, driver;
    bool learned_high;  // a trace read before, high byte first, settled by its reader
    bool at_once;
  };
  const Case cases[] = {
      {"the driver's order", false, HpOrder::either, HpOrder::low_first, false, true},
      {"the driver's order, high byte first", true, HpOrder::either, HpOrder::high_first, false, true},
      {"the map's order over the driver's", false, HpOrder::low_first, HpOrder::high_first, false, true},
      {"a settled block's order over the map's", true, HpOrder::low_first, HpOrder::low_first, true, true},
      {"the driver's order, wrong", true, HpOrder::either, HpOrder::low_first, false, false},
      {"the map's order, wrong", false, HpOrder::high_first, HpOrder::low_first, false, false},
  };
  const BlockHint kit_reader = reader_says(1, -1, 9996);
  for (const Case& c : cases) {
    for (const std::string tail : {"", "\n"}) {
      for (const std::vector<std::size_t>& cuts : {std::vector<std::size_t>{}, {3}, {100}}) {
        SCOPED_TRACE(std::string(c.what) + (tail.empty() ? ", END only" : ", a line feed after it") + ", " +
                     std::to_string(cuts.size()) + " cuts");
        platform::visa::LineFramer f;
        f.set_hp_order(c.map);
        f.expect_hp_order(c.driver);
        std::string rest;
        if (c.learned_high) {
          const std::string trace = hp_block(1608, true);
          f.expect_block(reader_says(8, 1608));
          ASSERT_EQ(frame_with(f, trace + "+1\n", {}, &rest), (std::vector<std::string>{trace, "+1\n"}));
        }
        const std::string kit = hp_block(290, c.high_first);
        f.expect_block(kit_reader);
        if (c.at_once) {
          EXPECT_EQ(frame_with(f, kit + tail + "+1.0\n", cuts, &rest), (std::vector<std::string>{kit + tail, "+1.0\n"}));
          EXPECT_EQ(rest, "");
          continue;
        }
        EXPECT_EQ(frame_with(f, kit + tail, cuts, &rest), (std::vector<std::string>{}));
        EXPECT_TRUE(f.undecided());
        std::vector<std::string> settled;
        for (const auto& chunk : f.settle()) {
          rest += chunk.bytes;
          if (chunk.end) settled.push_back(rest), rest.clear();
        }
        EXPECT_EQ(settled, (std::vector<std::string>{kit + tail}));
        EXPECT_EQ(rest, "");
      }
    }
  }
}

// A reader's word is for the block of its own reply: the rest of the message under way when it
// came passes as it would, and a reply with no block forgets it.
TEST(HpBlockFraming, AReadersWordKeepsToItsOwnReply) {
  const std::string trace = hp_block(1608);
  std::string rest;
  {
    platform::visa::LineFramer f;
    EXPECT_EQ(frame_with(f, "1,2", {}, &rest), (std::vector<std::string>{}));
    EXPECT_EQ(rest, "1,2");
    f.expect_block(reader_says(8, 1608));
    EXPECT_EQ(frame_with(f, ",3\n" + trace + "+1.0\n", {2}, &rest),
              (std::vector<std::string>{",3\n", trace, "+1.0\n"}));
  }
  {
    // The reply to a query that got an error instead: the next block is read both ways.
    platform::visa::LineFramer f;
    f.expect_block(reader_says(8, 1608));
    EXPECT_EQ(frame_with(f, "-1\n" + trace + "\n", {}, &rest), (std::vector<std::string>{"-1\n"}));
    EXPECT_TRUE(f.undecided());
  }
}

// Takes "#A" blocks (low byte first) from the host's byte stream, whatever bytes they hold, and
// answers each with the same block and a line feed; "LEN?" gives the last block's data length.
class HpBlockEcho : public sim::Instrument {
 public:
  platform::visa::HpOrder hp_lengths() const override { return platform::visa::HpOrder::low_first; }
  sim::WriteStatus write(sim::Port, std::string_view bytes, bool end) override {
    in_.append(bytes);
    if (end) in_ += '\n';  // END ends a line as its line feed does
    while (!in_.empty()) {
      if (in_[0] == '\n') {
        in_.erase(0, 1);
        continue;
      }
      if (in_.rfind("#A", 0) == 0) {
        if (in_.size() < 4) return sim::WriteStatus::ok;
        std::size_t len = static_cast<unsigned char>(in_[2]) | (static_cast<std::size_t>(static_cast<unsigned char>(in_[3])) << 8);
        if (in_.size() < 4 + len) return sim::WriteStatus::ok;
        last_ = in_.substr(0, 4 + len);
        in_.erase(0, 4 + len);
        transcript_.add("<block>", std::nullopt);
        out_.push_back(last_ + "\n");
        continue;
      }
      std::size_t nl = in_.find('\n');
      if (nl == std::string::npos) return sim::WriteStatus::ok;
      std::string line = in_.substr(0, nl);
      in_.erase(0, nl + 1);
      transcript_.add(line, std::nullopt);
      if (line == "LEN?") out_.push_back(std::to_string(last_.size() - 4) + "\n");
    }
    return sim::WriteStatus::ok;
  }
  std::optional<sim::Output> read(sim::Port) override {
    if (out_.empty()) return std::nullopt;
    sim::Output o{out_.front(), true};
    out_.erase(out_.begin());
    return o;
  }
  void clear(sim::Port) override {
    in_.clear();
    out_.clear();
  }
  sim::Transcript& transcript() override { return transcript_; }
  std::string name() const override { return "hp block echo"; }
  const std::string& last() const { return last_; }

 private:
  std::string in_;
  std::string last_;
  std::vector<std::string> out_;
  sim::Transcript transcript_;
};

TEST(HpBlockFraming, BlocksCrossATcpGatewayWholeBothWays) {
  sim::bench().reset();
  auto echo = std::make_shared<HpBlockEcho>();
  sim::Server server(echo);
  const int port = server.listen_tcp(0, sim::Port::gpib);
  ASSERT_GT(port, 0);
  server.start();
  // The stand-in sends its lengths low byte first, and the map says so: a block read past its end
  // (1604 bytes or 17414?) ends with its line feed, not at the read's time-out.
  ASSERT_TRUE(platform::visa::use_map_text("GPIB::9 = tcp:127.0.0.1:" + std::to_string(port) + "?hp_length=low\n", "hp.map"));
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, "GPIB::9::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000);

  const std::string block = hp_block(1604);
  ViUInt32 n = 0;
  // Host to instrument: the block arrives whole (its line feeds are data).
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>(block.data()), static_cast<ViUInt32>(block.size()), &n),
            VI_SUCCESS);
  EXPECT_EQ(n, block.size());
  // Instrument to host: the echo ends with END on its final line feed, not before.
  std::string got(4000, '\0');
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(got.data()), 4000, &n), VI_SUCCESS);
  got.resize(n);
  EXPECT_EQ(got, block + "\n");
  EXPECT_EQ(echo->last(), block);

  // A header read apart from its data, as the drivers read it, then the rest to END.
  viWrite(vi, reinterpret_cast<ViConstBuf>(block.data()), static_cast<ViUInt32>(block.size()), &n);
  std::string head(4, '\0');
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(head.data()), 4, &n), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(head, block.substr(0, 4));
  std::string rest(4000, '\0');
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(rest.data()), 4000, &n), VI_SUCCESS);
  EXPECT_EQ(n, 1605u);

  // The stream is still in step: the next reply is the next message.
  const char len_q[] = "LEN?";
  viWrite(vi, reinterpret_cast<ViConstBuf>(len_q), 4, &n);
  std::string reply(100, '\0');
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(reply.data()), 100, &n), VI_SUCCESS);
  reply.resize(n);
  EXPECT_EQ(reply, "1604\n");
  viClose(vi);
  viClose(rm);
  server.stop();
  platform::visa::reload();
}

// Every byte a stand-in that does not say its "#A" order hears, and where END came.
class PartHearer : public sim::Instrument {
 public:
  sim::WriteStatus write(sim::Port, std::string_view bytes, bool end) override {
    std::lock_guard lock(m_);
    heard_.append(bytes);
    if (end) ends_.push_back(heard_.size());
    return sim::WriteStatus::ok;
  }
  std::optional<sim::Output> read(sim::Port) override { return std::nullopt; }
  void clear(sim::Port) override {}
  sim::Transcript& transcript() override { return transcript_; }
  std::string name() const override { return "part hearer"; }
  std::pair<std::string, std::vector<std::size_t>> heard() {
    std::lock_guard lock(m_);
    return {heard_, ends_};
  }

 private:
  std::mutex m_;
  std::string heard_;
  std::vector<std::size_t> ends_;
  sim::Transcript transcript_;
};

// A server for a client in this process passes a message on as it comes. A block (1604 bytes or
// 17414?) with the host's line feed after it: the part the stand-in hears while the end is open
// stops before that line feed, and once the host's write is known to end there the stand-in has
// heard the block and END, not the line feed too.
TEST(HpBlockFraming, AStandInHearsTheBlockAndEndNotTheLineFeedThatEndedIt) {
  auto hearer = std::make_shared<PartHearer>();
  sim::Server server(hearer);
  server.set_on_demand(true);
  const int port = server.listen_tcp(0, sim::Port::gpib);
  ASSERT_GT(port, 0);
  server.start();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(server.wait_client(5000));
  const std::string block = hp_block(1604), sent = "INPULEAS" + block + "\n";
  ASSERT_EQ(::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
  // The part before the open end reaches the stand-in first.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (hearer->heard().first.size() < sent.size() - 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(hearer->heard(), std::make_pair(sent.substr(0, sent.size() - 1), std::vector<std::size_t>{}));
  ASSERT_TRUE(server.wait_taken(sent.size(), 5000, true));
  EXPECT_EQ(hearer->heard(), std::make_pair("INPULEAS" + block, std::vector<std::size_t>{sent.size() - 1}));
  ::close(fd);
  server.stop();
}

class GatewaySession : public ::testing::Test {
 protected:
  void TearDown() override {
    if (vi != VI_NULL) viClose(vi);
    if (rm != VI_NULL) viClose(rm);
    platform::visa::reload();
  }
  void open(const PieceGateway& gw, int timeout_ms, const std::string& options = "") {
    ASSERT_TRUE(platform::visa::use_map_text(
        "GPIB::9 = tcp:127.0.0.1:" + std::to_string(gw.port()) + options + "\n", "gw.map"));
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, "GPIB::9::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, static_cast<ViAttrState>(timeout_ms));
  }
  void write(const std::string& command) {
    ViUInt32 n = 0;
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>(command.data()), static_cast<ViUInt32>(command.size()), &n),
              VI_SUCCESS);
  }
  // A read of `count` bytes: its status and the bytes.
  std::pair<ViStatus, std::string> read(std::size_t count) {
    std::string b(count, '\0');
    ViUInt32 n = 0;
    const ViStatus st = viRead(vi, reinterpret_cast<ViPBuf>(b.data()), static_cast<ViUInt32>(count), &n);
    b.resize(n);
    return {st, b};
  }
  ViSession rm = VI_NULL, vi = VI_NULL;
};

// The 8510's trace over a gateway that sends it in two pieces, a pause between them, cut near the
// shorter reading's end where a line feed, comma or semicolon stands: read as the driver reads it
// (the header, then 8 bytes a point and the line feed), it comes whole.
TEST_F(GatewaySession, ATraceInTwoPiecesComesWhole) {
  for (const int points : {801, 1601}) {
    const std::size_t shorter = points == 801 ? 2073 : 2098;
    for (const char c : {'\n', ',', ';'}) {
      const std::string reply = trace_block(points, shorter, c) + "\n";
      for (const std::size_t at : {std::size_t{3000}, 4 + shorter, 4 + shorter + 1, 4 + shorter + 2}) {
        SCOPED_TRACE(std::to_string(points) + " points, byte " + std::to_string(static_cast<int>(c)) + ", cut at " +
                     std::to_string(at));
        PieceGateway gw({{"OUTPDATA", {reply, {at}, std::chrono::microseconds(2000)}}, {"ID?", {"HP8510C\n", {}}}});
        open(gw, 2000);
        write("OUTPDATA");
        EXPECT_EQ(read(4), std::make_pair(VI_SUCCESS_MAX_CNT, reply.substr(0, 4)));
        const auto [st, data] = read(8 * static_cast<std::size_t>(points) + 1);
        EXPECT_EQ(st, VI_SUCCESS);
        EXPECT_EQ(data.size(), 8 * static_cast<std::size_t>(points) + 1);
        EXPECT_TRUE(data == reply.substr(4));
        // The next reply is the next message.
        write("ID?");
        EXPECT_EQ(read(100), std::make_pair(VI_SUCCESS, std::string("HP8510C\n")));
        TearDown();
      }
    }
  }
}

// An 8753's calibration arrays: each block with nothing after it (EOI only, no line feed), read by
// its size; the next command's reply is its own, whole or in pieces. 201 points: 1206 bytes,
// 0x04B6, which read the other way is 46596.
TEST_F(GatewaySession, BlocksWithNothingAfterThemEndAtTheCountOrTheNextCommand) {
  const std::string one = hp_block(1206, true), two = hp_block(1206, true, 5);
  for (const std::vector<std::size_t>& cuts : {std::vector<std::size_t>{}, std::vector<std::size_t>{2, 700}, {1209}}) {
    SCOPED_TRACE(cuts.size());
    PieceGateway gw({{"OUTPCALC01", {one, cuts}}, {"OUTPCALC02", {two, cuts}}, {"POIN?", {"201\n", {1}}}});
    open(gw, 2000);
    write("OUTPCALC01");
    EXPECT_EQ(read(1210), std::make_pair(VI_SUCCESS_MAX_CNT, one));
    write("OUTPCALC02");
    EXPECT_EQ(read(1210), std::make_pair(VI_SUCCESS_MAX_CNT, two));
    write("POIN?");
    EXPECT_EQ(read(100), std::make_pair(VI_SUCCESS, std::string("201\n")));
    TearDown();
  }
}

// A learn string read by its length, as the analyzer drivers read one whose other reading is
// longer than they take: the header, then the 1604 bytes and the line feed by count. While the
// end is open the line feed reaches the read at once (data or the reply's end, it is the reply's
// byte): the count ends the read, no time-out does.
TEST_F(GatewaySession, ABlockReadByItsLengthTakesTheLineFeedAfterItAtOnce) {
  const std::string learn = hp_block(1604, true) + "\n";
  for (const std::vector<std::size_t>& cuts : {std::vector<std::size_t>{}, {1000}, {1608}, {1608, 1609}}) {
    SCOPED_TRACE(cuts.size() == 1 ? cuts[0] : cuts.size());
    PieceGateway gw({{"OUTPLEAS", {learn, cuts, std::chrono::microseconds(2000)}}, {"ID?", {"HP8753\n", {}}}});
    open(gw, 2000);
    write("OUTPLEAS");
    EXPECT_EQ(read(4), std::make_pair(VI_SUCCESS_MAX_CNT, learn.substr(0, 4)));
    EXPECT_EQ(read(1605), std::make_pair(VI_SUCCESS_MAX_CNT, learn.substr(4)));
    write("ID?");
    EXPECT_EQ(read(100), std::make_pair(VI_SUCCESS, std::string("HP8753\n")));
    TearDown();
  }
}

// A learn string read past its end (at most 10000 bytes): 1604 bytes or 17414? With a line feed
// after the 1604th and nothing more, the read's time-out ends it, with the block whole.
TEST_F(GatewaySession, ABlockReadPastItsEndEndsAtTheReadsTimeOut) {
  const std::string learn = hp_block(1604, true) + "\n";
  PieceGateway gw({{"OUTPLEAS", {learn, {1000}}}, {"ID?", {"HP8753\n", {}}}});
  open(gw, 150);
  write("OUTPLEAS");
  EXPECT_EQ(read(10000), std::make_pair(VI_SUCCESS, learn));
  write("ID?");
  EXPECT_EQ(read(100), std::make_pair(VI_SUCCESS, std::string("HP8753\n")));
}

// A gateway that passes a block and, right after it, bytes of the reply to come ("+1.0\n"): the
// session told what the reader knows of the block (or the order of its instrument) ends the
// block's message at its last byte, and the next read gets the next reply.
TEST_F(GatewaySession, WhatTheSessionIsToldEndsTheBlock) {
  struct Case {
    const char* what;
    const char* options;  // the map's
    std::size_t length;
    bool high_first;
    std::optional<platform::visa::BlockHint> hint;
    platform::visa::HpOrder order;  // the driver's
    std::size_t count;              // read after the header
  };
  const Case cases[] = {
      {"a 201-point trace", "", 1608, false, reader_says(8, 1608), platform::visa::HpOrder::either, 1609},
      {"read in part", "", 1608, true, reader_says(8, 800), platform::visa::HpOrder::either, 801},
      {"under a wrong hp_length", "?hp_length=high", 1608, false, reader_says(8, 1608),
       platform::visa::HpOrder::high_first, 1609},
      {"a kit in the driver's order", "", 290, false, std::nullopt, platform::visa::HpOrder::low_first, 9996},
      {"a kit high byte first", "", 290, true, std::nullopt, platform::visa::HpOrder::high_first, 9996},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::size_t>& cuts : {std::vector<std::size_t>{}, {3, 4 + c.length}}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(cuts.size()) + " cuts");
      const std::string block = hp_block(c.length, c.high_first);
      PieceGateway gw({{"OUTPDATA", {block + "+1.0\n", cuts}}});
      open(gw, 2000, c.options);
      ASSERT_EQ(platform::visa::expect_hp_order(vi, c.order), VI_SUCCESS);
      write("OUTPDATA");
      if (c.hint) {
        ASSERT_EQ(platform::visa::expect_hp_block(vi, *c.hint), VI_SUCCESS);
      }
      EXPECT_EQ(read(4), std::make_pair(VI_SUCCESS_MAX_CNT, block.substr(0, 4)));
      const auto [st, data] = read(c.count);
      if (c.count > c.length) {
        EXPECT_EQ(std::make_pair(st, data), std::make_pair(VI_SUCCESS, block.substr(4)));
        EXPECT_EQ(read(100), std::make_pair(VI_SUCCESS, std::string("+1.0\n")));
      } else {
        EXPECT_EQ(std::make_pair(st, data), std::make_pair(VI_SUCCESS_MAX_CNT, block.substr(4, c.count)));
      }
      TearDown();
    }
  }
}

}  // namespace
