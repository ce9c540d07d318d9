// The simulated analyzers on their own: how they take the host's bytes apart, their SCPI
// grammar, their sweeps, and what each family sends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "bench.h"
#include "sim_vna.h"
#include "vna_scpi.h"

namespace {

using sim::vna::CommandStream;

// A command is recorded as its text, then "|" and the block if it had one, then "|cut" if END cut
// the block short, so one string per command shows all three.
struct Collect : CommandStream::Handler {
  std::vector<std::string> commands;
  std::vector<std::string> messages;
  void on_command(const std::string& text, const std::string* block, bool cut) override {
    commands.push_back(text + (block ? "|" + *block : "") + (cut ? "|cut" : ""));
  }
  void on_message(const std::string& bytes) override { messages.push_back(bytes); }
};

// In the third row the length bytes 0x03 0x00 ask for three bytes, so the block takes "a;" and the
// line feed of the next feed; that line feed does not end the message, and "b" is a second command
// of the same 18-byte message.
TEST(VnaCommandStream, CommandsQuotesAndBlocks) {
  struct Row {
    std::vector<std::string> feeds;
    bool end;
    std::vector<std::string> commands;
    std::vector<std::string> messages;
  } rows[] = {
      {{"FORM5;S21;WAIT;OUTPDATA;"}, true, {"FORM5", "S21", "WAIT", "OUTPDATA"}, {"FORM5;S21;WAIT;OUTPDATA;"}},
      // A semicolon inside quotes is the name's; the line feed of a stream ends the message.
      {{"CALC:PAR:DEF 'S21;',S21;\n"}, false, {"CALC:PAR:DEF 'S21;',S21"}, {"CALC:PAR:DEF 'S21;',S21;"}},
      // A block ends its command whatever it holds; its length is low byte first.
      {{std::string("INPUCALC01#A\x03\0a;", 16), "\nb"},
       true,
       {"INPUCALC01|a;\n", "b"},
       {std::string("INPUCALC01#A\x03\0a;\nb", 18)}},
      {{std::string("INPULEAS#A\x02\0\n\n", 14), "\n;CONT"}, true, {"INPULEAS|\n\n", "CONT"}, {}},
      {{"DATA#15ab"}, true, {"DATA|ab|cut"}, {"DATA#15ab"}},  // END inside the block
      {{"X#Z;Y"}, true, {"X#Z", "Y"}, {"X#Z;Y"}},             // not a block
  };
  for (const Row& r : rows) {
    CommandStream s;
    Collect c;
    // END goes only with the last feed, and only when the row says so.
    for (std::size_t k = 0; k < r.feeds.size(); ++k) s.feed(r.feeds[k], r.end && k + 1 == r.feeds.size(), c);
    EXPECT_EQ(c.commands, r.commands) << r.feeds[0];
    // An empty messages list leaves the messages unchecked.
    if (!r.messages.empty()) {
      EXPECT_EQ(c.messages, r.messages) << r.feeds[0];
    }
  }
}

// Square brackets mark an optional node and '#' a numeric suffix that defaults to 1. "STA" is
// neither the short form "STAR" nor the long form, and "OUTP2" fails because OUTPut takes no
// suffix.
TEST(VnaScpiGrammar, HeadersInLongAndShortForm) {
  struct Row {
    const char* pattern;
    const char* header;
    bool match;
    std::vector<int> suffixes;
  } rows[] = {
      {"[SENSe#]:FREQuency:STARt", "SENS:FREQ:START", true, {1}},
      {"[SENSe#]:FREQuency:STARt", "sense2:frequency:star", true, {2}},
      {"[SENSe#]:FREQuency:STARt", "FREQ:STAR", true, {1}},
      {"[SENSe#]:FREQuency:STARt", "SENS:FREQ:STA", false, {}},
      {"DISPlay:WINDow#:TRACe#:FEED", "DISP:WIND:TRAC6:FEED", true, {1, 6}},
      {"DISPlay:WINDow#:[STATe]", "DISP:WIND1", true, {1}},
      {"OUTPut:[STATe]", "OUTP2", false, {}},
      {"*OPC", "*opc", true, {}},
  };
  for (const Row& r : rows) {
    std::vector<int> sfx;
    EXPECT_EQ(sim::vna::scpi_header_match(r.pattern, r.header, &sfx), r.match) << r.header;
    if (r.match) {
      EXPECT_EQ(sfx, r.suffixes) << r.header;
    }
  }
  // Quotes are removed, with the separators inside them kept, and spaces around arguments are
  // trimmed.
  EXPECT_EQ(sim::vna::scpi_arguments("'S21;', S21 ,\"a,b\""), (std::vector<std::string>{"S21;", "S21", "a,b"}));
  // 1234.5 MHz is 1.2345e9 Hz; an unknown unit gives no value.
  EXPECT_DOUBLE_EQ(*sim::vna::number_with_unit("1234.5MHZ"), 1.2345e9);
  EXPECT_FALSE(sim::vna::number_with_unit("12 furlongs"));
}

TEST(VnaSweeps, EveryKindListsItsStimulus) {
  using sim::vna::Sweep;
  using sim::vna::SweepKind;
  Sweep lin;
  lin.start_hz = 1e9;
  lin.stop_hz = 2e9;
  lin.points = 3;
  // Three points from 1 to 2 GHz step by 0.5 GHz.
  EXPECT_EQ(lin.frequencies(), (std::vector<double>{1e9, 1.5e9, 2e9}));
  Sweep log = lin;
  log.kind = SweepKind::log;
  log.start_hz = 1e8;
  // The middle point of a log sweep is the geometric mean of its ends, sqrt(1e8 × 2e9) ≈ 4.47e8
  // Hz.
  EXPECT_NEAR(log.frequencies()[1], std::sqrt(1e8 * 2e9), 1e-3);
  Sweep cw = lin;
  cw.kind = SweepKind::cw;
  EXPECT_EQ(cw.frequencies(), (std::vector<double>{1e9, 1e9, 1e9}));
  Sweep seg = lin;
  seg.kind = SweepKind::segment;
  // Segments are {start, stop, points}: one point at 1 GHz and two spanning 2 to 3 GHz, so three
  // points in all.
  seg.segments = {{1e9, 1e9, 1}, {2e9, 3e9, 2}};
  EXPECT_EQ(seg.frequencies(), (std::vector<double>{1e9, 2e9, 3e9}));
  EXPECT_EQ(seg.total_points(), 3);
  EXPECT_DOUBLE_EQ(seg.highest_hz(), 3e9);
}

}  // namespace

namespace {

using sim::vna::SimVna;

// An analyzer on its own; the time it spends sweeping is virtual.
std::unique_ptr<SimVna> analyzer(const char* key, const sim::Options& options = {}) {
  // The shared bench is reset so each analyzer starts from a fresh bench.
  sim::bench().reset();
  return std::make_unique<SimVna>(*sim::vna::find_vna_model(key), options);
}

// Everything the analyzer says to one message.
std::string ask(SimVna& a, const std::string& message) {
  // The message goes with END, then read is drained until it has nothing left, so multi-part
  // answers come back joined.
  a.write(sim::Port::gpib, message, true);
  std::string out;
  while (auto o = a.read(sim::Port::gpib)) out += o->bytes;
  return out;
}

// Assembles four bytes in the given order and copies the bits into a float.
float float_at(const std::string& b, std::size_t at, bool big_endian) {
  std::uint32_t u = 0;
  for (int k = 0; k < 4; ++k) {
    const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + static_cast<std::size_t>(k)]));
    u |= byte << (big_endian ? 24 - 8 * k : 8 * k);
  }
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

TEST(SimVnaModels, IdentificationRepliesAndThe8510sSilence) {
  for (const sim::vna::VnaModel& m : sim::vna::vna_models()) {
    auto a = analyzer(m.key);
    const std::string reply = ask(*a, "*IDN?");
    // The 8510 has no identification: it stays silent and records "*IDN?" as unknown.
    if (m.idn) {
      EXPECT_EQ(reply, std::string(m.idn) + "\n") << m.key;
    } else {
      EXPECT_EQ(reply, "") << m.key;
      EXPECT_EQ(a->unknown_commands(), std::vector<std::string>{"*IDN?"});
    }
  }
}

TEST(SimVnaModels, DataBlocksInEachFamilysFormAndByteOrder) {
  struct Case {
    const char* key;
    std::vector<std::string> setup;
    std::string query;
    int param;
    std::size_t header;  // bytes before the data
    bool big_endian;
    bool ieee = false;
  };
  // Eleven points give 88 data bytes. "#288" is one length digit followed by 88; the "#A" header's
  // two length bytes are 0x58 and 0x00, low byte first. The parameter index follows S11, S21, S12,
  // S22, and only the IEEE blocks end in a line feed.
  const Case cases[] = {
      {"e8364b", {"FORM REAL,32"}, "CALC:DATA? SDATA", 0, 4, true, true},  // "#288"
      {"zvk", {"FORM REAL,32", "SENS:FUNC \"XFR:POW:S12\""}, "TRACE? CH1DATA", 2, 4, false, true},
      {"8510c", {"FORM2", "S22"}, "OUTPDATA", 3, 4, true},
      {"8753es", {"FORM5", "S21"}, "WAIT;OUTPDATA;", 1, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto a = analyzer(c.key, {{"points", "11"}});
    for (const std::string& s : c.setup) ask(*a, s);
    const std::string block = ask(*a, c.query);
    // An IEEE block with its line feed; an "#A" block with END on its last byte, as the mnemonic
    // analyzers send them.
    ASSERT_EQ(block.size(), c.header + 88 + (c.ieee ? 1 : 0));
    EXPECT_EQ(block[0], '#');
    EXPECT_EQ(block.substr(1, 3), c.ieee ? "288" : std::string("A\x58\0", 3));  // "#A": 88, low byte first
    if (c.ieee) {
      EXPECT_EQ(block.back(), '\n');
    }
    const std::vector<double> f = a->sweep().frequencies();
    for (std::size_t k = 0; k < 11; ++k) {
      const auto s = a->dut().at(f[k]).s[c.param];
      EXPECT_FLOAT_EQ(float_at(block, c.header + 8 * k, c.big_endian), static_cast<float>(s.real()));
      EXPECT_FLOAT_EQ(float_at(block, c.header + 8 * k + 4, c.big_endian), static_cast<float>(s.imag()));
    }
  }
  // Without the binary form the data come as text.
  auto a = analyzer("8753es", {{"points", "2"}});
  // The 8753's power-on form is ASCII, so no block header appears.
  EXPECT_EQ(ask(*a, "OUTPDATA").find('#'), std::string::npos);
}

TEST(SimVnaModels, The87xxTakesAveragingAsNumbersAndReportsItsErrors) {
  struct Case {
    const char* message;
    const char* reply;
  };
  auto a = analyzer("8753es");
  // AVERO2 and BOGUS are both refused, so two 33 errors are queued and each OUTPERRO reads one,
  // then "NO ERRORS"; *CLS empties the queue within the same message.
  for (const Case& c : {Case{"AVERO1;AVERO?", "1\n"}, Case{"AVERO0;AVERO?", "0\n"}, Case{"AVEROON;AVERO?", "1\n"},
                        Case{"AVEROOFF;AVERO?", "0\n"}, Case{"OUTPERRO", "0,\"NO ERRORS\"\n"},
                        Case{"AVERO2;BOGUS;", ""}, Case{"OUTPERRO", "33,\"SYNTAX ERROR\"\n"},
                        Case{"OUTPERRO", "33,\"SYNTAX ERROR\"\n"}, Case{"OUTPERRO", "0,\"NO ERRORS\"\n"},
                        Case{"BOGUS;*CLS;OUTPERRO", "0,\"NO ERRORS\"\n"}}) {
    EXPECT_EQ(ask(*a, c.message), c.reply) << c.message;
  }
  EXPECT_FALSE(a->averaging());
}

TEST(SimVnaModels, CompletionRepliesWaitForTheSweeps) {
  auto hp = analyzer("8753es");
  // SING is one sweep and NUMG 4 four more, so five sweeps are taken and one "1" comes back.
  EXPECT_EQ(ask(*hp, "OPC?;WAIT;"), "1\n");
  EXPECT_EQ(ask(*hp, "SING;OPC?;NUMG 4;"), "1\n");
  EXPECT_EQ(hp->sweeps_taken(), 5);
  EXPECT_EQ(ask(*hp, "OPC?"), "1\n");  // at the end of a message it answers at once
  // The PNA answers "+1" and the ZVx answers "1".
  EXPECT_EQ(ask(*analyzer("e8364b"), "*OPC?"), "+1\n");
  EXPECT_EQ(ask(*analyzer("zvk"), "*OPC?"), "1\n");
  auto never = analyzer("8753es", {{"never", "1"}});
  // With never set no completion reply and no data ever come.
  EXPECT_EQ(ask(*never, "SING;OPC?;NUMG 4;"), "");
  EXPECT_EQ(ask(*never, "OUTPDATA"), "") << "no data of a sweep that never ends";
  auto pna = analyzer("e8364b", {{"never", "1"}});
  EXPECT_EQ(ask(*pna, "INIT:IMM;*OPC?"), "");
}

TEST(SimVnaModels, CalibrationsAndKitsComeBackByteForByte) {
  auto a = analyzer("8753es", {{"points", "11"}, {"cal", "CALIFUL2"}});
  const sim::vna::Calibration cal = a->calibration();
  // CALIFUL2 holds 12 arrays; with 11 points each is 66 bytes, the size of the pattern sent next.
  ASSERT_EQ(cal.arrays.size(), 12u);
  EXPECT_EQ(ask(*a, "CALIFUL2?"), "1\n");
  EXPECT_EQ(ask(*a, "CALIRESP?"), "0\n");
  // OUTPCALC03 sends the third array, index 2.
  EXPECT_EQ(ask(*a, "OUTPCALC03"), sim::vna::hp_block(cal.arrays[2])) << "the array alone, no terminator";
  const std::string array = sim::vna::pattern_bytes(66, 9);
  ask(*a, "HOLD;FORM1;POIN11;CALIRESP");
  ask(*a, "INPUCALC01" + sim::vna::hp_block(array));
  ask(*a, "SAVC;CONT");
  EXPECT_EQ(a->calibration().type, "CALIRESP");
  EXPECT_EQ(a->calibration().arrays, std::vector<std::string>{array});
  // An array of another size is not a calibration.
  ask(*a, "HOLD;FORM1;POIN11;CALIRESP");
  ask(*a, "INPUCALC01" + sim::vna::hp_block(array.substr(1)));
  ask(*a, "SAVC");
  // The 65-byte array does not fit 11 points, so only SAVC is refused.
  EXPECT_EQ(a->unknown_commands(), std::vector<std::string>{"SAVC"});
  const std::string kit = sim::vna::pattern_bytes(300, 4);
  ask(*a, "INPUCALK" + sim::vna::hp_block(kit) + ";CONT");
  EXPECT_EQ(ask(*a, "OUTPCALK"), sim::vna::hp_block(kit));
  // With block_lf every block is followed by a line feed, the arrays too.
  auto lf = analyzer("8753es", {{"points", "11"}, {"cal", "CALIRESP"}, {"block_lf", "1"}});
  EXPECT_EQ(ask(*lf, "OUTPCALC01"), sim::vna::hp_block(lf->calibration().arrays[0]) + "\n");
  EXPECT_EQ(ask(*lf, "OUTPCALK"), sim::vna::hp_block(lf->cal_kit()) + "\n");
  // The learn string gets the line feed too.
  EXPECT_EQ(ask(*lf, "FORM1;OUTPLEAS;"), sim::vna::hp_block(lf->learn_string()) + "\n");
}

TEST(SimVnaModels, LengthsHighByteFirstBothWays) {
  // 1604 = 0x0644: sent as 0x06 0x44, and a block the host sends is taken apart so.
  for (const char* key : {"8753es", "8510c"}) {
    SCOPED_TRACE(key);
    auto a = analyzer(key, {{"msb_length", "1"}});
    const std::string learn = ask(*a, "FORM1;OUTPLEAS;");
    EXPECT_EQ(learn, sim::vna::hp_block(a->learn_string(), true));
    EXPECT_EQ(learn.substr(0, 4), std::string("#A\x06\x44", 4));
    a->set_learn_string("something else");
    ask(*a, "FORM1;INPULEAS" + learn + ";CONT");
    EXPECT_EQ(ask(*a, "FORM1;OUTPLEAS;"), learn);
    // An empty list shows the high-first block the host sent was taken apart correctly.
    EXPECT_TRUE(a->unknown_commands().empty()) << a->unknown_commands()[0];
  }
  // The PNA's IEEE blocks are not "#A" blocks: the option leaves them.
  auto pna = analyzer("e8364b", {{"msb_length", "1"}, {"points", "11"}});
  ask(*pna, "FORM REAL,32");
  // The IEEE header is unchanged by msb_length.
  EXPECT_EQ(ask(*pna, "CALC:DATA? SDATA").substr(0, 4), "#288");
}

TEST(SimVnaModels, BlockFaults) {
  const std::string plain = ask(*analyzer("8753es", {{"points", "2"}}), "FORM5;OUTPDATA;");
  EXPECT_EQ(ask(*analyzer("8753es", {{"points", "2"}, {"lead", "+"}}), "FORM5;OUTPDATA;"), "+" + plain);
  // digit replaces only the character after '#', so the rest of the block from index 2 matches the
  // plain one.
  EXPECT_EQ(ask(*analyzer("8753es", {{"points", "2"}, {"digit", "7"}}), "FORM5;OUTPDATA;"),
            "#7" + plain.substr(2));
  // The stray "1" arrives as its own line before the block.
  EXPECT_EQ(ask(*analyzer("8753es", {{"points", "2"}, {"stray", "1"}}), "FORM5;OUTPDATA;"), "1\n" + plain);
}

}  // namespace
