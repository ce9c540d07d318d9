// The tcp backend against a peer on a loopback socket, and what the libftdi backend does without
// a chip.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "clock.h"
#include "ftd2xx_devices.h"

namespace ft = platform::ftd2xx;

namespace {

// Serves one connection: every 4 bytes received are answered with the last byte of the four
// and 0x55, unless the first byte is 0xFF, which closes the connection.
class Peer {
 public:
  // Binds port 0 on loopback so the system picks a free port, which getsockname then reads back
  // into port. The port is known before the serving thread starts.
  Peer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_fd_, 1);
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // serve checks stop_ between 10 ms polls, so join returns shortly after stop_ is set. The
  // listening socket is closed only after the join, so serve never polls a closed descriptor.
  ~Peer() {
    stop_ = true;
    thread_.join();
    close(listen_fd_);
  }
  int port = 0;
  // Counts the 4-byte groups the serving thread has handled; it is atomic because that thread
  // writes it while the test thread can read it.
  std::atomic<int> words{0};

 private:
  void serve() {
    pollfd p{listen_fd_, POLLIN, 0};
    // Bounded: the test gives up after 10 s without a connection.
    bool ready = false;
    // Up to 1000 polls of 10 ms each, ending early once a connection waits or stop_ is set.
    for (int i = 0; i < 1000 && !stop_ && !ready; ++i) ready = poll(&p, 1, 10) == 1;
    if (!ready) return;
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    std::vector<std::uint8_t> in;
    while (!stop_) {
      pollfd q{fd, POLLIN, 0};
      // The short timeout lets the loop see stop_ even when nothing arrives.
      if (poll(&q, 1, 10) != 1) continue;
      std::uint8_t buf[64];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      // A return of zero (the other end closed) or an error ends the connection.
      if (n <= 0) break;
      in.insert(in.end(), buf, buf + n);
      bool closing = false;
      // Bytes may arrive in any chunking, so they are buffered and only whole groups of four are
      // answered. For example, 40 09 0A 0D is answered with 0D 55.
      while (in.size() >= 4) {
        // Once a group starting with 0xFF is seen, neither that group nor any later group in the
        // same batch is answered, and the connection is closed after the loop.
        if (in[0] == 0xFF) closing = true;
        std::uint8_t reply[2] = {in[3], 0x55};
        in.erase(in.begin(), in.begin() + 4);
        ++words;
        if (!closing) send(fd, reply, 2, MSG_NOSIGNAL);
      }
      if (closing) break;
    }
    close(fd);
  }
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Polls the receive queue until n bytes wait. The peer is a real thread, so the bound is real
// time and generous (a loaded machine may take long to schedule it), not a count of polls.
bool within_real_deadline(const std::chrono::steady_clock::time_point& start) {
  // Measured with std::chrono::steady_clock, which is separate from platform::clock; the fixture
  // puts platform::clock into simulated mode.
  return std::chrono::steady_clock::now() - start < std::chrono::seconds(20);
}
// Returns the queued count when waiting stops, which can be below n on timeout or when
// FT_GetStatus fails; callers compare the result with n.
std::uint32_t wait_for(FT_HANDLE h, std::uint32_t n) {
  std::uint32_t rx = 0;
  for (auto start = std::chrono::steady_clock::now(); rx < n && within_real_deadline(start);) {
    if (FT_GetStatus(h, &rx, nullptr, nullptr) != FT_OK) break;
    if (rx < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return rx;
}

}  // namespace

class FtdiTcp : public ::testing::Test {
 protected:
  // Restarts platform::clock in simulated mode before each test.
  void SetUp() override { platform::clock::restart(platform::clock::Mode::simulated); }
  void TearDown() override { ft::reset(); }
};

TEST_F(FtdiTcp, ListsTheMapDescriptionAndCarriesBytesBothWays) {
  Peer peer;
  auto t = ft::parse_target("tcp:127.0.0.1:" + std::to_string(peer.port) + " \"QRX-R7600 Synthesizer\"");
  ASSERT_TRUE(t);
  ft::configure({*t});
  char d0[FT_LIST_TEXT_SIZE];
  char* list[] = {d0, nullptr};
  std::uint32_t n = 0;
  // The list must be null-terminated. With FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION each buffer
  // receives a device's description, which here comes from the quoted text of the target.
  ASSERT_EQ(FT_ListDevices(list, &n, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION), FT_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_STREQ(d0, "QRX-R7600 Synthesizer");

  FT_HANDLE h = nullptr;
  ASSERT_EQ(FT_Open(0, &h), FT_OK);
  std::uint8_t w1[4] = {0x40, 0x09, 0x0A, 0x0D}, w2[4] = {0x70, 0, 0, 0x2A};
  ASSERT_EQ(FT_Write(h, w1, 4, nullptr), FT_OK);
  ASSERT_EQ(FT_Write(h, w2, 4, nullptr), FT_OK);
  // Two writes give two 2-byte replies, so four bytes are expected: 0D 55 for w1 and 2A 55 for w2.
  EXPECT_EQ(wait_for(h, 4), 4u);
  std::uint8_t got[4] = {0};
  std::uint32_t r = 0;
  ASSERT_EQ(FT_Read(h, got, 4, &r), FT_OK);
  ASSERT_EQ(r, 4u);
  EXPECT_EQ(got[0], 0x0D);
  EXPECT_EQ(got[1], 0x55);
  EXPECT_EQ(got[2], 0x2A);
  EXPECT_EQ(got[3], 0x55);
  EXPECT_EQ(FT_Close(h), FT_OK);
}

TEST_F(FtdiTcp, APeerThatClosesGivesAnIoError) {
  Peer peer;
  ft::configure({*ft::parse_target("tcp:127.0.0.1:" + std::to_string(peer.port) + " \"x\"")});
  FT_HANDLE h = nullptr;
  ASSERT_EQ(FT_Open(0, &h), FT_OK);
  // A first byte of 0xFF makes the peer close without replying.
  std::uint8_t bye[4] = {0xFF, 0, 0, 0};
  ASSERT_EQ(FT_Write(h, bye, 4, nullptr), FT_OK);
  FT_STATUS st = FT_OK;
  std::uint32_t rx = 0;
  // Polls until the status stops being FT_OK; after that, writes on the same handle must also fail
  // with FT_IO_ERROR.
  for (auto start = std::chrono::steady_clock::now(); st == FT_OK && within_real_deadline(start);) {
    st = FT_GetStatus(h, &rx, nullptr, nullptr);
    if (st == FT_OK) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(st, FT_IO_ERROR);
  EXPECT_EQ(FT_Write(h, bye, 4, nullptr), FT_IO_ERROR);
  FT_Close(h);
}

TEST_F(FtdiTcp, NobodyListeningFailsTheOpen) {
  int port = 0;
  {
    Peer gone;  // take a free port, then let it go
    port = gone.port;
    // connect once so the peer's thread ends
    ft::configure({*ft::parse_target("tcp:127.0.0.1:" + std::to_string(port) + " \"x\"")});
    FT_HANDLE h = nullptr;
    // Opening and then closing makes the peer's recv return 0, which ends its thread, and the
    // destructor then closes the listening socket.
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    FT_Close(h);
  }
  FT_HANDLE h = nullptr;
  // Nothing listens on the port any more, so the open fails and the handle stays null.
  EXPECT_EQ(FT_Open(0, &h), FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(h, nullptr);
}

TEST(FtdiLibftdi, WithoutAChipListsNothingOpenable) {
  ft::configure({ft::Target{}});
  std::uint32_t n = 99;
  EXPECT_EQ(FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  FT_HANDLE h = nullptr;
  // Index n is one past the last listed device, whatever count the listing gives, so the open must
  // fail.
  EXPECT_NE(FT_Open(static_cast<int>(n), &h), FT_OK);  // one past the end
  EXPECT_EQ(h, nullptr);
  // There is no fixture here, so the configuration is reset by hand.
  ft::reset();
}

TEST(FtdiLibftdi, ProgrammingRecordsAreCheckedBeforeTheChipIsTouched) {
  char mfr[] = "Zorvane", desc[] = "QRX-R7600 Synthesizer", serial[] = "R7600-0042";
  // A 40-character serial is the over-long case.
  std::string long_serial(40, '9');
  FT_PROGRAM_DATA good{};
  // A good record needs this Signature2; the "signature" case shows that a value of 0 is refused.
  good.Signature2 = 0xFFFFFFFF;
  good.VendorId = 0x0403;
  good.ProductId = 0x6001;
  good.Manufacturer = mfr;
  good.Description = desc;
  good.SerialNumber = serial;
  ft::EepromValues v;
  std::string err;
  ASSERT_TRUE(ft::eeprom_values(good, &v, &err)) << err;
  EXPECT_EQ(v.vendor_id, 0x0403);
  EXPECT_EQ(v.product_id, 0x6001);
  EXPECT_EQ(v.manufacturer, "Zorvane");
  EXPECT_EQ(v.description, "QRX-R7600 Synthesizer");
  EXPECT_EQ(v.serial_number, "R7600-0042");

  struct Bad {
    const char* why;
    void (*spoil)(FT_PROGRAM_DATA&, char*);
  };
  // Captureless lambdas convert to the plain function pointer; the long serial therefore comes in
  // as a parameter instead of being captured.
  const Bad bad[] = {
      {"signature", [](FT_PROGRAM_DATA& d, char*) { d.Signature2 = 0; }},
      {"serial too long", [](FT_PROGRAM_DATA& d, char* s) { d.SerialNumber = s; }},
      {"power", [](FT_PROGRAM_DATA& d, char*) { d.MaxPower = 900; }},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.why);
    FT_PROGRAM_DATA d = good;
    b.spoil(d, long_serial.data());
    EXPECT_FALSE(ft::eeprom_values(d, &v, &err));
  }
  FT_PROGRAM_DATA empty{};
  empty.Signature2 = 0xFFFFFFFF;
  ASSERT_TRUE(ft::eeprom_values(empty, &v, &err));  // null texts program empty
  EXPECT_EQ(v.description, "");
}
