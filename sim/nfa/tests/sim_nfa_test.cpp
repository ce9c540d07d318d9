// The simulated noise-figure analyzers: their SCPI grammar, error queue, modes, timing bits,
// learn strings and disk.
#include <gtest/gtest.h>

#include <set>

#include "bench.h"
#include "clock.h"
#include "nfa_scpi.h"
#include "sim_nfa.h"
#include "stand_in_io.h"

using sim::nfa::NoiseFigureAnalyzer;
using test_support::ask;

namespace {

// Sends the text on the GPIB port, where a command ends at END and not at a line feed, so a learn
// string's bytes pass through unchanged. No reply is read here.
void tell(NoiseFigureAnalyzer& a, const std::string& text) { a.write(sim::Port::gpib, text, true); }

using Config = NoiseFigureAnalyzer::Config;

// A configuration changed from the defaults by `change`.
template <class F>
Config config(F change) {
  // The defaults first, then only the fields a test changes.
  Config c;
  change(c);
  return c;
}

// The key must name a model, since find_nfa_model's result is dereferenced.
NoiseFigureAnalyzer make(const char* key, Config c = {}) { return NoiseFigureAnalyzer(*sim::nfa::find_nfa_model(key), c); }

class SimNfa : public ::testing::Test {
 protected:
  // Every fixture test starts from a freshly restarted simulated clock.
  void SetUp() override { platform::clock::restart(platform::clock::Mode::simulated); }
};

}  // namespace

TEST(SimNfaScpi, HeadersMatchShortAndLongForms) {
  struct Case {
    const char* header;
    const char* pattern;
    bool match;
  } cases[] = {
      {"SENS:CORR:ENR:MEAS:TABL:DATA", "[SENSe:]CORRection:ENR[:MEASurement]:TABLe[:DATA]", true},
      {"sense:correction:enr:table", "[SENSe:]CORRection:ENR[:MEASurement]:TABLe[:DATA]", true},
      {"CORR:ENR:MEASurement:TABLe:DATA", "[SENSe:]CORRection:ENR[:MEASurement]:TABLe[:DATA]", true},
      {"SENS:CORR:ENR:MEASU:TABL", "[SENSe:]CORRection:ENR[:MEASurement]:TABLe[:DATA]", false},  // neither form
      {"SENS:CORR:ENR:TABL:DATA:DATA", "[SENSe:]CORRection:ENR[:MEASurement]:TABLe[:DATA]", false},
      {"SENS::CORR", "[SENSe:]CORRection", false},
      {"STAT:OPER:COND", "STATus:OPERation:CONDition", true},
      {"SYST:ERR", "SYSTem:ERRor[:NEXT]", true},
      {"", "SYSTem", false},
  };
  // Optional nodes sit in brackets, and each node matches only its short form (the capitals) or
  // its long form. That is why "MEASU" and an empty header fail.
  for (const auto& c : cases)
    EXPECT_EQ(sim::nfa::scpi::header_is(c.header, c.pattern), c.match) << c.header << " ~ " << c.pattern;
  // Semicolons inside quotes don't split, and the empty part between ";;" is dropped.
  EXPECT_EQ(sim::nfa::scpi::split_message("A 1;B \"x;y\";;C"), (std::vector<std::string>{"A 1", "B \"x;y\"", "C"}));
  // A doubled quote inside stands for one quote, and a lone inner quote makes the string invalid.
  EXPECT_EQ(sim::nfa::scpi::unquote("\"a\"\"b\""), std::optional<std::string>("a\"b"));
  EXPECT_EQ(sim::nfa::scpi::unquote("\"a\"b\""), std::nullopt);
  EXPECT_EQ(sim::nfa::scpi::number("1.5 GHZ", sim::nfa::scpi::frequency_units()), 1.5e9);
  EXPECT_EQ(sim::nfa::scpi::number("10MHZ", sim::nfa::scpi::frequency_units()), 10e6);
  // A unit that isn't a frequency unit gives no number.
  EXPECT_EQ(sim::nfa::scpi::number("10 parsecs", sim::nfa::scpi::frequency_units()), std::nullopt);
}

TEST_F(SimNfa, EveryModelIdentifiesAndKeepsItsOwnRange) {
  std::set<std::string> keys;
  for (const auto& m : sim::nfa::nfa_models()) {
    SCOPED_TRACE(std::string(m.key));
    EXPECT_TRUE(keys.insert(std::string(m.key)).second);
    // nfigure = true puts an E444x straight into its noise-figure mode, so every model takes the
    // same commands here.
    NoiseFigureAnalyzer a(m, config([](Config& c) { c.nfigure = true; }));
    EXPECT_EQ(ask(a, "*IDN?"), std::string(m.idn));
    // Exactly fmax is accepted. 1.01 × fmax is refused with -222 and leaves fixed_hz unchanged,
    // after which the queue is empty.
    tell(a, "SENS:FREQ:FIX " + std::to_string(m.fmax_hz) + " HZ");
    tell(a, "SENS:FREQ:FIX " + std::to_string(m.fmax_hz * 1.01) + " HZ");
    EXPECT_EQ(a.settings().fixed_hz, m.fmax_hz);
    EXPECT_EQ(ask(a, "SYST:ERR?"), "-222,\"Data out of range\"");
    EXPECT_EQ(ask(a, "SYST:ERR?"), "+0,\"No error\"");
  }
}

TEST_F(SimNfa, TheErrorQueueHoldsWhatWasNotAccepted) {
  NoiseFigureAnalyzer a = make("n8975a");
  // Each refused command of a message is recorded on its own, as split, with its leading colon
  // kept, and its errors are queued in the order the commands came.
  tell(a, "SENS:NOTHING;:SENS:FREQ:MODE SIDEWAYS;:SENS:CORR:ENR:MEAS:TABL:ID:DATA unquoted");
  EXPECT_EQ(a.rejected(), (std::vector<std::string>{"SENS:NOTHING", ":SENS:FREQ:MODE SIDEWAYS",
                                                    ":SENS:CORR:ENR:MEAS:TABL:ID:DATA unquoted"}));
  EXPECT_EQ(ask(a, "SYST:ERR?"), "-113,\"Undefined header\"");
  EXPECT_EQ(ask(a, "SYST:ERR?"), "-224,\"Illegal parameter value\"");
  EXPECT_EQ(ask(a, "SYST:ERR?"), "-151,\"Invalid string data\"");
  // The queue was read empty, so after 40 bad commands it holds 29 entries, followed by -350 in
  // its last place.
  for (int k = 0; k < 40; ++k) tell(a, "BAD");
  for (int k = 0; k < 29; ++k) EXPECT_EQ(ask(a, "SYST:ERR?"), "-113,\"Undefined header\"");
  EXPECT_EQ(ask(a, "SYST:ERR?"), "-350,\"Queue overflow\"");
  // "*CLS" after "BAD" clears the queue, that new error included.
  tell(a, "BAD;*CLS");
  EXPECT_EQ(ask(a, "SYST:ERR?"), "+0,\"No error\"");
  // What the N8972A does not have.
  NoiseFigureAnalyzer basic = make("n8972a");
  // The N8972A has no resolution bandwidth and no averaging mode, so both commands are refused.
  tell(basic, "SENS:BWID:RES 1MHZ;:SENS:AVER:MODE SWE");
  EXPECT_EQ(basic.rejected().size(), 2u);
}

TEST_F(SimNfa, ASpectrumAnalyzerMeasuresNoiseFigureInItsMode) {
  NoiseFigureAnalyzer a = make("e4445a");
  EXPECT_EQ(ask(a, ":INST?"), "SA");
  tell(a, "SENS:FREQ:MODE FIX");
  EXPECT_EQ(ask(a, "SYST:ERR?"), "-113,\"Undefined header\"");
  tell(a, ":INST:SEL NFIGURE");
  EXPECT_EQ(ask(a, ":INST?"), "NFIGURE");
  // Two spaces between header and parameter are accepted.
  tell(a, "SENS:FREQ:MODE FIX;:POW:GAIN  OFF");
  EXPECT_EQ(ask(a, "SYST:ERR?"), "+0,\"No error\"");
  EXPECT_FALSE(a.settings().preamp);
  // It has no LO control of its own, and no smart noise sources.
  tell(a, "SYST:CONF:LOSC:TYPE CUST;:SENS:CORR:ENR:MEAS:TABL:SNS");
  // Three refusals: the earlier "FREQ:MODE" sent in SA mode, and the two just sent.
  EXPECT_EQ(a.rejected().size(), 3u);
  // An N897x has no modes to select.
  NoiseFigureAnalyzer n = make("n8975a");
  tell(n, ":INST:SEL NFIGURE");
  EXPECT_EQ(n.rejected().size(), 1u);
}

TEST_F(SimNfa, CalibrationAndSweepsTakeTheirTime) {
  NoiseFigureAnalyzer a = make("n8975a", config([](Config& c) {
    c.cal_s = 10.0;
    c.sweep_s = 2.0;
  }));
  // An acquisition needs an ENR table and is refused (-221) without one.
  tell(a, "SENS:CORR:COLL:ACQ STAN");  // no ENR table yet
  EXPECT_EQ(ask(a, "SYST:ERR?"), "-221,\"Settings conflict;no ENR table\"");
  tell(a, "SENS:CORR:ENR:MEAS:TABL:DATA 10000000,15.5,2.65e10,14.9");
  tell(a, "SENS:CORR:COLL:ACQ STAN");
  // 144 = 128 (calibrating) + 16 (measuring). With INIT:CONT on by default, bit 16 stays set.
  EXPECT_EQ(ask(a, "STAT:OPER:COND?"), "144");  // calibrating, and sweeping all the time
  platform::clock::wait(9.9);
  EXPECT_TRUE(a.calibrating());
  // At 9.9 of 10 s, still calibrating, so there is no reply.
  EXPECT_EQ(ask(a, "FETC:SCAL:DATA:CORR:NFIG?"), std::nullopt);  // no data while calibrating
  platform::clock::wait(0.2);
  EXPECT_EQ(ask(a, "STAT:OPER:COND?"), "16");
  EXPECT_TRUE(a.settings().calibrated);
  // A single sweep: measuring until it ends; "*OPC?" answers once it has.
  tell(a, "SYST:ERR?;:INIT:CONT OFF");
  // Reads away the reply to "SYST:ERR?" so that it isn't taken as the next answer.
  a.read(sim::Port::gpib);
  EXPECT_EQ(ask(a, "STAT:OPER:COND?"), "0");
  const double t0 = platform::clock::now();
  // A single sweep of sweep_s = 2 s (no averaging) sets bit 16 until it ends.
  EXPECT_EQ(ask(a, "INIT:IMM;:STAT:OPER:COND?"), "16");
  // "*OPC?" answers only once the sweep has ended, and the simulated clock has moved exactly 2 s
  // by then.
  EXPECT_EQ(ask(a, "*OPC?"), "1");
  EXPECT_DOUBLE_EQ(platform::clock::now() - t0, 2.0);
  EXPECT_EQ(ask(a, "STAT:OPER:COND?"), "0");
  EXPECT_TRUE(ask(a, "FETC:ARR:DATA:CORR:NFIG?").has_value());
  // Never: "*OPC?" gets no answer.
  a.set_calibration(0, true);
  // With set_calibration(0, true) this calibration never ends, so "*OPC?" never answers.
  tell(a, "SENS:CORR:COLL:ACQ STAN");
  EXPECT_EQ(ask(a, "*OPC?"), std::nullopt);
}

TEST_F(SimNfa, LearnStringsAndTheDisk) {
  // lrn_bytes = 3000 counts the header and the trailing line feed. "SYST:SET " (9 bytes) +
  // "#502983" (7 bytes) = 16, and 3000 − 16 − 1 = 2983 bytes of data; the reply read back lacks
  // the line feed.
  NoiseFigureAnalyzer a = make("n8975a", config([](Config& c) { c.lrn_bytes = 3000; }));
  // The AUX string's ";" is inside quotes, so the message is not split there.
  tell(a, "SENS:FREQ:MODE LIST;LIST:DATA 1 GHZ,2 GHZ;:SYST:CONF:LOSC:COMM:AUX \"A;B\"");
  const sim::nfa::Settings s = a.settings();
  const std::string learn = *ask(a, "*LRN?");
  ASSERT_EQ(learn.size() + 1, 3000u);
  EXPECT_EQ(learn.substr(0, 16), "SYST:SET #502983");
  EXPECT_EQ(learn.substr(16), a.learn_data());
  tell(a, "*RST");
  EXPECT_NE(a.settings(), s);
  // The data holds line feeds (lrn_lf is on by default), and on GPIB these don't end the command.
  tell(a, "SYST:SET " + learn.substr(16) + "\n;");
  EXPECT_EQ(a.settings(), s);
  EXPECT_TRUE(a.rejected().empty());
  // A damaged one, one of another model, and none are refused.
  std::string damaged = learn.substr(16);
  // One flipped bit makes the data refused with -161, as is empty data, and the settings stay as
  // they were.
  damaged[100] ^= 1;
  NoiseFigureAnalyzer other = make("n8974a");
  tell(a, "SYST:SET " + damaged + ";");
  tell(other, "SYST:SET " + learn.substr(16) + ";");
  tell(a, "SYST:SET ;");
  EXPECT_EQ(ask(a, "SYST:ERR?"), "-161,\"Invalid block data\"");
  EXPECT_EQ(ask(a, "SYST:ERR?"), "-161,\"Invalid block data\"");
  // A learn string of another model is a settings conflict (-221), not invalid block data.
  EXPECT_EQ(ask(other, "SYST:ERR?"), "-221,\"Settings conflict;learn string of another model\"");
  EXPECT_EQ(a.settings(), s);

  // The disk: store, load, delete; names without regard to case.
  tell(a, "MMEM:STOR:STATE 1,\"C:\\cal.sta\"");
  // Names are looked up without regard to case, so "c:\CAL.STA" finds the state stored as
  // "C:\cal.sta".
  tell(a, "*RST;MMEM:LOAD:STAT 1,\"c:\\CAL.STA\"");
  EXPECT_EQ(a.settings(), s);
  // The first delete succeeds. The second delete and the load each queue -256.
  tell(a, "MMEM:DEL \"C:\\cal.sta\";:MMEM:DEL \"C:\\cal.sta\";:MMEM:LOAD:STAT 1,\"C:\\cal.sta\"");
  EXPECT_EQ(ask(a, "SYST:ERR?"), "-256,\"File name not found\"");
  EXPECT_EQ(ask(a, "SYST:ERR?"), "-256,\"File name not found\"");
  EXPECT_TRUE(a.disk().empty());
}

TEST_F(SimNfa, ASmartNoiseSourceBringsItsTable) {
  NoiseFigureAnalyzer plain = make("n8975a");
  // Without a smart source the command is refused (-241), and the table's ID stays empty.
  tell(plain, "SENS:CORR:ENR:MEAS:TABL:SNS");
  EXPECT_EQ(ask(plain, "SYST:ERR?"), "-241,\"Hardware missing;no smart noise source\"");
  EXPECT_EQ(ask(plain, "SENS:CORR:ENR:MEAS:TABL:ID:DATA?"), "\"\"");
  NoiseFigureAnalyzer smart = make("n8975a", config([](Config& c) { c.smart_source = "N4001A"; }));
  // With a smart source the command loads its ENR table and sets the ID to the source's model.
  tell(smart, "SENS:CORR:ENR:MEAS:TABL:SNS");
  EXPECT_EQ(ask(smart, "SENS:CORR:ENR:MEAS:TABLe:ID:DATA?"), "\"N4001A\"");
  EXPECT_FALSE(smart.settings().enr.empty());
}
