// The bench on the platform's seams: a program that carries it serves the device layers' "sim"
// targets.
#include <gtest/gtest.h>

#include <span>

#include "bench.h"
#include "daq_boards.h"
#include "ftd2xx_devices.h"
#include "ftdi_sim.h"
#include "transport.h"

namespace {

// Takes bytes, answers nothing; lists its own description.
class QuietFtdi : public sim::ftdi::Device {
 public:
  std::string description() const override { return "Quiet FTDI"; }
  void receive(std::span<const std::uint8_t> bytes) override { got += bytes.size(); }
  std::vector<std::uint8_t> take_output() override { return {}; }
  std::size_t got = 0;
};

platform::ftd2xx::Target ftdi_sim(const std::string& name) {
  platform::ftd2xx::Target t;
  t.scheme = "sim";
  t.name = name;
  return t;
}

}  // namespace

TEST(BenchSeams, EveryDeviceLayerHasItsSimScheme) {
  EXPECT_TRUE(platform::visa::scheme_opener("sim"));
  EXPECT_TRUE(platform::daq::scheme_opener("sim"));
  EXPECT_TRUE(platform::ftd2xx::scheme_opener("sim"));
  // Registering again keeps one opener per scheme.
  sim::register_with_platform();
  sim::bench().reset();
  EXPECT_TRUE(platform::visa::scheme_opener("sim"));
}

TEST(BenchSeams, FtdiDevicesAreListedByTheirRegisteredName) {
  auto quiet = std::make_shared<QuietFtdi>();
  sim::ftdi::register_device("quiet", [quiet] { return quiet; });
  platform::ftd2xx::configure({ftdi_sim("nobody"), ftdi_sim("quiet")});
  std::uint32_t n = 0;
  EXPECT_EQ(FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(n, 1u);
  char d0[FT_LIST_TEXT_SIZE];
  EXPECT_EQ(FT_ListDevices(reinterpret_cast<void*>(0), d0, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION), FT_OK);
  EXPECT_STREQ(d0, "Quiet FTDI");
  FT_HANDLE h = nullptr;
  ASSERT_EQ(FT_Open(0, &h), FT_OK);
  std::uint8_t bytes[3] = {1, 2, 3};
  std::uint32_t written = 0;
  EXPECT_EQ(FT_Write(h, bytes, 3, &written), FT_OK);
  EXPECT_EQ(quiet->got, 3u);
  FT_Close(h);
  // Gone from the registry: listed no more.
  sim::ftdi::unregister_device("quiet");
  EXPECT_FALSE(sim::ftdi::device_registered("quiet"));
  EXPECT_EQ(FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(n, 0u);
  platform::ftd2xx::reset();
}
