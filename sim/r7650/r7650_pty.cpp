#include "r7650_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim::r7650 {

PtyBridge::PtyBridge(std::shared_ptr<Unit> unit, Port port) : unit_(std::move(unit)), port_(port) {}

PtyBridge::~PtyBridge() { stop(); }

bool PtyBridge::start(std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    stop();
    return false;
  };
  if (running_) return true;
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) return fail("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) return fail("grantpt");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
  slave_ = name;
  termios t{};
  if (tcgetattr(master_, &t) != 0) return fail("tcgetattr");
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  cfsetspeed(&t, B115200);  // a pty keeps no line speed of its own; the host sets what it likes
  if (tcsetattr(master_, TCSANOW, &t) != 0) return fail("tcsetattr");
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe");
  const int flags = fcntl(master_, F_GETFL);
  fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return true;
}

void PtyBridge::stop() {
  if (running_.exchange(false)) {
    const char c = 'x';
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int* fd : {&master_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void PtyBridge::run() {
  char in[4096];
  std::string out;
  while (running_) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (!out.empty()) fds[0].events |= POLLOUT;
    const int r = ::poll(fds, 2, 200);
    if (r < 0 && errno != EINTR) break;
    if (fds[1].revents) break;
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(master_, in, sizeof in);
      if (n > 0) {
        unit_->write(std::string_view(in, static_cast<std::size_t>(n)), port_);
        taken_ += static_cast<std::uint64_t>(n);
      }
      // The unplug fault: the line goes with what is still queued on it, as when an adapter is
      // pulled; the host's next write or drain fails.
      if (port_ == Port::serial && unit_->unplugged()) {
        ::close(master_);
        master_ = -1;
        break;
      }
    }
    // A closed slave shows as POLLHUP on the master until it is opened again: keep waiting.
    if ((fds[0].revents & POLLHUP) && out.empty()) ::usleep(20000);
    out += unit_->read(static_cast<std::size_t>(-1), port_);
    if (!out.empty()) {
      const ssize_t n = ::write(master_, out.data(), out.size());
      if (n > 0) out.erase(0, static_cast<std::size_t>(n));
      else if (n < 0 && errno != EAGAIN && errno != EIO) break;
      // Replies nobody opened the port for are dropped rather than piled up.
      if (n < 0 && errno == EIO) out.clear();
    }
  }
}

}  // namespace sim::r7650
