// Replies of the R7650 that hold no number, struck through the bench (r7650_fault = garbage after
// N) at every phase of a run, in process and over a pseudo-terminal: no such reply becomes a
// register value, a calibration word or an attenuator state. The unit's EEPROM afterwards is
// compared with a clean run's: every word is the clean run's or the old one, a table left
// incomplete is named in a popup, and "Calibration Complete" stands only over whole tables.
#include <algorithm>
#include <optional>

#include "cal_bench.h"
#include "faults.h"
#include "instrument_steps.h"

using namespace calbench;

namespace {

// Two bands of two measurement frequencies and four grid points each, on rows the unit's
// firmware reads for the frequencies the verification tunes.
const char* kGarbagePlan =
    "2\n"
    "0 0 10 10 4 16 10 20 2 0 7792\n"
    "0 0 1000 25 4 90 1000 75 2 0 8036\n";
constexpr int kRows[2] = {16, 90};
constexpr int kPoints = 4;

// Where the garbage strikes: from the first command of the transcript (of a clean run) that
// `first` picks, whose reply is the first garbage one.
struct Phase {
  const char* name;
  std::function<std::size_t(const std::vector<std::string>&)> first;
  const char* popup;  // a popup that holds this text names the failed exchange
};

std::size_t nth_of(const std::vector<std::string>& t, const std::string& prefix, int n, std::size_t from = 0) {
  for (std::size_t i = from; i < t.size(); ++i)
    if (t[i].rfind(prefix, 0) == 0 && --n == 0) return i;
  ADD_FAILURE() << "no command '" << prefix << "'";
  return t.size();
}
std::size_t last_of(const std::vector<std::string>& t, const std::string& prefix, std::size_t before) {
  for (std::size_t i = std::min(before, t.size()); i-- > 0;)
    if (t[i].rfind(prefix, 0) == 0) return i;
  ADD_FAILURE() << "no command '" << prefix << "'";
  return 0;
}
std::size_t band1(const std::vector<std::string>& t) { return nth_of(t, "FREQ 1000.00MHz", 1); }

const Phase kPhases[] = {
    {"SetUp", [](const auto&) { return std::size_t{0}; },
     "UpdateSN: COM port 1: the R7650's reply '?#?garbage?#?' to 'r 11' holds no number"},
    {"Band0References", [](const auto& t) { return nth_of(t, "r 7", 1); },
     "CalibrateBand: band 0 at 10.00 MHz: the R7650's reply '?#?garbage?#?' to 'r 7' holds no number"},
    {"Band0FirstLevel", [](const auto& t) { return nth_of(t, "r 6", 1); },
     "CalibrateBand: band 0 at 10.00 MHz: the R7650's reply '?#?garbage?#?' to 'r 6' holds no number"},
    {"Band0LastLevel", [](const auto& t) { return last_of(t, "r 6", nth_of(t, "w #h82", 1)); },
     "CalibrateBand: band 0 at 30.00 MHz: the R7650's reply '?#?garbage?#?' to 'r 6' holds no number"},
    // Nothing is read while a table is written; the unit's answer after its last word is garbage:
    // band 0's words all reached the unit, but the run cannot tell, and says so.
    {"Band0Table", [](const auto& t) { return nth_of(t, "w #h82", 1); },
     "CalibrateBand: could not write the EEPROM table of band 0: the R7650 answered '?#?garbage?#?' to '*OPC?', "
     "not 1\\nThe EEPROM table of band 0 is incomplete: calibrate band 0 again."},
    {"Band1References", [](const auto& t) { return nth_of(t, "r 7", 1, band1(t)); },
     "CalibrateBand: band 1 at 1000.00 MHz: the R7650's reply '?#?garbage?#?' to 'r 7' holds no number"},
    {"Band1LastLevel", [](const auto& t) { return last_of(t, "r 6", nth_of(t, "w #h82", 4 * 64 + 1)); },
     "CalibrateBand: band 1 at 1075.00 MHz: the R7650's reply '?#?garbage?#?' to 'r 6' holds no number"},
    // From the verification's first setting on.
    {"Verification", [](const auto& t) { return nth_of(t, "POW 0.00", 1); },
     "VerifySelectedBands: setting the R7650 to 0 dBm: the R7650 answered '?#?garbage?#?' to '*OPC?', not 1"},
};

class GarbageReplies : public Station, public ::testing::WithParamInterface<bool> {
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

  // A calibration run with garbage from write after+1 on (no garbage: after < 0); what it printed.
  std::string calibrate(int after) {
    Start s;
    s.script = "press CalibrateSynth\n";
    s.plan = kGarbagePlan;
    if (after >= 0) {
      s.bench.r7650_fault = "garbage";
      s.bench.r7650_fault_after = after;
    }
    start(s);
    if (HasFatalFailure()) return "";
    for (int b = 0; b < 2; ++b)
      for (int p = 0; p < kPoints; ++p)
        for (int l = 0; l < 64; ++l) unit->set_eeprom_word(offset(b, p, l), kOldWord);
    unit->clear_transcript();
    return run();
  }
  static std::uint32_t offset(int band, int point, int level) {
    return static_cast<std::uint32_t>((kRows[band] + point) * 128 + 2 * level);
  }
  std::vector<std::uint16_t> table(int band) const {
    std::vector<std::uint16_t> w;
    for (int p = 0; p < kPoints; ++p)
      for (int l = 0; l < 64; ++l) w.push_back(unit->eeprom_word(offset(band, p, l)));
    return w;
  }

 private:
  std::string saved_wire_;
};

TEST_P(GarbageReplies, AtEveryPhaseNoWrongWordAndNoFalseCompletion) {
  const std::string clean_out = calibrate(-1);
  ASSERT_NE(clean_out.find("Calibration Complete\n"), std::string::npos) << clean_out;
  ASSERT_NE(clean_out.find("popup: Verification: R7650 passed verification"), std::string::npos) << clean_out;
  const std::vector<std::string> transcript = sent();
  const std::vector<std::uint16_t> clean[2] = {table(0), table(1)};
  for (const std::vector<std::uint16_t>& t : clean)
    ASSERT_EQ(std::count(t.begin(), t.end(), kOldWord), 0) << "the clean run left a table incomplete";

  for (const Phase& phase : kPhases) {
    SCOPED_TRACE(phase.name);
    const std::size_t first = phase.first(transcript);
    ASSERT_LT(first, transcript.size());
    TearDown();
    SetUp();
    const std::string out = calibrate(static_cast<int>(first));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(out.find(std::string("popup: Error: ") + phase.popup), std::string::npos) << out;
    EXPECT_EQ(out.find("passed verification"), std::string::npos) << out;
    EXPECT_EQ(r7650::last_verdict(), r7650::Verdict::failed);
    bool all_clean = true;
    for (int b = 0; b < 2; ++b) {
      const std::vector<std::uint16_t> now = table(b);
      int wrong = 0, old = 0;
      for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i] == kOldWord) ++old;
        else if (now[i] != clean[b][i]) ++wrong;
      }
      EXPECT_EQ(wrong, 0) << "band " << b << ": words no clean run writes";
      all_clean = all_clean && wrong == 0 && old == 0;
      // A table written in part is named.
      if (old > 0 && old < static_cast<int>(now.size())) {
        EXPECT_NE(out.find(StrPrintfC("The EEPROM table of band %d is incomplete", b)), std::string::npos) << out;
      }
    }
    if (!all_clean) {
      EXPECT_EQ(out.find("Calibration Complete"), std::string::npos) << out;
    }
    // The set-up that got no serial number is not verified.
    if (first == 0) {
      EXPECT_EQ(out.find("Instrument setup has been verified"), std::string::npos) << out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bench, GarbageReplies, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "OverAPty" : "InProcess"; });

// Every reply of the unit is the one set, but the answer to "*IDN?", with which the program puts
// the line in step after a failed exchange.
class OneReply : public sim::WrappedInstrument {
 public:
  using WrappedInstrument::WrappedInstrument;
  std::string bytes;
  std::optional<sim::Output> read(sim::Port port) override {
    auto out = inner_->read(port);
    if (out && out->bytes.rfind("Zorvane,", 0) != 0) out->bytes = bytes;
    return out;
  }
};

// ZorvaneR7650 on each kind of reply that holds no number: the exchange fails with a text naming
// the reply and the command, nothing becomes a value, a code or a state, and the next query puts
// the line in step first.
TEST(ZorvaneReplies, AReplyWithoutANumberIsAFailedExchange) {
  platform::ui::testing::reset();
  platform::visa::reset_sessions();
  sim::bench().reset();
  sim::r7650::register_devices();
  std::string why;
  auto inner = sim::bench().instrument("r7650", &why);
  ASSERT_TRUE(inner) << why;
  auto unit = sim::bench().get<sim::r7650::Unit>("r7650");
  auto faulty = std::make_shared<OneReply>(inner);
  sim::bench().attach("garbled", faulty);
  ASSERT_TRUE(platform::visa::use_map_text("ASRL*::INSTR = sim:garbled\n"));
  SynthRecord rec{};
  rec.comPort = 1;
  ForgetSynthLines();
  ASSERT_EQ(InitSynth(&rec), 0);

  struct Reply {
    const char* bytes;
    std::optional<int> value;  // what the reply holds; none: no number
    const char* shown;         // the reply as the fault text shows it
  };
  const Reply replies[] = {
      {"\x15#?garbage?#\x7f\n", std::nullopt, "?#?garbage?#?"},
      {"\n", std::nullopt, ""},
      {" \r\n", std::nullopt, " "},
      {"12abc\n", std::nullopt, "12abc"},
      {"1.5\n", std::nullopt, "1.5"},
      {"0x10\n", std::nullopt, "0x10"},
      {"99999999999\n", std::nullopt, "99999999999"},
      {"  8036 \r\n", 8036, ""},
      {"\t65535\n", 65535, ""},
  };
  for (const Reply& r : replies) {
    SCOPED_TRACE(bus::shown(r.bytes));
    faulty->bytes = r.bytes;
    unit->clear_transcript();
    int count = -1, value = -1, sn = -1;
    std::uint16_t code = 99;
    int state = 7, flag = 5;
    const int reg = ReadSynthRegister(&rec, &count, 6, &value);
    const int s = ReadSN(&rec, &sn);
    const int v = Get_VVA(&rec, &code);
    const int d = Get_DATT_State(&rec, 1, &state);
    const int on = TurnOnDatt20(&rec, &flag);
    if (r.value) {
      EXPECT_EQ(reg, 0);
      EXPECT_EQ(value, *r.value);
      EXPECT_EQ(s, 0);
      EXPECT_EQ(sn, *r.value);
      EXPECT_EQ(v, 0);
      EXPECT_EQ(code, *r.value & 0x3FFF);
      EXPECT_EQ(d, 0);
      EXPECT_EQ(state, *r.value & 1);
      EXPECT_EQ(on, 0);
      EXPECT_EQ(flag, 1);
    } else {
      EXPECT_EQ(reg, -1);
      EXPECT_EQ(value, 0);
      EXPECT_EQ(s, -1);
      EXPECT_EQ(sn, 0);
      EXPECT_EQ(v, -1);
      EXPECT_EQ(code, 99);
      EXPECT_EQ(d, -1);
      EXPECT_EQ(state, 7);
      EXPECT_EQ(on, -1);
      EXPECT_EQ(flag, 5);  // register 7 was not written: the record stays
      EXPECT_EQ(std::string(SynthFaultText()),
                std::string("the R7650's reply '") + r.shown + "' to 'r 7' holds no number");
      // Each query after a failed one asked "*IDN?" first (the first too but in the first row).
      const auto sent = unit->transcript();
      EXPECT_EQ(std::count(sent.begin(), sent.end(), "*IDN?\n"), &r == replies ? 4 : 5);
      EXPECT_FALSE(SynthLineInStep(&rec));
    }
    // "*OPC?" is done only when answered 1 in full.
    int done = -1;
    EXPECT_EQ(WaitCommand(&rec, &done), -1);
    faulty->bytes = "1\n";
    EXPECT_EQ(WaitCommand(&rec, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(SynthLineInStep(&rec));
    faulty->bytes = "1 ok\n";
    EXPECT_EQ(WaitCommand(&rec, &done), -1);
    EXPECT_EQ(std::string(SynthFaultText()), "the R7650 answered '1 ok' to '*OPC?', not 1");
  }
  EXPECT_TRUE(platform::ui::popup_log().empty());
  CloseSynth(&rec);
  platform::visa::reset_sessions();
  platform::visa::reload();
}

}  // namespace
