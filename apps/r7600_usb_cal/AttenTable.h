#pragma once
// The R7600's EEPROM attenuation table: for every 64-MHz slot (one row of 128 bytes) and every
// output power from +21.5 dBm down to −21.5 dBm in 0.5-dB steps (columns 0 … 86), the code of
// its 6-bit output attenuator (0.5 dB per code). Written one byte at a time with EEPROM words;
// never read back.
#include <functional>

struct AttenTable {
  static constexpr int kSlotMhz = 64;
  static constexpr int kRowBytes = 128;
  static constexpr int kColumns = 87;  // 0 … 86; 87 … 127 are never written
  static constexpr int kLastColumn = kColumns - 1;
  static constexpr int kFirstRow = 10;   // 700 MHz
  static constexpr int kLastRow = 125;   // 8000 MHz
  static constexpr double kTopDbm = 21.5;
  static constexpr double kStepDb = 0.5;

  // Row of a slot's start frequency.
  static constexpr int Row(int slotMhz) { return slotMhz / kSlotMhz; }
  // Byte address of a slot's column, in 16 bits: 128 × row + column below 8192 MHz.
  static constexpr unsigned short Address(int slotMhz, unsigned short column) {
    return static_cast<unsigned short>(((static_cast<unsigned>(slotMhz) & 0x1FC0u) << 1) + (column & 0x7Fu));
  }
  // Column of an output power: trunc(2 × |p − 21.5|), at most 86.
  static int Column(double powerDbm);
  // The slot frequencies of rows 10 … 125.
  static constexpr int kFirstSlotMhz = kFirstRow * kSlotMhz;
  static constexpr int kLastSlotMhz = (kLastRow + 1) * kSlotMhz - 1;
  // Whether a slot and a column lie in the table; else false after "Error" / "OP: slot N MHz is
  // outside 640 to 8063 MHz (rows 10 to 125)\n" or "OP: column N is outside 0 to 86\n", so that
  // the operation refuses them before anything is sent.
  static bool SlotOk(const char* op, int slotMhz);
  static bool ColumnOk(const char* op, int column);
  // The slots first … last: both ends when the range holds a slot (an empty one writes nothing).
  static bool SlotsOk(const char* op, int firstSlotMhz, int lastSlotMhz);
};

// Writes the low 8 bits of the code at the slot's column. 0, or −1 when the word was not written
// (or the slot or the column is outside the table). The fourth argument has no effect.
int WriteAttenToEEPROM2(unsigned short column, int slotMhz, int code, int unused);
// The operations below refuse a slot or a column outside the table with its popup (SlotOk,
// ColumnOk) and −1, before anything is sent.
// Clears one slot's row (tuning to the slot first): code 0 in columns 0 … 86, in column order.
// 0, or −1 at the first word that was not written (or failed the held link): the rest of the
// row is left as it was. *taken (may be null): the table words the unit acknowledged, columns
// 0 … *taken − 1; *unanswered (may be null): the word of column *taken went out, but its
// acknowledge did not come (the unit may have written it).
int ClearSlotRow(int slotMhz, int* taken = nullptr, bool* unanswered = nullptr);
// Told after each slot's clearing (whole or not): the slot, the columns the unit took, and
// whether the next column's word went out unacknowledged.
using ClearedRow = std::function<void(int slotMhz, int taken, bool unanswered)>;
// Clears the rows of the slots first … last, slot by slot (ClearSlotRow). 0, or −1 at the first
// word that was not written: the later rows are left as they were. cleared (may be empty) is
// told of each slot reached, the failed one too.
int ClearSlotRows(int firstSlotMhz, int lastSlotMhz, const ClearedRow& cleared = {});
// The rows of a band's slots cleared (ClearSlotRows, whose popup refuses a slot outside the
// table). The band and the power have no effect.
int Write_3F_To_EEPROM(int band, int firstSlotMhz, int lastSlotMhz, double startPower);
// Fills the columns above a slot's first levelled column: column c − j gets code − j, until
// column 0 or code 0 has been written. 0, or −1 at the first word that was not written (or failed
// the held link). *taken (may be null): the words the unit took, columns c − 1 … c − *taken;
// *unanswered (may be null): the word of column c − *taken − 1 went out unacknowledged.
int BackfillAttenStates(unsigned short column, int slotMhz, int code, int* taken = nullptr,
                        bool* unanswered = nullptr);
// The older table writer (not called): the code at frequency div 4, and a value derived from the
// ADC reading at that address + 0x2000. 0, or −1 after a popup (nothing sent) for a frequency
// whose addresses leave the 16-bit address space.
int WriteAttenToEEPROM(int frequency, int code);
