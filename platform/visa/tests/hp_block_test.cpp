// "#A" blocks (two length bytes, low byte first or high byte first) over a stream that stands in
// for END: a block whose two length bytes differ passes whole in both directions, whatever bytes
// it holds.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "server.h"
#include "stream.h"
#include "visa.h"
#include "visa_map.h"

namespace {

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

// The messages the framer makes of the bytes, fed in the pieces the cuts give.
std::vector<std::string> framed(const std::string& all, const std::vector<std::size_t>& cuts, std::string* rest) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t c : cuts) {
    pieces.push_back(all.substr(from, c - from));
    from = c;
  }
  pieces.push_back(all.substr(from));
  platform::visa::LineFramer f;
  std::vector<std::string> messages;
  std::string cur;
  for (const std::string& p : pieces)
    for (auto& chunk : f.feed(p)) {
      cur += chunk.bytes;
      if (chunk.end) {
        messages.push_back(cur);
        cur.clear();
      }
    }
  *rest = cur;
  return messages;
}

TEST(HpBlockFraming, LengthIsReadLowByteFirst) {
  const std::string block = hp_block(1604);
  ASSERT_EQ(block.substr(2, 2), "\x44\x06");
  // Whole, and cut inside the length bytes and inside the data.
  const std::vector<std::vector<std::size_t>> cuts = {{}, {3}, {2, 3, 4}, {700, 1500}};
  for (const auto& at : cuts) {
    std::string rest;
    EXPECT_EQ(framed(block + "\nnext\n", at, &rest), (std::vector<std::string>{block + "\n", "next\n"}))
        << at.size() << " cuts";
    EXPECT_EQ(rest, "");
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
      // 0x06 0x44: 1604 high byte first, 17414 low byte first; the shorter is the length.
      {"high byte first, the shorter reading", 1604, true, SIZE_MAX},
      // 0x19 0x08: 6408 high byte first, 2073 low byte first; the longer is the length, and the
      // data byte after the shorter reading is no line feed, or one the bytes at hand outrun.
      {"high byte first, the longer reading", 6408, true, SIZE_MAX},
      {"the longer reading past a line feed", 6408, true, 2073},
      // 0x08 0x19: 6408 low byte first, 2073 high byte first.
      {"low byte first, the longer reading", 6408, false, 2073},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string block = hp_block(c.length, c.high_first, c.newline_at);
    // Whole, and cut inside the length bytes and inside the data (not right after a line feed at
    // the shorter reading's end: the bytes at hand then end the block there).
    const std::vector<std::vector<std::size_t>> cuts = {{}, {3}, {2, 3, 4}, {700, 1500}, {1}};
    for (const auto& at : cuts) {
      std::string rest;
      EXPECT_EQ(framed(block + "\nnext\n", at, &rest), (std::vector<std::string>{block + "\n", "next\n"}))
          << at.size() << " cuts";
      EXPECT_EQ(rest, "");
    }
  }
  // A reply cut right after a line feed at the shorter reading's end is framed there: without
  // the bytes after it nothing tells it from the reply's own end.
  const std::string block = hp_block(6408, true, 2073);
  std::string rest;
  const std::vector<std::string> m = framed(block + "\n", {4 + 2073 + 1}, &rest);
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0], block.substr(0, 4 + 2073 + 1));
}

// Takes "#A" blocks (low byte first) from the host's byte stream, whatever bytes they hold, and
// answers each with the same block and a line feed; "LEN?" gives the last block's data length.
class HpBlockEcho : public sim::Instrument {
 public:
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
  ASSERT_TRUE(platform::visa::use_map_text("GPIB::9 = tcp:127.0.0.1:" + std::to_string(port) + "\n", "hp.map"));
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

}  // namespace
