// The simulated 11713 switch driver keeps its relays as the native and SCPI commands set them.
#include <gtest/gtest.h>

#include "sim_rf_switch.h"
#include "scpi_table.h"
#include "stand_in_io.h"

using sim::rfswitch::SwitchDriver;
using test_support::ask;

TEST(SimRfSwitch, NativeCommandsCloseAndOpen) {
  struct Case {
    const char* command;
    std::vector<int> closed;  // after the command, starting with every relay open
  };
  const Case cases[] = {
      {"A0;A1;B2;B3;B4;B5;B6;B7;B8;B9;", {0, 1}},
      {"B1234A1", {1}},
      {"A123 B2", {1, 3}},
      {"A0123456789", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    SwitchDriver s;
    ask(s, c.command);
    EXPECT_EQ(s.closed_relays(), c.closed);
    EXPECT_TRUE(s.unknown_commands().empty());
  }
  SwitchDriver s;
  ask(s, "A0;A1;B2;B3;B4;B5;B6;B7;B8;B9;");
  EXPECT_EQ(s.relay_word(), 0x201);
}

TEST(SimRfSwitch, ScpiRouteListsAndQueries) {
  SwitchDriver s;
  ask(s, "ROUTe:CLOS (@201,203)");
  ask(s, "ROUT:CLOSE (@105:107)");
  EXPECT_EQ(s.closed_relays(2), (std::vector<int>{1, 3}));
  EXPECT_EQ(s.closed_relays(1), (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(s.relay_word(), 0x005);
  EXPECT_EQ(ask(s, "ROUT:CLOS? (@201,202)"), "1,0");
  EXPECT_EQ(ask(s, "ROUT:OPEN? (@201,202)"), "0,1");
  ask(s, "ROUTe:OPEN (@200,201,202,203,204,205,206,207,208,209)");
  EXPECT_TRUE(s.closed_relays(2).empty());
  ask(s, "*RST");
  EXPECT_TRUE(s.closed_relays(1).empty());
}

TEST(SimRfSwitch, UnreadableCommandsChangeNothing) {
  SwitchDriver s;
  ask(s, "A1");
  for (const char* bad : {"A1X2", "12", "A", "AB1", "ROUT:CLOS (@210)", "ROUT:CLOS (@301)", "ROUT:CLOS 201",
                          "ROUT:SHUT (@201)", "ROUT:OPEN (@)"}) {
    SCOPED_TRACE(bad);
    ask(s, bad);
    EXPECT_EQ(s.closed_relays(), (std::vector<int>{1}));
    EXPECT_EQ(s.unknown_commands().back(), bad);
  }
}

// The SCPI side, read through the SCPI core: the route lists and their queries, the native
// relay words beside them, the common commands and the errors.
TEST(SimRfSwitch, ScpiGrammarAndCommonCommands) {
  SwitchDriver s;
  test_support::play(s, {
      {"ROUT:CLOS (@201,203)"},
      {"ROUTE:CLOSE? (@201,202,203)", "1,0,1"},
      {"ROUT:OPEN? (@201)", "0"},
      {"ROUT:OPEN (@201)"},
      {"ROUT:CLOS? (@201)", "0"},
      {"ROUT:CLOS (@210)", std::nullopt, -224},
      {"ROUT:SHUT (@201)", std::nullopt, -113},
      {"CLOS (@201)", std::nullopt, -113},
      {"ROUT:CLOS", std::nullopt, -109},
      {"A1"},
      {"ROUT:CLOS? (@201)", "1"},
      {"A1X2", std::nullopt, -113},
  });
  test_support::play(s, test_support::common_rows({.idn = "Agilent Technologies,11713C,MY49000101,1.2.0"}));
  EXPECT_TRUE(s.closed_relays().empty()) << "*RST opens every relay";
}
