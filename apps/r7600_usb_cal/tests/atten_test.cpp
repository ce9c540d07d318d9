// The EEPROM attenuation table: addresses, single writes, band clearing and the backfill.
#include "AttenTable.h"
#include "r7600_fixture.h"
#include "sim_r7600.h"

using namespace r7600_test;

TEST(AttenTableLayout, AddressesRowsAndColumns) {
  struct Case {
    int mhz;
    unsigned short column;
    unsigned short address;
  };
  const Case cases[] = {
      {704, 9, 0x0589},    // row 11
      {8000, 86, 0x3ED6},  // row 125
      {700, 0, 0x0500},    // row 10
      {767, 127, 0x05FF},  // still row 11; the column keeps 7 bits
      {768, 128, 0x0600},  // column 128 wraps into the row
      {8192, 5, 0x0005},   // 13 bits of frequency
  };
  for (const auto& c : cases) EXPECT_EQ(AttenTable::Address(c.mhz, c.column), c.address) << c.mhz << "/" << c.column;
  EXPECT_EQ(AttenTable::Row(700), AttenTable::kFirstRow);
  EXPECT_EQ(AttenTable::Row(8000), AttenTable::kLastRow);

  struct Col {
    double dbm;
    int column;
  };
  const Col cols[] = {{21.5, 0}, {17.0, 9}, {0.0, 43}, {-21.5, 86}, {-30.0, 86}, {25.0, 7}, {16.9, 9}};
  for (const auto& c : cols) EXPECT_EQ(AttenTable::Column(c.dbm), c.column) << c.dbm;
}

TEST_F(R7600Link, WriteAttenToEeprom2WritesOneByteAtTheTableAddress) {
  open_unit();
  debug = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(WriteAttenToEEPROM2(9, 704, 0x114, 99), 0);  // low 8 bits
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(unit()->eeprom_at(0x0589), 0x14);
  EXPECT_EQ(unit()->words(), std::vector<std::uint32_t>{0x14058940});
  EXPECT_EQ(status_lines, std::vector<std::string>{"Write to EEPROM, addr = '589'  atten = '14'\n"});

  debug = 0;
  status_lines.clear();
  CloseDevice();
  EXPECT_EQ(WriteAttenToEEPROM2(9, 704, 20, 0), -1);
  EXPECT_TRUE(status_lines.empty());
}

TEST_F(R7600Link, ClearingABandZeroesItsRowsSlotBySlot) {
  open_unit();
  // Band 2: slots 2624 … 5120, rows 41 … 80.
  EXPECT_EQ(Write_3F_To_EEPROM(2, 2624, 5120, 15.0), 0);
  auto words = unit()->words();
  ASSERT_EQ(words.size(), 40u * 88);  // a frequency word and 87 bytes per slot
  for (int s = 0; s < 40; ++s) {
    const int f = 2624 + 64 * s;
    const std::uint32_t tune = words[static_cast<std::size_t>(s) * 88];
    EXPECT_EQ(tune, static_cast<std::uint32_t>(f) << 8 | 0x70) << f;
    for (int c = 0; c < 87; ++c) {
      const std::uint32_t w = words[static_cast<std::size_t>(s) * 88 + 1 + static_cast<std::size_t>(c)];
      EXPECT_EQ(w, static_cast<std::uint32_t>(AttenTable::Address(f, static_cast<unsigned short>(c))) << 8 | 0x40);
    }
  }
  auto e = unit()->eeprom();
  for (int row = 40; row <= 81; ++row)
    for (int c = 0; c < 128; ++c) {
      const bool cleared = row >= 41 && row <= 80 && c < 87;
      EXPECT_EQ(e[static_cast<std::size_t>(row * 128 + c)], cleared ? 0x00 : 0xFF) << row << "/" << c;
    }
  // One slot (band 0), and a band given backwards, which has none.
  unit()->clear_words();
  Write_3F_To_EEPROM(0, 700, 700, 17.0);
  EXPECT_EQ(unit()->words().size(), 88u);
  unit()->clear_words();
  Write_3F_To_EEPROM(0, 800, 700, 17.0);
  EXPECT_TRUE(unit()->words().empty());
}

TEST_F(R7600Link, ClearingAndBackfillStopAtTheFirstWordNotTaken) {
  using sim::r7600::Fault;
  struct Case {
    const char* what;
    Fault fault;
    bool held;       // the link held, as a calibration run holds it
    int result;      // of Write_3F_To_EEPROM over two slots of band 2
    std::size_t words;  // the unit received
    std::size_t popups;
  };
  const Case cases[] = {
      {"unplugged in the second slot", Fault::unplugged, false, -1, 100, 1},
      {"unplugged, held", Fault::unplugged, true, -1, 100, 1},
      {"deaf in the second slot, held", Fault::deaf, true, -1, 101, 1},
      // Not held, a word without its acknowledge is shown and the clearing goes on.
      {"deaf, not held", Fault::deaf, false, 0, 2 * 88, 2 * 88 - 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ftd2xx::reset();
    sim::r7600::reset_units();
    sim::r7600::apply_bench({});
    open_unit();
    platform::ui::clear_popup_log();
    HoldLink(c.held);
    unit()->set_fault(c.fault, 100);
    EXPECT_EQ(Write_3F_To_EEPROM(2, 2624, 2688, 15.0), c.result);
    EXPECT_EQ(unit()->words_received(), 1 + c.words);  // and the EnableCal of open_unit
    EXPECT_EQ(popups().size(), c.popups);
    if (c.result != 0) {
      // Cleared up to the word before the fault, the rest left as it was.
      EXPECT_EQ(unit()->eeprom_at(AttenTable::Address(2624, 86)), 0x00);
      EXPECT_EQ(unit()->eeprom_at(AttenTable::Address(2688, 10)), 0x00);
      EXPECT_EQ(unit()->eeprom_at(AttenTable::Address(2688, 11)), 0xFF);
      platform::ui::clear_popup_log();
      EXPECT_EQ(BackfillAttenStates(9, 2624, 20), -1);
      EXPECT_LE(popups().size(), 1u);  // one more popup at most: the held link sends nothing
      EXPECT_LE(unit()->words_received(), 1 + c.words + (c.held ? 0 : 1));
    }
    HoldLink(false);
    CloseDevice();
  }

  // What one slot's clearing and fill got through: every table word, or those before the fault,
  // and whether the word after them went out (the unit may have taken it) or not.
  platform::ftd2xx::reset();
  sim::r7600::reset_units();
  sim::r7600::apply_bench({});
  open_unit();
  int taken = -1;
  bool unanswered = true;
  EXPECT_EQ(ClearSlotRow(704, &taken, &unanswered), 0);
  EXPECT_EQ(taken, 87);
  EXPECT_FALSE(unanswered);
  EXPECT_EQ(unit()->eeprom_at(AttenTable::Address(704, 86)), 0x00);
  struct Stop {
    const char* what;
    Fault fault;
    std::size_t after;  // words served
    int taken;
    bool unanswered;
    std::uint8_t column_after;  // what the unit holds at column `taken`
  };
  const Stop stops[] = {
      {"deaf", Fault::deaf, 11, 10, true, 0xFF},          // the tune word and ten table words
      {"acknowledge lost", Fault::lost_ack, 11, 10, true, 0x00},  // the eleventh taken all the same
      {"unplugged", Fault::unplugged, 11, 10, false, 0xFF},       // the eleventh never went out
      {"deaf at the tune word", Fault::deaf, 0, 0, false, 0xFF},  // no table word went out
  };
  int slot = 768;
  for (const Stop& c : stops) {
    SCOPED_TRACE(c.what);
    HoldLink(true);
    unit()->set_fault(c.fault, c.after);
    EXPECT_EQ(ClearSlotRow(slot, &taken, &unanswered), -1);
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(unanswered, c.unanswered);
    if (c.taken > 0) {
      EXPECT_EQ(unit()->eeprom_at(AttenTable::Address(slot, static_cast<unsigned short>(c.taken - 1))), 0x00);
    }
    EXPECT_EQ(unit()->eeprom_at(AttenTable::Address(slot, static_cast<unsigned short>(c.taken))), c.column_after);
    HoldLink(false);
    unit()->set_fault(Fault::none);
    if (c.fault == Fault::unplugged) {
      CloseDevice();
      open_unit();
    }
    slot += 64;
  }
  // The fill, from column 9 down: two words taken, the third's acknowledge lost.
  HoldLink(true);
  unit()->set_fault(Fault::lost_ack, 2);
  EXPECT_EQ(BackfillAttenStates(9, 2624, 20, &taken, &unanswered), -1);
  EXPECT_EQ(taken, 2);
  EXPECT_TRUE(unanswered);
  EXPECT_EQ(unit()->eeprom_at(AttenTable::Address(2624, 6)), 17);  // column 9 − 2 − 1
  HoldLink(false);
}

TEST_F(R7600Link, BackfillFillsTheColumnsAboveTheFirstLevel) {
  open_unit();
  struct Case {
    int first_column, code;
    std::vector<int> expected;  // codes of columns 0 … first_column − 1 (−1: not written)
  };
  const Case cases[] = {
      {9, 20, {11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {9, 3, {-1, -1, -1, -1, -1, -1, 0, 1, 2}},
      {0, 20, {}},
      {4, 0, {-1, -1, -1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first_column << "/" << c.code);
    unit()->clear_words();
    EXPECT_EQ(BackfillAttenStates(static_cast<unsigned short>(c.first_column), 704, c.code), 0);
    std::vector<int> got(static_cast<std::size_t>(c.first_column), -1);
    for (std::uint32_t w : unit()->words()) {
      ASSERT_EQ(w & 0xFF, 0x40u);
      const int col = static_cast<int>((w >> 8) & 0x7F);
      ASSERT_LT(col, c.first_column);
      got[static_cast<std::size_t>(col)] = static_cast<int>(w >> 24);
    }
    EXPECT_EQ(got, c.expected);
  }

  debug = 1;
  testing::internal::CaptureStdout();
  status_lines.clear();
  BackfillAttenStates(2, 704, 5);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(status_lines, (std::vector<std::string>{"Backfill memory atten values:\n",
                                                    "Write to EEPROM, addr = '581'  atten = '4'\n",
                                                    "Write to EEPROM, addr = '580'  atten = '3'\n", "Done Backfill:\n"}));
}

TEST_F(R7600Link, TheOlderWriterStoresTheCodeAndAValueFromTheAdc) {
  open_recorder();
  // ADC reply 0x09 0x0C 0x03: text "9c3"; low nibbles of '9' 'c' '3' are 9, 3, 3: 0x339 >> 3 = 0x67.
  recorder->replies = {{0x55}, {0x09, 0x0C, 0x03, 0x55}, {0x55}};
  debug = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(WriteAttenToEEPROM(4000, 0x21), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(recorder->words(), (std::vector<std::uint32_t>{0x2103E840, 0x000000A0, 0x6723E840}));
  EXPECT_EQ(status_lines, (std::vector<std::string>{
                              "Write to EEPROM, addr = '3e8'  atten = '21'\n",
                              "Read from ADC:freq 4000,   39 63 33 \n",
                              "Write to EEPROM: freq 23e8,  shifted 3 bits from temp 67 (hex) \n",
                          }));
}
