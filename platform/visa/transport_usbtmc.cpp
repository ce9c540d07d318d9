// USB instruments through the Linux kernel's usbtmc driver (/dev/usbtmcN): the kernel does the
// USBTMC framing; a write is one message, END with its last byte.
#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "c_locale.h"
#include "stream.h"
#include "text.h"
#include "usbtmc.h"

namespace platform::visa {
namespace {

std::string read_line(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::string s;
  std::getline(f, s);
  return platform::text::trim(s);
}

// A sysfs number in hexadecimal ("0957", "00"): 1 to 8 hex digits and nothing else.
std::optional<unsigned> hex_value(const std::string& s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    unsigned d = 0;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    v = v * 16 + d;
  }
  return v;
}

class UsbtmcTransport : public OwingTransport {
 public:
  UsbtmcTransport(int fd, std::string what) : fd_(fd), what_(std::move(what)) {}
  ~UsbtmcTransport() override { ::close(fd_); }

  ViStatus write(std::string_view bytes, bool, std::size_t* written, const IoSettings& io) override {
    *written = 0;
    set_timeout(io.timeout_ms);
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return error("write", errno);
      }
      done += static_cast<std::size_t>(n);
    }
    *written = done;
    return VI_SUCCESS;
  }

  ViStatus read(std::deque<Chunk>& in, std::size_t wanted, ViUInt32 timeout_ms, const IoSettings& io) override {
    set_timeout(timeout_ms);
    usbtmc_termchar tc{io.termchar, static_cast<__u8>(io.termchar_en ? 1 : 0)};
    ::ioctl(fd_, USBTMC_IOCTL_CONFIG_TERMCHAR, &tc);
    std::string b(std::max<std::size_t>(wanted, 1), '\0');
    ssize_t n;
    do {
      n = ::read(fd_, b.data(), b.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return error("read", errno);
    b.resize(static_cast<std::size_t>(n));
    // The kernel ends a transfer at the message's end: less than asked for is END.
    bool end = static_cast<std::size_t>(n) < wanted;
    in.push_back(Chunk{std::move(b), end});
    owed_ = false;  // a reply owed that a read takes is that read's
    return VI_SUCCESS;
  }

  ViStatus clear() override {
    owed_ = false;
    if (::ioctl(fd_, USBTMC_IOCTL_CLEAR) != 0) return error("clear", errno);
    return VI_SUCCESS;
  }

  // A reply a read gave up on may still come: it is asked for and dropped up to its end, within
  // the time-out of that read (and a budget of bytes), so that it answers no later query.
  void discard_reply() override {
    if (!owed_) return;
    owed_ = false;
    constexpr std::size_t kBudget = std::size_t{16} << 20;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms());
    usbtmc_termchar tc{'\n', 0};
    ::ioctl(fd_, USBTMC_IOCTL_CONFIG_TERMCHAR, &tc);
    std::string b(65536, '\0');
    for (std::size_t dropped = 0; dropped < kBudget;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return;
      set_timeout(static_cast<ViUInt32>(left));
      const ssize_t n = ::read(fd_, b.data(), b.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < static_cast<ssize_t>(b.size())) return;  // its end, or it did not come
      dropped += static_cast<std::size_t>(n);
    }
  }

  ViStatus gpib_ren(ViUInt16 mode) override {
    unsigned char on = (mode == VI_GPIB_REN_DEASSERT || mode == VI_GPIB_REN_DEASSERT_GTL) ? 0 : 1;
    if (::ioctl(fd_, USBTMC488_IOCTL_REN_CONTROL, &on) != 0) return error("remote enable", errno);
    return VI_SUCCESS;
  }

 private:
  void set_timeout(ViUInt32 ms) {
    __u32 t = ms == VI_TMO_INFINITE ? 0x7FFFFFFFu : std::max<ViUInt32>(ms, 100);  // the driver's least
    ::ioctl(fd_, USBTMC_IOCTL_SET_TIMEOUT, &t);
  }
  ViStatus error(const char* op, int err) {
    ViStatus st = err == ETIMEDOUT ? VI_ERROR_TMO : (err == ENODEV || err == ESHUTDOWN) ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
    set_detail(st, what_ + ": " + op + ": " + StrErrorC(err));
    return st;
  }
  int fd_;
  std::string what_;
};

}  // namespace

std::string find_usbtmc(const Resource& r, const std::string& sysfs_root, std::string* why) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path cls = fs::path(sysfs_root) / "class" / "usbmisc";
  int seen = 0;
  for (fs::directory_iterator it(cls, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind("usbtmc", 0) != 0) continue;
    ++seen;
    fs::path intf = fs::canonical(it->path() / "device", ec);
    if (ec) {
      ec.clear();
      continue;
    }
    fs::path dev = intf.parent_path();
    // A value that is not hexadecimal is not this resource's device.
    const auto vid = hex_value(read_line(dev / "idVendor"));
    const auto pid = hex_value(read_line(dev / "idProduct"));
    if (!vid || !pid || *vid != r.vendor || *pid != r.product) continue;
    if (!platform::text::iequal(read_line(dev / "serial"), r.serial)) continue;
    if (r.usb_interface >= 0) {
      const auto n = hex_value(read_line(intf / "bInterfaceNumber"));
      if (!n || *n != static_cast<unsigned>(r.usb_interface)) continue;
    }
    return "/dev/" + name;
  }
  if (why)
    *why = "no usbtmc device with vendor, product and serial of the resource among " + std::to_string(seen) +
           " in " + cls.string();
  return {};
}

Opened open_usbtmc(const Resource& r, const Target& t, const IoSettings&) {
  Opened o;
  std::string path = t.device;
  if (path.empty()) {
    if (r.intf != Interface::usb) {
      o.status = VI_ERROR_RSRC_NFOUND;
      o.detail = "usbtmc needs a device path for a resource that is not USB";
      return o;
    }
    path = find_usbtmc(r, "/sys", &o.detail);
    if (path.empty()) {
      o.status = VI_ERROR_RSRC_NFOUND;
      return o;
    }
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    o.status = err == EBUSY ? VI_ERROR_RSRC_BUSY : VI_ERROR_RSRC_NFOUND;
    o.detail = "cannot open " + path + ": " + StrErrorC(err) +
               (err == EACCES ? " (a udev rule must give the user access)" : "");
    return o;
  }
  o.transport = std::make_unique<UsbtmcTransport>(fd, "usbtmc:" + path);
  return o;
}

}  // namespace platform::visa
