/*
 * Models the R7600 at the byte level behind its FTDI chip. receive() gathers the host's bytes into
 * little-endian 32-bit words, and word() applies each word to the model state (frequency,
 * attenuator, control, EEPROM, ADC, PLL registers, display) and collects any reply bytes.
 * receive() then queues those bytes with the acknowledge in out_ for take_output(), as the fault
 * and acknowledge settings allow. signal() and the ADC reading derive output power from freq_ and
 * code_. One mutex m_ guards all state: public methods lock it, while word(), the lcd_ helpers and
 * adc_reading_locked() expect the caller to hold it.
 */
#include "sim_r7600.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

#include "ftd2xx_devices.h"

namespace sim::r7600 {

namespace {
// Each shown line is the first 16 of its 40 display memory positions.
constexpr int kLcdColumns = 16;
constexpr int kLine2 = 0x40;
constexpr int kLineLength = 0x28;  // 40 characters of display memory per line
}  // namespace

// The EEPROM starts erased (0xFF at every address); 0x80 bytes of display memory hold any 7-bit
// address an instruction can set.
R7600::R7600() : eeprom_(kEepromSize, 0xFF), ddram_(0x80, ' ') {}

std::string R7600::description() const {
  std::lock_guard lock(m_);
  return chip_.description;
}

std::string R7600::serial_number() const {
  std::lock_guard lock(m_);
  return chip_.serial_number;
}

void R7600::receive(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(m_);
  for (std::uint8_t b : bytes) {
    in_.push_back(b);
    // Bytes accumulate across calls, so a word may arrive split over several receive() calls.
    if (in_.size() < 4) continue;
    // Least significant byte first: bytes 70 E8 03 00 give 0x0003E870, opcode 0x70, frequency 1000
    // MHz.
    std::uint32_t w = static_cast<std::uint32_t>(in_[0]) | static_cast<std::uint32_t>(in_[1]) << 8 |
                      static_cast<std::uint32_t>(in_[2]) << 16 | static_cast<std::uint32_t>(in_[3]) << 24;
    in_.clear();
    // Every complete word is logged and counted, including those a fault ignores.
    words_.push_back(w);
    ++received_;
    // With fault_from_ 3, words 1 to 3 are served and words 4 onward are ignored. lost_ack is left
    // out here because it touches one word only, below.
    if (fault_ != Fault::none && fault_ != Fault::lost_ack && received_ > fault_from_) {
      // Nothing is acted on; a garbled unit answers what is no acknowledge.
      if (fault_ == Fault::garbage) out_.insert(out_.end(), std::begin(kGarbage), std::end(kGarbage));
      continue;
    }
    std::vector<std::uint8_t> data;
    bool known = true;
    word(w, data, known);
    // An unknown opcode answers 0xEE alone, whatever the acknowledge mode.
    if (!known) {
      out_.push_back(kUnknownWord);
      continue;
    }
    // Only the word numbered fault_from_ + 1 loses its acknowledge; every word after it is
    // acknowledged again.
    if (fault_ == Fault::lost_ack && received_ == fault_from_ + 1) {
      out_.insert(out_.end(), data.begin(), data.end());  // taken; the acknowledge never comes
      continue;
    }
    switch (ack_mode_) {
      case AckMode::normal:
        out_.insert(out_.end(), data.begin(), data.end());
        out_.push_back(kAck);
        break;
      case AckMode::wrong:
        out_.insert(out_.end(), data.begin(), data.end());
        out_.push_back(wrong_ack_);
        break;
      // Drops the data bytes too, so in this mode an EEPROM or status read answers nothing at all.
      case AckMode::missing: break;
    }
  }
}

std::vector<std::uint8_t> R7600::take_output() {
  std::lock_guard lock(m_);
  // Hands over the queued bytes and empties the queue under one lock, so no answer is returned
  // twice.
  return std::exchange(out_, {});
}

bool R7600::attached() const {
  std::lock_guard lock(m_);
  // Unplugged once the answers to the words before the fault have been taken.
  return !(fault_ == Fault::unplugged && received_ >= fault_from_ && out_.empty());
}

FT_STATUS R7600::program(const FT_PROGRAM_DATA& d) {
  platform::ftd2xx::EepromValues v;
  std::string err;
  // Converted before the lock is taken; data that does not convert leaves the chip identity
  // unchanged.
  if (!platform::ftd2xx::eeprom_values(d, &v, &err)) return FT_INVALID_PARAMETER;
  std::lock_guard lock(m_);
  chip_.vendor_id = v.vendor_id;
  chip_.product_id = v.product_id;
  chip_.manufacturer = v.manufacturer;
  chip_.description = v.description;
  chip_.serial_number = v.serial_number;
  ++chip_.programmed;
  return FT_OK;
}

void R7600::word(std::uint32_t w, std::vector<std::uint8_t>& data, bool& known) {
  const std::uint32_t op = w & 0xFF;
  const std::uint8_t b1 = static_cast<std::uint8_t>(w >> 8);
  switch (op) {
    case 0x70:
      // Mask 0x600000 is bits 21 and 22: 0x00602A70 sets attenuator code 0x2A (42); otherwise all
      // of bits 8 to 31 become the frequency.
      if ((w & 0x600000u) == 0x600000u)
        code_ = b1 & 0x3F;  // six attenuator lines
      else
        freq_ = static_cast<int>(w >> 8);
      break;
    case 0x10: raw_ = w >> 8; break;
    case 0x60: control_ = b1; break;
    case 0x50:
      // 0x00 and 0x01 switch RF and still reach the display; 0x01 also clears it there.
      if (b1 == 0) rf_ = false;
      if (b1 == 1) rf_ = true;
      lcd_instruction(b1);
      break;
    case 0x51: lcd_data(b1); break;
    case 0x40: {
      const std::uint16_t addr = static_cast<std::uint16_t>(w >> 8);
      // Both the remote (4) and calibration (2) bits must be set; a refused write is still
      // acknowledged by receive().
      if ((control_ & 6) == 6) {
        eeprom_[addr] = static_cast<std::uint8_t>(w >> 24);
        ++eeprom_writes_;
      } else {
        ++refused_writes_;
      }
      break;
    }
    case 0xC0: data.push_back(eeprom_[static_cast<std::uint16_t>(w >> 8)]); break;
    case 0x20:
      adc_setting_ = (w >> 8) & 0x7FFFFFu;
      adc_flag_ = (w >> 31) != 0;
      break;
    case 0x90: {
      std::uint8_t s = 0;
      if (rf_) s |= 1;
      if (control_ & 4) s |= 2;
      if (control_ & 2) s |= 4;
      if (freq_ >= kMinMhz && freq_ <= kMaxMhz) s |= 8;
      if (status_byte_) data.push_back(s);
      break;
    }
    case 0xA0: {
      // Low nibble first: a reading of 2150 (0x866) answers 6, 6, 8.
      int r = adc_reading_locked();
      data.push_back(static_cast<std::uint8_t>(r & 0xF));
      data.push_back(static_cast<std::uint8_t>((r >> 4) & 0xF));
      data.push_back(static_cast<std::uint8_t>((r >> 8) & 0xF));
      break;
    }
    case 0x30: pll_band_ = w; break;
    case 0x00:
      // Bit 8 is tested before bit 9, so a word with both set counts as a count word.
      if (w & 0x100u) {
        pll_count_ = w;
        pll_count_seen_ = true;
      } else if (w & 0x200u) {
        pll_divider_ = w;
        if (pll_count_seen_) {
          // Divider code 1 gives 16; with N 100 and R 5 the unit tunes to 1605 MHz. A divider word
          // before any count word is stored but does not retune.
          const int divider = 8 << ((w >> 30) & 3);
          const int n = static_cast<int>(pll_count_ >> 16);
          const int r = static_cast<int>((pll_count_ >> 10) & 0x3F);
          freq_ = n * divider + r;
        }
      } else {
        pll_fixed_ = w;
      }
      break;
    default: known = false; break;
  }
}

void R7600::lcd_step() {
  // The address runs 0 to 0x27 and then jumps to 0x40 to 0x67, after which it wraps to 0; stepping
  // down walks the same path in reverse, so 0x40 goes to 0x27.
  if (increment_) {
    ++ac_;
    if (ac_ == kLineLength) ac_ = kLine2;
    if (ac_ >= kLine2 + kLineLength) ac_ = 0;
  } else {
    --ac_;
    if (ac_ < 0) ac_ = kLine2 + kLineLength - 1;
    if (ac_ == kLine2 - 1) ac_ = kLineLength - 1;
  }
}

void R7600::lcd_instruction(std::uint8_t b) {
  // Decoded by the highest set bit, so each test below applies only when every higher bit is
  // clear.
  if (b & 0x80) {
    ac_ = b & 0x7F;
    cgram_ = false;
  } else if (b & 0x40) {
    cgram_ = true;  // character generator memory: not kept
  } else if (b & 0x20) {
    // function set: interface width and lines, nothing to keep
  } else if (b & 0x10) {
    // Moves the cursor one step in the direction of bit 2 without changing the entry mode; display
    // shifts (bit 3 set) are ignored.
    if (!(b & 0x08)) {  // cursor move
      bool inc = increment_;
      increment_ = (b & 0x04) != 0;
      lcd_step();
      increment_ = inc;
    }
  } else if (b & 0x08) {
    display_on_ = (b & 0x04) != 0;
  } else if (b & 0x04) {
    increment_ = (b & 0x02) != 0;
  } else if (b & 0x02) {
    // Return home: the address goes back to 0 and display memory is kept.
    ac_ = 0;
  } else if (b & 0x01) {
    std::fill(ddram_.begin(), ddram_.end(), ' ');
    ac_ = 0;
    increment_ = true;
  }
}

void R7600::lcd_data(std::uint8_t b) {
  if (cgram_) return;
  // ac_ reaches at most 0x7F through a set-address instruction, which the 0x80-byte memory holds.
  if (ac_ >= 0 && ac_ < static_cast<int>(ddram_.size())) ddram_[static_cast<std::size_t>(ac_)] = b;
  lcd_step();
}

double R7600::max_power_dbm(double f) {
  // x runs from 0 at 700 MHz to 1 at 8000 MHz, so the maximum falls from 23 to 20 dBm, with a
  // ripple of ±0.6 dB repeating every 1700 MHz.
  const double x = (f - kMinMhz) / (kMaxMhz - kMinMhz);
  return 23.0 - 3.0 * x + 0.6 * std::sin(2.0 * std::numbers::pi * (f - kMinMhz) / 1700.0);
}

double R7600::attenuation_db(int code) {
  code = std::clamp(code, 0, 63);
  // Codes outside 0 to 63 are clamped first; code 20 gives 10 dB plus 0.12·sin(9).
  return 0.5 * code + 0.12 * std::sin(0.45 * code);
}

double R7600::output_power_dbm(double f, int code) { return max_power_dbm(f) - attenuation_db(code); }

RfSignal R7600::signal() const {
  std::lock_guard lock(m_);
  RfSignal s;
  s.freq_mhz = freq_;
  s.on = rf_ && freq_ >= kMinMhz && freq_ <= kMaxMhz;
  // -200 dBm stands for no output while RF is off or the PLL is unlocked.
  s.power_dbm = s.on ? output_power_dbm(freq_, code_) : -200.0;
  return s;
}

int R7600::adc_reading_locked() const {
  const bool on = rf_ && freq_ >= kMinMhz && freq_ <= kMaxMhz;
  if (!on) return 12;  // detector offset
  double p = output_power_dbm(freq_, code_);
  // 50 counts per dB above -40 dBm: 0 dBm reads 2000 and +23 dBm reads 3150; anything below -40
  // dBm reads 0.
  return std::clamp(static_cast<int>(std::lround((p + 40.0) * 50.0)), 0, 4095);
}

int R7600::adc_reading() const {
  std::lock_guard lock(m_);
  return adc_reading_locked();
}

int R7600::frequency_mhz() const {
  std::lock_guard lock(m_);
  return freq_;
}
int R7600::atten_code() const {
  std::lock_guard lock(m_);
  return code_;
}
bool R7600::rf_on() const {
  std::lock_guard lock(m_);
  return rf_;
}
int R7600::control() const {
  std::lock_guard lock(m_);
  return control_;
}
// Both this and cal_enabled() take the lock through control().
bool R7600::remote() const { return (control() & 4) != 0; }
bool R7600::cal_enabled() const { return (control() & 2) != 0; }
// Lock follows from the frequency range alone.
bool R7600::locked() const {
  int f = frequency_mhz();
  return f >= kMinMhz && f <= kMaxMhz;
}
std::uint32_t R7600::raw_level() const {
  std::lock_guard lock(m_);
  return raw_;
}
std::uint32_t R7600::adc_setting() const {
  std::lock_guard lock(m_);
  return adc_setting_;
}
bool R7600::adc_flag() const {
  std::lock_guard lock(m_);
  return adc_flag_;
}
std::vector<std::uint32_t> R7600::pll_registers() const {
  std::lock_guard lock(m_);
  return {pll_band_, pll_fixed_, pll_count_, pll_divider_};
}

std::uint8_t R7600::eeprom_at(std::uint16_t address) const {
  std::lock_guard lock(m_);
  return eeprom_[address];
}
std::vector<std::uint8_t> R7600::eeprom() const {
  std::lock_guard lock(m_);
  return eeprom_;
}
std::size_t R7600::eeprom_writes() const {
  std::lock_guard lock(m_);
  return eeprom_writes_;
}
std::size_t R7600::refused_eeprom_writes() const {
  std::lock_guard lock(m_);
  return refused_writes_;
}

void R7600::dump_eeprom(std::ostream& out, std::size_t first, std::size_t count) const {
  std::lock_guard lock(m_);
  if (first >= eeprom_.size()) return;
  const std::size_t end = std::min(eeprom_.size(), first + std::min(count, eeprom_.size()));
  char text[24];
  for (std::size_t a = first; a < end; a += 16) {
    std::snprintf(text, sizeof text, "%04zx:", a);
    out << text;
    for (std::size_t i = a; i < std::min(end, a + 16); ++i) {
      std::snprintf(text, sizeof text, " %02x", eeprom_[i]);
      out << text;
    }
    out << '\n';
  }
}

std::string R7600::lcd_line(int line) const {
  std::lock_guard lock(m_);
  if (line < 0 || line > 1) return {};
  // Off only hides the text; display memory keeps its contents for when it is switched on again.
  if (!display_on_) return std::string(kLcdColumns, ' ');
  const std::size_t start = line == 0 ? 0 : kLine2;
  return std::string(ddram_.begin() + static_cast<std::ptrdiff_t>(start),
                     ddram_.begin() + static_cast<std::ptrdiff_t>(start + kLcdColumns));
}

std::string R7600::lcd_text() const {
  auto cut = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  // Each line is read under its own lock, so a word applied between the two reads can show in the
  // second line only.
  return cut(lcd_line(0)) + "\n" + cut(lcd_line(1));
}

std::vector<std::uint32_t> R7600::words() const {
  std::lock_guard lock(m_);
  return words_;
}
void R7600::clear_words() {
  std::lock_guard lock(m_);
  words_.clear();
}

R7600::ChipIdentity R7600::chip() const {
  std::lock_guard lock(m_);
  return chip_;
}

void R7600::set_ack_mode(AckMode mode, std::uint8_t wrong_byte) {
  std::lock_guard lock(m_);
  ack_mode_ = mode;
  wrong_ack_ = wrong_byte;
}
void R7600::set_status_byte(bool sends) {
  std::lock_guard lock(m_);
  status_byte_ = sends;
}
void R7600::set_fault(Fault fault, std::size_t after) {
  std::lock_guard lock(m_);
  fault_ = fault;
  // Counted from the words received so far, so after counts words yet to come; Fault::none clears
  // the fault whatever after is.
  fault_from_ = received_ + after;
}

std::size_t R7600::words_received() const {
  std::lock_guard lock(m_);
  return received_;
}

void R7600::set_description(std::string description) {
  std::lock_guard lock(m_);
  chip_.description = std::move(description);
}
void R7600::set_serial_number(std::string serial) {
  std::lock_guard lock(m_);
  chip_.serial_number = std::move(serial);
}

// The EEPROM, chip identity, word log, received count, fault and acknowledge settings are left as
// they are.
void R7600::power_cycle() {
  std::lock_guard lock(m_);
  in_.clear();
  out_.clear();
  freq_ = 1000;
  code_ = 63;
  rf_ = false;
  control_ = 0;
  raw_ = adc_setting_ = 0;
  adc_flag_ = false;
  pll_band_ = pll_fixed_ = pll_count_ = pll_divider_ = 0;
  pll_count_seen_ = false;
  std::fill(ddram_.begin(), ddram_.end(), ' ');
  ac_ = 0;
  increment_ = true;
  display_on_ = false;
  cgram_ = false;
}

}  // namespace sim::r7600
