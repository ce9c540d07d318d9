// The simulated R7600: its words and answers, the physical model, the display, the bench
// options and the TCP server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cmath>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "clock.h"
#include "ftd2xx_devices.h"
#include "r7600_bench.h"
#include "r7600_tcp_server.h"
#include "sim_r7600.h"

using sim::r7600::AckMode;
using sim::r7600::R7600;
namespace ft = platform::ftd2xx;

namespace {

// Splits the word into four bytes, least significant first, so 0x0002BC70 goes out as 70 BC 02 00,
// feeds them in one call and returns what the unit has queued in answer.
std::vector<std::uint8_t> send(R7600& u, std::uint32_t w) {
  std::uint8_t b[4] = {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                       static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24)};
  u.receive(b);
  // Each case below compares this with one word's reply alone, so the output must come back
  // emptied by each take, or earlier replies would pile into later ones.
  return u.take_output();
}

using Bytes = std::vector<std::uint8_t>;

}  // namespace

// One unit serves every case in turn and its state builds up, so the order matters: the status
// read expects 0x0F only because the remote-and-calibration word and the RF-on word come before
// it.
TEST(SimR7600, EveryWordIsAnsweredWithItsDataAndTheAcknowledge) {
  R7600 u;
  struct Case {
    const char* what;
    std::uint32_t word;
    Bytes reply;
  };
  const Case cases[] = {
      {"remote + cal enable", 0x00000660, {0x55}},
      {"frequency 700", 0x0002BC70, {0x55}},
      {"attenuator 13", 0x00600D70, {0x55}},
      {"raw level", 0x00123410, {0x55}},
      {"RF on", 0x00000150, {0x55}},
      {"EEPROM write 0x0D at 0x0A09", 0x0D0A0940, {0x55}},
      {"EEPROM read 0x0A09", 0x000A09C0, {0x0D, 0x55}},
      {"ADC setting", 0x80003220, {0x55}},
      {"status: RF on, remote, cal, locked", 0x00000090, {0x0F, 0x55}},
      {"LCD character", 0x00004151, {0x55}},
      {"PLL band word", 0x00003030, {0x55}},
      {"unknown opcode", 0x00000033, {0xEE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(send(u, c.word), c.reply);
  }
  // The frequency sits in the bytes above the opcode: 0x0002BC70 >> 8 is 0x2BC, which is 700.
  EXPECT_EQ(u.frequency_mhz(), 700);
  // Likewise 0x00600D70 carries 0x0D in its second byte, giving code 13.
  EXPECT_EQ(u.atten_code(), 13);
  EXPECT_EQ(u.raw_level(), 0x1234u);
  // Besides the opcode 0x20 and the setting 0x32, the ADC word's only other set bit is bit 31, and
  // the flag is expected set.
  EXPECT_EQ(u.adc_setting(), 0x32u);
  EXPECT_TRUE(u.adc_flag());
  EXPECT_TRUE(u.rf_on());
  EXPECT_TRUE(u.remote());
  EXPECT_TRUE(u.cal_enabled());
  EXPECT_EQ(u.eeprom_at(0x0A09), 0x0D);
  // The unknown opcode, answered 0xEE, is still recorded, so all twelve words count.
  EXPECT_EQ(u.words().size(), std::size(cases));
}

// A word is served only once all four of its bytes have come; the leftover bytes of a split word
// wait for the next receive.
TEST(SimR7600, WordsMayArriveInPieces) {
  R7600 u;
  // The first four bytes form 0x001F4070, whose frequency field 0x1F40 is 8000; the last two begin
  // 0x00000460.
  const std::uint8_t bytes[] = {0x70, 0x40, 0x1F, 0x00, 0x60, 0x04};
  u.receive(std::span(bytes, 1));
  u.receive(std::span(bytes + 1, 5));  // the rest of the first word and half of the next
  // One acknowledge only: the second word is still two bytes short here.
  EXPECT_EQ(u.take_output(), Bytes{0x55});
  EXPECT_EQ(u.frequency_mhz(), 8000);
  const std::uint8_t rest[] = {0x00, 0x00};
  u.receive(rest);
  EXPECT_EQ(u.take_output(), Bytes{0x55});
  // 0x0460 >> 8 leaves a control value of 4.
  EXPECT_EQ(u.control(), 4);
}

// Every write is acknowledged 0x55 whether it is taken or not, so only the write counter and the
// EEPROM show a refusal.
TEST(SimR7600, EepromWritesNeedRemoteWithCalibrationEnabled) {
  R7600 u;
  EXPECT_EQ(u.eeprom_at(0x0589), 0xFF);  // erased
  // Data in the top byte, address in the middle two bytes, opcode 0x40 in the lowest.
  const std::uint32_t write = 0x14058940;  // 0x14 at 0x0589
  struct Step {
    std::uint32_t control_word;
    bool taken;
  };
  // Control bits 0x04 and 0x02 alone are each refused; only 0x06, with both, lets the write
  // through.
  const Step steps[] = {{0x00000060, false}, {0x00000460, false}, {0x00000260, false}, {0x00000660, true}};
  for (const auto& s : steps) {
    send(u, s.control_word);
    // Counted after the control word, so only the write itself can move the counter.
    std::size_t before = u.eeprom_writes();
    EXPECT_EQ(send(u, write), Bytes{0x55});
    EXPECT_EQ(u.eeprom_writes() - before, s.taken ? 1u : 0u) << std::hex << s.control_word;
  }
  EXPECT_EQ(u.eeprom_at(0x0589), 0x14);
  // One refusal for each of the first three steps.
  EXPECT_EQ(u.refused_eeprom_writes(), 3u);

  std::ostringstream dump;
  // Sixteen bytes from 0x0580 put address 0x0589 in the tenth column.
  u.dump_eeprom(dump, 0x0580, 16);
  EXPECT_EQ(dump.str(), "0580: ff ff ff ff ff ff ff ff ff 14 ff ff ff ff ff ff\n");
  std::ostringstream none;
  // A start at the end of the EEPROM prints nothing, not even a newline.
  u.dump_eeprom(none, R7600::kEepromSize, 16);
  EXPECT_EQ(none.str(), "");
}

// The acknowledge mode alters only the acknowledge byte and leaves each word's effect alone.
TEST(SimR7600, AcknowledgeFaults) {
  R7600 u;
  u.set_ack_mode(AckMode::missing);
  // In missing mode a status read yields no bytes at all, data byte included.
  EXPECT_EQ(send(u, 0x00000090), Bytes{});
  u.set_ack_mode(AckMode::wrong);
  EXPECT_EQ(send(u, 0x00000460), Bytes{0xAA});
  u.set_ack_mode(AckMode::wrong, 0x05);
  // Only the last byte is checked, since a status read puts its data byte first; the second
  // argument picks the wrong byte, 0xAA without it.
  EXPECT_EQ(send(u, 0x00000090).back(), 0x05);
  u.set_ack_mode(AckMode::normal);
  EXPECT_EQ(send(u, 0x00000460), Bytes{0x55});
}

// Each case runs on a fresh unit; words sent before set_fault do not count toward its number.
TEST(SimR7600, FaultsStrikeFromTheWordAfterTheGivenCount) {
  using sim::r7600::Fault;
  struct Case {
    const char* what;
    Fault fault;
    Bytes reply;  // to the word the fault strikes
    bool attached;
  };
  const Case cases[] = {
      {"deaf", Fault::deaf, {}, true},
      {"garbage", Fault::garbage, {0xDE, 0xAD}, true},
      {"unplugged (its host calls fail before a byte reaches it)", Fault::unplugged, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    R7600 u;
    send(u, 0x00000660);  // before the fault is set: not counted against it
    u.set_fault(c.fault, 2);
    // The first of the two words still served in full.
    EXPECT_EQ(send(u, 0x0002BC70), Bytes{0x55});
    EXPECT_TRUE(u.attached());
    EXPECT_EQ(send(u, 0x14058940), Bytes{0x55});  // 0x14 at 0x0589: the last word served
    // An unplugged unit detaches as soon as its last served word is answered, before another word
    // arrives.
    EXPECT_EQ(u.attached(), c.attached);
    EXPECT_EQ(send(u, 0x15058A40), c.reply);  // 0x15 at 0x058A: not taken
    EXPECT_EQ(send(u, 0x00000090), c.reply);
    EXPECT_EQ(u.eeprom_at(0x0589), 0x14);
    EXPECT_EQ(u.eeprom_at(0x058A), 0xFF);
    // Struck words are still counted: the word before the fault, the two served and the two struck
    // make five.
    EXPECT_EQ(u.words_received(), 5u);
    u.set_fault(Fault::none);
    EXPECT_TRUE(u.attached());
    // Clearing the fault restores the unit: 0x0E is remote, calibration and locked, without RF on,
    // since no RF-on word was sent.
    EXPECT_EQ(send(u, 0x00000090), (Bytes{0x0E, 0x55}));
  }
}

// Unlike the other faults, lost_ack strikes one word only, and that word still takes effect.
TEST(SimR7600, ALostAcknowledgeStrikesOneWordThatIsTakenAllTheSame) {
  R7600 u;
  send(u, 0x00000660);
  u.set_fault(sim::r7600::Fault::lost_ack, 1);
  EXPECT_EQ(send(u, 0x0002BC70), Bytes{0x55});
  EXPECT_EQ(send(u, 0x14058940), Bytes{});          // 0x14 at 0x0589: written, not acknowledged
  EXPECT_EQ(send(u, 0x00000090), (Bytes{0x0E, 0x55}));  // later words as usual
  EXPECT_EQ(u.eeprom_at(0x0589), 0x14);
  // At a read, the data come and the acknowledge does not.
  u.set_fault(sim::r7600::Fault::lost_ack, 0);
  // The read's data byte arrives alone; the repeat, no longer struck, comes whole.
  EXPECT_EQ(send(u, 0x000589C0), Bytes{0x14});
  EXPECT_EQ(send(u, 0x000589C0), (Bytes{0x14, 0x55}));
  EXPECT_TRUE(u.attached());
}

// 0x09 is RF on and locked, the same bits as in the 0x0F case without remote and calibration.
TEST(SimR7600, AUnitWithoutAStatusByteAnswersAStatusReadByItsAcknowledge) {
  R7600 u;
  send(u, 0x00000150);
  EXPECT_EQ(send(u, 0x00000090), (Bytes{0x09, 0x55}));  // RF on, locked
  u.set_status_byte(false);
  EXPECT_EQ(send(u, 0x00000090), Bytes{0x55});
  // The EEPROM at 0x0589 is still erased here, so the read keeps its 0xFF data byte.
  EXPECT_EQ(send(u, 0x000589C0), (Bytes{0xFF, 0x55}));  // other reads keep their data
  u.set_ack_mode(AckMode::wrong);
  // With no status byte, a wrong acknowledge leaves 0xAA as the whole reply.
  EXPECT_EQ(send(u, 0x00000090), Bytes{0xAA});
}

// The signal is computed from the unit's current state each time it is asked for, so each word
// sent shows at once.
TEST(SimR7600, OutputFollowsFrequencyAttenuatorAndRf) {
  R7600 u;
  EXPECT_FALSE(u.signal().on);  // RF off at power-on
  send(u, 0x00000150);
  send(u, 0x0002BC70);  // 700 MHz
  send(u, 0x00600070);  // code 0
  sim::RfSignal s = u.signal();
  EXPECT_TRUE(s.on);
  EXPECT_EQ(s.freq_mhz, 700);
  // With RF on at 700 MHz and code 0, the output is the full 23 dBm.
  EXPECT_NEAR(s.power_dbm, 23.0, 0.01);
  send(u, 0x00602070);  // code 32: 16 dB down, within the non-linearity
  EXPECT_NEAR(u.signal().power_dbm, 23.0 - 16.0, 0.15);
  // The same opcode with a zero control byte turns RF off.
  send(u, 0x00000050);
  EXPECT_FALSE(u.signal().on);
  send(u, 0x00000150);
  send(u, 0x00232870);  // 9000 MHz: beyond the PLL
  EXPECT_FALSE(u.signal().on);
  // The output is off whenever the PLL has no lock, even with RF on.
  EXPECT_FALSE(u.locked());

  // The maximum stays about +20 to +23.6 dBm; every code lowers the output.
  for (int f = 700; f <= 8000; f += 64) {
    double m = R7600::max_power_dbm(f);
    EXPECT_GT(m, 19.0);
    EXPECT_LT(m, 24.0);
    // Strictly lower at each step, so no code may repeat or undo the one before it.
    for (int c = 1; c <= 63; ++c) EXPECT_LT(R7600::output_power_dbm(f, c), R7600::output_power_dbm(f, c - 1));
  }
  // Sixty-three steps of half a decibel span 31.5 dB; the tolerance allows for the model's
  // non-linearity.
  EXPECT_NEAR(R7600::attenuation_db(63) - R7600::attenuation_db(0), 31.5, 0.15);
}

// The reading is 12 bits sent as three bytes holding one nibble each, followed by the acknowledge.
TEST(SimR7600, AdcReadingComesAsThreeNibblesLeastSignificantFirst) {
  R7600 u;
  send(u, 0x00000150);
  send(u, 0x0007D070);  // 2000 MHz
  send(u, 0x00601470);  // code 20
  Bytes r = send(u, 0x000000A0);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[3], 0x55);
  for (int i = 0; i < 3; ++i) EXPECT_LE(r[i], 0x0F);
  // Rebuilds the value: byte 0 holds bits 0 to 3, byte 1 bits 4 to 7, byte 2 bits 8 to 11.
  int v = r[0] | r[1] << 4 | r[2] << 8;
  EXPECT_EQ(v, u.adc_reading());
  // The detector maps dBm to counts as (dBm + 40) times 50, rounded; -20 dBm would read 1000.
  EXPECT_EQ(v, static_cast<int>(std::lround((R7600::output_power_dbm(2000, 20) + 40.0) * 50.0)));
}

TEST(SimR7600, PllRegisterWordsTune) {
  // 2000 MHz: divider 8 (2000 div 300 = 6), N = 250, R = 0; 5555 MHz: divider 32, N 173, R 19.
  struct Case {
    int mhz;
    std::uint32_t count, divider;
  };
  const Case cases[] = {{2000, 250u * 65536 + 0x100, 0x00001200u | 7u << 23},
                        {5555, 173u * 65536 + 19u * 1024 + 0x100, 0x80001200u | 7u << 23}};
  for (const auto& c : cases) {
    R7600 u;
    // Four register words written in this order, each acknowledged; the unit tunes from what they
    // hold.
    for (std::uint32_t w : {0x00004030u, 0x00002800u, c.count, c.divider}) EXPECT_EQ(send(u, w), Bytes{0x55});
    EXPECT_EQ(u.frequency_mhz(), c.mhz);
    // The third register keeps the count word exactly as written.
    EXPECT_EQ(u.pll_registers()[2], c.count);
  }
}

TEST(SimR7600, DisplayKeepsTwoLinesOfText) {
  R7600 u;
  // The instruction byte rides in bits 8 to 15 above the opcode 0x50; characters use 0x51.
  auto instr = [&](std::uint8_t b) { send(u, static_cast<std::uint32_t>(b) << 8 | 0x50); };
  auto text = [&](const char* s) {
    // The cast through unsigned char keeps characters above 0x7F from sign-extending into the
    // word's upper bits.
    for (; *s; ++s) send(u, static_cast<std::uint32_t>(static_cast<unsigned char>(*s)) << 8 | 0x51);
  };
  for (std::uint8_t b : {0x01, 0x38, 0x0C, 0x06}) instr(b);
  text("7000MHz");
  // 0xC0 moves to the start of line two; 0xCA below moves to column 10, where "ON" lands after
  // seven characters and three spaces.
  instr(0xC0);
  text("-5.5dBm");
  instr(0xCA);
  text("ON");
  // Each line is padded to 16 columns, while lcd_text trims the spaces and joins the lines with a
  // newline.
  EXPECT_EQ(u.lcd_line(0), "7000MHz         ");
  EXPECT_EQ(u.lcd_line(1), "-5.5dBm   ON    ");
  EXPECT_EQ(u.lcd_text(), "7000MHz\n-5.5dBm   ON");
  // With the display off both lines read empty, though their text is kept, since 0x0C shows it
  // again until the clear.
  instr(0x08);  // display off
  EXPECT_EQ(u.lcd_text(), "\n");
  instr(0x0C);
  instr(0x01);  // clear
  EXPECT_EQ(u.lcd_text(), "\n");
  EXPECT_TRUE(u.rf_on());  // 0x00000150 is also the RF-on word
}

TEST(SimR7600, ProgrammingTheChipChangesWhatItLists) {
  R7600 u;
  // Writable arrays, because the programming fields are non-const char pointers.
  char mfr[] = "Zorvane", id[] = "QR", desc[] = "Renamed", serial[] = "R7600-0777";
  FT_PROGRAM_DATA d{};
  d.Signature2 = 0xFFFFFFFF;
  d.VendorId = 0x0403;
  d.ProductId = 0x6015;
  d.Manufacturer = mfr;
  d.ManufacturerId = id;
  d.Description = desc;
  d.SerialNumber = serial;
  // Success changes the description, serial number and product id the chip reports.
  EXPECT_EQ(u.program(d), FT_OK);
  EXPECT_EQ(u.description(), "Renamed");
  EXPECT_EQ(u.serial_number(), "R7600-0777");
  EXPECT_EQ(u.chip().product_id, 0x6015);
  // Changing Signature1 makes the call refuse the data.
  d.Signature1 = 1;
  EXPECT_EQ(u.program(d), FT_INVALID_PARAMETER);
  // Counts only the programming that succeeded.
  EXPECT_EQ(u.chip().programmed, 1);
}

class SimR7600Bench : public ::testing::Test {
 protected:
  // Restarts the simulated clock so each test's timing starts afresh, and drops any bench unit
  // left from before.
  void SetUp() override {
    platform::clock::restart(platform::clock::Mode::simulated);
    sim::r7600::reset_units();
  }
  void TearDown() override {
    // Clears the FTDI layer's configured devices too, so a TCP target or bench bus does not
    // outlive its test.
    ft::reset();
    sim::r7600::reset_units();
  }
  // Puts the bench's unit on the bus with these options and opens it.
  static FT_HANDLE open_bench_unit(const char* options) {
    auto o = sim::r7600::parse_bench_options(options);
    if (!o) return nullptr;
    sim::r7600::apply_bench(*o);
    FT_HANDLE h = nullptr;
    return FT_Open(0, &h) == FT_OK ? h : nullptr;
  }
  // Up to four descriptions; the null after the fourth buffer ends the list, and n may report more
  // than four, hence the cap.
  static std::vector<std::string> listed() {
    char b[4][FT_LIST_TEXT_SIZE];
    char* list[] = {b[0], b[1], b[2], b[3], nullptr};
    std::uint32_t n = 0;
    FT_ListDevices(list, &n, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION);
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < n && i < 4; ++i) out.push_back(b[i]);
    return out;
  }
};

// Each apply replaces the bus the previous case set up, since every case expects exactly its own
// list.
TEST_F(SimR7600Bench, OptionsPutTheirDevicesOnTheBus) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    V expected;
  };
  const Case cases[] = {
      {"", V{"QRX-R7600 Synthesizer"}},
      {"r7600.devices = 0\n", V{}},
      {"r7600.devices = 2\n", V{"QRX-R7600 Synthesizer", "QRX-R7600 Synthesizer"}},
      {"r7600.devices=0\nr7600.foreign = yes\n", V{"FT232R USB UART"}},
      {"pm.type = 4418\nr7600.foreign = yes\n", V{"QRX-R7600 Synthesizer", "FT232R USB UART"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string err;
    auto o = sim::r7600::parse_bench_options(c.text, &err);
    ASSERT_TRUE(o) << err;
    sim::r7600::apply_bench(*o);
    EXPECT_EQ(listed(), c.expected);
  }
  for (const char* bad : {"r7600.devices = 3", "r7600.ack = maybe", "r7600.colour = red", "r7600.foreign",
                          "r7600.fault = sleepy", "r7600.fault = deaf after", "r7600.fault = deaf later 3",
                          "r7600.fault = deaf after -1", "r7600.fault = deaf after 3x", "r7600.fault = deaf after 3 4",
                          "r7600.fault =", "r7600.status = maybe", "r7600.status ="}) {
    std::string err;
    EXPECT_FALSE(sim::r7600::parse_bench_options(bad, &err)) << bad;
    // Each error names the line it came from.
    EXPECT_NE(err.find("line 1"), std::string::npos);
  }
}

TEST_F(SimR7600Bench, FaultOptionsReachTheBenchUnit) {
  using sim::r7600::Fault;
  struct Case {
    const char* text;
    Fault fault;
    std::size_t after;
  };
  // The fault's count follows "after" and defaults to 0; extra spaces are tolerated, and
  // "lost-ack" is written with a hyphen.
  const Case cases[] = {{"r7600.fault = deaf after 3", Fault::deaf, 3},
                        {"r7600.fault = garbage", Fault::garbage, 0},
                        {"r7600.fault=unplugged   after 0", Fault::unplugged, 0},
                        {"r7600.fault = lost-ack after 7", Fault::lost_ack, 7},
                        {"r7600.fault = none", Fault::none, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string err;
    auto o = sim::r7600::parse_bench_options(c.text, &err);
    ASSERT_TRUE(o) << err;
    EXPECT_EQ(o->fault, c.fault);
    EXPECT_EQ(o->fault_after, c.after);
  }

  // Unplugged after one word, through the FTDI layer: the word is answered, then the unit is
  // gone: writes and status reads fail, and it is no longer listed or opened.
  FT_HANDLE h = open_bench_unit("r7600.fault = unplugged after 1\n");
  ASSERT_NE(h, nullptr);
  std::uint8_t w[4] = {0x60, 0x04, 0x00, 0x00};
  ASSERT_EQ(FT_Write(h, w, 4, nullptr), FT_OK);
  std::uint32_t rx = 0;
  EXPECT_EQ(FT_GetStatus(h, &rx, nullptr, nullptr), FT_OK);
  EXPECT_EQ(rx, 1u);  // its answer was on its way
  // Once unplugged, writes fail in the layer and never reach the unit.
  EXPECT_EQ(FT_Write(h, w, 4, nullptr), FT_IO_ERROR);
  EXPECT_EQ(FT_GetStatus(h, &rx, nullptr, nullptr), FT_IO_ERROR);
  // Only the first write reached the unit.
  EXPECT_EQ(sim::r7600::unit()->words_received(), 1u);
  FT_Close(h);
  // An unplugged unit disappears from the listing, and opening it fails.
  EXPECT_EQ(listed(), std::vector<std::string>{});
  EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_FOUND);
}

TEST_F(SimR7600Bench, WithoutAStatusByteTheBenchUnitAnswersItsAcknowledgeAlone) {
  FT_HANDLE h = open_bench_unit("r7600.status = none\n");
  ASSERT_NE(h, nullptr);
  std::uint8_t w[4] = {0x90, 0, 0, 0};
  ASSERT_EQ(FT_Write(h, w, 4, nullptr), FT_OK);
  std::uint8_t got[4];
  std::uint32_t n = 0;
  ASSERT_EQ(FT_Read(h, got, 4, &n), FT_OK);  // waits its time-out for more: none comes
  // The status read's acknowledge is the whole reply.
  EXPECT_EQ(Bytes(got, got + n), Bytes{0x55});
  FT_Close(h);
}

TEST_F(SimR7600Bench, TheBenchUnitIsTheOneTheLayerOpens) {
  FT_HANDLE h = open_bench_unit("r7600.ack = wrong\n");
  ASSERT_NE(h, nullptr);
  std::uint8_t w[4] = {0x60, 0x04, 0x00, 0x00};
  FT_Write(h, w, 4, nullptr);
  std::uint32_t rx = 0;
  FT_GetStatus(h, &rx, nullptr, nullptr);
  std::uint8_t got[4];
  std::uint32_t n = 0;
  // Reads exactly what is queued, so it does not wait out a time-out for more.
  FT_Read(h, got, rx, &n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(got[0], 0xAA);
  // A fresh unit reports remote after the 0x0460 word alone, so its bit 0x04 is remote.
  EXPECT_TRUE(sim::r7600::unit()->remote());
  FT_Close(h);
}

TEST_F(SimR7600Bench, ServedOverTcpThroughTheLayersTcpBackend) {
  auto unit = std::make_shared<R7600>();
  // The server runs its own thread on a port of its choosing and serves the shared unit to its
  // clients.
  sim::r7600::TcpServer server(unit);
  ASSERT_TRUE(server.ok()) << server.error();
  auto t = ft::parse_target(server.target());
  ASSERT_TRUE(t);
  // The layer's only device is now the server's target, and its listing shows the description it
  // serves.
  ft::configure({*t});
  auto names = listed();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "QRX-R7600 Synthesizer");

  FT_HANDLE h = nullptr;
  ASSERT_EQ(FT_Open(0, &h), FT_OK);
  // Calibration enable, an EEPROM write, then a read of the same address: four reply bytes in all.
  for (std::uint32_t w : {0x00000660u, 0x0D0A0940u, 0x000A09C0u}) {
    std::uint8_t b[4] = {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                         static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24)};
    ASSERT_EQ(FT_Write(h, b, 4, nullptr), FT_OK);
  }
  std::uint32_t rx = 0;
  // Real time: a thread answers; the bound is generous for a loaded machine, not a count of polls.
  for (auto start = std::chrono::steady_clock::now();
       rx < 4 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20);) {
    ASSERT_EQ(FT_GetStatus(h, &rx, nullptr, nullptr), FT_OK);
    if (rx < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(rx, 4u);
  std::uint8_t got[4];
  std::uint32_t n = 0;
  ASSERT_EQ(FT_Read(h, got, 4, &n), FT_OK);
  // Two acknowledges, then the read's data byte and its acknowledge.
  EXPECT_EQ(Bytes(got, got + n), (Bytes{0x55, 0x55, 0x0D, 0x55}));
  FT_Close(h);
  EXPECT_EQ(unit->eeprom_at(0x0A09), 0x0D);
  // One connection after both a listing and an open.
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(SimR7600Bench, InPiecesTheHostGetsEachReplyOverTimeInOrder) {
  // A pieces value is "no", a seed, or a seed and a largest pause in microseconds joined by a
  // colon; a bare "yes", a negative seed and a pause of 100001 are refused, and the error names
  // the key.
  for (const char* bad : {"r7600.pieces = maybe", "r7600.pieces = yes", "r7600.pieces = yes seed 3",
                          "r7600.pieces = 3 4", "r7600.pieces = -2", "r7600.pieces = 3:", "r7600.pieces = 3:100001",
                          "r7600.pieces = no 3", "r7600.pieces ="}) {
    std::string err;
    EXPECT_FALSE(sim::r7600::parse_bench_options(bad, &err)) << bad;
    EXPECT_NE(err.find("r7600.pieces"), std::string::npos) << err;
  }
  struct Good {
    const char* line;
    std::optional<sim::Pieces> pieces;
  };
  // A seed without a pause gets the default pause kUsbChipPauseUs.
  for (const Good& g : {Good{"r7600.pieces = 3", sim::Pieces{3, sim::kUsbChipPauseUs}},
                        Good{"r7600.pieces =  4:900 ", sim::Pieces{4, 900}}, Good{"r7600.pieces = no", std::nullopt}}) {
    SCOPED_TRACE(g.line);
    const auto o = sim::r7600::parse_bench_options(g.line);
    ASSERT_TRUE(o);
    ASSERT_EQ(o->pieces.has_value(), g.pieces.has_value());
    if (g.pieces) {
      EXPECT_EQ(o->pieces->seed, g.pieces->seed);
      EXPECT_EQ(o->pieces->max_pause_us, g.pieces->max_pause_us);
    }
  }

  // Status reads answer a data byte and the acknowledge. Whole, both are there at once; in
  // pieces, now and then only the first, the second after a pause that may reach past the
  // host's poll (1 ms) but not past 20 ms, as a chip's latency timer holds it.
  for (bool pieces : {false, true}) {
    SCOPED_TRACE(pieces ? "in pieces" : "whole");
    // Both resets again, so the second round opens a fresh unit on a fresh bus.
    ft::reset();
    sim::r7600::reset_units();
    FT_HANDLE h = open_bench_unit(pieces ? "r7600.pieces = 1" : "r7600.pieces = no");
    ASSERT_NE(h, nullptr);
    int split = 0, past_the_poll = 0;
    for (int i = 0; i < 100; ++i) {
      std::uint8_t w[4] = {0x90, 0, 0, 0};
      ASSERT_EQ(FT_Write(h, w, 4, nullptr), FT_OK);
      // The simulated clock moves only when spent, so the timings below do not depend on the
      // machine.
      const double t0 = platform::clock::now();
      std::uint32_t rx = 0;
      ASSERT_EQ(FT_GetStatus(h, &rx, nullptr, nullptr), FT_OK);
      ASSERT_GE(rx, 1u);
      // Counts replies whose first poll found only the data byte.
      split += rx == 1;
      // Advances 1 ms per poll, for at most 100 ms, until both bytes are there.
      while (rx < 2 && platform::clock::now() - t0 < 0.1) {
        platform::clock::spend(0.001);
        ASSERT_EQ(FT_GetStatus(h, &rx, nullptr, nullptr), FT_OK);
      }
      ASSERT_EQ(rx, 2u);
      const double waited = platform::clock::now() - t0;
      // The pause may reach 20 ms, with a tenth of a millisecond for rounding.
      EXPECT_LE(waited, 0.0201);
      past_the_poll += waited > 0.0011;
      std::uint8_t got[2] = {0, 0};
      std::uint32_t n = 0;
      ASSERT_EQ(FT_Read(h, got, 2, &n), FT_OK);
      // A fresh unit's status has only the locked bit, 0x08.
      EXPECT_EQ(Bytes(got, got + n), (Bytes{0x08, 0x55}));  // locked, and the acknowledge
    }
    if (pieces) {
      // With seed 1, at least four of the hundred replies must split and at least one must wait
      // past the poll, so that pieces have an effect.
      EXPECT_GT(split, 3);
      EXPECT_GT(past_the_poll, 0);
    } else {
      EXPECT_EQ(split, 0);
    }
    FT_Close(h);
  }

  // Unplugged after the word it answers: the answer's last piece still comes, then the unit is gone.
  ft::reset();
  sim::r7600::reset_units();
  FT_HANDLE h = open_bench_unit("r7600.pieces = 11\nr7600.fault = unplugged after 1");
  ASSERT_NE(h, nullptr);
  std::uint8_t adc[4] = {0xA0, 0, 0, 0};  // three data bytes and the acknowledge
  ASSERT_EQ(FT_Write(h, adc, 4, nullptr), FT_OK);
  std::uint32_t rx = 0;
  // Up to 100 polls, spending 1 ms of simulated time after each.
  for (int polls = 0; polls < 100 && rx < 4; ++polls) {
    ASSERT_EQ(FT_GetStatus(h, &rx, nullptr, nullptr), FT_OK);
    platform::clock::spend(0.001);
  }
  EXPECT_EQ(rx, 4u);
  // The unit is already unplugged, but the bytes it owed still reach the host.
  EXPECT_EQ(FT_Write(h, adc, 4, nullptr), FT_IO_ERROR);
  std::uint8_t got[4];
  std::uint32_t n = 0;
  EXPECT_EQ(FT_Read(h, got, 4, &n), FT_OK);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(got[3], 0x55);
  // Status fails only after the last owed byte has been read.
  EXPECT_EQ(FT_GetStatus(h, &rx, nullptr, nullptr), FT_IO_ERROR);
  FT_Close(h);
}

// Over TCP the host waits for all four bytes of each reply before reading, and the bytes must stay
// in order across all 30 reads.
TEST_F(SimR7600Bench, ServedInPiecesOverTcpEveryReplyArrivesWholeInOrder) {
  auto unit = std::make_shared<R7600>();
  sim::r7600::TcpServer server(unit, 0, sim::Pieces{1, sim::kUsbChipPauseUs});
  ASSERT_TRUE(server.ok()) << server.error();
  auto t = ft::parse_target(server.target());
  ASSERT_TRUE(t);
  ft::configure({*t});
  FT_HANDLE h = nullptr;
  ASSERT_EQ(FT_Open(0, &h), FT_OK);
  Bytes all;
  for (int i = 0; i < 30; ++i) {
    std::uint8_t adc[4] = {0xA0, 0, 0, 0};  // three data bytes and the acknowledge
    ASSERT_EQ(FT_Write(h, adc, 4, nullptr), FT_OK);
    std::uint32_t rx = 0;
    // Real time: the bound is generous for a loaded machine, not a count of polls.
    for (auto start = std::chrono::steady_clock::now();
         rx < 4 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20);)
      ASSERT_EQ(FT_GetStatus(h, &rx, nullptr, nullptr), FT_OK);
    ASSERT_EQ(rx, 4u);
    std::uint8_t got[4];
    std::uint32_t n = 0;
    ASSERT_EQ(FT_Read(h, got, 4, &n), FT_OK);
    all.insert(all.end(), got, got + n);
  }
  // Thirty replies of four bytes each.
  ASSERT_EQ(all.size(), 120u);
  for (std::size_t i = 0; i < all.size(); i += 4) {
    EXPECT_EQ(all[i], 12u);  // the detector's offset with RF off, least significant nibble first
    EXPECT_EQ(all[i + 1], 0u);
    EXPECT_EQ(all[i + 2], 0u);
    EXPECT_EQ(all[i + 3], 0x55);
  }
  FT_Close(h);
}

TEST_F(SimR7600Bench, TheUnitLivesOnTheBenchAndFeedsAMeterInput) {
  auto u = sim::r7600::unit();
  // The bench keeps the unit under the name "r7600", and unit() returns that same object.
  EXPECT_EQ(sim::bench().get<R7600>("r7600"), u);
  // The cable carries this unit's output to the meter input named "pm.ch1".
  sim::r7600::cable("pm.ch1");
  u->receive(std::vector<std::uint8_t>{0x50, 0x01, 0x00, 0x00});  // RF on
  u->receive(std::vector<std::uint8_t>{0x70, 0xD0, 0x07, 0x00});  // 2000 MHz
  u->receive(std::vector<std::uint8_t>{0x70, 0x14, 0x60, 0x00});  // code 20
  sim::RfSignal s = sim::bench().signal_at("pm.ch1");
  EXPECT_TRUE(s.on);
  EXPECT_EQ(s.freq_mhz, 2000);
  // The meter input sees exactly the model's output for 2000 MHz and code 20.
  EXPECT_NEAR(s.power_dbm, R7600::output_power_dbm(2000, 20), 1e-9);
  sim::bench().reset();
  EXPECT_NE(sim::r7600::unit(), u);  // a fresh unit after a bench reset
}

namespace {

// A client that sends status reads as fast as the server takes them and never reads a reply,
// until its own sends have stood still for a while (the server's replies fill both buffers).
// The socket, still open.
int flood(int port) {
  // The small receive buffer fills soon, so the server's replies back up into its own send buffer.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  std::vector<std::uint8_t> words(4096);
  // 1024 words per send, each a status read: 0x90 with three zero bytes.
  for (std::size_t i = 0; i < words.size(); i += 4) words[i] = 0x90;
  auto still_since = std::chrono::steady_clock::now();
  const auto give_up = still_since + std::chrono::seconds(20);
  // Stops after 300 ms without an accepted byte, or after 20 s in all.
  while (std::chrono::steady_clock::now() - still_since < std::chrono::milliseconds(300) &&
         std::chrono::steady_clock::now() < give_up) {
    // Non-blocking, so a full socket returns at once; MSG_NOSIGNAL keeps a closed peer from
    // raising SIGPIPE.
    const ssize_t n = ::send(fd, words.data(), words.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      still_since = std::chrono::steady_clock::now();
    } else {
      pollfd p{fd, POLLOUT, 0};
      // Waits up to 10 ms for room rather than spinning.
      poll(&p, 1, 10);
    }
  }
  return fd;
}

// r7600_sim_server with these arguments; its standard output's first line (the map line).
struct ServerProgram {
  pid_t pid = -1;
  int port = 0;
  std::string line;
  explicit ServerProgram(std::vector<std::string> args) {
    int out[2];
    // O_CLOEXEC keeps the pipe's ends out of the child; only the copy made on descriptor 1
    // survives the exec.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // argv[0] is the program's own path.
    args.insert(args.begin(), R7600_SIM_SERVER_EXE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, R7600_SIM_SERVER_EXE, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // Closed in the parent, so the read ends if the child exits without a newline.
    close(out[1]);
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (pid > 0 && poll(&p, 1, 10000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const std::size_t colon = line.rfind(':');
    if (colon != std::string::npos) port = std::atoi(line.c_str() + colon + 1);
  }
  // Its exit status once it has ended, within `seconds`; -1 when it had not (it is killed then).
  int ended_within(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      // A non-blocking check every 10 ms until the deadline.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        // A signal death returns 128 plus its number, and the pid is cleared so the destructor
        // leaves it alone.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  ~ServerProgram() {
    if (pid > 0) {
      // Kills and reaps a program that did not end, so no stray server outlives the test.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

// Real time, short: a client that sends and never reads must not keep the server from ending.
TEST(SimR7600Server, AStopIsNotHeldUpByAClientThatNeverReads) {
  auto unit = std::make_shared<R7600>();
  auto server = std::make_unique<sim::r7600::TcpServer>(unit);
  ASSERT_TRUE(server->ok()) << server->error();
  const int fd = flood(server->port());
  ASSERT_GE(fd, 0);
  // The server answers about a thousand words before the replies back up and it can no longer
  // send.
  EXPECT_GT(unit->words_received(), 1000u);  // it served until the replies had nowhere to go
  // Stops on another thread so that a stop which hangs can be timed rather than block the test.
  auto stopped = std::async(std::launch::async, [&] { server->stop(); });
  const bool in_time = stopped.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  close(fd);  // frees a server stuck in a send, so that the test ends either way
  stopped.wait();
  // Checked only after the wait, so a hung stop still lets the test finish.
  EXPECT_TRUE(in_time);
}

// Each case floods the program with status reads from a client that never reads, and still expects
// an exit status of 0 within 5 s.
TEST(SimR7600Server, TheProgramEndsAtItsSecondsAndOnSigintWhateverAClientDoes) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool interrupt;
  };
  const Case cases[] = {
      {"--seconds", {"--seconds", "0.5"}, false},
      {"SIGINT", {}, true},
      {"SIGINT, in pieces", {"--pieces", "3"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerProgram server(c.args);
    ASSERT_GT(server.pid, 0);
    // The map line must begin with this text; an rfind at position 0 tests only the prefix.
    EXPECT_EQ(server.line.rfind("FTDI::0 = tcp:127.0.0.1:", 0), 0u) << server.line;
    ASSERT_GT(server.port, 0);
    const int fd = flood(server.port);
    ASSERT_GE(fd, 0);
    // Without SIGINT the program must end on its own after --seconds.
    if (c.interrupt) kill(server.pid, SIGINT);
    EXPECT_EQ(server.ended_within(5.0), 0);
    close(fd);
  }
}
