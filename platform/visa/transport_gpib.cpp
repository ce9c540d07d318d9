// GPIB boards through linux-gpib's library (libgpib.so.0), loaded when first needed: the
// library is not part of the distribution, so a station without it still runs everything else.
#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <type_traits>

#include "clock.h"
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
  int (*ibconfig)(int, int, int) = nullptr;
  int (*ThreadIbsta)() = nullptr;
  long (*ThreadIbcntl)() = nullptr;
  int (*ThreadIberr)() = nullptr;
  bool ok = false;
  std::string error;
};

// Status bits, error codes and modes of the library's interface.
constexpr int kErr = 0x8000, kTimo = 0x4000, kEnd = 0x2000;
constexpr int kReos = 0x400, kBin = 0x1000;
constexpr int kEdvr = 0, kEnol = 2, kEfso = 12;
constexpr int kIbcEndBitIsNormal = 0x1A;  // ibconfig: END also at the EOS byte (1, the default) or at EOI only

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
           sym(l.ibsic, "ibsic") && sym(l.ibsre, "ibsre") && sym(l.ibconfig, "ibconfig") &&
           sym(l.ThreadIbsta, "ThreadIbsta") &&
           sym(l.ThreadIbcntl, "ThreadIbcntl") && sym(l.ThreadIberr, "ThreadIberr");
    if (!l.ok) l.error = "libgpib.so.0 lacks a call this layer needs";
  });
  return l;
}

// The library's time-out codes 1..17 (T10us..T1000s) and their times in microseconds; 0 is none.
constexpr int kLongestCode = 17;
constexpr long long kCodeUs[kLongestCode + 1] = {0,       10,       30,        100,       300,       1000,
                                                 3000,    10000,    30000,     100000,    300000,    1000000,
                                                 3000000, 10000000, 30000000,  100000000, 300000000, 1000000000};

// A session's time-out as the board waits it: in turns of the library's codes, each the longest
// that does not pass what is left (the last one at least T10us), so that the wait lasts the
// session's whole time-out, past the longest code too.
class Turns {
 public:
  explicit Turns(ViUInt32 ms) : infinite_(ms == VI_TMO_INFINITE), left_us_(static_cast<long long>(ms) * 1000) {}
  // The code of the turn to wait now (0: no time-out).
  int code() const {
    if (infinite_) return 0;
    int k = kLongestCode;
    while (k > 1 && kCodeUs[k] > left_us_) --k;
    return k;
  }
  // A turn timed out; false when it was the last.
  bool next() {
    if (infinite_) return false;
    left_us_ -= kCodeUs[code()];
    return left_us_ > 0;
  }

 private:
  bool infinite_;
  long long left_us_;
};

class GpibTransport : public OwingTransport {
 public:
  GpibTransport(int ud, int board, int tmo, int eos)
      : ud_(ud), board_(board), tmo_(tmo), eos_(eos),
        // END only at EOI: a read the EOS byte stops is not the end of the message.
        end_is_eoi_(!(lib().ibconfig(ud, kIbcEndBitIsNormal, 0) & kErr)) {}
  ~GpibTransport() override { lib().ibonl(ud_, 0); }

  ViStatus write(std::string_view bytes, bool end, std::size_t* written, const IoSettings& io) override {
    *written = 0;
    set_eot(end);
    for (Turns turns(io.timeout_ms);;) {
      set_tmo(turns.code());
      const std::string_view rest = bytes.substr(*written);
      const int sta = lib().ibwrt(ud_, rest.data(), static_cast<long>(rest.size()));
      *written += moved(rest.size());
      if ((sta & kErr) && (sta & kTimo) && *written < bytes.size() && turns.next()) continue;
      return status(sta, "ibwrt");
    }
  }

  ViStatus read(std::deque<Chunk>& in, std::size_t wanted, ViUInt32 timeout_ms, const IoSettings& io) override {
    // The termination character compared in all 8 bits, as the session compares it.
    set_eos(io.termchar_en ? (kReos | kBin | io.termchar) : 0);
    std::string b(std::max<std::size_t>(wanted, 1), '\0');
    for (Turns turns(timeout_ms);;) {
      set_tmo(turns.code());
      const int sta = lib().ibrd(ud_, b.data(), static_cast<long>(b.size()));
      const std::size_t n = moved(b.size());
      if (n > 0) {
        // END is EOI. Where the library would not set END at EOI only, a stop at the termination
        // character is taken for the character's, not the end of the message.
        b.resize(n);
        const bool at_termchar = io.termchar_en && static_cast<ViUInt8>(b.back()) == io.termchar;
        in.push_back(Chunk{std::move(b), (sta & kEnd) != 0 && (end_is_eoi_ || !at_termchar)});
        owed_ = false;  // a reply owed that a read takes is that read's
        return VI_SUCCESS;
      }
      if ((sta & kErr) && (sta & kTimo) && turns.next()) continue;
      const ViStatus st = status(sta, "ibrd");
      return st == VI_SUCCESS ? VI_ERROR_TMO : st;
    }
  }

  ViStatus clear() override {
    owed_ = false;  // the device forgets what it had to say
    return status(lib().ibclr(ud_), "ibclr");
  }

  // A device talks only when addressed: a reply a read gave up on is still there, or still
  // coming. It is read and dropped up to its END, if it comes within the time-out of the read
  // that gave up on it (and within a budget of bytes, against a device that never stops), so that
  // it answers no later query.
  void discard_reply() override {
    if (!owed_) return;
    owed_ = false;
    constexpr std::size_t kBudget = std::size_t{16} << 20;
    // On the program clock, which the board's waits pass on (real on a station).
    const double deadline = platform::clock::now() + wait_ms() / 1000.0;
    set_eos(0);
    std::string b(65536, '\0');
    for (std::size_t dropped = 0; dropped < kBudget;) {
      const double left_ms = (deadline - platform::clock::now()) * 1000.0;
      if (left_ms < 1.0) return;
      set_tmo(Turns(static_cast<ViUInt32>(left_ms)).code());
      const int sta = lib().ibrd(ud_, b.data(), static_cast<long>(b.size()));
      dropped += moved(b.size());
      if ((sta & kEnd) || ((sta & kErr) && !(sta & kTimo))) return;
    }
  }
  ViStatus gpib_ren(ViUInt16 mode) override {
    return status(lib().ibsre(board_, (mode == VI_GPIB_REN_DEASSERT || mode == VI_GPIB_REN_DEASSERT_GTL) ? 0 : 1),
                  "ibsre");
  }
  ViStatus gpib_ifc() override { return status(lib().ibsic(board_), "ibsic"); }
  // The library waits on the program clock's time: real on a station, the bench's on the
  // stand-in board (which spends it on the program clock).
  bool virtual_time() const override { return true; }

 private:
  // The descriptor's settings, passed to the library only when they change.
  void set_tmo(int code) {
    if (code != tmo_ && !(lib().ibtmo(ud_, code) & kErr)) tmo_ = code;
  }
  void set_eos(int eos) {
    if (eos != eos_ && !(lib().ibeos(ud_, eos) & kErr)) eos_ = eos;
  }
  void set_eot(bool end) {
    if (end != eot_ && !(lib().ibeot(ud_, end ? 1 : 0) & kErr)) eot_ = end;
  }
  // Bytes the last call moved, at most `asked`: after a system error the count is errno.
  static std::size_t moved(std::size_t asked) {
    if ((lib().ThreadIbsta() & kErr) && (lib().ThreadIberr() == kEdvr || lib().ThreadIberr() == kEfso)) return 0;
    const long n = lib().ThreadIbcntl();
    return n > 0 ? std::min(static_cast<std::size_t>(n), asked) : 0;
  }
  static ViStatus status(int sta, const char* call) {
    if (!(sta & kErr)) return VI_SUCCESS;
    if (sta & kTimo) return VI_ERROR_TMO;
    const int err = lib().ThreadIberr();
    if (err == kEnol) return VI_ERROR_NLISTENERS;
    set_detail(VI_ERROR_IO, std::string("linux-gpib ") + call + " failed, iberr " + std::to_string(err));
    return VI_ERROR_IO;
  }
  int ud_;
  int board_;
  int tmo_;
  int eos_;
  bool end_is_eoi_;
  bool eot_ = true;  // ibdev's send_eoi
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
  int sad = r.secondary >= 0 ? 0x60 + r.secondary : 0;
  const int tmo = Turns(io.timeout_ms).code();
  int ud = l.ibdev(board, r.primary, sad, tmo, 1, 0);
  if (ud < 0) {
    o.status = VI_ERROR_RSRC_NFOUND;
    o.detail = "linux-gpib could not open board " + std::to_string(board) + " address " + std::to_string(r.primary) +
               " (iberr " + std::to_string(l.ThreadIberr()) + ")";
    return o;
  }
  o.transport = std::make_unique<GpibTransport>(ud, board, tmo, 0);
  return o;
}

}  // namespace platform::visa
