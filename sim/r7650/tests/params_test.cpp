/*
 * Checks the parameter files that the calibration reads. The shipped texts must equal what the
 * generators produce now. The default band plan must pass check_band_plan and cover 10 MHz to 18
 * GHz without gaps. Both texts must keep the line rules of their readers. The derived VVA tables
 * are checked for direction and for how well they predict 1 dB steps on seeded models, and
 * parse_cal_parms and check_band_plan are fed broken input.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "r7650_model.h"
#include "r7650_params.h"
#include "r7650_unit.h"
#include "test_files.h"

using namespace sim::r7650;

namespace {

// Splits at newlines. A final newline gives no empty last entry, but a blank line inside the text
// gives an empty string.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

}  // namespace

TEST(R7650Params, ShippedFilesAreTheToolsOutput) {
  const std::string dir = R7650_SHIPPED_DIR;
  // The == sits inside EXPECT_TRUE, so a mismatch prints only the regeneration hint and not both
  // whole texts.
  EXPECT_TRUE(test_support::slurp(dir + "/R7650_Cal_Parms.txt") == default_cal_parms_text())
      << "regenerate with: cmake --build <dir> --target r7650_params";
  EXPECT_TRUE(test_support::slurp(dir + "/R7650_VVA_Values.txt") == default_vva_values_text())
      << "regenerate with: cmake --build <dir> --target r7650_params";
}

TEST(R7650Params, BandPlanKeepsTheProgramsLimits) {
  const auto& plan = default_band_plan();
  // An empty message means the plan passed every check.
  EXPECT_EQ(check_band_plan(plan, UnitConfig{}.eeprom_rows), "");
  EXPECT_LE(plan.size(), 22u);
  EXPECT_EQ(plan.front().meas_start_freq, 10.0);
  EXPECT_EQ(meas_freqs(plan.back()).back(), 18000.0);
  // The bands follow each other without gaps in the measured frequencies.
  for (std::size_t i = 1; i < plan.size(); ++i)
    EXPECT_LE(plan[i].meas_start_freq, meas_freqs(plan[i - 1]).back() + plan[i - 1].meas_step_freq);
}

TEST(R7650Params, CalParmsTextFollowsTheReadersRules) {
  const std::vector<std::string> l = lines(default_cal_parms_text());
  ASSERT_FALSE(l.empty());
  // The first line holds the band count. Every later line is either a comment or a data row, and
  // the data rows are counted against that number.
  const std::size_t bands = static_cast<std::size_t>(std::stoi(l[0]));
  std::size_t rows = 0;
  for (std::size_t i = 1; i < l.size(); ++i) {
    // Blank or whitespace-only lines fail, and so do lines of 199 characters or more.
    ASSERT_FALSE(l[i].find_first_not_of(" \t") == std::string::npos) << "blank line " << i;
    ASSERT_LT(l[i].size(), 199u);
    // Any line that holds a # anywhere is skipped whole, even one with values before the #.
    if (l[i].find('#') != std::string::npos) continue;
    std::istringstream s(l[i]);
    int n = 0;
    for (std::string t; s >> t;) {
      ASSERT_LT(t.size(), 20u);
      ++n;
    }
    // Every data row has exactly 11 whitespace-separated fields, each shorter than 20 characters.
    ASSERT_EQ(n, 11) << l[i];
    ++rows;
  }
  EXPECT_EQ(rows, bands);
  std::vector<BandRow> parsed;
  std::string err;
  // The text must also parse back into the same plan, compared by row, mindac and extra frequency.
  ASSERT_TRUE(parse_cal_parms(default_cal_parms_text(), parsed, &err)) << err;
  ASSERT_EQ(parsed.size(), default_band_plan().size());
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    EXPECT_EQ(parsed[i].eeprom_row, default_band_plan()[i].eeprom_row);
    EXPECT_EQ(parsed[i].mindac, default_band_plan()[i].mindac);
    EXPECT_EQ(parsed[i].extra_freq, default_band_plan()[i].extra_freq);
  }
}

TEST(R7650Params, VvaTextHas16384RowsAndAnAcceptedCount) {
  const std::vector<std::string> l = lines(default_vva_values_text());
  EXPECT_LE(std::stoi(l[0]), 16383);  // the reader refuses a larger count
  std::size_t rows = 0;
  for (std::size_t i = 1; i < l.size(); ++i) {
    ASSERT_FALSE(l[i].empty());
    if (l[i].find('#') != std::string::npos) continue;
    std::istringstream s(l[i]);
    int a = -1, b = -1, c = -1;
    ASSERT_TRUE(s >> a >> b >> c) << l[i];
    // Each data row holds three codes, and each must lie within 0..kMaxCode.
    ASSERT_TRUE(a >= 0 && a <= kMaxCode && b >= 0 && b <= kMaxCode && c >= 0 && c <= kMaxCode) << l[i];
    ++rows;
  }
  // Exactly 16384 data rows, whatever count the first line gives.
  EXPECT_EQ(rows, 16384u);
}

TEST(R7650Params, VvaTablesPointTheRightWay) {
  // one_db[c] is the code that gives about 1 dB less power than c with the same steps.
  // fifteen_db[c] and nine_db[c] are the codes to use when the 20 dB step, or then the 10 dB step,
  // switches in.
  const VvaTables t = derive_vva_tables(Model::nominal());
  for (int c = 0; c <= kMaxCode; ++c) {
    ASSERT_GE(t.one_db[c], c);         // 1 dB less power: more attenuation
    ASSERT_LE(t.nine_db[c], c);        // a step attenuator in: less VVA attenuation
    ASSERT_LE(t.fifteen_db[c], t.nine_db[c]);
    if (c > 0) {
      // one_db never falls as c rises.
      ASSERT_GE(t.one_db[c], t.one_db[c - 1]);
    }
  }
  EXPECT_EQ(t.one_db[kMaxCode], kMaxCode);
}

// On any unit the shipped tables predict the next level's code well enough for the level search
// to start close: 1 dB steps, and the steps that switch an attenuator in.
TEST(R7650Params, VvaTablePredictsOneDbStepsOnTheModel) {
  const VvaTables t = derive_vva_tables(Model::nominal());
  for (std::uint32_t seed : {1u, 7650u, 31u}) {
    ModelParams p;
    p.seed = seed;
    Model m(p);
    for (double f : {100.0, 5000.0, 17000.0}) {
      for (int c = 9500; c <= 15800; c += 100) {
        // The tables come from the nominal model but are checked on seeded units. A one_db step
        // must come out at 1 dB within 0.3 dB.
        const double step = m.output_dbm(f, c, kAtt20) - m.output_dbm(f, t.one_db[c], kAtt20);
        ASSERT_NEAR(step, 1.0, 0.3) << "seed " << seed << " f " << f << " code " << c;
      }
      for (int c = 15000; c <= 15899; c += 100) {
        // Going from no step at c to the 20 dB step at fifteen_db[c] must lose about 1 dB, with a
        // wider 1.5 dB tolerance. The 10 dB case below allows 0.8 dB.
        const double in20 = m.output_dbm(f, c, 0) - m.output_dbm(f, t.fifteen_db[c], kAtt20);
        ASSERT_NEAR(in20, 1.0, 1.5) << "20 dB step, seed " << seed << " f " << f << " code " << c;
        const double in10 = m.output_dbm(f, c, kAtt20) - m.output_dbm(f, t.nine_db[c], kAtt20 | kAtt10);
        ASSERT_NEAR(in10, 1.0, 0.8) << "10 dB step, seed " << seed << " f " << f << " code " << c;
      }
    }
  }
}

TEST(R7650Params, ParseRejectsShortRowsAndSkipsComments) {
  std::vector<BandRow> plan;
  std::string err;
  // Two rows are declared, but the first holds a # after its values and is dropped, leaving only
  // the row with eeprom_row 5.
  EXPECT_TRUE(parse_cal_parms("2\n# c\n0 0 10 10 5 0 10 10 5 0 100 # x\n0 0 10 10 5 5 10 10 5 0 100\n", plan, &err));
  ASSERT_EQ(plan.size(), 1u);  // the row holding '#' is skipped whole
  EXPECT_EQ(plan[0].eeprom_row, 5);
  EXPECT_FALSE(parse_cal_parms("1\n0 0 10 10 5 0 10 10 5 0\n", plan, &err));
  EXPECT_NE(err.find("line 2"), std::string::npos);
  // A trailing blank line makes the whole parse fail.
  EXPECT_FALSE(parse_cal_parms("1\n0 0 10 10 5 0 10 10 5 0 100\n\n", plan, &err));
}

TEST(R7650Params, CheckFindsBrokenPlans) {
  struct Case {
    const char* what;
    void (*breakit)(std::vector<BandRow>&);
    const char* expect;
  };
  // Each case breaks a fresh copy of the default plan in one way, and the returned message must
  // contain the given fragment.
  const Case cases[] = {
      {"too many frequencies", [](auto& p) { p[0].meas_points = 30; p[0].extra_freq = 100; }, "1..30"},
      {"no frequency", [](auto& p) { p[0].meas_points = 0; p[0].extra_freq = 0; }, "1..30"},
      {"rows overlap", [](auto& p) { p[1].eeprom_row = p[0].eeprom_row + 1; }, "used twice"},
      {"rows beyond the EEPROM", [](auto& p) { p.back().eeprom_row = 1020; }, "outside the EEPROM"},
      {"mindac", [](auto& p) { p[2].mindac = 16384; }, "mindac"},
      {"above 18 GHz", [](auto& p) { p.back().extra_freq = 18100; }, "outside 10 MHz"},
      {"23 bands", [](auto& p) { p.resize(23, p[0]); }, "22"},
  };
  for (const Case& c : cases) {
    std::vector<BandRow> plan = default_band_plan();
    c.breakit(plan);
    EXPECT_NE(check_band_plan(plan, 1024).find(c.expect), std::string::npos) << c.what;
  }
}
