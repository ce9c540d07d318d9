// Sessions on the in-process simulated transport: the read and write rules every transport shares.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "bench.h"
#include "clock.h"
#include "faults.h"
#include "text_session_test.h"
#include "visa.h"
#include "visa_map.h"

namespace {

// Answers "*IDN?" and "LEN?" (the length of the last command), echoes "ECHO x" as x, keeps
// quiet otherwise.
class SessionEcho : public sim::LineInstrument {
 public:
  SessionEcho() : LineInstrument("echo") {}
  std::string last;

 protected:
  std::optional<std::string> command(const std::string& line) override {
    if (line == "*IDN?") return std::string("SIM,ECHO,0,1.0");
    if (line.rfind("ECHO ", 0) == 0) return line.substr(5);
    if (line == "BLOCK?") return std::string("#210ABCDEFGHIJ");
    last = line;
    return std::nullopt;
  }
};

class SimSession : public TextSessionTest {
 protected:
  void SetUp() override {
    sim::bench().reset();
    echo = std::make_shared<SessionEcho>();
    faulty = std::make_shared<sim::FaultyInstrument>(echo);
    sim::bench().attach("echo", faulty);
    ASSERT_TRUE(platform::visa::use_map_text("GPIB::5::INSTR = sim:echo\n"
                                             "ASRL1::INSTR = sim:echo\n"
                                             "GPIB::6::INSTR = sim:nobody\n",
                                             "test.map"));
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  void TearDown() override {
    viClose(rm);
    platform::visa::reload();
    sim::bench().reset();
  }
  ViSession open(const char* name) {
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(rm, name, VI_NO_LOCK, 0, &vi), VI_SUCCESS) << name;
    return vi;
  }

  ViSession rm = VI_NULL;
  std::shared_ptr<SessionEcho> echo;
  std::shared_ptr<sim::FaultyInstrument> faulty;
};

TEST_F(SimSession, ReadEndsOnEndTermCharOrCount) {
  ViSession vi = open("GPIB::5::INSTR");
  std::string r;
  // END with the last byte of the reply.
  ASSERT_EQ(write(vi, "*IDN?"), VI_SUCCESS);
  EXPECT_EQ(read(vi, &r, 300), VI_SUCCESS);
  EXPECT_EQ(r, "SIM,ECHO,0,1.0\n");
  // The count fills first: the rest stays for the next read.
  write(vi, "ECHO abcdef");
  EXPECT_EQ(read(vi, &r, 3), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(r, "abc");
  EXPECT_EQ(read(vi, &r, 300), VI_SUCCESS);
  EXPECT_EQ(r, "def\n");
  // The termination character, when enabled, ends the read before END.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, ','), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  write(vi, "ECHO a,b");
  EXPECT_EQ(read(vi, &r, 300), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(r, "a,");
  EXPECT_EQ(read(vi, &r, 300), VI_SUCCESS);
  EXPECT_EQ(r, "b\n");
  // A new command drops the rest of a reply not read to its end.
  write(vi, "ECHO 12345");
  EXPECT_EQ(read(vi, &r, 2), VI_SUCCESS_MAX_CNT);
  write(vi, "ECHO z");
  EXPECT_EQ(read(vi, &r, 300), VI_SUCCESS);
  EXPECT_EQ(r, "z\n");
  // Suppressed END: the read goes on and times out with what came.
  viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_FALSE);
  viSetAttribute(vi, VI_ATTR_SUPPRESS_END_EN, VI_TRUE);
  write(vi, "ECHO xy");
  EXPECT_EQ(read(vi, &r, 5), VI_ERROR_TMO);
  EXPECT_EQ(r, "xy\n");
  viClose(vi);
}

TEST_F(SimSession, SilentInstrumentTimesOutOnTheVirtualClock) {
  ViSession vi = open("GPIB::5::INSTR");
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
  std::string r;
  double t0 = platform::clock::now();
  ASSERT_EQ(write(vi, "NOREPLY"), VI_SUCCESS);
  EXPECT_EQ(read(vi, &r, 80), VI_ERROR_TMO);
  EXPECT_EQ(r, "");
  EXPECT_DOUBLE_EQ(platform::clock::now() - t0, 2.0);
  // Armed silence after one more write: the first query answers, the second does not.
  faulty->inject(sim::Fault::silent, 1);
  write(vi, "*IDN?");
  EXPECT_EQ(read(vi, &r, 80), VI_SUCCESS);
  write(vi, "*IDN?");
  EXPECT_EQ(read(vi, &r, 80), VI_ERROR_TMO);
  EXPECT_EQ(echo->transcript().commands().back(), "*IDN?");  // heard, not answered
  viClose(vi);
}

TEST_F(SimSession, FaultsGiveTheirStatuses) {
  ViSession vi = open("GPIB::5::INSTR");
  std::string r;
  faulty->inject(sim::Fault::fail_write);
  EXPECT_EQ(write(vi, "*IDN?"), VI_ERROR_IO);
  faulty->inject(sim::Fault::garbage);
  write(vi, "*IDN?");
  EXPECT_EQ(read(vi, &r, 80), VI_SUCCESS);
  EXPECT_EQ(r, std::string("\x15#?garbage?#\x7f\n"));
  faulty->inject(sim::Fault::short_block);
  write(vi, "BLOCK?");
  EXPECT_EQ(read(vi, &r, 80), VI_SUCCESS);
  EXPECT_EQ(r, "#210ABC");  // 7 of 15 bytes, END at the cut
  faulty->inject(sim::Fault::drop_connection);
  EXPECT_EQ(write(vi, "*IDN?"), VI_ERROR_CONN_LOST);
  EXPECT_EQ(read(vi, &r, 80), VI_ERROR_CONN_LOST);
  EXPECT_EQ(viClear(vi), VI_ERROR_CONN_LOST);
  faulty->heal();
  write(vi, "*IDN?");
  EXPECT_EQ(read(vi, &r, 80), VI_SUCCESS);
  viClose(vi);
}

TEST_F(SimSession, EndRulesOfGpibAndSerialWrites) {
  // GPIB: END ends the command even without a terminator; SEND_END_EN off leaves it open.
  ViSession g = open("GPIB::5::INSTR");
  viSetAttribute(g, VI_ATTR_SEND_END_EN, VI_FALSE);
  write(g, "ECHO ab");
  viSetAttribute(g, VI_ATTR_SEND_END_EN, VI_TRUE);
  write(g, "cd");
  std::string r;
  EXPECT_EQ(read(g, &r, 80), VI_SUCCESS);
  EXPECT_EQ(r, "abcd\n");
  // Serial: no END on the line; the line feed ends the command and, on reading, the reply.
  ViSession s = open("ASRL1::INSTR");
  write(s, "ECHO x");
  EXPECT_EQ(read(s, &r, 80), VI_ERROR_TMO);
  write(s, "\r\n");
  EXPECT_EQ(read(s, &r, 80), VI_SUCCESS);
  EXPECT_EQ(r, "x\n");
  EXPECT_EQ(echo->transcript().commands().back(), "ECHO x");
  viClose(g);
  viClose(s);
}

TEST_F(SimSession, OpeningErrorsAreStatusesWithAText) {
  ViSession vi = 77;
  char desc[VI_FIND_BUFLEN];
  EXPECT_EQ(viOpen(rm, "GPIB::99::INSTR", 0, 0, &vi), VI_ERROR_INV_RSRC_NAME);
  EXPECT_EQ(viOpen(rm, "GPIB::6::INSTR", 0, 0, &vi), VI_ERROR_RSRC_NFOUND);
  viStatusDesc(rm, VI_ERROR_RSRC_NFOUND, desc);
  EXPECT_NE(std::strstr(desc, "no simulated instrument 'nobody'"), nullptr) << desc;
  EXPECT_EQ(vi, 77);
  EXPECT_EQ(viOpen(rm, "GPIB::5::INSTR", 3, 0, &vi), VI_ERROR_INV_ACC_MODE);
  EXPECT_EQ(viOpen(12345, "GPIB::5::INSTR", 0, 0, &vi), VI_ERROR_INV_OBJECT);
  // Bad map: the resource manager does not open, and says why.
  ASSERT_FALSE(platform::visa::use_map_text("GPIB::5::INSTR = sim:echo\nnonsense\n", "bad.map"));
  ViSession rm2 = VI_NULL;
  EXPECT_EQ(viOpenDefaultRM(&rm2), VI_ERROR_INV_SETUP);
  viStatusDesc(rm2, VI_ERROR_INV_SETUP, desc);
  EXPECT_NE(std::strstr(desc, "bad.map line 2: missing '='"), nullptr) << desc;
}

TEST_F(SimSession, SessionsAndAttributes) {
  ViSession vi = open("ASRL1::INSTR");
  struct Row {
    ViAttr attr;
    ViAttrState value;
    ViStatus expect;
  } rows[] = {
      {VI_ATTR_ASRL_BAUD, 115000, VI_SUCCESS},         {VI_ATTR_ASRL_PARITY, 0, VI_SUCCESS},
      {VI_ATTR_ASRL_STOP_BITS, 10, VI_SUCCESS},        {VI_ATTR_ASRL_DATA_BITS, 8, VI_SUCCESS},
      {VI_ATTR_ASRL_DISCARD_NULL, 0, VI_SUCCESS},      {VI_ATTR_TMO_VALUE, 2000, VI_SUCCESS},
      {VI_ATTR_ASRL_END_IN, 2, VI_SUCCESS},            {VI_ATTR_ASRL_BREAK_LEN, 250, VI_SUCCESS},
      {VI_ATTR_TERMCHAR, 10, VI_SUCCESS},              {VI_ATTR_SEND_END_EN, 1, VI_SUCCESS},
      {VI_ATTR_TERMCHAR_EN, 1, VI_SUCCESS},            {VI_ATTR_SUPPRESS_END_EN, 0, VI_SUCCESS},
      {VI_ATTR_IO_PROT, 1, VI_SUCCESS},                {VI_ATTR_ASRL_DATA_BITS, 9, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_ASRL_STOP_BITS, 11, VI_ERROR_NSUP_ATTR_STATE}, {0x3FFF9999u, 1, VI_ERROR_NSUP_ATTR},
      {VI_ATTR_RSRC_NAME, 0, VI_ERROR_ATTR_READONLY},
  };
  for (const Row& r : rows) EXPECT_EQ(viSetAttribute(vi, r.attr, r.value), r.expect) << std::hex << r.attr;
  ViUInt32 baud = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
  EXPECT_EQ(baud, 115000u);
  // Serial attributes do not belong to a GPIB session.
  ViSession g = open("GPIB::5::INSTR");
  EXPECT_EQ(viSetAttribute(g, VI_ATTR_ASRL_BAUD, 9600), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(viGpibControlREN(g, VI_GPIB_REN_ASSERT), VI_SUCCESS);
  EXPECT_EQ(viGpibSendIFC(g), VI_SUCCESS);
  EXPECT_EQ(viGpibSendIFC(vi), VI_ERROR_NSUP_OPER);
  // Closing the resource manager closes its sessions; a second close is an error.
  EXPECT_EQ(viClose(rm), VI_SUCCESS);
  EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viClose(VI_NULL), VI_WARN_NULL_OBJECT);
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  char desc[VI_FIND_BUFLEN];
  EXPECT_EQ(viStatusDesc(rm, static_cast<ViStatus>(0xBFFF1234u), desc), VI_SUCCESS);
  EXPECT_STREQ(desc, "Unknown status code 0xBFFF1234.");
}

}  // namespace
