// The comedi board over recorded comedi calls (no board here), and libcomedi's own answer for a
// device file that is not there.
#include <gtest/gtest.h>

#include "daq.h"
#include "daq_boards.h"
#include "options.h"

namespace daq = platform::daq;

namespace {

// A DIO subdevice of `channels` lines at subdevice 2; records every call.
class FakeComedi : public daq::ComediCalls {
 public:
  // Number of lines reported for subdevice 2; any other subdevice reports zero.
  int channels_ = 12;
  bool has_dio = true;
  bool opens = true;
  // -1 matches no channel, so by default every dio_config succeeds.
  int refuse_channel = -1;  // dio_config fails on this channel
  bool refuse_write = false;
  std::vector<std::string> calls;
  int opened = 0, closed = 0;

  // Hands back this object as the device handle, so close can check that it gets the same pointer
  // back. opened counts only the opens that succeed.
  void* open(const std::string& path) override {
    calls.push_back("open " + path);
    if (!opens) return nullptr;
    ++opened;
    return this;
  }
  void close(void* dev) override {
    EXPECT_EQ(dev, this);
    ++closed;
  }
  int find_dio_subdevice(void*) override { return has_dio ? 2 : -1; }
  int channels(void*, int sub) override { return sub == 2 ? channels_ : 0; }
  int dio_config(void*, int sub, int ch, bool output) override {
    calls.push_back("config " + std::to_string(sub) + "." + std::to_string(ch) + (output ? " out" : " in"));
    return ch == refuse_channel ? -1 : 1;
  }
  // Logs the mask, the pattern read through bits and the base channel, so a test can see which
  // lines a port write covers.
  int dio_bitfield(void*, int sub, unsigned mask, unsigned* bits, int base) override {
    calls.push_back("bits " + std::to_string(sub) + " mask " + std::to_string(mask) + " bits " +
                    std::to_string(*bits) + " base " + std::to_string(base));
    return refuse_write ? -1 : 1;
  }
  std::string error() override { return "No such device"; }

  // Returns the calls recorded since the last take and clears them, so each check sees only the
  // calls of the step before it.
  std::vector<std::string> take() {
    auto c = calls;
    calls.clear();
    return c;
  }
};

class ComediBoard : public ::testing::Test {
 protected:
  // Only DAQ::1 has a map line, and it names /dev/comedi3 rather than the default /dev/comedi0, so
  // the open entry in the log shows the path came from the map.
  void SetUp() override {
    daq::reset();
    daq::set_map_lookup([](const std::string& r) -> std::optional<std::string> {
      if (r == "DAQ::1") return std::string("comedi:/dev/comedi3");
      return std::nullopt;
    });
    daq::set_comedi_calls(fake);
  }
  // Clears the lookup and the calls hook after the reset, so later tests do not reach this
  // fixture's FakeComedi.
  void TearDown() override {
    daq::reset();
    daq::set_map_lookup(nullptr);
    daq::set_comedi_calls(nullptr);
  }
  std::shared_ptr<FakeComedi> fake = std::make_shared<FakeComedi>();
};

using Calls = std::vector<std::string>;

// Expected config entries for channels from..to inclusive on subdevice 2; for example configs(8,
// 11, "out") gives four entries.
Calls configs(int from, int to, const char* dir) {
  Calls c;
  for (int k = from; k <= to; ++k) c.push_back("config 2." + std::to_string(k) + " " + dir);
  return c;
}

}  // namespace

TEST_F(ComediBoard, PortsAreEightChannelsOfTheDioSubdevice) {
  std::int16_t code = 0;
  ASSERT_EQ(Init_DA_Brds(1, &code), DAQ_NO_ERROR);
  EXPECT_EQ(code, DAQ_BOARD_COMEDI);
  Calls want = {"open /dev/comedi3"};
  for (auto& c : configs(0, 11, "in")) want.push_back(c);  // every line an input
  EXPECT_EQ(fake->take(), want);

  ASSERT_EQ(DIG_Prt_Config(1, 0, 0, 1), DAQ_NO_ERROR);
  want = configs(0, 7, "out");
  // Port 0 is channels 0..7: all eight are set to out, then the port starts low with mask 255
  // (eight bits) at base 0.
  want.push_back("bits 2 mask 255 bits 0 base 0");
  EXPECT_EQ(fake->take(), want);
  EXPECT_EQ(DIG_Out_Port(1, 0, 255), DAQ_NO_ERROR);
  EXPECT_EQ(fake->take(), Calls({"bits 2 mask 255 bits 255 base 0"}));

  // The last port has the four channels left over: 8..11.
  ASSERT_EQ(DIG_Prt_Config(1, 1, 0, 1), DAQ_NO_ERROR);
  // With 12 channels, port 1 holds only 8..11, so its mask is 15 (four bits) and its base is 8.
  // Pattern 16 needs a fifth bit and is refused, and there is no port 2.
  want = configs(8, 11, "out");
  want.push_back("bits 2 mask 15 bits 0 base 8");
  EXPECT_EQ(fake->take(), want);
  EXPECT_EQ(DIG_Out_Port(1, 1, 9), DAQ_NO_ERROR);
  EXPECT_EQ(fake->take(), Calls({"bits 2 mask 15 bits 9 base 8"}));
  EXPECT_EQ(DIG_Out_Port(1, 1, 16), DAQ_ERR_BAD_PATTERN);
  EXPECT_EQ(DIG_Prt_Config(1, 2, 0, 1), DAQ_ERR_BAD_PORT);
  // Neither refusal reached a comedi call.
  EXPECT_TRUE(fake->take().empty());

  // Initialising again keeps the open board; reset closes it.
  ASSERT_EQ(Init_DA_Brds(1, nullptr), DAQ_NO_ERROR);
  // A second Init_DA_Brds on an open board opens nothing new; the board is closed only when reset
  // runs.
  EXPECT_EQ(fake->opened, 1);
  daq::reset();
  EXPECT_EQ(fake->closed, 1);
}

TEST_F(ComediBoard, BoardsThatCannotServeAreRefusedWithTheirReason) {
  struct Case {
    const char* what;
    std::function<void(FakeComedi&)> set;
    std::function<DaqStatus()> call;
    DaqStatus status;
    const char* detail;
  };
  const Case cases[] = {
      {"no device file", [](FakeComedi& f) { f.opens = false; }, [] { return Init_DA_Brds(1, nullptr); },
       DAQ_ERR_OPEN, "device 1: cannot open comedi board /dev/comedi3: No such device"},
      {"no digital lines", [](FakeComedi& f) { f.has_dio = false; }, [] { return Init_DA_Brds(1, nullptr); },
       DAQ_ERR_OPEN, "comedi board /dev/comedi3 has no digital I/O lines"},
      {"line refused", [](FakeComedi& f) { f.refuse_channel = 5; }, [] { return Init_DA_Brds(1, nullptr); },
       DAQ_ERR_IO, "cannot configure channel 5 as input: No such device"},
      {"write refused", [](FakeComedi& f) { f.refuse_write = true; }, [] { return DIG_Prt_Config(1, 0, 0, 1); },
       DAQ_ERR_IO, "/dev/comedi3: cannot write port 0"},
  };
  // Each case gets a new FakeComedi and a reset, so a setting such as refuse_write cannot carry
  // over into the next case.
  for (const Case& c : cases) {
    auto f = std::make_shared<FakeComedi>();
    c.set(*f);
    daq::reset();
    daq::set_comedi_calls(f);
    EXPECT_EQ(c.call(), c.status) << c.what;
    EXPECT_NE(daq::last_error().find(c.detail), std::string::npos) << c.what << ": " << daq::last_error();
    daq::reset();
    // This covers the cases where the open succeeded and setup failed afterwards, such as no
    // digital lines: reset must still close that board.
    EXPECT_EQ(f->closed, f->opened) << c.what << ": every board opened is closed";
  }
}

// No calls hook is set here. With RF_HAVE_COMEDI the real library must fail to open the path from
// the map; without it, no comedi backend exists.
TEST(LibComedi, AMissingDeviceFileIsAClearError) {
  daq::reset();
  daq::set_map_lookup([](const std::string&) -> std::optional<std::string> {
    return std::string("comedi:/nonexistent/comedi7");
  });
  const DaqStatus st = Init_DA_Brds(1, nullptr);
  daq::set_map_lookup(nullptr);
#ifdef RF_HAVE_COMEDI
  EXPECT_EQ(st, DAQ_ERR_OPEN);
  EXPECT_NE(daq::last_error().find("cannot open comedi board /nonexistent/comedi7"), std::string::npos)
      << daq::last_error();
#else
  EXPECT_EQ(st, DAQ_ERR_NO_BACKEND);
#endif
  daq::reset();
}
