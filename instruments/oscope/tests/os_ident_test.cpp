// Oscilloscope handles and identification of the four families.
#include <cstdio>

#include "os_fixture.h"
#include "text.h"

// Each case builds a fresh record at address 7 with the requested type; InitOscopeType must send
// one "*IDN?" and only the cases with no expected popup return 0, as the reply's model field then
// matches the type.
TEST_F(OsTest, IdentificationByTheModelFieldsFirstCharacters) {
  struct Case {
    const char* target;  // a stand-in, or "=REPLY" for a scripted "*IDN?" reply
    int type;
    const char* popup;   // nullptr: identified
  };
  // Types 5000 and 8000 share this text, so a DSO8000 checked as a 5000 and a DSO5000 checked as
  // an 8000 both produce it.
  const char kDso8[] = "DSO8xxx did not respond with an expected reply\nto the IDN? query.\n";
  const Case cases[] = {
      {"54831b", OSCOPE_TYPE_548, nullptr},
      {"86100c", OSCOPE_TYPE_861, nullptr},
      {"dso5054a", OSCOPE_TYPE_5000, nullptr},
      {"dso81204b", OSCOPE_TYPE_8000, nullptr},
      {"dso81204b", OSCOPE_TYPE_5000, kDso8},  // DSO8 is not DSO5; the 5000 has the 8000's text
      {"dso5054a", OSCOPE_TYPE_8000, kDso8},
      {"86100c", OSCOPE_TYPE_548, "54831b did not respond with an expected reply\nto the IDN? query.\n"},
      {"54831b", OSCOPE_TYPE_861, "86100 did not respond with an expected reply\nto the IDN? query.\n"},
      {"=Agilent Technologies,   DSO81204B,MY1,05.71", OSCOPE_TYPE_8000, nullptr},  // blanks trimmed first
      {"=Agilent Technologies,\t86100A", OSCOPE_TYPE_861, nullptr},
      {"=Agilent Technologies,54", OSCOPE_TYPE_548, "54831b did not respond with an expected reply\nto the IDN? query.\n"},
      {"=no fields at all", OSCOPE_TYPE_5000, kDso8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " as " + std::to_string(c.type));
    // SetUp is run again per case so the bench, the sent commands and the popups of the previous
    // case are gone.
    SetUp();
    const std::string t = c.target;
    // A leading '=' makes the rest of the target the scripted "*IDN?" reply instead of putting a
    // simulated oscilloscope on the bench.
    if (t[0] == '=') scripted({{"*IDN?", t.substr(1)}});
    else on_bench(t);
    OscopeInstrument s{};
    s.type = c.type;
    s.address = 7;
    EXPECT_EQ(InitOscopeType(&s), c.popup ? -1 : 0);
    EXPECT_EQ(s.ioType, IO_TYPE_GPIB);
    EXPECT_EQ(sent(), Commands{"*IDN?"});
    // Failed identifications still store the reply: trimmed, idn equals the raw reply of the
    // single exchange.
    EXPECT_EQ(platform::text::trim(s.idn), exchanges()[0].reply);  // kept also when it did not fit
    if (c.popup) {
      // A failed match gives two popups in this order: the family's query error, then
      // InitOscopeType's own.
      EXPECT_EQ(popup_titles(), (std::vector<std::string>{"Oscillscope 'IDN?' Query Error", "Error"}));
      EXPECT_EQ(popup_text(0), c.popup);
      EXPECT_EQ(popup_text(1), "InitOscopeType: Error trying to identify Oscilloscope.\n");
    } else {
      EXPECT_TRUE(popups().empty());
    }
  }
}

TEST_F(OsTest, NoOscilloscopeUnknownTypesAndTheBusSwitch) {
  OscopeInstrument none{};
  // A zero-initialised record has type 0, which both calls accept with 0 and no popup.
  EXPECT_EQ(InitOscopeType(&none), 0);
  EXPECT_EQ(CloseOscopeHandle(&none), 0);
  EXPECT_TRUE(popups().empty());

  OscopeInstrument odd{};
  odd.type = 54;
  odd.address = 7;
  // Type 54 is none of the families: the handle is refused first, then each later call adds its
  // own popup, four in all.
  EXPECT_EQ(InitOscopeType(&odd), -1);
  EXPECT_EQ(GetOscopeInfo(&odd), -1);
  EXPECT_EQ(CloseOscopeHandle(&odd), -1);  // although no session was opened
  EXPECT_EQ(popup_text(0), "GetOscopeHandle:: Software cannot talk to the instrument at address '7'\n");
  EXPECT_EQ(popup_text(1), "InitOscopeType: Could not get handle to Oscilloscope.\n");
  EXPECT_EQ(popup_text(2), "GetOscopeSourceInfo" + kCannotTalk);
  EXPECT_EQ(popup_text(3), "CloseOscopeHandle: Software cannot talk to this model instrument\n"
                           "and must be updated to enable use in the test stand\n");

  // With the bus switched off identification passes and keeps idn as it was.
  on_bench("54831b");
  OscopeInstrument s = open(OSCOPE_TYPE_861);
  std::snprintf(s.idn, sizeof s.idn, "before");
  // With gGpib 0 GetOscopeInfo returns 0 without touching the bus, so idn keeps the text written
  // before.
  gGpib = 0;
  EXPECT_EQ(GetOscopeInfo(&s), 0);
  EXPECT_STREQ(s.idn, "before");
  gGpib = 1;
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(CloseOscopeHandle(&s), 0);
  // A write on the closed handle returns -1, so CloseOscopeHandle ended the session.
  EXPECT_EQ(GpibWrite(s.handle, "", "*RST"), -1);  // closed
}
