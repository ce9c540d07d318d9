// ZorvaneR7650 against the simulated R7650 on the bench: the bytes each operation sends, what it
// makes of the replies, its pauses and its traces.
#include <gtest/gtest.h>

#include <functional>

#include "ZorvaneR7650.h"
#include "bench.h"
#include "clock.h"
#include "faults.h"
#include "gpib_bus.h"
#include "r7650_instrument.h"
#include "r7650_pty.h"
#include "ui_testing.h"
#include "userint.h"
#include "visa_map.h"

using sim::r7650::Unit;

namespace {

// Exercises the ZorvaneR7650 driver functions against a simulated R7650 on the bench: the exact
// text each operation writes, how replies are parsed, the pauses it takes on the platform clock,
// its debug traces, and how it behaves with a silent, late or garbled unit. Before each test the
// fixture resets the UI, VISA sessions and bench, registers the simulated devices, routes every
// ASRL resource to the simulated unit and opens rec on COM1 with InitSynth. After each test it
// closes rec and restores the VISA map. Tests read the unit's writes through sent(), which empties
// the transcript, so each check sees only the writes since the previous one; traced() turns on the
// driver's global debug flag for one operation and returns what it printed. The last test, without
// the fixture, runs the real serial transport against the unit through a pseudo-terminal.
class Zorvane : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::testing::reset();
    platform::visa::reset_sessions();
    // The bench is reset before the devices are registered and the map is set, so the instrument
    // that InitSynth opens below is a fresh "r7650".
    sim::bench().reset();
    sim::r7650::register_devices();
    // The wildcard sends every serial resource to the simulated unit, so rec.comPort = 1 opens
    // ASRL1::INSTR against it.
    map("ASRL*::INSTR = sim:r7650\n");
    // The driver prints traces only while the global debug flag is set; starting at 0 keeps stdout
    // quiet except inside traced().
    debug = 0;
    rec = SynthRecord{};
    rec.comPort = 1;
    ForgetSynthLines();
    ASSERT_EQ(InitSynth(&rec), 0);
    unit = sim::bench().get<Unit>("r7650");
    ASSERT_TRUE(unit);
    // InitSynth's own writes are dropped here, so each test's first sent() shows only what the
    // test itself caused.
    unit->clear_transcript();
    // PausesAreOnTheClock compares the whole list of waits, so the waits made during setup must
    // not be counted.
    platform::clock::reset_observations();
  }
  void TearDown() override {
    // rec is closed before the sessions are reset, while its handle is still a live session.
    CloseSynth(&rec);
    debug = 0;
    platform::visa::reset_sessions();
    // Restores the VISA map that map() replaced for this test.
    platform::visa::reload();
  }
  // An ASSERT in a helper returns only from the helper, so a refused map is reported but the
  // calling test keeps running.
  static void map(const std::string& text) { ASSERT_TRUE(platform::visa::use_map_text(text)); }
  // What the generator received since the last call, one entry per write.
  std::vector<std::string> sent() {
    // The copy is taken before the transcript is cleared, so consecutive calls split the writes
    // between them with none lost.
    auto t = unit->transcript();
    unit->clear_transcript();
    return t;
  }
  std::string traced(const std::function<void()>& op) {
    debug = 1;
    testing::internal::CaptureStdout();
    op();
    // debug is cleared again right after op, so anything the test runs outside traced() stays
    // silent.
    debug = 0;
    return testing::internal::GetCapturedStdout();
  }

  // The fixture's open record on COM1; tests that need another port use their own local
  // SynthRecord.
  SynthRecord rec;
  std::shared_ptr<Unit> unit;
};

using Sent = std::vector<std::string>;

}  // namespace

TEST_F(Zorvane, InitSynthSetsTheSerialSessionUp) {
  EXPECT_EQ(rec.opened, 1);
  EXPECT_EQ(rec.openStatus, 0);
  EXPECT_EQ(rec.freq, 0.0);
  struct Attr {
    ViAttr attr;
    unsigned want;
    int size;
  };
  // Each row holds an attribute, its expected value and its width in bytes (4, 2 or 1), so the
  // value is read into a variable of exactly that width.
  const Attr attrs[] = {
      {VI_ATTR_ASRL_BAUD, 115000, 4},      {VI_ATTR_ASRL_PARITY, 0, 2},        {VI_ATTR_ASRL_STOP_BITS, 10, 2},
      {VI_ATTR_ASRL_DATA_BITS, 8, 2},      {VI_ATTR_ASRL_DISCARD_NULL, 0, 2},  {VI_ATTR_TMO_VALUE, 2000, 4},
      {VI_ATTR_ASRL_END_IN, 2, 2},         {VI_ATTR_ASRL_BREAK_LEN, 250, 2},   {VI_ATTR_TERMCHAR, 10, 1},
      {VI_ATTR_SEND_END_EN, 1, 2},         {VI_ATTR_TERMCHAR_EN, 1, 2},        {VI_ATTR_SUPPRESS_END_EN, 0, 2},
      {VI_ATTR_IO_PROT, 1, 2},
  };
  for (const Attr& a : attrs) {
    ViUInt32 v32 = 0;
    ViUInt16 v16 = 0;
    ViUInt8 v8 = 0;
    // The buffer is picked by width so viGetAttribute writes no more bytes than the variable
    // holds.
    void* p = a.size == 4 ? static_cast<void*>(&v32) : a.size == 2 ? static_cast<void*>(&v16) : static_cast<void*>(&v8);
    ASSERT_EQ(viGetAttribute(rec.handle, a.attr, p), VI_SUCCESS) << std::hex << a.attr;
    EXPECT_EQ(a.size == 4 ? v32 : a.size == 2 ? v16 : v8, a.want) << std::hex << a.attr;
  }
  char name[256] = "";
  ASSERT_EQ(viGetAttribute(rec.handle, VI_ATTR_RSRC_NAME, name), VI_SUCCESS);
  // comPort 1 becomes the resource name ASRL1::INSTR.
  EXPECT_STREQ(name, "ASRL1::INSTR");
  EXPECT_TRUE(platform::ui::popup_log().empty());
}

TEST_F(Zorvane, InitSynthOnAnOpenRecordTouchesNothing) {
  const ViSession handle = rec.handle;
  // openStatus is set to a junk value first, so the check below proves that InitSynth clears it to
  // 0 on a record that is already open.
  rec.openStatus = 77;
  // With an empty map any fresh open would fail, so a result of 0 shows that InitSynth did not
  // reopen.
  map("");  // a new open would now fail
  EXPECT_EQ(InitSynth(&rec), 0);
  EXPECT_EQ(rec.handle, handle);
  EXPECT_EQ(rec.openStatus, 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(platform::ui::popup_log().empty());
  int sn = 0;
  ReadSN(&rec, &sn);  // the session still works
  EXPECT_EQ(sn, 10234);
}

// The popup says what failed: the open's own status described, not an OR of every call's.
TEST_F(Zorvane, FailedOpenShowsTheVisaTextAndLeavesTheRecordClosed) {
  struct Case {
    const char* map;
    std::string shown;  // the popup's text begins so
  };
  // The first case leaves ASRL7 unmapped; the second maps it to a device path that is not there,
  // and the popup then adds the path and the operating system's error text.
  const Case cases[] = {
      {"ASRL1::INSTR = sim:r7650\n",  // nothing on COM7
       "Could not open ASRL7::INSTR: The requested resource is not present or cannot be reached. ASRL7::INSTR"},
      {"ASRL7::INSTR = serial:/dev/no-such-tty-here\n",  // a USB adapter that is not plugged in
       "Could not open ASRL7::INSTR: The requested resource is not present or cannot be reached. ASRL7::INSTR "
       "(serial:/dev/no-such-tty-here): cannot open /dev/no-such-tty-here: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    // The log is cleared for every case, so a size of 1 counts only this case's popup.
    platform::ui::clear_popup_log();
    SynthRecord other{};
    other.comPort = 7;
    map(c.map);
    EXPECT_EQ(InitSynth(&other), -1);
    EXPECT_EQ(other.opened, 0);
    EXPECT_EQ(other.openStatus, VI_ERROR_RSRC_NFOUND);  // no attribute is set without a session
    const auto log = platform::ui::popup_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].title, "RS232 Message");
    // rfind at position 0 is a prefix test: the popup text must begin with c.shown.
    EXPECT_EQ(log[0].text.rfind(c.shown, 0), 0u) << log[0].text;
  }
  // A later call tries again.
  SynthRecord other{};
  other.comPort = 7;
  // After the map is restored, a fresh record on the same port opens, so the earlier failures are
  // not remembered.
  map("ASRL*::INSTR = sim:r7650\n");
  EXPECT_EQ(InitSynth(&other), 0);
  EXPECT_EQ(other.opened, 1);
  CloseSynth(&other);
}

TEST_F(Zorvane, CloseSynthClosesOnceAndReopens) {
  const ViSession handle = rec.handle;
  EXPECT_EQ(CloseSynth(&rec), 0);
  EXPECT_EQ(rec.opened, 0);
  ViUInt32 baud = 0;
  // The old handle no longer answers, which shows the session itself was closed and not only
  // marked.
  EXPECT_NE(viGetAttribute(handle, VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
  // Closing an already-closed record still returns 0.
  EXPECT_EQ(CloseSynth(&rec), 0);
  EXPECT_EQ(InitSynth(&rec), 0);
  EXPECT_EQ(rec.opened, 1);
}

TEST_F(Zorvane, EveryOperationSendsItsCommandText) {
  int i = 0, count = 0;
  std::uint16_t code = 0;
  char text[8];
  struct Case {
    const char* what;
    std::function<void()> op;
    Sent want;
  };
  // Worked numbers: register values go out in decimal, as "#h" hex, or both hex; EEPROM addresses
  // appear as 0x82000000 plus the offset (0xA80 gives #h82000a80); WriteCalData's two flags add
  // 0x8000 and 0x4000, so 1000 with both set gives 50152; frequencies and levels have two
  // decimals, followed by "*OPC?".
  const Case cases[] = {
      {"WriteSynthRegisterDecimal", [&] { WriteSynthRegisterDecimal(&rec, 6, 1234); }, {"w 6,1234\r\n"}},
      {"WriteSynthRegister", [&] { WriteSynthRegister(&rec, 7, 255); }, {"w 7,#hff\r\n"}},
      {"WriteSynthRegisterHex", [&] { WriteSynthRegisterHex(&rec, 300, 4096); }, {"w #h12c,#h1000\r\n"}},
      {"ReadSynthRegister", [&] { ReadSynthRegister(&rec, &count, 11, &i); }, {"r 11\n"}},
      {"ReadSynthRegisterHex", [&] { ReadSynthRegisterHex(&rec, &count, 11, &i); }, {"r #hb\n"}},
      {"ReadSN", [&] { ReadSN(&rec, &i); }, {"r 11\n"}},
      {"EEPROMWriteOn", [&] { EEPROMWriteOn(&rec); }, {"w 0,3\r\n"}},
      {"EnableCal", [&] { EnableCal(&rec); }, {"w 0,4\r\n", "w 0,5\r\n", "w 0,13\r\n"}},
      {"SetSynthRemote", [&] { SetSynthRemote(&rec); }, {"w 0,#h4\r\n"}},
      {"SetSynthLocal", [&] { SetSynthLocal(&rec); }, {"w 0,#h0\r\n"}},
      {"Set_VVA_raw", [&] { Set_VVA_raw(&rec, 9000); }, {"w 6,9000\r\n"}},
      {"Get_VVA", [&] { Get_VVA(&rec, &code); }, {"r 6\n"}},
      {"Get_DATT_State", [&] { Get_DATT_State(&rec, 2, &i); }, {"r 7\n"}},
      {"WriteDecimalCalData", [&] { WriteDecimalCalData(&rec, 49152, SYNTH_EEPROM_BASE, 0xA80); },
       {"w #h82000a80,49152\r\n"}},
      {"WriteCalData", [&] { WriteCalData(&rec, 1000, SYNTH_EEPROM_BASE, 0x906, 1, 1); },
       {"w 0,3\r\n", "w #h82000906,50152\r\n"}},
      {"WriteCalData without steps", [&] { WriteCalData(&rec, 1000, SYNTH_EEPROM_BASE, 0x906, 0, 0); },
       {"w 0,3\r\n", "w #h82000906,1000\r\n"}},
      {"WriteHexCalData", [&] { WriteHexCalData(&rec, 0xC123, SYNTH_EEPROM_BASE, 0x10); },
       {"w #h82000010, #hc123\r\n"}},
      {"ReadCalData", [&] { ReadCalData(&rec, SYNTH_EEPROM_BASE, 0x906, text); }, {"w 0,3\r\n", "r #h82000906\r\n"}},
      {"WaitCommand", [&] { WaitCommand(&rec, &i); }, {"*OPC?\r\n"}},
      {"SetSynthFreq", [&] { SetSynthFreq(&rec, 1234.567); }, {"FREQ 1234.57MHz\r\n", "*OPC?\r\n"}},
      {"SetSynthAmplitude", [&] { SetSynthAmplitude(&rec, -3.456); }, {"POW -3.46\r\n", "*OPC?\r\n"}},
      {"SetSynthState on", [&] { SetSynthState(&rec, 5); }, {"OUTP:STAT ON\r\n", "*OPC?\r\n"}},
      {"SetSynthState off", [&] { SetSynthState(&rec, 0); }, {"OUTP:STAT OFF\r\n", "*OPC?\r\n"}},
      {"SetSynthLocalSCPI", [&] { SetSynthLocalSCPI(&rec); }, {"SYST:COMM:GTL\r\n"}},
      {"GetSynthDetector", [&] { GetSynthDetector(&rec, 12.345); }, {"A12.35\r\n"}},
  };
  for (const Case& c : cases) {
    c.op();
    EXPECT_EQ(sent(), c.want) << c.what;
    // A reply left unread would be taken as the answer to the next case's query, so every case
    // must drain what it asked for.
    EXPECT_EQ(unit->pending(), 0u) << c.what << " left a reply unread";
  }
  // The generator understood every command (a write refused for protection aside).
  for (const std::string& e : unit->errors()) {
    // Only these two error prefixes fail the check; any other error the unit logs, such as a
    // refused protected write, is allowed.
    EXPECT_TRUE(e.rfind("-102,", 0) != 0 && e.rfind("-113,", 0) != 0) << e;
  }
}

TEST_F(Zorvane, RepliesAreParsedAsTheGeneratorSendsThem) {
  int count = -1, value = -1, sn = -1, done = -1;
  ReadSN(&rec, &sn);
  EXPECT_EQ(sn, 10234);
  WriteSynthRegisterDecimal(&rec, 0, 13);
  ReadSynthRegister(&rec, &count, 0, &value);
  EXPECT_EQ(value, 13);
  EXPECT_EQ(count, 3);  // "13\n"
  WriteSynthRegisterHex(&rec, 20, 0x7fff);
  ReadSynthRegisterHex(&rec, &count, 20, &value);
  EXPECT_EQ(value, 32767);
  WaitCommand(&rec, &done);
  EXPECT_EQ(done, 1);
  // EnableCal writes 4, 5 and then 13 to register 0, so 13 is what remains.
  EnableCal(&rec);
  EXPECT_EQ(unit->reg(0), 13);
  SetSynthRemote(&rec);
  EXPECT_EQ(unit->reg(0), 4);
  SetSynthLocal(&rec);
  EXPECT_EQ(unit->reg(0), 0);
  SetSynthFreq(&rec, 2500.0);
  EXPECT_EQ(rec.freq, 2500.0);
  EXPECT_EQ(unit->freq_mhz(), 2500.0);
  SetSynthAmplitude(&rec, -7.5);
  EXPECT_EQ(unit->power_setpoint_dbm(), -7.5);
  SetSynthState(&rec, 1);
  EXPECT_TRUE(unit->signal().on);
}

TEST_F(Zorvane, VvaCodesAreLimitedTo14Bits) {
  std::uint16_t code = 0;
  const std::string trace = traced([&] { Set_VVA_raw(&rec, 20000); });
  // 20000 does not fit in 14 bits, so it is clamped to 16383 (2^14 - 1) before it is sent.
  EXPECT_EQ(sent(), Sent{"w 6,16383\r\n"});
  // The out-of-range message ends with no line feed, so the next trace line follows straight after
  // it.
  EXPECT_EQ(trace,
            "Set_VVA_raw: dac value out of range, val  =  20000"
            "Set_VVA_raw:Set VVA reg (6) = 16383\n"
            "WriteSynthRegisterDecimal:Writing to control reg : w 6,16383\r\n\n");
  Set_VVA_raw(&rec, 0);
  EXPECT_EQ(sent(), Sent{"w 6,0\r\n"});
  WriteSynthRegisterDecimal(&rec, 6, 65535);
  Get_VVA(&rec, &code);
  EXPECT_EQ(code, 16383);
  // Bit 14 (0x4000) is dropped on reading back, so Get_VVA returns only the low 14 bits: 77 here,
  // and 16383 for the 65535 above.
  WriteSynthRegisterDecimal(&rec, 6, 0x4000 | 77);
  Get_VVA(&rec, &code);
  EXPECT_EQ(code, 77);
}

TEST_F(Zorvane, StepAttenuatorOperationsKeepTheOtherOne) {
  struct Case {
    const char* what;
    int (*op)(SynthRecord*, int*);
    int before, after, flag;
  };
  // From the cases, the TurnOnDatt20 and TurnOffDatt20 pair changes bit 0 of register 7 and the
  // Datt10 pair changes bit 1; each reads the register and writes it back with the other bit kept,
  // e.g. TurnOnDatt10 on 1 gives 3.
  const Case cases[] = {
      {"TurnOnDatt20", TurnOnDatt20, 0, 1, 1},   {"TurnOnDatt20", TurnOnDatt20, 2, 3, 1},
      {"TurnOffDatt20", TurnOffDatt20, 1, 0, 0}, {"TurnOffDatt20", TurnOffDatt20, 3, 2, 0},
      {"TurnOnDatt10", TurnOnDatt10, 0, 2, 1},   {"TurnOnDatt10", TurnOnDatt10, 1, 3, 1},
      {"TurnOffDatt10", TurnOffDatt10, 2, 0, 0}, {"TurnOffDatt10", TurnOffDatt10, 3, 1, 0},
  };
  for (const Case& c : cases) {
    WriteSynthRegisterDecimal(&rec, 7, c.before);
    // Discards the setup write, so the check below sees only the operation's read and write.
    sent();
    // The flag starts at the opposite of the expected value, so the check proves the operation
    // wrote it.
    int flag = 1 - c.flag;
    c.op(&rec, &flag);
    EXPECT_EQ(sent(), (Sent{"r 7\n", "w 7," + std::to_string(c.after) + "\r\n"})) << c.what << " on " << c.before;
    EXPECT_EQ(unit->reg(7), c.after) << c.what << " on " << c.before;
    EXPECT_EQ(flag, c.flag) << c.what;
  }
  int state = -1;
  WriteSynthRegisterDecimal(&rec, 7, 2);
  // With register 7 at 2, asking for 2 gives 1 and asking for 1 gives 0: the second argument picks
  // the attenuator by its bit value.
  Get_DATT_State(&rec, 2, &state);
  EXPECT_EQ(state, 1);
  Get_DATT_State(&rec, 1, &state);
  EXPECT_EQ(state, 0);
}

TEST_F(Zorvane, SetVvaSplitsTheCodeAtTheThreshold) {
  struct Case {
    int code, threshold, reg6, reg7;
  };
  // Above the threshold, register 6 gets code minus threshold and register 7 gets 1 (12000 gives
  // 2000); at or below it, the code goes through unchanged with 0; 40000 - 10000 = 30000 is
  // clamped to 16383.
  const Case cases[] = {
      {12000, 10000, 2000, 1}, {9000, 10000, 9000, 0}, {10000, 10000, 10000, 0}, {40000, 10000, 16383, 1},
  };
  // Register 7 starts at 0, so each case's value there comes only from Set_VVA.
  WriteSynthRegisterDecimal(&rec, 7, 0);
  for (const Case& c : cases) {
    Set_VVA(&rec, static_cast<std::uint16_t>(c.code), c.threshold);
    EXPECT_EQ(unit->reg(6), c.reg6) << c.code;
    EXPECT_EQ(unit->reg(7), c.reg7) << c.code;
  }
}

TEST_F(Zorvane, EepromWordsLandAtTheirAddresses) {
  EEPROMWriteOn(&rec);
  WriteDecimalCalData(&rec, 49152, SYNTH_EEPROM_BASE, 0xA80);
  EXPECT_EQ(unit->eeprom_word(0xA80), 49152);
  // The word of grid point 2 of a band starting at row 16, level 3.
  WriteDecimalCalData(&rec, 321, SYNTH_EEPROM_BASE, (16 + 2) * 128 + 2 * 3);
  // Each row spans 128 addresses and each level 2, so (16 + 2) * 128 + 2 * 3 = 2310.
  EXPECT_EQ(unit->eeprom_word(18 * 128 + 6), 321);
  WriteHexCalData(&rec, 0x1234, SYNTH_EEPROM_BASE, 0x20);
  EXPECT_EQ(unit->eeprom_word(0x20), 0x1234);
  WriteCalData(&rec, 500, SYNTH_EEPROM_BASE, 0x22, 1, 0);
  // The first flag adds bit 15 to the word: 0x8000 | 500.
  EXPECT_EQ(unit->eeprom_word(0x22), 0x8000 | 500);
  // The buffer is pre-filled, so the string checks prove that ReadCalData writes its own
  // terminator.
  char text[8] = "xxxxxxx";
  ReadCalData(&rec, SYNTH_EEPROM_BASE, 0xA80, text);
  EXPECT_STREQ(text, "49152");
  ReadCalData(&rec, SYNTH_EEPROM_BASE, 0x20, text);
  // 0x1234 is 4660, four digits, so the fifth character taken is the line feed; 49152 fills all
  // five with digits.
  EXPECT_STREQ(text, "4660\n");  // the first 5 characters of the reply, line feed included
  EXPECT_TRUE(unit->errors().empty());
}

TEST_F(Zorvane, PausesAreOnTheClock) {
  int count = 0, value = 0;
  ReadSynthRegister(&rec, &count, 6, &value);
  Set_VVA_raw(&rec, 100);
  GetSynthDetector(&rec, 1.0);
  ReadSN(&rec, &value);  // no pause
  // The waits in call order: 0.05 s for the register read, 0.1 s for Set_VVA_raw, 0.01 s for the
  // detector.
  EXPECT_EQ(platform::clock::waits(), (std::vector<double>{0.05, 0.1, 0.01}));
}

TEST_F(Zorvane, Traces) {
  int count = 0, value = 0;
  std::uint16_t code = 0;
  struct Case {
    std::function<void()> op;
    std::string want;
  };
  const Case cases[] = {
      {[&] { TurnOffDatt10(&rec, &value); },
       "Turn Off DATT 10:\nReadSynthRegister: 'r 7\n' Get_DATT_State: bit = 1, dummy = 13, state = 1\n"
       "WriteSynthRegisterDecimal:Writing to control reg : w 7,1\r\n\n"},
      {[&] { WriteSynthRegister(&rec, 0, 13); }, "WriteSynthRegister: w 0,#hd\r\n\n"},
      {[&] { WriteSynthRegisterHex(&rec, 0, 13); }, "WriteSynthRegisterHex: w #h0,#hd\r\n\n"},
      {[&] { ReadSynthRegister(&rec, &count, 0, &value); }, "ReadSynthRegister: 'r 0\n' "},
      {[&] { WriteSynthRegisterDecimal(&rec, 6, 4000); Get_VVA(&rec, &code); },
       "WriteSynthRegisterDecimal:Writing to control reg : w 6,4000\r\n\nReadSynthRegister: 'r 6\n' "
       "Get_VVA: Register 6 val = 4000\n"},
      {[&] { SetSynthRemote(&rec); SetSynthLocal(&rec); }, "SetSynthRemote:\nSetSynthLocal:\n"},
      {[&] { WriteDecimalCalData(&rec, 7, SYNTH_EEPROM_BASE, 2); },
       "WriteDecimalCalData:Writing to EEPROM: data = w #h82000002,7\r\n \n"},
      {[&] { WriteCalData(&rec, 7, SYNTH_EEPROM_BASE, 2, 0, 1); },
       "WriteCalData:Writing to EEPROM: data = w #h82000002,16391\r\n word (decimal)= 16391\n"},
      {[&] { WriteHexCalData(&rec, 255, SYNTH_EEPROM_BASE, 2); },
       "WriteHexCalData:Writing to EEPROM: data = w #h82000002, #hff\r\n word (decimal)= 255 hex = ff\n"},
      {[&] { char t[8]; ReadCalData(&rec, SYNTH_EEPROM_BASE, 2, t); },
       "ReadSynthRegister: 'r #h82000002\r\n' \nReadCalData:Read from EEPROM: buffer = '255\n\t returned = 255\n' \n"},
      {[&] { SetSynthFreq(&rec, 100.0); }, "SetSynthFreq:FREQ 100.00MHz\r\n\t done = 1\n"},
      {[&] { SetSynthAmplitude(&rec, 1.0); }, "SetSynthAmplitude: POW 1.00\r\n \t done = 1\n"},
      {[&] { SetSynthState(&rec, 1); }, "SetSynthState: OUTP:STAT ON\r\n \t done = 1\n"},
      {[&] { SetSynthLocalSCPI(&rec); }, "SetSynthStateLocal: SYST:COMM:GTL\r\n\n"},
  };
  // Register 7 holds 13, so the first case's trace reads 13 and TurnOffDatt10 writes back 1.
  WriteSynthRegisterDecimal(&rec, 7, 13);
  for (const Case& c : cases) EXPECT_EQ(traced(c.op), c.want);
  // Without debug nothing is printed.
  testing::internal::CaptureStdout();
  SetSynthFreq(&rec, 100.0);
  // Even the out-of-range message of Set_VVA_raw is printed only under debug.
  Set_VVA_raw(&rec, 30000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Zorvane, SilentGeneratorFailsWithinTheTimeOut) {
  // The unit still receives every write but sends no reply.
  unit->set_silent(true);
  int sn = -1, count = -1, value = -1, done = -1;
  std::uint16_t code = 99;
  char text[8] = "xxxxxxx";
  struct Case {
    const char* what;
    std::function<void()> op;
    double waits;  // the operation's own pauses
  };
  const Case cases[] = {
      {"ReadSN", [&] { ReadSN(&rec, &sn); }, 0.0},
      {"ReadSynthRegister", [&] { ReadSynthRegister(&rec, &count, 0, &value); }, 0.05},
      {"Get_VVA", [&] { Get_VVA(&rec, &code); }, 0.05},
      {"WaitCommand", [&] { WaitCommand(&rec, &done); }, 0.0},
      {"SetSynthFreq", [&] { SetSynthFreq(&rec, 1000.0); }, 0.0},
      {"ReadCalData", [&] { ReadCalData(&rec, SYNTH_EEPROM_BASE, 0, text); }, 0.0},
  };
  for (const Case& c : cases) {
    const double t0 = platform::clock::now();
    c.op();
    // Past the first, an operation's first write waits the 2 s time-out for the reply the one
    // before gave up on; its read gives up after 2 s too.
    const double owed = &c == &cases[0] ? 0.0 : 2.0;
    // For example, the ReadSynthRegister case takes 2 s waiting at its write for the ReadSN reply
    // that never came, 2 s at its own read, and 0.05 s of pause: 4.05 s.
    EXPECT_NEAR(platform::clock::now() - t0, owed + 2.0 + c.waits, 1e-6) << c.what;
  }
  // A failed read leaves zeroed outputs and an empty text.
  EXPECT_EQ(sn, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(code, 99);  // a code that did not come is none: the caller's stays
  EXPECT_EQ(done, 0);
  EXPECT_STREQ(text, "");
  EXPECT_TRUE(platform::ui::popup_log().empty());
  // It heard everything.
  EXPECT_EQ(unit->freq_mhz(), 1000.0);
}

// After a failed exchange the next query first puts the line in step: "*IDN?", every reply up to
// its answer dropped. A late reply is dropped there; a unit that does not identify itself fails
// that query within one time-out, without it being sent, and the line stays out of step.
TEST_F(Zorvane, AFailedExchangePutsTheLineInStepBeforeTheNextQuery) {
  std::string why;
  // The late unit and a FaultyInstrument that injects garbage are attached under names that the
  // map below routes COM2 and COM3 to.
  auto late = sim::bench().instrument("r7650?late=read:1", &why);
  ASSERT_TRUE(late) << why;
  auto late_unit = sim::bench().get<Unit>("r7650");
  auto garbled = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument("r7650", &why));
  garbled->inject(sim::Fault::garbage);
  sim::bench().attach("late", late);
  sim::bench().attach("garbled", garbled);
  map("ASRL1::INSTR = sim:r7650\nASRL2::INSTR = sim:late\nASRL3::INSTR = sim:garbled\n");
  const std::string asked = "asked before '*OPC?' to put the line in step after a failed exchange";
  int sn = -1, done = -1;

  // The serial number answered late comes with the next line and is taken for nothing.
  SynthRecord other{};
  other.comPort = 2;
  ASSERT_EQ(InitSynth(&other), 0);
  // The late serial number makes ReadSN fail and marks the line out of step.
  EXPECT_EQ(ReadSN(&other, &sn), -1);
  EXPECT_FALSE(SynthLineInStep(&other));
  // WaitCommand first sends "*IDN?" and drops replies up to its answer, including the stale serial
  // number, then asks "*OPC?" and succeeds.
  EXPECT_EQ(WaitCommand(&other, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(SynthLineInStep(&other));
  EXPECT_TRUE(late_unit->answered_late());
  EXPECT_EQ(late_unit->transcript(), (Sent{"r 11\n", "*IDN?\n", "*OPC?\r\n"}));
  CloseSynth(&other);

  // A unit that does not answer: the next query is not sent; once it answers, it is.
  unit->set_silent(true);
  EXPECT_EQ(WaitCommand(&rec, &done), -1);
  double t0 = platform::clock::now();
  // Only this second failure is timed; the first one put the line out of step.
  EXPECT_EQ(WaitCommand(&rec, &done), -1);
  // One time-out for the answer to "*IDN?"; the transport may wait one more at its write for the
  // reply the query before gave up on.
  EXPECT_GE(platform::clock::now() - t0, 2.0 - 1e-6);
  EXPECT_LE(platform::clock::now() - t0, 4.0 + 1e-6);
  EXPECT_EQ(std::string(SynthFaultText()),
            "the R7650 did not answer '*IDN?', " + asked + " (Timeout expired before the operation completed.)");
  // The second WaitCommand sent only "*IDN?": its "*OPC?" is held back until the line is in step.
  EXPECT_EQ(sent(), (Sent{"*OPC?\r\n", "*IDN?\n"}));
  unit->set_silent(false);
  EXPECT_EQ(ReadSN(&rec, &sn), 0);
  EXPECT_EQ(sn, 10234);
  // Once the unit answers, "*IDN?" puts the line in step and then the query goes out; the next
  // ReadSN sends its query alone.
  EXPECT_EQ(sent(), (Sent{"*IDN?\n", "r 11\n"}));
  EXPECT_EQ(ReadSN(&rec, &sn), 0);
  EXPECT_EQ(sent(), Sent{"r 11\n"});

  // Replies that are no identification leave the line out of step, each query failing.
  other = SynthRecord{};
  other.comPort = 3;
  ASSERT_EQ(InitSynth(&other), 0);
  EXPECT_EQ(WaitCommand(&other, &done), -1);
  t0 = platform::clock::now();
  EXPECT_EQ(WaitCommand(&other, &done), -1);
  // Exactly one time-out: the garbage does arrive, so no earlier reply is still owed at the write.
  EXPECT_NEAR(platform::clock::now() - t0, 2.0, 1e-6);
  EXPECT_EQ(std::string(SynthFaultText()),
            "the R7650 did not answer '*IDN?' with its identification, " + asked + " ('?#?garbage?#?' came last)");
  EXPECT_FALSE(SynthLineInStep(&other));
  CloseSynth(&other);
  // These failures go to SynthFaultText, never to a popup.
  EXPECT_TRUE(platform::ui::popup_log().empty());
}

// The real serial transport, the simulated unit behind a pseudo-terminal.
TEST(ZorvaneSerialLine, InitSynthOpensThePortAt115000Baud8N1) {
  platform::ui::testing::reset();
  platform::visa::reset_sessions();
  // Without the fixture this test sets the simulated clock itself.
  platform::clock::restart(platform::clock::Mode::simulated);
  sim::r7650::UnitConfig cfg;
  cfg.serial_number = 4711;
  auto unit = std::make_shared<Unit>(cfg);
  // The bridge serves the unit behind a pseudo-terminal, whose slave path the serial transport
  // opens as a real port.
  sim::r7650::PtyBridge bridge(unit);
  std::string why;
  ASSERT_TRUE(bridge.start(&why)) << why;
  ASSERT_TRUE(platform::visa::use_map_text("ASRL3::INSTR = serial:" + bridge.slave_path() + "\n"));
  SynthRecord rec{};
  rec.comPort = 3;
  ForgetSynthLines();
  ASSERT_EQ(InitSynth(&rec), 0) << (platform::ui::popup_log().empty() ? "" : platform::ui::popup_log()[0].text);
  const auto line = bridge.line();
  // The line settings as the pseudo-terminal saw them; in VISA a stop-bits attribute of 10, as
  // checked in the first test, means one stop bit.
  EXPECT_EQ(line.baud, 115000u);
  EXPECT_EQ(line.data_bits, 8);
  EXPECT_FALSE(line.parity);
  EXPECT_EQ(line.stop_bits, 1);
  int sn = 0;
  ReadSN(&rec, &sn);
  EXPECT_EQ(sn, 4711);
  Set_VVA_raw(&rec, 20000);
  std::uint16_t code = 0;
  Get_VVA(&rec, &code);
  EXPECT_EQ(code, 16383);
  int done = 0;
  WaitCommand(&rec, &done);
  EXPECT_EQ(done, 1);
  std::string bytes;  // a byte stream: the writes may arrive in other pieces
  for (const std::string& piece : unit->transcript()) bytes += piece;
  // Concatenated because the pieces can be split differently from the writes; the 20000 is again
  // clamped to 16383.
  EXPECT_EQ(bytes, "r 11\nw 6,16383\r\nr 6\n*OPC?\r\n");
  CloseSynth(&rec);
  bridge.stop();
  // With no fixture here, the sessions and the VISA map are restored by hand.
  platform::visa::reset_sessions();
  platform::visa::reload();
}
