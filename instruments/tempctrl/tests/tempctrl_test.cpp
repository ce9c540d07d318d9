// Temperature controllers: set-point commands per type, readings, handles and the close.
#include "faults.h"
#include "tc_fixture.h"
#include "utility.h"

using Writes = std::vector<std::string>;

TEST_F(TcTest, EachTypeSetsItsPointInItsOwnCommands) {
  struct Case {
    const char* target;
    int type;
    double degrees;
    Writes writes;
  };
  const Case cases[] = {
      {"tempctrl4", TEMPCTRL_TYPE_4, 25.0, {"SI\r\n", "GT   25.0\r\n"}},  // six places, one decimal
      {"tempctrl4", TEMPCTRL_TYPE_4, -40.25, {"SI\r\n", "GT  -40.2\r\n"}},
      {"tempctrl489", TEMPCTRL_TYPE_489, 19.5, {"W 2001, 1", "W 2001, 0", "W 300, 19.50"}},
      {"tempctrl489", TEMPCTRL_TYPE_489, 20.0, {"W 300, 20.00"}},  // no compressor pulse at 20.0
      {"tp04310", TEMPCTRL_TYPE_4310, -40.0, {"SETP -40.00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.degrees));
    SetUp();
    WriteTap& tap = tapped(c.target);
    TempControlInstrument tc = open(c.type);
    EXPECT_EQ(tc.ioType, IO_TYPE_GPIB);
    EXPECT_EQ(SetTempControl(&tc, c.degrees), 0);
    EXPECT_EQ(tap.writes, test_support::heard(c.writes));
    // The label is set without a colon.
    EXPECT_STREQ(func_name, "SetTempControl");
    auto* ctl = sim::tempctrl::temp_controller_of(inst.get());
    EXPECT_TRUE(ctl->unknown_commands().empty());
    ASSERT_TRUE(ctl->set_point());
    // The 0.05 tolerance covers type 4's one decimal, for which -40.25 was sent as -40.2.
    EXPECT_NEAR(*ctl->set_point(), c.degrees, 0.05);
  }
}

// From 22 degrees at 0.5 degrees a second, 10 s gives 22 - 5 = 17. The next 60 s would pass 10
// degrees, so the reading holds at 10. The 489 gets there because 10 is below 20 and the
// compressor pulse was sent.
TEST_F(TcTest, TheReadingFollowsTheSetPointOverTime) {
  // At 0.5 degrees a second from 22 degrees; the 489 reaches 10 degrees only with its compressor.
  for (int type : {TEMPCTRL_TYPE_4, TEMPCTRL_TYPE_489, TEMPCTRL_TYPE_4310}) {
    SCOPED_TRACE(type);
    SetUp();
    use(type == 4 ? "tempctrl4" : type == 489 ? "tempctrl489" : "tp04310");
    TempControlInstrument tc = open(type);
    ASSERT_EQ(SetTempControl(&tc, 10.0), 0);
    double t = 0.0;
    ASSERT_EQ(GetTempControl(&tc, &t), 0);
    EXPECT_DOUBLE_EQ(t, 22.0);
    Delay(10.0);
    ASSERT_EQ(GetTempControl(&tc, &t), 0);
    EXPECT_DOUBLE_EQ(t, 17.0);
    Delay(60.0);
    ASSERT_EQ(GetTempControl(&tc, &t), 0);
    EXPECT_DOUBLE_EQ(t, 10.0);
  }
}

TEST_F(TcTest, ReadingsThatAreNoNumberLeaveTheValueAlone) {
  struct Case {
    int type;
    const char* query;
    const char* reply;
    int result;
    double value;
  };
  // Type 4 skips two characters, so "12.5" reads as ".5", which is 0.5. "nan" and "ERR 3" hold no
  // leading number, and the empty reply is no longer than read_at 0.
  const Case cases[] = {
      {TEMPCTRL_TYPE_4, "PT1", "T1 +25.3", 0, 25.3},
      {TEMPCTRL_TYPE_4, "PT1", "T1-5.5", 0, -5.5},  // the number starts at the third character
      {TEMPCTRL_TYPE_4, "PT1", "12.5", 0, 0.5},
      {TEMPCTRL_TYPE_4, "PT1", "T1", -1, 99.0},
      {TEMPCTRL_TYPE_4, "PT1", "T1 ERR", -1, 99.0},
      {TEMPCTRL_TYPE_489, "R 100, 1", "19.5", 0, 19.5},
      {TEMPCTRL_TYPE_489, "R 100, 1", "ERR 3", -1, 99.0},
      {TEMPCTRL_TYPE_4310, "TEMP?", "  -40.2", 0, -40.2},
      {TEMPCTRL_TYPE_4310, "TEMP?", "nan", -1, 99.0},
      {TEMPCTRL_TYPE_4310, "TEMP?", "", -1, 99.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " -> " + c.reply);
    SetUp();
    scripted({{c.query, c.reply}});
    TempControlInstrument tc = open(c.type);
    // The 99.0 preset shows whether a failed read left the value untouched.
    double t = 99.0;
    EXPECT_EQ(GetTempControl(&tc, &t), c.result);
    EXPECT_DOUBLE_EQ(t, c.value);
    EXPECT_TRUE(popups().empty());
  }
  // A controller that does not answer: -1 at the session's time-out.
  scripted({});
  // With an empty script the query gets no reply and fails at the session's time-out.
  TempControlInstrument tc = open(TEMPCTRL_TYPE_4310);
  double t = 99.0;
  EXPECT_EQ(GetTempControl(&tc, &t), -1);
  EXPECT_DOUBLE_EQ(t, 99.0);
}

TEST_F(TcTest, CloseParksAt25DegreesFirst) {
  for (int type : {TEMPCTRL_TYPE_4, TEMPCTRL_TYPE_489, TEMPCTRL_TYPE_4310}) {
    SCOPED_TRACE(type);
    SetUp();
    WriteTap& tap = tapped(type == 4 ? "tempctrl4" : type == 489 ? "tempctrl489" : "tp04310");
    TempControlInstrument tc = open(type);
    // Starting at -10 degrees makes the park a real change; at 25 degrees the 489 sends no
    // compressor pulse.
    ASSERT_EQ(SetTempControl(&tc, -10.0), 0);
    // The writes are cleared so that only the close's writes are compared.
    tap.writes.clear();
    EXPECT_EQ(CloseTempControlHandle(&tc), 0);
    const Writes parked = type == 4 ? Writes{"SI\r\n", "GT   25.0\r\n"}
                          : type == 489 ? Writes{"W 300, 25.00"}
                                        : Writes{"SETP 25.00"};
    EXPECT_EQ(tap.writes, test_support::heard(parked));
    // A write on the closed session fails, which shows that viClose ran.
    EXPECT_EQ(GpibWrite(tc.handle, "", "SETP 30"), -1);  // the session is closed
  }

  // A controller that cannot take the set-point stays open.
  SetUp();
  auto faulty = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument("tp04310"));
  attach("faulty", faulty);
  TempControlInstrument tc = open(TEMPCTRL_TYPE_4310);
  faulty->inject(sim::Fault::fail_write);
  // The failed set-point write returns -1 before viClose.
  EXPECT_EQ(CloseTempControlHandle(&tc), -1);
  faulty->heal();
  // After forget clears the record of sent commands, the still-open session takes a new set-point.
  forget();
  EXPECT_EQ(SetTempControl(&tc, 30.0), 0);
  EXPECT_EQ(sent(), std::vector<std::string>{"SETP 30.00"});
}

TEST_F(TcTest, NoControllerAndUnknownTypes) {
  TempControlInstrument none{};
  none.address = 5;
  double t = 7.0;
  EXPECT_EQ(InitTempControl(&none), 0);
  EXPECT_EQ(SetTempControl(&none, 30.0), 0);
  EXPECT_EQ(GetTempControl(&none, &t), 0);
  EXPECT_EQ(CloseTempControlHandle(&none), 0);
  // With type 0 GetTempControl returns before touching *degrees, so 7.0 remains.
  EXPECT_DOUBLE_EQ(t, 7.0);
  EXPECT_TRUE(popups().empty());

  TempControlInstrument odd{};
  odd.type = 480;
  odd.address = 5;
  // 480 is an unknown code: InitTempControl produces the handle's popup and then its own.
  EXPECT_EQ(InitTempControl(&odd), -1);
  EXPECT_EQ(SetTempControl(&odd, 30.0), -1);
  EXPECT_EQ(GetTempControl(&odd, &t), -1);
  EXPECT_EQ(CloseTempControlHandle(&odd), -1);
  std::vector<std::string> texts;
  for (const auto& p : popups()) {
    EXPECT_EQ(p.title, "Error");
    texts.push_back(p.text);
  }
  // One popup each, in call order, every one titled "Error".
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "GetTempControlHandle:: Software cannot talk to the instrument at address '5'\n",
                       "InitHardware: Could not get handle to temperature controller.\n",
                       "SetTempControl: Software cannot talk to this instrument\n",
                       "GetTempControl: Software cannot talk to this instrument\n",
                       "CloseTempControlHandle: Software cannot talk to this instrument\n",
                   }));
}
