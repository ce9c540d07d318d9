/*
 * Tests the reader that loads the band plan and the VVA table, `r7650::initialize_arrays_from`,
 * plus `InitializeArrays` on the shipped files. Each case writes both files into a temporary
 * directory for this process and reads them back. Accepted cases then check `caltable`,
 * `calbands`, the verify panel's band list, the VVA arrays and the panel globals. Refused cases
 * instead expect a return of -1 and exactly one error popup, whose text is compared word for word.
 * The verify panel must be loaded before every read, because the reader fills its `VERIFY_BANDS`
 * list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "R7650_customer_cal.h"
#include "ui_testing.h"
#include "userint.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;

namespace {

// Band count 3 with four data rows. The second row has a `#` after its numbers, so the reader
// skips it whole and `caltable[1]` comes from the third row (mindac 1301). The last row carries
// tokens after its eleventh column, which are ignored.
const char* kGoodPlan =
    "3\n"
    "# spare spare eestart eestep eepts eerow mstart mstep mpts extra mindac\n"
    "0 0 10 10 20 0 10 50 20 0 1200\n"
    "1 2 200 100 20 20 200 100 20 0 1300   # a comment after numbers skips the line\n"
    "0 0 200 100 20 20 200 100 20 0 1301\n"
    "0 0 2200 400 20 40 2200 400 20 18000 1500 extra tokens\n";

// Builds a VVA table: the count line, a header comment, then `rows` rows of "c c/2 c/3". For
// example, c = 100 gives "100 50 33". The count and the number of rows are separate arguments so
// that refused cases can make them disagree.
std::string vva_rows(int count, int rows) {
  std::string s = std::to_string(count) + "\n# DacVal1DB DacVal9DB DacVal15DB\n";
  for (int c = 0; c < rows; ++c) s += std::to_string(c) + " " + std::to_string(c / 2) + " " + std::to_string(c / 3) + "\n";
  return s;
}
// A table with a row for every code (made once: many cases read it).
const std::string& full_vva() {
  // Count 16383 with 16384 rows, one for each code 0 to 16383, which is the only pairing the
  // reader accepts. The table is static so that its text is built only on first use.
  static const std::string table = vva_rows(16383, 16384);
  return table;
}

class CalParms : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is named after the process id. It is removed in `TearDown` but not before use.
    dir = fs::temp_directory_path() / ("cal_parms_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ui::testing::reset();
    // The reader fills the `VERIFY_BANDS` list on this panel, so a failed load stops the case
    // before any read.
    verhandle = LoadPanel(0, "R7650_customer_cal.uir", 3);
    ASSERT_GT(verhandle, 0);
    // Cleared so that `DacVal1DB[16383] == 16383` can only come from this read, not from an
    // earlier case.
    std::fill(std::begin(DacVal1DB), std::end(DacVal1DB), 0);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Binary mode writes "\r\n" and long lines byte for byte, so the line-end cases reach the reader
  // as written.
  void write(const char* name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
  // Returns what the reader returns: 0 when both files are taken, -1 when one is refused.
  int run(const std::string& plan, const std::string& vva) {
    write("R7650_Cal_Parms.txt", plan);
    write("R7650_VVA_Values.txt", vva);
    return r7650::initialize_arrays_from(dir.string());
  }
  // The latest popup as "title: text", or an empty string when none was raised; assertions print
  // it to show why a read failed.
  std::string last_popup() {
    auto log = ui::popup_log();
    return log.empty() ? "" : log.back().title + ": " + log.back().text;
  }
  fs::path dir;
};

}  // namespace

TEST_F(CalParms, ReadsRowsFillsTheBandListAndSkipsCommentLines) {
  ASSERT_EQ(run(kGoodPlan, full_vva()), 0) << last_popup();
  EXPECT_EQ(calbands, 3);
  EXPECT_DOUBLE_EQ(caltable[0].meas_step_freq, 50.0);
  // The count is 3, yet four rows are written; the skipped comment row means the fourth row fills
  // index 2.
  EXPECT_EQ(caltable[1].mindac, 1301);  // the commented row was skipped whole
  EXPECT_DOUBLE_EQ(caltable[2].extra_freq, 18000.0);
  EXPECT_EQ(caltable[2].eeprom_row, 40);
  int n = 0;
  GetNumListItems(verhandle, VERIFY_BANDS, &n);
  EXPECT_EQ(n, 3);
  int value = -1;
  // List items carry the band index as their value and "Calband n" as their label.
  GetValueFromIndex(verhandle, VERIFY_BANDS, 2, &value);
  EXPECT_EQ(value, 2);
  char label[32];
  GetLabelFromIndex(verhandle, VERIFY_BANDS, 2, label);
  EXPECT_STREQ(label, "Calband 2");
  EXPECT_EQ(DacVal1DB[16383], 16383);
  EXPECT_EQ(DacVal9DB[100], 50);
  EXPECT_EQ(vva_vals, 16383);
  // The reader also sets the first entries of the panel-control arrays.
  EXPECT_EQ(gPanelRF_Out[0], 11);
  EXPECT_EQ(gPanelEEPROM[0], 12);
  EXPECT_EQ(gPanelRemote[0], 13);
  EXPECT_EQ(gPanelCal_En[0], 14);
  EXPECT_TRUE(ui::popup_log().empty());
}

TEST_F(CalParms, ABandCountBelowTheRowsUsesOnlyThoseBands) {
  // Five rows under a count of 2. Rows 3 and 4 both start at EEPROM row 60 (min(b, 3) * 20 with b
  // = 3 and b = 4), but only the counted bands are checked for overlap. Rows 0 to 2 cover rows
  // 0–19, 20–39 and 40–59.
  std::string plan = "2\n";
  // Rows past the count are read and never looked at: these two overlap.
  for (int b = 0; b < 5; ++b)
    plan += "0 0 10 10 20 " + std::to_string(std::min(b, 3) * 20) + " 10 50 20 0 " + std::to_string(1000 + b) + "\n";
  ASSERT_EQ(run(plan, full_vva()), 0) << last_popup();
  // Rows past the count still land in `caltable`, while the band list gets only the counted two.
  EXPECT_EQ(caltable[4].mindac, 1004);
  int n = 0;
  GetNumListItems(verhandle, VERIFY_BANDS, &n);
  EXPECT_EQ(n, 2);
}

// Rows the reader takes: CR LF line ends, lines of 199 characters, numbers in any C form.
TEST_F(CalParms, AcceptedForms) {
  // Thirty characters of data plus 169 spaces make 199, the longest line accepted; 200 is refused
  // in `RefusedFiles`.
  const std::string row199 = "0 0 10 10 20 0 10 50 20 0 1200" + std::string(169, ' ');
  ASSERT_EQ(row199.size(), 199u);
  const std::string comment199 = "#" + std::string(198, '-');
  // Every accepted form below must read as the same single band: step 50, 20 EEPROM points from
  // row 0, mindac 1200.
  struct Case {
    std::string plan;
    double meas_step;
    int mindac;
  } cases[] = {
      {"1\r\n0 0 10 10 20 0 10 50 20 0 1200\r\n", 50.0, 1200},
      {"1\n" + comment199 + "\n" + row199 + "\n", 50.0, 1200},
      {"1\n" + comment199 + "\r\n" + row199 + "\r\n", 50.0, 1200},
      {"+1\n0 0 1e1 1.0E1 +20 0 10.0 .5e2 20 0 01200\n", 50.0, 1200},
      {"1\n0 0 10 10 20 0 10 50 20 0 1200", 50.0, 1200},  // no line end after the last row
      // Read as the station's files may hold them: text after the count, whole numbers written
      // with a decimal point, text in the spare columns and after the eleventh column, long
      // comment lines.
      {"1 band\n0 0 10 10 20 0 10 50 20 0 1200\n", 50.0, 1200},
      {"1 # bands\n0 0 10 10 20 0 10 50 20 0 1200\n", 50.0, 1200},
      {"1\t\n0 0 10 10 20 0 10 50 20 0 1200\n", 50.0, 1200},
      {"1.0\n0 0 10 10 20.0 0. 10 50 20.00 0 1200.0\n", 50.0, 1200},
      {"1\nband0 spare 10 10 20 0 10 50 20 0 1200 notes\n", 50.0, 1200},
      {"1\n" + std::string(250, '#') + "\n0 0 10 10 20 0 10 50 20 0 1200\n", 50.0, 1200},
      {"1\n# " + std::string(300, '-') + " 9 9 9 9 9 9 9 9 9 9 9\r\n0 0 10 10 20 0 10 50 20 0 1200\n", 50.0, 1200},
      // The extra frequency inside the grid: measured last.
      {"1\n0 0 10 10 20 0 10 50 5 100 1200\n", 50.0, 1200},
      {"1\n0 0 10 10 20 0 100 50 5 20 1200\n", 50.0, 1200},
      // Frequencies past the unit's 10 MHz to 18 GHz: the power sensor's range decides at run time.
      {"1\n0 0 10 10 20 0 10 50 20 18000 1200\n", 50.0, 1200},
      {"1\n0 0 0.5 10 20 0 5 50 20 0 1200\n", 50.0, 1200},
      {"1\n0 0 10 10 20 0 10 50 20 18000.5 1200\n", 50.0, 1200},
      {"1\n0 0 17000 100 20 0 17000 50 20 0 1200\n", 50.0, 1200},
  };
  // Both files are rewritten for each case over the same paths, and the trace names the plan that
  // failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan);
    ASSERT_EQ(run(c.plan, full_vva()), 0) << last_popup();
    EXPECT_EQ(calbands, 1);
    EXPECT_DOUBLE_EQ(caltable[0].meas_step_freq, c.meas_step);
    EXPECT_EQ(caltable[0].eeprom_points, 20);
    EXPECT_EQ(caltable[0].eeprom_row, 0);
    EXPECT_EQ(caltable[0].mindac, c.mindac);
  }
  // Bands on neighbouring rows, the last one's grid up to 18 GHz.
  ASSERT_EQ(run("2\n0 0 10 10 20 0 10 50 20 0 1200\n0 0 17000 50 20 20 17000 50 20 0 9226\n", full_vva()), 0)
      << last_popup();
  EXPECT_EQ(calbands, 2);
  // The spare columns keep a number, text reads 0.
  ASSERT_EQ(run("1\n-2.5 spare 10 10 20 0 10 50 20 0 1200\n", full_vva()), 0) << last_popup();
  EXPECT_DOUBLE_EQ(caltable[0].spare_value1, -2.5);
  EXPECT_DOUBLE_EQ(caltable[0].spare_value2, 0.0);
  // The VVA count with text after it.
  std::string vva = full_vva();
  // Replaces only the count line (up to the first newline) and keeps all 16384 rows.
  vva.replace(0, vva.find('\n'), "16383 # rows");
  ASSERT_EQ(run("1\n0 0 10 10 20 0 10 50 20 0 1200\n", vva), 0) << last_popup();
  EXPECT_EQ(vva_vals, 16383);
}

// Files that cannot describe a real run are refused at start-up with a popup that names the
// file and what is wrong; nothing is calibrated from them. Each row: the file's content, the
// popup.
TEST_F(CalParms, RefusedFiles) {
  const std::string plan_path = (dir / "R7650_Cal_Parms.txt").string();
  const std::string vva_path = (dir / "R7650_VVA_Values.txt").string();
  // Messages that give a line number or a reason name the file after this prefix. The "badly
  // formatted" messages below give only the bare path and end without a newline.
  const std::string P = "InitializeArrays: '" + plan_path + "'";
  const std::string V = "InitializeArrays: '" + vva_path + "'";
  const std::string row = "0 0 10 10 20 0 10 50 20 0 1200\n";
  std::string many_rows;
  // Twenty-three rows, one more than the 22 the reader allows.
  for (int b = 0; b < 23; ++b) many_rows += row;
  // A data line whose '#' comes only after its 199th character is a data line, too long.
  const std::string late_hash = row.substr(0, row.size() - 1) + std::string(200, ' ') + "# late\n";
  struct Case {
    std::string plan, vva, popup;
  } cases[] = {
      // The band count: a whole number of bands to calibrate, 1 to 22.
      {"", full_vva(), P + " line 1: the band count must be a whole number from 1 to 22, not ''\n"},
      {"0\n" + row, full_vva(), P + " line 1: the band count must be a whole number from 1 to 22, not '0'\n"},
      {"-5\n" + row, full_vva(), P + " line 1: the band count must be a whole number from 1 to 22, not '-5'\n"},
      {"abc\n" + row, full_vva(), P + " line 1: the band count must be a whole number from 1 to 22, not 'abc'\n"},
      {"2abc\n" + row + row, full_vva(), P + " line 1: the band count must be a whole number from 1 to 22, not '2abc'\n"},
      {"2abc bands\n" + row + row, full_vva(),
       P + " line 1: the band count must be a whole number from 1 to 22, not '2abc'\n"},
      {"# 2\n" + row + row, full_vva(), P + " line 1: the band count must be a whole number from 1 to 22, not '#'\n"},
      {"1.5\n" + row, full_vva(), P + " line 1: the band count must be a whole number from 1 to 22, not '1.5'\n"},
      {"1.05\n" + row, full_vva(), P + " line 1: the band count must be a whole number from 1 to 22, not '1.05'\n"},
      {"1e0\n" + row, full_vva(), P + " line 1: the band count must be a whole number from 1 to 22, not '1e0'\n"},
      {".0\n" + row, full_vva(), P + " line 1: the band count must be a whole number from 1 to 22, not '.0'\n"},
      {"4294967297\n" + row, full_vva(),
       P + " line 1: the band count must be a whole number from 1 to 22, not '4294967297'\n"},
      {"23\n" + many_rows, full_vva(), P + " line 1: the band count must be a whole number from 1 to 22, not '23'\n"},
      {"1\n", full_vva(), P + " - band count 1 is above the 0 band rows read\n"},
      {"3\n" + row, full_vva(), P + " - band count 3 is above the 1 band rows read\n"},
      {"1\n" + many_rows, full_vva(), P + " - more than 22 band rows\n"},
      // Rows: 11 numbers, strictly read.
      {"1\n0 0 10 10 20 0 10 50 20 0\n", full_vva(), plan_path + " - badly formatted"},
      {"1\n" + row + "\n", full_vva(), plan_path + " - badly formatted"},  // empty last line
      {"1\n   \t\n" + row, full_vva(), plan_path + " - badly formatted"},  // blank line
      {"1\nx y z 10 20 0 10 50 abc 5 77\n", full_vva(), P + " line 2: 'z' is not a number\n"},
      {"1\n0 0 10abc 10 20 0 10 50 20 0 1200\n", full_vva(), P + " line 2: '10abc' is not a number\n"},
      {"1\n0 0 10 10 20 0 10 50 20 0 1200x\n", full_vva(),
       P + " line 2: mindac must be a whole number from 0 to 16383, not '1200x'\n"},
      {"1\n0 0 10 10 20.5 0 10 50 20 0 1200\n", full_vva(),
       P + " line 2: eeprom_points must be a whole number from -2147483648 to 2147483647, not '20.5'\n"},
      {"1\n0 0 10 10 2.0e1 0 10 50 20 0 1200\n", full_vva(),
       P + " line 2: eeprom_points must be a whole number from -2147483648 to 2147483647, not '2.0e1'\n"},
      {"1\n0 0 10 10 20.0x 0 10 50 20 0 1200\n", full_vva(),
       P + " line 2: eeprom_points must be a whole number from -2147483648 to 2147483647, not '20.0x'\n"},
      {"1\n0 0 10 10 8000000000 0 10 50 20 0 1200\n", full_vva(),
       P + " line 2: eeprom_points must be a whole number from -2147483648 to 2147483647, not '8000000000'\n"},
      {"1\n0 0 10 10 20 0 10 50 20 0 65536\n", full_vva(),
       P + " line 2: mindac must be a whole number from 0 to 16383, not '65536'\n"},
      {"1\n0 0 10 10 20 0 10 50 20 0 16384\n", full_vva(),
       P + " line 2: mindac must be a whole number from 0 to 16383, not '16384'\n"},
      {"1\n0 0 10 10 20 0 10 50 20 nan 1200\n", full_vva(), P + " line 2: 'nan' is not a number\n"},
      {"1\n0 0 10 10 20 0 10 1e999 20 0 1200\n", full_vva(), P + " line 2: '1e999' is not a number\n"},
      {"1\n0 0 10 10 20 0 10.000000000000000001 50 20 0 1200\n", full_vva(),
       P + " line 2: '10.000000000000000001' is longer than 19 characters\n"},
      // Data lines longer than 199 characters are refused whole: no piece of one is taken for a
      // row.
      {"1\n" + late_hash + row, full_vva(), P + " line 2 is longer than 199 characters\n"},
      {std::string(200, '1') + "\n" + row, full_vva(), P + " line 1 is longer than 199 characters\n"},
      {"1\n0 0 10 10 20 0 10 50 20 0 1200" + std::string(200, ' ') + "\n", full_vva(),
       P + " line 2 is longer than 199 characters\n"},
      // Measurement frequencies: 1 to 30 of them, above 0 MHz and rising.
      {"1\n0 0 10 10 20 0 10 50 0 0 1200\n", full_vva(), P + " line 2: band 0 has 0 measurement frequencies, allowed 1 to 30\n"},
      {"1\n0 0 10 10 20 0 10 50 30 9000 1200\n", full_vva(),
       P + " line 2: band 0 has 31 measurement frequencies, allowed 1 to 30\n"},
      {"1\n0 0 10 10 20 0 10 50 -3 9000 1200\n", full_vva(),
       P + " line 2: band 0 has -2 measurement frequencies, allowed 1 to 30\n"},
      {"1\n0 0 10 10 20 0 10 50 2147483647 9000 1200\n", full_vva(),
       P + " line 2: band 0 has 2147483648 measurement frequencies, allowed 1 to 30\n"},
      {"1\n0 0 10 10 20 0 10 0 3 0 1200\n", full_vva(),
       P + " line 2: band 0: measurement frequency 10.00 MHz does not rise above the one before it, 10.00 MHz\n"},
      {"1\n0 0 10 10 20 0 100 -10 3 0 1200\n", full_vva(),
       P + " line 2: band 0: measurement frequency 90.00 MHz does not rise above the one before it, 100.00 MHz\n"},
      {"1\n0 0 10 10 20 0 0 50 5 0 1200\n", full_vva(), P + " line 2: band 0: measurement frequency 0.00 MHz is not above 0 MHz\n"},
      {"1\n0 0 10 10 20 0 1e308 1e308 3 0 1200\n", full_vva(), P + " line 2: band 0: measurement frequency inf MHz is no frequency\n"},
      // EEPROM grid: its rows within the unit's 1024, its frequencies rising from above 0 MHz.
      {"1\n0 0 10 10 8000000 16 10 115 3 0 7792\n", full_vva(),
       P + " line 2: band 0: 8000000 EEPROM points from row 16 do not fit the unit's EEPROM rows 0 to 1023\n"},
      {"1\n0 0 10 10 700 400 10 115 3 0 7792\n", full_vva(),
       P + " line 2: band 0: 700 EEPROM points from row 400 do not fit the unit's EEPROM rows 0 to 1023\n"},
      {"1\n0 0 10 10 1 1024 10 115 3 0 7792\n", full_vva(),
       P + " line 2: band 0: 1 EEPROM points from row 1024 do not fit the unit's EEPROM rows 0 to 1023\n"},
      {"1\n0 0 10 10 5 -1 10 115 3 0 7792\n", full_vva(),
       P + " line 2: band 0: 5 EEPROM points from row -1 do not fit the unit's EEPROM rows 0 to 1023\n"},
      {"1\n0 0 10 10 0 16 10 115 3 0 7792\n", full_vva(),
       P + " line 2: band 0: 0 EEPROM points from row 16 do not fit the unit's EEPROM rows 0 to 1023\n"},
      {"1\n0 0 10 0 24 16 10 115 3 0 7792\n", full_vva(),
       P + " line 2: band 0: the EEPROM grid from 10.00 MHz in steps of 0.00 MHz does not rise from above 0 MHz\n"},
      {"1\n0 0 -10 10 24 16 10 115 3 0 7792\n", full_vva(),
       P + " line 2: band 0: the EEPROM grid from -10.00 MHz in steps of 10.00 MHz does not rise from above 0 MHz\n"},
      // Two bands whose EEPROM rows overlap.
      {"2\n0 0 10 10 24 16 10 115 3 0 7792\n0 0 1000 25 40 39 1000 325 3 1975 8036\n", full_vva(),
       P + " line 3: band 1: EEPROM rows 39 to 78 overlap those of band 0 (line 2), rows 16 to 39\n"},
      {"3\n0 0 10 10 24 16 10 115 3 0 7792\n# b1\n0 0 1000 25 40 90 1000 325 3 1975 8036\n"
       "0 0 2000 25 4 30 2000 25 4 0 7911\n0 0 3000 1 1 500 3000 1 1 0 7911\n",
       full_vva(), P + " line 5: band 2: EEPROM rows 30 to 33 overlap those of band 0 (line 2), rows 16 to 39\n"},
      {"2\n0 0 10 10 24 16 10 115 3 0 7792\n0 0 1000 25 1 20 1000 325 3 1975 8036\n", full_vva(),
       P + " line 3: band 1: EEPROM rows 20 to 20 overlap those of band 0 (line 2), rows 16 to 39\n"},
      // The VVA table: its count, and a row of three codes for every code 0 to 16383.
      {"1\n" + row, "1\n1 2\n", vva_path + " - badly formatted"},
      {"1\n" + row, "1\n1 2 3\n\n", vva_path + " - badly formatted"},
      {"1\n" + row, vva_rows(16384, 1), "InitializeArrays: too many VVA values in datafile, limited to 16383\n"},
      {"1\n" + row, vva_rows(-1, 16384), V + " line 1: the VVA count must be a whole number from 0 to 16383, not '-1'\n"},
      {"1\n" + row, "", V + " line 1: the VVA count must be a whole number from 0 to 16383, not ''\n"},
      {"1\n" + row, "1\n1 2 70000\n", V + " line 2: a VVA code must be a whole number from 0 to 16383, not '70000'\n"},
      {"1\n" + row, "1\n1 2 3x\n", V + " line 2: a VVA code must be a whole number from 0 to 16383, not '3x'\n"},
      {"1\n" + row, "1 rows\n1 2 3.5\n", V + " line 2: a VVA code must be a whole number from 0 to 16383, not '3.5'\n"},
      {"1\n" + row, "abc 16383\n1 2 3\n", V + " line 1: the VVA count must be a whole number from 0 to 16383, not 'abc'\n"},
      {"1\n" + row, "1\n1 2 -3\n", V + " line 2: a VVA code must be a whole number from 0 to 16383, not '-3'\n"},
      {"1\n" + row, vva_rows(16383, 16385), V + " - more than 16384 VVA rows\n"},
      {"1\n" + row, vva_rows(16383, 16383), V + " - 16383 VVA rows, one for each code 0 to 16383 needed\n"},
      {"1\n" + row, vva_rows(3, 3), V + " - 3 VVA rows, one for each code 0 to 16383 needed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.popup);
    // The log is cleared for each case so that the size check counts only this read's popups.
    ui::clear_popup_log();
    EXPECT_EQ(run(c.plan, c.vva), -1) << c.plan.substr(0, 80);
    EXPECT_EQ(last_popup(), "Error: " + c.popup);
    EXPECT_EQ(ui::popup_log().size(), 1u) << "one popup for one fault";
    // After a refusal only the verify panel stays loaded, so no wait box is left open.
    EXPECT_EQ(ui::testing::panel_count(), 1) << "the wait box is closed";
  }
}

// A file that cannot be read: missing, or a directory in its place.
TEST_F(CalParms, UnreadableFiles) {
  const std::string plan_path = (dir / "R7650_Cal_Parms.txt").string();
  const std::string vva_path = (dir / "R7650_VVA_Values.txt").string();
  // Only the plan is missing here, with a valid VVA file present.
  write("R7650_VVA_Values.txt", full_vva());
  EXPECT_EQ(r7650::initialize_arrays_from(dir.string()), -1);
  EXPECT_EQ(last_popup(), "Error: InitializeArrays: unable to cal parm file '" + plan_path + "'\n");
  // A directory in the file's place gives the same message as a missing file.
  fs::create_directory(plan_path);
  EXPECT_EQ(r7650::initialize_arrays_from(dir.string()), -1);
  EXPECT_EQ(last_popup(), "Error: InitializeArrays: unable to cal parm file '" + plan_path + "'\n");
  fs::remove(plan_path);

  fs::remove(vva_path);
  // The plan is now valid, so the refusal can only come from the VVA file.
  write("R7650_Cal_Parms.txt", "1\n0 0 10 10 20 0 10 50 20 0 1200\n");
  EXPECT_EQ(r7650::initialize_arrays_from(dir.string()), -1);
  EXPECT_EQ(last_popup(), "Error: InitializeArrays: unable to open VVA file '" + vva_path + "'\n");
  fs::create_directory(vva_path);
  EXPECT_EQ(r7650::initialize_arrays_from(dir.string()), -1);
  EXPECT_EQ(last_popup(), "Error: InitializeArrays: unable to open VVA file '" + vva_path + "'\n");
}

TEST(ShippedParameterFiles, AreValid) {
  // This test has no fixture, so it resets the UI and loads the verify panel that the reader
  // fills.
  ui::testing::reset();
  verhandle = LoadPanel(0, "R7650_customer_cal.uir", 3);
  ASSERT_EQ(InitializeArrays(), 0);
  ASSERT_GE(calbands, 1);
  for (int b = 0; b < calbands; ++b) {
    const CalParmRow& r = caltable[b];
    // The last grid point is start + step * (points - 1); for example, 10 + 115 * 2 = 240 MHz.
    // Both it and the extra frequency must stay within 10 to 18000 MHz.
    double last = r.meas_start_freq + r.meas_step_freq * (r.meas_points - 1);
    EXPECT_GE(r.meas_start_freq, 10.0) << b;
    EXPECT_LE(std::max(last, r.extra_freq), 18000.0) << b;
  }
}
