// GPIB boards through linux-gpib's library (libgpib.so.0), loaded when first needed: the
// library is not part of the distribution, so a station without it still runs everything else.
#include <dlfcn.h>

#include <mutex>
#include <string>
#include <type_traits>

#include "transport.h"

namespace platform::visa {
namespace {

// The calls of the linux-gpib library this transport uses.
struct GpibLib {
  int (*ibdev)(int, int, int, int, int, int) = nullptr;
  int (*ibwrt)(int, const void*, long) = nullptr;
  int (*ibrd)(int, void*, long) = nullptr;
  int (*ibclr)(int) = nullptr;
  int (*ibonl)(int, int) = nullptr;
  int (*ibtmo)(int, int) = nullptr;
  int (*ibeos)(int, int) = nullptr;
  int (*ibeot)(int, int) = nullptr;
  int (*ibsic)(int) = nullptr;
  int (*ibsre)(int, int) = nullptr;
  int (*ThreadIbsta)() = nullptr;
  long (*ThreadIbcntl)() = nullptr;
  int (*ThreadIberr)() = nullptr;
  bool ok = false;
  std::string error;
};

// Status bits and modes of the library's interface.
constexpr int kErr = 0x8000, kTimo = 0x4000, kEnd = 0x2000;
constexpr int kReos = 0x400;
constexpr int kEnol = 2;  // no listeners

const GpibLib& lib() {
  static GpibLib l;
  static std::once_flag once;
  std::call_once(once, [] {
    void* h = ::dlopen("libgpib.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!h) h = ::dlopen("libgpib.so", RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      l.error = "linux-gpib (libgpib.so.0) is not installed";
      return;
    }
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
      return fn != nullptr;
    };
    l.ok = sym(l.ibdev, "ibdev") && sym(l.ibwrt, "ibwrt") && sym(l.ibrd, "ibrd") && sym(l.ibclr, "ibclr") &&
           sym(l.ibonl, "ibonl") && sym(l.ibtmo, "ibtmo") && sym(l.ibeos, "ibeos") && sym(l.ibeot, "ibeot") &&
           sym(l.ibsic, "ibsic") && sym(l.ibsre, "ibsre") && sym(l.ThreadIbsta, "ThreadIbsta") &&
           sym(l.ThreadIbcntl, "ThreadIbcntl") && sym(l.ThreadIberr, "ThreadIberr");
    if (!l.ok) l.error = "libgpib.so.0 lacks a call this layer needs";
  });
  return l;
}

// The library's time-out code for at least ms milliseconds (0: none).
int tmo_code(ViUInt32 ms) {
  if (ms == VI_TMO_INFINITE) return 0;
  static const double limits_s[] = {0, 10e-6, 30e-6, 100e-6, 300e-6, 1e-3, 3e-3, 10e-3, 30e-3,
                                    100e-3, 300e-3, 1, 3, 10, 30, 100, 300, 1000};
  double s = ms / 1000.0;
  for (int k = 1; k < 18; ++k)
    if (limits_s[k] >= s) return k;
  return 17;
}

class GpibTransport : public Transport {
 public:
  GpibTransport(int ud, int board) : ud_(ud), board_(board) {}
  ~GpibTransport() override { lib().ibonl(ud_, 0); }

  ViStatus write(std::string_view bytes, bool end, std::size_t* written, const IoSettings& io) override {
    prepare(io);
    lib().ibeot(ud_, end ? 1 : 0);
    int sta = lib().ibwrt(ud_, bytes.data(), static_cast<long>(bytes.size()));
    *written = static_cast<std::size_t>(lib().ThreadIbcntl());
    return status(sta);
  }

  ViStatus read(std::deque<Chunk>& in, std::size_t wanted, ViUInt32 timeout_ms, const IoSettings& io) override {
    IoSettings now = io;
    now.timeout_ms = timeout_ms;
    prepare(now);
    std::string b(std::max<std::size_t>(wanted, 1), '\0');
    int sta = lib().ibrd(ud_, b.data(), static_cast<long>(b.size()));
    long n = lib().ThreadIbcntl();
    b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    ViStatus st = status(sta);
    if (!b.empty()) {
      // END also when the library stopped at the termination character: the session sees it.
      in.push_back(Chunk{std::move(b), (sta & kEnd) != 0});
      return VI_SUCCESS;
    }
    return st == VI_SUCCESS ? VI_ERROR_TMO : st;
  }

  ViStatus clear() override { return status(lib().ibclr(ud_)); }
  ViStatus gpib_ren(ViUInt16 mode) override {
    return status(lib().ibsre(board_, (mode == VI_GPIB_REN_DEASSERT || mode == VI_GPIB_REN_DEASSERT_GTL) ? 0 : 1));
  }
  ViStatus gpib_ifc() override { return status(lib().ibsic(board_)); }

 private:
  void prepare(const IoSettings& io) {
    lib().ibtmo(ud_, tmo_code(io.timeout_ms));
    lib().ibeos(ud_, io.termchar_en ? (kReos | io.termchar) : 0);
  }
  ViStatus status(int sta) {
    if (!(sta & kErr)) return VI_SUCCESS;
    if (sta & kTimo) return VI_ERROR_TMO;
    if (lib().ThreadIberr() == kEnol) return VI_ERROR_NLISTENERS;
    return VI_ERROR_IO;
  }
  int ud_;
  int board_;
};

}  // namespace

Opened open_gpib(const Resource& r, const Target& t, const IoSettings& io) {
  Opened o;
  const GpibLib& l = lib();
  if (!l.ok) {
    o.status = VI_ERROR_LIBRARY_NFOUND;
    o.detail = l.error + "; serve the resource with a line of the resource map (sim:, tcp:, serial:)";
    return o;
  }
  if (r.intf != Interface::gpib) {
    o.status = VI_ERROR_RSRC_NFOUND;
    o.detail = "a GPIB board serves GPIB resources only";
    return o;
  }
  int board = t.board;
  int sad = r.intf == Interface::gpib && r.secondary >= 0 ? 0x60 + r.secondary : 0;
  int ud = l.ibdev(board, r.primary, sad, tmo_code(io.timeout_ms), 1, 0);
  if (ud < 0) {
    o.status = VI_ERROR_RSRC_NFOUND;
    o.detail = "linux-gpib could not open board " + std::to_string(board) + " address " + std::to_string(r.primary);
    return o;
  }
  o.transport = std::make_unique<GpibTransport>(ud, board);
  return o;
}

}  // namespace platform::visa
