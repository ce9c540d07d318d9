// A stand-in of linux-gpib's library (libgpib.so.0) for tests: its calls, status bits and error
// codes as linux-gpib documents them, on boards whose devices are the bench's instruments of
// this process (sim/core/gpib_board.h) instead of a bus.
//
// What a board does, it does: a read ends on EOI (END), on the EOS byte when ibeos asks
// (REOS, 7 or 8 bits compared as BIN says; END is set then too, unless ibconfig's
// IbcEndBitIsNormal is 0) or on the count; a read nobody
// answers and a write nobody takes wait the descriptor's whole time-out (on the clock the bench
// gives, sim_gpib_use_clock) and end with ERR and TIMO, iberr EABO, ibcnt the bytes moved (what
// a device says later, sim_gpib_device::due, comes when it is due, if that is within it); a
// write to an address where no device listens ends with ERR, iberr ENOL; the longest time-out is
// T1000s. A read with no time-out (TNONE) that nothing can end would wait for ever: it ends at
// once as a time-out instead. Board descriptors are the board numbers 0..15; device descriptors
// (ibdev) follow.
#include <time.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "gpib_board.h"

namespace {

// ibsta bits
constexpr int kErr = 0x8000, kTimo = 0x4000, kEnd = 0x2000, kCmpl = 0x100, kCic = 0x20;
// iberr codes
constexpr int kEdvr = 0, kEnol = 2, kEarg = 4, kEabo = 6, kEneb = 7;
// ibeos bits
constexpr int kReos = 0x400, kXeos = 0x800, kBin = 0x1000;
// ibconfig options
constexpr int kIbcEndBitIsNormal = 0x1A;
constexpr int kBoards = 16;
constexpr int kLastCode = 17;  // T1000s

// Each time-out code's time in microseconds (0: TNONE, no time-out).
constexpr long long kCodeUs[kLastCode + 1] = {0,      10,      30,      100,      300,      1000,
                                              3000,   10000,   30000,   100000,   300000,   1000000,
                                              3000000, 10000000, 30000000, 100000000, 300000000, 1000000000};

struct Attached {
  long key;
  sim_gpib_device dev;
};

struct Board {
  bool configured = false;  // once a device was put on it (board 0 is there from the start)
  bool ren = false;
  std::vector<Attached> at[31];  // by primary address: the newest answers
};

struct Descriptor {
  bool open = false;
  int board = 0, pad = 0, sad = 0;
  int tmo = 0, eot = 1, eos = 0;
  int tmo0 = 0, eot0 = 1, eos0 = 0;  // as ibdev set them (ibonl 1 restores them)
  int end_at_eos = 1;                // ibconfig IbcEndBitIsNormal: END also at the EOS byte
};

std::mutex g_m;
Board g_boards[kBoards];
std::vector<Descriptor> g_uds(kBoards);  // 0..15: the boards themselves
long g_next_key = 1;
void (*g_spend)(double) = nullptr;

// In the static TLS block, set up at dlopen: a block the first access allocates (the dynamic
// model) can sit where clang-14's leak checker takes it for glibc's and reads a wild size.
__attribute__((tls_model("initial-exec"))) thread_local int t_sta = 0, t_err = 0;
__attribute__((tls_model("initial-exec"))) thread_local long t_cnt = 0;

}  // namespace

extern "C" {
// The globals of the last call in any thread; the Thread* calls give the calling thread's.
int ibsta = 0, iberr = 0, ibcnt = 0;
long ibcntl = 0;
}

namespace {

int finish(int sta, long count, int err = -1) {
  if (err >= 0) t_err = iberr = err;
  t_sta = ibsta = sta;
  t_cnt = ibcntl = count;
  ibcnt = static_cast<int>(count);
  return sta;
}

int fail(int err, long count = 0, int more = 0) { return finish(kErr | more, count, err); }

// A descriptor the calls may use: device descriptors for I/O, board ones for bus lines.
Descriptor* device(int ud) {
  if (ud < kBoards || ud >= static_cast<int>(g_uds.size()) || !g_uds[static_cast<std::size_t>(ud)].open) return nullptr;
  return &g_uds[static_cast<std::size_t>(ud)];
}

bool configured(int board) { return board == 0 || g_boards[board].configured; }

bool is_board(int ud) { return ud >= 0 && ud < kBoards && configured(ud); }

// The device that answers at an address (the newest put there), when it is on the bus.
const sim_gpib_device* present(const std::vector<Attached>& v) {
  if (v.empty()) return nullptr;
  const sim_gpib_device* dev = &v.back().dev;
  return dev->present(dev->ctx) ? dev : nullptr;
}

const sim_gpib_device* at_address(const Descriptor& d) { return present(g_boards[d.board].at[d.pad]); }

bool anyone_on(int board) {
  for (const auto& v : g_boards[board].at)
    if (present(v)) return true;
  return false;
}

// Time passes on the bench's clock, or sleeping.
void pass(double s) {
  if (s <= 0) return;
  if (g_spend) {
    g_spend(s);
    return;
  }
  const long long us = static_cast<long long>(s * 1e6);
  timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

double code_s(int code) { return static_cast<double>(kCodeUs[code]) / 1e6; }

// The descriptor's whole time-out passes.
void wait_out(int code) { pass(code_s(code)); }

// A setting of a descriptor: a bad value is EARG; a board descriptor takes it and keeps none.
int set(int ud, bool valid, int Descriptor::*field, int value) {
  std::lock_guard lock(g_m);
  Descriptor* d = device(ud);
  if (!d && !is_board(ud)) return fail(kEdvr, EBADF);
  if (!valid) return fail(kEarg);
  if (d) d->*field = value;
  return finish(kCmpl, t_cnt);
}

bool eos_match(int eos, unsigned char c) {
  const unsigned char e = static_cast<unsigned char>(eos & 0xFF);
  return (eos & kBin) ? c == e : (c & 0x7F) == (e & 0x7F);
}

}  // namespace

extern "C" {

int ThreadIbsta() { return t_sta; }
int ThreadIberr() { return t_err; }
int ThreadIbcnt() { return static_cast<int>(t_cnt); }
long ThreadIbcntl() { return t_cnt; }

int ibdev(int board, int pad, int sad, int tmo, int send_eoi, int eos) {
  std::lock_guard lock(g_m);
  if (board < 0 || board >= kBoards) {
    fail(kEarg);
    return -1;
  }
  if (!configured(board)) {
    fail(kEneb);
    return -1;
  }
  if (pad < 0 || pad > 30 || (sad != 0 && (sad < 0x60 || sad > 0x7E)) || tmo < 0 || tmo > kLastCode ||
      (eos & ~(0xFF | kReos | kXeos | kBin))) {
    fail(kEarg);
    return -1;
  }
  Descriptor d;
  d.open = true;
  d.board = board;
  d.pad = pad;
  d.sad = sad;
  d.tmo = d.tmo0 = tmo;
  d.eot = d.eot0 = send_eoi ? 1 : 0;
  d.eos = d.eos0 = eos;
  std::size_t ud = kBoards;
  while (ud < g_uds.size() && g_uds[ud].open) ++ud;
  if (ud == g_uds.size()) g_uds.push_back(d);
  else g_uds[ud] = d;
  finish(kCmpl, t_cnt);
  return static_cast<int>(ud);
}

int ibonl(int ud, int online) {
  std::lock_guard lock(g_m);
  if (is_board(ud)) return finish(kCmpl | kCic, t_cnt);
  Descriptor* d = device(ud);
  if (!d) return fail(kEdvr, EBADF);
  if (online) {
    d->tmo = d->tmo0;
    d->eot = d->eot0;
    d->eos = d->eos0;
  } else {
    d->open = false;
  }
  return finish(kCmpl, t_cnt);
}

int ibtmo(int ud, int code) { return set(ud, code >= 0 && code <= kLastCode, &Descriptor::tmo, code); }

int ibeos(int ud, int eos) { return set(ud, !(eos & ~(0xFF | kReos | kXeos | kBin)), &Descriptor::eos, eos); }

int ibeot(int ud, int send_eoi) { return set(ud, true, &Descriptor::eot, send_eoi ? 1 : 0); }

// Of the library's many options the stand-in has the one the transport sets.
int ibconfig(int ud, int option, int value) {
  if (option != kIbcEndBitIsNormal) return fail(kEarg);
  return set(ud, true, &Descriptor::end_at_eos, value ? 1 : 0);
}

int ibwrt(int ud, const void* data, long count) {
  std::lock_guard lock(g_m);
  Descriptor* d = device(ud);
  if (!d) return fail(is_board(ud) ? kEarg : kEdvr, is_board(ud) ? 0 : EBADF);
  if (count < 0 || (!data && count > 0)) return fail(kEarg);
  // No device takes the bytes: no listener holds the handshake lines.
  const sim_gpib_device* dev = at_address(*d);
  if (!dev) return fail(kEnol);
  const char* p = static_cast<const char*>(data);
  long sent = 0;
  while (sent < count) {
    // EOI with the last byte (ibeot), and with each EOS byte when ibeos says XEOS.
    long n = count - sent;
    bool eoi = false;
    if (d->eos & kXeos) {
      for (long k = 0; k < n; ++k) {
        if (eos_match(d->eos, static_cast<unsigned char>(p[sent + k]))) {
          n = k + 1;
          eoi = true;
          break;
        }
      }
    }
    if (sent + n == count && d->eot) eoi = true;
    switch (dev->listen(dev->ctx, p + sent, static_cast<std::size_t>(n), eoi ? 1 : 0)) {
      case 0: sent += n; break;
      case 1:
        // The device holds the handshake: the transfer waits out the time-out.
        if (d->tmo != 0) wait_out(d->tmo);
        return fail(kEabo, sent, kTimo);
      default: return fail(kEnol, sent);
    }
  }
  return finish(kCmpl, sent);
}

int ibrd(int ud, void* data, long count) {
  std::lock_guard lock(g_m);
  Descriptor* d = device(ud);
  if (!d) return fail(is_board(ud) ? kEarg : kEdvr, is_board(ud) ? 0 : EBADF);
  if (count < 0 || (!data && count > 0)) return fail(kEarg);
  char* out = static_cast<char*>(data);
  long got = 0;
  bool end = false, stopped = false;  // stopped: at the EOS byte
  double waited = 0.0;  // for bytes on their way
  // Nobody talks at an address without a device: the read waits for bytes that never come.
  if (const sim_gpib_device* dev = at_address(*d)) {
    for (int idle = 0; got < count && !end;) {
      const char* bytes = nullptr;
      std::size_t n = 0;
      int eoi = 0;
      dev->peek(dev->ctx, &bytes, &n, &eoi);
      if (n == 0) {
        // Nothing now: what the device says later comes when it is due, within the time-out.
        const double due = dev->due ? dev->due(dev->ctx) : -1.0;
        if (due < 0 || (d->tmo != 0 && waited + due > code_s(d->tmo)) || idle > 2) break;
        pass(due);
        waited += due;
        if (due <= 0) ++idle;
        continue;
      }
      idle = 0;
      std::size_t k = std::min<std::size_t>(n, static_cast<std::size_t>(count - got));
      bool at_eos = false;
      if (d->eos & kReos) {
        for (std::size_t j = 0; j < k; ++j) {
          if (eos_match(d->eos, static_cast<unsigned char>(bytes[j]))) {
            k = j + 1;
            at_eos = true;
            break;
          }
        }
      }
      std::memcpy(out + got, bytes, k);
      dev->took(dev->ctx, k);
      got += static_cast<long>(k);
      if (k == n && eoi) end = true;
      if (at_eos) {
        // The read ends at the EOS byte; END says so unless ibconfig asked for EOI only.
        if (d->end_at_eos) end = true;
        stopped = true;
        break;
      }
    }
  }
  if (end) return finish(kCmpl | kEnd, got);
  if (got == count || stopped) return finish(kCmpl, got);
  if (d->tmo != 0) pass(code_s(d->tmo) - waited);
  return fail(kEabo, got, kTimo);
}

int ibclr(int ud) {
  std::lock_guard lock(g_m);
  Descriptor* d = device(ud);
  if (!d) return fail(is_board(ud) ? kEarg : kEdvr, is_board(ud) ? 0 : EBADF);
  // The clear is a command every device on the bus takes; with none there, nobody does.
  if (!anyone_on(d->board)) return fail(kEnol);
  if (const sim_gpib_device* dev = at_address(*d)) dev->clear(dev->ctx);
  return finish(kCmpl, t_cnt);
}

int ibsic(int ud) {
  std::lock_guard lock(g_m);
  if (!is_board(ud)) return fail(device(ud) ? kEarg : kEdvr, device(ud) ? 0 : EBADF);
  // IFC is a bus line: every device sees it.
  for (const auto& v : g_boards[ud].at)
    if (const sim_gpib_device* dev = present(v)) dev->interface_clear(dev->ctx);
  return finish(kCmpl | kCic, t_cnt);
}

int ibsre(int ud, int enable) {
  std::lock_guard lock(g_m);
  if (!is_board(ud)) return fail(device(ud) ? kEarg : kEdvr, device(ud) ? 0 : EBADF);
  Board& b = g_boards[ud];
  const bool ren = enable != 0;
  if (ren != b.ren) {
    // REN is a bus line: every device sees it change, and only a change.
    b.ren = ren;
    for (const auto& v : b.at)
      if (const sim_gpib_device* dev = present(v)) dev->remote(dev->ctx, ren ? 1 : 0);
  }
  return finish(kCmpl | kCic, t_cnt);
}

// The bench's side (gpib_board.h).

long sim_gpib_attach(int board, int pad, const sim_gpib_device* device) {
  std::lock_guard lock(g_m);
  if (board < 0 || board >= kBoards || pad < 0 || pad > 30 || !device) return 0;
  g_boards[board].configured = true;
  const long key = g_next_key++;
  g_boards[board].at[pad].push_back(Attached{key, *device});
  return key;
}

void sim_gpib_detach(long key) {
  std::lock_guard lock(g_m);
  for (Board& b : g_boards)
    for (auto& v : b.at)
      for (auto it = v.begin(); it != v.end(); ++it)
        if (it->key == key) {
          v.erase(it);
          return;
        }
}

void sim_gpib_use_clock(void (*spend)(double)) {
  std::lock_guard lock(g_m);
  g_spend = spend;
}

}  // extern "C"
