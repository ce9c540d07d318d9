#pragma once
// The R7600's 32-bit command word: bits 0-7 the opcode, the upper bits its parameters. It goes
// on the wire least significant byte first.
#include <cstdint>

using CommandWord = std::uint32_t;

namespace r7600_word {

constexpr CommandWord kSetFrequency = 0x70;      // MHz in bits 8-31
constexpr CommandWord kSetAttenuator = 0x600070; // 0x70 with bits 21, 22; code in bits 8-15
constexpr CommandWord kRawLevel = 0x10;          // value in bits 8-31
constexpr CommandWord kControl = 0x60;           // control value in bits 8-15
constexpr CommandWord kRfOutput = 0x50;          // 1 on, 0 off in bits 8-15
constexpr CommandWord kLcd = 0x50;               // display byte in bits 8-15, bit 0 character data
constexpr CommandWord kEeprom = 0x40;            // bit 7 direction, address 8-23, data 24-31
constexpr CommandWord kEepromRead = 0x80;        // the direction bit of a read
constexpr CommandWord kAdcSetting = 0x20;        // value x 10 in bits 8-30, flag bit 31
constexpr CommandWord kStatusRead = 0x90;
constexpr CommandWord kAdcRead = 0xA0;
constexpr CommandWord kPllRegister = 0x00;       // PLL register words: 0x00 and 0x30
constexpr CommandWord kPllBand = 0x30;

// The data bytes of the unit's reply to a word, before its acknowledge 0x55, by opcode: none for
// a setting or a write; the status byte; the ADC reading as three bytes of one nibble each, least
// significant first; the EEPROM byte read. A status read may also be answered by the acknowledge
// alone (a unit that sends no status byte): the program only traces the byte.
struct ReplyLength {
  CommandWord opcode;
  int data_bytes;
  bool ack_alone = false;  // the acknowledge alone is a whole reply too
};
inline constexpr ReplyLength kReplyLengths[] = {
    {kSetFrequency, 0},           // and the attenuator word
    {kRawLevel, 0},
    {kControl, 0},
    {kRfOutput, 0},               // and an LCD instruction
    {kLcd | 1u, 0},               // an LCD character
    {kEeprom, 0},                 // a write
    {kEeprom | kEepromRead, 1},   // the byte read
    {kAdcSetting, 0},
    {kStatusRead, 1, true},
    {kAdcRead, 3},
    {kPllRegister, 0},
    {kPllBand, 0},
};
// A word whose opcode the table does not hold.
constexpr int kReplyLengthUnknown = -1;
constexpr const ReplyLength* ReplyOf(CommandWord word) {
  for (const ReplyLength& r : kReplyLengths)
    if (r.opcode == (word & 0xFFu)) return &r;
  return nullptr;
}
constexpr int ReplyDataBytes(CommandWord word) {
  const ReplyLength* r = ReplyOf(word);
  return r ? r->data_bytes : kReplyLengthUnknown;
}
// Whether the word's reply may be the acknowledge alone, short of its data bytes.
constexpr bool ReplyMayBeAckAlone(CommandWord word) {
  const ReplyLength* r = ReplyOf(word);
  return r && r->ack_alone;
}

// Control values.
constexpr int kControlLocal = 0;
constexpr int kControlCalEnable = 2;
constexpr int kControlRemote = 4;

// Named words.
constexpr CommandWord kGoToRemote = 0x00000460;
constexpr CommandWord kEnableCal = 0x00000660;
constexpr CommandWord kDisableCal = 0x00000460;
constexpr CommandWord kRfOn = 0x00000150;
constexpr CommandWord kRfOff = 0x00000050;
constexpr CommandWord kLocal = 0x00000060;

}  // namespace r7600_word
