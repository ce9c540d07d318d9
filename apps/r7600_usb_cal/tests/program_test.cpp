// The program driven by operator scripts on the simulated station: the power-meter set-up and its
// sensor check, a whole calibration, and the ways a run ends early.
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "popups.h"
#include "r7600_station.h"
#include "sim_r7600.h"

using namespace r7600_station;
using V = std::vector<std::string>;

namespace {

bool contains(const V& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Whether the meter's session is closed (a write to it is refused).
bool meter_closed() {
  // A closed session is recognised only by viWrite returning VI_ERROR_INV_OBJECT for a five-byte
  // "*CLS\n"; any other status, an I/O error included, counts as open.
  ViUInt32 n = 0;
  return viWrite(pm.handle, "*CLS\n", 5, &n) == VI_ERROR_INV_OBJECT;
}

// Adds nothing to Station; the tests below run on its fixture under the name Program.
class Program : public Station {};

}  // namespace

TEST_F(Program, SensorMustCover700To8000Mhz) {
  struct Case {
    double fmin, fmax;
    bool passes;
  };
  // Both limits are inclusive: a sensor reaching exactly 700 and 8000 passes, while missing either
  // end by a fraction (700.5 or 7999.9) fails.
  const Case cases[] = {{10, 18000, true}, {700, 8000, true}, {1000, 18000, false}, {10, 6000, false},
                        {700.5, 8000, false}, {10, 7999.9, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fmin) + " to " + std::to_string(c.fmax));
    start();
    // With the bus off the meter is not asked: its limits are the ones given here.
    gGpib = 0;
    pm.fmin[1] = c.fmin;
    pm.fmax[1] = c.fmax;
    // A pass gives 0 and the set-up popup alone; a failure gives -1, the two error popups and a
    // closed meter session.
    EXPECT_EQ(SetupInstruments(), c.passes ? 0 : -1);
    if (c.passes) {
      EXPECT_EQ(popups(), V{kSetupPopup});
    } else {
      EXPECT_EQ(popups(), (V{"Error: GetInstrumentInfo: Power sensor frequency range will not support calibration\n",
                             "Error: SetupInstruments: Could not identify all GPIB instruments"}));
      EXPECT_TRUE(meter_closed());
    }
    // The bus is switched back on before TearDown, so the next case's start() begins from the
    // usual state.
    gGpib = 1;
    TearDown();
  }
}

TEST_F(Program, ASixGigahertzSensorStopsTheRunBeforeAnythingIsSent) {
  // The bench gives the meter an E9301A sensor, and the run stops at set-up: after the Found popup
  // come the two set-up errors and the hardware popup, with no word or EEPROM write reaching the
  // unit.
  start("meter = e4418b?sensor1=E9301A", "press Init\npress CalibrateSynth\n");
  run();
  EXPECT_EQ(popups(), (V{kFoundPopup, "Error: GetInstrumentInfo: Power sensor frequency range will not support calibration\n",
                         "Error: SetupInstruments: Could not identify all GPIB instruments",
                         "Error: Could not setup all hardware,\ncheck instrument selection on \nATE setup window\n"}));
  EXPECT_TRUE(meter_closed());
  EXPECT_TRUE(unit()->words().empty());
  EXPECT_EQ(unit()->eeprom_writes(), 0u);
}

TEST_F(Program, AWholeCalibrationLevelsEverySlot) {
  start("", "press Init\nanswer Confirm yes\npress CalibrateSynth\npress Quit\n");
  run();
  V shown = popups();
  EXPECT_EQ(shown, (V{kFoundPopup, kSetupPopup, test_support::popup(2).title + ": " + test_support::popup(2).text,
                      kCompletePopup}));
  ASSERT_EQ(test_support::popup(2).title, "Confirm");
  EXPECT_EQ(unit()->refused_eeprom_writes(), 0u);

  using sim::r7600::R7600;
  int checked = 0;
  for (int band = 0; band < CAL_BANDS; ++band) {
    SCOPED_TRACE("band " + std::to_string(band));
    // Slots per band are (stop - start) / step + 1, so a band from 700 to 1000 with step 100 has 4
    // slots.
    const int slots = (stoparr[band] - startarr[band]) / step + 1;
    const int first_column = AttenTable::Column(powarr[band]);
    for (int s = 0; s < slots; ++s) {
      const int slot = startarr[band] + step * s;
      // Each slot is measured at its middle, slot + step / 2, unless its band has a single slot,
      // and never above 8000: slot 7950 with step 100 gives 8000, not 8000 plus anything.
      const int tuned = std::min(slots == 1 ? slot : slot + step / 2, 8000);
      const double top = R7600::output_power_dbm(tuned, 0), bottom = R7600::output_power_dbm(tuned, 63);
      for (int c = first_column; c < AttenTable::kColumns; ++c) {
        // Column c targets 21.5 - 0.5c dBm, so column 0 is 21.5 and column 3 is 20.0.
        const double target = 21.5 - 0.5 * c;
        const int code = table(slot, c);
        // Codes run from 0, the top of the unit's reach, to 63, its bottom; anything larger is
        // outside what output_power_dbm is probed over here.
        ASSERT_LE(code, 63) << slot << " column " << c;
        // Targets within 0.2 dB of either end of the reach are skipped; the rest must land within
        // 0.4 dB.
        if (target > top - 0.2 || target < bottom + 0.2) continue;  // out of the attenuator's reach
        EXPECT_NEAR(R7600::output_power_dbm(tuned, code), target, 0.4) << "slot " << slot << " column " << c;
        ++checked;
      }
      // The columns above the first levelled one: filled down from its code, zero past that.
      const int k0 = table(slot, first_column);
      // Columns before the first levelled one count down by one per column, floored at 0: with k0
      // = 5 and first_column 3, columns 0 to 2 hold 2, 3 and 4.
      for (int c = 0; c < first_column; ++c)
        EXPECT_EQ(table(slot, c), std::max(0, k0 - (first_column - c))) << "slot " << slot << " column " << c;
    }
  }
  // More than 4640 points must have been in reach and checked, so the skip above cannot leave the
  // test nearly empty.
  EXPECT_GT(checked, 116 * 40);
  // The run ends with RF off; Quit returns the unit to local operation.
  auto w = unit()->words();
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(w[w.size() - 2], 0x00000050u);
  EXPECT_EQ(w.back(), 0x00000060u);
  EXPECT_FALSE(unit()->remote());
  EXPECT_FALSE(unit()->rf_on());
}

TEST_F(Program, InPiecesTheRunSendsAndWritesWhatItDoesWhole) {
  // Every reply of the unit cut at random points, its pieces a moment apart.
  std::vector<std::uint32_t> words;
  std::vector<std::uint8_t> eeprom;
  V shown;
  for (const char* bench : {"r7600.pieces = no", "r7600.pieces = 3"}) {
    SCOPED_TRACE(bench);
    start(bench, "press Init\nanswer Confirm yes\npress CalibrateSynth\n");
    run();
    // The first bench, its replies whole, gives the reference; the run in pieces must then send
    // the same words, leave the same EEPROM and show the same popups.
    if (words.empty()) {
      words = unit()->words();
      eeprom = unit()->eeprom();
      shown = popups();
      EXPECT_TRUE(contains(shown, kCompletePopup));
    } else {
      EXPECT_EQ(unit()->words(), words);
      EXPECT_TRUE(unit()->eeprom() == eeprom);
      EXPECT_EQ(popups(), shown);
    }
    EXPECT_EQ(platform::exit_status(), 0);
    // Each bench's run is torn down before the next start(), so the second starts on a fresh
    // station.
    TearDown();
  }
}

TEST_F(Program, AnsweringNoWritesNothing) {
  start("", "press Init\nanswer Confirm no\npress CalibrateSynth\n");
  run();
  EXPECT_EQ(unit()->eeprom_writes(), 0u);
  EXPECT_EQ(unit()->refused_eeprom_writes(), 0u);
  // Answering no leaves the unit remote, with RF on and calibration enabled, after just three
  // words.
  EXPECT_TRUE(unit()->rf_on());
  EXPECT_TRUE(unit()->remote());
  EXPECT_TRUE(unit()->cal_enabled());
  EXPECT_FALSE(contains(popups(), kCompletePopup));
  EXPECT_EQ(unit()->words(), (std::vector<std::uint32_t>{0x460, 0x660, 0x150}));
}

TEST_F(Program, EachRunClosesTheMeterSessionOfTheRunBefore) {
  start("", "press Init\nanswer Confirm no\npress CalibrateSynth\n");
  run();
  const ViSession first = pm.handle;
  ASSERT_GT(first, 0);
  platform::ui::queue_answer("Confirm", "no");
  // A second CalibrateSynth press, called directly, with its Confirm answer queued first.
  CalibrateSynth(panelmain, MAIN_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
  ASSERT_NE(pm.handle, first);
  ViUInt32 n = 0;
  // The first run's session now refuses writes, while the new handle accepts them.
  EXPECT_EQ(viWrite(first, "*CLS\n", 5, &n), VI_ERROR_INV_OBJECT);
  EXPECT_FALSE(meter_closed());  // the new one is open
}

TEST_F(Program, TwoDevicesGiveTheOneDevicePopupAndOpenNothing) {
  start("r7600.devices = 2", "press Init\n");
  run();
  EXPECT_EQ(popups(), V{"Error: Please connect only one R7600 to the USB during calibration"});
  EXPECT_EQ(DeviceOpen(), 0);
  EXPECT_TRUE(unit()->words().empty());
}

TEST_F(Program, InitTwiceReopensWithoutListing) {
  start("", "press Init\npress Init\n");
  run();
  // Two Init presses show Found only once and leave the device open.
  EXPECT_EQ(popups(), V{kFoundPopup});
  EXPECT_EQ(DeviceOpen(), 1);
}

TEST_F(Program, ClosingThePanelSendsNoLocalWord) {
  start("", "press Init\nanswer Confirm no\npress CalibrateSynth\n");
  run();
  // Closing the panel leaves the unit remote; only Quit sends 0x60 as the last word and takes it
  // out of remote.
  PanelCallbacks(panelmain, EVENT_CLOSE, nullptr, 0, 0);
  EXPECT_TRUE(unit()->remote());
  Quit(panelmain, 0, EVENT_COMMIT, nullptr, 0, 0);
  EXPECT_FALSE(unit()->remote());
  EXPECT_EQ(unit()->words().back(), 0x00000060u);
}

TEST_F(Program, AbortedRunShowsNoCompletion) {
  // The bench silences the meter partway through the run.
  start("meter_fault = silent after 40", "press Init\nanswer Confirm yes\npress CalibrateSynth\n");
  run();
  V shown = popups();
  EXPECT_TRUE(contains(shown, "Error: LevelPowerLoop: Error measuring power\n"));
  EXPECT_FALSE(contains(shown, kCompletePopup));
  EXPECT_FALSE(unit()->rf_on());
  // The rows of band 0 were cleared; nothing of band 1 was touched.
  EXPECT_EQ(table(704, 0), 0xFF);
}

#ifdef R7600_CAL_EXE
// The program itself, headless on its own simulated bench.
namespace {
// status is the program's exit code, or -1 when popen failed or the child did not exit normally;
// out holds its stdout and stderr together.
struct ProgramRun {
  int status;
  std::string out;
};
// Writes the script, and the bench when one is given, into a directory named by this process's id,
// runs the executable headless on its simulation, and removes the directory afterwards; env goes
// before the command so the shell takes it as variable assignments for that run.
ProgramRun run_program(const std::string& script, const std::string& bench = "", const std::string& env = "") {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("r7600_prog_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "script.txt") << script;
  std::string cmd = env + " '" + std::string(R7600_CAL_EXE) + "' --headless --sim --script '" + (dir / "script.txt").string() + "'";
  if (!bench.empty()) {
    std::ofstream(dir / "bench.txt") << bench;
    cmd += " --bench '" + (dir / "bench.txt").string() + "'";
  }
  // stderr is merged into the pipe, so popups and errors reach out in the order they were written.
  cmd += " 2>&1";
  ProgramRun r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (p) {
    std::array<char, 4096> chunk;
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), p)) > 0) r.out.append(chunk.data(), n);
    int s = pclose(p);
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  }
  fs::remove_all(dir);
  return r;
}
}  // namespace

TEST(ProgramItself, CalibratesAndQuits) {
  // Once with the replies whole and once cut into pieces; both must complete band 4 and show the
  // completion popup.
  for (const char* bench : {"", "r7600.pieces = 1\n"}) {
    SCOPED_TRACE(bench);
    ProgramRun r = run_program("press Init\nanswer Confirm yes\npress CalibrateSynth\npress Quit\n", bench);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("popup: Done: Calibration complete, cycle R7600 power \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Band 4 cal complete.....\n"), std::string::npos) << r.out;
  }
}

TEST(ProgramItself, AFailedCalibrationExitsOne) {
  // The unit turns deaf partway through, so the run times out, never completes, and exits 1.
  ProgramRun r = run_program("press Init\nanswer Confirm yes\npress CalibrateSynth\npress Quit\n",
                             "r7600.fault = deaf after 500\n");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("popup: TIME OUT: ACK NOT RECEIVED\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Calibration complete"), std::string::npos) << r.out;
}

TEST(ProgramItself, AProductIdSettingThatIsNoneIsRefusedAtStartUp) {
  ProgramRun r = run_program("press Init\npress Quit\n", "", "R7600_USB_PRODUCT_ID=0x60zz");
  // A malformed product id ends start-up with status 255, and the whole output is that one popup
  // and its default answer.
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_EQ(r.out,
            "popup: Error: R7600_USB_PRODUCT_ID '0x60zz' is not a USB product id (0 to 0xFFFF, hex with 0x or decimal)\n"
            "answer: ok (default)\n");
}

TEST(ProgramItself, TwoDevicesOnTheBench) {
  ProgramRun r = run_program("press Init\npress Quit\n", "r7600.devices = 2\n");
  // Two devices refuse the calibration link yet the program still quits with 0, never having shown
  // Found.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("popup: Error: Please connect only one R7600 to the USB during calibration\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Found R7600"), std::string::npos) << r.out;
}
#endif
