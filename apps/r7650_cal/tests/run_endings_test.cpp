// How runs end: the unit the operator chose (Init All between two units on two ports, and after a
// line that was lost), a table written only when its words have reached the unit (a line that
// goes with words still queued, over a pseudo-terminal, every time; a drain that fails), a last
// word that matches the verdict (a fault at the final switch-off), and "Calibration Complete" only
// for work done (levels not reached, no band selected).
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <regex>

#include "cal_bench.h"
#include "r7650_pty.h"
#include "transport.h"
#include "visa_sessions.h"

using namespace calbench;

namespace {

// A map like the station's, with the generator's COM ports as given.
std::string station_map(const std::string& asrl) {
  return asrl + "GPIB*::13::* = sim:station.meter\nGPIB*::13 = sim:station.meter\nDAQ::1 = sim\n";
}

// One band of 24 grid points (a table of 1536 words) measured at two of them.
const char* kOneBandPlan = "1\n0 0 10 10 24 16 10 20 2 0 7792\n";

int erased_words_left(const sim::r7650::Unit& u, int first_row, int rows) {
  int n = 0;
  for (int row = first_row; row < first_row + rows; ++row)
    for (int s = 0; s < 64; ++s)
      if (u.eeprom_word(static_cast<std::uint32_t>(row * 128 + 2 * s)) == 0xFFFF) ++n;
  return n;
}

// The last popup shown (its line as printed), or empty.
std::string last_popup(const std::string& out) {
  const std::size_t at = out.rfind("popup: ");
  if (at == std::string::npos) return "";
  return out.substr(at, out.find('\n', at) - at);
}

// A transport that counts the bytes it passed on.
class CountedLine : public platform::visa::Transport {
 public:
  CountedLine(std::unique_ptr<platform::visa::Transport> inner, std::shared_ptr<std::atomic<std::uint64_t>> count)
      : inner_(std::move(inner)), count_(std::move(count)) {}
  ViStatus write(std::string_view b, bool end, std::size_t* n, const platform::visa::IoSettings& io) override {
    const ViStatus st = inner_->write(b, end, n, io);
    *count_ += *n;
    return st;
  }
  ViStatus read(std::deque<platform::visa::Chunk>& in, std::size_t wanted, ViUInt32 tmo,
                const platform::visa::IoSettings& io) override {
    return inner_->read(in, wanted, tmo, io);
  }
  ViStatus clear() override { return inner_->clear(); }
  void discard_reply() override { inner_->discard_reply(); }
  ViStatus flush_output(ViUInt32 tmo) override { return inner_->flush_output(tmo); }
  ViStatus configure(const platform::visa::IoSettings& io) override { return inner_->configure(io); }
  bool virtual_time() const override { return inner_->virtual_time(); }

 private:
  std::unique_ptr<platform::visa::Transport> inner_;
  std::shared_ptr<std::atomic<std::uint64_t>> count_;
};

// A meter that takes each command only once the generator has heard what was written to it
// before (its bridge runs on a thread of its own, and the program's waits take no real time).
class InStepMeter : public sim::WrappedInstrument {
 public:
  InStepMeter(std::shared_ptr<sim::Instrument> inner, std::function<void()> wait)
      : WrappedInstrument(std::move(inner)), wait_(std::move(wait)) {}
  sim::WriteStatus write(sim::Port port, std::string_view bytes, bool end) override {
    wait_();
    return inner_->write(port, bytes, end);
  }

 private:
  std::function<void()> wait_;
};

class RunEndings : public Station {
 protected:
  void TearDown() override {
    Station::TearDown();
    for (auto& b : bridges_) b->stop();
    bridges_.clear();
    if (serial_opener_) platform::visa::register_scheme("serial", serial_opener_);
    serial_opener_ = nullptr;
  }
  // The meter in step with the unit behind the last bridge.
  void meter_in_step() {
    auto count = std::make_shared<std::atomic<std::uint64_t>>(0);
    serial_opener_ = platform::visa::scheme_opener("serial");
    auto inner = serial_opener_;
    platform::visa::register_scheme("serial", [inner, count](const platform::visa::Resource& r,
                                                             const platform::visa::Target& t,
                                                             const platform::visa::IoSettings& io) {
      platform::visa::Opened o = inner(r, t, io);
      if (o.transport) o.transport = std::make_unique<CountedLine>(std::move(o.transport), count);
      return o;
    });
    sim::r7650::PtyBridge* bridge = bridges_.back().get();
    auto u = unit;
    auto wait = [bridge, u, count] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (bridge->bytes_taken() < *count && !u->unplugged() && std::chrono::steady_clock::now() < until)
        ::usleep(50);
    };
    sim::bench().attach("station.meter", std::make_shared<InStepMeter>(sim::bench().find("station.meter"), wait));
  }
  // The station's unit behind a pseudo-terminal of its own, as a USB adapter's port; its path.
  std::string on_a_pty(std::shared_ptr<sim::r7650::Unit> u) {
    bridges_.push_back(std::make_unique<sim::r7650::PtyBridge>(u));
    std::string err;
    EXPECT_TRUE(bridges_.back()->start(&err)) << err;
    return bridges_.back()->slave_path();
  }
  std::vector<std::unique_ptr<sim::r7650::PtyBridge>> bridges_;
  platform::visa::Opener serial_opener_;
};

// ---- Init All ------------------------------------------------------------------------------------

// Two units on COM1 and COM2: Init All opens the one the setup panel names now, says its serial
// number, and a run then speaks to it alone; no session is left behind.
TEST_F(RunEndings, InitAllBetweenTwoUnitsOnTwoPorts) {
  Start s;
  s.plan = kTwoBandPlan;
  start(s);
  ASSERT_FALSE(HasFatalFailure());
  std::string why;
  auto second = sim::bench().instrument("r7650?serial_number=4711", &why);
  ASSERT_TRUE(second) << why;
  auto unit2 = sim::bench().get<sim::r7650::Unit>("r7650");
  ASSERT_TRUE(unit2);
  ASSERT_NE(unit2, unit);
  sim::bench().put<sim::r7650::Unit>("r7650", unit);
  sim::bench().attach("unit2", second);
  ASSERT_TRUE(platform::visa::use_map_text(
      station_map("ASRL1::INSTR = sim:station.r7650\nASRL2::INSTR = sim:unit2\n")));

  auto init_all_on = [&](int port) {
    SetCtrlVal(setuphandle, SETUP_COM_PORT, port);
    unit->clear_transcript();
    unit2->clear_transcript();
    return captured([] { press(InitAll); });
  };
  std::string out = init_all_on(1);
  EXPECT_NE(out.find("Found Serial Number 10234\n"), std::string::npos) << out;
  const int sessions = test_support::open_visa_sessions();

  out = init_all_on(2);
  EXPECT_NE(out.find("Found Serial Number 4711\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("10234"), std::string::npos) << out;
  EXPECT_NE(out.find("popup: Done: Instrument setup has been verified"), std::string::npos) << out;
  EXPECT_TRUE(unit->transcript().empty()) << unit->transcript().front();
  EXPECT_EQ(unit2->transcript(), (std::vector<std::string>{"r 11\n"}));
  EXPECT_EQ(test_support::open_visa_sessions(), sessions);
  EXPECT_EQ(Synth[0].comPort, 2);

  // Init All again on the same port keeps the session.
  out = init_all_on(2);
  EXPECT_NE(out.find("Found Serial Number 4711\n"), std::string::npos) << out;
  EXPECT_EQ(test_support::open_visa_sessions(), sessions);

  // Back to COM1: a calibration there leaves COM2's unit alone.
  out = init_all_on(1);
  EXPECT_NE(out.find("Found Serial Number 10234\n"), std::string::npos) << out;
  out = captured([] { press(CalibrateSynth); });
  EXPECT_NE(out.find("popup: Verification: R7650 passed verification"), std::string::npos) << out;
  EXPECT_TRUE(unit2->transcript().empty());
  EXPECT_FALSE(unit->transcript().empty());
  EXPECT_EQ(test_support::open_visa_sessions(), sessions);
  sim::bench().detach("unit2");
}

// The adapter pulled and plugged back (its line on a new pseudo-terminal): the run on the old
// line fails, and Init All opens the port anew; the unit answers there.
TEST_F(RunEndings, InitAllReopensALineThatWasLost) {
  Start s;
  s.plan = kTwoBandPlan;
  start(s);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(platform::visa::use_map_text(station_map("ASRL1::INSTR = serial:" + on_a_pty(unit) + "\n")));
  std::string out = captured([] { press(InitAll); });
  ASSERT_NE(out.find("Found Serial Number 10234\n"), std::string::npos) << out;

  bridges_.front()->stop();  // pulled
  ASSERT_TRUE(platform::visa::use_map_text(station_map("ASRL1::INSTR = serial:" + on_a_pty(unit) + "\n")));
  // Init All at once, before any run found the line gone.
  out = captured([] { press(InitAll); });
  EXPECT_NE(out.find("Found Serial Number 10234\n"), std::string::npos) << out;
  EXPECT_NE(out.find("popup: Done: Instrument setup has been verified"), std::string::npos) << out;
  EXPECT_EQ(out.find("popup: Error"), std::string::npos) << out;

  // Pulled again, found gone by a verification, then Init All.
  bridges_.back()->stop();
  out = captured([] { press(Verify); });
  EXPECT_NE(out.find("(The connection to the instrument was lost."), std::string::npos) << out;
  EXPECT_FALSE(SynthSessionCurrent(&Synth[0]));
  ASSERT_TRUE(platform::visa::use_map_text(station_map("ASRL1::INSTR = serial:" + on_a_pty(unit) + "\n")));
  out = captured([] { press(InitAll); });
  EXPECT_NE(out.find("Found Serial Number 10234\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("popup: Error"), std::string::npos) << out;
  EXPECT_TRUE(SynthSessionCurrent(&Synth[0]));
  // The unit answers the verification (its table is still erased: it fails at every frequency).
  out = captured([] { press(Verify); });
  EXPECT_NE(out.find("Band 1 failed verification freq = 1000.00 power = "), std::string::npos) << out;
  EXPECT_EQ(out.find("popup: Error"), std::string::npos) << out;
}

// A failed Init All is the last word of a script until a set-up works again or a run starts; one
// that works does not make a failed run pass.
TEST_F(RunEndings, AFailedInitAllFailsTheVerdict) {
  Start s;
  s.plan = kTwoBandPlan;
  start(s);
  ASSERT_FALSE(HasFatalFailure());
  struct Step {
    CtrlCallbackPtr press;
    bool silent;  // the unit answers nothing
    r7650::Verdict after;
  };
  const Step steps[] = {
      {CalibrateSynth, false, r7650::Verdict::passed}, {InitAll, true, r7650::Verdict::failed},
      {InitAll, false, r7650::Verdict::passed},        {InitAll, true, r7650::Verdict::failed},
      {Verify, true, r7650::Verdict::failed},          {InitAll, false, r7650::Verdict::failed},
      {Verify, false, r7650::Verdict::passed},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    unit->set_silent(steps[i].silent);
    const std::string out = captured([&] { press(steps[i].press); });
    EXPECT_EQ(r7650::last_verdict(), steps[i].after) << out;
  }
}

// ---- a table is written only when its words reached the unit --------------------------------------

// The stand-in behind a pseudo-terminal closes its end at the 300th word of the table (or at its
// last), dropping what is still queued on the line. Every run says the table was not written.
TEST_F(RunEndings, LineGoneWithWordsStillQueued) {
  bool first = true;
  for (const char* at : {"300", "1536"}) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      SCOPED_TRACE(std::string("unplug=eeprom:") + at + ", run " + std::to_string(attempt + 1));
      if (!first) {
        TearDown();
        SetUp();
      }
      first = false;
      Start s;
      s.plan = kOneBandPlan;
      s.script = "press CalibrateSynth\n";
      s.bench.r7650_options = std::string("unplug=eeprom:") + at;
      start(s);
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_TRUE(platform::visa::use_map_text(station_map("ASRL1::INSTR = serial:" + on_a_pty(unit) + "\n")));
      meter_in_step();
      const std::string out = run();
      EXPECT_NE(out.find("popup: Error: CalibrateBand: could not write the EEPROM table of band 0: "), std::string::npos)
          << out;
      EXPECT_NE(out.find("The EEPROM table of band 0 is incomplete: calibrate band 0 again."), std::string::npos)
          << out;
      EXPECT_EQ(out.find("End write to EEPROM for buffer 0."), std::string::npos) << out;
      EXPECT_EQ(out.find("Calibration Complete"), std::string::npos) << out;
      EXPECT_EQ(out.find("passed verification"), std::string::npos) << out;
      EXPECT_EQ(r7650::last_verdict(), r7650::Verdict::failed);
      EXPECT_TRUE(unit->unplugged());
      // The words after the one that struck never reached the unit.
      EXPECT_EQ(erased_words_left(*unit, 16, 24), 1536 - std::atoi(at) + 1);
    }
  }
}

// A line whose drain fails (words that do not leave the host within the session's time-out), as
// an adapter that holds them: the drain at the end of each table fails the run there. There is no
// other: before "Calibration Complete" and before the verdict an answered "*OPC?" has already
// shown that every byte left.
class DrainFails : public RunEndings {
 protected:
  // Passes everything to the simulated line; from its fail_at-th drain on, drains time out.
  class HeldLine : public platform::visa::Transport {
   public:
    HeldLine(std::unique_ptr<platform::visa::Transport> inner, int fail_at, int* drains)
        : inner_(std::move(inner)), fail_at_(fail_at), drains_(drains) {}
    ViStatus write(std::string_view b, bool end, std::size_t* n, const platform::visa::IoSettings& io) override {
      return inner_->write(b, end, n, io);
    }
    ViStatus read(std::deque<platform::visa::Chunk>& in, std::size_t wanted, ViUInt32 tmo,
                  const platform::visa::IoSettings& io) override {
      return inner_->read(in, wanted, tmo, io);
    }
    ViStatus clear() override { return inner_->clear(); }
    void discard_reply() override { inner_->discard_reply(); }
    ViStatus flush_output(ViUInt32 tmo) override {
      ++*drains_;
      if (fail_at_ > 0 && *drains_ >= fail_at_) return VI_ERROR_TMO;
      return inner_->flush_output(tmo);
    }
    ViStatus configure(const platform::visa::IoSettings& io) override { return inner_->configure(io); }
    bool virtual_time() const override { return inner_->virtual_time(); }

   private:
    std::unique_ptr<platform::visa::Transport> inner_;
    int fail_at_;
    int* drains_;
  };

  void SetUp() override {
    RunEndings::SetUp();
    sim_opener_ = platform::visa::scheme_opener("sim");
  }
  void TearDown() override {
    RunEndings::TearDown();
    platform::visa::register_scheme("sim", sim_opener_);
  }
  // The generator's serial sessions through a held line.
  void hold_the_line(int fail_at) {
    drains_ = 0;
    auto inner = sim_opener_;
    int* drains = &drains_;
    platform::visa::register_scheme(
        "sim", [inner, fail_at, drains](const platform::visa::Resource& r, const platform::visa::Target& t,
                                        const platform::visa::IoSettings& io) {
          platform::visa::Opened o = inner(r, t, io);
          if (o.transport && r.intf == platform::visa::Interface::asrl)
            o.transport = std::make_unique<HeldLine>(std::move(o.transport), fail_at, drains);
          return o;
        });
  }
  std::string calibrate(int fail_at) {
    Start s;
    s.plan = kTwoBandPlan;
    s.script = "press CalibrateSynth\n";
    start(s);
    if (HasFatalFailure()) return "";
    hold_the_line(fail_at);
    return run();
  }
  platform::visa::Opener sim_opener_;
  int drains_ = 0;
};

TEST_F(DrainFails, EachDrainIsTheWriteItFollows) {
  const std::string clean = calibrate(0);
  ASSERT_NE(clean.find("popup: Verification: R7650 passed verification"), std::string::npos) << clean;
  // Band 0's table and band 1's.
  ASSERT_EQ(drains_, 2);
  const std::string held = "the serial line did not pass on what was written to the R7650 (Timeout expired before "
                           "the operation completed.)";
  struct Case {
    int fail_at;
    std::vector<std::string> sees;  // in this order
    bool complete;
  };
  const Case cases[] = {
      {1,
       {"Begin write to EEPROM for buffer 0....wait\n",
        "popup: Error: CalibrateBand: could not write the EEPROM table of band 0: " + held +
            "\\nThe EEPROM table of band 0 is incomplete: calibrate band 0 again.\\n\n",
        "popup: Error: Calibrate: could not complete calibration\n"},
       false},
      {2,
       {"End write to EEPROM for buffer 0.\n", "Begin write to EEPROM for buffer 1....wait\n",
        "popup: Error: CalibrateBand: could not write the EEPROM table of band 1: " + held},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("drain " + std::to_string(c.fail_at) + " fails");
    TearDown();
    SetUp();
    const std::string out = calibrate(c.fail_at);
    ASSERT_TRUE(shown_in_order(out, c.sees));
    EXPECT_EQ(out.find("Calibration Complete") != std::string::npos, c.complete) << out;
    EXPECT_EQ(out.find("R7650 passed verification"), std::string::npos) << out;
    EXPECT_EQ(r7650::last_verdict(), r7650::Verdict::failed);
  }
}

// A band's EEPROM writing is switched off before its "*OPC?": the one answer after the last word
// confirms the switch-off too, and a fault at either ends the band as a table not written.
TEST_F(RunEndings, WriteOffConfirmedWithTheTable) {
  Start s;
  s.plan = kTwoBandPlan;
  s.script = "press CalibrateSynth\n";
  start(s);
  ASSERT_FALSE(HasFatalFailure());
  unit->clear_transcript();
  std::string out = run();
  ASSERT_EQ(r7650::last_verdict(), r7650::Verdict::passed) << out;
  const std::vector<std::string> t = unit->transcript();
  std::size_t last_word = 0;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i].rfind("w #h82", 0) == 0) last_word = i;
  ASSERT_LT(last_word + 2, t.size());
  ASSERT_EQ(t[last_word + 1], "w 0,5\r\n");
  ASSERT_EQ(t[last_word + 2], "*OPC?\r\n");
  const long write_off = static_cast<long>(last_word) + 2;  // its line, from 1
  const long opc = std::count(t.begin(), t.begin() + static_cast<long>(last_word) + 3, std::string("*OPC?\r\n"));

  const std::string table = "popup: Error: CalibrateBand: could not write the EEPROM table of band 1: ";
  const std::string again = "\\nThe EEPROM table of band 1 is incomplete: calibrate band 1 again.\\n\n";
  struct Case {
    std::string fault;
    std::string why;
  };
  const Case cases[] = {
      {"unplug=line:" + std::to_string(write_off),
       "the R7650 did not take 'w 0,5' (The connection to the instrument was lost.)"},
      {"mute=opc:" + std::to_string(opc), "the R7650 did not answer '*OPC?' (Timeout expired before the operation "
                                          "completed.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    TearDown();
    SetUp();
    s.bench.r7650_options = c.fault;
    start(s);
    ASSERT_FALSE(HasFatalFailure());
    out = run();
    const std::size_t at = out.find("Begin write to EEPROM for buffer 1....wait\n" + table + c.why + again);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find("popup: Error: Calibrate: could not complete calibration\n", at), std::string::npos) << out;
    EXPECT_EQ(out.find("End write to EEPROM for buffer 1."), std::string::npos) << out;
    EXPECT_EQ(out.find("Calibration Complete"), std::string::npos) << out;
    EXPECT_EQ(r7650::last_verdict(), r7650::Verdict::failed);
  }
}

// ---- the last word matches the verdict ----------------------------------------------------------

// The line goes at the final switch-off's "*OPC?": the verdict is a failure whose popup, the run's
// last word, says the output may still be on; the program exits 1.
class FinalSwitchOff : public RunEndings {};

TEST_F(FinalSwitchOff, FaultIsTheLastWord) {
  Start s;
  s.plan = kTwoBandPlan;
  s.script = "press CalibrateSynth\n";
  start(s);
  ASSERT_FALSE(HasFatalFailure());
  unit->clear_transcript();
  std::string out = run();
  ASSERT_EQ(last_popup(out), "popup: Verification: R7650 passed verification") << out;
  const std::vector<std::string> t = unit->transcript();
  ASSERT_GE(t.size(), 2u);
  ASSERT_EQ(t[t.size() - 2], "OUTP:STAT OFF\r\n");
  ASSERT_EQ(t.back(), "*OPC?\r\n");
  const int opcs = static_cast<int>(std::count(t.begin(), t.end(), std::string("*OPC?\r\n")));

  for (const std::string& fault : {"unplug=opc:" + std::to_string(opcs), "mute=opc:" + std::to_string(opcs)}) {
    SCOPED_TRACE(fault);
    TearDown();
    SetUp();
    s.bench.r7650_options = fault;
    start(s);
    ASSERT_FALSE(HasFatalFailure());
    out = run();
    EXPECT_NE(out.find("Band 1 passed verification\n"), std::string::npos) << out;
    EXPECT_EQ(last_popup(out).rfind("popup: Error: VerifySelectedBands: switching the R7650's output off: the R7650 "
                                    "did not ",
                                    0),
              0u)
        << out;
    EXPECT_NE(last_popup(out).find("\\nIts output may still be on.\\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("R7650 passed verification"), std::string::npos) << out;
    EXPECT_EQ(r7650::last_verdict(), r7650::Verdict::failed);
  }

  // The program itself, on the bench with that fault: exit 1, and its last popup says so.
  const fs::path prog = dir / "prog";
  fs::create_directories(prog / "drive_c" / "data");
  const fs::path src = fs::path(R7650_CAL_EXE).parent_path();
  for (const char* f : {"R7650_cal", "R7650_customer_cal.uir", "R7650_VVA_Values.txt"}) fs::copy_file(src / f, prog / f);
  std::ofstream(prog / "R7650_Cal_Parms.txt") << kTwoBandPlan;
  std::ofstream(prog / "script.txt") << "press CalibrateSynth\n";
  std::ofstream(prog / "bench.txt") << "r7650 = unplug=opc:" << opcs << "\n";
  const std::string cmd = "cd '" + prog.string() + "' && RF_STATION_DRIVE_C='" + (prog / "drive_c").string() +
                          "' ./R7650_cal --headless --sim --bench bench.txt --script script.txt 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  out.clear();
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  const int st = pclose(p);
  ASSERT_TRUE(WIFEXITED(st)) << out;
  EXPECT_EQ(WEXITSTATUS(st), 1) << out;
  EXPECT_EQ(last_popup(out),
            "popup: Error: VerifySelectedBands: switching the R7650's output off: the R7650 did not take '*OPC?' "
            "(The connection to the instrument was lost.)\\nIts output may still be on.\\n")
      << out;
}

// ---- "Calibration Complete" only for work done ----------------------------------------------------

// What was not done is said in the closing status line and a popup; the verification goes on.
TEST_F(RunEndings, LevelsNotReached) {
  struct Case {
    const char* name;
    const char* script;
    double pad_db;
  };
  const Case cases[] = {
      {"a 500 dB offset", "set 2 7 500\npress CalibrateSynth\n", 20.0},
      {"no signal at the meter", "press CalibrateSynth\n", 200.0},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) {
      TearDown();
      SetUp();
    }
    first = false;
    Start s;
    s.plan = kTwoBandPlan;
    s.script = c.script;
    s.bench.pad_db = c.pad_db;
    start(s);
    ASSERT_FALSE(HasFatalFailure());
    const std::string out = run();
    // Every level of both bands: 3 and 4 measured frequencies of 64 levels.
    const std::string not_done = "levels not reached: band 0: 192 of 192 levels; band 1: 256 of 256 levels";
    EXPECT_NE(out.find("End write to EEPROM for buffer 1.\nCalibration not complete: " + not_done + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("popup: Error: Calibrate: calibration not complete: " + not_done + "\\n\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("CalibrateBand: band 1 at 1975.00 MHz: no level could be levelled"), std::string::npos) << out;
    EXPECT_EQ(out.find("Calibration Complete"), std::string::npos) << out;
    EXPECT_NE(out.find("Band 0 failed verification"), std::string::npos) << out;  // the verification went on
    EXPECT_EQ(r7650::last_verdict(), r7650::Verdict::failed);
  }
}

// A pad 40 dB larger than the power offset says: Pmax reads about -20 dBm, below the
// verification's 0 dBm, so the levels above it are not reached; each frequency's status line
// counts them and the closing line adds them up. With the pad the offset says, levels above Pmax
// take the unit's maximum power and the run is complete.
TEST_F(RunEndings, LevelsAbovePmaxNotReached) {
  for (const double pad : {20.0, 60.0}) {
    SCOPED_TRACE(StrPrintfC("pad %.0f dB", pad));
    if (pad != 20.0) {
      TearDown();
      SetUp();
    }
    Start s;
    s.plan = kTwoBandPlan;
    s.script = "press CalibrateSynth\n";
    s.bench.pad_db = pad;
    start(s);
    ASSERT_FALSE(HasFatalFailure());
    const std::string out = run();
    if (pad == 20.0) {
      EXPECT_NE(out.find("End write to EEPROM for buffer 1.\nCalibration Complete\n"), std::string::npos) << out;
      EXPECT_EQ(out.find(" not reached"), std::string::npos) << out;
      EXPECT_EQ(r7650::last_verdict(), r7650::Verdict::passed);
      continue;
    }
    // Each frequency's levels not reached, by band: 3 and 4 measured frequencies.
    int unreached[2] = {0, 0}, lines[2] = {0, 0};
    const std::regex line("CalibrateBand: band ([01]) at [0-9.]+ MHz: ([0-9]+) levels above Pmax (-2[0-9]\\.[0-9]{2}) "
                          "dBm not reached\n");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
      const int band = std::stoi((*it)[1]);
      const int n = std::stoi((*it)[2]);
      const double pmax = std::stod((*it)[3]);
      EXPECT_EQ(n, static_cast<int>(27.0 - std::ceil(pmax)) + 1) << it->str();  // 27 dBm down to above Pmax
      unreached[band] += n;
      ++lines[band];
    }
    EXPECT_EQ(lines[0], 3) << out;
    EXPECT_EQ(lines[1], 4) << out;
    EXPECT_EQ(out.find("at or below Pmin"), std::string::npos) << out;  // the low levels were reached
    const std::string not_done = StrPrintfC("levels not reached: band 0: %d of 192 levels; band 1: %d of 256 levels",
                                            unreached[0], unreached[1]);
    EXPECT_NE(out.find("End write to EEPROM for buffer 1.\nCalibration not complete: " + not_done + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("popup: Error: Calibrate: calibration not complete: " + not_done + "\\n\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Calibration Complete"), std::string::npos) << out;
    EXPECT_NE(out.find("Band 0 failed verification freq = 10.00 power = -2"), std::string::npos) << out;
    EXPECT_EQ(r7650::last_verdict(), r7650::Verdict::failed);
  }
}

// A meter that reads nothing below -30 dBm: the lowest levels are not reached, the unit passes at
// 0 dBm all the same, and the run's last word says the calibration is not complete.
TEST_F(RunEndings, LevelsNotReachedThoughTheVerificationPasses) {
  Start s;
  s.plan = kTwoBandPlan;
  s.script = "press CalibrateSynth\n";
  start(s);
  ASSERT_FALSE(HasFatalFailure());
  auto u = unit;
  script_meter([u](const Setting&) { return std::max(u->signal().power_dbm, -30.0); });
  const std::string out = run();
  const std::size_t closing = out.find("Calibration not complete: levels not reached: band 0: ");
  ASSERT_NE(closing, std::string::npos) << out;
  EXPECT_NE(out.find("; band 1: ", closing), std::string::npos) << out;
  EXPECT_EQ(out.find("Calibration Complete"), std::string::npos) << out;
  // The verification's own word stands; the run's last word follows it.
  EXPECT_NE(out.find("Band 1 passed verification\npopup: Verification: R7650 passed verification\n", closing),
            std::string::npos)
      << out;
  EXPECT_EQ(last_popup(out).rfind("popup: Error: Calibrate: the R7650 passed verification, but its calibration is not "
                                  "complete: levels not reached: band 0: ",
                                  0),
            0u)
      << out;
  EXPECT_EQ(r7650::last_verdict(), r7650::Verdict::failed);
}

// Recalibrate with every band unchecked: no band was calibrated, and the run says so.
TEST_F(RunEndings, NoBandSelected) {
  Start s;
  s.plan = kTwoBandPlan;
  s.script = "press CalibrateSynth\ncheck 3 2 0 off\ncheck 3 2 1 off\npress Ok_to_recal\n";
  s.bench.r7650_options = "drift=once";
  start(s);
  ASSERT_FALSE(HasFatalFailure());
  const std::string out = run();
  // Band 0 failed the first verification (the unit drifted once), and is unchecked with band 1.
  ASSERT_NE(out.find("popup: Verification: panel [x] Calband 0 [ ] Calband 1\n"), std::string::npos) << out;
  const std::size_t closing = out.find("Calibration not complete: no band was selected\n");
  ASSERT_NE(closing, std::string::npos) << out;
  EXPECT_NE(out.find("popup: Error: Calibrate: calibration not complete: no band was selected\\n\n", closing),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Calibration Complete", closing), std::string::npos) << out;
  // The verification goes on, over every band, and fails again.
  EXPECT_NE(out.find("popup: Verification: R7650 Verify Fail: Unit unable to hold a calibration\n", closing),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("R7650 passed verification"), std::string::npos) << out;
  EXPECT_EQ(r7650::last_verdict(), r7650::Verdict::failed);
}

}  // namespace
