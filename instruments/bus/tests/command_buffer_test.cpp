// Commands formatted into the library's 299-character command buffer: one that does not fit is
// refused whole (popup, -1) instead of going out cut short, without its unit.
#include <functional>
#include <string>

#include "cwsource.h"
#include "dcsupply.h"
#include "gpib_bench_test.h"
#include "instrument.h"
#include "powermeter.h"
#include "pm_standin.h"
#include "sim_cw_source.h"
#include "sim_dc_supply.h"
#include "sim_spa.h"
#include "spa.h"

namespace {

class CommandBuffer : public test_support::GpibBenchTest {
 protected:
  CommandBuffer() : GpibBenchTest(7, "buffer.map") {}
  void SetUp() override {
    GpibBenchTest::SetUp();
    sim::cwsource::register_devices();
    sim::powermeter::register_devices();
    sim::spa::register_devices();
    sim::dcsupply::register_devices();
  }
};

// 1e299 printed with "%f": some 300 digits.
constexpr double kHuge = 1e299;

}  // namespace

TEST_F(CommandBuffer, ACommandThatDoesNotFitIsNotSent) {
  struct Row {
    const char* what;
    const char* target;
    const char* label;
    std::function<int(int address)> run;
  };
  const Row rows[] = {
      {"CW source frequency", "8648c", "SetCWFreq:",
       [](int address) {
         CWSourceInstrument src{};
         src.type = 8648;
         src.address = address;
         if (GetCWSourceHandle(&src) != 0) return -2;
         src.fmax = 2 * kHuge;  // limits as wide as a caller may fill them
         return SetCWFreq(&src, kHuge);
       }},
      {"power-meter frequency", "e4418b", "SetPMFreq:",
       [](int address) {
         PowerMeterInstrument pm{};
         pm.type = 4418;
         pm.address = address;
         if (GetPowerMeterHandle(&pm) != 0) return -2;
         pm.fmax[1] = 2 * kHuge;
         return SetPMFreq(&pm, kHuge, 1);
       }},
      {"spectrum-analyzer span", "spa-e4440a", "SetSPASpan:",
       [](int address) {
         SPAInstrument spa{};
         spa.type = 444;
         spa.address = address;
         if (GetSPAHandle(&spa) != 0) return -2;
         return SetSPASpan(&spa, kHuge);
       }},
      {"DC-supply voltage", "e3646a", "SetUpSingleSupply:",
       [](int address) {
         SingleChanDCInstrument dc{};
         dc.type = 364;
         dc.address = address;
         dc.channel = 1;
         if (GetSingleChanDCHandle(&dc) != 0) return -2;
         return SetUpSingleSupply(&dc, 0.1, kHuge);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    use(r.target);
    forget();
    EXPECT_EQ(r.run(address_), -1);
    for (const std::string& c : sent()) EXPECT_LT(c.size(), 100u) << "sent: " << c.substr(0, 40);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0].title, "Error");
    const std::string text = popups()[0].text;
    EXPECT_EQ(text.rfind(std::string(r.label) + " a command of ", 0), 0u) << text;
    EXPECT_NE(text.find(" characters does not fit the 299 of the command buffer: it is not sent\n"),
              std::string::npos)
        << text;
  }
  // The longest that fits, 299 characters, goes out whole, its unit included; one more is refused.
  SetUp();
  use("8648c");
  CWSourceInstrument src{};
  src.type = 8648;
  src.address = address_;
  ASSERT_EQ(GetCWSourceHandle(&src), 0);
  src.fmax = 2 * kHuge;
  forget();
  // ("FREQ:CW %.6f MHZ\n": 1e278 gives 299 characters with the line feed, 1e279 300.)
  EXPECT_EQ(SetCWFreq(&src, 1e278), 0);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_GT(sent()[0].size(), 290u);
  EXPECT_EQ(sent()[0].substr(sent()[0].size() - 4), " MHZ");
  forget();
  EXPECT_EQ(SetCWFreq(&src, 1e279), -1);
  EXPECT_TRUE(sent().empty());
}
