// Replies that come after the read gave up on them, and peers that keep sending, on every way a
// session reaches an instrument: in process, through a GPIB-LAN gateway (a line-framed socket),
// through a serial line (a pseudo-terminal), on a GPIB board, and as plain serial and socket
// sessions. A reply not read in its time answers no later query, and every call ends within the
// session's time-out whatever the peer sends.
//
// In process and on the board time passes on the program clock; through a socket or a
// pseudo-terminal the instrument is served in real time, so those rows use short times.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench.h"
#include "clock.h"
#include "faults.h"
#include "gpib_board.h"
#include "gpib_standin.h"
#include "server.h"
#include "text_session_test.h"
#include "visa.h"
#include "visa_map.h"

namespace {

// Answers "N?" with "reply <n>" and a line feed, n counting the queries. The next answer may be
// told to come late, in two parts with its number late, or not at all; "X" gets no answer. Its
// outputs carry the times they are due (Instrument::output_due), as a busy instrument's do.
class Teller : public sim::Instrument {
 public:
  void next_late(double seconds) {
    std::lock_guard lock(m_);
    late_ = seconds;
  }
  void next_split(double seconds) {
    std::lock_guard lock(m_);
    split_ = seconds;
  }
  void skip_next() {
    std::lock_guard lock(m_);
    skip_ = true;
  }

  sim::WriteStatus write(sim::Port, std::string_view bytes, bool end) override {
    std::lock_guard lock(m_);
    line_.append(bytes);
    std::size_t lf;
    while ((lf = line_.find('\n')) != std::string::npos) {
      heard(line_.substr(0, lf));
      line_.erase(0, lf + 1);
    }
    if (end && !line_.empty()) {
      heard(line_);
      line_.clear();
    }
    return sim::WriteStatus::ok;
  }
  std::optional<sim::Output> read(sim::Port) override {
    std::lock_guard lock(m_);
    if (out_.empty() || out_.front().due > platform::clock::now() + 1e-9) return std::nullopt;
    sim::Output o = std::move(out_.front().out);
    out_.pop_front();
    return o;
  }
  std::optional<double> output_due(sim::Port) override {
    std::lock_guard lock(m_);
    if (out_.empty()) return std::nullopt;
    return out_.front().due;
  }
  void clear(sim::Port) override {
    std::lock_guard lock(m_);
    out_.clear();
    line_.clear();
  }
  sim::Transcript& transcript() override { return transcript_; }
  std::string name() const override { return "teller"; }

 private:
  struct Timed {
    sim::Output out;
    double due;
  };
  void heard(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line != "N?") return;
    const double now = std::max(platform::clock::now(), out_.empty() ? 0.0 : out_.back().due);
    const std::string n = std::to_string(++answers_) + "\n";
    if (skip_) {
      skip_ = false;
    } else if (split_ > 0) {
      out_.push_back({sim::Output{"reply ", false}, now});
      out_.push_back({sim::Output{n, true}, now + split_});
    } else {
      out_.push_back({sim::Output{"reply " + n, true}, now + late_});
    }
    late_ = split_ = 0.0;
  }
  std::mutex m_;
  std::string line_;
  std::deque<Timed> out_;
  int answers_ = 0;
  double late_ = 0.0, split_ = 0.0;
  bool skip_ = false;
  sim::Transcript transcript_;
};

enum class Via { in_process, gateway, serial_line, board };

struct Reach {
  Via way;
  const char* resource;
  const char* what;
};

// Every way and kind of session: message-based GPIB four ways, plain serial in process and on a
// pseudo-terminal, a LAN socket through a real one.
const Reach kReaches[] = {
    {Via::in_process, "GPIB::5::INSTR", "GPIB in process"},
    {Via::gateway, "GPIB::5::INSTR", "GPIB through a gateway"},
    {Via::serial_line, "GPIB::5::INSTR", "GPIB on a serial line"},
    {Via::board, "GPIB::5::INSTR", "GPIB on a board"},
    {Via::in_process, "ASRL3::INSTR", "serial in process"},
    {Via::serial_line, "ASRL3::INSTR", "serial on a pseudo-terminal"},
    {Via::gateway, "TCPIP::10.0.0.9::5025::SOCKET", "LAN socket"},
};

class LateReplies : public TextSessionTest {
 protected:
  void TearDown() override { close(); }
  void close() {
    platform::visa::reset_sessions();
    on_board.reset();
    if (server) server->stop();
    server.reset();
    platform::visa::reload();
    sim::bench().reset();
  }
  // A session on the instrument, reached the way asked; its time-out `unit` seconds (in process
  // and on the board 1 s of the program clock, else 0.25 s of real time, room for a loaded
  // machine between a reply's time and the read's).
  ViSession open(const Reach& r, std::shared_ptr<sim::Instrument> instrument) {
    close();
    real = r.way == Via::gateway || r.way == Via::serial_line;
    unit = real ? 0.25 : 1.0;
    if (real) platform::clock::restart(platform::clock::Mode::real);
    const std::string resource = r.resource;
    const sim::Port port = resource.rfind("GPIB", 0) == 0   ? sim::Port::gpib
                           : resource.rfind("ASRL", 0) == 0 ? sim::Port::serial
                                                            : sim::Port::lan;
    std::string target, why;
    switch (r.way) {
      case Via::in_process:
        sim::bench().attach("late", instrument);
        target = "sim:late";
        break;
      case Via::gateway:
        server = std::make_unique<sim::Server>(instrument);
        target = "tcp:127.0.0.1:" + std::to_string(server->listen_tcp(0, port));
        break;
      case Via::serial_line:
        server = std::make_unique<sim::Server>(instrument);
        target = "serial:" + server->open_pty(port, &why);
        EXPECT_NE(target, "serial:") << why;
        break;
      case Via::board:
        EXPECT_TRUE(test_support::load_gpib_standin(&why)) << why;
        on_board = sim::gpib_board::attach(instrument, 0, 5, &why);
        EXPECT_TRUE(on_board) << why;
        target = "gpib:0";
        break;
    }
    if (server) server->start();
    EXPECT_TRUE(platform::visa::use_map_text(resource + " = " + target + "\n", "late.map"));
    ViSession rm = VI_NULL, vi = VI_NULL;
    EXPECT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    EXPECT_EQ(viOpen(rm, resource.c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, static_cast<ViAttrState>(unit * 1000));
    viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);  // where a serial or socket reply ends
    return vi;
  }
  // The status and the reply of a read of up to `count` bytes, and the seconds it took.
  struct Read {
    ViStatus status;
    std::string reply;
    double seconds;
  };
  Read read_timed(ViSession vi, ViUInt32 count = 100) {
    Read r{};
    const double t0 = platform::clock::now();
    r.status = read(vi, &r.reply, count);
    r.seconds = platform::clock::now() - t0;
    return r;
  }
  double write_timed(ViSession vi, const std::string& command) {
    const double t0 = platform::clock::now();
    EXPECT_EQ(write(vi, command), VI_SUCCESS);
    return platform::clock::now() - t0;
  }
  // A call that must end within the time-out: exactly on the program clock, with room for a
  // loaded machine in real time (what it guards against is a call that never ends).
  void within_time_out(double seconds) const {
    if (real) {
      EXPECT_LT(seconds, unit + 2.0);
    } else {
      EXPECT_LE(seconds, unit + 1e-9);
    }
  }
  static bool ok(ViStatus st) { return st == VI_SUCCESS || st == VI_SUCCESS_TERM_CHAR; }

  bool real = false;
  double unit = 1.0;
  std::unique_ptr<sim::Server> server;
  std::shared_ptr<void> on_board;
};

TEST_F(LateReplies, AReplyNotReadInItsTimeAnswersNoLaterQuery) {
  enum class Kind { late, rest_late, never };
  struct Row {
    Kind kind;
    double pause;  // between the read that gave up and the next query, in time-outs
    const char* what;
  } rows[] = {
      // The next query before the late reply comes: the write waits for it and drops it.
      {Kind::late, 0.0, "late, asked again at once"},
      // After it came: it goes at once.
      {Kind::late, 1.0, "late, asked again after it came"},
      // Part of the reply in time, its rest late: the rest goes as it comes.
      {Kind::rest_late, 0.0, "its rest late, asked again at once"},
      // A reply that never comes: the write waits the time-out for it, no longer.
      {Kind::never, 0.0, "never"},
  };
  for (const Reach& reach : kReaches) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(reach.what) + ", " + row.what);
      auto teller = std::make_shared<Teller>();
      ViSession vi = open(reach, teller);
      if (row.kind == Kind::late) teller->next_late(1.5 * unit);
      if (row.kind == Kind::rest_late) teller->next_split(1.5 * unit);
      if (row.kind == Kind::never) teller->skip_next();
      ASSERT_EQ(write(vi, "N?\n"), VI_SUCCESS);
      const Read first = read_timed(vi);
      EXPECT_EQ(first.status, VI_ERROR_TMO);
      EXPECT_EQ(first.reply, row.kind == Kind::rest_late ? "reply " : "");
      within_time_out(first.seconds);
      if (row.pause > 0) platform::clock::wait(row.pause * unit);
      const double wrote = write_timed(vi, "N?\n");
      within_time_out(wrote);
      if (!real && row.kind == Kind::late) {
        EXPECT_NEAR(wrote, row.pause > 0 ? 0.0 : 0.5 * unit, 1e-9)
            << "waited for the late reply, no longer";
      }
      const Read second = read_timed(vi);
      EXPECT_TRUE(ok(second.status)) << second.status;
      EXPECT_EQ(second.reply, "reply 2\n");
      ASSERT_EQ(write(vi, "N?\n"), VI_SUCCESS);
      EXPECT_EQ(read_timed(vi).reply, "reply 3\n");
    }
  }
}

// A read that takes the late reply itself (the caller reads again instead of writing) gets it;
// nothing is dropped at the next write.
TEST_F(LateReplies, AReadThatWaitsAgainTakesTheLateReply) {
  for (const Reach& reach : kReaches) {
    SCOPED_TRACE(reach.what);
    auto teller = std::make_shared<Teller>();
    ViSession vi = open(reach, teller);
    teller->next_late(1.5 * unit);
    ASSERT_EQ(write(vi, "N?\n"), VI_SUCCESS);
    EXPECT_EQ(read_timed(vi).status, VI_ERROR_TMO);
    EXPECT_EQ(read_timed(vi).reply, "reply 1\n");
    const double wrote = write_timed(vi, "N?\n");
    if (!real) {
      EXPECT_EQ(wrote, 0.0);
    }
    EXPECT_EQ(read_timed(vi).reply, "reply 2\n");
  }
}

// A peer that keeps sending bytes with no end, after its answer: no read, write or clear outlasts
// the time-out, and a read that drops what is left of the message it cut returns VI_ERROR_TMO
// at its time while the bytes keep coming.
TEST_F(LateReplies, APeerThatKeepsSendingHoldsNoCallPastTheTimeOut) {
  for (const Reach& reach : kReaches) {
    SCOPED_TRACE(reach.what);
    auto talker = std::make_shared<Teller>();
    auto faulty = std::make_shared<sim::FaultyInstrument>(talker);
    ViSession vi = open(reach, faulty);
    // 4 KiB every millisecond, no line feed.
    faulty->set_stream(std::string(4096, 'x'), 0.001, false);
    faulty->inject(sim::Fault::stream);
    ASSERT_EQ(write(vi, "N?\n"), VI_SUCCESS);
    const Read answer = read_timed(vi, 8);
    EXPECT_EQ(answer.reply, "reply 1\n");
    // The stream is one reply that never ends: a read by a count larger than what comes in its
    // time takes bytes until its time-out.
    const Read taken = read_timed(vi, 1u << 24);
    EXPECT_EQ(taken.status, VI_ERROR_TMO);
    EXPECT_GT(taken.reply.size(), 0u);
    within_time_out(taken.seconds);
    within_time_out(write_timed(vi, "X\n"));
    // "X" has no answer: the read only drops the rest of the cut reply, until its time is up. (A
    // device on a board talks only when addressed; one that goes on after a new message is read.)
    const Read dropping = read_timed(vi, 1u << 20);
    within_time_out(dropping.seconds);
    if (reach.way != Via::board) {
      EXPECT_EQ(dropping.status, VI_ERROR_TMO);
      EXPECT_EQ(dropping.reply, "");
      if (!real) {
        EXPECT_NEAR(dropping.seconds, unit, 1e-9);
      }
    }
    within_time_out(write_timed(vi, "X\n"));
  }
}

// A reply of 2 MB of which a few bytes were read, cut by a clear: its bytes still coming on a
// stream (where the instrument hears no clear) are not read as the next reply.
TEST_F(LateReplies, AClearLeavesNothingOfTheReplyItCut) {
  class Big : public Teller {
   public:
    sim::WriteStatus write(sim::Port port, std::string_view bytes, bool end) override {
      if (bytes.rfind("BIG?", 0) == 0) {
        std::lock_guard lock(m_);
        big_ = std::string(2000000, 'b') + "\n";
        return sim::WriteStatus::ok;
      }
      return Teller::write(port, bytes, end);
    }
    std::optional<sim::Output> read(sim::Port port) override {
      {
        std::lock_guard lock(m_);
        if (!big_.empty()) return sim::Output{std::exchange(big_, {}), true};
      }
      return Teller::read(port);
    }
    void clear(sim::Port port) override {
      {
        std::lock_guard lock(m_);
        big_.clear();
      }
      Teller::clear(port);
    }

   private:
    std::mutex m_;
    std::string big_;
  };
  for (const Reach& reach : kReaches) {
    // A serial line or a socket carries bytes as they are: what comes after a clear is read.
    if (reach.way != Via::in_process && std::string(reach.resource).rfind("GPIB", 0) != 0) continue;
    SCOPED_TRACE(reach.what);
    auto big = std::make_shared<Big>();
    ViSession vi = open(reach, big);
    // Megabytes cross the stream: a deadline far past what the slowest machine takes.
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 60000);
    ASSERT_EQ(write(vi, "BIG?\n"), VI_SUCCESS);
    EXPECT_EQ(read_timed(vi, 10).reply, "bbbbbbbbbb");
    EXPECT_EQ(viClear(vi), VI_SUCCESS);
    ASSERT_EQ(write(vi, "N?\n"), VI_SUCCESS);
    EXPECT_EQ(read_timed(vi).reply, "reply 1\n");
  }
}

}  // namespace
