// Replies in pieces (pieces.h; sim::Server::set_pieces, LIBGPIB_VISA_SIM_PIECES on the bench's
// wire): the bytes a client gets are the stand-in's, cut where the seed says, with pauses between
// them.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "pieces.h"
#include "server.h"
#include "stand_in.h"
#include "visa.h"
#include "visa_map.h"
#include "visa_sim.h"

namespace {

// "DATA? n": n bytes of a pattern and a line feed.
class Teller : public sim::LineInstrument {
 public:
  Teller() : LineInstrument("teller") {}

 protected:
  std::optional<std::string> command(const std::string& line) override {
    if (line.rfind("DATA? ", 0) != 0) return std::nullopt;
    std::string d(std::stoul(line.substr(6)), 'x');
    for (std::size_t k = 0; k < d.size(); ++k) d[k] = static_cast<char>('a' + k % 26);
    return d;
  }
};

// The environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
    had_ = std::getenv(name) != nullptr;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (had_) ::setenv(name_, saved_.c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

}  // namespace

TEST(Pieces, AReplyComesInPiecesAndWhole) {
  auto teller = std::make_shared<Teller>();
  sim::Server server(teller);
  server.set_pieces(sim::Pieces{7, 2000});
  const int port = server.listen_tcp(0, sim::Port::lan);
  ASSERT_GT(port, 0);
  server.start();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string ask = "DATA? 40000\n";
  ASSERT_EQ(::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
  // Pieces of at most 8 KiB: five at least, of which the reads see more than one.
  std::string got;
  int reads = 0;
  char b[65536];
  while (got.size() < 40001) {
    const ssize_t n = ::recv(fd, b, sizeof b, 0);
    ASSERT_GT(n, 0);
    got.append(b, static_cast<std::size_t>(n));
    ++reads;
  }
  std::string want(40000, 'x');
  for (std::size_t k = 0; k < want.size(); ++k) want[k] = static_cast<char>('a' + k % 26);
  EXPECT_TRUE(got == want + "\n");
  EXPECT_GT(reads, 1);
  ::close(fd);
  server.stop();
}

TEST(Pieces, PiecesAreReadFromTheirOption) {
  struct Case {
    const char* text;
    int default_pause_us;
    bool ok;
    std::uint32_t seed;
    int pause_us;
  };
  constexpr int kGateway = sim::kGatewayPauseUs, kUsb = sim::kUsbChipPauseUs;
  for (const Case& c : {Case{"1", kGateway, true, 1, 300}, Case{"1", kUsb, true, 1, 20000},
                        Case{"5:40", kUsb, true, 5, 40}, Case{"0:0", kGateway, true, 0, 0},
                        Case{"4294967295:100000", kGateway, true, 4294967295u, 100000},
                        Case{"", kGateway, false, 0, 0}, Case{"x", kGateway, false, 0, 0},
                        Case{"yes", kUsb, false, 0, 0}, Case{"1:", kGateway, false, 0, 0},
                        Case{"1:-5", kGateway, false, 0, 0},
                        Case{"1:100001", kGateway, false, 0, 0}, Case{"4294967296", kGateway, false, 0, 0},
                        Case{"1 ", kGateway, false, 0, 0}, Case{"1:2:3", kGateway, false, 0, 0}}) {
    SCOPED_TRACE(c.text);
    sim::Pieces p{9, 9};
    std::string why;
    EXPECT_EQ(sim::parse_pieces(c.text, &p, &why, c.default_pause_us), c.ok) << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
      EXPECT_EQ(p.seed, 9u);  // untouched
      continue;
    }
    EXPECT_EQ(p.seed, c.seed);
    EXPECT_EQ(p.max_pause_us, c.pause_us);
  }
}

// One cutter for every stand-in: a seed cuts alike every time, pieces and pauses stay within their
// bounds, a reply of two bytes (a data byte and an acknowledge) is cut now and then, a long one
// in many pieces, and a USB chip's pauses reach past a 1 ms poll now and then.
TEST(Pieces, TheCutterCutsAlikeForASeedWithinItsBounds) {
  for (const sim::Pieces& p : {sim::Pieces{7, sim::kGatewayPauseUs}, sim::Pieces{7, sim::kUsbChipPauseUs},
                               sim::Pieces{0, 0}, sim::Pieces{4294967295u, sim::kMostPauseUs}}) {
    SCOPED_TRACE(testing::Message() << p.seed << ":" << p.max_pause_us);
    sim::PieceCutter a(p), b(p), other_stream(p, 1), other_seed(sim::Pieces{p.seed + 1, p.max_pause_us});
    bool stream_differs = false, seed_differs = false;
    int ones = 0, long_ones = 0, past_the_poll = 0, no_pause = 0;
    constexpr int kDraws = 4000;
    for (int k = 0; k < kDraws; ++k) {
      const sim::PieceCutter::Piece x = a.next(), y = b.next(), s = other_stream.next(), t = other_seed.next();
      ASSERT_EQ(x.bytes, y.bytes);
      ASSERT_EQ(x.pause_us, y.pause_us);
      stream_differs |= s.bytes != x.bytes;
      seed_differs |= t.bytes != x.bytes;
      ASSERT_GE(x.bytes, 1u);
      ASSERT_LE(x.bytes, 8192u);
      ASSERT_GE(x.pause_us, 0);
      ASSERT_LE(x.pause_us, p.max_pause_us);
      ones += x.bytes == 1;
      long_ones += x.bytes > 4096;
      past_the_poll += x.pause_us > 1000;
      no_pause += x.pause_us == 0;
    }
    EXPECT_TRUE(stream_differs);
    EXPECT_TRUE(seed_differs);
    EXPECT_GT(ones, kDraws / 10);
    EXPECT_GT(long_ones, kDraws / 100);
    if (p.max_pause_us == 0) {
      EXPECT_EQ(no_pause, kDraws);
    } else if (p.max_pause_us >= sim::kUsbChipPauseUs) {
      EXPECT_GT(past_the_poll, kDraws / 5);
      EXPECT_LT(past_the_poll, kDraws * 4 / 5);  // and short pauses too
    } else {
      EXPECT_EQ(past_the_poll, 0);
    }

    // An answer's pieces add up to it, the first without a pause.
    sim::PieceCutter c(p);
    EXPECT_TRUE(c.cut(0).empty());
    for (int round = 0; round < 300; ++round) {
      const std::size_t n = 1 + static_cast<std::size_t>(round % 40) * (round % 7 == 0 ? 1000 : 1);
      const std::vector<sim::PieceCutter::Piece> pieces = c.cut(n);
      ASSERT_FALSE(pieces.empty());
      EXPECT_EQ(pieces.front().pause_us, 0);
      std::size_t sum = 0;
      for (const auto& piece : pieces) {
        ASSERT_GT(piece.bytes, 0u);
        sum += piece.bytes;
      }
      EXPECT_EQ(sum, n);
      if (n > 30000) {
        EXPECT_GT(pieces.size(), 4u);
      }
    }
    int two_cut = 0, two_whole = 0;
    for (int round = 0; round < 300; ++round) ++(c.cut(2).size() == 2 ? two_cut : two_whole);
    EXPECT_GT(two_cut, 300 / 20);
    EXPECT_GT(two_whole, 300 / 2);
  }
}

// The bench's wire in pieces: a session on a stand-in gets its replies whole, whatever the cuts;
// a value that is no seed stops the opening with the reason.
TEST(Pieces, TheBenchsWireTakesThemFromItsEnvironment) {
  sim::visa::register_transport();
  sim::bench().reset();
  sim::bench().attach("teller", std::make_shared<Teller>());
  ASSERT_TRUE(platform::visa::use_map_text("GPIB::5 = sim:teller\n", "pieces.map"));
  ScopedEnv wire("LIBGPIB_VISA_SIM_WIRE", "tcp");
  for (const char* seed : {"1", "2:50", "3:0"}) {
    SCOPED_TRACE(seed);
    ScopedEnv pieces("LIBGPIB_VISA_SIM_PIECES", seed);
    ViSession rm = VI_NULL, vi = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, "GPIB::5::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    for (const int size : {1, 9, 20000}) {
      const std::string ask = "DATA? " + std::to_string(size);
      ViUInt32 n = 0;
      ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>(ask.data()), static_cast<ViUInt32>(ask.size()), &n), VI_SUCCESS);
      std::string got(30000, '\0');
      EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(got.data()), 30000, &n), VI_SUCCESS);
      EXPECT_EQ(n, static_cast<ViUInt32>(size + 1));
    }
    viClose(rm);
  }
  ScopedEnv bad("LIBGPIB_VISA_SIM_PIECES", "lots");
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  const ViStatus st = viOpen(rm, "GPIB::5::INSTR", VI_NULL, 0, &vi);
  EXPECT_EQ(st, VI_ERROR_INV_SETUP);
  char desc[VI_FIND_BUFLEN];
  viStatusDesc(rm, st, desc);
  EXPECT_NE(std::string(desc).find("LIBGPIB_VISA_SIM_PIECES is 'lots': the seed is not a whole number"), std::string::npos)
      << desc;
  viClose(rm);
  platform::visa::reset_sessions();
  platform::visa::reload();
  sim::bench().reset();
}
