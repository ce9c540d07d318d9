#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "r7650_pty.h"

using namespace sim::r7650;

namespace {

// A line from fd, waiting at most about two seconds of real time.
std::string read_line(int fd) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char b[256];
    const ssize_t n = ::read(fd, b, sizeof b);
    if (n > 0) got.append(b, static_cast<std::size_t>(n));
  }
  return got;
}

int open_raw(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fd;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

}  // namespace

TEST(R7650Pty, TheUnitAnswersOnThePseudoTerminal) {
  auto unit = std::make_shared<Unit>();
  PtyBridge bridge(unit);
  std::string err;
  ASSERT_TRUE(bridge.start(&err)) << err;
  ASSERT_FALSE(bridge.slave_path().empty());
  const int fd = open_raw(bridge.slave_path());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "r 11\n", 5), 5);
  EXPECT_EQ(read_line(fd), "10234\n");
  ASSERT_EQ(::write(fd, "w 6,1234\r\n*OPC?\r\n", 17), 17);
  EXPECT_EQ(read_line(fd), "1\n");
  EXPECT_EQ(unit->reg(6), 1234);
  EXPECT_EQ(bridge.bytes_taken(), 5u + 17u);  // every byte heard, once the unit answered after it
  ::close(fd);
  // The port may be opened again.
  const int again = open_raw(bridge.slave_path());
  ASSERT_GE(again, 0);
  ASSERT_EQ(::write(again, "r 6\n", 4), 4);
  EXPECT_EQ(read_line(again), "1234\n");
  ::close(again);
  bridge.stop();
  bridge.stop();
}

// The unplug fault behind a pseudo-terminal: the bridge closes its end at the line that struck,
// dropping what came after it, and the host's writes fail from then on.
TEST(R7650Pty, UnpluggedTheLineGoesWithWhatIsQueued) {
  UnitConfig cfg;
  std::string err;
  ASSERT_TRUE(apply_option(cfg, "unplug", "eeprom:2", &err)) << err;
  auto unit = std::make_shared<Unit>(cfg);
  PtyBridge bridge(unit);
  ASSERT_TRUE(bridge.start(&err)) << err;
  const int fd = open_raw(bridge.slave_path());
  ASSERT_GE(fd, 0);
  const std::string words = "w 0,7\r\nw #h82000800,1\r\nw #h82000802,2\r\nw #h82000804,3\r\n";
  ASSERT_EQ(::write(fd, words.data(), words.size()), static_cast<ssize_t>(words.size()));
  // The far end is gone: a write fails (at once, or as soon as the bridge has seen the words).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  ssize_t n = 0;
  while ((n = ::write(fd, "r 6\n", 4)) >= 0 && std::chrono::steady_clock::now() < until) ::usleep(1000);
  EXPECT_LT(n, 0);
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(unit->unplugged());
  EXPECT_EQ(unit->eeprom_word(0x800), 1);
  EXPECT_EQ(unit->eeprom_word(0x802), 0xFFFF) << "the word that struck was lost with the line";
  EXPECT_EQ(unit->eeprom_word(0x804), 0xFFFF);
  ::close(fd);
  bridge.stop();
}
