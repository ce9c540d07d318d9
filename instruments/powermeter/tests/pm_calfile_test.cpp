// Power-sensor cal-factor files.
#include <filesystem>
#include <fstream>

#include "pm_fixture.h"

namespace fs = std::filesystem;
using Commands = std::vector<std::string>;

namespace {

// Adds a scratch directory to the meter fixture; each test writes the cal-factor files it loads
// there, SetUp creates the directory and TearDown removes it with all its contents.
class CalFile : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    // The process id in the name keeps test processes that run side by side from writing into each
    // other's files.
    dir = fs::temp_directory_path() / ("pm_calfile_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    fs::remove_all(dir);
    PmTest::TearDown();
  }
  // Writes the text to a file in the scratch directory and returns its path. Binary mode keeps CR
  // LF and every other byte exactly as given. The temporary stream closes at the end of the
  // statement, so the file is complete before the path is used.
  std::string file(const std::string& name, const std::string& text) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  fs::path dir;
};

// The file has a comment line, a three-word reference line and two points. The loader turns it
// into the frequency list 0.05GHz,1.0GHz and the gain list 100.0,100.0,99.4, with the reference
// gain first. The last frequency, 1.0, gives fmax 1000.0.
const char kExample[] = "# 8481A serial 1234\nRef 0.05 100.0\n0.05 100.0\n1.0 99.4\n";

}  // namespace

TEST_F(CalFile, ExampleFileRoundTrip) {
  auto& meter = on_bench("e4418b?sensor1=8481A");
  PowerMeterInstrument pm = open(4418);
  EXPECT_EQ(LoadSensorFileEPM(&pm, file("8481A.txt", kExample).c_str(), "CUSTOM_0", 1), 0);
  // The table is selected before each list is written. The sensor's channel then takes the table
  // and turns it on. The final SYST:ERR? is the status check, and its result decides what the
  // loader returns.
  EXPECT_EQ(sent(), (Commands{"*CLS", "MEM:TABL:SEL \"CUSTOM_0\"", "MEM:TABL:FREQ 0.05GHz,1.0GHz",
                              "MEM:TABL:SEL \"CUSTOM_0\"", "MEM:TABL:GAIN 100.0,100.0,99.4", "*CLS",
                              "SENS1:CORR:CSET1:SEL \"CUSTOM_0\"", "SENS1:CORR:CSET1:STAT ON", "SYST:ERR?"}));
  EXPECT_DOUBLE_EQ(pm.fmax[1], 1000.0);
  EXPECT_TRUE(popups().empty());
  ASSERT_NE(meter.table("CUSTOM_0"), nullptr);
  EXPECT_EQ(meter.table("CUSTOM_0")->freqs_hz, (std::vector<double>{50e6, 1e9}));
  EXPECT_TRUE(meter.channel_table_on(1));
  EXPECT_STREQ(func_name, "CheckStatusEPM:") << "the last callee's label stays";
}

TEST_F(CalFile, ChosenWhenTheSensorIsIdentified) {
  on_bench("e4418b?sensor1=8481A");
  std::string path = file("8481A.txt", kExample);
  // Once GetPowerMeterInfo finds an 8481A as sensor A, it prompts for a cal-factor file under this
  // title. The queued answer is what that prompt returns, so the path ends up in file_path and
  // fmax[1] comes from the file's last frequency.
  platform::ui::queue_answer("Select sensor file for sensor A", path);
  PowerMeterInstrument pm = open(4418);
  ASSERT_EQ(GetPowerMeterInfo(&pm), 0);
  EXPECT_STREQ(file_path, path.c_str());
  EXPECT_DOUBLE_EQ(pm.fmax[1], 1000.0);
  EXPECT_DOUBLE_EQ(pm.fmin[1], 1.0);
  EXPECT_STREQ(pm.sensor[0], "A");
}

TEST_F(CalFile, LineRules) {
  struct Case {
    const char* name;
    const char* text;
    const char* freqs;
    const char* gains;
    double fmax;
  };
  // Each case gives the FREQ and GAIN lists the file should produce. For example, a Ref line after
  // points drops the gains read before it, so 'reference after points' keeps only 100.2 and 99.0.
  // A line with # anywhere in it is skipped whole, so 18.0 never reaches the lists.
  const Case cases[] = {
      {"comment anywhere", "0.05 100.0\n18.0 98.1 # comment\n", "0.05GHz", "100.0", 50.0},
      {"reference after points", "0.05 100.0\n1.0 99.4\nRef x 100.2\n2.0 99.0\n", "0.05GHz,1.0GHz,2.0GHz",
       "100.2,99.0", 2000.0},
      {"ignored lines", "0.05\n1.0 99.4 extra\n\n2.0 99.0\n", "2.0GHz", "99.0", 2000.0},
      {"unsorted: the last line decides", "4.0 98.0\n1.0 99.4\n", "4.0GHz,1.0GHz", "98.0,99.4", 1000.0},
      {"CR LF and tabs", "Ref\t0.05\t100.0\r\n0.05\t100.0\r\n", "0.05GHz", "100.0,100.0", 50.0},
      // The words go on as written; the frequency's leading number sets fmax (none: 0).
      {"a two-word Ref line is a point", "0.05 100.0\nRef 99.0\n", "0.05GHz,RefGHz", "100.0,99.0", 0.0},
      {"words as written", "1.0e0 +99.40\n2.5x 0x10\n", "1.0e0GHz,2.5xGHz", "+99.40,0x10", 2500.0},
      {"quote marks are data", "1.0 \"99\"\n", "1.0GHz", "\"99\"", 1000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh bench and scratch directory and tears them down at the end, so no
    // commands or files carry over into the next case.
    SetUp();
    on_bench("e4418b?sensor1=8481A");
    PowerMeterInstrument pm = open(4418);
    LoadSensorFileEPM(&pm, file("f.txt", c.text).c_str(), "CUSTOM_1", 1);
    auto s = sent();
    // As the sequence in ExampleFileRoundTrip shows, the third and fifth commands are the FREQ and
    // GAIN writes.
    ASSERT_GE(s.size(), 5u);
    EXPECT_EQ(s[2], std::string("MEM:TABL:FREQ ") + c.freqs);
    EXPECT_EQ(s[4], std::string("MEM:TABL:GAIN ") + c.gains);
    EXPECT_DOUBLE_EQ(pm.fmax[1], c.fmax);
    TearDown();
  }
}

TEST_F(CalFile, WordsThatWouldChangeTheCommandRefuseTheFile) {
  // Each text either puts a semicolon into a list, which would end the table command and start
  // another such as *RST, or carries a control character.
  const char* bad[] = {"0.05 100.0\n1.0 1.0;*RST\n", "Ref 0.05 100;*RST\n0.05 100\n", "1.0;*RST 100.0\n",
                       "0.05 100\x01\n", "0.05\x7f 100\n"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    SetUp();
    on_bench("e4418b?sensor1=8481A");
    PowerMeterInstrument pm = open(4418);
    pm.fmax[1] = 7.0;
    EXPECT_EQ(LoadSensorFileEPM(&pm, file("bad.txt", text).c_str(), "CUSTOM_0", 1), -1);
    EXPECT_TRUE(sent().empty()) << "the meter is not touched";
    EXPECT_EQ(pm.fmax[1], 7.0);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_NE(popup(0).text.find("holds a semicolon or a control character"), std::string::npos) << popup(0).text;
    TearDown();
  }
}

TEST_F(CalFile, LongTablesAreSentWhole) {
  // 80 points make lists far longer than the 300-character command buffer.
  std::string text = "Ref 0.05 100.0\n";
  // Formats 0.1*k and keeps five characters, so k=1 gives 0.100 and k=80 gives 8.000. At 9
  // characters each ('0.100GHz,') the 80 frequencies come to about 720 characters, and the 81
  // gains at 10 each ('99.123456,') to about 810.
  for (int k = 1; k <= 80; ++k) text += StrPrintfC("%f", 0.1 * k).substr(0, 5) + " 99.123456\n";
  auto& meter = on_bench("e4418b?sensor1=8481A");
  PowerMeterInstrument pm = open(4418);
  EXPECT_EQ(LoadSensorFileEPM(&pm, file("long.txt", text).c_str(), "CUSTOM_0", 1), 0);
  auto s = sent();
  ASSERT_GE(s.size(), 5u);
  EXPECT_GT(s[2].size(), 600u);
  EXPECT_GT(s[4].size(), 800u);
  EXPECT_EQ(meter.table("CUSTOM_0")->freqs_hz.size(), 80u);
  EXPECT_EQ(meter.table("CUSTOM_0")->gains_pct.size(), 81u);
  EXPECT_NEAR(pm.fmax[1], 8000.0, 1e-9);
}

TEST_F(CalFile, TheMeterRefusesATable) {
  // No reference line: one cal factor fewer than the meter takes.
  on_bench("e4418b?sensor1=8481A");
  PowerMeterInstrument pm = open(4418);
  // Two frequencies and two gains make the meter answer error -226, which CheckStatusEPM shows in
  // the popup and turns into -1.
  EXPECT_EQ(LoadSensorFileEPM(&pm, file("noref.txt", "0.05 100.0\n1.0 99.4\n").c_str(), "CUSTOM_0", 1), -1);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popup(0).text.rfind("CheckStatusEPM: -226,\"Lists not same length\"", 0), 0u);

  // An empty file sends empty lists.
  SetUp();
  on_bench("e4418b?sensor1=8481A");
  pm = open(4418);
  EXPECT_EQ(LoadSensorFileEPM(&pm, file("empty.txt", "# nothing\n").c_str(), "CUSTOM_0", 1), -1);
  auto s = sent();
  ASSERT_GE(s.size(), 5u);
  // With no points, the FREQ command goes out with nothing after it, not even a space.
  EXPECT_EQ(s[2], "MEM:TABL:FREQ");
}

TEST_F(CalFile, MissingFile) {
  on_bench("e4418b?sensor1=8481A");
  PowerMeterInstrument pm = open(4418);
  std::string path = (dir / "none.txt").string();
  EXPECT_EQ(LoadSensorFileEPM(&pm, path.c_str(), "CUSTOM_0", 1), -1);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popup(0).text, "LoadSensorFileEPM: unable to open power sensor file '" + path + "'\n");
  EXPECT_TRUE(sent().empty());
}

TEST_F(CalFile, SelectSensTable) {
  on_bench("e4419b?sensor2=8481A");
  PowerMeterInstrument pm = open(4419);
  // State 0 only turns the channel's table off and selects no table. Channel 2 is accepted on the
  // 4419.
  EXPECT_EQ(SelectSensTableEPM(&pm, "CUSTOM_1", 2, 0), 0);
  EXPECT_EQ(sent(), (Commands{"*CLS", "SENS2:CORR:CSET1:STAT OFF", "SYST:ERR?"}));
  struct Bad {
    int channel, state;
    const char* text;
  };
  const Bad bad[] = {{3, 1, "SelectSensTable: Illegal channel value '3'\n"},
                     {1, 2, "SelectSensTable: Unknown on_off state '2'\n"}};
  for (const Bad& b : bad) {
    // Clears the commands and popups recorded so far, so each bad call is checked on its own.
    forget();
    EXPECT_EQ(SelectSensTableEPM(&pm, "CUSTOM_0", b.channel, b.state), -1);
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popup(0).text, b.text);
    EXPECT_TRUE(sent().empty());
  }
  // A table the meter does not have: its error.
  forget();
  EXPECT_EQ(SelectSensTableEPM(&pm, "NO_SUCH", 1, 1), -1);
  EXPECT_EQ(popups().back().text.rfind("CheckStatusEPM: -224", 0), 0u);
}
