// The FT_ calls over in-process devices (the test's own "sim" scheme): listing, handles, the
// receive queue, programming.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>

#include "clock.h"
#include "ftd2xx_devices.h"
#include "visa_map.h"

namespace ft = platform::ftd2xx;

namespace {

// Answers every byte received with the byte plus one; holds back its answers while muted.
class Plus1 : public ft::Link {
 public:
  // desc becomes the listed description, and its first three characters the serial number's
  // suffix.
  explicit Plus1(std::string d) : desc(std::move(d)) {}
  FT_STATUS send(std::span<const std::uint8_t> bytes) override {
    // Answers pile up in out until fetched; the sum wraps in uint8_t, so 0xFF is answered with
    // 0x00.
    for (auto b : bytes) out.push_back(static_cast<std::uint8_t>(b + 1));
    return FT_OK;
  }
  FT_STATUS fetch(std::vector<std::uint8_t>& got, double) override {
    // While muted, the answers stay in out and a later fetch delivers them; the wait is ignored
    // because nothing here ever arrives late on its own.
    if (muted) return FT_OK;
    got.insert(got.end(), out.begin(), out.end());
    out.clear();
    return FT_OK;
  }
  FT_STATUS program(const FT_PROGRAM_DATA& d) override {
    // Keeps only the description, empty for a null pointer, which is all the tests check.
    programmed_description = d.Description ? d.Description : "";
    return FT_OK;
  }
  std::string desc;
  std::vector<std::uint8_t> out;
  bool muted = false;
  std::string programmed_description;
};

class FtdiLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulated clock lets FT_Read's time-out pass in virtual time, which
    // TheReceiveQueueKeepsBytesAcrossReads measures with clock::now.
    platform::clock::restart(platform::clock::Mode::simulated);
    a = std::make_shared<Plus1>("Alpha device");
    // A 100-character description, longer than FT_LIST_TEXT_SIZE, so listing has to cut it.
    b = std::make_shared<Plus1>(std::string(100, 'B'));
    devices = {{"alpha", a}, {"beta", b}};
    // Each named device once, opened as a link that goes through to it.
    ft::register_scheme("sim", [this](const ft::Target& t) -> std::vector<ft::Listed> {
      auto it = devices.find(t.name);
      if (it == devices.end()) return {};
      std::shared_ptr<Plus1> d = it->second;
      ft::Listed l;
      l.description = d->desc;
      l.serial_number = "SN-" + d->desc.substr(0, 3);
      // The key is the device name, so a second FT_Open of the same name fails while the first
      // handle is open.
      l.key = t.name;
      l.open = [d](FT_STATUS* st) -> std::unique_ptr<ft::Link> {
        *st = FT_OK;
        return std::make_unique<Through>(d);
      };
      return {std::move(l)};
    });
    // Device 0 is alpha and device 1 is beta; every test's indices rely on this order.
    ft::configure({sim("alpha"), sim("beta")});
  }
  void TearDown() override {
    // Closes handles a test left open and forgets the list; removing the lister stops the sim
    // scheme from reaching this fixture after it is gone.
    ft::reset();
    ft::register_scheme("sim", nullptr);
  }
  static ft::Target sim(const std::string& n) {
    ft::Target t;
    t.scheme = "sim";
    t.name = n;
    return t;
  }
  // An open handle's link: the device stays the fixture's.
  class Through : public ft::Link {
   public:
    // The shared pointer means closing a handle destroys only this wrapper, so a and b can still
    // be inspected after FT_Close.
    explicit Through(std::shared_ptr<Plus1> d) : d_(std::move(d)) {}
    FT_STATUS send(std::span<const std::uint8_t> bytes) override { return d_->send(bytes); }
    FT_STATUS fetch(std::vector<std::uint8_t>& out, double wait_s) override { return d_->fetch(out, wait_s); }
    FT_STATUS program(const FT_PROGRAM_DATA& data) override { return d_->program(data); }

   private:
    std::shared_ptr<Plus1> d_;
  };
  std::shared_ptr<Plus1> a, b;
  std::map<std::string, std::shared_ptr<Plus1>> devices;
};

}  // namespace

TEST_F(FtdiLayer, ListsCountDescriptionsAndSerialsInOrder) {
  std::uint32_t n = 0;
  EXPECT_EQ(FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(n, 2u);

  char d0[FT_LIST_TEXT_SIZE], d1[FT_LIST_TEXT_SIZE];
  char* list[] = {d0, d1, nullptr};
  n = 0;
  EXPECT_EQ(FT_ListDevices(list, &n, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION), FT_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_STREQ(d0, "Alpha device");
  // 100 B's are cut to 63 plus the terminating NUL in a 64-byte buffer.
  EXPECT_EQ(std::string(d1), std::string(FT_LIST_TEXT_SIZE - 1, 'B'));  // cut to the buffer

  EXPECT_EQ(FT_ListDevices(list, &n, FT_LIST_ALL | FT_OPEN_BY_SERIAL_NUMBER), FT_OK);
  EXPECT_STREQ(d0, "SN-Alp");

  char one[FT_LIST_TEXT_SIZE];
  // Index 1 travels in the pointer argument; it is beta, whose serial is SN- plus its first three
  // B's.
  EXPECT_EQ(FT_ListDevices(reinterpret_cast<void*>(std::uintptr_t{1}), one, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
            FT_OK);
  EXPECT_STREQ(one, "SN-BBB");
  // Index 2 is past the last of the two devices.
  EXPECT_EQ(FT_ListDevices(reinterpret_cast<void*>(std::uintptr_t{2}), one, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION),
            FT_DEVICE_NOT_FOUND);
}

TEST_F(FtdiLayer, ListingFillsOnlyTheBuffersGivenAndReportsTheWholeCount) {
  char guard[3][FT_LIST_TEXT_SIZE];
  std::memset(guard, 'x', sizeof guard);
  // The null in the second slot ends the buffers, so guard[2] is never written although two
  // devices are counted.
  char* list[] = {guard[0], nullptr, guard[2]};  // one buffer, then the end of the list
  std::uint32_t n = 0;
  EXPECT_EQ(FT_ListDevices(list, &n, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION), FT_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_STREQ(guard[0], "Alpha device");
  EXPECT_EQ(guard[2][0], 'x');
  // A null buffer list, a null count pointer, or flags naming no listing form are each refused.
  EXPECT_EQ(FT_ListDevices(nullptr, &n, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_ListDevices(nullptr, nullptr, FT_LIST_NUMBER_ONLY), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_ListDevices(&n, nullptr, 0), FT_INVALID_PARAMETER);
}

TEST_F(FtdiLayer, NoDevicesListsNothingAndOpensNothing) {
  ft::configure({});
  // Preset to nonzero, so the check shows the count is written even when it is zero.
  std::uint32_t n = 7;
  FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY);
  EXPECT_EQ(n, 0u);
  char d0[FT_LIST_TEXT_SIZE] = "unchanged";
  char* list[] = {d0, nullptr};
  EXPECT_EQ(FT_ListDevices(list, &n, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION), FT_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_STREQ(d0, "unchanged");
  // Preset to non-null, to show that a failed open clears the handle.
  FT_HANDLE h = reinterpret_cast<FT_HANDLE>(1);
  EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(h, nullptr);
}

TEST_F(FtdiLayer, TargetsListOnlyWhatTheirSchemeServes) {
  // A name the scheme does not know lists nothing; the others keep their places.
  ft::configure({sim("ghost"), sim("alpha")});
  std::uint32_t n = 0;
  FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY);
  // ghost has no entry in the fixture's map, so only alpha is counted.
  EXPECT_EQ(n, 1u);
  // No one serves "sim" (a program without the simulated bench): its targets list nothing, the
  // rest of the list is still there.
  ft::register_scheme("sim", nullptr);
  EXPECT_FALSE(ft::scheme_opener("sim"));
  ft::Target none;
  none.scheme = "none";
  // alpha now has no lister and none lists nothing, so the list is empty.
  ft::configure({sim("alpha"), none});
  FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY);
  EXPECT_EQ(n, 0u);
  FT_HANDLE h = nullptr;
  EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_FOUND);
  // The built-in schemes are there whatever was registered.
  EXPECT_TRUE(ft::scheme_opener("tcp"));
  EXPECT_TRUE(ft::scheme_opener("libftdi"));
}

TEST_F(FtdiLayer, HandlesOpenOncePerDeviceAndCloseOnce) {
  FT_HANDLE h0 = nullptr, h1 = nullptr, again = nullptr;
  ASSERT_EQ(FT_Open(0, &h0), FT_OK);
  ASSERT_EQ(FT_Open(1, &h1), FT_OK);
  EXPECT_NE(h0, h1);
  // Device 0's key already has an open handle; only failure and a null handle are checked, not the
  // exact status.
  EXPECT_NE(FT_Open(0, &again), FT_OK);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(FT_Open(-1, &again), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(FT_Open(0, nullptr), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_Close(h0), FT_OK);
  EXPECT_EQ(FT_Close(h0), FT_INVALID_HANDLE);
  EXPECT_EQ(FT_Close(nullptr), FT_INVALID_HANDLE);
  ASSERT_EQ(FT_Open(0, &again), FT_OK);  // free again after the close
  FT_Close(again);
  FT_Close(h1);
}

TEST_F(FtdiLayer, TheReceiveQueueKeepsBytesAcrossReads) {
  FT_HANDLE h = nullptr;
  ASSERT_EQ(FT_Open(0, &h), FT_OK);
  std::uint8_t word[4] = {0x70, 0x0D, 0x60, 0x00};
  std::uint32_t written = 0;
  // Plus1 answers at once with 0x71, 0x0E, 0x61 and 0x01, which FT_GetStatus then finds waiting in
  // the receive queue.
  ASSERT_EQ(FT_Write(h, word, 4, &written), FT_OK);
  EXPECT_EQ(written, 4u);
  std::uint32_t rx = 0, tx = 9, ev = 9;
  EXPECT_EQ(FT_GetStatus(h, &rx, &tx, &ev), FT_OK);
  EXPECT_EQ(rx, 4u);
  EXPECT_EQ(tx, 0u);
  EXPECT_EQ(ev, 0u);

  std::uint8_t got[8] = {0};
  std::uint32_t n = 0;
  // Reading 3 of the 4 bytes leaves 0x01 queued, so rx drops to 1.
  ASSERT_EQ(FT_Read(h, got, 3, &n), FT_OK);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(got[0], 0x71);
  EXPECT_EQ(got[2], 0x61);
  FT_GetStatus(h, &rx, nullptr, nullptr);
  EXPECT_EQ(rx, 1u);

  // Asking for more than comes: what there is, after the read time-out (virtual time).
  double t0 = platform::clock::now();
  // Only one byte is there, so the read waits out the default 0.5 s time-out on the simulated
  // clock and returns what it has.
  ASSERT_EQ(FT_Read(h, got, 8, &n), FT_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(got[0], 0x01);
  EXPECT_GE(platform::clock::now() - t0, 0.5);
  FT_Close(h);
}

TEST_F(FtdiLayer, BytesHeldBackByTheDeviceArriveLater) {
  FT_HANDLE h = nullptr;
  ASSERT_EQ(FT_Open(0, &h), FT_OK);
  // Muting holds the answer inside the device, so the status sees nothing until it is released.
  a->muted = true;
  std::uint8_t w[1] = {0x10};
  FT_Write(h, w, 1, nullptr);
  std::uint32_t rx = 5;
  FT_GetStatus(h, &rx, nullptr, nullptr);
  EXPECT_EQ(rx, 0u);
  a->muted = false;
  FT_GetStatus(h, &rx, nullptr, nullptr);
  EXPECT_EQ(rx, 1u);
  FT_Close(h);
}

TEST_F(FtdiLayer, CallsOnABadHandleFailCleanly) {
  // A handle value that FT_Open never returned.
  FT_HANDLE bogus = reinterpret_cast<FT_HANDLE>(std::uintptr_t{12345});
  std::uint8_t buf[4] = {0};
  std::uint32_t n = 77, rx = 77;
  EXPECT_EQ(FT_Write(bogus, buf, 4, &n), FT_INVALID_HANDLE);
  // The output count is zeroed on failure, from its preset of 77.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(FT_Read(bogus, buf, 4, &n), FT_INVALID_HANDLE);
  EXPECT_EQ(FT_GetStatus(bogus, &rx, nullptr, nullptr), FT_INVALID_HANDLE);
  EXPECT_EQ(rx, 0u);
  FT_PROGRAM_DATA d{};
  EXPECT_EQ(FT_EE_Program(bogus, &d), FT_INVALID_HANDLE);
  EXPECT_EQ(FT_Write(nullptr, buf, 4, nullptr), FT_INVALID_HANDLE);
}

TEST_F(FtdiLayer, ProgrammingReachesTheDevice) {
  FT_HANDLE h = nullptr;
  ASSERT_EQ(FT_Open(1, &h), FT_OK);
  char desc[] = "New name";
  FT_PROGRAM_DATA d{};
  // Signature2 as the header's field comment gives it.
  d.Signature2 = 0xFFFFFFFF;
  d.Description = desc;
  EXPECT_EQ(FT_EE_Program(h, &d), FT_OK);
  EXPECT_EQ(b->programmed_description, "New name");
  EXPECT_EQ(FT_EE_Program(h, nullptr), FT_INVALID_PARAMETER);
  FT_Close(h);
}

TEST_F(FtdiLayer, ResetClosesEveryHandle) {
  FT_HANDLE h = nullptr;
  ASSERT_EQ(FT_Open(0, &h), FT_OK);
  // reset forgets the list as well, so it is configured again before the stale handle is tried.
  ft::reset();
  ft::configure({sim("alpha")});
  EXPECT_EQ(FT_Close(h), FT_INVALID_HANDLE);
  FT_HANDLE h2 = nullptr;
  EXPECT_EQ(FT_Open(0, &h2), FT_OK);
  FT_Close(h2);
}

TEST_F(FtdiLayer, UnconfiguredTheListComesFromTheResourceMap) {
  // Back to unconfigured, so the next FT_ call builds its list from the VISA map set below.
  ft::reset();
  // The GPIB line is no FTDI resource; FTDI::0 is beta and FTDI::1 is alpha, so alpha's
  // description lands in d1, and FTDI::* = none adds no chips.
  ASSERT_TRUE(platform::visa::use_map_text("GPIB*::13 = sim:e4418b\n"
                                           "FTDI::0 = sim:beta\n"
                                           "FTDI::1 = sim:alpha\n"
                                           "FTDI::* = none\n"));
  char d0[FT_LIST_TEXT_SIZE], d1[FT_LIST_TEXT_SIZE];
  char* list[] = {d0, d1, nullptr};
  std::uint32_t n = 0;
  EXPECT_EQ(FT_ListDevices(list, &n, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION), FT_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(d1, std::string("Alpha device"));
  // Reloads the VISA map, replacing the text set above.
  platform::visa::reload();
}

TEST_F(FtdiLayer, InjectedFaultsFailTheirCallUntilCleared) {
  FT_HANDLE h = nullptr;
  ASSERT_EQ(FT_Open(0, &h), FT_OK);
  std::uint8_t b[4] = {1, 2, 3, 4};
  std::uint32_t n = 0;
  char d0[FT_LIST_TEXT_SIZE];
  char* list[] = {d0, nullptr};
  FT_PROGRAM_DATA pd{};
  pd.Signature2 = 0xFFFFFFFF;
  FT_HANDLE second = nullptr;
  struct Case {
    ft::Call call;
    std::function<FT_STATUS()> run;
  };
  // Order matters: the passing write leaves four answers queued, so the read case finds a byte
  // without waiting for the time-out.
  const Case cases[] = {
      {ft::Call::list, [&] { return FT_ListDevices(list, &n, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION); }},
      {ft::Call::open, [&] { return FT_Open(1, &second); }},
      {ft::Call::write, [&] { return FT_Write(h, b, 4, &n); }},
      {ft::Call::read, [&] { return FT_Read(h, b, 1, &n); }},
      {ft::Call::get_status, [&] { return FT_GetStatus(h, &n, nullptr, nullptr); }},
      {ft::Call::program, [&] { return FT_EE_Program(h, &pd); }},
  };
  for (const auto& c : cases) {
    // Each call must fail with the injected status, then pass once the fault is set back to FT_OK.
    ft::set_fault(c.call, FT_IO_ERROR);
    EXPECT_EQ(c.run(), FT_IO_ERROR) << static_cast<int>(c.call);
    ft::set_fault(c.call, FT_OK);
    FT_STATUS again = c.run();
    EXPECT_EQ(again, FT_OK) << static_cast<int>(c.call);
    // The passing open took device 1's key; closing it leaves only h open.
    if (c.call == ft::Call::open) {
      EXPECT_EQ(FT_Close(second), FT_OK);
    }
  }
  // The count stays available while the listing fails.
  ft::set_fault(ft::Call::list, FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(n, 2u);
  ft::clear_faults();
  FT_Close(h);
}
