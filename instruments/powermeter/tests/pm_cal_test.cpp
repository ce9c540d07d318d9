// Zero and calibration: each family's sequence with its popups, wait boxes and waits.
#include <cmath>
#include <cstring>
#include <tuple>

#include "backend.h"
#include "faults.h"
#include "pm_fixture.h"

using Commands = std::vector<std::string>;

namespace {

// What a wait box showed and which waits of the program fell while it stood.
struct BoxSpan {
  // The text of control 1 of the panel at the moment it was shown.
  std::string text;
  // The program's clock waits recorded between the box being shown and discarded, in order; {10.0}
  // means one 10-second wait.
  std::vector<double> waits;
  bool operator==(const BoxSpan&) const = default;
};

// Lets a failed comparison of BoxSpan vectors print each span as "{text: w1 w2}" instead of raw
// bytes.
std::ostream& operator<<(std::ostream& os, const BoxSpan& b) {
  os << "{" << b.text << ":";
  for (double w : b.waits) os << " " << w;
  return os << "}";
}

// The headless user interface, watching the wait boxes go up and down.
class BoxWatcher : public platform::ui::Backend {
 public:
  // `spans` is not owned: it points at the fixture's `boxes`, which must outlive the watcher.
  // Every call is forwarded to the headless backend held in `inner_`.
  explicit BoxWatcher(std::vector<BoxSpan>* spans)
      : inner_(platform::ui::make_headless_backend({}, false)), spans_(spans) {}
  void text_appended(int p, int c, const std::string& t) override { inner_->text_appended(p, c, t); }
  // Only one box is tracked at a time. A "shown" replaces `open_`, and only the discard of that
  // same panel closes the last span, so a discard of any other panel changes nothing. The event is
  // recorded before it is passed on to the inner backend.
  void panel_event(int panel, const char* what) override {
    std::string w = what;
    if (w == "shown") {
      open_ = panel;
      first_wait_ = platform::clock::waits().size();
      spans_->push_back({platform::ui::testing::text_of(panel, 1), {}});
    } else if (w == "discarded" && panel == open_) {
      // The waits since the box went up are the tail of the clock's list from the index taken at
      // "shown". For example, with 3 waits before and 4 at discard, the span gets only the fourth.
      auto all = platform::clock::waits();
      spans_->back().waits.assign(all.begin() + static_cast<std::ptrdiff_t>(first_wait_), all.end());
      open_ = 0;
    }
    inner_->panel_event(panel, what);
  }
  std::string popup(const platform::ui::PopupRequest& r, const std::string* q) override { return inner_->popup(r, q); }
  int run() override { return inner_->run(); }
  void process_events() override { inner_->process_events(); }
  void quit(int code) override { inner_->quit(code); }

 private:
  std::unique_ptr<platform::ui::Backend> inner_;
  std::vector<BoxSpan>* spans_;
  // 0 means no box is being watched.
  int open_ = 0;
  std::size_t first_wait_ = 0;
};

// The texts of the zero, cal and reference wait boxes, compared against each BoxSpan's `text`; the
// 8652 and 4532 boxes use their own texts inline.
constexpr char kZero[] = "Wait for 'ZERO' to complete...";
constexpr char kCal[] = "Wait for 'CAL' to complete...";
constexpr char kRef[] = "Measuring 50 Mhz Reference Signal...";

}  // namespace

class PmCalTest : public PmTest {
 protected:
  // Re-run by the loops below to start each case afresh. Each call installs a new watcher bound to
  // the cleared `boxes`.
  void SetUp() override {
    PmTest::SetUp();
    boxes.clear();
    platform::ui::set_backend(std::make_unique<BoxWatcher>(&boxes));
  }
  // An identified meter of the bench, set up for the channel, with its transcript cleared.
  PowerMeterInstrument ready(const std::string& target, int type, int channel) {
    auto& meter = on_bench(target);
    meter.set_noise(0.0);
    PowerMeterInstrument pm = open(type);
    // Identification fills the record's sensor texts; the E4417's E93xx waits depend on them.
    EXPECT_EQ(GetPowerMeterInfo(&pm), 0);
    EXPECT_EQ(SetUpPowerMeter(&pm, static_cast<short>(channel), 2, 0, 800.0), 0);
    // Clears the transcript and the boxes, so sent() and `boxes` hold only what CalPowerMeter
    // itself does.
    forget();
    boxes.clear();
    return pm;
  }
  // Answers the "Confirm" question with yes. It must be queued before each CalPowerMeter call that
  // should go ahead.
  static void yes() { platform::ui::queue_answer("Confirm", "yes"); }

  std::vector<BoxSpan> boxes;
};

TEST_F(PmCalTest, EachFamilysSequence) {
  struct Case {
    const char* target;
    int type;
    int channel;
    Commands commands;
    std::vector<BoxSpan> boxes;
    const char* question;
    const char* connect;
  };
  // The default question and connect texts, used when a case's `question` or `connect` is null,
  // filled with the channel's letter. The expected spacing is kept exactly as the program produces
  // it.
  const char* q = "Do you want to zero/cal power sensor '%c'on the meter at address '13' ?";
  const char* c15 =
      "Connect power sensor '%c' to reference port\non the meter at address '13'\nZero and Cal take about 15 "
      "sec\nClick 'OK' to continue \n";
  auto with = [](const char* fmt, char letter) { return StrPrintfC(fmt, letter); };
  // Each case lists the commands in the order sent and the wait boxes with the waits that fell
  // while each stood. For example, the N1912's reference box holds a 1.0 s wait and then a 0.3 s
  // wait.
  const Case cases[] = {
      // The E9300A is an E93xx sensor: the E4417 waits 10 s before reading each "*OPC?".
      {"e4417a",
       4417,
       1,
       {"*CLS", "CAL1:ZERO:AUTO ONCE;*OPC?", "SYST:ERR?", "*CLS", "CAL1:AUTO ONCE;*OPC?", "SYST:ERR?",
        "SENS1:FREQ 50.000000MHZ", "OUTP:ROSC:STAT 1", "READ1:POW:AC?", "OUTP:ROSC:STAT 0"},
       {{kZero, {10.0}}, {kCal, {10.0}}, {kRef, {2.0}}},
       "Do you want to zero/cal power sensor 'A' on the meter at address '13' ?",
       "Connect power sensor 'A' to reference porton the meter at address '13'\nZero and Cal take about 15 "
       "sec\nClick 'OK' to continue \n"},
      {"e4417a?sensor1=E4412A",
       4417,
       1,
       {"*CLS", "CAL1:ZERO:AUTO ONCE;*OPC?", "SYST:ERR?", "*CLS", "CAL1:AUTO ONCE;*OPC?", "SYST:ERR?",
        "SENS1:FREQ 50.000000MHZ", "OUTP:ROSC:STAT 1", "READ1:POW:AC?", "OUTP:ROSC:STAT 0"},
       {{kZero, {}}, {kCal, {}}, {kRef, {2.0}}},
       "Do you want to zero/cal power sensor 'A' on the meter at address '13' ?",
       "Connect power sensor 'A' to reference porton the meter at address '13'\nZero and Cal take about 15 "
       "sec\nClick 'OK' to continue \n"},
      // The E4419 waits after the zero only; its cal is a query.
      {"e4419b?sensor2=E9301A",
       4419,
       2,
       {"*CLS", "CAL2:ZERO:AUTO ONCE;*OPC?", "SYST:ERR?", "*CLS", "CAL2:AUTO ONCE;*OPC?", "SYST:ERR?",
        "SENS2:FREQ 50.000000MHZ", "OUTP:ROSC:STAT 1", "READ2?", "OUTP:ROSC:STAT 0"},
       {{kZero, {10.0}}, {kCal, {}}, {kRef, {1.0}}},
       nullptr,
       nullptr},
      {"n1912a",
       1912,
       1,
       {"*CLS", "CAL1:ZERO:AUTO ONCE;*OPC?", "SYST:ERR?", "*CLS", "CAL1:AUTO ONCE;*OPC?", "SYST:ERR?",
        "SENS1:FREQ 50.000000MHZ", "OUTP:ROSC:STAT 1", "ABOR1;", "FETCH1?", "OUTP:ROSC:STAT 0"},
       {{kZero, {10.0}}, {kCal, {}}, {kRef, {1.0, 0.3}}},
       nullptr,
       nullptr},
      {"e4418b?sensor1=E4412A",
       4418,
       1,
       {"*CLS", "CAL:ZERO:AUTO ONCE;*OPC?", "SYST:ERR?", "*CLS", "CAL:AUTO ONCE;*OPC?", "SYST:ERR?",
        "FREQ 50.000000MHZ", "OUTP:ROSC:STAT 1", "READ?", "OUTP:ROSC:STAT 0"},
       {{kZero, {}}, {kCal, {}}, {kRef, {1.0}}},
       "Do you want to zero/cal the power sensor on the meterat address '13' ?",
       "Connect power sensor to reference port on the meterat address '13'Click 'OK' to continue \n"},
      // The NRP takes sensor C on channel 3, and zeroes without a cal.
      {"nrp-b5?sensor3=NRP-Z21",
       1000,
       3,
       {"*CLS", "CAL3:ZERO:AUTO ONCE;*OPC?", "SYST:ERR?", "SENS3:FREQ 50000000.000000", "OUTP:ROSC:STAT ON", "READ3?",
        "OUTP:ROSC:STAT OFF"},
       {{kZero, {}}, {kRef, {1.0}}},
       nullptr,
       nullptr},
      {"ml2438a",
       2438,
       1,
       {"*CLS", "ZERO A;*OPC?", "*ESR?", "*CLS", "CAL A;*OPC?", "*ESR?", "CFFRQ A,50.000000MHZ", "RFCAL ON", "TR2 1",
        "RFCAL OFF"},
       {{kZero, {1.0}}, {kCal, {}}, {kRef, {1.0}}},
       nullptr,
       nullptr},
      // No "*CLS" and no error queue on the 8652.
      {"8652a?sensor2=80301A",
       8652,
       2,
       {"BE CL EN", "OC1", "BP", "TR2", "OC0"},
       {{"Wait for 'ZERO and CAL' to complete ( 2 minutes )...", {120.0}}, {kRef, {1.0}}},
       nullptr,
       "Connect power sensor 'B' to Reference port\n\nClick 'OK' to continue \n"},
      {"4532",
       4532,
       1,
       {"*CLS", "CAL1:INT:AUTOCAL", "*ESR?"},
       {{"Wait for 'Auto Cal' to complete...", {85.0}}},
       nullptr,
       "Connect power sensor 'A' to reference port\non the meter at address '13'\nZero and Cal take about 60 "
       "sec\nClick 'OK' to continue \n"},
  };
  // SetUp runs again per case so the bench, transcript, popups and spans of one family do not leak
  // into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    PowerMeterInstrument pm = ready(c.target, c.type, c.channel);
    auto& meter = *sim::powermeter::meter_of(inst.get());
    yes();
    EXPECT_EQ(CalPowerMeter(&pm, c.channel), 0);
    EXPECT_EQ(sent(), c.commands);
    EXPECT_EQ(boxes, c.boxes);
    // Channel 1 is 'A'; the NRP case with channel 3 gives 'C'.
    const char letter = static_cast<char>('A' + c.channel - 1);
    // Exactly the question and the connect prompt; any error popup would make a third.
    ASSERT_EQ(popups().size(), 2u);
    EXPECT_EQ(popup(0).title, "Confirm");
    EXPECT_EQ(popup(0).text, c.question ? std::string(c.question) : with(q, letter));
    EXPECT_EQ(popup(1).title, "Connect");
    EXPECT_EQ(popup(1).text, c.connect ? std::string(c.connect) : with(c15, letter));
    EXPECT_TRUE(meter.zeroed(c.channel));
    EXPECT_FALSE(meter.reference_on()) << "the reference is off again";
    // The simulated meter recognised every command the sequence sent.
    EXPECT_TRUE(meter.unknown_commands().empty());
    EXPECT_EQ(platform::ui::testing::panel_count(), 0) << "no wait box left";
  }
}

// The E4419 accepts channels 1 and 2 only. Channels 0 and 3 are refused with a popup before
// anything is written.
TEST_F(PmCalTest, ChannelsAndLetters) {
  on_bench("e4419b");
  PowerMeterInstrument pm = open(4419);
  for (int ch : {0, 3}) {
    forget();
    EXPECT_EQ(CalPowerMeter(&pm, ch), -1);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popup(0).text, "CalPowerMeter: - Illegal channel value '" + std::to_string(ch) + "'\n");
    EXPECT_TRUE(sent().empty());
  }
  // The E4418 works on channel 1 whatever it is given.
  SetUp();
  PowerMeterInstrument e4418 = ready("e4418b", 4418, 1);
  yes();
  EXPECT_EQ(CalPowerMeter(&e4418, 7), 0);
  // Index 0 is "*CLS". The zero command carries no channel number, so channel 7 still works on
  // channel 1.
  EXPECT_EQ(sent()[1], "CAL:ZERO:AUTO ONCE;*OPC?");

  SetUp();
  on_bench("nrp-b5");
  PowerMeterInstrument nrp = open(1000);
  // The NRP takes channels up to 4, so 5 is refused.
  EXPECT_EQ(CalPowerMeter(&nrp, 5), -1);
  EXPECT_EQ(popup(0).text, "CalPowerMeter: - Illegal channel value '5'\n");
  forget();
  // No answer is queued here, and the test expects the declined result 1 after the question names
  // sensor 'D'.
  EXPECT_EQ(CalPowerMeter(&nrp, 4), 1) << "sensor D is asked for (and declined)";
  EXPECT_EQ(popup(0).text, "Do you want to zero/cal power sensor 'D'on the meter at address '13' ?");
}

TEST_F(PmCalTest, TheReferenceReadingDecides) {
  struct Case {
    const char* reading;
    int result;
  };
  // The 0.1 dB bound is inclusive: ±0.1 passes, while 0.1001 and +0.15 fail.
  const Case cases[] = {{"-0.08", 0}, {"+0.15", -1}, {"0.1", 0}, {"-0.1", 0}, {"0.1001", -1}, {"-3.2", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reading);
    SetUp();
    scripted({{"CAL:ZERO:AUTO ONCE;*OPC?", "1"},
              {"CAL:AUTO ONCE;*OPC?", "1"},
              {"SYST:ERR?", "+0,\"No error\""},
              {"READ?", c.reading}});
    PowerMeterInstrument pm = open(4418);
    wide_limits(pm);
    yes();
    EXPECT_EQ(CalPowerMeter(&pm, 1), c.result);
    // The reference output is switched off before the reading is judged, in both passing and
    // failing cases.
    EXPECT_EQ(sent().back(), "OUTP:ROSC:STAT 0") << "the reference goes off before the check";
    if (c.result == 0) {
      EXPECT_EQ(popups().size(), 2u);
    } else {
      // A reading off 0 dBm adds a third popup, titled "Error", after the question and the connect
      // prompt.
      ASSERT_EQ(popups().size(), 3u);
      EXPECT_EQ(popup(2).title, "Error");
      EXPECT_EQ(popup(2).text,
                "Cal/Zero has failed. Make sure sensor\nis connected to power meter reference\nport and re-start cal");
    }
  }

  // On the bench: a reference output 0.15 dB high fails an NRP (which zeroes but does not cal).
  SetUp();
  PowerMeterInstrument nrp = ready("nrp", 1000, 1);
  // The NRP only zeroes, so the 0.15 dB offset reaches the reference reading unchanged. Its
  // failure text ends in "Calibration" rather than "cal".
  sim::powermeter::meter_of(inst.get())->set_reference_level(0.15);
  yes();
  EXPECT_EQ(CalPowerMeter(&nrp, 1), -1);
  EXPECT_EQ(popups().back().text,
            "Cal/Zero has failed. Make sure sensor\nis connected to power meter reference\nport and re-start "
            "Calibration");
  // An E4419 calibrates against that same reference and then reads it as 0 dBm.
  SetUp();
  PowerMeterInstrument e4419 = ready("e4419b", 4419, 1);
  sim::powermeter::meter_of(inst.get())->set_reference_level(0.15);
  yes();
  // Here the same 0.15 dB offset passes, since the E4419's cal step comes before the reading.
  EXPECT_EQ(CalPowerMeter(&e4419, 1), 0);
}

TEST_F(PmCalTest, TheOperatorDeclines) {
  for (auto [target, type, result] : {std::tuple{"e4418b", 4418, 1}, {"nrp", 1000, 1}, {"8652a", 8652, 1},
                                      {"4532", 4532, 0}}) {
    SCOPED_TRACE(target);
    SetUp();
    on_bench(target);
    PowerMeterInstrument pm = open(type);
    // A nonzero `status` beforehand shows that a declined calibration still leaves `status` at 0.
    status = 7;
    platform::ui::queue_answer("Confirm", "no");
    // The declined result is 1 for three families and 0 for the 4532.
    EXPECT_EQ(CalPowerMeter(&pm, 1), result);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(sent().empty());
    // A refusal ends at the question: nothing is sent, no connect prompt appears and no box goes
    // up.
    ASSERT_EQ(popups().size(), 1u) << "no connect prompt";
    EXPECT_TRUE(boxes.empty());
  }
}

// Each case scripts a reply that fails an error or status check. It gives the start of the
// expected error text and the command at which the sequence stopped.
TEST_F(PmCalTest, TheMetersOwnErrorsEndIt) {
  struct Case {
    int type;
    std::map<std::string, std::string> replies;
    std::string popup;  // the start of the error text
    std::string last;   // the last command sent
  };
  const Case cases[] = {
      {4418,
       {{"CAL:ZERO:AUTO ONCE;*OPC?", "1"}, {"SYST:ERR?", "-231,\"Data questionable;ZERO ERROR\""}},
       "CalPowerMeter: -231,\"Data questionable;ZERO ERROR\"",
       "SYST:ERR?"},
      // The reply is cut at its first colon.
      {1000, {{"CAL1:ZERO:AUTO ONCE;*OPC?", "1"}, {"SYST:ERR?", "-240: Hardware error"}}, "CalPowerMeter: -240\n",
       "SYST:ERR?"},
      {4419, {{"CAL1:ZERO:AUTO ONCE;*OPC?", "1"}, {"SYST:ERR?", "garbage"}}, "CalPowerMeter: garbage", "SYST:ERR?"},
      {2438, {{"ZERO A;*OPC?", "1"}, {"*ESR?", "32"}}, "CalPowerMeter: 32", "*ESR?"},
      {4532, {{"*ESR?", "0"}}, "CalPowerMeter: 0", "*ESR?"},  // the autocal must have set bit 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SetUp();
    scripted(c.replies);
    PowerMeterInstrument pm = open(c.type);
    pm.channels = 2;
    yes();
    EXPECT_EQ(CalPowerMeter(&pm, 1), -1);
    ASSERT_EQ(popups().size(), 3u);
    EXPECT_EQ(popup(2).title, "Error");
    // rfind from position 0 returning 0 means popup(2).text starts with the expected text.
    EXPECT_EQ(popup(2).text.rfind(c.popup, 0), 0u) << popup(2).text;
    EXPECT_EQ(sent().back(), c.last);
    // The wait box is discarded on the error path too.
    EXPECT_EQ(platform::ui::testing::panel_count(), 0);
  }
}

TEST_F(PmCalTest, AFailedReadTakesTheBoxDown) {
  auto& meter = on_bench("e4419b");
  (void)meter;
  PowerMeterInstrument pm = open(4419);
  ASSERT_EQ(GetPowerMeterInfo(&pm), 0);
  auto faulty = std::make_shared<sim::FaultyInstrument>(inst);
  sim::bench().attach("faulty", faulty);
  map_to("faulty");
  PowerMeterInstrument f = open(4419);
  // The faulty record gets the identified sensor texts without being identified itself.
  std::memcpy(f.sensor, pm.sensor, sizeof f.sensor);
  faulty->inject(sim::Fault::silent, 1);  // the meter hears "*CLS", then answers nothing
  boxes.clear();
  forget();
  yes();
  EXPECT_EQ(CalPowerMeter(&f, 1), -1);
  // Only the zero box went up before the read failed, and it was taken down again.
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kZero);
  EXPECT_EQ(platform::ui::testing::panel_count(), 0);
  EXPECT_EQ(popups().size(), 2u) << "a failed read has no popup of its own";
}

// With `gGpib` at 0 nothing reaches a meter, so every reply is blank.
TEST_F(PmCalTest, WithTheBusOff) {
  // The E4419 and N1912 stop right after the zero's error query.
  PowerMeterInstrument pm{};
  pm.type = 4419;
  // "E9300A" is an E93xx sensor, so the zero box holds the 10 s wait.
  std::strcpy(pm.sensor[0], "E9300A");
  gGpib = 0;
  yes();
  // The E4419 ends after the zero's error query with result 0, so only the zero box appears.
  EXPECT_EQ(CalPowerMeter(&pm, 1), 0);
  EXPECT_EQ(boxes, (std::vector<BoxSpan>{{kZero, {10.0}}}));

  // The E4417 runs to its end: blank replies judge nothing and the reading is 0.0 dBm.
  boxes.clear();
  pm.type = 4417;
  yes();
  EXPECT_EQ(CalPowerMeter(&pm, 1), 0);
  // The E4417 runs through all three boxes. Blank replies trigger no failure, and the 0.0 dBm
  // reading passes the reference check.
  EXPECT_EQ(boxes, (std::vector<BoxSpan>{{kZero, {10.0}}, {kCal, {10.0}}, {kRef, {2.0}}}));
}

TEST_F(PmCalTest, NoMeterAndUnknownTypes) {
  PowerMeterInstrument none{};
  // A record with no meter type, and an unknown type code, both return 0 without any popup, even
  // for channel 9.
  EXPECT_EQ(CalPowerMeter(&none, 9), 0);
  PowerMeterInstrument odd{};
  odd.type = 4242;
  EXPECT_EQ(CalPowerMeter(&odd, 1), 0);
  EXPECT_TRUE(popups().empty());
}

TEST_F(PmCalTest, TraceLines) {
  PowerMeterInstrument pm = ready("8652a", 8652, 1);
  yes();
  // The trace steps print only with `debug` set. The flag is cleared again after the capture so
  // later tests stay quiet.
  debug = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CalPowerMeter(&pm, 1), 0);
  std::string out = testing::internal::GetCapturedStdout();
  debug = 0;
  // Only the start of the power line is matched, because the measured value follows it.
  for (const char* line : {"CalPowerMeter:  starting zero and cal...\n", "CalPowerMeter: Measure 50 MHZ reference...\n",
                           "CalPowerMeter: Power = "})
    EXPECT_NE(out.find(line), std::string::npos) << line;
}
