// The hardware transports as far as they go without hardware: finding usbtmc devices in sysfs,
// and GPIB without linux-gpib.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "usbtmc.h"
#include "visa.h"
#include "visa_map.h"

namespace fs = std::filesystem;
using namespace platform::visa;

namespace {

// A sysfs tree with two usbtmc devices.
class FakeSysfs : public ::testing::Test {
 protected:
  // The tree is named by process id, so test processes running at once each get their own; hiddev0
  // is a usbmisc entry with no device link, and the failed lookups below expect their reason to
  // count only the two usbtmc devices.
  void SetUp() override {
    root = fs::temp_directory_path() / ("sysfs_" + std::to_string(::getpid()));
    add("usbtmc0", "1-1", "0957", "2b18", "MY1001", "00");
    add("usbtmc1", "1-2", "0957", "2b18", "MY1002", "01");
    fs::create_directories(root / "class/usbmisc/hiddev0");
  }
  void TearDown() override { fs::remove_all(root); }
  // Ids and serial go on the device directory, each with a trailing line feed, and the interface
  // number on its "<port>:1.0" interface directory; the class entry's device link points at that
  // interface, so the ids sit in the parent of the link's target.
  void add(const char* name, const char* port, const char* vid, const char* pid, const char* serial, const char* intf) {
    fs::path dev = root / "devices/usb1" / port;
    fs::path itf = dev / (std::string(port) + ":1.0");
    fs::create_directories(itf);
    std::ofstream(dev / "idVendor") << vid << "\n";
    std::ofstream(dev / "idProduct") << pid << "\n";
    std::ofstream(dev / "serial") << serial << "\n";
    std::ofstream(itf / "bInterfaceNumber") << intf << "\n";
    fs::create_directories(root / "class/usbmisc" / name);
    fs::create_directory_symlink(itf, root / "class/usbmisc" / name / "device");
  }
  fs::path root;
};

TEST_F(FakeSysfs, UsbtmcDevicesAreFoundByVendorProductAndSerial) {
  // In the second row, 2391 and 11032 are 0x0957 and 0x2B18 written in decimal, and the lower-case
  // serial still finds MY1002; a given interface number must match bInterfaceNumber.
  struct Row {
    const char* resource;
    const char* device;
  } rows[] = {
      {"USB0::0x0957::0x2B18::MY1001::INSTR", "/dev/usbtmc0"},
      {"USB0::2391::11032::my1002::INSTR", "/dev/usbtmc1"},
      {"USB0::0x0957::0x2B18::MY1002::1::INSTR", "/dev/usbtmc1"},
      {"USB0::0x0957::0x2B18::MY1002::0::INSTR", ""},
      {"USB0::0x0957::0x2B19::MY1001::INSTR", ""},
      {"USB0::0x0957::0x2B18::MY9999::INSTR", ""},
  };
  for (const Row& r : rows) {
    auto res = parse_resource(r.resource);
    ASSERT_TRUE(res) << r.resource;
    std::string why;
    EXPECT_EQ(find_usbtmc(*res, root.string(), &why), r.device) << r.resource;
    // Every row that finds nothing expects its reason to say how many devices were searched.
    if (!*r.device) {
      EXPECT_NE(why.find("among 2 in"), std::string::npos) << why;
    }
  }
}

TEST_F(FakeSysfs, ValuesThatAreNotHexadecimalAreNotTheDevice) {
  // Each added device matches a good one but for one value: a vendor or product that is not
  // hexadecimal, or an interface number with a non-digit, empty, or nine digits long.
  add("usbtmc2", "1-3", "zz57", "2b18", "BAD1", "00");
  add("usbtmc3", "1-4", "0957", "-2b18", "BAD2", "00");
  add("usbtmc4", "1-5", "0957", "2b18", "BAD3", "x1");
  add("usbtmc5", "1-6", "0957", "2b18", "BAD4", "");
  add("usbtmc6", "1-7", "0957", "2b18", "BAD5", "123456789");
  struct Row {
    const char* resource;
    const char* device;
  } rows[] = {
      {"USB0::0x0957::0x2B18::BAD1::INSTR", ""},
      {"USB0::0x0957::0x2B18::BAD2::INSTR", ""},
      {"USB0::0x0957::0x2B18::BAD3::1::INSTR", ""},
      {"USB0::0x0957::0x2B18::BAD4::0::INSTR", ""},
      {"USB0::0x0957::0x2B18::BAD5::0::INSTR", ""},
      {"USB0::0x0957::0x2B18::BAD3::INSTR", "/dev/usbtmc4"},  // no interface asked: not read
      {"USB0::0x0957::0x2B18::MY1002::1::INSTR", "/dev/usbtmc1"},
  };
  // The bad entries do not stop the lookup from finding MY1002 on interface 1.
  for (const Row& r : rows) {
    auto res = parse_resource(r.resource);
    ASSERT_TRUE(res) << r.resource;
    std::string why;
    EXPECT_EQ(find_usbtmc(*res, root.string(), &why), r.device) << r.resource;
  }
}

TEST(Gpib, WithoutLinuxGpibAnUnmappedGpibResourceSaysSo) {
  // Skipped where the library loads, since the error expected below holds only when it cannot be
  // loaded.
  if (void* h = ::dlopen("libgpib.so.0", RTLD_NOW)) {
    ::dlclose(h);
    GTEST_SKIP() << "linux-gpib is installed here";
  }
  ASSERT_TRUE(use_map_text("# nothing mapped\n", "empty.map"));
  ViSession rm = VI_NULL, vi = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  // With nothing mapped, the expected description names the resource in full form,
  // GPIB0::13::0::INSTR, with its target gpib:0.
  EXPECT_EQ(viOpen(rm, "GPIB::13::0::INSTR", 0, 0, &vi), VI_ERROR_LIBRARY_NFOUND);
  char desc[VI_FIND_BUFLEN];
  viStatusDesc(rm, VI_ERROR_LIBRARY_NFOUND, desc);
  EXPECT_NE(std::strstr(desc, "GPIB0::13::0::INSTR (gpib:0): linux-gpib (libgpib.so.0) is not installed"), nullptr)
      << desc;
  // No such instrument in sysfs either.
  EXPECT_EQ(viOpen(rm, "USB0::0x1234::0x5678::NOPE::INSTR", 0, 0, &vi), VI_ERROR_RSRC_NFOUND);
  viClose(rm);
  reload();
}

}  // namespace
