// Sessions, attributes and the read/write rules shared by every transport.
#include "visa.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "clock.h"
#include "hp_blocks.h"
#include "options.h"
#include "scheme_registry.h"
#include "transport.h"
#include "visa_map.h"

namespace platform::visa {
namespace {

// One entry per open handle. A resource-manager entry only parents other sessions. An instrument
// entry owns its transport and keeps, in pending, what the transport delivered that no viRead has
// copied out yet, so a reply can be read in several calls.
struct Session {
  // A resource-manager session never gets a transport, so every instrument call rejects is_rm
  // before it touches transport.
  bool is_rm = false;
  ViSession rm = VI_NULL;  // the resource manager it was opened from
  Resource resource;
  std::string name;  // canonical resource name
  IoSettings io;
  std::unique_ptr<Transport> transport;
  // Each chunk's end flag means END came after its last byte; a chunk read only in part keeps its
  // unread tail at the front.
  std::deque<Chunk> pending;
  std::mutex m;  // one operation at a time on a session
};

// The process-wide registry behind one mutex. details holds one text per status code, not per
// session, so a later failure with the same code replaces an earlier session's text.
struct Table {
  std::mutex m;
  std::map<ViSession, std::shared_ptr<Session>> sessions;
  // The next candidate handle; add skips values not above zero (0 is VI_NULL) and handles still in
  // use.
  ViSession next = 1;
  std::map<ViStatus, std::string> details;
};

// A function-local static is built on first use, and C++ makes that construction thread-safe.
Table& table() {
  static Table t;
  return t;
}

// Returns a shared_ptr copy so the session outlives the table lock even if viClose removes it
// meanwhile; callers then take the session's own mutex.
std::shared_ptr<Session> find(ViSession vi) {
  Table& t = table();
  std::lock_guard lock(t.m);
  auto it = t.sessions.find(vi);
  return it == t.sessions.end() ? nullptr : it->second;
}

ViSession add(std::shared_ptr<Session> s) {
  Table& t = table();
  std::lock_guard lock(t.m);
  while (t.next <= 0 || t.sessions.count(t.next)) t.next = t.next <= 0 ? 1 : t.next + 1;
  ViSession id = t.next++;
  t.sessions[id] = std::move(s);
  return id;
}

// Records detail for the status and hands the status back, so callers can write return fail(...);
// viStatusDesc appends the detail to the base text.
ViStatus fail(ViStatus st, const std::string& detail) {
  set_detail(st, detail);
  return st;
}

// Gives nullptr for any code not listed, and viStatusDesc then prints the code in hex instead.
const char* base_description(ViStatus st) {
  switch (st) {
    case VI_SUCCESS: return "Operation completed successfully.";
    case VI_SUCCESS_TERM_CHAR: return "The specified termination character was read.";
    case VI_SUCCESS_MAX_CNT: return "The number of bytes read is equal to the input count.";
    case VI_WARN_CONFIG_NLOADED: return "The specified configuration either does not exist or could not be loaded.";
    case VI_WARN_NULL_OBJECT: return "The specified object reference is uninitialized.";
    case VI_WARN_NSUP_ATTR_STATE: return "Although the specified state of the attribute is valid, it is not supported.";
    case VI_ERROR_SYSTEM_ERROR: return "Unknown system error.";
    case VI_ERROR_INV_OBJECT: return "The given session or object reference is invalid.";
    case VI_ERROR_RSRC_LOCKED: return "The resource is locked by another session.";
    case VI_ERROR_RSRC_NFOUND: return "The requested resource is not present or cannot be reached.";
    case VI_ERROR_INV_RSRC_NAME: return "The resource name is not valid.";
    case VI_ERROR_INV_ACC_MODE: return "The access mode is not valid.";
    case VI_ERROR_TMO: return "Timeout expired before the operation completed.";
    case VI_ERROR_CLOSING_FAILED: return "The session could not be closed.";
    case VI_ERROR_NSUP_ATTR: return "The attribute is not supported by this session.";
    case VI_ERROR_NSUP_ATTR_STATE: return "The attribute value is not valid or not supported by this session.";
    case VI_ERROR_ATTR_READONLY: return "The attribute is read only.";
    case VI_ERROR_INV_SETUP: return "The set-up is not valid (bad resource map or settings).";
    case VI_ERROR_ALLOC: return "Not enough system resources to complete the operation.";
    case VI_ERROR_IO: return "An input/output error occurred during the transfer.";
    case VI_ERROR_NLISTENERS: return "No listeners are detected on the bus.";
    case VI_ERROR_INV_MASK: return "The specified mask does not specify a valid flush operation.";
    case VI_ERROR_NSUP_OPER: return "The operation is not supported on this session.";
    case VI_ERROR_ASRL_PARITY: return "A parity error occurred during the serial transfer.";
    case VI_ERROR_ASRL_FRAMING: return "A framing error occurred during the serial transfer.";
    case VI_ERROR_ASRL_OVERRUN: return "An overrun error occurred during the serial transfer.";
    case VI_ERROR_USER_BUF: return "The user buffer is not valid.";
    case VI_ERROR_RSRC_BUSY: return "The resource is busy (in use elsewhere).";
    case VI_ERROR_INV_PARAMETER: return "A parameter value is not valid.";
    case VI_ERROR_INV_MODE: return "The mode is not valid.";
    case VI_ERROR_LIBRARY_NFOUND: return "A library needed for this resource could not be found.";
    case VI_ERROR_FILE_ACCESS: return "The file could not be accessed.";
    case VI_ERROR_FILE_IO: return "An error occurred while reading or writing a file.";
    case VI_ERROR_CONN_LOST: return "The connection to the instrument was lost.";
  }
  return nullptr;
}

bool is_serial(const Session& s) { return s.resource.intf == Interface::asrl; }

// GPIB and USB instruments speak in messages; ASRL and SOCKET sessions carry bytes as they are.
bool message_based(const Session& s) { return s.resource.intf == Interface::gpib || s.resource.intf == Interface::usb; }

// Where a reply ends, for one a read gave up on: END on a message-based session (-1), the
// termination character on one that carries bytes as they are when its reads end there, or
// nowhere (-2: reads by count, END suppressed and no termination character), when none is owed.
int reply_end(const Session& s) {
  const IoSettings& io = s.io;
  // Message-based: END marks the reply's end. The one exception is END suppressed with termination
  // off, which gives -2 because nothing ends such a reply but the count.
  if (message_based(s)) return io.suppress_end && !io.termchar_en ? -2 : -1;
  // A byte session ends on the termination character if it is enabled, or on a serial line whose
  // END-in is the termination character while END is not suppressed; otherwise nothing ends its
  // replies.
  if (io.termchar_en || (is_serial(s) && io.end_in == VI_ASRL_END_TERMCHAR && !io.suppress_end)) return io.termchar;
  return -2;
}

// Every session starts with a 2000 ms time-out. Serial sessions also end reads on the termination
// character; all else comes from IoSettings' own defaults.
IoSettings defaults_for(const Resource& r) {
  IoSettings io;
  io.timeout_ms = 2000;
  if (r.intf == Interface::asrl) io.end_in = VI_ASRL_END_TERMCHAR;
  return io;
}

// Picks a Target in this order: a resource-map entry; then, in simulation, a refusal for anything
// unmapped; then a target built from the resource's interface. It then hands that target to the
// opener registered for its scheme, and on success stores the transport in the session.
ViStatus open_transport(Session& s, const Resource& r) {
  std::string name = canonical(r);
  std::optional<std::string> mapped = map_target(name);
  std::string map_err = map_error();
  // A map that failed to load rejects every open, even of resources the map would not have named.
  if (!map_err.empty()) return fail(VI_ERROR_INV_SETUP, map_err);
  Target t;
  if (mapped) {
    std::string why;
    auto parsed = parse_target(*mapped, &why);
    if (!parsed) return fail(VI_ERROR_INV_SETUP, name + ": " + why);
    t = *parsed;
  } else if (platform::options().sim) {
    const std::string file = map_file();
    const std::string which = file.empty() ? std::string("no resource map") : "resource map " + file;
    return fail(VI_ERROR_RSRC_NFOUND, name + " is not on the simulated bench (" + which + ")");
  } else {
    switch (r.intf) {
      case Interface::gpib:
        t.scheme = "gpib";
        t.board = r.board;
        t.text = "gpib:" + std::to_string(r.board);
        break;
      case Interface::asrl:
        // Example: ASRL1 opens /dev/ttyS0 and ASRL3 opens /dev/ttyS2; ASRL0 would have no device,
        // so it is refused.
        if (r.board < 1) return fail(VI_ERROR_RSRC_NFOUND, name + ": no serial device (ASRL numbers start at 1)");
        t.scheme = "serial";
        t.device = "/dev/ttyS" + std::to_string(r.board - 1);
        t.text = "serial:" + t.device;
        break;
      case Interface::tcpip:
        // Only socket resources are served directly; other TCPIP resources need a tcp: mapping.
        if (!r.socket)
          return fail(VI_ERROR_RSRC_NFOUND,
                      name + ": VXI-11 instruments are not served; map the resource to tcp:HOST:PORT");
        t.scheme = "tcp";
        t.host = r.host;
        t.port = r.port;
        t.text = "tcp:" + r.host + ":" + std::to_string(r.port);
        break;
      case Interface::usb:
        // The target names no device; finding one is left to the usbtmc opener, which gets the
        // resource r.
        t.scheme = "usbtmc";
        t.text = "usbtmc:";
        break;
    }
  }
  // A baud option from a mapped serial target goes into the session settings before the opener
  // runs, so the line opens at that rate.
  if (t.scheme == "serial") {
    if (auto it = t.options.find("baud"); it != t.options.end())
      s.io.baud = static_cast<ViUInt32>(std::stoul(it->second));
  }
  Opener opener = scheme_opener(t.scheme);
  if (!opener) {
    // A sim target fails here when no simulated bench has registered its opener.
    if (t.scheme == "sim")
      return fail(VI_ERROR_RSRC_NFOUND, name + " (" + t.text + "): no simulated bench is installed in this program");
    return fail(VI_ERROR_RSRC_NFOUND, name + " (" + t.text + "): no transport serves " + t.scheme + ": targets");
  }
  Opened o = opener(r, t, s.io);
  if (!o.transport) {
    // An opener that returns no transport yet reports success still fails the open, as
    // RSRC_NFOUND.
    ViStatus st = o.status == VI_SUCCESS ? VI_ERROR_RSRC_NFOUND : o.status;
    return fail(st, name + " (" + t.text + "): " + o.detail);
  }
  s.transport = std::move(o.transport);
  return VI_SUCCESS;
}

// Built on first use with four schemes; register_scheme passes further openers to set on this same
// registry.
platform::SchemeRegistry<Opener>& schemes() {
  static platform::SchemeRegistry<Opener> r(
      {{"tcp", open_tcp}, {"serial", open_serial}, {"usbtmc", open_usbtmc}, {"gpib", open_gpib}});
  return r;
}

// Milliseconds on the monotonic clock, used for read time-outs when the transport does not run on
// virtual time.
std::uint64_t real_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

void register_scheme(const std::string& scheme, Opener opener) { schemes().set(scheme, std::move(opener)); }

Opener scheme_opener(const std::string& scheme) { return schemes().get(scheme); }

// Keyed by status alone; the last text set for a code is the one viStatusDesc shows.
void set_detail(ViStatus status, const std::string& detail) {
  Table& t = table();
  std::lock_guard lock(t.m);
  t.details[status] = detail;
}

// Only message-based sessions pass the hint on; ASRL and socket sessions accept it and do nothing,
// still returning success.
ViStatus expect_hp_block(ViSession vi, const BlockHint& hint) {
  auto s = find(vi);
  if (!s || s->is_rm) return VI_ERROR_INV_OBJECT;
  std::lock_guard lock(s->m);
  if (message_based(*s)) s->transport->expect_block(hint);
  return VI_SUCCESS;
}

ViStatus expect_hp_order(ViSession vi, HpOrder order) {
  auto s = find(vi);
  if (!s || s->is_rm) return VI_ERROR_INV_OBJECT;
  std::lock_guard lock(s->m);
  if (message_based(*s)) s->transport->expect_hp_order(order);
  return VI_SUCCESS;
}

// Drops every session and detail (tests).
void reset_sessions() {
  Table& t = table();
  // The sessions are moved out under the lock and destroyed when this function returns, after the
  // lock is gone, so transports close without t.m held.
  std::map<ViSession, std::shared_ptr<Session>> gone;
  {
    std::lock_guard lock(t.m);
    gone.swap(t.sessions);
    t.details.clear();
    t.next = 1;
  }
}

}  // namespace platform::visa

using namespace platform::visa;

// The map is checked before any handle is made. A resource manager holds no transport and draws
// its handle from the same counter as instrument sessions.
ViStatus viOpenDefaultRM(ViSession* vi) {
  if (!vi) return VI_ERROR_USER_BUF;
  std::string err = map_error();
  if (!err.empty()) {
    set_detail(VI_ERROR_INV_SETUP, err);
    return VI_ERROR_INV_SETUP;
  }
  auto s = std::make_shared<Session>();
  s->is_rm = true;
  *vi = add(std::move(s));
  return VI_SUCCESS;
}

// Checks run in this order: the output pointer, the resource manager, the name, then the access
// mode. Nothing in this function acts on the lock bits beyond checking them.
ViStatus viOpen(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32, ViSession* vi) {
  if (!vi) return VI_ERROR_USER_BUF;
  auto r = find(rm);
  if (!r || !r->is_rm) return VI_ERROR_INV_OBJECT;
  if (!name) return VI_ERROR_INV_RSRC_NAME;
  if (mode & ~(VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK | VI_LOAD_CONFIG)) return VI_ERROR_INV_ACC_MODE;
  // Example: mode 3 asks for both an exclusive and a shared lock and is refused; mode 5 is
  // accepted.
  if ((mode & VI_EXCLUSIVE_LOCK) && (mode & VI_SHARED_LOCK)) return VI_ERROR_INV_ACC_MODE;
  std::string why;
  auto res = parse_resource(name, &why);
  if (!res) return fail(VI_ERROR_INV_RSRC_NAME, why);
  auto s = std::make_shared<Session>();
  s->rm = rm;
  s->resource = *res;
  s->name = canonical(*res);
  s->io = defaults_for(*res);
  // On failure the session is dropped before any handle is given out, and *vi is left untouched.
  ViStatus st = open_transport(*s, *res);
  if (st != VI_SUCCESS) return st;
  // The transport learns the starting time-out before the handle is published, so the first read
  // already uses it.
  s->transport->timeout_changed(s->io.timeout_ms);
  *vi = add(std::move(s));
  return VI_SUCCESS;
}

// Under the table lock it removes the handle and, for a resource manager, every session opened
// from it. Example: RM 1 with sessions 2 and 3 open; viClose(1) removes all three. A call already
// holding a session from find keeps it alive until that call returns.
ViStatus viClose(ViObject vi) {
  if (vi == VI_NULL) return VI_WARN_NULL_OBJECT;
  Table& t = table();
  std::vector<std::shared_ptr<Session>> gone;
  {
    std::lock_guard lock(t.m);
    auto it = t.sessions.find(vi);
    if (it == t.sessions.end()) return VI_ERROR_INV_OBJECT;
    gone.push_back(it->second);
    bool rm = it->second->is_rm;
    t.sessions.erase(it);
    if (rm) {
      for (auto j = t.sessions.begin(); j != t.sessions.end();) {
        if (j->second->rm == vi) {
          gone.push_back(j->second);
          j = t.sessions.erase(j);
        } else {
          ++j;
        }
      }
    }
  }
  // Transports close as the last reference goes.
  return VI_SUCCESS;
}

ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViUInt32* retCount) {
  // Zeroed first so every early error reports no bytes.
  if (retCount) *retCount = 0;
  auto s = find(vi);
  if (!s || s->is_rm) return VI_ERROR_INV_OBJECT;
  if (!buf && count > 0) return VI_ERROR_USER_BUF;
  std::lock_guard lock(s->m);
  // A snapshot used for the whole read, including what done passes to owe_reply.
  const IoSettings io = s->io;
  const bool serial = is_serial(*s);
  const bool virt = s->transport->virtual_time();
  // On a virtual-time transport the deadline runs on platform::clock seconds; otherwise it runs on
  // real milliseconds.
  const double start_v = virt ? platform::clock::now() : 0.0;
  const std::uint64_t start_r = virt ? 0 : real_ms();
  ViUInt32 n = 0;
  bool waited = false;  // the transport was asked before: time has passed
  // Reports the count. On a time-out where reply_end finds an end to wait for, it tells the
  // transport the rest of that reply is owed, and whether part of it has already been read.
  auto done = [&](ViStatus st) {
    if (retCount) *retCount = n;
    // A reply not read in its time is owed: it never answers a later query.
    if (st == VI_ERROR_TMO) {
      const int term = reply_end(*s);
      if (term != -2) s->transport->owe_reply(io, term, n > 0);
    }
    return st;
  };
  while (true) {
    // Bytes of the first chunk until one ends the read; what is left of it stays for the next.
    while (!s->pending.empty() && n < count) {
      Chunk& c = s->pending.front();
      const std::size_t size = c.bytes.size();
      std::size_t k = 0;
      std::optional<ViStatus> result;
      // The fast path. Example: count 10 with a 16-byte chunk copies 10 bytes, ends with MAX_CNT
      // and leaves 6 bytes. A 4-byte chunk with END, not suppressed, ends with VI_SUCCESS. A
      // 4-byte chunk without END is used up and the loop goes on.
      if (!serial && !io.termchar_en && size > 0) {
        // Only END and the count end the read here: the bytes at once.
        k = std::min<std::size_t>(size, count - n);
        std::memcpy(buf + n, c.bytes.data(), k);
        n += static_cast<ViUInt32>(k);
        if (k == size && c.end && !io.suppress_end) result = VI_SUCCESS;
        else if (n == count) result = VI_SUCCESS_MAX_CNT;
      }
      // Byte by byte, checking END first, then an enabled termination character, then a serial
      // termination character (that gives VI_SUCCESS), then the count. Example: with '\n' enabled,
      // the chunk "1.5\n2.0\n" ends after 4 bytes with TERM_CHAR and "2.0\n" stays. A dropped NUL
      // is not stored and skips these checks.
      while (k < size && !result) {
        const unsigned char b = static_cast<unsigned char>(c.bytes[k++]);
        const bool end = k == size && c.end;
        if (serial && io.discard_null && b == 0) continue;
        buf[n++] = b;
        if (end && !io.suppress_end) result = VI_SUCCESS;
        else if (io.termchar_en && b == io.termchar) result = VI_SUCCESS_TERM_CHAR;
        else if (serial && io.end_in == VI_ASRL_END_TERMCHAR && b == io.termchar && !io.suppress_end)
          result = VI_SUCCESS;
        else if (n == count) result = VI_SUCCESS_MAX_CNT;
      }
      // Trims the bytes taken from a chunk read in part; removes a chunk that was used up.
      if (k < size) {
        c.bytes.erase(0, k);
      } else {
        const bool end = c.end;
        s->pending.pop_front();
        // An empty chunk carrying only END ends the read even when no byte was copied.
        if (size == 0 && end && !io.suppress_end) return done(VI_SUCCESS);
      }
      if (result) return done(*result);
    }
    // Also covers count 0, which returns MAX_CNT without asking the transport.
    if (n >= count) return done(VI_SUCCESS_MAX_CNT);
    // The first call to the transport gets the whole time-out and later calls get what is left.
    // Example: 2000 ms with 1500 used leaves 500; at 2000 or more the read times out. An infinite
    // time-out is passed unchanged every time.
    ViUInt32 left = io.timeout_ms;
    if (io.timeout_ms != VI_TMO_INFINITE && waited) {
      // The time is up, even while bytes the transport drops keep coming.
      double used_ms = virt ? (platform::clock::now() - start_v) * 1000.0 : static_cast<double>(real_ms() - start_r);
      if (used_ms >= io.timeout_ms) return done(VI_ERROR_TMO);
      left = static_cast<ViUInt32>(io.timeout_ms - used_ms);
    }
    waited = true;
    // The transport appends chunks to pending and is told how many bytes are still wanted; any
    // status other than success ends the read with the bytes copied so far counted.
    ViStatus st = s->transport->read(s->pending, count - n, left, io);
    if (st != VI_SUCCESS) return done(st);
  }
}

ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViUInt32* retCount) {
  if (retCount) *retCount = 0;
  auto s = find(vi);
  if (!s || s->is_rm) return VI_ERROR_INV_OBJECT;
  if (!buf && count > 0) return VI_ERROR_USER_BUF;
  std::lock_guard lock(s->m);
  // A view over the caller's bytes; they are copied only when a termination character has to be
  // appended.
  std::string_view bytes(reinterpret_cast<const char*>(buf), count);
  std::string with_end;
  bool end = s->io.send_end;
  // On serial lines the transport's END flag is never set. END becomes the termination character,
  // appended when send-END is on and END-out is the termination character.
  if (is_serial(*s)) {
    // END on a serial line is what VI_ATTR_ASRL_END_OUT says.
    end = false;
    if (s->io.send_end && s->io.end_out == VI_ASRL_END_TERMCHAR) {
      with_end.assign(bytes);
      with_end += static_cast<char>(s->io.termchar);
      bytes = with_end;
    }
  }
  if (message_based(*s) || s->transport->owes_reply()) {
    // A new message: the instrument drops what is left of its last reply, and so does the
    // session, whichever transport serves it. A session that carries bytes as they are drops a
    // reply only while one is owed.
    s->pending.clear();
    s->transport->discard_reply();
  }
  std::size_t written = 0;
  ViStatus st = s->transport->write(bytes, end, &written, s->io);
  // The appended termination character is not counted. Example: writing 5 bytes that go out as 6
  // reports 5.
  if (written > count) written = count;
  if (retCount) *retCount = static_cast<ViUInt32>(written);
  return st;
}

// A resource manager accepts a time-out without storing it and refuses every other attribute.
ViStatus viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value) {
  auto s = find(vi);
  if (!s) return VI_ERROR_INV_OBJECT;
  if (s->is_rm) return attr == VI_ATTR_TMO_VALUE ? VI_SUCCESS : VI_ERROR_NSUP_ATTR;
  std::lock_guard lock(s->m);
  IoSettings& io = s->io;
  const bool serial = is_serial(*s);
  // Flags accept only 0 or 1.
  auto flag = [&](bool& f) {
    if (value > 1) return VI_ERROR_NSUP_ATTR_STATE;
    f = value != 0;
    return VI_SUCCESS;
  };
  // Kept so a failing configure can restore the settings the line still has.
  IoSettings before = io;
  ViStatus st = VI_SUCCESS;
  switch (attr) {
    // The common attributes below are stored at once and never reach configure; only the time-out
    // is passed on to the transport.
    case VI_ATTR_TMO_VALUE:
      if (value > VI_TMO_INFINITE) return VI_ERROR_NSUP_ATTR_STATE;
      io.timeout_ms = static_cast<ViUInt32>(value);
      s->transport->timeout_changed(io.timeout_ms);
      return VI_SUCCESS;
    case VI_ATTR_TERMCHAR:
      if (value > 0xFF) return VI_ERROR_NSUP_ATTR_STATE;
      io.termchar = static_cast<ViUInt8>(value);
      return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN: return flag(io.termchar_en);
    case VI_ATTR_SEND_END_EN: return flag(io.send_end);
    case VI_ATTR_SUPPRESS_END_EN: return flag(io.suppress_end);
    case VI_ATTR_IO_PROT:
      if (value < VI_PROT_NORMAL || value > VI_PROT_USBTMC_VENDOR) return VI_ERROR_NSUP_ATTR_STATE;
      io.io_prot = static_cast<ViUInt16>(value);
      return VI_SUCCESS;
    case VI_ATTR_RSRC_NAME:
    case VI_ATTR_INTF_TYPE:
    case VI_ATTR_GPIB_PRIMARY_ADDR:
    case VI_ATTR_GPIB_SECONDARY_ADDR: return VI_ERROR_ATTR_READONLY;
    default: break;
  }
  // Past this point only serial sessions have attributes; any other session gets NSUP_ATTR.
  if (!serial) return VI_ERROR_NSUP_ATTR;
  switch (attr) {
    // Line settings (baud, data bits, parity, stop bits, flow) fall through to configure. The END,
    // NUL-discard and break settings return at once and take effect where reads, writes or the
    // transport use them.
    case VI_ATTR_ASRL_BAUD:
      if (value < 1 || value > 10000000) return VI_ERROR_NSUP_ATTR_STATE;
      io.baud = static_cast<ViUInt32>(value);
      break;
    case VI_ATTR_ASRL_DATA_BITS:
      if (value < 5 || value > 8) return VI_ERROR_NSUP_ATTR_STATE;
      io.data_bits = static_cast<ViUInt16>(value);
      break;
    case VI_ATTR_ASRL_PARITY:
      if (value > VI_ASRL_PAR_SPACE) return VI_ERROR_NSUP_ATTR_STATE;
      io.parity = static_cast<ViUInt16>(value);
      break;
    case VI_ATTR_ASRL_STOP_BITS:
      if (value != VI_ASRL_STOP_ONE && value != VI_ASRL_STOP_ONE5 && value != VI_ASRL_STOP_TWO)
        return VI_ERROR_NSUP_ATTR_STATE;
      io.stop_bits = static_cast<ViUInt16>(value);
      break;
    case VI_ATTR_ASRL_FLOW_CNTRL:
      // Flow is one of the three values taken singly; DTR/DSR or any combination is refused.
      if (value != VI_ASRL_FLOW_NONE && value != VI_ASRL_FLOW_XON_XOFF && value != VI_ASRL_FLOW_RTS_CTS)
        return VI_ERROR_NSUP_ATTR_STATE;
      io.flow = static_cast<ViUInt16>(value);
      break;
    case VI_ATTR_ASRL_END_IN:
      if (value > VI_ASRL_END_TERMCHAR) return VI_ERROR_NSUP_ATTR_STATE;
      io.end_in = static_cast<ViUInt16>(value);
      return VI_SUCCESS;
    case VI_ATTR_ASRL_END_OUT:
      if (value != VI_ASRL_END_NONE && value != VI_ASRL_END_TERMCHAR) return VI_ERROR_NSUP_ATTR_STATE;
      io.end_out = static_cast<ViUInt16>(value);
      return VI_SUCCESS;
    case VI_ATTR_ASRL_DISCARD_NULL: return flag(io.discard_null);
    case VI_ATTR_ASRL_BREAK_LEN:
      if (value < 1 || value > 500) return VI_ERROR_NSUP_ATTR_STATE;
      io.break_len = static_cast<ViUInt16>(value);
      return VI_SUCCESS;
    default: return VI_ERROR_NSUP_ATTR;
  }
  // The transport applies the whole new setting set; on failure the session goes back to before.
  st = s->transport->configure(io);
  if (st != VI_SUCCESS) io = before;
  return st;
}

// value must point to a variable of the attribute's type; flags come back as ViUInt16 and the
// termination character as one byte. A resource manager has no readable attributes here.
ViStatus viGetAttribute(ViObject vi, ViAttr attr, void* value) {
  auto s = find(vi);
  if (!s) return VI_ERROR_INV_OBJECT;
  if (!value) return VI_ERROR_USER_BUF;
  if (s->is_rm) return VI_ERROR_NSUP_ATTR;
  std::lock_guard lock(s->m);
  const IoSettings& io = s->io;
  auto u32 = [&](ViUInt32 v) {
    *static_cast<ViUInt32*>(value) = v;
    return VI_SUCCESS;
  };
  auto u16 = [&](ViUInt16 v) {
    *static_cast<ViUInt16*>(value) = v;
    return VI_SUCCESS;
  };
  switch (attr) {
    case VI_ATTR_TMO_VALUE: return u32(io.timeout_ms);
    case VI_ATTR_TERMCHAR: *static_cast<ViUInt8*>(value) = io.termchar; return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN: return u16(io.termchar_en);
    case VI_ATTR_SEND_END_EN: return u16(io.send_end);
    case VI_ATTR_SUPPRESS_END_EN: return u16(io.suppress_end);
    case VI_ATTR_IO_PROT: return u16(io.io_prot);
    case VI_ATTR_RSRC_NAME: {
      // Example: a 300-character name gives 255 characters and a NUL.
      std::size_t n = std::min(s->name.size(), VI_FIND_BUFLEN - 1);
      std::memcpy(value, s->name.data(), n);
      static_cast<char*>(value)[n] = '\0';
      return VI_SUCCESS;
    }
    case VI_ATTR_INTF_TYPE: {
      switch (s->resource.intf) {
        case Interface::gpib: return u16(VI_INTF_GPIB);
        case Interface::usb: return u16(VI_INTF_USB);
        case Interface::asrl: return u16(VI_INTF_ASRL);
        case Interface::tcpip: return u16(VI_INTF_TCPIP);
      }
      // An interface outside the four listed has no type to report.
      return VI_ERROR_NSUP_ATTR;
    }
    case VI_ATTR_GPIB_PRIMARY_ADDR:
      if (s->resource.intf != Interface::gpib) return VI_ERROR_NSUP_ATTR;
      *static_cast<ViInt16*>(value) = static_cast<ViInt16>(s->resource.primary);
      return VI_SUCCESS;
    case VI_ATTR_GPIB_SECONDARY_ADDR:
      if (s->resource.intf != Interface::gpib) return VI_ERROR_NSUP_ATTR;
      *static_cast<ViInt16*>(value) = static_cast<ViInt16>(s->resource.secondary);
      return VI_SUCCESS;
    default: break;
  }
  if (!is_serial(*s)) return VI_ERROR_NSUP_ATTR;
  switch (attr) {
    case VI_ATTR_ASRL_BAUD: return u32(io.baud);
    case VI_ATTR_ASRL_DATA_BITS: return u16(io.data_bits);
    case VI_ATTR_ASRL_PARITY: return u16(io.parity);
    case VI_ATTR_ASRL_STOP_BITS: return u16(io.stop_bits);
    case VI_ATTR_ASRL_FLOW_CNTRL: return u16(io.flow);
    case VI_ATTR_ASRL_END_IN: return u16(io.end_in);
    case VI_ATTR_ASRL_END_OUT: return u16(io.end_out);
    case VI_ATTR_ASRL_DISCARD_NULL: return u16(io.discard_null);
    case VI_ATTR_ASRL_BREAK_LEN: return u16(io.break_len);
    default: return VI_ERROR_NSUP_ATTR;
  }
}

// pending is emptied before the device clear, so chunks from before it never satisfy the next
// read.
ViStatus viClear(ViSession vi) {
  auto s = find(vi);
  if (!s || s->is_rm) return VI_ERROR_INV_OBJECT;
  std::lock_guard lock(s->m);
  s->pending.clear();
  return s->transport->clear();
}

ViStatus viFlush(ViSession vi, ViUInt16 mask) {
  auto s = find(vi);
  if (!s || s->is_rm) return VI_ERROR_INV_OBJECT;
  // Example: mask 5 (read buffer plus read discard) is refused, while mask 3 (read and write
  // buffers) is accepted. Bits above 0xFF or an empty mask are refused too.
  if (mask == 0 || (mask & ~0xFFu) != 0) return VI_ERROR_INV_MASK;
  // A buffer is flushed or discarded, not both in one call.
  for (int pair : {VI_READ_BUF | VI_READ_BUF_DISCARD, VI_WRITE_BUF | VI_WRITE_BUF_DISCARD,
                        VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD, VI_IO_OUT_BUF | VI_IO_OUT_BUF_DISCARD})
    if ((mask & pair) == pair) return VI_ERROR_INV_MASK;
  std::lock_guard lock(s->m);
  ViStatus st = VI_SUCCESS;
  // Any read-side bit drops pending. The in-buffer bits also ask the transport to drop what has
  // reached the host.
  if (mask & (VI_READ_BUF | VI_READ_BUF_DISCARD | VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD)) {
    s->pending.clear();
    if (mask & (VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD)) st = s->transport->discard_input(s->io.timeout_ms);
  }
  // The write-discard bits pass validation but do nothing. When both sides fail, the input side's
  // status is the one returned.
  if (mask & (VI_WRITE_BUF | VI_IO_OUT_BUF)) {
    const ViStatus out = s->transport->flush_output(s->io.timeout_ms);
    if (st == VI_SUCCESS) st = out;
  }
  return st;
}

// Works for any status and any session argument. The detail appended is the last one recorded for
// that code by any session, and the whole text is cut to 255 characters plus a NUL.
ViStatus viStatusDesc(ViObject, ViStatus status, ViChar desc[]) {
  if (!desc) return VI_ERROR_USER_BUF;
  std::string text;
  if (const char* base = base_description(status)) {
    text = base;
  } else {
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, "Unknown status code 0x%08X.", static_cast<unsigned>(status));
    text = tmp;
  }
  {
    Table& t = table();
    std::lock_guard lock(t.m);
    auto it = t.details.find(status);
    if (it != t.details.end() && !it->second.empty()) text += " " + it->second;
  }
  std::size_t n = std::min(text.size(), VI_FIND_BUFLEN - 1);
  std::memcpy(desc, text.data(), n);
  desc[n] = '\0';
  return VI_SUCCESS;
}

// The mode is checked before the interface, so a bad mode on a serial session gives INV_MODE;
// valid modes run from 0 to 6.
ViStatus viGpibControlREN(ViSession vi, ViUInt16 mode) {
  auto s = find(vi);
  if (!s || s->is_rm) return VI_ERROR_INV_OBJECT;
  if (mode > VI_GPIB_REN_ADDRESS_GTL) return VI_ERROR_INV_MODE;
  if (s->resource.intf != Interface::gpib && s->resource.intf != Interface::usb) return VI_ERROR_NSUP_OPER;
  std::lock_guard lock(s->m);
  return s->transport->gpib_ren(mode);
}

// Only GPIB sessions can send IFC, while REN above also accepts USB sessions.
ViStatus viGpibSendIFC(ViSession vi) {
  auto s = find(vi);
  if (!s || s->is_rm) return VI_ERROR_INV_OBJECT;
  if (s->resource.intf != Interface::gpib) return VI_ERROR_NSUP_OPER;
  std::lock_guard lock(s->m);
  return s->transport->gpib_ifc();
}
