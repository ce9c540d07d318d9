/*
 * Checks the transcript a LineInstrument keeps: writes are cut into lines by the port's
 * terminators or by END, each exchange keeps both cleaned and exact bytes, and bus events are
 * recorded beside them. Echo serves as the instrument under test, and a byte budget bounds how
 * many exchanges a Transcript keeps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stand_in.h"

namespace {

// Answers every line ending in '?' with the line without it; "TWO?" pushes an extra output first.
class Echo : public sim::LineInstrument {
 public:
  Echo() : LineInstrument("echo") {}

 protected:
  // A line not ending in '?' gets no reply, so the transcript records an empty reply for it, as
  // the "" entries in reply_bytes expect.
  std::optional<std::string> command(const std::string& line) override {
    if (line.empty() || line.back() != '?') return std::nullopt;
    // Pushed before the reply is returned, so "more\n" goes out first: the last case expects
    // "more\nTWO\n".
    if (line == "TWO?") push_output("more\n");
    return line.substr(0, line.size() - 1);
  }
};

using Lines = std::vector<std::string>;

TEST(LineTranscript, KeepsTheBytesOfEachLineAsTheHostWroteThem) {
  struct Write {
    std::string bytes;
    bool end;
  };
  struct Case {
    const char* name;
    sim::LineInstrument::Terminators terms;
    std::vector<Write> writes;
    Lines sent;        // cleaned
    Lines sent_bytes;  // exact
    Lines reply_bytes;
  };
  // The first terminator ends the host's lines and the second ends replies: with {"\r", "\r\n"},
  // "A\rB?\r" gives the lines "A" and "B?" and the reply "B\r\n".
  const sim::LineInstrument::Terminators lf{"\n", "\n"};
  // Trace of the first case: "A\nB?\n" gives "A" with no reply and "B?" with the reply "B\n". In
  // the second case the cleaned line also loses the "\r" before the "\n".
  const Case cases[] = {
      {"two lines in one write", lf, {{"A\nB?\n", false}}, {"A", "B?"}, {"A\n", "B?\n"}, {"", "B\n"}},
      {"one line from three writes", lf, {{"FRE", false}, {"Q 1", false}, {"\r\n", false}},
       {"FREQ 1"}, {"FREQ 1\r\n"}, {""}},
      {"END ends a line without a terminator", lf, {{"N?", true}}, {"N?"}, {"N?"}, {"N\n"}},
      {"END after the terminator adds nothing", lf, {{"N?\n", true}}, {"N?"}, {"N?\n"}, {"N\n"}},
      {"an empty write with END ends the pending line", lf, {{"IN", false}, {"", true}}, {"IN"}, {"IN"}, {""}},
      {"no END and no terminator: no line yet", lf, {{"N?", false}}, {}, {}, {}},
      {"the port's own terminators", {"\r", "\r\n"}, {{"A\rB?\r", false}}, {"A", "B?"}, {"A\r", "B?\r"},
       {"", "B\r\n"}},
      {"a line feed inside a carriage-return line", {"\r", "\r"}, {{"X\nY?\r", false}}, {"X\nY?"}, {"X\nY?\r"},
       {"X\nY\r"}},
      {"an empty line is a line", lf, {{"\n", false}}, {""}, {"\n"}, {""}},
      {"an extra output goes out before the reply", lf, {{"TWO?\n", false}}, {"TWO?"}, {"TWO?\n"},
       {"more\nTWO\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Echo e;
    e.set_terminators(c.terms);
    for (const Write& w : c.writes) e.write(sim::Port::gpib, w.bytes, w.end);
    EXPECT_EQ(e.transcript().commands(), c.sent);
    EXPECT_EQ(e.transcript().raw_commands(), c.sent_bytes);
    EXPECT_EQ(e.transcript().raw_replies(), c.reply_bytes);
  }
}

TEST(LineTranscript, RepliesAndBusEventsBesideTheBytes) {
  Echo e;
  e.set_terminators(sim::Port::serial, {"\r", "\r\n"});
  e.write(sim::Port::serial, "N?\r", false);
  e.clear(sim::Port::serial);
  e.remote(1);

  const auto entries = e.transcript().entries();
  // The clear and the remote each take an entry of their own, with no reply bytes.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].reply, "N");
  EXPECT_EQ(entries[0].reply_bytes, "N\r\n");
  EXPECT_EQ(entries[1].sent, "<device clear>");
  EXPECT_EQ(entries[1].sent_bytes, "");
  EXPECT_EQ(e.transcript().text(), "> N?\n< N\n> <device clear>\n> <remote 1>\n");
  // raw_text escapes terminators as \r and \n, so each entry stays on one line.
  EXPECT_EQ(e.transcript().raw_text(), "> N?\\r\n< N\\r\\n\n> <device clear>\n> <remote 1>\n");

  // Equality is of the cleaned texts: a test of what a command means ignores its terminator.
  EXPECT_EQ(entries[0], (sim::Exchange{"N?", "N", true}));
  EXPECT_NE(entries[0], (sim::Exchange{"N?", "N\r\n", true}));

  e.transcript().clear();
  EXPECT_TRUE(e.transcript().raw_commands().empty());
}

}  // namespace

namespace {

// The budget for one test; the default again after it.
struct Budget {
  explicit Budget(std::size_t bytes) { sim::set_transcript_budget(bytes); }
  // Restores 16 MiB, the budget of the first case below.
  ~Budget() { sim::set_transcript_budget(std::size_t{16} << 20); }
};

}  // namespace

TEST(TranscriptBudget, KeepsTheLatestExchangesWithinItsBytes) {
  struct Case {
    std::size_t budget;
    std::size_t kept;  // of 100 exchanges of a 1000-byte reply
  };
  // The sent line is 2 and 3 bytes and the reply 998 and 1000, so this per-exchange figure rounds
  // them up.
  const std::size_t one = sizeof(sim::Exchange) + 4 + 4 + 1000 + 1000;  // "Q?" sent twice, the reply twice
  for (const Case& c : {Case{std::size_t{16} << 20, 100}, Case{10 * one, 10}, Case{one, 1}, Case{0, 0}}) {
    SCOPED_TRACE(c.budget);
    Budget b(c.budget);
    sim::Transcript t;
    for (int k = 0; k < 100; ++k) {
      t.sent("Q" + std::to_string(k % 10), "Q" + std::to_string(k % 10) + "\n");  // 2 and 3 bytes
      t.replied(std::string(998, 'r'), std::string(998, 'r') + "\n\n");
    }
    const auto e = t.entries();
    ASSERT_LE(e.size(), c.kept);
    // Together with the check above, this allows one exchange fewer than the estimate, never more.
    ASSERT_GE(e.size() + 1, c.kept);
    if (!e.empty()) {
      // k = 99 sends "Q9", the latest exchange.
      EXPECT_EQ(e.back().sent, "Q9");  // the latest stays
    }
  }
}
