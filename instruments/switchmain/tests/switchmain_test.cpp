// Switch mainframes: identification, card checks, relay syntax per mainframe, slots and type 0.
#include <functional>

#include "faults.h"
#include "gpib_bench_test.h"
#include "sim_switchmain.h"
#include "switchmain.h"

using Commands = std::vector<std::string>;

namespace {

// The fixture works at GPIB address 9 with "sw.map". SetUp registers the switch mainframes after
// the base setup; the tests call SetUp again for each case so that popups, sent commands and the
// bench start fresh.
class SwTest : public test_support::GpibBenchTest {
 protected:
  SwTest() : GpibBenchTest(9, "sw.map") {}
  void SetUp() override {
    GpibBenchTest::SetUp();
    sim::switchmain::register_devices();
  }
  // The record carries the type and the fixture's address; the handle must open, and the returned
  // copy holds its session.
  SwitchControlInstrument open(int type) const {
    SwitchControlInstrument sw{};
    sw.type = type;
    sw.address = address_;
    EXPECT_EQ(GetSwitchControlHandle(&sw), 0);
    return sw;
  }
  // The result is dereferenced without a check, so this holds only after use() of a relay
  // mainframe target.
  sim::switchmain::RelayMainframe& frame() const { return *sim::switchmain::mainframe_of(inst.get()); }
  // Every type other than 3488 and 7001 maps to the 34970 target.
  static const char* target_of(int type) {
    return type == SWITCH_TYPE_3488 ? "hp3488a" : type == SWITCH_TYPE_7001 ? "kt7001" : "ag34970a";
  }
  // The "(no popup)" marker lets a case expecting no popup compare as a plain string.
  static std::string text(std::size_t k = 0) {
    auto p = popups();
    return k < p.size() ? p[k].text : std::string("(no popup)");
  }
};

using SwitchOp = std::function<int(SwitchControlInstrument*)>;

}  // namespace

TEST_F(SwTest, IdentificationOfEachMainframe) {
  struct Case {
    const char* target;  // a stand-in, or "=QUERY=REPLY"
    int type;
    const char* title;   // nullptr: identified
  };
  // The 7001 field "7001" is shorter than id_at 6, and "KEITHLEY" has no second field, so both
  // yield an empty model. "34972A" gives "34972", not "34970". The last case queries the 7001
  // target as a 34970.
  const Case cases[] = {
      {"hp3488a", SWITCH_TYPE_3488, nullptr},
      {"kt7001", SWITCH_TYPE_7001, nullptr},
      {"ag34970a", SWITCH_TYPE_34970, nullptr},
      {"=*IDN?=KEITHLEY INSTRUMENTS INC., MODEL 7001 ,0,A06", SWITCH_TYPE_7001, nullptr},  // trimmed first
      {"=*IDN?=KEITHLEY INSTRUMENTS INC.,7001,0,A06", SWITCH_TYPE_7001, "KT SWITCH 'IDN?' Query Error"},
      {"=*IDN?=KEITHLEY", SWITCH_TYPE_7001, "KT SWITCH 'IDN?' Query Error"},
      {"=*IDN?=HEWLETT-PACKARD,34972A,0,1.0", SWITCH_TYPE_34970, "Agilent MUX 'IDN?' Query Error"},
      {"=ID?=HP3478A", SWITCH_TYPE_3488, "HP3488 'ID?' Query Error"},
      {"=ID?= HP3488A", SWITCH_TYPE_3488, "HP3488 'ID?' Query Error"},  // the raw reply, not trimmed
      {"kt7001", SWITCH_TYPE_34970, "Agilent MUX 'IDN?' Query Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    const std::string t = c.target;
    if (t[0] == '=') {
      // For "=ID?=HP3478A", eq is 4, so the query is "ID?" and the reply is "HP3478A".
      const std::size_t eq = t.find('=', 1);
      scripted({{t.substr(1, eq - 1), t.substr(eq + 1)}});
    } else {
      use(t);
    }
    SwitchControlInstrument sw = open(c.type);
    EXPECT_EQ(sw.ioType, IO_TYPE_GPIB);
    EXPECT_EQ(GetSwitchControlInfo(&sw), c.title ? -1 : 0);
    EXPECT_EQ(popup_titles(), c.title ? std::vector<std::string>{c.title} : std::vector<std::string>{});
  }
  // Only the last case's popup remains, because every case starts with SetUp; that case is the
  // 7001 target identified as a 34970.
  EXPECT_EQ(text(), "Agilent 34970 did not respond with an expected reply\nto the IDN? query.  Unable to determine "
                    "the\nfmin,fmax of this instrument.\n");
}

TEST_F(SwTest, TypeZeroIsRefusedByHandleAndCloseOnly) {
  for (int type : {0, 3499}) {
    SCOPED_TRACE(type);
    SetUp();
    // An empty script records what is written and gives no replies.
    scripted({});
    SwitchControlInstrument sw{};
    sw.type = type;
    sw.address = 9;
    EXPECT_EQ(GetSwitchControlHandle(&sw), -1);
    EXPECT_EQ(CloseSwitchControlHandle(&sw), -1);
    EXPECT_EQ(text(0), "GetSwitchControlHandle:: Software cannot talk to the instrument at address '9'\n");
    EXPECT_EQ(text(1), "CloseSwitchControlHandle: Software cannot talk to this instrument\n");
    // Both refusals above left popups; forget clears them so that the check below sees only what
    // identification and the card check produce.
    forget();
    EXPECT_EQ(GetSwitchControlInfo(&sw), 0);
    EXPECT_EQ(VerifyCardType(&sw, 1, "44471"), 0);
    EXPECT_TRUE(popups().empty());
  }
  // The all-zero record has type 0, so every relay operation returns 0 before looking at slot 9 or
  // the bus.
  SwitchControlInstrument none{};
  for (SwitchOp op : std::vector<SwitchOp>{
           [](SwitchControlInstrument* s) { return ResetCard(s, 9); },
           [](SwitchControlInstrument* s) { return OpenSwitch44471(s, 9, 1); },
           [](SwitchControlInstrument* s) { return CloseSwitch44471(s, 9, 1); },
           [](SwitchControlInstrument* s) { return OpenSwitch(s, 9, 1); },
           [](SwitchControlInstrument* s) { return CloseSwitch(s, 9, 1); }, OpenAll})
    EXPECT_EQ(op(&none), 0);
  EXPECT_TRUE(popups().empty());
  EXPECT_TRUE(sent().empty());
}

TEST_F(SwTest, CardChecksCompareTheirOwnReplyForm) {
  struct Case {
    int type;
    int slot;
    const char* card;
    int result;
  };
  // The 3488 compares 16 characters, the 7001 and the 34970 5: "C7011-S" passes because only
  // "C7011" is compared, and the 34970 compares the trimmed second field, so "34901" matches
  // "34901A".
  const Case cases[] = {
      {SWITCH_TYPE_3488, 1, "44471 GENERAL PURPOSE RELAY", 0},
      {SWITCH_TYPE_3488, 1, "44471 GENERAL PU", 0},  // 16 characters reach as far as the compare
      {SWITCH_TYPE_3488, 1, "44471", -1},            // a shorter text must end where the reply does
      {SWITCH_TYPE_3488, 2, "44471 GENERAL PURPOSE RELAY", -1},
      {SWITCH_TYPE_3488, 5, "00000 NO CARD INSTALLED", 0},
      {SWITCH_TYPE_7001, 1, "C7011", 0},
      {SWITCH_TYPE_7001, 1, "C7011-S", 0},  // five characters
      {SWITCH_TYPE_7001, 1, "C7012", -1},
      {SWITCH_TYPE_7001, 2, "C7011", -1},
      {SWITCH_TYPE_34970, 1, "34901A", 0},  // the second field of the reply
      {SWITCH_TYPE_34970, 1, "34901", 0},
      {SWITCH_TYPE_34970, 3, "34901A", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " slot " + std::to_string(c.slot) + " " + c.card);
    SetUp();
    use(target_of(c.type));
    SwitchControlInstrument sw = open(c.type);
    EXPECT_EQ(VerifyCardType(&sw, c.slot, c.card), c.result);
    EXPECT_TRUE(popups().empty());  // a mismatch is quiet
    // The mainframe understood every query the driver sent.
    EXPECT_TRUE(frame().unknown_commands().empty());
  }
  // The expected queries in the order of the loop's types; k steps through them. The 34970's slot
  // 3 is written as "300".
  const Commands queries = {"CTYPE 4", ":CONF:SLOT2:CTYPE?", "SYST:CTYPE? 300"};
  int k = 0;
  for (int type : {SWITCH_TYPE_3488, SWITCH_TYPE_7001, SWITCH_TYPE_34970}) {
    SetUp();
    use(target_of(type));
    SwitchControlInstrument sw = open(type);
    const int slot = type == SWITCH_TYPE_3488 ? 4 : type == SWITCH_TYPE_7001 ? 2 : 3;
    // The result is ignored here; only the query sent matters.
    VerifyCardType(&sw, slot, "x");
    EXPECT_EQ(sent(), Commands{queries[static_cast<std::size_t>(k++)]});
  }

  // Slots outside the mainframe's range; and with debug on the mismatch is printed.
  use("kt7001");
  SwitchControlInstrument sw = open(SWITCH_TYPE_7001);
  // Slot 3 is beyond the 7001's 2, so the check gets the popup and sends nothing.
  EXPECT_EQ(VerifyCardType(&sw, 3, "C7011"), -1);
  EXPECT_EQ(text(), "VerifyCardType:: Illegal slot number  - '3' for 7001 switch control\n");
  EXPECT_TRUE(sent().empty());
  // With debug on, DebugPrintf writes to stdout, which is captured around the failing check.
  debug = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(VerifyCardType(&sw, 1, "C7012"), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  // debug is reset before the assertion so that a failure does not leave it on for later tests.
  debug = 0;
  EXPECT_NE(out.find("VerifyCardType: slot number 1 does not contain C7012 card\n"), std::string::npos) << out;
}

TEST_F(SwTest, RelaysInEachMainframesSyntax) {
  struct Case {
    int type;
    const char* what;
    SwitchOp op;
    int result;
    Commands commands;
    const char* popup;
  };
  // The 44471 operations use the 3488's syntax and slots 1..5 whatever the type, so the 34970 may
  // take slot 5 and the 7001 gets "CLOSE 207". ResetCard behaves the same way, and the 3488's
  // OpenAll sends nothing.
  const Case cases[] = {
      {SWITCH_TYPE_3488, "close", [](SwitchControlInstrument* s) { return CloseSwitch(s, 1, 5); }, 0, {"CLOSE 105"}, nullptr},
      {SWITCH_TYPE_3488, "open", [](SwitchControlInstrument* s) { return OpenSwitch(s, 5, 9); }, 0, {"OPEN 509"}, nullptr},
      {SWITCH_TYPE_3488, "channel 12", [](SwitchControlInstrument* s) { return OpenSwitch(s, 1, 12); }, 0, {"OPEN 1012"},
       nullptr},
      {SWITCH_TYPE_3488, "slot 6", [](SwitchControlInstrument* s) { return OpenSwitch(s, 6, 1); }, -1, {},
       "OpenSwitch:: Illegal slot number or switch type for 3488 switch control\n"},
      {SWITCH_TYPE_7001, "close", [](SwitchControlInstrument* s) { return CloseSwitch(s, 2, 3); }, 0, {":CLOS (@2!3)"},
       nullptr},
      {SWITCH_TYPE_7001, "slot 3", [](SwitchControlInstrument* s) { return OpenSwitch(s, 3, 1); }, -1, {},
       "OpenSwitch:: Illegal slot number or switch type for 7001 switch control\n"},
      {SWITCH_TYPE_34970, "slot 3", [](SwitchControlInstrument* s) { return OpenSwitch(s, 3, 4); }, 0, {":OPEN (@3!4)"},
       nullptr},
      {SWITCH_TYPE_34970, "close", [](SwitchControlInstrument* s) { return CloseSwitch(s, 1, 4); }, -1, {},
       "CloseSwitch:: Illegal slot number or switch type for 34970 switch control\n"},
      {SWITCH_TYPE_7001, "44471 close", [](SwitchControlInstrument* s) { return CloseSwitch44471(s, 2, 7); }, 0,
       {"CLOSE 207"}, nullptr},
      {SWITCH_TYPE_34970, "44471 open", [](SwitchControlInstrument* s) { return OpenSwitch44471(s, 5, 1); }, 0,
       {"OPEN 501"}, nullptr},
      {SWITCH_TYPE_7001, "44471 slot 0", [](SwitchControlInstrument* s) { return OpenSwitch44471(s, 0, 1); }, -1, {},
       "OpenSwitch44471:: Illegal slot number or switch type for 7001 switch control\n"},
      {SWITCH_TYPE_34970, "reset", [](SwitchControlInstrument* s) { return ResetCard(s, 4); }, 0, {"CRESET 4"}, nullptr},
      {SWITCH_TYPE_3488, "reset slot 6", [](SwitchControlInstrument* s) { return ResetCard(s, 6); }, -1, {},
       "ResetCard:: Illegal slot number  - '6' for 3488 switch control\n"},
      {SWITCH_TYPE_7001, "open all", OpenAll, 0, {":OPEN ALL"}, nullptr},
      {SWITCH_TYPE_3488, "open all", OpenAll, 0, {}, nullptr},
      {SWITCH_TYPE_34970, "open all", OpenAll, -1, {},
       "OpenAll: Software cannot talk to this model instrument\nand must be updated to enable use in the test stand\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.what);
    SetUp();
    scripted({});
    SwitchControlInstrument sw = open(c.type);
    EXPECT_EQ(c.op(&sw), c.result);
    EXPECT_EQ(sent(), c.commands);
    // The first popup's text, or the marker when the case expects none.
    EXPECT_EQ(text(), c.popup ? c.popup : "(no popup)");
  }
}

TEST_F(SwTest, TheMainframesKeepTheirRelays) {
  use("kt7001?slot2=C7011");
  SwitchControlInstrument sw = open(SWITCH_TYPE_7001);
  ASSERT_EQ(CloseSwitch(&sw, 1, 5), 0);
  ASSERT_EQ(CloseSwitch(&sw, 2, 40), 0);
  ASSERT_EQ(OpenSwitch(&sw, 1, 5), 0);
  // Opening (1,5) left only the relay in slot 2 closed.
  EXPECT_EQ(frame().closed(), (std::set<std::pair<int, int>>{{2, 40}}));
  // ":OPEN ALL" opens every relay, as the empty set shows.
  ASSERT_EQ(OpenAll(&sw), 0);
  EXPECT_TRUE(frame().closed().empty());
  EXPECT_TRUE(frame().unknown_commands().empty());

  SetUp();
  use("hp3488a?slot3=44471");
  SwitchControlInstrument hp = open(SWITCH_TYPE_3488);
  // Channel 0 is written as "CLOSE 300", so the relay recorded is (3,0).
  ASSERT_EQ(CloseSwitch(&hp, 3, 0), 0);
  ASSERT_EQ(CloseSwitch44471(&hp, 1, 9), 0);
  EXPECT_EQ(frame().closed(), (std::set<std::pair<int, int>>{{1, 9}, {3, 0}}));
  // "CRESET 3" opens only slot 3's relays; the 44471 relay (1,9) stays closed.
  ASSERT_EQ(ResetCard(&hp, 3), 0);
  EXPECT_EQ(frame().closed(), (std::set<std::pair<int, int>>{{1, 9}}));
  EXPECT_EQ(frame().card_resets(3), 1);
  // Channel 12 in slot 1 becomes "OPEN 1012", which the mainframe counts as an unknown command
  // instead of opening a relay.
  ASSERT_EQ(OpenSwitch(&hp, 1, 12), 0);  // "OPEN 1012" is no relay of the 3488
  EXPECT_EQ(frame().unknown_commands(), Commands{"OPEN 1012"});

  // A failed write fails the operation.
  SetUp();
  // The wrapper forwards to the 34970 mainframe. The fault is injected only after the handle is
  // open, so that opening succeeds.
  auto faulty = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument("ag34970a"));
  attach("faulty", faulty);
  SwitchControlInstrument ag = open(SWITCH_TYPE_34970);
  faulty->inject(sim::Fault::fail_write);
  EXPECT_EQ(OpenSwitch(&ag, 1, 1), -1);
  // The only popup is the bus layer's write error; the driver adds none of its own.
  EXPECT_EQ(popup_titles(), std::vector<std::string>{"Error in 'GpibWrite'"});
}

TEST_F(SwTest, WithTheBusOffOnlyCloseSwitchChecksItsSlot) {
  scripted({});
  gGpib = 0;
  SwitchControlInstrument sw{};
  // With the bus off, even an unknown code passes every operation but CloseSwitch.
  sw.type = 5;  // not even a known type
  EXPECT_EQ(GetSwitchControlHandle(&sw), 0);
  EXPECT_EQ(GetSwitchControlInfo(&sw), 0);
  EXPECT_EQ(ResetCard(&sw, 9), 0);
  EXPECT_EQ(OpenSwitch(&sw, 9, 1), 0);
  EXPECT_EQ(OpenAll(&sw), 0);
  EXPECT_EQ(CloseSwitchControlHandle(&sw), 0);
  EXPECT_TRUE(popups().empty());
  sw.type = SWITCH_TYPE_7001;
  // CloseSwitch has no bus check, so the 7001's slot range still applies and slot 3 is refused.
  EXPECT_EQ(CloseSwitch(&sw, 3, 1), -1);
  EXPECT_EQ(text(), "CloseSwitch:: Illegal slot number or switch type for 7001 switch control\n");
  EXPECT_EQ(CloseSwitch(&sw, 2, 1), 0);
  // A valid CloseSwitch with the bus off returns 0, but nothing reaches the bus.
  EXPECT_TRUE(sent().empty());
}
