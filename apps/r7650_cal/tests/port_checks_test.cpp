// The R7650 port checks against the simulated unit: the LAN set-up over the serial session, the
// LAN check over a real loopback socket, the GPIB check with faults at a given iteration, and the
// trigger check through the simulated station's DAQ line. Every failing check leaves no session
// open.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZorvaneR7650.h"
#include "ZorvaneR7650_ports.h"
#include "bench.h"
#include "clock.h"
#include "daq_boards.h"
#include "daq_sim.h"
#include "faults.h"
#include "gpib_bus.h"
#include "r7650_instrument.h"
#include "server.h"
#include "station.h"
#include "ui_testing.h"
#include "userint.h"
#include "visa_map.h"
#include "visa_sessions.h"

using sim::r7650::Unit;

namespace {

const char kLanResource[] = "TCPIP::192.168.0.200::50000::SOCKET";

// Passes everything to the inner stand-in and records each write (with its END flag and the
// clock time) and each device clear.
class Recorder : public sim::WrappedInstrument {
 public:
  struct Write {
    sim::Port port;
    std::string bytes;
    bool end;
    double time;
  };
  explicit Recorder(std::shared_ptr<sim::Instrument> inner) : WrappedInstrument(std::move(inner)) {}

  sim::WriteStatus write(sim::Port port, std::string_view bytes, bool end) override {
    {
      std::lock_guard lock(m_);
      writes_.push_back({port, std::string(bytes), end, platform::clock::now()});
    }
    return inner_->write(port, bytes, end);
  }
  void clear(sim::Port port) override {
    {
      std::lock_guard lock(m_);
      writes_.push_back({port, "<clear>", false, platform::clock::now()});
    }
    inner_->clear(port);
  }

  std::vector<Write> writes() const {
    std::lock_guard lock(m_);
    return writes_;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Write& w : writes()) out.push_back(w.bytes);
    return out;
  }

 private:
  mutable std::mutex m_;
  std::vector<Write> writes_;
};

// Answers "*IDN?" with the given replies in turn (the last one from then on) and "FREQ?" with a
// given text; hears everything else silently.
class Scripted : public sim::LineInstrument {
 public:
  Scripted(std::vector<std::string> idn, std::string freq = "")
      : LineInstrument("scripted"), idn_(std::move(idn)), freq_(std::move(freq)) {}

 protected:
  std::optional<std::string> command(const std::string& line) override {
    if (line == "*IDN?") return idn_[std::min(asked_++, idn_.size() - 1)];
    if (line == "FREQ?") return freq_;
    return std::nullopt;
  }

 private:
  std::vector<std::string> idn_;
  std::string freq_;
  std::size_t asked_ = 0;
};

// A stand-in served on a loopback socket, for as long as this lives.
class Served {
 public:
  explicit Served(std::shared_ptr<sim::Instrument> inst) : server_(std::move(inst)) {
    std::string why;
    port_ = server_.listen_tcp(0, sim::Port::lan, &why);
    EXPECT_GT(port_, 0) << why;
    server_.start();
  }
  ~Served() { server_.stop(); }
  std::string target() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

 private:
  sim::Server server_;
  int port_ = -1;
};

// A loopback port nothing listens on.
int closed_port() {
  auto unit = std::make_shared<Scripted>(std::vector<std::string>{""});
  sim::Server s(unit);
  return s.listen_tcp(0);  // closed again when s goes
}

class PortChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::clock::restart(platform::clock::Mode::simulated);
    platform::ui::testing::reset();
    platform::visa::reset_sessions();
    platform::daq::reset();
    sim::bench().reset();
    sim::r7650::register_devices();
    debug = 0;
    gGpib = 1;
    rec = SynthRecord{};
    rec.comPort = 1;
    rec.gpibAddress = 5;
  }
  void TearDown() override {
    debug = 0;
    platform::visa::reset_sessions();
    platform::visa::reload();
    platform::daq::reset();
    sim::bench().reset();
  }

  // The unit a bench target makes, put on the bench under `key`, wrapped as the test likes.
  std::shared_ptr<Unit> make_unit() {
    auto inst = sim::bench().instrument("r7650");
    EXPECT_TRUE(inst);
    r7650 = inst;
    return sim::bench().get<Unit>("r7650");
  }
  static void map(const std::string& text) { ASSERT_TRUE(platform::visa::use_map_text(text)); }

  // Runs a check with debug on; its trace lines are left in `trace`.
  int traced(const std::function<int()>& check) {
    debug = 1;
    testing::internal::CaptureStdout();
    int r = check();
    debug = 0;
    trace = testing::internal::GetCapturedStdout();
    return r;
  }
  int count(const std::string& line) const {
    int n = 0;
    for (std::size_t p = trace.find(line); p != std::string::npos; p = trace.find(line, p + line.size())) ++n;
    return n;
  }
  bool traced_line(const std::string& line) const { return trace.find(line) != std::string::npos; }

  // Sessions still open among the first numbers handed out since the fixture began.
  static int open_sessions() { return test_support::open_visa_sessions(); }
  static std::vector<double> waits() { return platform::clock::waits(); }

  SynthRecord rec;
  std::shared_ptr<sim::Instrument> r7650;
  std::string trace;
};

std::vector<std::string> popup_titles() {
  std::vector<std::string> t;
  for (const auto& p : platform::ui::popup_log()) t.push_back(p.title);
  return t;
}

}  // namespace

// ---- SetLanCommunicationConstants ----------------------------------------------------------------

TEST_F(PortChecks, LanSetUpSendsTheFiveSettingsInOrderEachFollowedByASecond) {
  auto unit = make_unit();
  // The unit starts from other settings, and keeps the ones it is given.
  unit->write("SYST:COMM:ETH:ADDR 10.1.2.3\nSYST:COMM:ETH:PORT 7\nSYST:COMM:ETH:DHCP ON\n");
  auto rec_serial = std::make_shared<Recorder>(r7650);
  sim::bench().attach("serial.r7650", rec_serial);
  map("ASRL*::INSTR = sim:serial.r7650\n");
  ForgetSynthLines();
  ASSERT_EQ(InitSynth(&rec), 0);
  platform::clock::reset_observations();
  const double t0 = platform::clock::now();

  testing::internal::CaptureStdout();
  EXPECT_EQ(SetLanCommunicationConstants(&rec), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  // The identification is printed whether debug is on or not; nothing else is.
  EXPECT_EQ(out.rfind("*idn? = Zorvane,QRX-R7650,10234,2.3.1\n", 0), 0u) << out;
  EXPECT_EQ(out.find("SetLanCommunicationConstants"), std::string::npos) << out;

  const char* sent[] = {"*IDN?\n", "SYST:COMM:ETH:ADDR 192.168.0.200\n", "SYST:COMM:ETH:NETMASK 255.255.255.0\n",
                        "SYST:COMM:ETH:GATEWAY 192.168.0.1\n", "SYST:COMM:ETH:PORT 50000\n",
                        "SYST:COMM:ETH:DHCP OFF\n"};
  auto w = rec_serial->writes();
  ASSERT_EQ(w.size(), std::size(sent));
  for (std::size_t k = 0; k < w.size(); ++k) {
    EXPECT_EQ(w[k].bytes, sent[k]) << k;
    EXPECT_EQ(w[k].port, sim::Port::serial);
    // Each setting goes out one second after the one before (the reply to "*IDN?" costs nothing).
    EXPECT_NEAR(w[k].time - t0, k == 0 ? 0.0 : (k - 1) * 1.0, 1e-9) << k;
  }
  EXPECT_EQ(waits(), std::vector<double>(5, 1.0));
  EXPECT_NEAR(platform::clock::now() - t0, 5.0, 1e-9);

  unit->clear_transcript();
  auto ask = [&](const char* q) {
    unit->write(q);
    std::string r = unit->read_line(200);
    if (!r.empty()) r.pop_back();
    return r;
  };
  EXPECT_EQ(ask("SYST:COMM:ETH:ADDR?\n"), "192.168.0.200");
  EXPECT_EQ(ask("SYST:COMM:ETH:NETM?\n"), "255.255.255.0");
  EXPECT_EQ(ask("SYST:COMM:ETH:GAT?\n"), "192.168.0.1");
  EXPECT_EQ(ask("SYST:COMM:ETH:PORT?\n"), "50000");
  EXPECT_EQ(ask("SYST:COMM:ETH:DHCP?\n"), "0");
  EXPECT_TRUE(unit->errors().empty());
  CloseSynth(&rec);
}

TEST_F(PortChecks, LanSetUpReturnsTheCodeOfTheWriteThatFailed) {
  struct Case {
    int failing;  // the write that fails (0: the identification query)
    int code;
    const char* trace;
  };
  const Case cases[] = {
      {0, -3, "SetLanCommunicationConstants: Write to R7650 USB port Failed\n"},
      {1, -3, "SetLanCommunicationConstants:Error writing ethernet address\n"},
      {2, -4, "SetLanCommunicationConstants:Error writing netmask\n"},
      {3, -5, "SetLanCommunicationConstants:Error writing gateway address\n"},
      {4, -6, "SetLanCommunicationConstants:Error writing port number\n"},
      {5, -7, "SetLanCommunicationConstants:Error disabling DHCP\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    platform::visa::reset_sessions();
    platform::ui::clear_popup_log();
    sim::bench().reset();
    make_unit();
    auto faulty = std::make_shared<sim::FaultyInstrument>(r7650);
    faulty->inject(sim::Fault::fail_write, c.failing);
    auto recorder = std::make_shared<Recorder>(faulty);
    sim::bench().attach("serial.r7650", recorder);
    map("ASRL*::INSTR = sim:serial.r7650\n");
    rec = SynthRecord{};
    rec.comPort = 3;
    ForgetSynthLines();
    ASSERT_EQ(InitSynth(&rec), 0);
    platform::clock::reset_observations();

    EXPECT_EQ(traced([&] { return SetLanCommunicationConstants(&rec); }), c.code);
    EXPECT_TRUE(traced_line(c.trace)) << trace;
    EXPECT_EQ(count("SetLanCommunicationConstants"), 2) << trace;  // the start and the failure
    // It stops at the failed write: one wait per setting that went out, nothing after.
    EXPECT_EQ(recorder->writes().size(), static_cast<std::size_t>(c.failing + 1));
    EXPECT_EQ(waits().size(), static_cast<std::size_t>(std::max(0, c.failing - 1)));
    // The bus layer's popup for the failed write is the only one.
    EXPECT_EQ(popup_titles(), std::vector<std::string>({"Error in 'GpibWrite'"}));
    CloseSynth(&rec);
  }
}

// ---- LanCheck -------------------------------------------------------------------------------------

TEST_F(PortChecks, LanCheckPassesTwentyFiveTimesOverALoopbackSocket) {
  make_unit();
  auto lan = std::make_shared<Recorder>(r7650);
  Served served(lan);
  map(std::string("TCPIP*::192.168.0.200::50000::SOCKET = ") + served.target() + "\n");

  EXPECT_EQ(traced([&] { return LanCheck(&rec); }), 0);
  EXPECT_EQ(trace.rfind("R7650 Ethernet port Quick Test..\r\n", 0), 0u) << trace;
  EXPECT_EQ(count(std::string(kLanResource) + "\n"), 25);
  EXPECT_TRUE(traced_line("LanCheck: R7650 Ethernet port Quick \"Passed\"\n")) << trace;
  EXPECT_EQ(count("LanCheck:"), 1) << trace;

  // Each iteration is one "*IDN?" on the unit's LAN port, then half a second (a connection that
  // comes and goes between messages clears nothing of the port).
  EXPECT_EQ(lan->texts(), std::vector<std::string>(25, "*IDN?\n"));
  for (const auto& w : lan->writes()) EXPECT_EQ(w.port, sim::Port::lan);
  EXPECT_EQ(waits(), std::vector<double>(25, 0.5));
  EXPECT_EQ(open_sessions(), 0);
}

TEST_F(PortChecks, LanCheckComparesTheIdentificationPrefixOnly) {
  struct Case {
    const char* idn;
    int code;
  };
  const Case cases[] = {
      {"Zorvane,QRX-R7650,10234,2.3.1", 0},
      {"Zorvane,QRX-R7650,B2-OPT-LAN,9.0", 0},   // another model suffix
      {"Zorvane,QRX-R7650,", 0},                 // the prefix alone
      {"Zorvane,QRX-R7600,10234,2.3.1", -5},
      {"zorvane,qrx-r7650,10234,2.3.1", -5},
      {"Zorvane,QRX-R7650", -5},                 // 17 characters
      {"", -5},                                  // an empty line is a reply too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idn);
    auto idn = std::make_shared<Scripted>(std::vector<std::string>{c.idn});
    Served served(idn);
    map(std::string("TCPIP*::192.168.0.200::50000::SOCKET = ") + served.target() + "\n");
    platform::clock::reset_observations();
    EXPECT_EQ(traced([&] { return LanCheck(&rec); }), c.code);
    if (c.code == -5) {
      EXPECT_TRUE(traced_line("LanCheck: R7650 Ethernet port Quick Test Failed, iteration = 0\n")) << trace;
      EXPECT_TRUE(waits().empty());
    } else {
      EXPECT_EQ(waits().size(), 25u);
    }
    EXPECT_EQ(open_sessions(), 0);
  }
}

TEST_F(PortChecks, LanCheckStopsAtTheFailingIterationAndClosesItsSessions) {
  std::vector<std::unique_ptr<Served>> servers;
  auto serve = [&](std::shared_ptr<sim::Instrument> inst) {
    servers.push_back(std::make_unique<Served>(std::move(inst)));
    return servers.back()->target();
  };
  auto faulty = [&](sim::Fault f, int after) {
    sim::bench().reset();
    make_unit();
    auto fi = std::make_shared<sim::FaultyInstrument>(r7650);
    fi->inject(f, after);
    return fi;
  };
  // Wrong identification from iteration 12 on, over the socket.
  {
    std::vector<std::string> idn(12, "Zorvane,QRX-R7650,10234,2.3.1");
    idn.push_back("Zorvane,QRX-R7000,10234,2.3.1");
    map("TCPIP*::192.168.0.200::50000::SOCKET = " + serve(std::make_shared<Scripted>(idn)) + "\n");
    platform::clock::reset_observations();
    EXPECT_EQ(traced([&] { return LanCheck(&rec); }), -5);
    EXPECT_TRUE(traced_line("LanCheck: R7650 Ethernet port Quick Test Failed, iteration = 12\n")) << trace;
    EXPECT_EQ(count(std::string(kLanResource) + "\n"), 13);
    EXPECT_EQ(waits().size(), 12u);
    EXPECT_EQ(open_sessions(), 0);
  }
  // The unit drops the connection at iteration 12: the read fails.
  {
    map("TCPIP*::192.168.0.200::50000::SOCKET = " + serve(faulty(sim::Fault::drop_connection, 12)) + "\n");
    platform::clock::reset_observations();
    EXPECT_EQ(traced([&] { return LanCheck(&rec); }), -4);
    EXPECT_TRUE(traced_line("LanCheck: Read from R7650 Ethernet port Failed\n")) << trace;
    EXPECT_TRUE(traced_line("' iteration = 12\n")) << trace;
    EXPECT_TRUE(traced_line("LanCheck: err = -")) << trace;
    EXPECT_EQ(waits().size(), 12u);
    EXPECT_EQ(open_sessions(), 0);
  }
  // Nothing listens: the open fails.
  {
    map("TCPIP*::192.168.0.200::50000::SOCKET = tcp:127.0.0.1:" + std::to_string(closed_port()) + "\n");
    EXPECT_EQ(traced([&] { return LanCheck(&rec); }), -2);
    const std::string want = "LanCheck: could not get handle to LAN, err = " +
                             std::to_string(static_cast<int>(VI_ERROR_RSRC_NFOUND)) + ", iteration = 0\n";
    EXPECT_TRUE(traced_line(want)) << trace;
    EXPECT_EQ(open_sessions(), 0);
  }
  // In process, so that a silent unit costs virtual time only.
  {
    sim::bench().attach("lan.r7650", faulty(sim::Fault::silent, 3));
    map("TCPIP*::192.168.0.200::50000::SOCKET = sim:lan.r7650\n");
    platform::clock::reset_observations();
    const double spent = platform::clock::spent_total();
    EXPECT_EQ(traced([&] { return LanCheck(&rec); }), -4);
    EXPECT_TRUE(traced_line("' iteration = 3\n")) << trace;
    EXPECT_NEAR(platform::clock::spent_total() - spent, 10.0, 1e-9);  // the check's 10 s time-out
    EXPECT_EQ(open_sessions(), 0);
  }
  {
    sim::bench().attach("lan.r7650", faulty(sim::Fault::fail_write, 5));
    map("TCPIP*::192.168.0.200::50000::SOCKET = sim:lan.r7650\n");
    platform::ui::clear_popup_log();
    EXPECT_EQ(traced([&] { return LanCheck(&rec); }), -3);
    EXPECT_TRUE(traced_line("LanCheck: Write to R7650 Ethernet port Failed, iteration = 5\n")) << trace;
    EXPECT_EQ(popup_titles(), std::vector<std::string>({"Error in 'GpibWrite'"}));
    EXPECT_EQ(open_sessions(), 0);
  }
  // A resource map that cannot be read: no resource manager.
  {
    EXPECT_FALSE(platform::visa::use_map_text("this is no map line\n"));
    EXPECT_EQ(traced([&] { return LanCheck(&rec); }), -1);
    EXPECT_TRUE(traced_line("LanCheck: viOpenDefaultRM failed, iteration = 0\n")) << trace;
    EXPECT_EQ(open_sessions(), 0);
  }
}

// ---- GPIB_Check -----------------------------------------------------------------------------------

TEST_F(PortChecks, GpibCheckIdentifiesTheUnitTwentyFiveTimes) {
  make_unit();
  auto gpib = std::make_shared<Recorder>(r7650);
  sim::bench().attach("gpib.r7650", gpib);
  map("GPIB*::5::* = sim:gpib.r7650\n");

  EXPECT_EQ(traced([&] { return GPIB_Check(&rec); }), 0);
  EXPECT_EQ(trace.rfind("GPIB_Check:R7650 GPIB port Quick Test..\r\n", 0), 0u) << trace;
  EXPECT_EQ(count("GPIB::5::INSTR\n"), 25);
  EXPECT_TRUE(traced_line("GPIB_Check:R7650 GPIB port Quick Passed\n")) << trace;
  // Each iteration clears the device and asks once, without END on the bus.
  auto w = gpib->writes();
  ASSERT_EQ(w.size(), 50u);
  for (std::size_t k = 0; k < w.size(); ++k) {
    EXPECT_EQ(w[k].bytes, k % 2 ? "*IDN?\n" : "<clear>") << k;
    EXPECT_EQ(w[k].port, sim::Port::gpib);
    if (k % 2) {
      EXPECT_FALSE(w[k].end) << k;
    }
  }
  EXPECT_EQ(waits(), std::vector<double>(25, 0.5));
  EXPECT_EQ(open_sessions(), 0);
}

TEST_F(PortChecks, GpibCheckReturnsTheFailingStepsCodeAtIterationTwelve) {
  struct Case {
    sim::Fault fault;
    int code;
    const char* trace;
  };
  const Case cases[] = {
      {sim::Fault::fail_write, -3, "GPIB_Check:Write to R7650 GPIB port Failed\n"},
      {sim::Fault::drop_connection, -3, "GPIB_Check:Write to R7650 GPIB port Failed\n"},
      {sim::Fault::silent, -4, "GPIB_Check:Read from R7650 GPIB port Failed\n"},
      {sim::Fault::garbage, -5, "GPIB_Check:R7650 Ethernet port Quick Test Failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::fault_name(c.fault));
    platform::visa::reset_sessions();
    platform::ui::clear_popup_log();
    sim::bench().reset();
    make_unit();
    auto faulty = std::make_shared<sim::FaultyInstrument>(r7650);
    faulty->inject(c.fault, 12);  // iterations 0..11 pass
    auto recorder = std::make_shared<Recorder>(faulty);
    sim::bench().attach("gpib.r7650", recorder);
    map("GPIB*::5::* = sim:gpib.r7650\n");
    platform::clock::reset_observations();

    EXPECT_EQ(traced([&] { return GPIB_Check(&rec); }), c.code);
    // The check's own lines: the start, 13 opens, and the failing step's trace last.
    std::string own;
    for (std::size_t p = 0; p < trace.size();) {
      std::size_t e = trace.find('\n', p);
      e = e == std::string::npos ? trace.size() : e + 1;
      if (trace.compare(p, 4, "GPIB") == 0) own += trace.substr(p, e - p);
      p = e;
    }
    std::string want = "GPIB_Check:R7650 GPIB port Quick Test..\r\n";
    for (int k = 0; k < 13; ++k) want += "GPIB::5::INSTR\n";
    EXPECT_EQ(own, want + c.trace);
    EXPECT_EQ(waits().size(), 12u);
    std::size_t asked = 0;
    for (const auto& w : recorder->writes()) asked += w.bytes == "*IDN?\n";
    EXPECT_EQ(asked, 13u);
    if (c.code == -3) {
      EXPECT_EQ(popup_titles(), std::vector<std::string>({"Error in 'GpibWrite'"}));
    } else {
      EXPECT_TRUE(popup_titles().empty());
    }
    EXPECT_EQ(open_sessions(), 0);
  }
}

TEST_F(PortChecks, GpibCheckWithoutTheUnitOrTheMap) {
  // Nothing at the address: the open fails at the first iteration.
  map("GPIB*::9::* = sim:r7650\n");
  EXPECT_EQ(traced([&] { return GPIB_Check(&rec); }), -2);
  EXPECT_TRUE(traced_line("GPIB_Check:Failed to open R7650 GPIB port\n")) << trace;
  EXPECT_EQ(count("GPIB::5::INSTR\n"), 1);
  EXPECT_EQ(open_sessions(), 0);

  EXPECT_FALSE(platform::visa::use_map_text("GPIB*::5 =\n"));
  EXPECT_EQ(traced([&] { return GPIB_Check(&rec); }), -1);
  EXPECT_TRUE(traced_line("GPIB_Check:Failed to open VI..r\n")) << trace;
  EXPECT_TRUE(platform::ui::popup_log().empty());
}

// ---- TriggerCheck on the simulated station --------------------------------------------------------

class TriggerOnStation : public PortChecks {
 protected:
  void install(const std::string& options) {
    sim::station::Config cfg;
    std::string why;
    ASSERT_TRUE(sim::station::parse_config(options, "(bench)", cfg, &why)) << why;
    ASSERT_TRUE(sim::station::install(cfg, &why)) << why;
    unit = sim::bench().get<Unit>("r7650");
    ASSERT_TRUE(unit);
    unit->clear_transcript();
    platform::clock::reset_observations();
  }
  std::shared_ptr<Unit> unit;
};

TEST_F(TriggerOnStation, TheDaqPulseRunsTheArmedSweepToItsStop) {
  install("");
  const double t0 = platform::clock::now();
  EXPECT_EQ(traced([&] { return TriggerCheck(&rec); }), 0);
  EXPECT_EQ(trace.rfind("TriggerCheck:R7650 External Trigger Quick Test..\r\n", 0), 0u) << trace;
  EXPECT_TRUE(traced_line("TriggerCheck:External Trigger Test \"PASSED\"\n")) << trace;

  const std::vector<std::string> sent = {"*RST\n", "FREQ:MODE SWEEP\n", "SWEEP:DWELL 0.1\n",
                                         "FREQ:START 2e9;STOP 3e9;STEP 1e8\n", "TRIG:SOUR EXT\n", "INIT\n",
                                         "FREQ?\n"};
  EXPECT_EQ(unit->transcript(sim::r7650::Port::gpib), sent);
  EXPECT_TRUE(unit->errors().empty());
  EXPECT_NEAR(unit->freq_mhz(), 3000.0, 1e-9);

  // Port 0 of DAQ device 1: configured low, 0, then 255 for one second, then 0.
  auto port = sim::daq::sim_port(1, 0);
  EXPECT_TRUE(port->output());
  auto w = port->writes();
  ASSERT_EQ(w.size(), 4u);
  const unsigned patterns[] = {0, 0, 255, 0};
  const double at[] = {0.0, 0.0, 0.1, 1.1};
  for (std::size_t k = 0; k < w.size(); ++k) {
    EXPECT_EQ(w[k].pattern, patterns[k]) << k;
    EXPECT_NEAR(w[k].time - t0, at[k], 1e-9) << k;
  }
  EXPECT_EQ(waits(), std::vector<double>({0.1, 1.0}));
  EXPECT_EQ(open_sessions(), 0);
  EXPECT_TRUE(platform::ui::popup_log().empty());
}

TEST_F(TriggerOnStation, AnUnwiredTriggerLineLeavesTheSweepArmed) {
  install("r7650_trigger = unwired\n");
  EXPECT_EQ(traced([&] { return TriggerCheck(&rec); }), -1);
  EXPECT_TRUE(traced_line("TriggerCheck:External Trigger Test FAILED\n")) << trace;
  EXPECT_FALSE(traced_line("PASSED")) << trace;
  // The pulse went out on the port, but the unit never saw it: it answers its start frequency.
  EXPECT_EQ(sim::daq::sim_port(1, 0)->writes().size(), 4u);
  auto t = sim::bench().find("station.r7650")->transcript().entries();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back().sent, "FREQ?");
  EXPECT_EQ(t.back().reply, "2000.00e6");
  EXPECT_EQ(open_sessions(), 0);
}

TEST_F(TriggerOnStation, TheTriggerOptionOfTheBench) {
  sim::station::Config cfg;
  std::string why;
  EXPECT_TRUE(cfg.r7650_trigger_wired);
  EXPECT_TRUE(sim::station::parse_config("r7650_trigger = wired\n", "b", cfg, &why));
  EXPECT_TRUE(cfg.r7650_trigger_wired);
  EXPECT_FALSE(sim::station::parse_config("r7650_trigger = maybe\n", "b", cfg, &why));
  EXPECT_EQ(why, "b:1: r7650_trigger must be wired or unwired");
}

TEST_F(PortChecks, TriggerCheckWantsTheStopFrequencyInTheFirstNineCharacters) {
  struct Case {
    const char* freq;
    int code;
  };
  const Case cases[] = {
      {"3000.00e6", 0},
      {"3000.00e6 and more", 0},
      {"3000.00E6", -1},
      {"2900.00e6", -1},
      {"3000.0e6", -1},
      {" 3000.00e6", -1},
  };
  map("GPIB*::5::* = sim:trig\nDAQ::1 = sim\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freq);
    sim::bench().attach("trig", std::make_shared<Scripted>(std::vector<std::string>{"x"}, c.freq));
    EXPECT_EQ(traced([&] { return TriggerCheck(&rec); }), c.code);
    EXPECT_EQ(count(c.code ? "Test FAILED\n" : "Test \"PASSED\"\n"), 1) << trace;
    EXPECT_EQ(open_sessions(), 0);
  }
  // A unit that never answers "FREQ?" fails the check too (not with the read's status).
  sim::bench().attach("trig", std::make_shared<Scripted>(std::vector<std::string>{"x"}, ""));
  auto silent = std::make_shared<sim::FaultyInstrument>(sim::bench().find("trig"));
  silent->inject(sim::Fault::silent);
  sim::bench().attach("trig", silent);
  EXPECT_EQ(TriggerCheck(&rec), -1);
  EXPECT_EQ(open_sessions(), 0);
}
