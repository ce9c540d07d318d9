// The command words: the builders' bytes on the wire and what the simulated unit makes of them.
#include <cstdlib>

#include "r7600_fixture.h"

using namespace r7600_test;
using W = std::vector<std::uint32_t>;

// Each case is sent as one little-endian word, the megahertz times 256 plus 0x70. So 650 is raised
// to 700 and gives 700 × 256 + 0x70 = 0x0002BC70, and 9000 is lowered to 8000 and gives
// 0x001F4070. After every tune the code waits 0.1 s once.
TEST_F(R7600Link, UpdateFreqClampsTunesAndSettles) {
  open_recorder();
  struct Case {
    int mhz;
    Bytes wire;
  };
  const Case cases[] = {
      {650, {0x70, 0xBC, 0x02, 0x00}},   // 700 MHz: 0x0002BC70
      {9000, {0x70, 0x40, 0x1F, 0x00}},  // 8000 MHz
      {4321, {0x70, 0xE1, 0x10, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mhz);
    // Clearing the wire and the clock's record on each pass keeps one case's bytes and waits out
    // of the next one's checks.
    recorder->wire.clear();
    platform::clock::reset_observations();
    EXPECT_EQ(UpdateFreq(c.mhz), 0);
    EXPECT_EQ(recorder->wire, c.wire);
    EXPECT_EQ(platform::clock::waits(), std::vector<double>{0.1});
  }
}

// The code is in 0.5 dB steps below the 21.5 dB full scale, truncated and held to 0..63. For
// example, (21.5 − 12.3) × 2 = 18.4 becomes 18, and (21.5 − (−10)) × 2 = 63.
TEST_F(R7600Link, SetPowerGivesTheAttenuatorCode) {
  open_recorder();
  struct Case {
    double level;
    int code;
    Bytes wire;
  };
  const Case cases[] = {
      {15.0, 13, {0x70, 0x0D, 0x60, 0x00}},
      {21.5, 0, {0x70, 0x00, 0x60, 0x00}},
      {30.0, 0, {0x70, 0x00, 0x60, 0x00}},  // clamped to full scale
      {0.0, 43, {0x70, 0x2B, 0x60, 0x00}},
      {-0.2, 43, {0x70, 0x2B, 0x60, 0x00}},
      {-10.0, 63, {0x70, 0x3F, 0x60, 0x00}},
      {-21.5, 63, {0x70, 0x3F, 0x60, 0x00}},
      {-50.0, 63, {0x70, 0x3F, 0x60, 0x00}},
      {12.3, 18, {0x70, 0x12, 0x60, 0x00}},  // trunc(18.4)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    recorder->wire.clear();
    int code = -1;
    EXPECT_EQ(SetPower(c.level, 0, 21.5, &code), 0);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(recorder->wire, c.wire);
  }
  // Raw mode: the value truncated in the raw-level word.
  recorder->wire.clear();
  int code = -1;
  // In raw mode the level's integer part goes in above 0x10: 1234 × 256 + 0x10 = 0x0004D210.
  EXPECT_EQ(SetPower(1234.9, 1, 21.5, &code), 0);
  EXPECT_EQ(code, 1234);
  EXPECT_EQ(recorder->words(), W{0x0004D210});
  // A failed write is not passed on.
  CloseDevice();
  // Even with no device, SetPower still returns 0 and still reports the code it worked out.
  EXPECT_EQ(SetPower(15.0, 0, 21.5, &code), 0);
  EXPECT_EQ(code, 13);
}

TEST_F(R7600Link, ControlWordsAndTheirResults) {
  open_recorder();
  EXPECT_EQ(GoToRemote(), 0);
  EXPECT_EQ(EnableCal(), 0);
  EXPECT_EQ(DisableCal(0, 0, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(UpdateCalEn(0, 0, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(RFPowerOn(), 0);
  EXPECT_EQ(RFPowerOff(), 0);
  EXPECT_EQ(SetCtrlStat(0x15, 1), 0);
  EXPECT_EQ(SetCtrlStat(0x1, 7), 0);
  // The words come in call order, so each builder's word can be read at its position. DisableCal
  // sends the same word as GoToRemote, and UpdateCalEn the same as EnableCal.
  EXPECT_EQ(recorder->words(), (W{0x460, 0x660, 0x460, 0x660, 0x150, 0x050, 0x1560, 0x150}));

  // Without a device every write fails: 1 from the named words that turn failure into 1, −1
  // from those that pass the status on, 0 from UpdateCalEn.
  CloseDevice();
  platform::ui::clear_popup_log();
  EXPECT_EQ(GoToRemote(), 1);
  EXPECT_EQ(EnableCal(), -1);
  EXPECT_EQ(DisableCal(0, 0, 0, nullptr, 0, 0), -1);
  EXPECT_EQ(UpdateCalEn(0, 0, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(RFPowerOn(), 1);
  EXPECT_EQ(RFPowerOff(), 1);
  // The popup log was cleared before the failing calls, so every popup counted here comes from
  // them.
  EXPECT_EQ(popups().size(), 6u);
}

TEST_F(R7600Link, NamedWordsDriveTheUnit) {
  open_unit(false);
  EXPECT_EQ(GoToRemote(), 0);
  EXPECT_TRUE(unit()->remote());
  EXPECT_FALSE(unit()->cal_enabled());
  EXPECT_EQ(EnableCal(), 0);
  EXPECT_TRUE(unit()->cal_enabled());
  EXPECT_EQ(RFPowerOn(), 0);
  EXPECT_TRUE(unit()->rf_on());
  EXPECT_EQ(RFPowerOff(), 0);
  EXPECT_FALSE(unit()->rf_on());
  EXPECT_EQ(WriteDeviceLocal(), 0);
  EXPECT_EQ(unit()->control(), 0);
  EXPECT_TRUE(popups().empty());
}

TEST_F(R7600Link, EepromAccessWordLayout) {
  open_recorder();
  char reply[kReplyTextSize];
  // The EEPROM word is laid out as direction (0x40 write, 0xC0 read), then the address low byte,
  // then the address high byte, then the data byte.
  EXPECT_EQ(EEPROM_Access(0, 0x0A09, 0x0D, reply), 0);
  EXPECT_EQ(recorder->wire, (Bytes{0x40, 0x09, 0x0A, 0x0D}));
  recorder->wire.clear();
  EXPECT_EQ(EEPROM_Access(1, 0xFA09, 0xFF, reply), 0);  // read direction; 16-bit address
  EXPECT_EQ(recorder->wire, (Bytes{0xC0, 0x09, 0xFA, 0xFF}));
  recorder->wire.clear();
  // An address above 16 bits is refused before anything goes on the wire.
  EXPECT_EQ(EEPROM_Access(1, 0x12A09, 0xFF, reply), -1);  // no 17th address bit: refused, not wrapped
  EXPECT_TRUE(recorder->wire.empty());
  platform::ui::clear_popup_log();
  CloseDevice();
  EXPECT_EQ(EEPROM_Access(0, 0x0A09, 0x0D, reply), -1);
}

TEST_F(R7600Link, EepromWritesAndReadsBackOnTheUnit) {
  open_unit();
  char reply[kReplyTextSize] = {0};
  EXPECT_EQ(EEPROM_Access(0, 0x0A09, 0x0D, reply), 0);
  EXPECT_STREQ(reply, "");
  EXPECT_EQ(unit()->eeprom_at(0x0A09), 0x0D);
  EXPECT_EQ(EEPROM_Access(1, 0x0A09, 0, reply), 0);
  // After a write the reply is empty. A read answers with the stored byte in lowercase hex, so
  // 0x0D comes back as "d".
  EXPECT_STREQ(reply, "d");
}

TEST_F(R7600Link, SetPllRegisterModeSendsFourWordsThatTuneTheUnit) {
  open_recorder();
  EXPECT_EQ(SetPLL(2000, 7, 1), 0);
  // 2000 div 300 = 6: divider 8, N 250, R 0; band word of 1001..2000 MHz.
  EXPECT_EQ(recorder->words(), (W{0x3830, 0x2800, 250u * 65536 + 0x100, 0x00001200u | 7u << 23}));
  recorder->wire.clear();
  EXPECT_EQ(SetPLL(9999, 0, 1), 0);  // divider 64, N 156, R 15, beyond the last band
  EXPECT_EQ(recorder->words(), (W{0xE830, 0x2800, 156u * 65536 + 15u * 1024 + 0x100, 0xC0001200u}));

  struct Band {
    int mhz;
    std::uint32_t word;
  };
  // Each entry is a band's first word at that frequency. Neighbouring entries such as 1000/1001
  // and 7800/7801 test both sides of a band edge.
  const Band bands[] = {{1000, 0x3030}, {1001, 0x3830}, {3000, 0x4030}, {4000, 0x6030}, {5000, 0x8030},
                        {6000, 0xD030}, {6350, 0x8A30}, {6550, 0x9030}, {6650, 0x9830}, {6850, 0xA030},
                        {6950, 0xA830}, {7250, 0xB030}, {7600, 0xD030}, {7800, 0xE030}, {7801, 0xE830}};
  for (const auto& b : bands) {
    recorder->wire.clear();
    SetPLL(b.mhz, 7, 1);
    EXPECT_EQ(recorder->words().front(), b.word) << b.mhz;
  }

  CloseDevice();
  // This swaps the recorder for the simulated unit, so the same calls can be checked by the
  // frequency the unit actually tunes to.
  bus({"r7600"});
  open_unit(false);
  for (int f : {700, 2701, 5123, 7999}) {
    SetPLL(f, 7, 1);
    EXPECT_EQ(unit()->frequency_mhz(), f);
  }
  SetPLL(3333, 7, 0);  // frequency mode
  // Frequency mode sends a single word with the same layout as UpdateFreq.
  EXPECT_EQ(unit()->words().back(), 3333u * 256 + 0x70);
}

TEST_F(R7600Link, AdcAndLcdWords) {
  open_recorder();
  SetADC(1, 12.34);
  SetADC(0, 0.05);
  SetLCD('A', 1);
  SetLCD(0xC0, 0);
  // The ADC word puts the channel in bit 31 and the value in tenths from bit 8, truncated: 12.34
  // gives 123 = 0x7B, and 0.05 gives 0. The LCD word puts the character above 0x50 or 0x51, chosen
  // by the second argument.
  EXPECT_EQ(recorder->words(), (W{0x80007B20, 0x00000020, 0x00004151, 0x0000C050}));
}

TEST_F(R7600Link, WriteDisplayShowsFrequencyPowerAndRf) {
  open_unit(false);
  struct Case {
    int mhz;
    double dbm;
    int rf;
    const char* text;
  };
  // The dBm value is truncated to one decimal (12.39 shows +12.3) and always carries a sign. Only
  // rf 1 shows ON; any other value, including 2, shows OFF.
  const Case cases[] = {
      {7000, -5.55, 1, "7000MHz\n-5.5dBm   ON"},
      {950, 12.39, 0, "950MHz\n+12.3dBm  OFF"},
      {2400, 0.0, 1, "2400MHz\n+0.0dBm   ON"},
      {8000, -21.5, 2, "8000MHz\n-21.5dBm  OFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WriteDisplay(c.mhz, c.dbm, c.rf), 0);
    EXPECT_EQ(unit()->lcd_text(), c.text);
  }
}

TEST_F(R7600Link, EEProgramWritesTheSynthesizerIdentity) {
  open_unit(false);
  char serial[] = "R7600-1234";
  unsetenv("R7600_USB_PRODUCT_ID");
  // With no environment setting and no value set in code, the chip is given vendor 0x0403 and
  // product 0x6001.
  SetR7600UsbProductId(-1);
  EXPECT_EQ(EEProgram(serial), 0);
  auto chip = unit()->chip();
  EXPECT_EQ(chip.vendor_id, 0x0403);
  EXPECT_EQ(chip.product_id, 0x6001);
  EXPECT_EQ(chip.manufacturer, "Zorvane");
  EXPECT_EQ(chip.description, "QRX-R7600 Synthesizer");
  EXPECT_EQ(chip.serial_number, "R7600-1234");

  // The setting is read strictly: a text that is no product id is refused, never replaced.
  struct Setting {
    const char* text;
    int id;  // -1: refused
  };
  const Setting settings[] = {{"0xFAC1", 0xFAC1}, {"0XFAC1", 0xFAC1}, {"24597", 0x6015}, {"0", 0},
                              {"0xFFFF", 0xFFFF}, {"not a number", -1}, {"0x", -1},      {"0x10000", -1},
                              {"65536", -1},      {"6001abc", -1},     {"-1", -1},       {"+5", -1},
                              {" 5", -1},         {"", -1},            {"0x-5", -1},     {"99999999999999999999", -1}};
  for (const auto& c : settings) {
    SCOPED_TRACE(c.text);
    setenv("R7600_USB_PRODUCT_ID", c.text, 1);
    EXPECT_EQ(R7600UsbProductId(), c.id);
    std::string why;
    EXPECT_EQ(R7600UsbProductIdValid(&why), c.id >= 0);
    if (c.id < 0) {
      EXPECT_EQ(why, std::string("R7600_USB_PRODUCT_ID '") + c.text +
                         "' is not a USB product id (0 to 0xFFFF, hex with 0x or decimal)");
      const int programmed = unit()->chip().programmed;
      // A refused setting also stops EEProgram, and the chip's programmed count stays where it
      // was.
      EXPECT_EQ(EEProgram(serial), -1);  // nothing programmed with a product id nobody asked for
      EXPECT_EQ(unit()->chip().programmed, programmed);
    }
  }
  // A value set in code is used even though the environment still holds the last, refused text.
  SetR7600UsbProductId(0x6015);
  EXPECT_EQ(EEProgram(serial), 0);
  EXPECT_EQ(unit()->chip().product_id, 0x6015);
  SetR7600UsbProductId(-1);
  unsetenv("R7600_USB_PRODUCT_ID");

  char too_long[] = "R7600-SERIAL-NUMBER-FAR-TOO-LONG";
  // A serial too long for the chip is refused, as is any programming attempt once the device is
  // closed.
  EXPECT_EQ(EEProgram(too_long), -1);
  CloseDevice();
  EXPECT_EQ(EEProgram(serial), -1);
  EXPECT_TRUE(popups().empty());  // no popup of its own
}
