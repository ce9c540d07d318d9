/*
 * Writes the synthesizer's attenuation table into its EEPROM one byte at a time. SlotOk and
 * ColumnOk show a popup and refuse an out-of-range slot or column before anything is sent.
 * WriteAttenToEEPROM2 turns a slot and a column into an address and sends one EEPROM write word.
 * ClearSlotRow, ClearSlotRows and BackfillAttenStates loop over it and stop at the first word that
 * fails; they also consult LinkFailed, so a held link whose acknowledge went missing ends the run.
 * WriteAttenToEEPROM stores a code together with a value derived from an ADC reading, 0x2000 above
 * it.
 */
#include "AttenTable.h"

#include <cmath>
#include <cstdio>

#include "FTDIPanel.h"
#include "PrintSub.h"
#include "R7600Control.h"

namespace {

// Formats two values into a 128-byte line, truncated if longer, and prints it.
void status(const char* fmt, unsigned a, unsigned b) {
  char line[128];
  std::snprintf(line, sizeof line, fmt, a, b);
  PrintSub(line);
}

constexpr const char* kWriteLine = "Write to EEPROM, addr = '%x'  atten = '%x'\n";

// A table word that did not get through: not written, or it failed the held link (it went out,
// its acknowledge did not come: *unanswered).
bool table_word_failed(int result, bool* unanswered) {
  // WriteDevice returns 0 once a word is sent, so a result of 0 still counts as a failure when the
  // held link has failed: that is a word whose acknowledge was lost. A result of -1 means the word
  // was never written.
  if (result == 0 && !LinkFailed()) return false;
  if (unanswered) *unanswered = result == 0;
  return true;
}

}  // namespace

int AttenTable::Column(double powerDbm) {
  // Example: -3 dBm gives 2 × |-3 - 21.5| = 49, so column 49. 21.2 dBm gives 0.6, which truncates
  // to column 0. Powers above 21.5 fold back through the absolute value.
  const double c = 2.0 * std::fabs(powerDbm - kTopDbm);
  // Any distance of 86 or more, such as -25 dBm giving 93, clamps to the last column before the
  // cast.
  if (!(c < kLastColumn)) return kLastColumn;  // also NaN
  return static_cast<int>(c);
}

bool AttenTable::SlotOk(const char* op, int slotMhz) {
  if (slotMhz >= kFirstSlotMhz && slotMhz <= kLastSlotMhz) return true;
  char line[160];
  std::snprintf(line, sizeof line, "%s: slot %d MHz is outside %d to %d MHz (rows %d to %d)\n", op, slotMhz,
                kFirstSlotMhz, kLastSlotMhz, kFirstRow, kLastRow);
  MessagePopup("Error", line);
  return false;
}

bool AttenTable::ColumnOk(const char* op, int column) {
  if (column >= 0 && column <= kLastColumn) return true;
  char line[128];
  std::snprintf(line, sizeof line, "%s: column %d is outside 0 to %d\n", op, column, kLastColumn);
  MessagePopup("Error", line);
  return false;
}

bool AttenTable::SlotsOk(const char* op, int firstSlotMhz, int lastSlotMhz) {
  // An empty range (last below first) passes unchecked, so nothing is written. Otherwise only the
  // two ends are checked, and every slot between them lies inside those bounds.
  return lastSlotMhz < firstSlotMhz || (SlotOk(op, firstSlotMhz) && SlotOk(op, lastSlotMhz));
}

int WriteAttenToEEPROM2(unsigned short column, int slotMhz, int code, int) {
  if (!AttenTable::SlotOk("WriteAttenToEEPROM2", slotMhz) || !AttenTable::ColumnOk("WriteAttenToEEPROM2", column))
    return -1;
  // Example: slot 704 MHz, column 5 gives (0x2C0 & 0x1FC0) << 1 = 1408, plus 5, so address 0x585,
  // which is row 11 × 128 + 5.
  const unsigned short address = AttenTable::Address(slotMhz, column);
  const unsigned char byte = static_cast<unsigned char>(code & 0xFF);
  char reply[kReplyTextSize] = {0};
  // This fails both when the word did not go out and when a held link had already failed.
  if (EEPROM_Access(0, address, byte, reply, sizeof reply) != 0) return -1;
  if (debug) status(kWriteLine, address, byte);
  return 0;
}

int ClearSlotRow(int slotMhz, int* taken, bool* unanswered) {
  if (taken) *taken = 0;
  if (unanswered) *unanswered = false;
  if (!AttenTable::SlotOk("ClearSlotRow", slotMhz)) return -1;
  // The row is written only after tuning. If tuning left the held link failed, nothing of the row
  // is sent.
  UpdateFreq(slotMhz);
  if (LinkFailed()) return -1;
  for (int c = 0; c <= AttenTable::kLastColumn; ++c) {
    if (table_word_failed(WriteAttenToEEPROM2(static_cast<unsigned short>(c), slotMhz, 0, 0), unanswered)) return -1;
    // Counts only words whose write and acknowledge both succeeded, so on a failure *taken names
    // the first column not confirmed.
    if (taken) ++*taken;
  }
  return 0;
}

int ClearSlotRows(int firstSlotMhz, int lastSlotMhz, const ClearedRow& cleared) {
  // Example: 640 to 767 MHz gives 127 / 64 + 1 = 2 slots, 640 and 704. A last below first gives 0.
  const int slots = lastSlotMhz >= firstSlotMhz ? (lastSlotMhz - firstSlotMhz) / AttenTable::kSlotMhz + 1 : 0;
  if (!AttenTable::SlotsOk("ClearSlotRows", firstSlotMhz, lastSlotMhz)) return -1;
  for (int s = 0; s < slots; ++s) {
    const int slot = firstSlotMhz + AttenTable::kSlotMhz * s;
    int taken = 0;
    bool unanswered = false;
    const int r = ClearSlotRow(slot, &taken, &unanswered);
    // The callback hears of the failing slot before the early return, so the caller sees how far
    // that row got.
    if (cleared) cleared(slot, taken, unanswered);
    if (r != 0) return -1;
  }
  return 0;
}

int Write_3F_To_EEPROM(int, int firstSlotMhz, int lastSlotMhz, double) {
  return ClearSlotRows(firstSlotMhz, lastSlotMhz);
}

int BackfillAttenStates(unsigned short column, int slotMhz, int code, int* taken, bool* unanswered) {
  if (taken) *taken = 0;
  if (unanswered) *unanswered = false;
  if (!AttenTable::SlotOk("BackfillAttenStates", slotMhz) || !AttenTable::ColumnOk("BackfillAttenStates", column))
    return -1;
  if (debug) PrintSub("Backfill memory atten values:\n");
  // The starting column itself is not written. Example: column 5 with code 3 writes column 4 = 2,
  // column 3 = 1, column 2 = 0, then stops at code 0. Column 2 with code 9 writes column 1 = 8 and
  // column 0 = 7, then stops at column 0.
  int c = column, k = code;
  while (k > 0 && c > 0) {
    --k;
    --c;
    if (table_word_failed(WriteAttenToEEPROM2(static_cast<unsigned short>(c), slotMhz, k, 0), unanswered)) return -1;
    if (taken) ++*taken;
  }
  if (debug) PrintSub("Done Backfill:\n");
  return 0;
}

int WriteAttenToEEPROM(int frequency, int code) {
  // The shift divides by four, so frequencies 4n to 4n+3 share one address.
  const int address = frequency >> 2;
  // Both addresses, the code's and the ADC value's 0x2000 above it, in the 16-bit address space.
  if (address < 0 || address + 0x2000 > 0xFFFF) {
    char line[160];
    // The bound shown is the largest frequency whose address plus 0x2000 still fits in 16 bits.
    std::snprintf(line, sizeof line, "WriteAttenToEEPROM: frequency %d is outside 0 to %d\n", frequency,
                  ((0xFFFF - 0x2000) << 2) + 3);
    MessagePopup("Error", line);
    return -1;
  }
  char reply[kReplyTextSize] = {0};
  // Its result is not looked at. The function goes on to the ADC read either way.
  EEPROM_Access(0, address, static_cast<unsigned char>(code & 0xFF), reply, sizeof reply);
  if (debug) status(kWriteLine, static_cast<unsigned>(address), static_cast<unsigned>(code));

  char adc[kReplyTextSize] = {0};
  // The reply text holds each of the ADC reply's three data bytes rendered in hex.
  WriteDevice(r7600_word::kAdcRead, adc, sizeof adc);
  const unsigned char c0 = static_cast<unsigned char>(adc[0]), c1 = static_cast<unsigned char>(adc[1]),
                      c2 = static_cast<unsigned char>(adc[2]);
  if (debug) {
    char line[128];
    std::snprintf(line, sizeof line, "Read from ADC:freq %d,   %x %x %x \n", frequency, c0, c1, c2);
    PrintSub(line);
  }
  // Low four bits of each of the first three characters, the first least significant.
  const unsigned temp = (c0 & 0xFu) | (c1 & 0xFu) << 4 | (c2 & 0xFu) << 8;
  // Example: the characters '4', '2', '1' give temp 0x124 = 292, and 292 >> 3 = 36 (0x24) is
  // stored.
  const unsigned char value = static_cast<unsigned char>((temp >> 3) & 0xFF);
  if (debug) status("Write to EEPROM: freq %x,  shifted 3 bits from temp %x (hex) \n", static_cast<unsigned>(address + 0x2000), value);
  // The derived value lands 0x2000 above the code's address. This write's result is not looked at
  // either.
  EEPROM_Access(0, address + 0x2000, value, reply, sizeof reply);
  return 0;
}
