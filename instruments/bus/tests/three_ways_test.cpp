// One stand-in reached three ways — in process, through the server on a loopback socket, and
// through a pseudo-terminal at 115000 baud — answers the same driver calls with the same transcript.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "bench.h"
#include "c_locale.h"
#include "gpib_bus.h"
#include "server.h"
#include "text.h"
#include "ui_testing.h"
#include "userint.h"
#include "visa_map.h"

namespace {

class Source : public sim::LineInstrument {
 public:
  Source() : LineInstrument("source") {}
  double freq = 100.0;

 protected:
  std::optional<std::string> command(const std::string& line) override {
    if (line == "*IDN?") return std::string("HEWLETT-PACKARD,8648C,3847A02735,B.04.05");
    if (line.rfind("FREQ:CW ", 0) == 0) {
      freq = platform::text::leading_number(line.substr(8)).value_or(0.0);
      return std::nullopt;
    }
    if (line == "FREQ:CW?") return StrPrintfC("%f", freq * 1e6);
    if (line == "TRACE?") return std::string("#210\n\x01\x02\x03\n\x05\x06\x07\n\x09", 14);
    return std::nullopt;
  }
};

struct Outcome {
  std::string transcript;
  std::string idn, freq;
  std::string block;
  int count = 0;
};

// The driver calls: identify, set and read back a frequency, fetch a binary trace.
Outcome drive(const std::string& map) {
  Outcome o;
  platform::visa::reset_sessions();
  rscr_handle = -1;
  EXPECT_TRUE(platform::visa::use_map_text(map, "three.map")) << platform::visa::map_error();
  ViSession h = 0;
  int com = 0;
  EXPECT_EQ(OpenVisaInstr(IO_TYPE_GPIB, 19, "", "", "", &com, &h), 0);
  char reply[300];
  EXPECT_EQ(GpibQuery(h, "drive:", "*IDN?", reply, 300), 0);
  o.idn = reply;
  EXPECT_EQ(GpibWrite(h, "drive:", "FREQ:CW 1234.5"), 0);
  EXPECT_EQ(GpibQuery(h, "drive:", "FREQ:CW?", reply, 300), 0);
  o.freq = reply;
  char block[64];
  EXPECT_EQ(GpibQueryCount(h, "drive:", "TRACE?", block, sizeof block, &o.count), 0);
  o.block.assign(block, static_cast<std::size_t>(std::max(0, o.count)));
  CloseVisaHandle(&h);
  return o;
}

TEST(ThreeWays, SameTranscriptInProcessOverTcpAndOverSerial) {
  platform::ui::testing::reset();
  sim::bench().reset();
  Outcome ways[3];
  std::string names[3] = {"sim", "tcp", "serial"};
  // In process.
  {
    auto src = std::make_shared<Source>();
    sim::bench().attach("source", src);
    ways[0] = drive("GPIB::19 = sim:source\n");
    ways[0].transcript = src->transcript().text();
  }
  // The server on a loopback socket, the stand-in on its GPIB port behind a gateway.
  {
    auto src = std::make_shared<Source>();
    sim::Server server(src);
    int port = server.listen_tcp(0, sim::Port::gpib);
    ASSERT_GT(port, 0);
    server.start();
    ways[1] = drive("GPIB::19 = tcp:127.0.0.1:" + std::to_string(port) + "\n");
    server.stop();
    ways[1].transcript = src->transcript().text();
  }
  // A pseudo-terminal at 115000 baud.
  {
    auto src = std::make_shared<Source>();
    sim::Server server(src);
    std::string why;
    std::string tty = server.open_pty(sim::Port::gpib, &why);
    ASSERT_FALSE(tty.empty()) << why;
    server.start();
    ways[2] = drive("GPIB::19 = serial:" + tty + "?baud=115000\n");
    server.stop();
    ways[2].transcript = src->transcript().text();
  }
  EXPECT_EQ(ways[0].transcript,
            "> *IDN?\n< HEWLETT-PACKARD,8648C,3847A02735,B.04.05\n> FREQ:CW 1234.5\n> FREQ:CW?\n< 1234500000.000000\n"
            "> TRACE?\n< #210\\n\\x01\\x02\\x03\\n\\x05\\x06\\x07\\n\\t\n");
  EXPECT_EQ(ways[0].count, 15);
  // A client that comes and goes between messages clears nothing of the instrument.
  for (int k = 1; k < 3; ++k) {
    EXPECT_EQ(ways[k].transcript, ways[0].transcript) << names[k];
    EXPECT_EQ(ways[k].idn, ways[0].idn) << names[k];
    EXPECT_EQ(ways[k].freq, ways[0].freq) << names[k];
    EXPECT_EQ(ways[k].block, ways[0].block) << names[k];
  }
  EXPECT_TRUE(platform::ui::popup_log().empty());
  platform::visa::reset_sessions();
  platform::visa::reload();
  rscr_handle = -1;
}

}  // namespace
