// The register-0 switches: every setter rewrites the whole register from the four switches.
#include "cal_bench.h"

using namespace calbench;

namespace {

// Starts the program on the two-band plan and opens the first generator, then drains sent() so
// that each test sees only the commands it caused.
class Switches : public Station {
 protected:
  void SetUp() override {
    Station::SetUp();
    Start s;
    s.plan = kTwoBandPlan;
    start(s);
    ASSERT_EQ(InitSynth(&Synth[0]), 0);
    sent();
  }
  // Gives -1 if GetCtrlVal leaves the value unset.
  int sw(int control) {
    int v = -1;
    GetCtrlVal(panelmain, control, &v);
    return v;
  }
};

}  // namespace

TEST_F(Switches, EachSetterWritesTheCombinedRegister) {
  struct Step {
    const char* name;
    int (*setter)(int);
    int reg;
  };
  // The switches weigh RF 1, EEPROM 2, Remote 4 and Cal enable 8. From 13 (1+4+8),
  // SetEEPROMWriteOn gives 7 (1+2+4), clearing Cal enable; SetDebugOn then gives 13 again,
  // clearing EEPROM.
  const Step steps[] = {
      {"RFPowerOn", RFPowerOn, 1},
      {"SetRemote", SetRemote, 5},
      {"SetDebugOn", SetDebugOn, 13},
      {"SetEEPROMWriteOn after SetDebugOn", SetEEPROMWriteOn, 7},
      {"SetDebugOn after SetEEPROMWriteOn", SetDebugOn, 13},
      {"SetEEPROMWriteOff", SetEEPROMWriteOff, 13},
      {"SetDebugOff", SetDebugOff, 5},
      {"SetEEPROMWriteOn", SetEEPROMWriteOn, 7},
      {"SetEEPROMWriteOff", SetEEPROMWriteOff, 5},
      {"SetLocal", SetLocal, 1},
      {"RFPowerOff", RFPowerOff, 0},
      {"SetRemote", SetRemote, 4},
      {"SetDebugOn", SetDebugOn, 12},
      {"SetAllRegOff", SetAllRegOff, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.setter(0), 0);
    // Each setter sends exactly one write of the whole register.
    EXPECT_EQ(sent(), (std::vector<std::string>{StrPrintfC("w 0,%d\r\n", s.reg)}));
    EXPECT_EQ(unit->reg(0), s.reg);
    EXPECT_EQ(sw(PANEL_RF_OUT) + 2 * sw(PANEL_EEPROM) + 4 * sw(PANEL_REMOTE) + 8 * sw(PANEL_CAL_EN), s.reg);
  }
}

// The operator's change of a switch reaches the generator with the next setter.
TEST_F(Switches, OperatorsSwitchGoesOutWithTheNextSetter) {
  RFPowerOn(0);
  // Only the panel changes: the register still holds 1. The next setter then writes 1+4+8 = 13,
  // taking Remote from the panel.
  SetCtrlVal(panelmain, PANEL_REMOTE, 1);
  EXPECT_EQ(unit->reg(0), 1);
  sent();
  SetDebugOn(0);
  EXPECT_EQ(sent(), (std::vector<std::string>{"w 0,13\r\n"}));
}

// DisableLED clears the switches on the panel only; EnableLED reads them back from the register.
TEST_F(Switches, DisableAndEnableLed) {
  SetRemote(0);
  RFPowerOn(0);
  SetEEPROMWriteOn(0);
  sent();
  // Register 7 (RF, EEPROM, Remote) stays in the unit while all four switches read 0; EnableLED's
  // "r 0" brings those three back.
  DisableLED(1);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(unit->reg(0), 7);
  EXPECT_EQ(sw(PANEL_RF_OUT) + sw(PANEL_EEPROM) + sw(PANEL_REMOTE) + sw(PANEL_CAL_EN), 0);
  EnableLED(1);
  EXPECT_EQ(sent(), (std::vector<std::string>{"r 0\n"}));
  EXPECT_EQ(sw(PANEL_RF_OUT), 1);
  EXPECT_EQ(sw(PANEL_EEPROM), 1);
  EXPECT_EQ(sw(PANEL_REMOTE), 1);
  EXPECT_EQ(sw(PANEL_CAL_EN), 0);
}
