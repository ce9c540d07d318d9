// Network-analyzer handles, identification of every model and the raw transfers.
#include <cstring>

#include "clock.h"
#include "faults.h"
#include "vna_fixture.h"

namespace {

// Appended to the text of the family query-error popups only; popups titled "Error" carry their
// text alone.
const char kIdnTail[] =
    " did not respond with an expected reply\nto the IDN? query.  Unable to determine the\nv_max, and imax of this "
    "instrument.\n";

}  // namespace

TEST_F(VnaTest, IdentificationTable) {
  struct Case {
    const char* target;
    int type;
    int result;
    double fmax, fmin;
    int flag;
    const char* title;  // the popup's, "" for none
    const char* text;
  };
  // Every record starts with fmax 123, fmin 4 and flag 1, so what identification leaves shows.
  const Case cases[] = {
      {"zvk", 100, 0, 40000, 10, 1, "", ""},
      {"e8361a", 836, 0, 67000, 10, 1, "", ""},
      {"e8362b", 836, 0, 20000, 10, 1, "", ""},
      {"e8363b", 836, 0, 40000, 10, 1, "", ""},
      {"e8364b", 836, 0, 50000, 10, 1, "", ""},
      {"n5230a", 836, 0, 20000, 10, 1, "", ""},
      {"n5241a", 836, 0, 26000, 10, 1, "", ""},  // the prefix N524 decides, not the model
      {"n5242a", 836, 0, 26000, 10, 1, "", ""},
      {"n5245a", 836, 0, 26000, 10, 1, "", ""},
      {"e8365a", 836, -1, 0, 0, 0, "Error", "GetVnaInfo:: Software could not identify PNA series VNA\n"},
      {"8720d", 8722, 0, 20000, 10, 1, "", ""},
      {"8722es", 8722, 0, 40000, 10, 1, "", ""},
      {"8721a", 8722, -1, 0, 0, 0, "Error", "GetVnaInfo:: Software could not identify 872X series VNA\n"},
      {"8753es", 8753, 0, 6000, 10, 1, "", ""},  // a matching 8753 gets its range and flag
      {"8510c", 8510, 0, 50000, 0, 1, "", ""},
      // Another family's reply: the family's query-error popup.
      // The R&S branch leaves the limits and the flag as they were.
      {"zvr", 100, -1, 123, 4, 1, "Rohde&Schwarz ZVx 'IDN?' Query Error", "Rohde&Schwarz ZVx"},
      {"zvk", 836, -1, 0, 10, 0, "Agilent PNA 'IDN?' Query Error", "Agilent PNA"},
      {"8753es", 8722, -1, 0, 10, 0, "Agilent 872X 'IDN?' Query Error", "Agilent 872X"},
      {"e8364b", 8753, -1, 6000, 10, 0, "Agilent 8753 'IDN?' Query Error", "Agilent 8753"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " as " + std::to_string(c.type));
    SetUp();
    // The target decides which simulated model answers, while c.type decides which family's parser
    // reads it. A mismatch gives the cross-family rows.
    const auto& analyzer = on_bench(c.target);
    VnaInstrument vna{};
    vna.type = c.type;
    vna.address = address_;
    // Sentinel values, so a branch that leaves a field alone shows up in the comparisons.
    vna.fmax = 123;
    vna.fmin = 4;
    vna.flag = 1;
    ASSERT_EQ(GetVnaHandle(&vna), 0);
    // A fresh handle is always on GPIB.
    EXPECT_EQ(vna.ioType, IO_TYPE_GPIB);
    EXPECT_EQ(GetVnaInfo(&vna), c.result);
    EXPECT_DOUBLE_EQ(vna.fmax, c.fmax);
    EXPECT_DOUBLE_EQ(vna.fmin, c.fmin);
    EXPECT_EQ(vna.flag, c.flag);
    if (*c.title) {
      ASSERT_EQ(popups().size(), 1u);
      EXPECT_EQ(popups()[0].title, c.title);
      const std::string text = c.text;
      // Only the query-error popups get the long tail; plain "Error" popups are compared as given.
      EXPECT_EQ(popups()[0].text, std::string(c.title) == "Error" ? text : text + kIdnTail);
    } else {
      EXPECT_TRUE(popups().empty()) << popups()[0].text;
    }
    // The reply as it came (its line feed and the bus layer's blanks after it), or the 8510's text.
    const char* idn = analyzer.model().idn;
    // A model with no IDN string (the 8510) leaves "HP8510" in the record instead.
    const std::string expected = idn ? std::string(idn) + "\n" : "HP8510";
    // Compared as a prefix, because the bus layer may pad the reply with blanks after its line
    // feed.
    EXPECT_EQ(std::string(vna.idn).substr(0, expected.size()), expected);
  }
}

TEST_F(VnaTest, ModelDigitsAreReadAsOneCharacterNumbers) {
  struct Case {
    int type;
    const char* reply;
    int result;
    double fmax;
  };
  // Letters and missing characters in the model digits count as 0, while a PNA with a letter there
  // is refused. The 8753 field is trimmed of blanks, tabs and line ends before it is matched.
  const Case cases[] = {
      {8722, "HP,872X,0,1", 0, 20000},           // a letter counts as 0
      {8722, "HP,872,0,1", 0, 20000},            // so does no character
      {836, "Agilent,E836X,0,1", -1, 0},         // a PNA whose fifth character is a letter
      {8753, "HP,\t 8753D \r\n,0,1", 0, 6000},   // the field is trimmed
      {100, "R&S, ZVK ,0,1", 0, 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    SetUp();
    scripted({{"*IDN?", c.reply}});
    VnaInstrument vna = open(c.type);
    EXPECT_EQ(GetVnaInfo(&vna), c.result);
    EXPECT_DOUBLE_EQ(vna.fmax, c.fmax);
  }
}

TEST_F(VnaTest, The8510IsIdentifiedWithoutBeingRead) {
  // A silent 8510 shows that identification writes its set-up and never waits for a reply.
  auto quiet = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument("8510c"));
  attach("quiet", quiet);
  quiet->inject(sim::Fault::silent);
  VnaInstrument vna = open(8510);
  const double before = platform::clock::now();
  EXPECT_EQ(GetVnaInfo(&vna), 0);
  EXPECT_EQ(sent(), Commands{"DEBUON;FORM2;DISPDATA;"});
  // The simulated clock has not moved, so no read timed out.
  EXPECT_DOUBLE_EQ(platform::clock::now(), before) << "nothing waited for a reply";
  EXPECT_STREQ(vna.idn, "HP8510");
  EXPECT_EQ(vna.flag, 1);
}

TEST_F(VnaTest, HandlesRefuseUnknownCodesAndTheListOnlyCode) {
  VnaInstrument none{};
  // A zero-initialised record (type 0) passes all three calls with 0 and no popup.
  EXPECT_EQ(GetVnaHandle(&none), 0);
  EXPECT_EQ(GetVnaInfo(&none), 0);
  EXPECT_EQ(CloseVnaHandle(&none), 0);
  EXPECT_TRUE(popups().empty());

  for (int type : {37, 4242}) {
    SCOPED_TRACE(type);
    // The popup log is cleared per type, so each iteration sees exactly its own three popups.
    platform::ui::clear_popup_log();
    VnaInstrument vna{};
    vna.type = type;
    vna.address = 16;
    // Codes 37 and 4242 get no handle; each of the three calls returns -1 with its own popup.
    EXPECT_EQ(GetVnaHandle(&vna), -1);
    EXPECT_EQ(GetVnaInfo(&vna), -1);
    EXPECT_EQ(CloseVnaHandle(&vna), -1);
    EXPECT_EQ(popup_texts(), (Commands{"GetVnaHandle:: Software cannot talk to the instrument at address '16'\n",
                                       "GetVnaInfo:: Software cannot talk to this instrument\n",
                                       "CloseVnaHandle: Software cannot talk to this instrument\n"}));
    EXPECT_EQ(popup_titles(), (Commands{"Error", "Error", "Error"}));
  }
}

TEST_F(VnaTest, InitVnaNamesTheStepThatFailed) {
  VnaInstrument odd{};
  odd.type = 4242;
  EXPECT_EQ(InitVna(&odd), -1);
  // Two popups: the handle call's own, then InitVna's naming the step that failed.
  ASSERT_EQ(popups().size(), 2u);
  EXPECT_EQ(popups()[1].text, "InitVna: Could not get handle to Network Analyzer.\n");

  // A ZVR answers where a ZVK is expected, so identification fails after the handle is obtained.
  on_bench("zvr");
  forget();
  VnaInstrument vna{};
  vna.type = 100;
  vna.address = 16;
  EXPECT_EQ(InitVna(&vna), -1);
  ASSERT_EQ(popups().size(), 2u);
  EXPECT_EQ(popups()[1].text, "InitVna: Error trying to identify Network Analyzer at address 16\n");

  on_bench("8753es");
  forget();
  // Type 100 against an 8753 still fails identification; the same record then succeeds once its
  // type is 8753.
  EXPECT_EQ(InitVna(&vna), -1) << "type 100 against an 8753";
  vna.type = 8753;
  EXPECT_EQ(InitVna(&vna), 0);
  EXPECT_EQ(CloseVnaHandle(&vna), 0);
}

TEST_F(VnaTest, IdentificationThatGetsNoReplyFailsQuietly) {
  auto quiet = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument("8753es"));
  attach("quiet", quiet);
  quiet->inject(sim::Fault::silent);
  VnaInstrument vna = open(8753);
  vna.flag = 1;
  // No reply at all fails with -1, but with no popup and the flag untouched.
  EXPECT_EQ(GetVnaInfo(&vna), -1);
  EXPECT_TRUE(popups().empty());
  EXPECT_EQ(vna.flag, 1);

  // With the bus off, identification returns 0 and leaves fmax as it was.
  gGpib = 0;
  VnaInstrument off{};
  off.type = 8753;
  off.fmax = 7;
  EXPECT_EQ(GetVnaInfo(&off), 0);
  EXPECT_DOUBLE_EQ(off.fmax, 7);
}

TEST_F(VnaTest, RawTransfersMoveBytesAsTheyAre) {
  scripted({{"AVERO?", "1"}});
  VnaInstrument vna = open(8753);
  EXPECT_EQ(Wrtana(vna.handle, "AVERO?"), 0);
  char reply[8];
  std::memset(reply, 'x', sizeof reply);
  // Reads at most the count given, and terminates the buffer after what it read.
  EXPECT_EQ(Rdana(vna.handle, reply, 1), 1);
  EXPECT_STREQ(reply, "1");
  // Asking for 7 returns only the 1 byte left: the reply's line feed.
  EXPECT_EQ(Rdana(vna.handle, reply, 7), 1);  // the rest of the reply: its line feed
  EXPECT_STREQ(reply, "\n");
  // Nothing to read: -1 and the buffer as it was.
  std::memcpy(reply, "kept", 5);
  // An empty read returns -1 and leaves the buffer unchanged.
  EXPECT_EQ(Rdana(vna.handle, reply, 7), -1);
  EXPECT_STREQ(reply, "kept");
  EXPECT_EQ(sent(), Commands{"AVERO?"});
}
