// One late answer of the R7650 (r7650 = late=line:N: the reply to the N-th line comes after the
// program's read of it timed out, with the program's next line, ahead of that line's own reply)
// at every phase of a run, in process and over a pseudo-terminal. The step that waited fails;
// the late answer answers nothing else: the operator's next set-up finds the right serial
// number, the next run calibrates and verifies, and every table ends as a clean run writes it.
#include <algorithm>
#include <cmath>

#include "cal_bench.h"

using namespace calbench;

namespace {

// Two bands of four grid points each, measured at two of them: 10 and 30 MHz on rows 16 and 18,
// 1000 and 1075 MHz on rows 90 and 93.
const char* kLatePlan =
    "2\n"
    "0 0 10 10 4 16 10 20 2 0 7792\n"
    "0 0 1000 25 4 90 1000 75 2 0 8036\n";
constexpr int kLateRows[2] = {16, 90};
struct MeasuredRow {
  int band, row;
  double f_mhz;
};
constexpr MeasuredRow kMeasuredRows[] = {{0, 16, 10.0}, {0, 18, 30.0}, {1, 90, 1000.0}, {1, 93, 1075.0}};

std::size_t index_of(const std::vector<std::string>& t, const std::string& prefix, int n = 1, std::size_t from = 0) {
  for (std::size_t i = from; i < t.size(); ++i)
    if (t[i].rfind(prefix, 0) == 0 && --n == 0) return i;
  ADD_FAILURE() << "no command '" << prefix << "'";
  return t.size();
}
std::size_t opc_after(const std::vector<std::string>& t, std::size_t i) { return index_of(t, "*OPC?", 1, i); }

const std::string kTimeout = "(Timeout expired before the operation completed.)";

struct LatePhase {
  const char* name;
  // The query answered late, in a clean run's transcript.
  std::function<std::size_t(const std::vector<std::string>&)> query;
  const char* script;             // the first action meets the late answer
  std::vector<std::string> sees;  // in this order
};

const LatePhase kLatePhases[] = {
    {"SetUp", [](const auto&) { return std::size_t{0}; }, "press InitAll\npress InitAll\npress CalibrateSynth\n",
     {"popup: Error: UpdateSN: COM port 1: the R7650 did not answer 'r 11' " + kTimeout + "\\n\n",
      "popup: Error: Could not setup all hardware\\n\n", "Found Serial Number 10234\n",
      "popup: Done: Instrument setup has been verified\\n\n", "Calibration Complete\n"}},
    {"BandStart", [](const auto& t) { return opc_after(t, index_of(t, "FREQ 1000.00MHz")); },
     "press CalibrateSynth\npress CalibrateSynth\n",
     {"Calibrating band 1 ...\n",
      "popup: Error: CalibrateBand: band 1 at 1000.00 MHz: the R7650 did not answer '*OPC?' " + kTimeout + "\\n\n",
      "popup: Error: Calibrate: could not complete calibration\n", "Calibration Complete\n"}},
    {"LevelSearch", [](const auto& t) { return index_of(t, "r 6", 3); }, "press CalibrateSynth\npress CalibrateSynth\n",
     {"popup: Error: CalibrateBand: band 0 at 10.00 MHz: the R7650 did not answer 'r 6' " + kTimeout + "\\n\n",
      "popup: Error: Calibrate: could not complete calibration\n", "Calibration Complete\n"}},
    {"EepromPhase", [](const auto& t) { return opc_after(t, index_of(t, "w #h82")); },
     "press CalibrateSynth\npress CalibrateSynth\n",
     {"Begin write to EEPROM for buffer 0....wait\n",
      "popup: Error: CalibrateBand: could not write the EEPROM table of band 0: the R7650 did not answer '*OPC?' " +
          kTimeout + "\\nThe EEPROM table of band 0 is incomplete: calibrate band 0 again.\\n\n",
      "popup: Error: Calibrate: could not complete calibration\n", "Calibration Complete\n"}},
    // The band whose frequency was not confirmed fails; the next one is verified as it is.
    {"Verification", [](const auto& t) { return opc_after(t, index_of(t, "FREQ 30.00MHz", 1, index_of(t, "POW 0.00"))); },
     "press CalibrateSynth\npress Ok_to_recal\npress InitAll\n",
     {"Calibration Complete\n", "Band 0 failed verification freq = 30.00: the R7650 did not answer '*OPC?' " + kTimeout,
      "Band 1 passed verification\n", "popup: Verification: panel [x] Calband 0 [ ] Calband 1\n",
      "Calibrating band 0 ...\n", "Band 1 passed verification\n"}},
    {"SwitchOff",
     [](const auto& t) {
       const std::size_t pow = index_of(t, "POW 0.00");
       std::size_t off = pow;
       for (std::size_t i = pow; i < t.size(); ++i)
         if (t[i].rfind("OUTP:STAT OFF", 0) == 0) off = i;
       return opc_after(t, off);
     },
     "press CalibrateSynth\npress InitAll\npress Verify\n",
     {"Band 1 passed verification\n",
      "popup: Error: VerifySelectedBands: switching the R7650's output off: the R7650 did not answer '*OPC?' " +
          kTimeout + "\\nIts output may still be on.\\n\n",
      "Found Serial Number 10234\n", "Band 1 passed verification\n"}},
};

class LateAnswers : public Station, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      if (const char* w = std::getenv("LIBGPIB_VISA_SIM_WIRE")) saved_wire_ = w;
      ::setenv("LIBGPIB_VISA_SIM_WIRE", "pty", 1);
    }
    Station::SetUp();
  }
  void TearDown() override {
    Station::TearDown();
    if (GetParam()) {
      if (saved_wire_.empty()) ::unsetenv("LIBGPIB_VISA_SIM_WIRE");
      else ::setenv("LIBGPIB_VISA_SIM_WIRE", saved_wire_.c_str(), 1);
    }
  }

  // The script on a fresh station, the reply to line `late` (from 1; 0: none) late; what it printed.
  std::string operate(const std::string& script, std::size_t late) {
    Start s;
    s.script = script;
    s.plan = kLatePlan;
    if (late > 0) s.bench.r7650_options = "late=line:" + std::to_string(late);
    start(s);
    if (HasFatalFailure()) return "";
    for (int b = 0; b < 2; ++b)
      for (int w = 0; w < 4 * 64; ++w) unit->set_eeprom_word(word_offset(b, w), kOldWord);
    unit->clear_transcript();
    return run();
  }
  static std::uint32_t word_offset(int band, int word) {
    return static_cast<std::uint32_t>(kLateRows[band] * 128 + 2 * word);  // rows of 64 words
  }
  // Words of the tables that are old, or that do not give their level on the unit at a measured
  // frequency (a searched level's word: neither mindac nor 0xFFFF).
  int wrong_words() const {
    int wrong = 0;
    for (const std::uint16_t w : tables()) wrong += w == kOldWord;
    for (const MeasuredRow& m : kMeasuredRows)
      for (int level = 0; level < CAL_LEVELS; ++level) {
        const std::uint16_t w = unit->eeprom_word(static_cast<std::uint32_t>(m.row * 128 + 2 * level));
        if (w == kOldWord || w == 0xFFFF || w == caltable[m.band].mindac) continue;
        const int bits = ((w & 0x8000) ? 1 : 0) | ((w & 0x4000) ? 2 : 0);
        const double p = unit->model().output_dbm(m.f_mhz, w & 0x3FFF, bits);
        if (std::abs(p - (27.0 - level)) > 0.3) {
          ADD_FAILURE() << "row " << m.row << " level " << level << ": word " << w << " gives " << p << " dBm";
          ++wrong;
        }
      }
    return wrong;
  }
  std::vector<std::uint16_t> tables() const {
    std::vector<std::uint16_t> w;
    for (int b = 0; b < 2; ++b)
      for (int i = 0; i < 4 * 64; ++i) w.push_back(unit->eeprom_word(word_offset(b, i)));
    return w;
  }

 private:
  std::string saved_wire_;
};

TEST_P(LateAnswers, AtEveryPhaseTheStepFailsAndNothingElseTakesIt) {
  const std::string clean_out = operate("press CalibrateSynth\n", 0);
  ASSERT_NE(clean_out.find("popup: Verification: R7650 passed verification"), std::string::npos) << clean_out;
  const std::vector<std::string> transcript = sent();
  const std::vector<std::uint16_t> clean = tables();
  ASSERT_EQ(std::count(clean.begin(), clean.end(), kOldWord), 0);
  ASSERT_EQ(std::count(transcript.begin(), transcript.end(), "*IDN?\n"), 0) << "no line is put in step in a clean run";

  for (const LatePhase& phase : kLatePhases) {
    SCOPED_TRACE(phase.name);
    const std::size_t late = phase.query(transcript);
    ASSERT_LT(late, transcript.size());
    TearDown();
    SetUp();
    const std::string out = operate(phase.script, late + 1);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(unit->answered_late()) << "the late answer never went out";
    EXPECT_TRUE(shown_in_order(out, phase.sees));
    // Nothing took the late answer for its own: no serial number but the unit's, no reply shifted
    // onto another query, one verdict that passed, at the end, and every table as a clean run's.
    EXPECT_EQ(count_of(out, "Found Serial Number "), count_of(out, "Found Serial Number 10234\n")) << out;
    EXPECT_EQ(out.find("the R7650 answered"), std::string::npos) << out;
    EXPECT_EQ(out.find("holds no number"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "R7650 passed verification"), 1) << out;
    EXPECT_GT(out.find("popup: Verification: R7650 passed verification"), out.find(phase.sees.back())) << out;
    EXPECT_EQ(r7650::last_verdict(), r7650::Verdict::passed);
    EXPECT_EQ(wrong_words(), 0);
    // The line was put in step once, after the failed exchange.
    const std::vector<std::string> t = unit->transcript();
    EXPECT_EQ(std::count(t.begin(), t.end(), "*IDN?\n"), 1);
    EXPECT_TRUE(unit->errors().empty()) << unit->errors().front();
  }
}

INSTANTIATE_TEST_SUITE_P(Bench, LateAnswers, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "OverAPty" : "InProcess"; });

}  // namespace
