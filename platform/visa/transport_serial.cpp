// A serial line through termios2, so any baud rate works (115000 as well as 115200), and
// pseudo-terminals too.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "c_locale.h"
#include "stream.h"

namespace platform::visa {
namespace {

// A StreamTransport over a terminal descriptor; configure sets the line from the session's serial
// settings, at opening and when they change.
class SerialTransport : public StreamTransport {
 public:
  using StreamTransport::StreamTransport;
  // Others may open the line again (a pseudo-terminal outlives this session).
  ~SerialTransport() override { ::ioctl(fd_, TIOCNXCL); }

  ViStatus configure(const IoSettings& io) override {
    struct termios2 tio {};
    if (::ioctl(fd_, TCGETS2, &tio) != 0) return io_error("get line settings", errno);
    // Each flag word is built anew from io, not edited: raw input and output, no echo or line
    // editing, breaks ignored, CLOCAL ignores modem lines, CREAD lets the line receive.
    tio.c_iflag = IGNBRK;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag = CREAD | CLOCAL | BOTHER;
    // Any data_bits other than 5, 6 or 7 gives 8.
    switch (io.data_bits) {
      case 5: tio.c_cflag |= CS5; break;
      case 6: tio.c_cflag |= CS6; break;
      case 7: tio.c_cflag |= CS7; break;
      default: tio.c_cflag |= CS8; break;
    }
    switch (io.parity) {
      case VI_ASRL_PAR_ODD: tio.c_cflag |= PARENB | PARODD; break;
      case VI_ASRL_PAR_EVEN: tio.c_cflag |= PARENB; break;
      // Mark and space parity are sticky parity (CMSPAR), with PARODD choosing mark.
      case VI_ASRL_PAR_MARK: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
      case VI_ASRL_PAR_SPACE: tio.c_cflag |= PARENB | CMSPAR; break;
      default: break;
    }
    if (io.parity != VI_ASRL_PAR_NONE) tio.c_iflag |= INPCK;
    if (io.stop_bits != VI_ASRL_STOP_ONE) tio.c_cflag |= CSTOPB;  // 1.5 stop bits go as 2
    if (io.flow == VI_ASRL_FLOW_RTS_CTS) tio.c_cflag |= CRTSCTS;
    if (io.flow == VI_ASRL_FLOW_XON_XOFF) tio.c_iflag |= IXON | IXOFF;
    // With BOTHER, c_ispeed and c_ospeed take the rate as a plain number, so 115000 goes as is;
    // CBAUD is cleared so no standard rate code is left.
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = io.baud;
    tio.c_ospeed = io.baud;
    // With both zero, a read never waits in the driver; it returns whatever is there.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::ioctl(fd_, TCSETS2, &tio) != 0) {
      int err = errno;
      set_detail(VI_ERROR_NSUP_ATTR_STATE, what_ + ": line settings refused: " + StrErrorC(err));
      return VI_ERROR_NSUP_ATTR_STATE;
    }
    return VI_SUCCESS;
  }

  // The line's output queue empty (TIOCOUTQ), then the last bytes out of the UART (tcdrain).
  // A line that has gone (an adapter pulled, the far end of a pseudo-terminal closed) fails here.
  ViStatus flush_output(ViUInt32 timeout_ms) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int queued = 0;
      if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return io_error("drain the output", errno);
      if (queued <= 0) break;
      // The queue is polled every 2 ms until it is empty; with VI_TMO_INFINITE there is no
      // deadline.
      if (timeout_ms != VI_TMO_INFINITE && std::chrono::steady_clock::now() >= deadline) return VI_ERROR_TMO;
      ::usleep(2000);
    }
    // TCSBRK with a nonzero argument sends no break: like tcdrain, it waits until the last byte
    // has left.
    if (::ioctl(fd_, TCSBRK, 1) != 0) return io_error("drain the output", errno);
    return VI_SUCCESS;
  }

 protected:
  ViStatus flush_input() override {
    ::ioctl(fd_, TCFLSH, TCIFLUSH);
    return StreamTransport::flush_input();
  }
};

}  // namespace

Opened open_serial(const Resource& r, const Target& t, const IoSettings& io_in) {
  Opened o;
  // O_NOCTTY keeps the line from becoming the controlling terminal; O_NONBLOCK keeps the open from
  // waiting for a carrier.
  int fd = ::open(t.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // EBUSY, as when another holder set TIOCEXCL, is busy; any other failure is not found.
    o.status = err == EBUSY ? VI_ERROR_RSRC_BUSY : VI_ERROR_RSRC_NFOUND;
    o.detail = "cannot open " + t.device + ": " + StrErrorC(err) +
               (err == EACCES ? " (is the user in group dialout?)" : "");
    return o;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    o.status = VI_ERROR_RSRC_NFOUND;
    o.detail = t.device + " is not a serial device";
    return o;
  }
  ::ioctl(fd, TIOCEXCL);
  const IoSettings& io = io_in;
  auto s = std::make_unique<SerialTransport>(fd, framed_for(r, t), "serial:" + t.device);
  s->set_hp_order(hp_order_for(t));
  ViStatus st = s->configure(io);
  if (st != VI_SUCCESS) {
    o.status = st;
    o.detail = "cannot set the line of " + t.device;
    return o;
  }
  o.transport = std::move(s);
  return o;
}

}  // namespace platform::visa
