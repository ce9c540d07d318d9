// The program as an operator starts it: headless, driven by a script.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace fs = std::filesystem;

namespace {

// The result of one run of the program: status is its exit code, or -1 when popen failed or the
// child did not exit normally; out is what it wrote to the pipe.
struct ProgramRun {
  int status;
  std::string out;
};

// The program's standard output, and its standard error too unless err_file is given (it
// receives standard error then).
ProgramRun run(const std::string& exe, const std::string& args, const std::string& err_file = "") {
  // Only the executable is wrapped in single quotes here; args reach the shell as they stand, so
  // callers quote their own paths. With no err_file, 2>&1 sends standard error into the same pipe;
  // otherwise the shell's 2> rewrites err_file on each run.
  std::string cmd = "'" + exe + "' " + args + (err_file.empty() ? " 2>&1" : " 2>'" + err_file + "'");
  // popen runs the command through the shell and hands back the read end of its standard output.
  FILE* p = popen(cmd.c_str(), "r");
  ProgramRun r{-1, ""};
  // A failed popen gives status -1 with empty output.
  if (!p) return r;
  // Reads up to 4096 bytes at a time until fread returns 0 at end of stream; appending exactly n
  // bytes keeps a short last chunk whole.
  std::array<char, 4096> chunk;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), p)) > 0) r.out.append(chunk.data(), n);
  // pclose waits for the child, so the whole output has been read before the status is decoded.
  int s = pclose(p);
  // An exit code comes back as 0 to 255, so a program that calls exit(-1) shows up here as 255; a
  // child killed by a signal gives -1.
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return r;
}

// A copy of the program with its files in a directory of its own, so files can be spoiled.
class Program : public ::testing::Test {
 protected:
  // Each test gets a fresh copy named by the process id; remove_all first clears whatever an
  // earlier process with the same id left behind.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("r7650_prog_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // R7650_CAL_EXE is the built program's path; its directory must hold all four files, or
    // copy_file throws and the test errors out in SetUp.
    fs::path src = fs::path(R7650_CAL_EXE).parent_path();
    for (const char* f : {"R7650_cal", "R7650_customer_cal.uir", "R7650_Cal_Parms.txt", "R7650_VVA_Values.txt"})
      fs::copy_file(src / f, dir / f);
    // One script path per test; each start overwrites the file.
    script = (dir / "script.txt").string();
  }
  // Removes the copy with any files a test spoiled, so the next test starts from the shipped
  // files.
  void TearDown() override { fs::remove_all(dir); }
  // The temporary ofstream is closed at the end of its statement, so the script is complete on
  // disk before the program reads it. --ui-trace makes panels and popups print as "panel:" and
  // "popup:" lines, and with no err_file standard error lands in out as well.
  ProgramRun start(const std::string& actions, const std::string& extra = "") {
    std::ofstream(script) << actions;
    return run((dir / "R7650_cal").string(), "--headless --ui-trace --script '" + script + "' " + extra);
  }
  // The program's private directory, holding the copied executable, its three data files and the
  // script.
  fs::path dir;
  std::string script;
};

}  // namespace

// The whole output must equal these six lines, so any extra line on either stream fails the test.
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

// The script has no quit; the program must still end, and with status 0, once its actions run out.
TEST_F(Program, TheEndOfTheScriptEndsTheProgram) {
  ProgramRun r = start("set 1 10 on\nset 1 9 on\n");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(Program, BadBandPlanEndsTheProgram) {
  // One band on a row of ten numbers, where the rows of the next test have eleven; the reader
  // calls the file badly formatted.
  std::ofstream(dir / "R7650_Cal_Parms.txt") << "1\n0 0 10 10 20 0 10 50 20 0\n";
  ProgramRun r = start("quit\n");
  EXPECT_EQ(r.status, 255);
  std::string path = (dir / "R7650_Cal_Parms.txt").string();
  // find rather than equality lets other lines surround this sequence: the reader's popup answered
  // with its default, the Wait panel discarded, then the general error.
  EXPECT_NE(r.out.find("popup: Error: " + path + " - badly formatted\nanswer: ok (default)\n"
                       "panel: discarded \"Wait\"\n"
                       "popup: Error: Could not initialize parameter arrays\n"),
            std::string::npos)
      << r.out;
}

// A parameter file that cannot describe a real run ends the program at start-up, whatever the
// script asks: the reader's popup, "Could not initialize parameter arrays", exit status 255.
TEST_F(Program, RefusedParameterFilesEndTheProgram) {
  const std::string plan = (dir / "R7650_Cal_Parms.txt").string();
  const std::string vva = (dir / "R7650_VVA_Values.txt").string();
  // An eleven-number band row that the cases below build on; the newline is part of it.
  const std::string row = "0 0 10 10 24 16 10 115 3 0 7792\n";
  struct Case {
    std::string file;     // the file spoiled
    std::string content;  // its content; empty: a directory in its place
    std::string popup;    // the reader's popup, as printed
  };
  const Case cases[] = {
      {plan, "\n", "InitializeArrays: '" + plan + "' line 1: the band count must be a whole number from 1 to 22, not ''\\n"},
      {plan, "0\n" + row, "InitializeArrays: '" + plan + "' line 1: the band count must be a whole number from 1 to 22, not '0'\\n"},
      {plan, "", "InitializeArrays: unable to cal parm file '" + plan + "'\\n"},
      {plan, "1\n" + row.substr(0, row.size() - 1) + std::string(250, ' ') + "\n",
       "InitializeArrays: '" + plan + "' line 2 is longer than 199 characters\\n"},
      {plan, "1\n0 0 10 10 8000000 16 10 115 3 0 7792\n",
       "InitializeArrays: '" + plan + "' line 2: band 0: 8000000 EEPROM points from row 16 do not fit the unit's EEPROM rows 0 to 1023\\n"},
      {vva, "16383\n1 2 3\n", "InitializeArrays: '" + vva + "' - 1 VVA rows, one for each code 0 to 16383 needed\\n"},
      // Two bands on the same rows: the second would overwrite the first's table.
      {plan, "2\n" + row + "0 0 250 10 25 30 250 25 10 490 7968\n",
       "InitializeArrays: '" + plan + "' line 3: band 1: EEPROM rows 30 to 54 overlap those of band 0 (line 2), rows 16 "
       "to 39\\n"},
  };
  // All cases share one directory, so each restores the file it spoiled from the shipped copy at
  // the end; otherwise a later case would meet two spoiled files.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.popup);
    // The same file name, taken from the build directory.
    const fs::path shipped = fs::path(R7650_CAL_EXE).parent_path() / fs::path(c.file).filename();
    // remove_all rather than remove, because an earlier case may have left a directory at this
    // path, and an ofstream cannot replace a directory.
    fs::remove_all(c.file);
    if (c.content.empty()) fs::create_directory(c.file);
    else std::ofstream(c.file) << c.content;
    // The script asks for a calibration on the simulated bench, to show that start-up refuses the
    // file before any action is performed.
    ProgramRun r = start("press CalibrateSynth\n", "--sim");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("popup: Error: " + c.popup + "\nanswer: ok (default)\npanel: discarded \"Wait\"\n"
                         "popup: Error: Could not initialize parameter arrays\n"),
              std::string::npos)
        << r.out;
    // "Calibrat" also occurs in the main panel's title "R7650 Calibration - 1.1.0", so its absence
    // shows that the main panel was never shown and that no calibration started.
    EXPECT_EQ(r.out.find("Calibrat"), std::string::npos) << r.out;
    fs::remove_all(c.file);
    fs::copy_file(shipped, c.file);
  }
}

TEST_F(Program, MissingVvaFileEndsTheProgram) {
  // Only the VVA file is gone; the expected popup names its full path.
  fs::remove(dir / "R7650_VVA_Values.txt");
  ProgramRun r = start("quit\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("popup: Error: InitializeArrays: unable to open VVA file '" +
                       (dir / "R7650_VVA_Values.txt").string() + "'\\n\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Program, MissingPanelFileEndsWithoutAMessage) {
  // Without the panel file the program still exits with 255, but no popup line at all appears in
  // the trace.
  fs::remove(dir / "R7650_customer_cal.uir");
  ProgramRun r = start("quit\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out.find("popup:"), std::string::npos) << r.out;
}

// A resource map that does not read ends the program at start-up, before any instrument is
// opened and before any popup.
TEST_F(Program, BadResourceMapEndsTheProgramAtStartUp) {
  std::ofstream(dir / "visa.map") << "# the station\nGPIB::13::INSTR = tcp:10.0.0.20:1234\nASRL1::INSTR serial:/dev/ttyUSB0\n";
  ProgramRun r = start("press Info\npress HideSetupPanel\npress CalibrateSynth\nquit\n");
  // Status 2 with no popup or panel line shows that the map is read before the Wait panel appears.
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("resource map " + (dir / "visa.map").string() + " line 3: missing '='"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("popup:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("panel:"), std::string::npos) << r.out;
}

// What the program says of a bad option or a bad script: one line on standard error that names
// the program, the value and the forms allowed, and exit status 2; the actions after a failing
// one are not performed. A --sim run reports the station time only when it worked the bench.
TEST_F(Program, ScriptAndOptionMessages) {
  // The list that the unknown-option and stray-argument messages end with.
  const std::string forms =
      "--headless, --script FILE, --sim, --bench FILE, --virtual-time, --real-time, --ui-trace, --list-controls, "
      "--help";
  // A bench file that exists, for the case that gives --bench without --sim.
  std::ofstream(dir / "bench.txt") << "pad_db = 20\n";
  struct Case {
    const char* args;    // after --headless --ui-trace; {dir} is the program's directory
    const char* script;  // given with --script when not null
    int status;
    std::string err;     // standard error, {script} the script's path
    bool station_time;   // a last line "simulated bench: station time ..." follows err
  };
  // Expected messages keep {dir} and {script} as placeholders; fill puts in the real paths before
  // comparing.
  const Case cases[] = {
      // Options.
      {"--no-such-option", nullptr, 2, "R7650_cal: unknown option '--no-such-option'; the options are " + forms + "\n",
       false},
      {"stray", nullptr, 2, "R7650_cal: unexpected argument 'stray'; the program takes options only: " + forms + "\n",
       false},
      {"--script", nullptr, 2, "R7650_cal: --script needs a file: --script FILE\n", false},
      {"--script '{dir}/none.txt'", nullptr, 2, "R7650_cal: --script '{dir}/none.txt': there is no such file\n", false},
      {"--script={dir}", nullptr, 2, "R7650_cal: --script '{dir}': it is a directory, not a file\n", false},
      {"--sim=yes", nullptr, 2, "R7650_cal: --sim takes no value: '--sim=yes'\n", false},
      {"--bench '{dir}/bench.txt'", "quit\n", 2,
       "R7650_cal: --bench '{dir}/bench.txt' needs --sim: the bench options are those of the simulated bench\n", false},
      {"--virtual-time --real-time", nullptr, 2,
       "R7650_cal: --virtual-time and --real-time exclude each other; give one of them\n", false},
      {"--sim --list-controls", nullptr, 0, "", false},
      // Lines that do not parse: nothing runs.
      {"", "press\n", 2, "R7650_cal: {script}:1: press needs a callback name: press CALLBACK\n", false},
      {"--sim", "# comment\nfrobnicate 1\n", 2,
       "R7650_cal: {script}:2: unknown action 'frobnicate'; the actions are press CALLBACK, close PANEL, set PANEL "
       "CONTROL VALUE, check PANEL CONTROL INDEX on|off, key PANEL CONTROL KEY, answer TITLE REPLY, when TEXT, quit\n",
       false},
      {"", "close first\n", 2, "R7650_cal: {script}:1: 'first' is not a panel number: close PANEL\n", false},
      // Actions the program refuses: the script stops there.
      {"", "press NoSuchCallback\npress Info\n", 2,
       "R7650_cal: {script}:1: no control is bound to callback 'NoSuchCallback' (R7650_cal --list-controls lists the "
       "callbacks); the script stops here\n",
       false},
      {"", "close 9\n", 2,
       "R7650_cal: {script}:1: no panel 9 is loaded (R7650_cal --list-controls lists the panels); the script stops "
       "here\n",
       false},
      {"", "set 2 99 1\n", 2,
       "R7650_cal: {script}:1: panel 2 has no control 99 (R7650_cal --list-controls lists the controls); the script "
       "stops here\n",
       false},
      {"--sim", "press Info\nset 2 7 lots\npress HideSetupPanel\n", 2,
       "R7650_cal: {script}:2: 'lots' is not a value for control 7 of panel 2 (number \"Power Offset (dB)\"), which "
       "takes set 2 7 NUMBER; the script stops here\n",
       false},
      {"", "press Info\nset 2 3 13.5\npress HideSetupPanel\n", 2,
       "R7650_cal: {script}:2: '13.5' is not a value for control 3 of panel 2 (number \"Power Meter GPIB Address\"), "
       "which takes set 2 3 WHOLE-NUMBER; the script stops here\n",
       false},
      {"", "press Info\nset 2 2 E9999\npress HideSetupPanel\n", 2,
       "R7650_cal: {script}:2: 'E9999' is not a value for control 2 of panel 2 (ring \"Power Meter\"), which takes "
       "set 2 2 LABEL|VALUE [None=0, E4417=4417, E4418=4418, E4419=4419, N1912=1912, Gigatronics 8652=8652, Anritsu "
       "24xx=2438, Boonton 4532=4532, R&S NRP=1000]; the script stops here\n",
       false},
      {"", "set 1 9 maybe\n", 2,
       "R7650_cal: {script}:1: 'maybe' is not a value for control 9 of panel 1 (switch \"Verbose log\"), which takes "
       "set 1 9 on|off; the script stops here\n",
       false},
      {"", "set 3 2 on\n", 2,
       "R7650_cal: {script}:1: control 2 of panel 3 (check list \"Bands\") takes check, not set: check 3 2 INDEX "
       "on|off; the script stops here\n",
       false},
      {"", "check 1 9 0 on\n", 2,
       "R7650_cal: {script}:1: control 9 of panel 1 (switch \"Verbose log\") takes set, not check: set 1 9 on|off; "
       "the script stops here\n",
       false},
      {"", "check 3 2 13 on\n", 2,
       "R7650_cal: {script}:1: control 2 of panel 3 (check list \"Bands\") has no item 13, only 0 to 12: check 3 2 "
       "INDEX on|off; the script stops here\n",
       false},
      {"", "set 1 15 1\n", 2,
       "R7650_cal: {script}:1: control 15 of panel 1 (button \"Calibrate\") takes press, not set: press "
       "CalibrateSynth; the script stops here\n",
       false},
      {"", "set 1 8 text\n", 2,
       "R7650_cal: {script}:1: control 8 of panel 1 (text box \"Status\") is only read: no action works it; the "
       "script stops here\n",
       false},
      {"", "press Info\nwhen Never shown\npress HideSetupPanel\n", 2,
       "R7650_cal: {script}:2: \"Never shown\" was never shown; the script stops here\n", false},
      // A run that worked the bench before its script stopped.
      {"--sim", "press InitAll\nset 2 7 lots\n", 2,
       "R7650_cal: {script}:2: 'lots' is not a value for control 7 of panel 2 (number \"Power Offset (dB)\"), which "
       "takes set 2 7 NUMBER; the script stops here\n",
       true},
      // Scripts that do what they say.
      {"", "press Info\npress HideSetupPanel\nquit\n", 0, "", false},
      {"--sim", "press InitAll\nquit\n", 0, "", true},
  };
  // Each key is replaced everywhere, searching again from the start after each replacement; the
  // loop ends because neither path contains a brace placeholder. For example, "--script
  // '{dir}/none.txt'" becomes the directory's path followed by /none.txt.
  auto fill = [&](std::string text) {
    const std::pair<std::string, std::string> keys[] = {{"{dir}", dir.string()}, {"{script}", script}};
    for (const auto& [key, value] : keys)
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
  };
  // Standard error goes to this file so that r.out holds standard output only.
  const std::string err_file = (dir / "stderr.txt").string();
  // Cases with a null script neither rewrite the script file nor pass --script.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " / " + (c.script ? c.script : "no script"));
    std::string args = fill(c.args);
    if (c.script) {
      std::ofstream(script) << c.script;
      args += " --script '" + script + "'";
    }
    // The same two options as start, with this case's arguments after them.
    const ProgramRun r = run((dir / "R7650_cal").string(), "--headless --ui-trace " + args, err_file);
    std::ifstream in(err_file);
    // The file holds this run's standard error only, since the shell truncated it at the start.
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(r.status, c.status) << err;
    // The station time varies from run to run, so only its presence is checked. rfind finds its
    // last occurrence, its newline must be err's last character, and erase drops that line. In the
    // passing --sim case, err is exactly that one line and becomes empty.
    if (c.station_time) {
      const std::size_t last = err.rfind("simulated bench: station time ");
      // A fatal assertion: a case lacking the line ends the whole test here.
      ASSERT_NE(last, std::string::npos) << err;
      EXPECT_EQ(err.find('\n', last), err.size() - 1) << err;
      err.erase(last);
    }
    EXPECT_EQ(err, fill(c.err));
    // The scripts that fail before a later "press HideSetupPanel" show here that the action after
    // the failure was not performed.
    if (c.status != 0) {
      EXPECT_EQ(r.out.find("panel: hidden \"Setup\""), std::string::npos) << "ran on after the failure:\n" << r.out;
    }
  }
}
