// The pty's line settings through termios2 (any baud rate); apart from r7650_pty.cpp because
// the kernel's termios2 header and <termios.h> do not go together.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "r7650_pty.h"

namespace sim::r7650 {

PtyBridge::Line PtyBridge::line() const {
  Line l;
  struct termios2 t {};
  if (master_ < 0 || ::ioctl(master_, TCGETS2, &t) != 0) return l;
  l.baud = t.c_ospeed;
  switch (t.c_cflag & CSIZE) {
    case CS5: l.data_bits = 5; break;
    case CS6: l.data_bits = 6; break;
    case CS7: l.data_bits = 7; break;
    default: l.data_bits = 8; break;
  }
  l.parity = (t.c_cflag & PARENB) != 0;
  l.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
  return l;
}

}  // namespace sim::r7650
