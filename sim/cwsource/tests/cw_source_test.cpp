// The simulated CW sources: identification, own ranges, units, the native language, and the
// test path's gain and compression.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "bench.h"
#include "cw_models.h"
#include "pm_standin.h"
#include "sim_cw_source.h"
#include "stand_in_io.h"
#include "test_path.h"

using sim::cwsource::CwModel;
using sim::cwsource::CwSource;
using test_support::ask;

namespace {

void tell(CwSource& s, const std::string& text) { s.write(sim::Port::gpib, text, true); }

}  // namespace

TEST(SimCwSource, EveryModelIdentifiesAndReportsInItsOwnUnits) {
  std::set<std::string> keys;
  for (const CwModel& m : sim::cwsource::cw_models()) {
    SCOPED_TRACE(std::string(m.key));
    EXPECT_TRUE(keys.insert(std::string(m.key)).second) << "keys are unique";
    CwSource s(m);
    if (m.set == sim::cwsource::CommandSet::native) {
      EXPECT_FALSE(ask(s, "*IDN?")) << "no *IDN? in the native language";
      std::string oi = *ask(s, "OI");
      EXPECT_EQ(std::stod(oi.substr(4, 5)) * 1000.0, m.fmin_mhz);
      EXPECT_EQ(std::stod(oi.substr(9, 5)) * 1000.0, m.fmax_mhz);
      EXPECT_EQ(std::stod(oi.substr(14, 6)), m.pmin_dbm);
      EXPECT_EQ(std::stod(oi.substr(20, 4)), m.pmax_dbm);
      tell(s, "CF0 1000.000000 mh CLO");
      EXPECT_DOUBLE_EQ(std::stod(*ask(s, "OF0")), 1000.0) << "native read-back in MHz";
      continue;
    }
    EXPECT_EQ(ask(s, "*IDN?"), std::string(m.idn));
  }
}

TEST(SimCwSource, SettingsAreLimitedToTheModelsOwnRange) {
  struct Case {
    const char* key;
    const char* freq_cmd;
    const char* freq_query;
    double freq_hz;
    const char* power_cmd;
    const char* power_query;
    double dbm;
  };
  const Case cases[] = {
      {"8648a", "FREQ:CW 5000 MHZ", "FREQ:CW?", 1000e6, "POW:AMPL 30.00 DBM", "POW:AMPL?", 20.0},
      {"8648a", "FREQ:CW 0.01 MHZ", "FREQ:CW?", 0.1e6, "POW:AMPL -200 DBM", "POW:AMPL?", -136.0},
      {"8647a", "FREQ:CW 3000 MHZ", "FREQ:CW?", 1000e6, "POW:AMPL 15 DBM", "POW:AMPL?", 10.0},
      {"e8257d", "FREQ:CW 99000.000000 MHZ\n", "FREQ:CW?", 20000e6, "POW 30 DBM", "POW?", 25.0},
      {"8665a", "FREQ:CW 1.5 GHZ", "FREQ:CW?", 1500e6, ":AMPL -5.5 DBM", ":AMPL?", -5.5},
      {"83640b", "FREQ:CW 1 MHZ", "FREQ:CW?", 10e6, "POW 18.5 DBM", "POW?", 18.0},
      {"2420a", "FREQ:CW 2500.000000 MZ", "FREQ:CW?", 2500e6, "POW:AMPL -7.25", "POW:AMPL?", -7.25},
      {"r7650-cw", "FREQ 25000.00MHz", "FREQ?", 20000e6, "POW 5.00 DBM;", "POW?", 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + ": " + c.freq_cmd);
    CwSource s(*sim::cwsource::find_cw_model(c.key));
    tell(s, c.freq_cmd);
    tell(s, c.power_cmd);
    EXPECT_DOUBLE_EQ(std::stod(*ask(s, c.freq_query)), c.freq_hz);
    EXPECT_DOUBLE_EQ(std::stod(*ask(s, c.power_query)), c.dbm);
    EXPECT_TRUE(s.unknown_commands().empty());
  }
}

TEST(SimCwSource, OnlyItsOwnCommandsAreUnderstood) {
  CwSource s(*sim::cwsource::find_cw_model("8664a"));
  tell(s, "POW:AMPL 5 DBM");  // the 8648's form; the 866x takes :AMPL
  tell(s, "OUTP:STAT ON");
  EXPECT_EQ(s.unknown_commands(), (std::vector<std::string>{"POW:AMPL 5 DBM", "OUTP:STAT ON"}));
  EXPECT_FALSE(s.output_on());
  EXPECT_EQ(ask(s, "SYST:ERR?"), "-113,\"Undefined header\"");
  tell(s, "POW:STAT ON");
  EXPECT_TRUE(s.output_on());
}

TEST(SimCwSource, SwitchesToItsNativeLanguage) {
  CwSource s(*sim::cwsource::find_cw_model("mg3692b"));
  EXPECT_FALSE(s.native());
  EXPECT_FALSE(ask(s, "OI")) << "not before the switch";
  tell(s, "*RST");
  tell(s, "SYST:LANG \"NATIVE\" ");
  EXPECT_TRUE(s.native());
  std::string oi = *ask(s, "OI");
  EXPECT_EQ(oi.substr(4, 10), "2.00020.00");
  tell(s, "L0 -10.00 dm clo");
  tell(s, "RF1");
  EXPECT_DOUBLE_EQ(s.power_dbm(), -10.0);
  EXPECT_TRUE(s.output_on());
  EXPECT_EQ(s.signal().on, true);
  tell(s, "RF0");
  EXPECT_FALSE(s.signal().on);
}

TEST(SimCwSource, BenchKindsMakeEachModel) {
  sim::bench().reset();
  sim::cwsource::register_devices();
  auto inst = sim::bench().instrument("cwsource?model=e4438c");
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(sim::cwsource::cw_source_of(inst.get())->model().type, 44);
  auto plain = sim::bench().instrument("68369b");
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(sim::cwsource::cw_source_of(plain.get())->native());
  EXPECT_EQ(sim::bench().instrument("cwsource?model=nosuch"), nullptr);
}

TEST(SimTestPath, GainFollowsFrequencyAndCompressesNearSaturation) {
  sim::cwsource::PathModel p{10.0, -0.5, 30.0};
  EXPECT_DOUBLE_EQ(p.gain_at(0.0), 10.0);
  EXPECT_DOUBLE_EQ(p.gain_at(4000.0), 8.0);
  // Far below saturation the path is linear; 3 dB down at it; the output never passes it.
  EXPECT_NEAR(p.output_dbm(-30.0, 0.0), -20.0, 1e-3);
  EXPECT_NEAR(p.output_dbm(20.0, 0.0), 30.0 - 3.0103, 1e-3);
  EXPECT_LT(p.output_dbm(40.0, 0.0), 30.0);
  EXPECT_GT(p.output_dbm(0.0, 0.0) - p.output_dbm(-1.0, 0.0), 0.9) << "a little compression only";

  // On the bench the meter sees what comes out of the path.
  sim::bench().reset();
  auto src = std::make_shared<CwSource>(*sim::cwsource::find_cw_model("8648c"));
  tell(*src, "FREQ:CW 2000 MHZ");
  tell(*src, "POW:AMPL -20 DBM");
  sim::cwsource::wire_path("pm.ch1", src, p);
  EXPECT_FALSE(sim::bench().signal_at("pm.ch1").on);
  tell(*src, "OUTP:STAT ON");
  sim::RfSignal s = sim::bench().signal_at("pm.ch1");
  EXPECT_TRUE(s.on);
  EXPECT_DOUBLE_EQ(s.freq_mhz, 2000.0);
  EXPECT_NEAR(s.power_dbm, -11.0, 1e-3);
}
