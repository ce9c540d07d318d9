// The simulated analyzers on their own: how they take the host's bytes apart, their SCPI
// grammar, their sweeps, and what each family sends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sim_vna.h"
#include "vna_scpi.h"

namespace {

using sim::vna::CommandStream;

struct Collect : CommandStream::Handler {
  std::vector<std::string> commands;
  std::vector<std::string> messages;
  void on_command(const std::string& text, const std::string* block, bool cut) override {
    commands.push_back(text + (block ? "|" + *block : "") + (cut ? "|cut" : ""));
  }
  void on_message(const std::string& bytes) override { messages.push_back(bytes); }
};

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
    for (std::size_t k = 0; k < r.feeds.size(); ++k) s.feed(r.feeds[k], r.end && k + 1 == r.feeds.size(), c);
    EXPECT_EQ(c.commands, r.commands) << r.feeds[0];
    if (!r.messages.empty()) {
      EXPECT_EQ(c.messages, r.messages) << r.feeds[0];
    }
  }
}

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
  EXPECT_EQ(sim::vna::scpi_arguments("'S21;', S21 ,\"a,b\""), (std::vector<std::string>{"S21;", "S21", "a,b"}));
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
  EXPECT_EQ(lin.frequencies(), (std::vector<double>{1e9, 1.5e9, 2e9}));
  Sweep log = lin;
  log.kind = SweepKind::log;
  log.start_hz = 1e8;
  EXPECT_NEAR(log.frequencies()[1], std::sqrt(1e8 * 2e9), 1e-3);
  Sweep cw = lin;
  cw.kind = SweepKind::cw;
  EXPECT_EQ(cw.frequencies(), (std::vector<double>{1e9, 1e9, 1e9}));
  Sweep seg = lin;
  seg.kind = SweepKind::segment;
  seg.segments = {{1e9, 1e9, 1}, {2e9, 3e9, 2}};
  EXPECT_EQ(seg.frequencies(), (std::vector<double>{1e9, 2e9, 3e9}));
  EXPECT_EQ(seg.total_points(), 3);
  EXPECT_DOUBLE_EQ(seg.highest_hz(), 3e9);
}

}  // namespace
