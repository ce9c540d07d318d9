// Handles, identification, sensors and the error queue.
#include "pm_fixture.h"
#include "station.h"

namespace {

// Common ending of every IDN? query error popup; the per-family cases hold only the family name,
// and the test appends this text to it to build the expected popup.
const char kIdnTail[] =
    " did not respond with an expected reply\nto the IDN? query.  Unable to determine the\n"
    "fmin,fmax,pmin,pmax of this instrument.\n";

}  // namespace

// Each row puts the simulated meter named by target on the bench, opens it as `type`, runs
// GetPowerMeterInfo and checks its result and the popups. For example, an "e4418b" opened as 4419
// returns -1 with one popup titled "HPE4419 'IDN?' Query Error" whose text is "HPE4419" followed
// by kIdnTail.
TEST_F(PmTest, IdentificationPerFamily) {
  struct Case {
    const char* target;
    int type;
    int result;
    const char* popup_title;  // nullptr: no popup
    // Family name that starts the popup text, before kIdnTail; null whenever popup_title is null.
    const char* popup_family;
  };
  // A matching target and type returns 0 and raises no popup, and a mismatch returns -1 with
  // exactly one popup. The "epm-442a" target is accepted as both 4417 and 4419, while "nrp2" is
  // refused as 1000 even though "nrp" is accepted.
  const Case cases[] = {
      {"e4418b", 4418, 0, nullptr, nullptr},
      {"e4418b", 4417, -1, "HPE4417 'IDN?' Query Error", "HPE4417"},
      {"e4418b", 4419, -1, "HPE4419 'IDN?' Query Error", "HPE4419"},
      {"e4417a?sensor2=E9300A", 4417, 0, nullptr, nullptr},
      {"e4419b?sensor2=E9300A", 4419, 0, nullptr, nullptr},
      {"epm-442a?sensor2=E9300A", 4417, 0, nullptr, nullptr},
      {"epm-442a?sensor2=E9300A", 4419, 0, nullptr, nullptr},
      {"n1912a?sensor2=E9300A", 1912, 0, nullptr, nullptr},
      {"8652a", 8652, 0, nullptr, nullptr},
      {"ml2438a?sensor2=MA2472D", 2438, 0, nullptr, nullptr},
      {"4532", 4532, 0, nullptr, nullptr},
      {"nrp?sensor2=NRP-Z21", 1000, 0, nullptr, nullptr},
      {"nrp2?sensor2=NRP-Z21", 1000, -1, "R+S 'IDN?' Query Error", "R+S power meter"},
      {"e4418b", 8652, -1, "Gigatronics 'IDN?' Query Error", "Gigatronics 8652"},
      {"e4418b", 2438, -1, "Anritsu 'IDN?' Query Error", "Anritsu 24xx"},
      {"e4418b", 4532, -1, "4532 'IDN?' Query Error", "4532"},
      {"e4418b", 1912, -1, "HPN1912 'IDN?' Query Error", "HPN1912"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " as " + std::to_string(c.type));
    // Runs the fixture's SetUp again so each row starts from a fresh fixture instead of the bench
    // and logs left by the previous row.
    SetUp();
    on_bench(c.target);
    PowerMeterInstrument pm = open(c.type);
    EXPECT_EQ(GetPowerMeterInfo(&pm), c.result);
    auto p = popups();
    if (!c.popup_title) {
      // The streamed text is evaluated only when the expectation fails, so p.front() is reached
      // only when p is non-empty.
      EXPECT_TRUE(p.empty()) << p.front().title << ": " << p.front().text;
      continue;
    }
    // An ASSERT failure returns from the whole test, so the rows after a failing one are not
    // checked.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].title, c.popup_title);
    EXPECT_EQ(p[0].text, std::string(c.popup_family) + kIdnTail);
  }
}

TEST_F(PmTest, OddIdentificationReplies) {
  struct Case {
    const char* idn;
    int type;
    int result;
  };
  // The other scripted replies let every family get past sensor and option reading, so only the
  // IDN string decides the result. The NR and NRPX rows show that the model must be a leading part
  // of "NRP", not the other way round.
  const Case cases[] = {
      {"Maker,18,1,1", 4418, -1},        // a model field shorter than the characters read
      {"Maker,E44X8B,1,1", 4418, -1},    // not digits
      {"Maker", 4418, -1},               // no model field
      {"", 4418, -1},
      {"ROHDE&SCHWARZ,NR,1,1", 1000, 0},  // a leading part of "NRP" is accepted
      {"ROHDE&SCHWARZ,NRPX,1,1", 1000, -1},
      {"Maker,E4418B", 4418, -1},  // the untrimmed model field runs on into the line end and blanks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idn);
    SetUp();
    scripted({{"*IDN?", c.idn}, {"SERV:SENS:TYPE?", "E9300A"}, {"SYST:INFO? 'Options'", "\"B1\""},
              {"SYST:SENS1:INFO? 'Type'", "\"NRP-Z21\""}, {"SYST:SENS2:INFO? 'Type'", "\"NRP-Z21\""}});
    PowerMeterInstrument pm = open(c.type);
    EXPECT_EQ(GetPowerMeterInfo(&pm), c.result);
  }
}

// "nrp-b5" gives four channels. sensor[] is indexed from zero and the limit arrays by channel
// number, so sensor[2] is channel 3's "NRP-Z91" and fmin[3] is its lower frequency. The sensor
// text keeps the quotes of the meter's reply.
TEST_F(PmTest, NrpChannelsFromItsOptions) {
  on_bench("nrp-b5?sensor2=NRP-Z21&sensor3=NRP-Z91&sensor4=NRP-Z55");
  PowerMeterInstrument pm = open(1000);
  ASSERT_EQ(GetPowerMeterInfo(&pm), 0);
  EXPECT_EQ(pm.channels, 4);
  EXPECT_STREQ(pm.sensor[2], "\"NRP-Z91\"");
  EXPECT_DOUBLE_EQ(pm.fmin[3], 0.009);
  EXPECT_DOUBLE_EQ(pm.fmax[4], 40000.0);
  auto s = sent();
  ASSERT_GE(s.size(), 4u);
  // The options query comes straight after *IDN?, before any sensor query, and its answer sets the
  // channel count.
  EXPECT_EQ(std::vector<std::string>(s.begin(), s.begin() + 4),
            (std::vector<std::string>{"*RST", "*WAI", "*IDN?", "SYST:INFO? 'Options'"}));

  // Without the option the same family reports two channels.
  SetUp();
  on_bench("nrp?sensor2=NRP-Z21");
  pm = open(1000);
  ASSERT_EQ(GetPowerMeterInfo(&pm), 0);
  EXPECT_EQ(pm.channels, 2);
}

// For each target the row names one channel, the sensor text stored for it and the four limits
// decoded from it. Sensors are given in the target's query string, and rows whose target does not
// name a sensor on the checked channel rely on the simulated meter's own default.
TEST_F(PmTest, SensorLimitsOfTheSimulatedSensors) {
  struct Case {
    const char* target;
    int type;
    int channel;
    const char* text;
    double pmax, pmin, fmin, fmax;
  };
  const Case cases[] = {
      {"e4418b?sensor1=E9304A", 4418, 1, "E9304A", 20.0, -60.0, 0.009, 6000.0},
      {"e4418b?sensor1=E9301B", 4418, 1, "E9301B", 20.0, -60.0, 10.0, 6000.0},
      {"e4419b?sensor2=E4413A", 4419, 2, "E4413A", 20.0, -70.0, 50.0, 26500.0},
      {"n1912a?sensor2=E9300A", 1912, 1, "E9300A", 20.0, -30.0, 10.0, 40000.0},
      {"ml2438a?sensor2=SC7853", 2438, 2, "SC7853", 30.0, -50.0, 10.0, 50000.0},
      {"ml2438a?sensor2=MA2472D", 2438, 1, "MA2472D", 20.0, -70.0, 10.0, 18000.0},
      {"nrp?sensor1=NRP-Z91&sensor2=NRP-Z24", 1000, 2, "\"NRP-Z24\"", 44.0, -42.0, 10.0, 18000.0},
      {"4532", 4532, 2, "57540", 20.0, -40.0, 10.0, 40000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    on_bench(c.target);
    PowerMeterInstrument pm = open(c.type);
    ASSERT_EQ(GetPowerMeterInfo(&pm), 0);
    // Channel 2 reads sensor[1] but pmax[2], because the text array counts from zero and the limit
    // arrays from one.
    EXPECT_STREQ(pm.sensor[c.channel - 1], c.text);
    EXPECT_DOUBLE_EQ(pm.pmax[c.channel], c.pmax);
    EXPECT_DOUBLE_EQ(pm.pmin[c.channel], c.pmin);
    EXPECT_DOUBLE_EQ(pm.fmin[c.channel], c.fmin);
    EXPECT_DOUBLE_EQ(pm.fmax[c.channel], c.fmax);
  }
}

TEST_F(PmTest, NrpSensorTextIsCutToNineAndMatchedExactly) {
  // "NRP-Z91" without its quotes is no sensor the table knows.
  scripted({{"*IDN?", "ROHDE&SCHWARZ,NRP,1,1"}, {"SYST:INFO? 'Options'", "\"B1\""},
            {"SYST:SENS1:INFO? 'Type'", "NRP-Z91"}});
  // Only *IDN?, options and channel-1 type are scripted. The unquoted reply fails decoding, so
  // GetPowerMeterInfo returns -1 with one popup naming the 'NRP' meter.
  PowerMeterInstrument pm = open(1000);
  EXPECT_EQ(GetPowerMeterInfo(&pm), -1);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popup(0).text, "DecodeSensorType: Unable to decode sensor id on 'NRP' meter\n");
}

// Each row scripts the reply to SERV:SENS:TYPE? on an E4418B. The reply is trimmed and cut to six
// characters before decoding, and the stored text stays in sensor[0] even when decoding fails.
TEST_F(PmTest, E441xSensorTexts) {
  struct Case {
    const char* reply;
    int result;
    const char* stored;
    // Expected popup titles in order; an empty list means the failure is silent.
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"E9300A123456", 0, "E9300A", {}},   // cut to six characters
      {"  E9300A\n", 0, "E9300A", {}},     // trimmed first
      {"9300A", -1, "9300A", {}},          // a leading digit fails without a word
      {"X1234", -1, "X1234", {}},
      {"E1234A", -1, "E1234A", {"Error"}},  // an E that is no E-series sensor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    SetUp();
    scripted({{"*IDN?", "Agilent Technologies,E4418B,1,1"}, {"SERV:SENS:TYPE?", c.reply}});
    PowerMeterInstrument pm = open(4418);
    EXPECT_EQ(GetPowerMeterInfo(&pm), c.result);
    EXPECT_STREQ(pm.sensor[0], c.stored);
    EXPECT_EQ(popup_titles(), c.titles);
  }
}

TEST_F(PmTest, MissingSensors) {
  // E4418B without a sensor: the meter's error, then the missing-sensor popup.
  on_bench("e4418b?sensor1=none");
  PowerMeterInstrument pm = open(4418);
  EXPECT_EQ(GetPowerMeterInfo(&pm), -1);
  auto p = popups();
  ASSERT_EQ(p.size(), 2u);
  // rfind at position 0 is a prefix test; the reply text after the prefix is not compared.
  EXPECT_EQ(p[0].text.rfind("CheckStatusEPM: -241,\"Hardware missing\"\n ", 0), 0u);
  EXPECT_EQ(p[1].text, "No sensor connected to powermeter");

  // E4419B with channel 2 empty: a warning, and identification succeeds.
  SetUp();
  on_bench("e4419b");
  pm = open(4419);
  EXPECT_EQ(GetPowerMeterInfo(&pm), 0);
  ASSERT_EQ(popups().size(), 2u);
  EXPECT_EQ(popup(1).title, "Warning");
  EXPECT_EQ(popup(1).text,
            "No sensor connected to powermeter channel 2\nIf channel 2 is not being used ignore this warning.");
  // Channel 2 keeps zeroed limits, while channel 1 gets the E9300A's 18000.
  EXPECT_DOUBLE_EQ(pm.pmax[2], 0.0);
  EXPECT_DOUBLE_EQ(pm.fmax[1], 18000.0);
  // The sensor queries ran with a 1 s time-out.
  EXPECT_EQ(sent(), (std::vector<std::string>{"*IDN?", "*CLS", "SERV:SENS1:TYPE?", "SERV:SENS2:TYPE?", "SYST:ERR?"}));

  // ...and on channel 1 it is an error.
  SetUp();
  on_bench("e4419b?sensor1=none&sensor2=E9300A");
  pm = open(4419);
  EXPECT_EQ(GetPowerMeterInfo(&pm), -1);
  EXPECT_EQ(popups().back().text, "No sensor connected to powermeter channel 1");

  // NRP: a warning per missing channel, filled with the error check's label.
  SetUp();
  on_bench("nrp");
  pm = open(1000);
  EXPECT_EQ(GetPowerMeterInfo(&pm), 0);
  ASSERT_EQ(popups().size(), 2u);
  EXPECT_EQ(popup(1).text,
            "CheckStatusEPM: - No sensor connected to powermeter channel 2\n"
            "                   If channel 2 is not being used ignore this warning.");
  // The missing NRP channel stores "XX" yet still gets pmax 23 and fmax 8000, unlike the E4419B
  // case above whose empty channel stays at zero.
  EXPECT_STREQ(pm.sensor[1], "XX");
  EXPECT_DOUBLE_EQ(pm.pmax[2], 23.0);
  EXPECT_DOUBLE_EQ(pm.fmax[2], 8000.0);

  // Anritsu: "No sensor" on B is a warning.
  SetUp();
  on_bench("ml2438a");
  pm = open(2438);
  EXPECT_EQ(GetPowerMeterInfo(&pm), 0);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popup(0).title, "Warning");
  EXPECT_STREQ(pm.sensor[0], "MA2472D");
}

// Only *IDN? and *CLS go out, with no sensor query, yet both channels get pmax 33 and fmax 18000.
TEST_F(PmTest, GigatronicsDecodesWithoutAsking) {
  on_bench("8652a");
  PowerMeterInstrument pm = open(8652);
  ASSERT_EQ(GetPowerMeterInfo(&pm), 0);
  EXPECT_EQ(sent(), (std::vector<std::string>{"*IDN?", "*CLS"}));
  for (int n = 1; n <= 2; ++n) {
    EXPECT_DOUBLE_EQ(pm.pmax[n], 33.0);
    EXPECT_DOUBLE_EQ(pm.fmax[n], 18000.0);
  }
}

// With gGpib at 0, GetPowerMeterInfo returns 0 without sending anything and leaves the record as
// it was: fmin[1], set to 5.0 beforehand, survives, and fmax[1] stays 0.
TEST_F(PmTest, BusOffIdentifiesNothing) {
  on_bench("e4418b");
  PowerMeterInstrument pm = open(4418);
  pm.fmin[1] = 5.0;
  gGpib = 0;
  EXPECT_EQ(GetPowerMeterInfo(&pm), 0);
  EXPECT_DOUBLE_EQ(pm.fmax[1], 0.0);
  EXPECT_DOUBLE_EQ(pm.fmin[1], 5.0);
  EXPECT_TRUE(sent().empty());
}

// DecodeSensorType is called directly on a zeroed record that has only its type set. Channels 0
// and 5 fail without a popup, and channels past the family's count fail with one. The 4418 text
// lacks the word "type" that the others carry. Type 0 accepts anything.
TEST_F(PmTest, DecodeSensorTypeChannels) {
  struct Case {
    int type;
    int channel;
    int result;
    const char* text;  // the popup, or nullptr
  };
  const Case cases[] = {
      {4418, 0, -1, nullptr},
      {4418, 5, -1, nullptr},
      {4418, 2, -1, "DecodeSensorType: Power meter '4418' does not contain a channel '2'\n"},
      {4419, 3, -1, "DecodeSensorType: Power meter type '4419' does not contain a channel '3'\n"},
      {2438, 4, -1, "DecodeSensorType: Power meter type '2438' does not contain a channel '4'\n"},
      {1000, 3, 0, nullptr},
      {4419, 2, 0, nullptr},
      {0, 1, 0, nullptr},
      {2438, 1, -1, "DecodeSensorType: Unable to decode sensor id on 'Anritsu' meter\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " channel " + std::to_string(c.channel));
    // No bench is needed here, so only the popup log is cleared between rows.
    platform::ui::clear_popup_log();
    PowerMeterInstrument pm{};
    pm.type = c.type;
    // NRP gets a quoted NRP-Z21 and other types get E9300A. Anritsu gets "MA9999X", which must
    // fail decoding so the channel-1 row reaches the Anritsu decode popup.
    const char* sensor = c.type == 1000 ? "\"NRP-Z21\"" : c.type == 2438 ? "MA9999X" : "E9300A";
    EXPECT_EQ(DecodeSensorType(&pm, sensor, c.channel), c.result);
    if (c.text) {
      ASSERT_EQ(popups().size(), 1u);
      EXPECT_EQ(popup(0).text, c.text);
    } else {
      EXPECT_TRUE(popups().empty());
    }
  }
}

// 8481A has no built-in data, so identification opens a file dialog that is the only popup.
// Channel 1's limits already hold 20, -30 and 1 even though the call returns -1.
TEST_F(PmTest, SensorWithoutDataAsksForItsFile) {
  // Cancelled: -1 and nothing more.
  on_bench("e4418b?sensor1=8481A");
  PowerMeterInstrument pm = open(4418);
  EXPECT_EQ(GetPowerMeterInfo(&pm), -1);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popup(0).kind, "file");
  EXPECT_EQ(popup(0).title, "Select sensor file for sensor A");
  EXPECT_DOUBLE_EQ(pm.pmax[1], 20.0);
  EXPECT_DOUBLE_EQ(pm.pmin[1], -30.0);
  EXPECT_DOUBLE_EQ(pm.fmin[1], 1.0);
}

// The number leading the SYST:ERR? reply becomes the result, and any non-zero or unreadable reply
// raises one popup. In the -222 row the popup text ends at the colon with a line feed, so the
// detail after it is dropped.
TEST_F(PmTest, CheckStatusEPM) {
  struct Case {
    const char* reply;
    int result;
    const char* popup;
    bool whole_reply;  // the popup shows the reply as read, with its blanks
  };
  const Case cases[] = {
      {"+0,\"No error\"", 0, nullptr, false},
      {"-241,\"Hardware missing\"", -241, "CheckStatusEPM: -241,\"Hardware missing\"", true},
      {"-222,\"Data out of range:FREQ\"", -222, "CheckStatusEPM: -222,\"Data out of range\n", false},
      {"garbage", -1, "CheckStatusEPM: garbage", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    SetUp();
    scripted({{"SYST:ERR?", c.reply}});
    PowerMeterInstrument pm = open(4418);
    EXPECT_EQ(CheckStatusEPM(&pm), c.result);
    if (!c.popup) {
      EXPECT_TRUE(popups().empty());
      continue;
    }
    ASSERT_EQ(popups().size(), 1u);
    std::string text = popup(0).text;
    if (!c.whole_reply) {
      EXPECT_EQ(text, c.popup);
      continue;
    }
    // The reply as read: its line feed and the blanks after it up to the 92nd character.
    std::string head = std::string(c.popup) + "\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.size(), std::string("CheckStatusEPM: ").size() + 92 + 1);
    EXPECT_EQ(text.find_first_not_of(' ', head.size()), text.size() - 1) << "trailing blanks, then the line feed";
  }
  // The failed query: -1.
  SetUp();
  // An empty script leaves SYST:ERR? unanswered, which is the failed-query case.
  scripted({});
  PowerMeterInstrument pm = open(4418);
  EXPECT_EQ(CheckStatusEPM(&pm), -1);
}

// Type 0 makes handle, close and info calls succeed silently. The unknown 437 makes each fail with
// a popup that names the failing function.
TEST_F(PmTest, HandlesAndUnknownTypes) {
  PowerMeterInstrument pm{};
  EXPECT_EQ(GetPowerMeterHandle(&pm), 0) << "type 0";
  EXPECT_EQ(ClosePowerMeterHandle(&pm), 0);
  EXPECT_EQ(GetPowerMeterInfo(&pm), 0);
  EXPECT_TRUE(popups().empty());

  pm.type = 437;
  EXPECT_EQ(GetPowerMeterHandle(&pm), -1);
  EXPECT_EQ(GetPowerMeterInfo(&pm), -1);
  EXPECT_EQ(ClosePowerMeterHandle(&pm), -1);
  auto p = popups();
  ASSERT_EQ(p.size(), 3u);
  const char* tail = ": Software cannot talk to this model instrument\nand must be updated to enable use in the test stand\n";
  EXPECT_EQ(p[0].text, std::string("GetPowerMeterHandle") + tail);
  // msg_string still matches the first popup after the two later failing calls.
  EXPECT_STREQ(msg_string, p[0].text.c_str());
  EXPECT_EQ(p[1].text, std::string("GetPowerMeterInfo") + tail);
  EXPECT_EQ(p[2].text, std::string("ClosePowerMeterHandle") + tail);

  // Init: both steps, and their own texts on failure.
  platform::ui::clear_popup_log();
  // With 437 the handle step fails and Init adds its own popup last. With the e4418b bench, a 4417
  // record gets a handle but fails identification, and 4418 succeeds over GPIB.
  EXPECT_EQ(InitPowerMeter(&pm), -1);
  EXPECT_EQ(popups().back().text, "InitPowerMeter: Could not get handle to Power Meter\n");
  on_bench("e4418b");
  pm = PowerMeterInstrument{};
  pm.type = 4417;
  pm.address = 13;
  platform::ui::clear_popup_log();
  EXPECT_EQ(InitPowerMeter(&pm), -1);
  EXPECT_EQ(popups().back().text, "InitPowerMeter: Error trying to identify Power Meter.\n");
  pm.type = 4418;
  EXPECT_EQ(InitPowerMeter(&pm), 0);
  EXPECT_EQ(pm.ioType, IO_TYPE_GPIB);
  EXPECT_EQ(ClosePowerMeterHandle(&pm), 0);
}

TEST_F(PmTest, TraceLinesWithDebugOn) {
  on_bench("e4418b");
  PowerMeterInstrument pm = open(4418);
  // debug is set only around the call and is cleared before the checks, so a failing expectation
  // does not leave tracing on for later tests. Each line is checked as a substring of the captured
  // output.
  debug = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetPowerMeterInfo(&pm), 0);
  std::string out = testing::internal::GetCapturedStdout();
  debug = 0;
  for (const char* line : {"Raw IDN? string = 'Agilent Technologies,E4418B,MY45101234,A1.07.00\n", "stype = 18\n",
                           "GetSensorLimits: getting sensor limits for '4418'\n",
                           "DecodeSensorType: sensor 'E9300A'  channel '1'\n", "sensor limits pmax = 20.00\n",
                           "sensor limits pmin = -60.00\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
}

TEST_F(PmTest, DefaultSimulatedStation) {
  // The simulated station and its map: the E4418B with its E9300A at address 13.
  std::string why;
  // install reports why it failed through `why`, and the test prints that on failure.
  ASSERT_TRUE(sim::station::install(sim::station::Config{}, &why)) << why;
  PowerMeterInstrument pm{};
  pm.type = 4418;
  pm.address = 13;
  ASSERT_EQ(InitPowerMeter(&pm), 0);
  EXPECT_STREQ(pm.sensor[0], "E9300A");
  EXPECT_DOUBLE_EQ(pm.fmax[1], 18000.0);
  EXPECT_DOUBLE_EQ(pm.pmin[1], -60.0);
}
