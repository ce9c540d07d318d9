// Instrument faults end to end: a calibration run on the simulated station (two bands) in which
// the power meter or the R7650 fails in the second band, in the middle of a level search. Each
// run ends in its popups and the failed status, with RF off where the program can still reach
// the generator, within the session time-outs (on the virtual clock), and with nothing written
// to the unit's EEPROM after the failure; the first band's table stays as it was written. And
// the LAN check against a socket that refuses the connection.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "R7650_customer_cal.h"
#include "ZorvaneR7650.h"
#include "ZorvaneR7650_ports.h"
#include "bench.h"
#include "cal_bench.h"
#include "cal_run.h"
#include "clock.h"
#include "faults.h"
#include "gpib_bus.h"
#include "options.h"
#include "r7650_unit.h"
#include "station.h"
#include "ui_testing.h"
#include "userint.h"
#include "utility.h"
#include "visa_map.h"

namespace r7650_faults {

namespace fs = std::filesystem;

// The two bands: 3 measurement frequencies each on grids the unit's firmware reads.
const char* kPlan =
    "2\n"
    "0 0 10 10 24 16 10 115 3 0 7792\n"
    "0 0 1000 25 40 90 1000 325 3 1975 8036\n";
constexpr double kBand1Start = 1000.0;  // first measurement frequency of band 1 (MHz)

std::string command_of(std::string_view bytes) {
  std::string c(bytes);
  while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) c.pop_back();
  return c;
}

bool is_reading(const std::string& c) {
  std::string up = c;
  for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return (up.rfind("READ", 0) == 0 || up.rfind("FETC", 0) == 0) && !up.empty() && up.back() == '?';
}

// What goes wrong once a tap is armed.
enum class Fault {
  silent,   // the instrument hears commands but answers nothing
  garbage,  // every answer is garbage bytes
  drop,     // the connection is gone: writes and reads fail
  cut,      // every answer loses all but its first byte (END, no terminator)
};

// Stands in front of a station instrument and passes everything through until the first
// command that `trigger` accepts; from that command on the fault is in effect.
class Tap : public sim::WrappedInstrument {
 public:
  using Trigger = std::function<bool(const std::string& command)>;
  Tap(std::shared_ptr<sim::Instrument> inner, Fault fault, Trigger trigger, std::function<void()> on_arm)
      : Tap(std::make_shared<sim::FaultyInstrument>(std::move(inner)), fault, std::move(trigger), std::move(on_arm)) {}

  bool armed() const { return armed_; }

  sim::WriteStatus write(sim::Port port, std::string_view bytes, bool end) override {
    if (!armed_ && trigger_(command_of(bytes))) {
      armed_ = true;
      on_arm_();
      switch (fault_) {
        case Fault::silent: faulty_->inject(sim::Fault::silent); break;
        case Fault::garbage: faulty_->inject(sim::Fault::garbage); break;
        case Fault::drop: faulty_->inject(sim::Fault::drop_connection); break;
        case Fault::cut: break;
      }
    }
    return faulty_->write(port, bytes, end);
  }
  std::optional<sim::Output> read(sim::Port port) override {
    auto out = faulty_->read(port);
    if (out && armed_ && fault_ == Fault::cut && out->bytes.size() > 1) {
      out->bytes.resize(1);
      out->end = true;
    }
    return out;
  }

 private:
  Tap(std::shared_ptr<sim::FaultyInstrument> faulty, Fault fault, Trigger trigger, std::function<void()> on_arm)
      : WrappedInstrument(faulty), faulty_(std::move(faulty)), fault_(fault), trigger_(std::move(trigger)),
        on_arm_(std::move(on_arm)) {}

  std::shared_ptr<sim::FaultyInstrument> faulty_;
  Fault fault_;
  Trigger trigger_;
  std::function<void()> on_arm_;
  bool armed_ = false;
};

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("r7650_faults_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "R7650_Cal_Parms.txt") << kPlan;
    fs::copy_file(fs::path(platform::project_dir()) / "R7650_VVA_Values.txt", dir / "R7650_VVA_Values.txt");

    platform::options().sim = true;
    platform::ui::testing::reset();
    platform::visa::reset_sessions();
    rscr_handle = -1;
    gGpib = 1;
    debug = 0;
    platform::clock::restart(platform::clock::Mode::simulated);
    std::string error;
    ASSERT_TRUE(sim::station::install({}, &error)) << error;
    unit = sim::bench().get<sim::r7650::Unit>("r7650");
    ASSERT_TRUE(unit);

    calbench::fresh_program_state();
    calbench::load_program_panels();
    ASSERT_GT(verhandle, 0);
    ASSERT_EQ(r7650::initialize_arrays_from(dir.string()), 0);
    erased = unit->eeprom_text();
  }

  void TearDown() override {
    CloseSynth(&Synth[0]);
    ClosePowerMeterHandle(&pm);
    platform::visa::reset_sessions();
    platform::visa::reload();
    rscr_handle = -1;
    platform::options().sim = false;
    platform::ui::testing::reset();
    fs::remove_all(dir);
  }

  // Puts a tap in front of the station's meter or R7650 (before the program opens its sessions).
  // At the trigger the program clock and the unit's EEPROM are noted.
  std::shared_ptr<Tap> tap(const std::string& key, Fault fault, Tap::Trigger trigger) {
    auto t = std::make_shared<Tap>(sim::bench().find(key), fault, std::move(trigger), [this] {
      armed_at = platform::clock::now();
      eeprom_at_fault = unit->eeprom_text();
      sessions_at_fault = unit->write_sessions();
    });
    sim::bench().attach(key, t);
    return t;
  }

  // From the n-th meter reading at the first frequency of band 1 on: the references are the
  // first four readings there, so the n-th (n > 4) is a try of a level search.
  Tap::Trigger nth_band1_reading(int n) {
    return [this, n, count = 0](const std::string& c) mutable {
      return is_reading(c) && unit->freq_mhz() == kBand1Start && ++count == n;
    };
  }
  // From the n-th VVA write at the first frequency of band 1 on (the first four set the
  // references; later ones are level-search tries).
  Tap::Trigger nth_band1_vva_write(int n) {
    return [this, n, count = 0](const std::string& c) mutable {
      return c.rfind("w 6,", 0) == 0 && unit->freq_mhz() == kBand1Start && ++count == n;
    };
  }

  // CalibrateSynth as the operator starts it: every band checked, the set-up, then the run.
  int calibrate() {
    testing::internal::CaptureStdout();
    verify_count = 0;
    for (int b = 0; b < calbands; ++b) CheckListItem(verhandle, VERIFY_BANDS, b, 1);
    init();
    int r = Calibrate();
    finished_at = platform::clock::now();
    testing::internal::GetCapturedStdout();
    return r;
  }

  std::vector<std::string> popups() const {
    std::vector<std::string> out;
    for (const auto& p : platform::ui::popup_log()) out.push_back(p.title + ": " + p.text);
    return out;
  }
  // The popups from the first one of the calibration (after the set-up's) on.
  std::vector<std::string> run_popups() const {
    auto all = popups();
    std::vector<std::string> out;
    bool after_setup = false;
    for (const auto& p : all) {
      if (after_setup) out.push_back(p);
      if (p == "Done: Instrument setup has been verified\n") after_setup = true;
    }
    return out;
  }
  std::string status_text() const { return platform::ui::testing::text_of(panelmain, PANEL_STATUS); }
  bool rf_on() const { return (unit->reg(0) & sim::r7650::kRegRfOn) != 0; }

  // The run reached band 1 with band 0's table in the EEPROM, and wrote nothing after the fault.
  void expect_nothing_written_after_the_fault() {
    EXPECT_NE(eeprom_at_fault, erased) << "band 0's table was not written before the fault";
    EXPECT_EQ(unit->eeprom_text(), eeprom_at_fault) << "EEPROM written after the fault";
    EXPECT_EQ(unit->write_sessions(), sessions_at_fault);
  }

  fs::path dir;
  std::shared_ptr<sim::r7650::Unit> unit;
  std::string erased;
  std::string eeprom_at_fault;
  int sessions_at_fault = -1;
  double armed_at = -1.0;
  double finished_at = -1.0;
};

constexpr double kMeterTimeout = 10.0;  // the meter session's time-out (s)
constexpr double kSerialTimeout = 2.0;  // the R7650 serial session's time-out (s)

const char* kSearchFailed = "Error: LevelPowerSearch: Error measuring power\n";
const char* kRunFailed = "Error: Calibrate: could not complete calibration";

TEST_F(Faults, MeterSilentInALevelSearchStopsTheRunWithRfOff) {
  auto t = tap("station.meter", Fault::silent, nth_band1_reading(10));
  EXPECT_EQ(calibrate(), -1);
  ASSERT_TRUE(t->armed());
  EXPECT_EQ(run_popups(), (std::vector<std::string>{kSearchFailed, kRunFailed}));
  EXPECT_FALSE(rf_on());
  // One unanswered reading, then the popups: the session's time-out and no more.
  EXPECT_LE(finished_at - armed_at, kMeterTimeout + 1.0);
  EXPECT_EQ(status_text().find("Calibration Complete"), std::string::npos);
  expect_nothing_written_after_the_fault();
}

TEST_F(Faults, MeterAnsweringGarbageIsNoReading) {
  auto t = tap("station.meter", Fault::garbage, nth_band1_reading(10));
  EXPECT_EQ(calibrate(), -1);
  ASSERT_TRUE(t->armed());
  auto p = run_popups();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].rfind("Error: MeasurePM: no reading in the power meter's reply '", 0), 0u) << p[0];
  EXPECT_EQ(p[1], kSearchFailed);
  EXPECT_EQ(p[2], kRunFailed);
  EXPECT_FALSE(rf_on());
  EXPECT_LE(finished_at - armed_at, 1.0);  // an answer came at once
  expect_nothing_written_after_the_fault();
}

TEST_F(Faults, MeterReadingCutShortIsNoReading) {
  auto t = tap("station.meter", Fault::cut, nth_band1_reading(10));
  EXPECT_EQ(calibrate(), -1);
  ASSERT_TRUE(t->armed());
  auto p = run_popups();
  ASSERT_EQ(p.size(), 3u);
  // The sign of "+7.12345678E+00" is all that came.
  EXPECT_TRUE(p[0] == "Error: MeasurePM: no reading in the power meter's reply '+'\n" ||
              p[0] == "Error: MeasurePM: no reading in the power meter's reply '-'\n")
      << p[0];
  EXPECT_EQ(p[1], kSearchFailed);
  EXPECT_EQ(p[2], kRunFailed);
  EXPECT_FALSE(rf_on());
  expect_nothing_written_after_the_fault();
}

// The generator fails in a level search of band 1: the exchange that fails first ends the band
// there, and its popup says which one it was.
struct GeneratorFaultCase {
  const char* name;
  Fault fault;
  const char* popup;
  bool rf_on_after;  // what the unit's RF is when the run has ended
  bool timed;        // the run ends within one serial time-out of the search's own waits
};

class GeneratorFault : public Faults, public ::testing::WithParamInterface<GeneratorFaultCase> {};

TEST_P(GeneratorFault, InALevelSearchStopsTheRun) {
  const GeneratorFaultCase& c = GetParam();
  auto t = tap("station.r7650", c.fault, nth_band1_vva_write(8));
  EXPECT_EQ(calibrate(), -1);
  ASSERT_TRUE(t->armed());
  EXPECT_EQ(run_popups(), (std::vector<std::string>{std::string("Error: ") + c.popup, kRunFailed}));
  EXPECT_EQ(rf_on(), c.rf_on_after);
  // The search finishes on the meter's readings (it reads nothing from the R7650); the read-back
  // that follows waits out one serial time-out.
  if (c.timed) {
    EXPECT_LE(finished_at - armed_at, 21 * (0.1 + 0.3) + kSerialTimeout + 1.0);
  }
  expect_nothing_written_after_the_fault();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, GeneratorFault,
    ::testing::Values(
        // It still hears commands, and answers none: the read-back of the VVA code after the
        // search brings no code. RF goes off.
        GeneratorFaultCase{"Silent", Fault::silent,
                           "CalibrateBand: band 1 at 1000.00 MHz: the R7650 did not answer 'r 6' (Timeout expired "
                           "before the operation completed.)\n",
                           false, true},
        // The unit no longer hears the program: the search's next VVA write fails. RF stays as
        // the last command it heard left it.
        GeneratorFaultCase{"SerialLinkDropped", Fault::drop,
                           "LevelPowerSearch: 18.00 dBm at 1000.00 MHz: the R7650 did not take 'w 6,8858' (The "
                           "connection to the instrument was lost.)\n",
                           true, true},
        // "8036\n" comes as "8": no line feed, so no code.
        GeneratorFaultCase{"ReplyCutShort", Fault::cut,
                           "CalibrateBand: band 1 at 1000.00 MHz: the R7650's reply '8' to 'r 6' was cut short\n", false,
                           false}),
    [](const ::testing::TestParamInfo<GeneratorFaultCase>& i) { return std::string(i.param.name); });

// The meter stops answering properly after a calibration, and the operator verifies: a reading
// that was not taken passes no band, whatever the power offset (a failed reading used to leave
// 0.0, which passed on an offset within 1 dB), and the recalibration offer comes as for any
// failed band.
struct VerifyMeterCase {
  const char* name;
  Fault fault;
  double offset_db;
  bool shown;  // MeasurePM shows the failure (a reply that is no reading); a silent meter's
               // time-out is shown by the status lines only
};

class VerifyMeterFault : public Faults, public ::testing::WithParamInterface<VerifyMeterCase> {};

TEST_P(VerifyMeterFault, FailsEveryBandItReads) {
  const VerifyMeterCase& c = GetParam();
  bool broken = false;
  auto t = tap("station.meter", c.fault, [&broken](const std::string& cmd) { return broken && is_reading(cmd); });
  ASSERT_EQ(calibrate(), 0);
  ASSERT_NE(status_text().find("Band 1 passed verification\n"), std::string::npos) << status_text();

  broken = true;
  SetCtrlVal(setuphandle, SETUP_PWR_OFFSET, c.offset_db);
  platform::ui::clear_popup_log();
  const std::size_t mark = status_text().size();
  testing::internal::CaptureStdout();
  for (int b = 0; b < calbands; ++b) CheckListItem(verhandle, VERIFY_BANDS, b, 1);
  verify_count = 0;  // as the Verify button starts it
  EXPECT_EQ(VerifySelectedBands(), 0);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(t->armed());

  EXPECT_EQ(status_text().substr(mark),
            "Band 0 failed verification freq = 10.00: the power meter could not be read\n"
            "Band 1 failed verification freq = 1000.00: the power meter could not be read\n");
  for (const std::string& p : popups()) EXPECT_EQ(p.find("passed verification"), std::string::npos) << p;
  EXPECT_EQ(popups().size(), c.shown ? 2u : 0u);
  // The offer to recalibrate the failed bands, both checked.
  EXPECT_TRUE(platform::ui::testing::visible(verhandle));
  for (int b = 0; b < calbands; ++b) {
    int on = 0;
    IsListItemChecked(verhandle, VERIFY_BANDS, b, &on);
    EXPECT_EQ(on, 1) << "band " << b;
  }
  RemovePopup(0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, VerifyMeterFault,
    ::testing::Values(VerifyMeterCase{"SilentOffset0", Fault::silent, 0.0, false},
                      VerifyMeterCase{"SilentOffset20", Fault::silent, 20.0, false},
                      VerifyMeterCase{"GarbageOffset0", Fault::garbage, 0.0, true},
                      VerifyMeterCase{"GarbageOffset20", Fault::garbage, 20.0, true}),
    [](const ::testing::TestParamInfo<VerifyMeterCase>& i) { return std::string(i.param.name); });

// A loopback port with nothing listening: connections to it are refused.
int refusing_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST_F(Faults, LanSocketRefusingEndsTheLanCheckAtOnce) {
  int port = refusing_port();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(platform::visa::use_map_text(
      "TCPIP*::192.168.0.200::50000::SOCKET = tcp:127.0.0.1:" + std::to_string(port) + "\n", "(refusing LAN)"))
      << platform::visa::map_error();
  debug = 1;
  testing::internal::CaptureStdout();
  SynthRecord rec{};
  int r = LanCheck(&rec);
  std::string out = testing::internal::GetCapturedStdout();
  debug = 0;
  EXPECT_EQ(r, -2);
  EXPECT_NE(out.find("LanCheck: could not get handle to LAN, err = "), std::string::npos) << out;
  EXPECT_NE(out.find(", iteration = 0\n"), std::string::npos) << out;
  EXPECT_TRUE(platform::ui::popup_log().empty());  // the check reports by its code only
}

}  // namespace r7650_faults
