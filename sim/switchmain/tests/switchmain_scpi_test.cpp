// The SCPI relay mainframes' grammar, read through the SCPI core: their cards, their relays by
// channel list with the queries of their state, the common commands and the errors.
#include <gtest/gtest.h>

#include "scpi_table.h"
#include "sim_switchmain.h"

using sim::switchmain::Mainframe;
using sim::switchmain::RelayMainframe;

// Plays scripted lines at a 7001 and a 34970A. Each row gives a line, its expected reply and,
// where listed, the error it is expected to queue. After the relay commands, the test checks the
// relay set directly and runs the common-command rows for each identity.
TEST(SimSwitchmainScpi, Keithley7001Grammar) {
  // Only slot 1 carries a card, so every slot-2 address is expected to fail with -221.
  RelayMainframe k(Mainframe::kt7001, {{1, "C7011"}});
  test_support::play(k, {
      {":CONF:SLOT1:CTYP?", "C7011"},
      {":CONFIGURE:SLOT2:CTYPE?", "NONE"},
      {":CONF:SLOT3:CTYP?", std::nullopt, -114},
      {":CLOS (@1!5,1!7)"},
      {":CLOS:STAT?", "(@1!5,1!7)"},
      {":CLOS? (@1!5,1!6)", "1,0"},
      {":OPEN? (@1!5)", "0"},
      {"ROUT:OPEN (@1!5)"},
      {":CLOSE:STATE?", "(@1!7)"},
      {":CLOS (@1!41)", std::nullopt, -221},
      {":CLOS (@2!1)", std::nullopt, -221},  // no card in slot 2
      {":CLOS 1!5", std::nullopt, -224},
      {":OPEN ALL"},
      {":CLOS:STAT?", "(@)"},
      {":CLOS", std::nullopt, -109},
      {":CLOS:STAT", std::nullopt, -113},
  });
  // The rows use .plus false, as the constructor does for the 7001.
  test_support::play(k, test_support::common_rows({.idn = "KEITHLEY INSTRUMENTS INC.,MODEL 7001,0,A06  /A02", .plus = false}));
}

TEST(SimSwitchmainScpi, Agilent34970Grammar) {
  RelayMainframe a(Mainframe::ag34970a, {{1, "34901A"}});
  test_support::play(a, {
      {"SYST:CTYP? 100", "HEWLETT-PACKARD,34901A,0,1.0"},
      {"SYST:CTYP? 200", "0,0,0,0"},
      {"SYST:CTYP? 150", std::nullopt, -224},
      {"ROUT:CLOS (@101,103)"},
      {"ROUT:CLOS? (@101,102,103)", "1,0,1"},
      {"OPEN (@1!3)"},
      {"ROUT:OPEN? (@103)", "1"},
      {"OPEN ALL", std::nullopt, -224},
      {"CLOS (@123)", std::nullopt, -221},
  });
  // After closing 101 and 103 and opening 1!3, only (1,1) stays closed, which shows the two
  // address forms name the same relay.
  EXPECT_EQ(a.closed(), (std::set<std::pair<int, int>>{{1, 1}}));
  test_support::play(a, test_support::common_rows({.idn = "HEWLETT-PACKARD,34970A,0,13-2-2"}));
  EXPECT_TRUE(a.closed().empty()) << "*RST opens every relay";
}
