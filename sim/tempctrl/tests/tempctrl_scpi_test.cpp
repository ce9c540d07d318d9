// The SCPI stand-ins of the group: the ThermoStream and the screen-image instrument, read through
// the SCPI core; the register and set-point controllers keep their own languages.
#include <gtest/gtest.h>

#include "clock.h"
#include "scpi_table.h"
#include "sim_screen.h"
#include "sim_tempctrl.h"

using test_support::ask;

// The simulated clock makes the readings exact: from 22.0 at 0.5 degrees per second, 2.0 seconds
// towards 25.5 give 22.0 + 2.0 × 0.5 = 23.0.
TEST(SimTempctrlScpi, ThermoStreamGrammar) {
  platform::clock::restart(platform::clock::Mode::simulated);
  sim::tempctrl::TempController t(sim::tempctrl::TempController::Kind::thermostream, 22.0, 0.5);
  auto tell = [&](const std::string& m) { t.write(sim::Port::gpib, m, true); };
  EXPECT_EQ(ask(t, "SETP?"), "22.0") << "no set-point yet: where it is";
  tell("SETP 25.5");
  EXPECT_EQ(ask(t, "SETPOINT?"), "25.5");
  EXPECT_EQ(ask(t, "TEMP?"), "22.0");
  platform::clock::spend(2.0);
  EXPECT_EQ(ask(t, "TEMPERATURE?"), "23.0");
  tell("SETP 300");  // beyond 225
  // An out-of-range set-point is refused, so set_point() keeps 25.5.
  EXPECT_EQ(ask(t, "*ESR?"), "16");
  EXPECT_EQ(t.set_point(), 25.5);
  tell("SETP");
  tell("TEMP 5");  // a query only
  EXPECT_EQ(ask(t, "*ESR?"), "32");
  EXPECT_EQ(ask(t, "SYST:ERR?"), std::nullopt) << "it has no error queue query";
  EXPECT_EQ(t.unknown_commands(), (std::vector<std::string>{"SETP 300", "SETP", "TEMP 5", "SYST:ERR?"}));
  EXPECT_EQ(ask(t, "*IDN?"), "TEMPTRONIC,TP04310,0,1.0");
  EXPECT_EQ(ask(t, "*STB?"), "4") << "errors are queued, if unread";
  // The replies of one message are joined with ';': the status byte is 0 after *CLS, *OPC? gives 1
  // and the self-test gives 0.
  EXPECT_EQ(ask(t, "*CLS;*STB?;*OPC?;*TST?"), "0;1;0");
}

TEST(SimTempctrlScpi, ScreenGrammar) {
  sim::tempctrl::ScreenInstrument s(8, 4);
  // Each row is a message, the reply expected (none when absent) and, where given, the SCPI error
  // it must queue.
  test_support::play(s, {
      {"DISP:IMAG INV"},
      {":DISP:IMAG?", "INV"},
      {":DISPlay:IMAGe NORMal;IMAG?", "NORM"},
      {"DISP:IMAG SIDEWAYS", std::nullopt, -224},
      {"DISP:DATA? PNG", std::nullopt, -224},
      {"MMEM:STOR:IMAG \"f:\\x.bmp\""},
      {"MMEM:DATA? \"f:\\y.bmp\"", std::nullopt, -256},
      {"MMEM:STOR:IMAG plain", std::nullopt, -104},
      {"DISP:DATA", std::nullopt, -113},
  });
  EXPECT_EQ(s.files().count("f:\\x.bmp"), 1u);
  // "#3150" declares three length digits and 150 bytes; the sixth character is the first byte of
  // the bitmap.
  EXPECT_EQ(ask(s, "MMEM:DATA? \"f:\\x.bmp\"")->substr(0, 6), "#3150B") << "a BMP of 8x4 pixels: 150 bytes";
  test_support::play(s, test_support::common_rows({.idn = "Agilent Technologies,E4440A,MY46185111,A.11.21"}));
}
