#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "R7650_customer_cal.h"
#include "ui_testing.h"
#include "userint.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;

namespace {

const char* kGoodPlan =
    "3\n"
    "# spare spare eestart eestep eepts eerow mstart mstep mpts extra mindac\n"
    "0 0 10 10 20 0 10 50 20 0 1200\n"
    "1 2 200 100 20 20 200 100 20 0 1300   # a comment after numbers skips the line\n"
    "0 0 200 100 20 20 200 100 20 0 1301\n"
    "0 0 2200 400 20 40 2200 400 20 18000 1500 extra tokens\n";

std::string vva_rows(int count, int rows) {
  std::string s = std::to_string(count) + "\n# DacVal1DB DacVal9DB DacVal15DB\n";
  for (int c = 0; c < rows; ++c) s += std::to_string(c) + " " + std::to_string(c / 2) + " " + std::to_string(c / 3) + "\n";
  return s;
}

class CalParms : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("cal_parms_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ui::testing::reset();
    verhandle = LoadPanel(0, "R7650_customer_cal.uir", 3);
    ASSERT_GT(verhandle, 0);
    std::fill(std::begin(DacVal1DB), std::end(DacVal1DB), 0);
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const char* name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
  int run(const std::string& plan, const std::string& vva) {
    write("R7650_Cal_Parms.txt", plan);
    write("R7650_VVA_Values.txt", vva);
    return r7650::initialize_arrays_from(dir.string());
  }
  std::string last_popup() {
    auto log = ui::popup_log();
    return log.empty() ? "" : log.back().title + ": " + log.back().text;
  }
  fs::path dir;
};

}  // namespace

TEST_F(CalParms, ReadsRowsFillsTheBandListAndSkipsCommentLines) {
  ASSERT_EQ(run(kGoodPlan, vva_rows(16383, 16384)), 0) << last_popup();
  EXPECT_EQ(calbands, 3);
  EXPECT_DOUBLE_EQ(caltable[0].meas_step_freq, 50.0);
  EXPECT_EQ(caltable[1].mindac, 1301);  // the commented row was skipped whole
  EXPECT_DOUBLE_EQ(caltable[2].extra_freq, 18000.0);
  EXPECT_EQ(caltable[2].eeprom_row, 40);
  int n = 0;
  GetNumListItems(verhandle, VERIFY_BANDS, &n);
  EXPECT_EQ(n, 3);
  int value = -1;
  GetValueFromIndex(verhandle, VERIFY_BANDS, 2, &value);
  EXPECT_EQ(value, 2);
  char label[32];
  GetLabelFromIndex(verhandle, VERIFY_BANDS, 2, label);
  EXPECT_STREQ(label, "Calband 2");
  EXPECT_EQ(DacVal1DB[16383], 16383);
  EXPECT_EQ(DacVal9DB[100], 50);
  EXPECT_EQ(vva_vals, 16383);
  EXPECT_EQ(gPanelRF_Out[0], 11);
  EXPECT_EQ(gPanelEEPROM[0], 12);
  EXPECT_EQ(gPanelRemote[0], 13);
  EXPECT_EQ(gPanelCal_En[0], 14);
  EXPECT_TRUE(ui::popup_log().empty());
}

TEST_F(CalParms, ABandCountBelowTheRowsUsesOnlyThoseBands) {
  std::string plan = "2\n";
  for (int b = 0; b < 5; ++b) plan += "0 0 10 10 20 0 10 50 20 0 " + std::to_string(1000 + b) + "\n";
  ASSERT_EQ(run(plan, vva_rows(3, 3)), 0) << last_popup();
  EXPECT_EQ(caltable[4].mindac, 1004);
  int n = 0;
  GetNumListItems(verhandle, VERIFY_BANDS, &n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(DacVal1DB[5], 0);  // rows not in the file stay 0
}

TEST_F(CalParms, AtoiAndAtofGiveZeroForText) {
  ASSERT_EQ(run("1\nx y z 10 20 0 10 50 abc 5 77\n", vva_rows(1, 1)), 0) << last_popup();
  EXPECT_DOUBLE_EQ(caltable[0].eeprom_start_freq, 0.0);
  EXPECT_EQ(caltable[0].meas_points, 0);  // 0 points plus the extra frequency: one
  EXPECT_EQ(caltable[0].mindac, 77);
}

TEST_F(CalParms, Failures) {
  std::string plan_path = (dir / "R7650_Cal_Parms.txt").string();
  std::string vva_path = (dir / "R7650_VVA_Values.txt").string();
  std::string row = "0 0 10 10 20 0 10 50 20 0 1200\n";
  std::string many_rows;
  for (int b = 0; b < 23; ++b) many_rows += row;
  struct Case {
    std::string plan, vva, text;
  } cases[] = {
      {"1\n0 0 10 10 20 0 10 50 20 0\n", vva_rows(1, 1), plan_path + " - badly formatted"},
      {"1\n" + row + "\n", vva_rows(1, 1), plan_path + " - badly formatted"},   // empty last line
      {"1\n   \t\n" + row, vva_rows(1, 1), plan_path + " - badly formatted"},   // blank line
      {"1\n" + row, "1\n1 2\n", vva_path + " - badly formatted"},
      {"1\n" + row, "1\n1 2 3\n\n", vva_path + " - badly formatted"},
      {"1\n" + row, vva_rows(16384, 1), "InitializeArrays: too many VVA values in datafile, limited to 16383\n"},
      // Limits of the tables
      {"23\n" + many_rows, vva_rows(1, 1), "InitializeArrays: '" + plan_path + "' - more than 22 band rows\n"},
      {"3\n" + row, vva_rows(1, 1), "InitializeArrays: '" + plan_path + "' - band count 3 is above the 1 band rows read\n"},
      {"1\n0 0 10 10 20 0 10 50 0 0 1200\n", vva_rows(1, 1),
       "InitializeArrays: '" + plan_path + "' - band 0 has 0 measurement frequencies, allowed 1 to 30\n"},
      {"1\n0 0 10 10 20 0 10 50 30 9000 1200\n", vva_rows(1, 1),
       "InitializeArrays: '" + plan_path + "' - band 0 has 31 measurement frequencies, allowed 1 to 30\n"},
      {"1\n0 0 10 10 20 0 10 50 -3 9000 1200\n", vva_rows(1, 1),
       "InitializeArrays: '" + plan_path + "' - band 0 has -2 measurement frequencies, allowed 1 to 30\n"},
      {"1\n0 0 10 10 20 0 10 50 20 0 16384\n", vva_rows(1, 1),
       "InitializeArrays: '" + plan_path + "' - band 0: mindac 16384 is outside 0 to 16383\n"},
      {"1\n" + row, "1\n1 2 70000\n", "InitializeArrays: '" + vva_path + "' - VVA row 0: code 70000 is outside 0 to 16383\n"},
      {"1\n" + row, vva_rows(16383, 16385), "InitializeArrays: '" + vva_path + "' - more than 16384 VVA rows\n"},
  };
  for (const auto& c : cases) {
    ui::clear_popup_log();
    EXPECT_EQ(run(c.plan, c.vva), -1) << c.text;
    EXPECT_EQ(last_popup(), "Error: " + c.text);
    EXPECT_EQ(ui::testing::panel_count(), 1) << "the wait box is closed";
  }
}

TEST_F(CalParms, MissingFiles) {
  write("R7650_VVA_Values.txt", vva_rows(1, 1));
  EXPECT_EQ(r7650::initialize_arrays_from(dir.string()), -1);
  EXPECT_EQ(last_popup(), "Error: InitializeArrays: unable to cal parm file '" + (dir / "R7650_Cal_Parms.txt").string() + "'\n");
  fs::remove(dir / "R7650_VVA_Values.txt");
  write("R7650_Cal_Parms.txt", "1\n0 0 10 10 20 0 10 50 20 0 1200\n");
  EXPECT_EQ(r7650::initialize_arrays_from(dir.string()), -1);
  EXPECT_EQ(last_popup(), "Error: InitializeArrays: unable to open VVA file '" + (dir / "R7650_VVA_Values.txt").string() + "'\n");
}

TEST_F(CalParms, LongLinesAreReadIn199CharacterPieces) {
  // 11 numbers, then blanks to make the line longer than 199 characters: the rest is a piece of
  // its own, and a piece of blanks is badly formatted.
  std::string row = "0 0 10 10 20 0 10 50 20 0 1200" + std::string(200, ' ') + "\n";
  EXPECT_EQ(run("1\n" + row, vva_rows(1, 1)), -1);
  EXPECT_EQ(last_popup(), "Error: " + (dir / "R7650_Cal_Parms.txt").string() + " - badly formatted");
}

TEST(ShippedParameterFiles, AreValid) {
  ui::testing::reset();
  verhandle = LoadPanel(0, "R7650_customer_cal.uir", 3);
  ASSERT_EQ(InitializeArrays(), 0);
  ASSERT_GE(calbands, 1);
  for (int b = 0; b < calbands; ++b) {
    const CalParmRow& r = caltable[b];
    double last = r.meas_start_freq + r.meas_step_freq * (r.meas_points - 1);
    EXPECT_GE(r.meas_start_freq, 10.0) << b;
    EXPECT_LE(std::max(last, r.extra_freq), 18000.0) << b;
  }
}
