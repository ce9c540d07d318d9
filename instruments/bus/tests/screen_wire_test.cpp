// A screen image through a GPIB-LAN gateway (a line-framed socket): the image is read by its
// block's size, which leaves the block's line feed unread; the next query still gets its own reply.
#include <unistd.h>

#include <filesystem>

#include "gpib_bench_test.h"
#include "screen_image.h"
#include "sim_screen.h"
#include "sim_tempctrl.h"
#include "test_files.h"
#include "wire.h"

namespace {

class ScreenWire : public test_support::GpibBenchTest {
 protected:
  ScreenWire() : GpibBenchTest(5, "screen_wire.map") {}
  void SetUp() override {
    GpibBenchTest::SetUp();
    sim::tempctrl::register_devices();
  }
};

}  // namespace

TEST_F(ScreenWire, AScreenImageOverTheWireLeavesTheNextReplyInStep) {
  namespace fs = std::filesystem;
  test_support::OverTcp wire;
  const fs::path dir = fs::temp_directory_path() / ("screen_wire_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "screen.img").string();
  auto& s = *sim::tempctrl::screen_of(use("screen?width=200&height=120").get());
  ViSession h = 0;
  ASSERT_EQ(OpenVisaInstr(IO_TYPE_GPIB, address_, "", "", "", nullptr, &h), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(SaveScreenImageAgilent(h, SCREEN_IMAGE_BMP, path.c_str()), 0);
    EXPECT_EQ(test_support::slurp(path), s.image("BMP"));
    char reply[300];
    ASSERT_EQ(GpibQuery(h, "test:", "*IDN?", reply, sizeof reply), 0);
    EXPECT_EQ(std::string(reply).rfind("Agilent", 0), 0u) << reply;
  }
  EXPECT_TRUE(popups().empty());
  viClose(h);
  fs::remove_all(dir);
}
