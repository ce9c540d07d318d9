#include <gtest/gtest.h>

#include "bench.h"
#include "faults.h"

namespace {

class Counter : public sim::LineInstrument {
 public:
  explicit Counter(int start) : LineInstrument("counter"), n(start) {}
  int n;

 protected:
  // INC answers nothing, N? gives the count, PORT? the port's name, anything else "ERR".
  std::optional<std::string> command(const std::string& line) override {
    if (line == "INC") {
      ++n;
      return std::nullopt;
    }
    if (line == "N?") return std::to_string(n);
    if (line == "PORT?") return std::string(sim::port_name(port()));
    return std::string("ERR");
  }
};

class Bench : public ::testing::Test {
 protected:
  // The bench is reset so instruments from an earlier test do not carry over; the factory refuses
  // start=bad by returning nullptr.
  void SetUp() override {
    sim::bench().reset();
    sim::register_device("counter", [](const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
      auto it = o.find("start");
      if (it != o.end() && it->second == "bad") return nullptr;
      return std::make_shared<Counter>(it == o.end() ? 0 : std::stoi(it->second));
    });
  }
};

// Writes with END so the command is whole, then returns the first output or "(none)".
std::string reply(sim::Instrument& i, sim::Port p, const std::string& cmd) {
  i.write(p, cmd, true);
  auto o = i.read(p);
  return o ? o->bytes : std::string("(none)");
}

TEST_F(Bench, InstrumentsAreMadeOncePerTargetAndKept) {
  std::string why;
  auto a = sim::bench().instrument("counter?start=5", &why);
  ASSERT_TRUE(a) << why;
  // The line feed alone ends the line, without END; the same target then yields the same instance,
  // so 5 + 1 gives "6\n".
  a->write(sim::Port::gpib, "INC\n", false);
  EXPECT_EQ(reply(*sim::bench().instrument("counter?start=5"), sim::Port::gpib, "N?"), "6\n");
  // A target without options is a different instance, starting at 0.
  EXPECT_EQ(reply(*sim::bench().instrument("counter"), sim::Port::gpib, "N?"), "0\n");
  EXPECT_FALSE(sim::bench().instrument("counter?start=bad", &why));
  EXPECT_NE(why.find("refused the options"), std::string::npos);
  EXPECT_FALSE(sim::bench().instrument("nothing", &why));
  EXPECT_NE(why.find("no simulated instrument 'nothing'"), std::string::npos);
  EXPECT_FALSE(sim::bench().instrument("counter?=1", &why));
  // An attached instrument takes the name.
  auto mine = std::make_shared<Counter>(40);
  sim::bench().attach("counter", mine);
  EXPECT_EQ(sim::bench().instrument("counter").get(), mine.get());
  sim::bench().reset();
  EXPECT_FALSE(sim::bench().find("counter"));
}

TEST_F(Bench, LinesSplitOnTheQueryTerminatorAndTranscriptsRecordThem) {
  Counter c(0);
  c.set_terminators(sim::Port::serial, {"\r", "\r\n"});
  // "INC\nIN" gives one INC and leaves "IN" pending; "C\r\n" completes it, its '\r' dropped, so
  // the count reaches 2.
  c.write(sim::Port::gpib, "INC\nIN", false);
  c.write(sim::Port::gpib, "C\r\nN?", false);
  EXPECT_FALSE(c.read(sim::Port::gpib));  // "N?" waits for its terminator or END
  c.write(sim::Port::gpib, "", true);
  EXPECT_EQ(c.read(sim::Port::gpib)->bytes, "2\n");
  // The serial port uses its own terminators: '\r' ends the query, "\r\n" ends the reply.
  EXPECT_EQ(reply(c, sim::Port::serial, "PORT?\r"), "serial\r\n");
  c.clear(sim::Port::gpib);
  EXPECT_EQ(c.transcript().text(), "> INC\n> INC\n> N?\n< 2\n> PORT?\n< serial\n> <device clear>\n");
  std::vector<sim::Exchange> want = {{"INC", "", false}, {"INC", "", false}, {"N?", "2", true}};
  auto got = c.transcript().entries();
  // Only the first three entries are compared, and equality looks at the cleaned texts alone.
  got.resize(3);
  EXPECT_EQ(got, want);
}

TEST_F(Bench, SignalAtAnInputIsTheSourceLessThePath) {
  struct Src : sim::SignalSource {
    sim::RfSignal signal() const override { return {1000.0, 5.0, true}; }
  };
  struct Pad : sim::SignalPath {
    double loss_db(double) const override { return 20.0; }
  };
  EXPECT_FALSE(sim::bench().signal_at("pm.ch1").on);
  sim::bench().connect("pm.ch1", std::make_shared<Src>(), std::make_shared<Pad>());
  auto s = sim::bench().signal_at("pm.ch1");
  EXPECT_TRUE(s.on);
  // A 5 dBm source through a 20 dB loss arrives at -15 dBm.
  EXPECT_DOUBLE_EQ(s.power_dbm, -15.0);
  sim::bench().put("gain", std::make_shared<double>(3.5));
  EXPECT_EQ(*sim::bench().get<double>("gain"), 3.5);
  // A value stored as double is not returned as int.
  EXPECT_FALSE(sim::bench().get<int>("gain"));
}

}  // namespace

TEST(FaultOption, NamesTheFaultTheStandInAnswersWith) {
  auto counter = std::make_shared<Counter>(3);
  EXPECT_EQ(sim::with_fault_option(counter, {}), counter);
  EXPECT_EQ(sim::with_fault_option(counter, {{"start", "1"}}), counter);
  EXPECT_EQ(sim::with_fault_option(counter, {{"fault", "fail_write"}}), nullptr);
  EXPECT_EQ(sim::with_fault_option(counter, {{"fault", ""}}), nullptr);
  auto silent = sim::with_fault_option(counter, {{"fault", "silent"}});
  ASSERT_NE(silent, nullptr);
  EXPECT_EQ(reply(*silent, sim::Port::gpib, "N?"), "(none)");
  auto garbage = sim::with_fault_option(counter, {{"fault", "garbage"}});
  ASSERT_NE(garbage, nullptr);
  EXPECT_NE(reply(*garbage, sim::Port::gpib, "N?"), "3\n");
  EXPECT_EQ(reply(*counter, sim::Port::gpib, "N?"), "3\n") << "the stand-in itself is untouched";
}
