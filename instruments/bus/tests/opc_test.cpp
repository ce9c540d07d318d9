// The "*OPC?" wait.
#include "faults.h"
#include "gpib_bench_test.h"
#include "instrument.h"
#include "scpi_opc.h"

namespace {

// Fixture for GPIB address 7 with the map "opc.map"; each test below builds its instruments with
// scripted() or attach() before opening sessions.
class OpcTest : public test_support::GpibBenchTest {
 protected:
  OpcTest() : GpibBenchTest(7, "opc.map") {}
  // A non-zero result from OpenVisaInstr fails the test, but the session is still returned so the
  // rest of the test runs.
  ViSession open() {
    ViSession s = 0;
    EXPECT_EQ(OpenVisaInstr(IO_TYPE_GPIB, address_, "", "", "", nullptr, &s), 0);
    return s;
  }
};

}  // namespace

// After the call, func_name must still hold the label set before it, so ScpiOpComplete keeps the
// caller's label. The transcript must show exactly one "*OPC?" answered "1".
TEST_F(OpcTest, WaitsForTheAnswerUnderTheCallersLabel) {
  scripted({{"*OPC?", "1"}});
  ViSession s = open();
  SetFuncName("SetUpBertSignal:");
  EXPECT_EQ(ScpiOpComplete(s), 0);
  EXPECT_EQ(exchanges(), (std::vector<sim::Exchange>{{"*OPC?", "1", true}}));
  EXPECT_STREQ(func_name, "SetUpBertSignal:");
  // Whatever the instrument answers is not looked at.
  scripted({{"*OPC?", "garbage"}});
  EXPECT_EQ(ScpiOpComplete(open()), 0);
}

TEST_F(OpcTest, AnInstrumentThatNeverAnswersFailsAtItsTimeOut) {
  scripted({});
  ViSession s = open();
  const double before = platform::clock::now();
  EXPECT_EQ(ScpiOpComplete(s), -1);
  // The elapsed time must equal the session's time-out exactly, not just come close to it.
  EXPECT_DOUBLE_EQ(platform::clock::now() - before, 10.0);  // the session's time-out
  EXPECT_TRUE(popups().empty());  // a failed read shows nothing

  auto faulty = std::make_shared<sim::FaultyInstrument>(std::make_shared<test_support::ScriptedInstrument>(
      std::map<std::string, std::string>{{"*OPC?", "1"}}));
  attach("faulty", faulty);
  ViSession t = open();
  // A failed write, unlike the failed read above, must show exactly one popup, and its title is
  // "Error in 'GpibWrite'".
  faulty->inject(sim::Fault::fail_write);
  EXPECT_EQ(ScpiOpComplete(t), -1);
  EXPECT_EQ(popup_titles(), std::vector<std::string>{"Error in 'GpibWrite'"});
}
