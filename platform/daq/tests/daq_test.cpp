// The digital-port calls on simulated boards chosen by the resource map: directions, patterns,
// what wired lines are told, re-initialisation and every refusal.
#include <gtest/gtest.h>

#include "bench.h"
#include "clock.h"
#include "daq.h"
#include "daq_boards.h"
#include "daq_sim.h"
#include "options.h"
#include "visa_map.h"

namespace daq = platform::daq;

namespace {

// Each test starts on a simulated clock with a new bench and sim mode on. The map gives device 1 a
// sim board, device 3 a target that fails to parse and device 4 "none"; device 2 has no line.
class DaqLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::clock::restart(platform::clock::Mode::simulated);
    sim::bench().reset();
    daq::reset();
    platform::options().sim = true;
    ASSERT_TRUE(platform::visa::use_map_text("DAQ::1 = sim\nDAQ::3 = bogus:x\nDAQ::4 = none\n"));
  }
  void TearDown() override {
    daq::reset();
    platform::options().sim = false;
    platform::visa::reload();
  }
  // Records the levels a line is told.
  std::vector<bool>& watch(int port, int line) {
    // told_ is a deque because adding at its end keeps earlier elements in place. The callback
    // holds a pointer to its vector, and that pointer must stay valid.
    told_.emplace_back();
    auto* v = &told_.back();
    // The callback records each level the line is told.
    sim::daq::sim_port(1, port)->wire(line, [v](bool high) { v->push_back(high); });
    return *v;
  }
  std::deque<std::vector<bool>> told_;
};

}  // namespace

TEST_F(DaqLayer, OutputPortDrivesItsWiredLines) {
  auto& line0 = watch(0, 0);
  auto& line7 = watch(0, 7);
  std::int16_t code = 0;
  ASSERT_EQ(Init_DA_Brds(1, &code), DAQ_NO_ERROR);
  EXPECT_EQ(code, DAQ_BOARD_SIM);
  ASSERT_EQ(DIG_Prt_Config(1, 0, 0, 1), DAQ_NO_ERROR);
  EXPECT_TRUE(sim::daq::sim_port(1, 0)->output());
  EXPECT_EQ(DIG_Out_Port(1, 0, 0), DAQ_NO_ERROR);
  platform::clock::wait(0.1);
  EXPECT_EQ(DIG_Out_Port(1, 0, 255), DAQ_NO_ERROR);
  EXPECT_EQ(sim::daq::sim_port(1, 0)->levels(), 255u);
  EXPECT_EQ(DIG_Out_Port(1, 0, 0x81), DAQ_NO_ERROR);  // lines 0 and 7 stay high: nothing told
  platform::clock::wait(1.0);
  EXPECT_EQ(DIG_Out_Port(1, 0, 0x01), DAQ_NO_ERROR);
  EXPECT_EQ(line0, std::vector<bool>({true}));
  EXPECT_EQ(line7, std::vector<bool>({true, false}));

  // Every pattern driven, with its time: the configuration's low start, then the four writes.
  auto w = sim::daq::sim_port(1, 0)->writes();
  // The configuration's low start and the write of 0 come at t=0. The wait of 0.1 s puts 255 and
  // 0x81 at 0.1, and the wait of 1.0 s puts 0x01 at 1.1.
  ASSERT_EQ(w.size(), 5u);
  const unsigned patterns[] = {0, 0, 255, 0x81, 0x01};
  const double times[] = {0.0, 0.0, 0.1, 0.1, 1.1};
  for (std::size_t k = 0; k < w.size(); ++k) {
    EXPECT_EQ(w[k].pattern, patterns[k]) << k;
    EXPECT_NEAR(w[k].time, times[k], 1e-9) << k;
  }
  // The other ports were not touched.
  EXPECT_TRUE(sim::daq::sim_port(1, 1)->writes().empty());
}

TEST_F(DaqLayer, InitialisingAgainMakesEveryPortAnInputThatDrivesNothing) {
  auto& line3 = watch(1, 3);
  // No Init_DA_Brds first: configuring a port initialises the board on its own.
  ASSERT_EQ(DIG_Prt_Config(1, 1, 0, 1), DAQ_NO_ERROR);  // first use initialises the board
  ASSERT_EQ(DIG_Out_Port(1, 1, 0x08), DAQ_NO_ERROR);
  ASSERT_EQ(Init_DA_Brds(1, nullptr), DAQ_NO_ERROR);
  EXPECT_FALSE(sim::daq::sim_port(1, 1)->output());
  EXPECT_EQ(sim::daq::sim_port(1, 1)->levels(), 0u);
  EXPECT_EQ(line3, std::vector<bool>({true, false}));
  EXPECT_EQ(DIG_Out_Port(1, 1, 0x08), DAQ_ERR_NOT_OUTPUT);
  // An input port drives nothing even after a write was refused.
  EXPECT_EQ(line3.size(), 2u);
}

// Port 0 is made an output first, so the checks below test refusals on a working board.
TEST_F(DaqLayer, RefusalsSayWhatWasWrong) {
  ASSERT_EQ(Init_DA_Brds(1, nullptr), DAQ_NO_ERROR);
  ASSERT_EQ(DIG_Prt_Config(1, 0, 0, 1), DAQ_NO_ERROR);
  struct Case {
    const char* what;
    std::function<DaqStatus()> call;
    DaqStatus status;
    const char* detail;
  };
  const Case cases[] = {
      {"input port", [] { return DIG_Out_Port(1, 2, 1); }, DAQ_ERR_NOT_OUTPUT, "device 1 port 2 is not configured as an output"},
      {"port past the last", [] { return DIG_Prt_Config(1, 3, 0, 1); }, DAQ_ERR_BAD_PORT, "device 1 has no port 3 (ports 0..2)"},
      {"negative port", [] { return DIG_Out_Port(1, -1, 0); }, DAQ_ERR_BAD_PORT, "device 1 has no port -1"},
      {"handshaking", [] { return DIG_Prt_Config(1, 0, 1, 1); }, DAQ_ERR_BAD_MODE, "latch mode 1 not supported"},
      {"direction", [] { return DIG_Prt_Config(1, 0, 0, 2); }, DAQ_ERR_BAD_MODE, "direction 2 not supported"},
      {"pattern too wide", [] { return DIG_Out_Port(1, 0, 256); }, DAQ_ERR_BAD_PATTERN, "pattern 256 does not fit its 8 lines"},
      {"negative pattern", [] { return DIG_Out_Port(1, 0, -1); }, DAQ_ERR_BAD_PATTERN, "pattern -1"},
      {"device 0", [] { return Init_DA_Brds(0, nullptr); }, DAQ_ERR_NO_DEVICE, "device numbers start at 1"},
      {"device not in the map", [] { return Init_DA_Brds(2, nullptr); }, DAQ_ERR_NO_DEVICE, "no board"},
      {"device named none", [] { return DIG_Out_Port(4, 0, 0); }, DAQ_ERR_NO_DEVICE, "DAQ::4"},
      {"bad map line", [] { return Init_DA_Brds(3, nullptr); }, DAQ_ERR_BAD_TARGET, "unknown DAQ target 'bogus:x'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.status) << c.what;
    EXPECT_NE(daq::last_error().find(c.detail), std::string::npos) << c.what << ": " << daq::last_error();
    // Each status returned here has its own text, not the fallback for unknown codes.
    EXPECT_STRNE(DAQ_StatusText(c.status), "unknown DAQ status");
  }
  // Nothing refused reached the port.
  EXPECT_EQ(sim::daq::sim_port(1, 0)->levels(), 0u);
  // The one write is the low start from configuring port 0; none of the refused calls added a
  // write.
  EXPECT_EQ(sim::daq::sim_port(1, 0)->writes().size(), 1u);  // the configuration's low start
}

TEST_F(DaqLayer, TargetsOfTheMapAndTheDefaults) {
  struct Case {
    const char* text;
    bool ok;
    const char* scheme;
    const char* path;
  };
  const Case cases[] = {
      {"sim", true, "sim", ""},
      {" none ", true, "none", ""},
      {"comedi:/dev/comedi0", true, "comedi", "/dev/comedi0"},
      {"comedi:", false, {}, ""},
      {"comedi:/dev/x\x01", false, {}, ""},
      {"simulated", false, {}, ""},
      {"", false, {}, ""},
  };
  for (const Case& c : cases) {
    std::string why;
    auto t = daq::parse_target(c.text, &why);
    ASSERT_EQ(t.has_value(), c.ok) << c.text;
    if (!t) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(t->scheme, c.scheme) << c.text;
    EXPECT_EQ(t->path, c.path) << c.text;
  }
  // A lookup that finds nothing takes the defaults: device 2 gets /dev/comedi1 when not simulated
  // and "none" when simulated.
  daq::MapLookup nothing = [](const std::string&) { return std::nullopt; };
  auto real = daq::device_target(2, nothing, false, nullptr);
  ASSERT_TRUE(real);
  EXPECT_EQ(real->scheme, "comedi");
  EXPECT_EQ(real->path, "/dev/comedi1");
  auto simulated = daq::device_target(2, nothing, true, nullptr);
  ASSERT_TRUE(simulated);
  EXPECT_EQ(simulated->scheme, "none");
  std::string seen;
  daq::MapLookup one = [&](const std::string& r) -> std::optional<std::string> {
    seen = r;
    return std::string("sim");
  };
  // The lookup is asked for "DAQ::7", and the scheme comes from what the map line says.
  EXPECT_EQ(daq::device_target(7, one, false, nullptr)->scheme, "sim");
  EXPECT_EQ(seen, "DAQ::7");
}

// sim_port gives the same port object for the same device and port. It returns null for port
// kSimPorts or device 0, and a bench reset replaces the ports.
TEST_F(DaqLayer, PortsLiveOnTheBench) {
  auto before = sim::daq::sim_port(1, 0);
  EXPECT_EQ(before, sim::daq::sim_port(1, 0));
  EXPECT_NE(before, sim::daq::sim_port(2, 0));
  EXPECT_EQ(sim::daq::sim_port(1, sim::daq::kSimPorts), nullptr);
  EXPECT_EQ(sim::daq::sim_port(0, 0), nullptr);
  sim::bench().reset();
  EXPECT_NE(before, sim::daq::sim_port(1, 0));
}

TEST_F(DaqLayer, BoardsComeFromTheOpenerOfTheirScheme) {
  // Without the simulated bench's opener a sim board cannot be had, and says why.
  auto bench_boards = daq::scheme_opener("sim");
  ASSERT_TRUE(bench_boards);
  // Registering null leaves no opener for "sim", so the board cannot be opened and the reason
  // names the missing bench.
  daq::register_scheme("sim", nullptr);
  EXPECT_EQ(Init_DA_Brds(1, nullptr), DAQ_ERR_NO_BACKEND);
  EXPECT_NE(daq::last_error().find("device 1: no simulated bench is installed"), std::string::npos)
      << daq::last_error();
  // An opener that refuses: its status and reason reach the caller.
  daq::register_scheme("sim", [](int, const daq::Target&, DaqStatus* st, std::string* why) {
    *st = DAQ_ERR_IO;
    *why = "board on fire";
    return std::unique_ptr<daq::Board>();
  });
  // A refusing opener's status and reason reach the caller, with "device 1: " put before the
  // reason.
  EXPECT_EQ(DIG_Prt_Config(1, 0, 0, 1), DAQ_ERR_IO);
  EXPECT_EQ(daq::last_error(), "device 1: board on fire");
  daq::register_scheme("sim", bench_boards);
  EXPECT_EQ(Init_DA_Brds(1, nullptr), DAQ_NO_ERROR);
  // Changing "sim" leaves the built-in comedi opener in place.
  EXPECT_TRUE(daq::scheme_opener("comedi"));  // built in, whatever else is registered
}
