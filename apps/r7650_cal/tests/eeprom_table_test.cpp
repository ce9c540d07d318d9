// The band's EEPROM table: words interpolated onto the EEPROM grid from the measured frequencies,
// and each word written at its row and level.
#include "cal_bench.h"

using namespace calbench;

namespace {

constexpr int B20 = 0x8000;  // 20 dB step attenuator in
constexpr int B10 = 0x4000;  // 10 dB step attenuator in

}  // namespace

// Each case loads its measured frequencies into measfreqs and the level's words into vva_meas,
// then asks DoFillCal for the word at f. For equal bits the step is truncated toward zero: 1003
// plus half of -3 is 1003 - 1 = 1002. For 0xFFFF, the low bits 15000 and 16383 meet at 15691.5,
// which truncates to 15691.
TEST(DoFillCal, WordOfALevelAtAFrequency) {
  struct Case {
    const char* name;
    std::vector<double> freqs;
    std::vector<int> words;  // of the level, one per measured frequency
    double f;
    int want;
  };
  const Case cases[] = {
      {"one measured frequency serves every frequency", {1000}, {B20 | 1234}, 5000, B20 | 1234},
      {"below the first frequency: the first word", {100, 200}, {1000, 2000}, 50, 1000},
      {"above the last frequency: the last word", {100, 200}, {1000, 2000}, 250, 2000},
      {"equal bits interpolate", {100, 200}, {1000, 2000}, 133, 1330},
      {"equal step-attenuator bits interpolate with the bits", {100, 200}, {B20 | 1000, B20 | 2000}, 150, B20 | 1500},
      {"interpolation truncates toward zero, rising", {100, 200}, {1000, 1003}, 150, 1001},
      {"interpolation truncates toward zero, falling", {100, 200}, {1003, 1000}, 150, 1002},
      {"at an inner measured frequency: its word", {100, 200, 300}, {1000, 2000, 5000}, 200, 2000},
      {"the interval that holds the frequency", {100, 200, 300}, {1000, 2000, 5000}, 250, 3500},
      {"at the last measured frequency: its word", {100, 200, 300}, {1000, 2000, 5000}, 300, 5000},
      {"different bits: the nearer lower point", {100, 200}, {B20 | 1000, 2000}, 140, B20 | 1000},
      {"different bits: the nearer upper point", {100, 200}, {B20 | 1000, 2000}, 160, 2000},
      {"different bits: a tie takes the upper point", {100, 200}, {B20 | 1000, 2000}, 150, 2000},
      {"one bit more is different bits", {100, 200}, {B20 | B10 | 1000, B20 | 3000}, 150, B20 | 3000},
      {"0xFFFF carries both bits: it interpolates with a word of both", {100, 200}, {B20 | B10 | 15000, 0xFFFF}, 150,
       B20 | B10 | 15691},
      {"the extra frequency last: above it takes its word", {100, 200, 300, 150}, {1000, 2000, 3000, 9000}, 250, 9000},
      {"the extra frequency last: below it the grid interpolates", {100, 200, 300, 150}, {1000, 2000, 3000, 9000}, 120,
       1200},
  };
  // Any level inside vva_meas serves; level + 1 is filled with -1 so a read of the wrong column
  // would show in the result.
  const int level = 17;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.freqs.size(), c.words.size());
    for (std::size_t i = 0; i < c.freqs.size(); ++i) {
      measfreqs[i] = c.freqs[i];
      vva_meas[i][level] = c.words[i];
      vva_meas[i][level + 1] = -1;  // a neighbouring level never leaks in
    }
    // The word starts as -7, a value no case expects, so a call that leaves it untouched fails the
    // check.
    int word = -7;
    EXPECT_EQ(DoFillCal(level, c.f, static_cast<int>(c.freqs.size()), &word), 1);
    EXPECT_EQ(word, c.want);
  }
}

// Starts the station with a one-band plan and opens Synth[0], so WriteAttenToEEPROM3 has a
// generator session to send its commands on.
class EepromWrite : public Station {
 protected:
  void SetUp() override {
    Station::SetUp();
    Start s;
    s.plan = "1\n0 0 10 10 24 16 10 115 3 0 7792\n";
    start(s);
    ASSERT_EQ(InitSynth(&Synth[0]), 0);
  }
};

// Each word is written at row eeprom_row + grid point, two bytes per level, with register 0
// rewritten for EEPROM writing before it.
TEST_F(EepromWrite, AddressOfEachWord) {
  struct Case {
    int row;  // the band's eeprom_row
    int point;
    int level;
    int word;
    const char* command;
  };
  const Case cases[] = {
      {16, 2, 3, 49152, "w #h82000906,49152\r\n"},  // 0x82000000 + 18 * 128 + 6
      {0, 0, 0, 0x1234, "w #h82000000,4660\r\n"},
      {900, 0, 63, 0xFFFF, "w #h8201c27e,65535\r\n"},  // 900 * 128 + 126
      {16, 23, 10, B20 | 7000, "w #h82001394,39768\r\n"},  // 39 * 128 + 20
  };
  // The command carries the address in hex and the word in decimal: B20 | 7000 is 32768 + 7000 =
  // 39768.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Set for each case, since the address WriteAttenToEEPROM3 sends depends on the band's
    // eeprom_row.
    caltable[0].eeprom_row = c.row;
    SetRemote(0);
    RFPowerOn(0);
    SetDebugOn(0);
    // Drains the transcript of the set-up commands above, so the check below sees only this
    // write's commands.
    sent();
    // Turned on so the write prints its debug line to the captured console.
    debug = 1;
    std::string console = captured([&] { EXPECT_EQ(WriteAttenToEEPROM3(0, c.point, c.level, 1234.0, c.word, 1, 0), 0); });
    debug = 0;
    EXPECT_EQ(sent(), (std::vector<std::string>{"w 0,7\r\n", c.command}));
    // The unit's own EEPROM must hold the word at the same offset the command named, so the
    // address and the stored data are checked separately.
    const int offset = (c.row + c.point) * 128 + 2 * c.level;
    EXPECT_EQ(unit->eeprom_word(static_cast<std::uint32_t>(offset)), c.word);
    EXPECT_NE(
        console.find(StrPrintfC("WriteCalData:Writing to EEPROM: data = %s word (decimal)= %d\n", c.command, c.word)),
        std::string::npos)
        << console;
  }
}
