// The BERT and the counters.
#include "clock.h"
#include "faults.h"
#include "fg_fixture.h"
#include "text.h"

// Identifies a simulated N4901B and sets up its signal, then covers a failing write, a model that
// does not match, type 0 and an unknown code.
TEST_F(FgTest, BertIdentificationAndSignal) {
  use("n4901b");
  BertInstrument b = record<BertInstrument>(BERT_TYPE_4901);
  ASSERT_EQ(GetBertHandle(&b), 0);
  ASSERT_EQ(GetBertInfo(&b), 0);
  EXPECT_DOUBLE_EQ(b.fmax, 10.9);
  EXPECT_EQ(platform::text::trim(b.idn), "Agilent Technologies,N4901B,DE12345678,J.04.52");
  // Clears what identification sent, so the list below holds only the set-up's writes.
  forget();
  EXPECT_EQ(SetUpBertSignal(&b, 0.1, 0.8, -0.2, 0.4, 10000.0), 0);
  const Commands expected = {"SOURce9:FREQuency  10000.000000E+6", "SOURce1:VOLTage:AMPL  0.800000",
                             "SOURce1:VOLTage:OFFSet  0.100000",   "SOURce2:VOLTage:AMPL  0.400000",
                             "SOURce2:VOLTage:OFFSet  -0.200000",  "*OPC?"};
  EXPECT_EQ(sent(), expected);
  auto* bert = sim::fgen::bert_of(inst.get());
  EXPECT_TRUE(bert->unknown_commands().empty());
  const auto s = bert->state();
  EXPECT_DOUBLE_EQ(s.rate_hz, 10e9);
  EXPECT_EQ(s.amplitude, (std::array<double, 2>{0.8, 0.4}));
  EXPECT_EQ(s.offset, (std::array<double, 2>{0.1, -0.2}));
  EXPECT_EQ(CloseBertHandle(&b), 0);

  // A failed level write ends the set-up.
  SetUp();
  auto faulty = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument("n4901b"));
  attach("faulty", faulty);
  BertInstrument f = record<BertInstrument>(BERT_TYPE_4901);
  ASSERT_EQ(GetBertHandle(&f), 0);
  // Two writes go through and the third, output 1's offset, fails. The set-up returns -1, and the
  // single "GpibWrite" popup shows that it stopped there.
  faulty->inject(sim::Fault::fail_write, 2);
  EXPECT_EQ(SetUpBertSignal(&f, 0, 0.5, 0, 0.5, 1000.0), -1);
  EXPECT_EQ(popup_titles(), std::vector<std::string>{"Error in 'GpibWrite'"});

  // Another instrument, type 0 and unknown codes.
  SetUp();
  scripted({{"*IDN?", "Agilent Technologies,N4903A,1,1"}});
  BertInstrument other = record<BertInstrument>(BERT_TYPE_4901);
  ASSERT_EQ(GetBertHandle(&other), 0);
  EXPECT_EQ(GetBertInfo(&other), -1);
  EXPECT_EQ(popup_titles(), std::vector<std::string>{"GetFgenInfo '*IDN?' Query Error"});
  EXPECT_EQ(text(), "4901 did not respond with an expected reply\nto the IDN? query.\n");
  forget();
  // Handle, identification and close refuse type 0 with -1. SetUpBertSignal passes type 0 with 0
  // and writes nothing, but it refuses code 4903.
  BertInstrument none = record<BertInstrument>(0);
  EXPECT_EQ(GetBertHandle(&none), -1);
  EXPECT_EQ(GetBertInfo(&none), -1);
  EXPECT_EQ(CloseBertHandle(&none), -1);
  EXPECT_EQ(SetUpBertSignal(&none, 0, 0.5, 0, 0.5, 1000.0), 0);
  BertInstrument odd = record<BertInstrument>(4903);
  EXPECT_EQ(SetUpBertSignal(&odd, 0, 0.5, 0, 0.5, 1000.0), -1);
  // The four popups come in call order: the handle's address message, then the model-update text
  // of identification, close and the 4903 set-up.
  EXPECT_EQ(text(0), "GetBertHandle:: Software cannot talk to the instrument at address '10'\n");
  EXPECT_EQ(text(1), "GetBertInfo:" + kModelUpdate);
  EXPECT_EQ(text(2), "CloseBertHandle:" + kModelUpdate);
  EXPECT_EQ(text(3), "SetUpBertSignal:" + kModelUpdate);
  EXPECT_TRUE(sent().empty());
}

TEST_F(FgTest, The53132IsIdentifiedConfiguredAndRead) {
  WriteTap& tap = tapped("53132a?freq2=12.5e6");
  CounterInstrument c = record<CounterInstrument>(COUNTER_TYPE_53132);
  // With resetFirst 1, SetCounter sends "*RST" before "CONF:FREQ", which is the third write below.
  c.resetFirst = 1;
  ASSERT_EQ(GetCounterHandle(&c), 0);
  ASSERT_EQ(GetCounterInfo(&c), 0);
  EXPECT_DOUBLE_EQ(c.fmin, 0.0);
  EXPECT_DOUBLE_EQ(c.fmax, 20.0);
  // The 2 s wait is identification's pause between "*RST" and "*IDN?".
  EXPECT_EQ(platform::clock::waits(), std::vector<double>{2.0});
  ASSERT_EQ(SetCounter(&c, 2), 0);
  ASSERT_EQ(SetChanImpedance(&c, 2, 0), 0);
  ASSERT_EQ(SetChanImpedance(&c, 1, 1), 0);
  double mhz = 0.0;
  ASSERT_EQ(ReadFreq(&c, &mhz), 0);
  EXPECT_DOUBLE_EQ(mhz, 12.5);
  EXPECT_EQ(status, 1);
  const Commands bytes = {"*RST", "*IDN?", "*RST\n", "CONF:FREQ '2'", "INP2:IMP 50 OHM", "INP1:IMP 1000000 OHM", "READ?"};
  EXPECT_EQ(tap.writes, test_support::heard(bytes));
  // Choosing the channel and reading add only one 1 s wait after identification's 2 s.
  EXPECT_EQ(platform::clock::waits(), (std::vector<double>{2.0, 1.0}));
  auto* counter = sim::fgen::counter_of(inst.get());
  EXPECT_EQ(counter->channel(), 2);
  // The array is indexed by channel. SetChanImpedance(&c, 2, 0) sent "INP2:IMP 50 OHM", so entry 2
  // is true; channel 1 was set to 1 MOhm, and entry 0 is never set.
  EXPECT_EQ(counter->fifty_ohm(), (std::array<bool, 3>{false, true, false}));
  EXPECT_TRUE(counter->unknown_commands().empty());
  EXPECT_EQ(CloseCounterHandle(&c), 0);

  // Without resetFirst only the channel is chosen.
  tap.writes.clear();
  c.resetFirst = 0;
  // The handle was closed above, so it is opened again.
  ASSERT_EQ(GetCounterHandle(&c), 0);
  ASSERT_EQ(SetCounter(&c, 3), 0);
  EXPECT_EQ(tap.writes, Commands{"CONF:FREQ '3'"});

  // An identification that fails.
  SetUp();
  scripted({{"*IDN?", "HEWLETT-PACKARD,53131A,0,3944"}});
  CounterInstrument other = record<CounterInstrument>(COUNTER_TYPE_53132);
  ASSERT_EQ(GetCounterHandle(&other), 0);
  EXPECT_EQ(GetCounterInfo(&other), -1);
  EXPECT_EQ(popup_titles(), std::vector<std::string>{"Fgen '*IDN?' Query Error"});
  EXPECT_EQ(text(), "Agilent 53132 Freq Counter did not respond with an expected reply\nto the IDN? query.\n");
}

TEST_F(FgTest, The625HasNoHandleButASessionOfTheBusLayer) {
  // Channel 3 measures 2.5e9 Hz, which reads back as 2500.0 MHz.
  WriteTap& tap = tapped("counter625?freq3=2.5e9");
  CounterInstrument c = record<CounterInstrument>(COUNTER_TYPE_625);
  c.resetFirst = 1;
  EXPECT_EQ(GetCounterHandle(&c), -1);
  EXPECT_EQ(text(), "GetCounterHandle:: Software cannot talk to the instrument at address '10'\n");
  forget();
  // record leaves ioType zero, and OpenInstrument opens the session from the record's fields, so
  // the bus is set first.
  c.ioType = IO_TYPE_GPIB;
  ASSERT_EQ(OpenInstrument(&c), 0);
  ASSERT_EQ(SetCounter(&c, 3), 0);
  double mhz = 0.0;
  ASSERT_EQ(ReadFreq(&c, &mhz), 0);
  EXPECT_DOUBLE_EQ(mhz, 2500.0);
  // SetCounter and ReadFreq write only these lines: the reset that resetFirst asks for, the
  // channel choice "BA 3;RE 3", and one more "RESET".
  EXPECT_EQ(tap.writes, test_support::heard({"RESET\n", "BA 3;RE 3\n", "RESET\n"}));
  EXPECT_EQ(platform::clock::waits(), std::vector<double>{1.0});
  EXPECT_TRUE(sim::fgen::counter_of(inst.get())->unknown_commands().empty());

  // Identification, impedance and close each refuse the 625 with -1 and a popup; only the
  // impedance text names libgpib.
  EXPECT_EQ(GetCounterInfo(&c), -1);
  EXPECT_EQ(SetChanImpedance(&c, 1, 1), -1);
  EXPECT_EQ(CloseCounterHandle(&c), -1);
  EXPECT_EQ(text(0), "GetCounterInfo:" + kModelUpdate);
  EXPECT_EQ(text(1), "SetChanImpedance: libgpib software cannot talk to this model instrument\nand must be updated to "
                     "enable use in the test stand\n");
  EXPECT_EQ(text(2), "CloseCounterHandle:" + kModelUpdate);
  EXPECT_EQ(CloseVisaHandle(&c.handle), 0);
}

TEST_F(FgTest, CounterReadingsThatAreNoNumber) {
  struct Case {
    const char* reply;  // nullptr: the counter does not answer
    int result;
    double mhz;
    int scanned;
  };
  // "+1.00000000000E+009" is 1e9 Hz, so 1000.0 MHz with one value scanned. "garbage" scans nothing
  // and gives -99.0, and an empty reply gives status -1.
  const Case cases[] = {
      {"+1.00000000000E+009", 0, 1000.0, 1},
      {"+9.99999999931E+008", 0, 999.999999931, 1},
      {"+1.2345678901234E+009", 0, 1234.5678901234, 1},  // 21 characters, read whole
      {"garbage", -1, -99.0, 0},
      {"", -1, -99.0, -1},
      {nullptr, -1, 7.0, 1},  // a failed read leaves the value and status alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply ? c.reply : "(silent)");
    SetUp();
    if (c.reply) scripted({{"READ?", c.reply}});
    else scripted({});
    CounterInstrument k = record<CounterInstrument>(COUNTER_TYPE_53132);
    ASSERT_EQ(GetCounterHandle(&k), 0);
    double mhz = 7.0;
    // Preset to 1 so the silent case shows that a failed read leaves status untouched.
    status = 1;
    EXPECT_EQ(ReadFreq(&k, &mhz), c.result);
    EXPECT_DOUBLE_EQ(mhz, c.mhz);
    EXPECT_EQ(status, c.scanned);
    EXPECT_TRUE(popups().empty());
  }
  // With the bus off nothing is read: -99 MHz and -1.
  gGpib = 0;
  CounterInstrument k = record<CounterInstrument>(COUNTER_TYPE_53132);
  double mhz = 7.0;
  // With the bus off there is no reply, so the result is the -99.0 and -1 of an unreadable reply,
  // while SetCounter still returns 0.
  EXPECT_EQ(ReadFreq(&k, &mhz), -1);
  EXPECT_DOUBLE_EQ(mhz, -99.0);
  EXPECT_EQ(SetCounter(&k, 1), 0);
  gGpib = 1;
  // No counter, and codes the driver does not know.
  CounterInstrument none = record<CounterInstrument>(0);
  // Unlike the BERT, the counter passes type 0 through every operation with 0 and no popup.
  EXPECT_EQ(GetCounterHandle(&none), 0);
  EXPECT_EQ(GetCounterInfo(&none), 0);
  EXPECT_EQ(SetCounter(&none, 1), 0);
  EXPECT_EQ(ReadFreq(&none, &mhz), 0);
  EXPECT_EQ(CloseCounterHandle(&none), 0);
  EXPECT_TRUE(popups().empty());
  // Code 53131 is refused by the read and by the channel choice, with popups in call order.
  CounterInstrument odd = record<CounterInstrument>(53131);
  EXPECT_EQ(ReadFreq(&odd, &mhz), -1);
  EXPECT_EQ(SetCounter(&odd, 1), -1);
  EXPECT_EQ(text(0), "ReadFreq: Software cannot talk to this model instrument\nand must be updated to enable use in the "
                     "test stand\n");
  EXPECT_EQ(text(1), "SetCounter:" + kModelUpdate);
}
