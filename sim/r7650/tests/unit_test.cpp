/*
 * Exercises the simulated unit directly, without the bench. It covers the r and w register
 * protocol in decimal and #h hex, and the EEPROM window that accepts words only while register 0
 * is 7. It also covers the SCPI subset with its bounded error queue, separate reply buffers per
 * port, lines built across writes, input limits, and the fault options that cut, mute or delay
 * replies at the N-th line of a kind. The later tests follow the calibration path: registers drive
 * the hardware in mode 13, and the table word for the level and nearest grid row drives it in mode
 * 5. Write sessions drive drift and the dump file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "clock.h"
#include "r7650_unit.h"
#include "stand_in.h"

using namespace sim::r7650;

namespace {

class R7650Unit : public ::testing::Test {
 protected:
  // The simulated clock restarts before every test, so the sweep test's waits run on a fresh
  // virtual clock.
  void SetUp() override { platform::clock::restart(platform::clock::Mode::simulated); }

  // Writes and then reads one line with a 1000 timeout. read_line gives an empty string when no
  // reply is pending.
  std::string ask(const std::string& command, Port port = Port::serial) {
    unit.write(command, port);
    return unit.read_line(1000, port);
  }
  // Writes without reading, so any reply stays pending.
  void send(const std::string& command, Port port = Port::serial) { unit.write(command, port); }
  // The first words of a band's grid row, as the firmware addresses them.
  static std::uint32_t word_offset(int row, int level) { return static_cast<std::uint32_t>(row * 128 + 2 * level); }
  // Adds the offset to kEepromBase, printed in hex, with the word in decimal. With word_offset,
  // each grid row spans 128 bytes and each level is two bytes: row 20, level 63 is offset 20*128 +
  // 126.
  static std::string eeprom_write(std::uint32_t offset, int word) {
    char t[64];
    std::snprintf(t, sizeof t, "w #h%x,%d\r\n", kEepromBase + offset, word);
    return t;
  }

  // Each TEST_F gets a fresh fixture, so registers and EEPROM start from defaults every time.
  Unit unit;
};

}  // namespace

TEST_F(R7650Unit, RegisterWritesInEveryNumberForm) {
  struct Case {
    const char* command;
    int reg;
    int value;
  };
  // Decimal, #h or #H hex, blanks around either field, an uppercase W and a negative value are all
  // accepted. 65535 is stored whole in register 6.
  const Case cases[] = {
      {"w 6,1234\r\n", 6, 1234},       {"w 6,#h3fff\r\n", 6, 16383},  {"w #h6,#h10\r\n", 6, 16},
      {"w 7, 3\n", 7, 3},              {"w 7,#H2\r\n", 7, 2},         {"W 20,-5\r\n", 20, -5},
      {"w 6,65535\r\n", 6, 65535},     {"w   #h7 ,  1\r\n", 7, 1},
  };
  for (const Case& c : cases) {
    send(c.command);
    EXPECT_EQ(unit.reg(c.reg), c.value) << c.command;
    // A register write never queues a reply.
    EXPECT_EQ(unit.pending(), 0u) << "a write gets no reply: " << c.command;
  }
  EXPECT_TRUE(unit.errors().empty());
}

TEST_F(R7650Unit, RegisterReadsEndInALineFeed) {
  send("w 6,65535\r\n");
  // Register 6 reads back 65535 in decimal, and #h6 names the same register.
  EXPECT_EQ(ask("r 6\n"), "65535\n");
  EXPECT_EQ(ask("r #h6\n"), "65535\n");
  EXPECT_EQ(ask("r 11\n"), "10234\n");
  EXPECT_EQ(ask("r 300\n"), "0\n");  // a register never written reads 0
  send("w 11,5\r\n");                // the serial number is read only
  EXPECT_EQ(ask("r 11\n"), "10234\n");
}

TEST_F(R7650Unit, MalformedRegisterCommandsAreRefusedWithoutReply) {
  // Register 6 before the bad lines, to show that none of them changed it.
  const int vva = unit.reg(6);
  for (const char* bad : {"w 6\r\n", "w 6,\r\n", "w ,5\r\n", "w 6,12x\r\n", "r #h\r\n", "w 40000,1\r\n",
                          "r 99999999999999999999\r\n", "w #h1ffffffff,1\r\n", "r -1\n"}) {
    // Each bad line is a missing or empty field, trailing junk, an empty hex number, a register
    // out of range, a number too large to parse, or a negative register.
    send(bad);
    EXPECT_EQ(unit.pending(), 0u) << bad;
  }
  // One error for each of the nine bad lines.
  EXPECT_EQ(unit.errors().size(), 9u);
  EXPECT_EQ(unit.reg(6), vva);
}

TEST_F(R7650Unit, EepromWordsAreWrittenOnlyWhileRegister0EnablesIt) {
  const std::uint32_t offset = 0xA80;
  // Register 0 is not yet 7, so the word stays erased at 0xFFFF and an error is logged.
  send(eeprom_write(offset, 49152));
  EXPECT_EQ(unit.eeprom_word(offset), 0xFFFF);
  EXPECT_FALSE(unit.errors().empty());
  send("w 0,7\r\n");
  send("w #h82000a80,49152\r\n");
  EXPECT_EQ(unit.eeprom_word(offset), 49152);
  send("w #h82000a82, #hc001\r\n");  // the hex form with a blank after the comma
  EXPECT_EQ(unit.eeprom_word(0xA82), 0xC001);
  // EEPROM words read back in decimal, so 0xC001 reads as 49153.
  EXPECT_EQ(ask("r #h82000a80\r\n"), "49152\n");
  EXPECT_EQ(ask("r #h82000a82\r\n"), "49153\n");
  // Odd, outside and over-range writes change nothing.
  for (const char* bad : {"w #h82000a81,1\r\n", "w #h82020000,1\r\n", "w #h81ffffff,1\r\n", "w #h82000a80,65536\r\n"}) {
    // An odd address, addresses above and below the window, and a value over 16 bits are all
    // refused.
    send(bad);
  }
  EXPECT_EQ(unit.eeprom_word(offset), 49152);
  // Register 0 at 5 closes the window again, so the next write is refused.
  send("w 0,5\r\n");
  send(eeprom_write(offset, 1));
  EXPECT_EQ(unit.eeprom_word(offset), 49152);
}

TEST_F(R7650Unit, ScpiCommandsAndQueries) {
  EXPECT_EQ(ask("*IDN?\n").rfind("Zorvane,QRX-R7650,", 0), 0u);
  EXPECT_EQ(ask("*OPC?\r\n"), "1\n");
  send("FREQ 1234.50MHz\r\n");
  EXPECT_DOUBLE_EQ(unit.freq_mhz(), 1234.5);
  // FREQ? answers in MHz with two decimals and an e6 suffix: 1234.5 MHz reads 1234.50e6.
  EXPECT_EQ(ask("FREQ?\n"), "1234.50e6\n");
  // A bare 3e9 is taken as Hz, which is 3000 MHz.
  send("FREQ 3e9\n");
  EXPECT_EQ(ask("FREQ?\n"), "3000.00e6\n");
  send("FREQ 20 GHz\n");  // outside the range: refused
  EXPECT_DOUBLE_EQ(unit.freq_mhz(), 3000.0);
  EXPECT_EQ(ask("SYST:ERR?\n"), "-222,\"Data out of range\"\n");
  send("POW -12.25\r\n");
  EXPECT_DOUBLE_EQ(unit.power_setpoint_dbm(), -12.25);
  send("OUTP:STAT ON\r\n");
  EXPECT_TRUE(unit.signal().on);
  // OUTP:STAT ON also sets the RF-on bit in register 0.
  EXPECT_EQ(unit.reg(0) & kRegRfOn, kRegRfOn);
  send("OUTP:STAT OFF\r\n");
  EXPECT_FALSE(unit.signal().on);
  send("w 0,13\r\n");
  send("SYST:COMM:GTL\r\n");
  // GTL takes register 0 from 13 to 9, clearing the bit of value 4.
  EXPECT_EQ(unit.reg(0), 9);
  EXPECT_TRUE(unit.errors().empty());
  send("A12.50\r\n");  // the detector command: nothing happens
  EXPECT_EQ(unit.pending(), 0u);
  EXPECT_TRUE(unit.errors().empty());
  send("BOGUS 1\r\n");
  EXPECT_EQ(unit.pending(), 0u);
  // Errors stay queued until read. After -113 is taken, the queue reports no error.
  EXPECT_EQ(ask("SYST:ERR?\n"), "-113,\"Undefined header\"\n");
  EXPECT_EQ(ask("SYST:ERR?\n"), "0,\"No error\"\n");
}

TEST_F(R7650Unit, EthernetSettings) {
  send("SYST:COMM:ETH:ADDR 192.168.0.201\n");
  send("SYST:COMM:ETH:NETMASK 255.255.0.0\n");
  send("SYST:COMM:ETH:GATEWAY 192.168.0.1\n");
  send("SYST:COMM:ETH:PORT 50001\n");
  send("SYST:COMM:ETH:DHCP OFF\n");
  EXPECT_EQ(ask("SYST:COMM:ETH:ADDR?\n"), "192.168.0.201\n");
  EXPECT_EQ(ask("SYST:COMM:ETH:NETM?\n"), "255.255.0.0\n");
  EXPECT_EQ(ask("SYST:COMM:ETH:PORT?\n"), "50001\n");
  EXPECT_EQ(ask("SYST:COMM:ETH:DHCP?\n"), "0\n");
  EXPECT_TRUE(unit.errors().empty());
  for (const char* bad : {"SYST:COMM:ETH:ADDR 192.168.0\n", "SYST:COMM:ETH:ADDR 300.1.1.1\n",
                          "SYST:COMM:ETH:PORT 70000\n", "SYST:COMM:ETH:PORT 50x\n"}) {
    // A three-part address, a part over 255, a port over 65535 and a non-numeric port each log one
    // error and change nothing.
    send(bad);
  }
  EXPECT_EQ(unit.errors().size(), 4u);
  EXPECT_EQ(ask("SYST:COMM:ETH:ADDR?\n"), "192.168.0.201\n");
  EXPECT_EQ(ask("SYST:COMM:ETH:PORT?\n"), "50001\n");
}

TEST_F(R7650Unit, ExternallyTriggeredSweepRunsToItsStop) {
  for (const char* c : {"*RST\n", "FREQ:MODE SWEEP\n", "SWEEP:DWELL 0.1\n", "FREQ:START 2e9;STOP 3e9;STEP 1e8\n",
                        "TRIG:SOUR EXT\n", "INIT\n"}) {
    // The commands go to GPIB. The sweep runs 2000 to 3000 MHz in 100 MHz steps and dwells 0.1 s
    // on each.
    send(c, Port::gpib);
  }
  EXPECT_TRUE(unit.errors().empty());
  // Two seconds pass without a trigger, so the sweep still sits at its start frequency.
  platform::clock::wait(2.0);
  EXPECT_EQ(ask("FREQ?\n", Port::gpib), "2000.00e6\n");  // armed, no trigger yet
  unit.set_trigger_input(true);
  // At 0.1 s per dwell, 0.45 s of trigger covers four steps: 2000 + 4*100 = 2400 MHz.
  platform::clock::wait(0.45);
  EXPECT_EQ(ask("FREQ?\n", Port::gpib), "2400.00e6\n");
  platform::clock::wait(0.55);
  unit.set_trigger_input(false);
  // By 1.0 s ten steps have run, reaching the 3000 MHz stop, and the sweep stays there after the
  // trigger drops.
  EXPECT_EQ(ask("FREQ?\n", Port::gpib), "3000.00e6\n");
  platform::clock::wait(5.0);
  EXPECT_EQ(ask("FREQ?\n", Port::gpib), "3000.00e6\n");
}

TEST_F(R7650Unit, PortsKeepTheirOwnReplies) {
  send("*IDN?\n", Port::lan);
  send("r 11\n", Port::serial);
  // With no line feed, the query stays unparsed until end_message marks the GPIB END.
  unit.write("*IDN?", Port::gpib);  // GPIB END without a line feed
  EXPECT_EQ(unit.pending(Port::gpib), 0u);
  unit.end_message(Port::gpib);
  EXPECT_EQ(unit.read_line(100, Port::serial), "10234\n");
  // Each port holds only the reply to its own query, whatever order the queries came in.
  EXPECT_EQ(unit.read_line(100, Port::lan).rfind("Zorvane,QRX-R7650,10234,", 0), 0u);
  EXPECT_EQ(unit.read_line(100, Port::gpib).rfind("Zorvane,QRX-R7650,", 0), 0u);
  send("*IDN?\n", Port::lan);
  // The clear drops the LAN reply that was just queued.
  unit.clear(Port::lan);
  EXPECT_EQ(unit.pending(Port::lan), 0u);
}

TEST_F(R7650Unit, BytesFormLinesAcrossWritesAndReadsStopAtLineFeeds) {
  send("r ");
  send("1");
  send("1\r");
  // The r 11 has come in three pieces, but it runs only once the line feed arrives; a lone \r does
  // not end it.
  EXPECT_EQ(unit.pending(), 0u);
  send("\n*OPC?\n");
  // read(3) takes three bytes of the reply, and read_line takes the rest up to its line feed. The
  // next line is *OPC?'s reply, and after that nothing.
  EXPECT_EQ(unit.read(3), "102");
  EXPECT_EQ(unit.read_line(100), "34\n");
  EXPECT_EQ(unit.read_line(100), "1\n");
  EXPECT_EQ(unit.read_line(100), "");
  const auto t = unit.transcript();
  // The four writes give four entries, each kept as written, so the third still holds its \r.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[2], "1\r");
}

TEST_F(R7650Unit, OverlongAndBinaryInputIsDroppedAndTheUnitGoesOn) {
  // 100000 bytes with no line feed are dropped. The next line holds binary bytes and is dropped
  // whole, so its r 6 gets no reply.
  send(std::string(100000, 'x'));
  send(std::string("\0\xff\x01 r 6\n", 8));
  send("\n");
  EXPECT_EQ(unit.pending(), 0u);
  EXPECT_FALSE(unit.errors().empty());
  EXPECT_EQ(ask("r 11\n"), "10234\n");
  for (int i = 0; i < 100; ++i) send("BAD\n");
  // The error queue keeps 16 entries, and once it overflows the last one becomes -350.
  EXPECT_EQ(unit.errors().size(), 16u);
  EXPECT_EQ(unit.errors().back(), "-350,\"Queue overflow\"");
}

TEST_F(R7650Unit, UnreadRepliesAreBounded) {
  for (int i = 0; i < 200000; ++i) send("*IDN?\n");
  // None of the 200000 replies are read, yet the pending output stays within 1 MiB.
  EXPECT_LE(unit.pending(), std::size_t{1} << 20);
}

TEST_F(R7650Unit, SilentUnitNeverReplies) {
  unit.set_silent(true);
  // Every kind of query, an EEPROM read among them, gets no reply while the unit is silent.
  for (const char* q : {"*IDN?\n", "r 11\n", "*OPC?\r\n", "r #h82000000\n"}) send(q);
  EXPECT_EQ(unit.pending(), 0u);
  unit.set_silent(false);
  EXPECT_EQ(ask("r 11\n"), "10234\n");
}

// The faults that strike at the N-th line of a kind: a serial line that is gone (nothing of the
// striking line or after it arrives, no reply comes) and a unit that goes mute (it still takes
// every command).
TEST(R7650Faults, StrikeAtTheNthLineOfTheirKind) {
  // This test builds its own units without a fixture, so it restarts the clock itself.
  platform::clock::restart(platform::clock::Mode::simulated);
  struct Case {
    const char* option;       // key=value
    std::vector<std::string> lines;
    int taken;                // lines that reached the unit
    int answered;             // replies given, of the queries among them
  };
  const std::string word = "w #h82000800,7792\r\n";
  // Counts traced: under unplug=eeprom:2, the second EEPROM word is the striking line, so w 0,7,
  // the first word and *OPC? arrive, three lines with one reply. :FREQUENCY counts as the second
  // freq line. Under mute=opc:3, the first two *OPC? and the r 11 between them are answered, and
  // the third *OPC? and what follows are not.
  const Case cases[] = {
      {"unplug=eeprom:2", {"w 0,7\r\n", word, "*OPC?\r\n", word, "*OPC?\r\n", "w 0,0\r\n"}, 3, 1},
      {"unplug=line:1", {"*OPC?\r\n", "*OPC?\r\n"}, 0, 0},
      {"unplug=vva:1", {"w 6,100\r\n", "w 7,1\r\n"}, 0, 0},
      {"unplug=freq:2", {"FREQ 10.00MHz\r\n", "*OPC?\r\n", ":FREQUENCY 20MHz\r\n", "*OPC?\r\n"}, 2, 1},
      {"mute=pow:1", {"*OPC?\r\n", "POW 0.00\r\n", "*OPC?\r\n", "w 0,5\r\n", "r 0\n"}, 5, 1},
      {"mute=opc:3", {"*OPC?\r\n", "r 11\n", "*OPC?\r\n", "*OPC?\r\n", "r 11\n"}, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string option = c.option;
    UnitConfig cfg;
    std::string err;
    const auto eq = option.find('=');
    ASSERT_TRUE(apply_option(cfg, option.substr(0, eq), option.substr(eq + 1), &err)) << err;
    Unit unit(cfg);
    int answered = 0;
    for (const std::string& l : c.lines) {
      unit.write(l);
      // Every line is followed by a read, and a non-empty reply counts as answered.
      if (!unit.read_line(1000).empty()) ++answered;
    }
    EXPECT_EQ(static_cast<int>(unit.transcript().size()), c.taken);
    EXPECT_EQ(answered, c.answered);
    // Only the flag that matches the option's kind is set.
    EXPECT_EQ(unit.unplugged(), option.rfind("unplug", 0) == 0);
    EXPECT_EQ(unit.muted(), option.rfind("mute", 0) == 0);
  }
  // A mute unit still takes its settings.
  UnitConfig cfg;
  std::string err;
  ASSERT_TRUE(apply_option(cfg, "mute", "line:1", &err)) << err;
  Unit unit(cfg);
  unit.write("w 6,1234\r\n");
  EXPECT_EQ(unit.reg(6), 1234);
}

// A late reply: held from the striking line on until the host writes its next line, and then out
// ahead of that line's own reply, as a unit that answered after the host's read timed out.
TEST(R7650Faults, ALateReplyComesWithTheHostsNextLine) {
  platform::clock::restart(platform::clock::Mode::simulated);
  const std::string idn = "Zorvane,QRX-R7650,10234,2.3.1\n";
  struct Case {
    const char* option;
    std::vector<std::pair<std::string, std::string>> lines;  // a line, what is on the port after it
  };
  // Under late=opc:2, the second *OPC? gets nothing, and its 1 comes out ahead of r 11's reply.
  // Under late=read:1, a write with no reply of its own still releases the held one. Under
  // late=line:3, r 6's reply of 100 is held past the blank line and comes out ahead of r 7's 3.
  const Case cases[] = {
      {"late=opc:2", {{"*OPC?\r\n", "1\n"}, {"*OPC?\r\n", ""}, {"r 11\n", "1\n10234\n"}, {"*OPC?\r\n", "1\n"}}},
      {"late=read:1", {{"r 11\n", ""}, {"w 0,4\r\n", "10234\n"}, {"*OPC?\r\n", "1\n"}}},
      // From a setting on: the reply of the query after it.
      {"late=freq:1", {{"FREQ 10MHz\r\n", ""}, {"*OPC?\r\n", ""}, {"*IDN?\n", "1\n" + idn}, {"*IDN?\n", idn}}},
      // The erased table sets the VVA to 16383 and both step attenuators in; a blank line is none.
      {"late=line:3", {{"r 6\n", "16383\n"}, {"r 7\n", "3\n"}, {"w 6,100\r\n", ""}, {"r 6\n", ""}, {"\n", ""},
                        {"r 7\n", "100\n3\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string option = c.option;
    UnitConfig cfg;
    std::string err;
    const auto eq = option.find('=');
    ASSERT_TRUE(apply_option(cfg, option.substr(0, eq), option.substr(eq + 1), &err)) << err;
    Unit unit(cfg);
    for (const auto& [line, out] : c.lines) {
      unit.write(line);
      // Reading up to 1 MiB takes everything pending, so each step sees all that the port holds.
      EXPECT_EQ(unit.read(1 << 20), out) << sim::printable(line);
    }
    EXPECT_TRUE(unit.answered_late());
    // The streamed front() runs only when the check fails, that is, only when the list is
    // non-empty.
    EXPECT_TRUE(unit.errors().empty()) << unit.errors().front();
  }
  // A device clear drops it with the port's other output.
  UnitConfig cfg;
  std::string err;
  ASSERT_TRUE(apply_option(cfg, "late", "opc:1", &err)) << err;
  Unit unit(cfg);
  unit.write("*OPC?\r\n");
  unit.clear(Port::serial);
  unit.write("r 11\n");
  // Only r 11's own reply comes out, and answered_late stays false.
  EXPECT_EQ(unit.read(1 << 20), "10234\n");
  EXPECT_FALSE(unit.answered_late());
}

TEST_F(R7650Unit, CalibrationModeDrivesTheHardwareFromRegisters) {
  // Register 0 at 13 is the calibration mode that measure() uses. Registers 6 and 7 then set the
  // VVA code and the step bits directly, and 3 means both steps are in.
  send("w 0,13\r\n");
  send("FREQ 5000.00MHz\r\n");
  send("w 6,12000\r\n");
  send("w 7,3\r\n");
  EXPECT_EQ(unit.vva_code(), 12000);
  EXPECT_EQ(unit.step_bits(), kAtt20 | kAtt10);
  const auto s = unit.signal();
  EXPECT_TRUE(s.on);
  EXPECT_DOUBLE_EQ(s.freq_mhz, 5000.0);
  // The signal's power is exactly the model's output for these settings, with no table in between.
  EXPECT_DOUBLE_EQ(s.power_dbm, unit.model().output_dbm(5000.0, 12000, kAtt20 | kAtt10));
  send("POW 0.00\r\n");  // calibration mode: the table is not used
  EXPECT_EQ(unit.vva_code(), 12000);
  send("w 6,65535\r\n");  // only 14 bits reach the VVA
  EXPECT_EQ(unit.vva_code(), 16383);
}

TEST_F(R7650Unit, UserModeTakesTheTableWordOfTheLevelAndTheNearestGridRow) {
  const BandRow& band = unit.band_plan()[3];  // 1000 - 2000 MHz, 25 MHz grid
  const int p = 8;                            // 1200 MHz
  // The row of grid point 8 in the band's rows. Levels run from 27 dBm down in 1 dB steps, so
  // level 27 is 0 dBm, 28 is -1 dBm and 26 is +1 dBm.
  const int row = band.eeprom_row + p;
  send("w 0,7\r\n");
  send(eeprom_write(word_offset(row, 27), 0x8000 | 12345));  // 0 dBm: 20 dB step + code 12345
  send(eeprom_write(word_offset(row, 28), 0x8000 | 12445));  // -1 dBm
  send(eeprom_write(word_offset(row, 26), 0x0000 | 15000));  // +1 dBm, no step
  send("w 0,5\r\n");
  send("POW 0.00\r\n");
  send("FREQ 1210.00MHz\r\n");  // nearest grid point: 1200
  EXPECT_EQ(unit.table_row(1210.0), row);
  EXPECT_EQ(unit.vva_code(), 12345);
  EXPECT_EQ(unit.step_bits(), kAtt20);
  EXPECT_EQ(unit.reg(6), 12345);
  EXPECT_EQ(unit.reg(7), kAtt20);
  send("POW -0.50\r\n");  // between two levels of the same step state: interpolated
  // -0.5 dBm lies halfway between 12345 and 12445, giving 12345 + 50 = 12395.
  EXPECT_EQ(unit.vva_code(), 12395);
  send("POW 0.60\r\n");  // between levels of different step states: the nearer one
  // 0.6 dBm is 0.4 dB from +1 dBm and 0.6 dB from 0 dBm, so the +1 dBm word 15000, with no step,
  // is used whole.
  EXPECT_EQ(unit.vva_code(), 15000);
  EXPECT_EQ(unit.step_bits(), 0);
  send("FREQ 1240.00MHz\r\n");  // another row, still erased: everything in
  // An erased word 0xFFFF gives code 16383 with both steps in.
  EXPECT_EQ(unit.vva_code(), 16383);
  EXPECT_EQ(unit.step_bits(), kAtt20 | kAtt10);
}

TEST_F(R7650Unit, FrequenciesMapToTheRowsOfTheirBand) {
  const auto& plan = unit.band_plan();
  EXPECT_EQ(unit.table_row(5.0), plan[0].eeprom_row);  // below the range: the first row
  EXPECT_EQ(unit.table_row(10.0), plan[0].eeprom_row);
  EXPECT_EQ(unit.table_row(245.0), plan[0].eeprom_row + 23);  // 240: the last grid point
  EXPECT_EQ(unit.table_row(250.0), plan[1].eeprom_row);  // a shared edge belongs to the upper band
  EXPECT_EQ(unit.table_row(18000.0), plan.back().eeprom_row + plan.back().eeprom_points - 1);
  // Above the range, the last row is still used.
  EXPECT_EQ(unit.table_row(19000.0), plan.back().eeprom_row + plan.back().eeprom_points - 1);
}

TEST_F(R7650Unit, LeavingCalibrationModeRestoresTheTableSetting) {
  send("w 0,7\r\n");
  const int row = unit.table_row(1000.0);
  send(eeprom_write(word_offset(row, 27), 11111));
  send("w 0,5\r\n");
  send("FREQ 1000.00MHz\r\n");
  send("POW 0.00\r\n");
  EXPECT_EQ(unit.vva_code(), 11111);
  send("w 0,13\r\n");
  send("w 6,500\r\n");
  // Back in mode 13, register 6 drives the VVA and the table is set aside.
  EXPECT_EQ(unit.vva_code(), 500);
  send("w 0,5\r\n");
  // Returning to mode 5 applies the table word for the current frequency and power again.
  EXPECT_EQ(unit.vva_code(), 11111);
}

TEST_F(R7650Unit, DriftFollowsEepromWriteSessions) {
  struct Case {
    Drift drift;
    double after_one, after_two;
  };
  // With none the offset stays 0. With once it becomes -1.5 dB after the first session and stays
  // there. With every_write it falls by -1.5 dB per session.
  for (const Case& c : {Case{Drift::none, 0.0, 0.0}, Case{Drift::once, -1.5, -1.5}, Case{Drift::every_write, -1.5, -3.0}}) {
    UnitConfig cfg;
    cfg.drift = c.drift;
    Unit u(cfg);
    u.write("w 0,7\r\n");
    u.write("w 0,7\r\n");  // rewritten without words: no session yet
    u.write("w 0,5\r\n");
    EXPECT_EQ(u.drift_offset_db(), 0.0);
    for (int session = 0; session < 2; ++session) {
      u.write("w 0,7\r\n");
      u.write("w #h82000800,100\r\n");
      // Enabling register 0 again inside a session does not start another one. Each pass ends at w
      // 0,5 with words written, giving two sessions.
      u.write("w 0,7\r\n");
      u.write("w #h82000802,100\r\n");
      u.write("w 0,5\r\n");
      EXPECT_DOUBLE_EQ(u.drift_offset_db(), session == 0 ? c.after_one : c.after_two);
    }
    EXPECT_EQ(u.write_sessions(), 2);
  }
}

TEST_F(R7650Unit, EepromDumpAndLoad) {
  send("w 0,7\r\n");
  send(eeprom_write(word_offset(20, 0), 0x1234));
  send(eeprom_write(word_offset(20, 63), 0xC000));
  send(eeprom_write(word_offset(900, 5), 7));
  const std::string path = (std::filesystem::temp_directory_path() / "r7650_dump_test.txt").string();
  std::string err;
  ASSERT_TRUE(unit.dump_eeprom(path, &err)) << err;
  Unit other;
  ASSERT_TRUE(other.load_eeprom(path, &err)) << err;
  EXPECT_EQ(other.eeprom_text(), unit.eeprom_text());
  EXPECT_EQ(other.eeprom_word(word_offset(20, 63)), 0xC000);
  // Words that were never written stay erased after the load.
  EXPECT_EQ(other.eeprom_word(word_offset(21, 0)), 0xFFFF);
  // A bad file changes nothing.
  const char* bad_files[] = {"row 20: 1234\n", "row 5000:" , "row x: 0000\n", "garbage\n"};
  for (const char* text : bad_files) {
    // A bad text is refused whole, so the earlier word 0x1234 survives each attempt.
    EXPECT_FALSE(other.load_eeprom_text(text, &err)) << text;
    EXPECT_EQ(other.eeprom_word(word_offset(20, 0)), 0x1234) << text;
  }
  // A path in a missing directory fails both the load and the dump.
  EXPECT_FALSE(other.load_eeprom("/nonexistent/dir/x.txt", &err));
  EXPECT_FALSE(unit.dump_eeprom("/nonexistent/dir/x.txt", &err));
  std::filesystem::remove(path);
}

TEST_F(R7650Unit, DumpFileFollowsEveryWriteSession) {
  const std::string path = (std::filesystem::temp_directory_path() / "r7650_session_dump.txt").string();
  std::filesystem::remove(path);
  {
    UnitConfig cfg;
    cfg.dump_file = path;
    Unit u(cfg);
    u.write("w 0,7\r\n");
    u.write("w #h82000800,4660\r\n");
    // Nothing is dumped while the session is open. The file appears when register 0 goes to 5.
    EXPECT_FALSE(std::filesystem::exists(path));
    u.write("w 0,5\r\n");
    Unit copy;
    std::string err;
    ASSERT_TRUE(copy.load_eeprom(path, &err)) << err;
    EXPECT_EQ(copy.eeprom_word(0x800), 4660);
    u.write("w 0,7\r\n");
    u.write("w #h82000802,1\r\n");  // not yet at the end of a session
  }
  // The unit's destruction dumped the word from the still-open session.
  Unit copy;
  ASSERT_TRUE(copy.load_eeprom(path));
  EXPECT_EQ(copy.eeprom_word(0x802), 1);  // written when the unit went away
  std::filesystem::remove(path);
}

TEST(R7650Options, BenchOptions) {
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  };
  // Refused: a negative seed, a non-boolean value, an unknown drift, non-numeric or non-finite
  // numbers, knee 0, a missing file, a fault without a count or with count 0, an unknown fault
  // kind and trailing junk after the count.
  const Case cases[] = {
      {"seed", "12", true},          {"seed", "-1", false},          {"serial_number", "4711", true},
      {"silent", "true", true},      {"silent", "maybe", false},     {"drift", "every_write", true},
      {"drift", "sometimes", false}, {"drift_db", "-2.5", true},     {"cannot_hold_calibration", "1", true},
      {"psat_dbm", "21.5", true},    {"psat_dbm", "abc", false},     {"knee", "0", false},
      {"att10_db", "nan", false},    {"no_such_option", "1", false}, {"band_plan_file", "/nonexistent", false},
      {"firmware", "a,b", false},    {"unplug", "eeprom:100", true}, {"mute", "opc:1", true},
      {"unplug", "eeprom", false},   {"unplug", "eeprom:0", false},  {"mute", "reply:3", false},
      {"mute", "opc:3x", false},     {"late", "read:1", true},       {"late", "opc", false},
  };
  for (const Case& c : cases) {
    UnitConfig cfg;
    std::string err;
    EXPECT_EQ(apply_option(cfg, c.key, c.value, &err), c.ok) << c.key << "=" << c.value;
    if (!c.ok) {
      // Every refusal leaves a message in err.
      EXPECT_FALSE(err.empty());
    }
  }
  UnitConfig cfg;
  std::string err;
  ASSERT_TRUE(apply_option(cfg, "serial_number", "4711", &err));
  ASSERT_TRUE(apply_option(cfg, "cannot_hold_calibration", "yes", &err));
  EXPECT_EQ(cfg.serial_number, 4711);
  // cannot_hold_calibration sets drift to every_write.
  EXPECT_EQ(cfg.drift, Drift::every_write);
}
