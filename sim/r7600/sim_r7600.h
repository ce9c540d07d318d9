#pragma once
// The simulated R7600 synthesizer behind its FTDI chip.
//
// The host sends 32-bit command words, least significant byte (the opcode) first; the unit
// answers every word with its data bytes and the acknowledge byte 0x55:
//   0x70  frequency in MHz in bits 8-31; with bits 21 and 22 set: attenuator code (bits 8-13)
//   0x10  raw level (bits 8-31), kept
//   0x60  control value (bits 8-15): 4 remote, 2 calibration enable, 0 local
//   0x50  byte in bits 8-15 to the display as an instruction; 0x00 also switches RF off and
//         0x01 (which is also the display's clear instruction) switches RF on
//   0x51  byte in bits 8-15 to the display as a character
//   0x40  EEPROM write: address bits 8-23, data bits 24-31; taken only in remote operation with
//         calibration enabled (else acknowledged and refused)
//   0xC0  EEPROM read (direction bit 7 set): answers the byte at the address
//   0x20  ADC setting: value x 10 in bits 8-30, flag in bit 31, kept
//   0x90  status: answers one byte: bit 0 RF on, 1 remote, 2 calibration enabled, 3 PLL locked
//         (a unit set so answers its acknowledge alone: set_status_byte)
//   0xA0  ADC read: answers the 12-bit detector reading as three bytes of one nibble each,
//         least significant first
//   0x00, 0x30  PLL register words (band, 0x2800, count N x 65536 + R x 1024 + 0x100, divider
//         with the divider code in bits 30-31); the divider word tunes to N x divider + R
//   any other opcode: answers the single byte 0xEE and no acknowledge.
// Faults (set_fault), each from a given word on: deaf (takes no word, answers nothing), garbage
// (takes no word, answers two bytes that are no acknowledge) and unplugged (gone from the bus:
// the host's writes and reads fail, the device is no longer listed); and lost_ack, at that one
// word: it is taken and its data answered, its acknowledge is lost, later words go as usual.
// Output power: a frequency-dependent maximum (about +23 dBm at 700 MHz down to about +20 dBm
// at 8000 MHz, with ripple) less 0.5 dB per attenuator code and a small non-linearity; nothing
// while RF is off or the PLL is not locked (outside 700 to 8000 MHz).
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "ftdi_sim.h"
#include "rf_signal.h"

namespace sim::r7600 {

enum class AckMode { normal, missing, wrong };
enum class Fault { none, deaf, garbage, unplugged, lost_ack };

class R7600 : public sim::ftdi::Device, public sim::SignalSource {
 public:
  static constexpr const char* kDescription = "QRX-R7600 Synthesizer";
  static constexpr std::uint8_t kAck = 0x55;
  static constexpr std::uint8_t kUnknownWord = 0xEE;
  static constexpr std::size_t kEepromSize = 65536;
  static constexpr int kMinMhz = 700, kMaxMhz = 8000;

  R7600();

  // sim::ftdi::Device
  std::string description() const override;
  std::string serial_number() const override;
  void receive(std::span<const std::uint8_t> bytes) override;
  std::vector<std::uint8_t> take_output() override;
  FT_STATUS program(const FT_PROGRAM_DATA& data) override;
  bool attached() const override;

  // SignalSource: what the RF output puts out now.
  RfSignal signal() const override;

  // The physical model.
  static double max_power_dbm(double freq_mhz);
  static double attenuation_db(int code);
  static double output_power_dbm(double freq_mhz, int code);

  // State.
  int frequency_mhz() const;
  int atten_code() const;
  bool rf_on() const;
  int control() const;
  bool remote() const;
  bool cal_enabled() const;
  bool locked() const;
  std::uint32_t raw_level() const;
  std::uint32_t adc_setting() const;
  bool adc_flag() const;
  int adc_reading() const;
  std::vector<std::uint32_t> pll_registers() const;  // the last band, 0x2800, count and divider words

  // EEPROM (erased: 0xFF).
  std::uint8_t eeprom_at(std::uint16_t address) const;
  std::vector<std::uint8_t> eeprom() const;
  std::size_t eeprom_writes() const;
  std::size_t refused_eeprom_writes() const;
  // Hex dump, 16 bytes a line: "0580: 00 01 ...".
  void dump_eeprom(std::ostream& out, std::size_t first = 0, std::size_t count = kEepromSize) const;

  // The two 16-character display lines as shown (blank while the display is off), and both
  // lines with trailing blanks cut, joined by a line feed.
  std::string lcd_line(int line) const;
  std::string lcd_text() const;

  // Every word received, in order.
  std::vector<std::uint32_t> words() const;
  void clear_words();

  // What FT_EE_Program wrote into the chip.
  struct ChipIdentity {
    int vendor_id = 0x0403;
    int product_id = 0x6001;
    std::string manufacturer = "Zorvane";
    std::string description = kDescription;
    std::string serial_number = "R7600-0001";
    int programmed = 0;  // times programmed
  };
  ChipIdentity chip() const;

  // Faults and bench settings.
  void set_ack_mode(AckMode mode, std::uint8_t wrong_byte = 0xAA);
  // false: a status read is answered by the acknowledge alone, no status byte before it.
  void set_status_byte(bool sends);
  // The next `after` words are served as usual, the fault strikes from the word after them
  // (unplugged: once the answer to the last of them has been taken; lost_ack: at that word
  // only). Fault::none clears it.
  void set_fault(Fault fault, std::size_t after = 0);
  // What a garbled unit answers in place of a word's answer.
  static constexpr std::uint8_t kGarbage[2] = {0xDE, 0xAD};
  // Words the unit received since it was made (clear_words does not reset it).
  std::size_t words_received() const;
  void set_description(std::string description);
  void set_serial_number(std::string serial);
  // Back to the state at power-on (the EEPROM and the chip keep their contents).
  void power_cycle();

 private:
  void word(std::uint32_t w, std::vector<std::uint8_t>& data, bool& known);
  void lcd_instruction(std::uint8_t b);
  void lcd_data(std::uint8_t b);
  void lcd_step();
  int adc_reading_locked() const;

  mutable std::mutex m_;
  std::vector<std::uint8_t> in_;   // bytes of a word not complete yet
  std::vector<std::uint8_t> out_;  // answers not taken yet
  std::vector<std::uint32_t> words_;
  AckMode ack_mode_ = AckMode::normal;
  std::uint8_t wrong_ack_ = 0xAA;
  bool status_byte_ = true;
  Fault fault_ = Fault::none;
  std::size_t fault_from_ = 0;  // the fault strikes words past this many received
  std::size_t received_ = 0;
  ChipIdentity chip_;

  int freq_ = 1000;
  int code_ = 63;
  bool rf_ = false;
  int control_ = 0;
  std::uint32_t raw_ = 0;
  std::uint32_t adc_setting_ = 0;
  bool adc_flag_ = false;
  std::uint32_t pll_band_ = 0, pll_fixed_ = 0, pll_count_ = 0, pll_divider_ = 0;
  bool pll_count_seen_ = false;

  std::vector<std::uint8_t> eeprom_;
  std::size_t eeprom_writes_ = 0, refused_writes_ = 0;

  // HD44780-style display controller.
  std::vector<std::uint8_t> ddram_;
  int ac_ = 0;
  bool increment_ = true;
  bool display_on_ = false;
  bool cgram_ = false;
};

// A foreign FTDI device: lists its own description, takes every byte and never answers.
class ForeignDevice : public sim::ftdi::Device {
 public:
  explicit ForeignDevice(std::string description = "FT232R USB UART") : desc_(std::move(description)) {}
  std::string description() const override { return desc_; }
  std::string serial_number() const override { return "A1B2C3D4"; }
  void receive(std::span<const std::uint8_t> bytes) override { received += bytes.size(); }
  std::vector<std::uint8_t> take_output() override { return {}; }
  std::size_t received = 0;

 private:
  std::string desc_;
};

}  // namespace sim::r7600
