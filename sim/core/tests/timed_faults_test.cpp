// The faults that take their time: answers that come late, and a stand-in that keeps sending.
// What is on its way says when it comes (output_due), and read() gives it only then.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench.h"
#include "clock.h"
#include "faults.h"

namespace {

// "N?" answers the number of queries so far; "X" gets no answer.
class Numbers : public sim::LineInstrument {
 public:
  Numbers() : LineInstrument("numbers") {}

 protected:
  std::optional<std::string> command(const std::string& line) override {
    if (line == "N?") return std::to_string(++n_);
    return std::nullopt;
  }

 private:
  int n_ = 0;
};

class TimedFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::bench().reset();  // the program clock simulated, at 0
    faulty = std::make_shared<sim::FaultyInstrument>(std::make_shared<Numbers>());
  }
  void ask(const std::string& command) { faulty->write(sim::Port::gpib, command, true); }
  // What the stand-in has given by now, each output's bytes.
  std::vector<std::string> given() {
    std::vector<std::string> out;
    while (auto o = faulty->read(sim::Port::gpib)) out.push_back(o->bytes);
    return out;
  }
  std::optional<double> due() { return faulty->output_due(sim::Port::gpib); }
  static void at(double t) { platform::clock::spend(t - platform::clock::now()); }

  std::shared_ptr<sim::FaultyInstrument> faulty;
};

using Given = std::vector<std::string>;

TEST_F(TimedFaults, AnAnswerComesWhenItIsDueAndNoneOvertakesTheOneBefore) {
  faulty->answer_after(0.04);
  faulty->delay_answer(2, 10.45);
  ask("N?");
  EXPECT_EQ(given(), Given{});
  EXPECT_DOUBLE_EQ(*due(), 0.04);
  at(0.04);
  EXPECT_EQ(given(), Given{"1\n"});
  EXPECT_FALSE(due()) << "nothing on its way";
  ask("N?");  // the second answer: 10.45 s late
  at(1.0);
  ask("N?");  // asked before the late one came: it comes after it
  ask("X");   // no answer, and not counted as one
  ask("N?");
  EXPECT_NEAR(*due(), 10.49, 1e-9);
  at(10.4);
  EXPECT_EQ(given(), Given{});
  at(10.49);
  EXPECT_EQ(given(), (Given{"2\n", "3\n", "4\n"})) << "the answers after it queued behind it";
  // A device clear drops what it had not said yet.
  faulty->delay_answer(1, 5.0);
  ask("N?");
  faulty->clear(sim::Port::gpib);
  at(20.0);
  EXPECT_EQ(given(), Given{});
  EXPECT_FALSE(due());
  // Healed: answers at once again.
  faulty->heal();
  ask("N?");
  EXPECT_EQ(given(), Given{"6\n"});
}

TEST_F(TimedFaults, AStandInThatKeepsSendingNeverStops) {
  struct Row {
    std::string piece;
    bool end;
  } rows[] = {{"ab\n", true}, {"x", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(sim::printable(r.piece));
    SetUp();
    faulty->set_stream(r.piece, 0.015, r.end);
    faulty->inject(sim::Fault::stream, 1);
    ask("N?");  // before the fault: an answer, then nothing
    EXPECT_EQ(given(), Given{"1\n"});
    EXPECT_FALSE(due());
    ask("N?");  // the fault from here: its answer, then the stream
    EXPECT_EQ(given(), Given{"2\n"});
    EXPECT_DOUBLE_EQ(*due(), 0.015);
    at(0.1);
    std::vector<bool> ends;
    std::size_t pieces = 0;
    while (auto o = faulty->read(sim::Port::gpib)) {
      EXPECT_EQ(o->bytes, r.piece);
      EXPECT_EQ(o->end, r.end);
      ++pieces;
    }
    EXPECT_EQ(pieces, 6u) << "one every 15 ms";
    at(0.101);
    ask("N?");  // its answer goes between the pieces
    EXPECT_EQ(given(), Given{"3\n"});
    at(0.106);
    EXPECT_EQ(given(), Given{r.piece});
    at(100.0);
    EXPECT_NEAR(static_cast<double>(given().size()), (100.0 - 0.1) / 0.015, 2.0);
    faulty->heal();
    at(200.0);
    EXPECT_EQ(given(), Given{});
    EXPECT_FALSE(due());
  }
}

TEST(FaultOptions, LateAndStreamFaultsFromOptions) {
  sim::bench().reset();
  auto numbers = std::make_shared<Numbers>();
  auto late = sim::with_fault_option(numbers, {{"fault", "late"}, {"late", "2.5"}, {"answer", "2"}});
  ASSERT_NE(late, nullptr);
  for (int k = 1; k <= 2; ++k) late->write(sim::Port::gpib, "N?", true);
  EXPECT_EQ(late->read(sim::Port::gpib)->bytes, "1\n");
  EXPECT_FALSE(late->read(sim::Port::gpib));
  EXPECT_DOUBLE_EQ(*late->output_due(sim::Port::gpib), 2.5);
  auto stream = sim::with_fault_option(numbers, {{"fault", "stream"}, {"every", "0.012"}, {"piece", "bytes"}});
  ASSERT_NE(stream, nullptr);
  stream->write(sim::Port::serial, "N?", true);
  EXPECT_EQ(stream->read(sim::Port::serial)->bytes, "3\n");
  EXPECT_DOUBLE_EQ(*stream->output_due(sim::Port::serial), 0.012);
  const sim::Options bad[] = {
      {{"fault", "late"}, {"late", "soon"}},     {{"fault", "late"}, {"late", "-1"}},
      {{"fault", "late"}, {"answer", "0"}},      {{"fault", "late"}, {"answer", "1.5"}},
      {{"fault", "stream"}, {"every", "0"}},     {{"fault", "stream"}, {"piece", "words"}},
      {{"fault", "stream"}, {"every", "1,5"}},
      // A fault's options without it: the option meant is not in effect.
      {{"late", "3"}},                           {{"fault", "stream"}, {"answer", "2"}},
      {{"fault", "silent"}, {"every", "1"}},     {{"fault", "late"}, {"piece", "bytes"}},
  };
  for (const sim::Options& o : bad) {
    std::string text;
    for (const auto& [k, v] : o) text += k + "=" + v + " ";
    EXPECT_EQ(sim::with_fault_option(numbers, o), nullptr) << text;
  }
}

}  // namespace
