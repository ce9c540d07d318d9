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
constexpr CommandWord kAdcSetting = 0x20;        // value x 10 in bits 8-30, flag bit 31
constexpr CommandWord kStatusRead = 0x90;
constexpr CommandWord kAdcRead = 0xA0;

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
