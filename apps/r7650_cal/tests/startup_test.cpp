// The program as an operator starts it: headless, driven by a script.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

struct ProgramRun {
  int status;
  std::string out;
};

ProgramRun run(const std::string& exe, const std::string& args) {
  std::string cmd = "'" + exe + "' " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ProgramRun r{-1, ""};
  if (!p) return r;
  std::array<char, 4096> chunk;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), p)) > 0) r.out.append(chunk.data(), n);
  int s = pclose(p);
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return r;
}

// A copy of the program with its files in a directory of its own, so files can be spoiled.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("r7650_prog_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path src = fs::path(R7650_CAL_EXE).parent_path();
    for (const char* f : {"R7650_cal", "R7650_customer_cal.uir", "R7650_Cal_Parms.txt", "R7650_VVA_Values.txt"})
      fs::copy_file(src / f, dir / f);
    script = (dir / "script.txt").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  ProgramRun start(const std::string& actions, const std::string& extra = "") {
    std::ofstream(script) << actions;
    return run((dir / "R7650_cal").string(), "--headless --ui-trace --script '" + script + "' " + extra);
  }
  fs::path dir;
  std::string script;
};

}  // namespace

TEST_F(Program, StartsShowsAndHidesSetupAndQuits) {
  ProgramRun r = start("press Info\npress HideSetupPanel\npress QuitCallbacks\nquit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "panel: shown \"Wait\"\n"
            "panel: discarded \"Wait\"\n"
            "panel: shown \"R7650 Calibration - 1.1.0\"\n"
            "panel: shown \"Setup\"\n"
            "panel: hidden \"Setup\"\n"
            "panel: discarded \"R7650 Calibration - 1.1.0\"\n");
}

TEST_F(Program, TheEndOfTheScriptEndsTheProgram) {
  ProgramRun r = start("set 1 10 on\nset 1 9 on\n");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(Program, BadBandPlanEndsTheProgram) {
  std::ofstream(dir / "R7650_Cal_Parms.txt") << "1\n0 0 10 10 20 0 10 50 20 0\n";
  ProgramRun r = start("quit\n");
  EXPECT_EQ(r.status, 255);
  std::string path = (dir / "R7650_Cal_Parms.txt").string();
  EXPECT_NE(r.out.find("popup: Error: " + path + " - badly formatted\nanswer: ok (default)\n"
                       "panel: discarded \"Wait\"\n"
                       "popup: Error: Could not initialize parameter arrays\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Program, MissingVvaFileEndsTheProgram) {
  fs::remove(dir / "R7650_VVA_Values.txt");
  ProgramRun r = start("quit\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("popup: Error: InitializeArrays: unable to open VVA file '" +
                       (dir / "R7650_VVA_Values.txt").string() + "'\\n\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Program, MissingPanelFileEndsWithoutAMessage) {
  fs::remove(dir / "R7650_customer_cal.uir");
  ProgramRun r = start("quit\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out.find("popup:"), std::string::npos) << r.out;
}

TEST_F(Program, BadOptionsAndScripts) {
  ProgramRun r = run((dir / "R7650_cal").string(), "--no-such-option");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("--no-such-option"), std::string::npos) << r.out;
  // A bench options file is for the simulated bench only.
  std::ofstream(dir / "bench.txt") << "pad_db = 20\n";
  r = start("quit\n", "--bench '" + (dir / "bench.txt").string() + "'");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("--bench requires --sim"), std::string::npos) << r.out;
}

// A resource map that does not read ends the program at start-up, before any instrument is
// opened and before any popup.
TEST_F(Program, BadResourceMapEndsTheProgramAtStartUp) {
  std::ofstream(dir / "visa.map") << "# the station\nGPIB::13::INSTR = tcp:10.0.0.20:1234\nASRL1::INSTR serial:/dev/ttyUSB0\n";
  ProgramRun r = start("press Info\npress HideSetupPanel\npress CalibrateSynth\nquit\n");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("resource map " + (dir / "visa.map").string() + " line 3: missing '='"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("popup:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("panel:"), std::string::npos) << r.out;
}

// An unattended run that did not do what its script said exits 2, with the script's file and
// line; the actions after the failing one are not performed.
TEST_F(Program, ScriptErrorsExit2WithFileAndLine) {
  struct Case {
    const char* script;
    const char* message;  // after "<script file>:"
  } cases[] = {
      {"press\n", "1: expected a callback name: press"},
      {"# comment\nfrobnicate 1\n", "2: unknown action 'frobnicate': frobnicate 1"},
      {"press NoSuchCallback\npress Info\n", "1: no control is bound to callback 'NoSuchCallback'; the script stops here"},
      {"press Info\nset 2 7 lots\npress HideSetupPanel\n", "2: "},
      {"close 9\n", "1: no panel 9 is loaded; the script stops here"},
      {"press Info\nwhen Never shown\npress HideSetupPanel\n", "2: \"Never shown\" was never shown; the script stops here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ProgramRun r = start(c.script);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(script + ":" + c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("panel: hidden \"Setup\""), std::string::npos) << "ran on after the failure:\n" << r.out;
  }
  // A script that does what it says exits 0.
  ProgramRun r = start("press Info\npress HideSetupPanel\nquit\n");
  EXPECT_EQ(r.status, 0) << r.out;
}
