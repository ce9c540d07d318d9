// Every operation that indexes the unit's EEPROM by its argument (slot, column, address), called at
// both ends of the argument's range and one past each end: inside, the operation runs; outside,
// it is refused with its popup and -1, and no word reaches the unit.
#include <functional>

#include "AttenTable.h"
#include "FTDI_Play.h"
#include "r7600_fixture.h"
#include "sim_r7600.h"
#include "utility.h"

using namespace r7600_test;

namespace {

struct IndexRow {
  const char* op;
  const char* what;  // "slot", "column", "address" or "frequency"
  int lo, hi;
  std::function<int(int)> call;
  int inside;
  bool silent_at_lo = false;  // the low end sends nothing of itself
  const char* refused_by = nullptr;  // the operation whose popup refuses it, when not op itself
};

std::string refusal_of(const IndexRow& r, int v) {
  const std::string what = r.what;
  const char* op = r.refused_by ? r.refused_by : r.op;
  if (what == "slot") return StrPrintfC("Error: %s: slot %d MHz is outside 640 to 8063 MHz (rows 10 to 125)\n", op, v);
  if (what == "address") return StrPrintfC("Error: %s: address 0x%x is outside 0 to 0xFFFF\n", op, v);
  return StrPrintfC("Error: %s: %s %d is outside %d to %d\n", op, r.what, v, r.lo, r.hi);
}

}  // namespace

TEST_F(R7600Link, IndexRangesEachEndAndOnePast) {
  open_unit();
  pm = PowerMeterInstrument{};
  pm.pmax[1] = 100.0;  // no meter: the level loop reads nothing and warns of no damage
  char reply[kReplyTextSize] = {0};
  const std::vector<IndexRow> rows = {
      {"WriteAttenToEEPROM2", "slot", 640, 8063, [](int f) { return WriteAttenToEEPROM2(0, f, 5, 0); }, 0},
      // The column is unsigned 16-bit: one below 0 arrives as 65535.
      {"WriteAttenToEEPROM2", "column", 0, 86,
       [](int c) { return WriteAttenToEEPROM2(static_cast<unsigned short>(c), 704, 5, 0); }, 0},
      {"ClearSlotRow", "slot", 640, 8063, [](int f) { return ClearSlotRow(f); }, 0},
      {"ClearSlotRows", "slot", 640, 8063, [](int f) { return ClearSlotRows(f, f, nullptr); }, 0},
      {"Write_3F_To_EEPROM", "slot", 640, 8063, [](int f) { return Write_3F_To_EEPROM(2, f, f, 15.0); }, 0, false,
       "ClearSlotRows"},
      {"BackfillAttenStates", "slot", 640, 8063, [](int f) { return BackfillAttenStates(5, f, 3); }, 0},
      {"BackfillAttenStates", "column", 0, 86,
       [](int c) { return BackfillAttenStates(static_cast<unsigned short>(c), 704, 3); }, 0, true},  // no fill above 0
      {"CalibrateBand", "slot", 640, 8063, [](int f) { return CalibrateBand(0, f, f, 17.0); }, 1},
      {"EEPROM_Access", "address", 0, 0xFFFF, [&reply](int a) { return EEPROM_Access(0, a, 7, reply); }, 0},
      {"WriteAttenToEEPROM", "frequency", 0, ((0xFFFF - 0x2000) << 2) + 3,
       [](int f) { return WriteAttenToEEPROM(f, 5); }, 0},
  };
  for (const IndexRow& r : rows) {
    for (int v : {r.lo - 1, r.lo, r.hi, r.hi + 1}) {
      const bool inside = v >= r.lo && v <= r.hi;
      const int shown = std::string(r.what) == "column" ? static_cast<unsigned short>(v) : v;
      SCOPED_TRACE(StrPrintfC("%s %s %d", r.op, r.what, shown));
      platform::ui::clear_popup_log();
      unit()->clear_words();
      const int result = r.call(v);
      if (inside) {
        EXPECT_EQ(result, r.inside);
        EXPECT_EQ(unit()->words().empty(), r.silent_at_lo && v == r.lo) << "the operation ran";
        for (const std::string& p : popup_texts()) {
          EXPECT_EQ(p.find(" is outside "), std::string::npos) << p;
        }
        continue;
      }
      EXPECT_EQ(result, -1);
      EXPECT_EQ(popup_texts(), (std::vector<std::string>{refusal_of(r, shown)}));
      EXPECT_TRUE(unit()->words().empty()) << "nothing reaches the unit";
    }
  }
  EXPECT_FALSE(r7600::run_aborted());
}
