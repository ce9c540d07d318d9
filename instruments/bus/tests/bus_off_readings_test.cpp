// The small drivers' readings with the bus switch off: nothing is read, every reading returns
// 0, and the caller's value is what each reading leaves without a reply.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gpib_bus.h"
#include "multimeter.h"
#include "oscope.h"
#include "tempctrl.h"
#include "ui_testing.h"
#include "userint.h"

namespace {

// Each test runs with the popup log cleared and the bus switch at 0.
class BusOffReadings : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::testing::reset();
    // Turning the bus switch off is the condition under test. TearDown sets it back to 1 so that
    // later tests in the same binary have the bus on.
    gGpib = 0;
  }
  void TearDown() override { gGpib = 1; }
};

TEST_F(BusOffReadings, ReturnZeroAndLeaveTheValue) {
  using Reading = std::function<int(double*)>;
  // A zeroed record with only a nonzero type code. Type 0 would return at once, so the nonzero
  // code makes each operation reach its model's bus calls.
  auto scope = [](int type) {
    OscopeInstrument s{};
    s.type = type;
    return s;
  };
  // Each row gives the value the reading starts with and the value the reading must leave behind.
  struct Row {
    const char* what;
    Reading read;
    double before;
    double after;  // what the value holds afterwards
  };
  // The rows cover the oscilloscope, multimeter and temperature-controller types. The "beyond its
  // range" row shows the bound: 2e6 goes in and 999999.0 comes out.
  const Row rows[] = {
      {"MeasOscopeVpp", [&](double* v) { auto s = scope(OSCOPE_TYPE_548); return MeasOscopeVpp(&s, v); }, 4.5, 4.5},
      {"MeasOscopeChanVpp", [&](double* v) { auto s = scope(OSCOPE_TYPE_861); return MeasOscopeChanVpp(&s, 1, v); },
       4.5, 4.5},
      {"MeasOscopeChanVave",
       [&](double* v) { auto s = scope(OSCOPE_TYPE_5000); return MeasOscopeChanVave(&s, 2, v); }, 4.5, 4.5},
      {"MeasOscopeDeltaPhase",
       [&](double* v) { auto s = scope(OSCOPE_TYPE_8000); return MeasOscopeDeltaPhase(&s, 1, 2, v); }, 4.5, 4.5},
      {"MeasOscopeRise", [&](double* v) { auto s = scope(OSCOPE_TYPE_548); return MeasOscopeRise(&s, 1, v); }, 4.5,
       4.5},
      {"MeasOscopeFall", [&](double* v) { auto s = scope(OSCOPE_TYPE_548); return MeasOscopeFall(&s, 1, v); }, 4.5,
       4.5},
      // Nothing read, nothing converted: the MHz stay as they were.
      {"MeasOscopeFreq", [&](double* v) { auto s = scope(OSCOPE_TYPE_548); return MeasOscopeFreq(&s, 1, v); }, 4.5,
       4.5},
      {"MeasOscope", [&](double* v) { auto s = scope(OSCOPE_TYPE_861); return MeasOscope(&s, "CHAN1", "VPP", v); },
       4.5, 4.5},
      // MeasOscope bounds whatever the value holds.
      {"MeasOscope beyond its range",
       [&](double* v) { auto s = scope(OSCOPE_TYPE_861); return MeasOscope(&s, "CHAN1", "VPP", v); }, 2e6, 999999.0},
      {"GetOscopeYMarker", [&](double* v) { auto s = scope(OSCOPE_TYPE_8000); return GetOscopeYMarker(&s, 1, v); },
       4.5, 4.5},
      {"GetOscopeStatistics",
       [&](double* v) {
         // Both operations use the same type code, OSCOPE_TYPE_5000.
         auto s = scope(OSCOPE_TYPE_5000);
         char name[300] = "before";
         double w = 0.0;
         const int r = GetOscopeStatistics(&s, name, v, &w, &w, &w, &w, &w);
         // The row fails with -2 when the call reports success yet wrote into the name buffer. The
         // five other outputs all go into w, which is not checked.
         return r == 0 && std::string(name) != "before" ? -2 : r;
       },
       4.5, 4.5},
      {"OscopeAutoSetAmplitudeOffset",
       [&](double*) { auto s = scope(OSCOPE_TYPE_5000); return OscopeAutoSetAmplitudeOffset(&s, 1); }, 4.5, 4.5},
      {"GetDmmMeas 6485",
       [](double* v) {
         // A zero-initialised record with only the type code set, as for the oscilloscopes.
         DmmInstrument d{};
         d.type = DMM_TYPE_6485;
         return GetDmmMeas(&d, v);
       },
       4.5, 4.5},
      {"GetDmmMeas 34401",
       [](double* v) {
         DmmInstrument d{};
         d.type = DMM_TYPE_34401;
         return GetDmmMeas(&d, v);
       },
       4.5, 4.5},
      {"GetDmmMeas 34405",
       [](double* v) {
         DmmInstrument d{};
         d.type = DMM_TYPE_34405;
         return GetDmmMeas(&d, v);
       },
       4.5, 4.5},
      // The temperature controllers read the blank reply: 0.0.
      {"GetTempControl 4",
       [](double* v) {
         TempControlInstrument t{};
         t.type = TEMPCTRL_TYPE_4;
         return GetTempControl(&t, v);
       },
       4.5, 0.0},
      {"GetTempControl 489",
       [](double* v) {
         TempControlInstrument t{};
         t.type = TEMPCTRL_TYPE_489;
         return GetTempControl(&t, v);
       },
       4.5, 0.0},
      {"GetTempControl 4310",
       [](double* v) {
         TempControlInstrument t{};
         t.type = TEMPCTRL_TYPE_4310;
         return GetTempControl(&t, v);
       },
       4.5, 0.0},
  };
  // SCOPED_TRACE adds the row's name to any failure message, so a failed row is identified.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    double v = r.before;
    // Every reading must return 0, even though nothing was read.
    EXPECT_EQ(r.read(&v), 0);
    EXPECT_EQ(v, r.after);
  }
  // Not one row may show a popup: with the bus off, the readings fail silently.
  EXPECT_TRUE(platform::ui::popup_log().empty());
}

}  // namespace
