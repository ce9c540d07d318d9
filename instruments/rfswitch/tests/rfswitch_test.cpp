// RF switch driver against the simulated 11713 at GPIB address 28.
#include <gtest/gtest.h>

#include "bench.h"
#include "faults.h"
#include "gpib_bus.h"
#include "rfswitch.h"
#include "sim_rf_switch.h"
#include "ui_testing.h"
#include "userint.h"
#include "visa_map.h"

using Commands = std::vector<std::string>;

class RfSwitchTest : public ::testing::Test {
 protected:
  // Builds a fresh bench: the simulated switch driver is wrapped in a FaultyInstrument that
  // records a transcript and can inject faults, GPIB address 28 is mapped to it, and a type-11713
  // record is initialised; unit is a raw pointer that stays valid because faulty holds the driver.
  void SetUp() override {
    platform::ui::testing::reset();
    sim::bench().reset();
    platform::visa::reset_sessions();
    sim::rfswitch::register_devices();
    rscr_handle = -1;
    gGpib = 1;
    debug = 0;
    auto driver = std::make_shared<sim::rfswitch::SwitchDriver>();
    unit = driver.get();
    faulty = std::make_shared<sim::FaultyInstrument>(driver);
    sim::bench().attach("switch", faulty);
    ASSERT_TRUE(platform::visa::use_map_text("GPIB*::28::* = sim:switch\n", "sw.map"));
    sw.type = 11713;
    sw.address = 28;
    ASSERT_EQ(InitRfSwitch(&sw), 0);
  }
  void TearDown() override {
    platform::visa::reset_sessions();
    platform::visa::reload();
    sim::bench().reset();
    rscr_handle = -1;
  }
  Commands sent() const { return faulty->transcript().commands(); }
  // Clears both the transcript and the popup log, so each case checks only its own commands and
  // popups.
  void forget() {
    faulty->transcript().clear();
    platform::ui::clear_popup_log();
  }

  RfSwitchInstrument sw{};
  sim::rfswitch::SwitchDriver* unit = nullptr;
  std::shared_ptr<sim::FaultyInstrument> faulty;
};

TEST_F(RfSwitchTest, RelayWordsAsRouteLists) {
  struct Case {
    int word;
    Commands commands;
  };
  // In 0x7C01 only bit 0 lies within relay_bit's ten bits, so only relay 1 closes and the
  // simulator reports 0x001, which is c.word & 0x3FF; words 0 and 0x3FF check that an empty list
  // is left out.
  const Case cases[] = {
      {0x005, {"ROUTe:CLOS (@201,203)", "ROUTe:OPEN (@200,202,204,205,206,207,208,209)"}},
      {0x000, {"ROUTe:OPEN (@200,201,202,203,204,205,206,207,208,209)"}},  // no close list
      {0x3FF, {"ROUTe:CLOS (@200,201,202,203,204,205,206,207,208,209)"}},  // no open list
      {0x200, {"ROUTe:CLOS (@200)", "ROUTe:OPEN (@201,202,203,204,205,206,207,208,209)"}},
      {0x7C01, {"ROUTe:CLOS (@201)", "ROUTe:OPEN (@200,202,203,204,205,206,207,208,209)"}},  // bits above 9
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    forget();
    EXPECT_EQ(WriteRfSwitchWord(&sw, 2, c.word), 0);
    EXPECT_EQ(sent(), c.commands);
    EXPECT_EQ(unit->relay_word(), c.word & 0x3FF);
  }
}

TEST_F(RfSwitchTest, RelayWordsInTheNativeForm) {
  // Every mode other than 2 takes the native form; 0x201 sets bit 9 (relay 0) and bit 0 (relay 1).
  for (int mode : {0, 1, 3}) {
    forget();
    EXPECT_EQ(WriteRfSwitchWord(&sw, mode, 0x201), 0);
    EXPECT_EQ(sent(), Commands{"A0;A1;B2;B3;B4;B5;B6;B7;B8;B9;"});
    EXPECT_EQ(unit->closed_relays(), (std::vector<int>{0, 1}));
  }
  forget();
  EXPECT_EQ(WriteRfSwitchWord(&sw, 1, 0x0F0), 0);
  EXPECT_EQ(sent(), Commands{"B0;B1;B2;B3;B4;A5;A6;A7;A8;B9;"});
  EXPECT_EQ(unit->relay_word(), 0x0F0);
  EXPECT_TRUE(unit->unknown_commands().empty());
}

TEST_F(RfSwitchTest, InputPaths) {
  const char* expected[] = {"B1234A1", "B1234A2", "B1234A3", "B1234A4", "B5678A5", "B5678A6", "B5678A7", "B5678A8"};
  for (int path = 0; path < 8; ++path) {
    // Resetting before each path makes closed_relays show only what that path's string closed.
    WriteRfSwitch(&sw, "*RST");  // every relay open
    forget();
    EXPECT_EQ(inputswitch(&sw, path), 0);
    EXPECT_EQ(sent(), Commands{expected[path]});
    EXPECT_EQ(unit->closed_relays(), std::vector<int>{path + 1});
  }
  // 8 and -1 both fall outside 0 to 7, so the message is printed to stdout and nothing is sent.
  for (int path : {8, -1}) {
    forget();
    testing::internal::CaptureStdout();
    EXPECT_EQ(inputswitch(&sw, path), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "inputswitch: - illegal path value '" + std::to_string(path) + "'\n") << "debug off";
    EXPECT_TRUE(sent().empty());
  }
}

// While writes fail, each sending function must return -1; after heal the same raw write returns
// 0.
TEST_F(RfSwitchTest, FailedWritesAreFailures) {
  faulty->inject(sim::Fault::fail_write);
  EXPECT_EQ(WriteRfSwitch(&sw, "A1"), -1);
  EXPECT_EQ(inputswitch(&sw, 3), -1);
  EXPECT_EQ(WriteRfSwitchWord(&sw, 1, 0x201), -1);
  platform::ui::clear_popup_log();
  // The close list fails and the function returns before sending the open list, so the test
  // expects one popup only.
  EXPECT_EQ(WriteRfSwitchWord(&sw, 2, 0x005), -1);
  EXPECT_EQ(platform::ui::popup_log().size(), 1u) << "the open list is not sent after the close list failed";
  faulty->heal();
  EXPECT_EQ(WriteRfSwitch(&sw, "A1"), 0);
}

TEST_F(RfSwitchTest, RecordsWithoutTheInstrument) {
  // A value-initialised record has type 0, meaning no instrument.
  RfSwitchInstrument none{};
  forget();
  EXPECT_EQ(inputswitch(&none, 2), 0);
  EXPECT_EQ(WriteRfSwitchWord(&none, 2, 0x3FF), 0);
  EXPECT_EQ(InitRfSwitch(&none), 0);
  EXPECT_EQ(CloseRfSwitchHandle(&none), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(platform::ui::popup_log().empty());

  RfSwitchInstrument other{};
  // 11720 is not 11713: the word write returns 0 silently, while InitRfSwitch logs the
  // unknown-model popup from GetRfSwitchHandle and then its own, in that order.
  other.type = 11720;
  EXPECT_EQ(WriteRfSwitchWord(&other, 2, 0x3FF), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(InitRfSwitch(&other), -1);
  auto log = platform::ui::popup_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].text,
            "GetRfSwitchHandle: Software cannot talk to this model instrument\nand must be updated to enable use in "
            "the test stand\n");
  EXPECT_EQ(log[1].text, "InitRfSwitch: Could not get handle to Switch Driver.\n");
  EXPECT_EQ(CloseRfSwitchHandle(&other), -1);
  EXPECT_EQ(platform::ui::popup_log().back().text,
            "CloseRfSwitchHandle: Software cannot talk to this model instrument\nand must be updated to enable use in "
            "the test stand\n");
  // The fixture's own record closes with 0.
  EXPECT_EQ(CloseRfSwitchHandle(&sw), 0);
}
