#include "stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "c_locale.h"

namespace platform::visa {

std::vector<Chunk> LineFramer::feed(std::string_view bytes) {
  std::vector<Chunk> out;
  if (held_.empty()) {
    const std::size_t kept = frame(bytes, false, &out);
    held_.assign(bytes.substr(kept));
  } else {
    // The bytes kept back come first.
    held_.append(bytes);
    held_.erase(0, frame(held_, false, &out));
  }
  return out;
}

std::vector<Chunk> LineFramer::settle() {
  std::vector<Chunk> out;
  // The bytes kept back may hold another block whose end they leave open: settled too.
  while (undecided()) held_.erase(0, frame(held_, true, &out));
  return out;
}

std::size_t LineFramer::frame(std::string_view bytes, bool settle_first, std::vector<Chunk>* out) {
  // The separator at an open end went to the reader already.
  std::size_t from = given_, at = 0;
  given_ = 0;
  bool lf = false;
  while (at < bytes.size() || settle_first) {
    const MessageScanner::Stop stop =
        settle_first ? scanner_.settle(bytes, &at, &lf) : scanner_.scan(bytes, &at, &lf);
    settle_first = false;
    if (stop == MessageScanner::Stop::undecided) {
      // The bytes from the open end on wait for what places them, but its separator is a byte of
      // the reply either way (data, or its end): a read by count takes it now.
      if (at < bytes.size()) given_ = 1;
      if (at + given_ > from) out->push_back(Chunk{std::string(bytes.substr(from, at + given_ - from)), false});
      return at;
    }
    if (stop == MessageScanner::Stop::end) out->push_back(Chunk{std::string(bytes.substr(from, at - from)), true});
    if (stop == MessageScanner::Stop::end || stop == MessageScanner::Stop::late_lf) from = at;
  }
  if (from < bytes.size()) out->push_back(Chunk{std::string(bytes.substr(from)), false});
  return bytes.size();
}

bool framed_for(const Resource& r, const Target& t) {
  auto it = t.options.find("end");
  if (it != t.options.end()) return it->second == "lf";
  return !(r.intf == Interface::asrl || (r.intf == Interface::tcpip && r.socket));
}

HpOrder hp_order_for(const Target& t) {
  auto it = t.options.find("hp_length");
  if (it == t.options.end()) return HpOrder::either;
  return it->second == "high" ? HpOrder::high_first : it->second == "low" ? HpOrder::low_first : HpOrder::either;
}

bool wait_fd(int fd, short events, ViUInt32 ms, int* err) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::milliseconds(ms == VI_TMO_INFINITE ? 0 : ms);
  while (true) {
    int t = -1;
    if (ms != VI_TMO_INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      t = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, t);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) {
      *err = errno;
      return true;  // the caller's read or write reports it
    }
  }
}

StreamTransport::StreamTransport(int fd, bool framed, std::string what)
    : fd_(fd), framed_(framed), what_(std::move(what)) {
  // A socket blocks with the kernel's time-outs (SO_RCVTIMEO, SO_SNDTIMEO): a reply costs one
  // call, as in a plain client. Other descriptors (serial lines) stay non-blocking.
  struct stat st {};
  socket_ = ::fstat(fd_, &st) == 0 && S_ISSOCK(st.st_mode);
  if (socket_) {
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  }
}

// The socket's time-out for one direction, set only when it changes: a time-out a little
// shorter than the one set (what is left of a read's time-out after its first bytes) keeps the
// one set, which ends the wait at most kSlackMs late.
bool StreamTransport::socket_timeout(int option, ViUInt32 ms, ViUInt32& current) {
  constexpr ViUInt32 kSlackMs = 20;
  if (ms == current) return true;
  if (ms != VI_TMO_INFINITE && current != VI_TMO_INFINITE && ms < current && current - ms <= kSlackMs) return true;
  timeval tv{};
  if (ms != VI_TMO_INFINITE) {
    // 0 ms would mean "no time-out" to the kernel: the shortest one instead.
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    if (ms == 0) tv.tv_usec = 1;
  }
  if (::setsockopt(fd_, SOL_SOCKET, option, &tv, sizeof tv) != 0) return false;
  current = ms;
  return true;
}

StreamTransport::~StreamTransport() {
  if (fd_ >= 0) ::close(fd_);
}

ViStatus StreamTransport::io_error(const char* op, int err) {
  ViStatus st = (err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == EIO || err == ENXIO)
                    ? VI_ERROR_CONN_LOST
                    : VI_ERROR_IO;
  set_detail(st, what_ + ": " + op + ": " + StrErrorC(err));
  return st;
}

ViStatus StreamTransport::write(std::string_view bytes, bool end, std::size_t* written, const IoSettings& io) {
  *written = 0;
  drained_ = false;
  std::string framed;
  if (framed_ && end && (bytes.empty() || bytes.back() != '\n')) {
    framed.assign(bytes);
    framed += '\n';
    bytes = framed;
  }
  // Writes first and waits only when the stream takes nothing more (a socket waits in send,
  // within its send time-out).
  std::size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(io.timeout_ms);
  auto timed_out = [&] {
    *written = std::min(done, bytes.size() - (framed.empty() ? 0 : 1));
    return VI_ERROR_TMO;
  };
  while (done < bytes.size()) {
    ViUInt32 left = io.timeout_ms;
    if (io.timeout_ms != VI_TMO_INFINITE) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (ms < 0) return timed_out();
      left = static_cast<ViUInt32>(ms);
    }
    ssize_t n;
    if (socket_) {
      if (!socket_timeout(SO_SNDTIMEO, left, send_timeout_)) return io_error("write", errno);
      n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    } else {
      n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return io_error("write", errno);
      if (socket_) return timed_out();
      int err = 0;
      if (!wait_fd(fd_, POLLOUT, left, &err)) return timed_out();
      if (err != 0) return io_error("write", err);
      continue;
    }
    done += static_cast<std::size_t>(n);
    sent_ += static_cast<std::uint64_t>(n);
  }
  *written = framed.empty() ? done : done - 1;
  return VI_SUCCESS;
}

ViStatus StreamTransport::read(std::deque<Chunk>& in, std::size_t, ViUInt32 timeout_ms, const IoSettings& io) {
  const std::size_t before = in.size();
  const ViStatus st = read_some(in, timeout_ms, io);
  // A reply owed whole that a read takes is that read's.
  if (in.size() > before && owed_ == Owed::whole) owed_ = Owed::none;
  // The read's time-out passed with an "#A" block's end open: nothing told it from the end of
  // the reply, which it is taken for.
  if (st != VI_ERROR_TMO || !framer_.undecided()) return st;
  return settle_reply(in) ? VI_SUCCESS : st;
}

bool StreamTransport::settle_reply(std::deque<Chunk>& in) {
  if (!framed_ || raw_ || !framer_.undecided()) return false;
  const std::size_t before = in.size();
  take_chunks(framer_.settle(), &in, false);
  return in.size() > before;
}

// Reads first and waits only when nothing is there: a reply that has come costs one call. A
// socket waits in the read itself, within its receive time-out.
ViStatus StreamTransport::read_some(std::deque<Chunk>& in, ViUInt32 timeout_ms, const IoSettings& io) {
  // One call takes what has come, up to a whole buffer (a trace block in one piece).
  if (!rx_) rx_ = std::make_unique<char[]>(kRxBytes);
  char* tmp = rx_.get();
  ssize_t n;
  bool ready = false;  // a wait said input is there
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (bool first = true;; first = false) {
    ViUInt32 left = timeout_ms;
    if (timeout_ms != VI_TMO_INFINITE && !first) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (ms < 0) return VI_ERROR_TMO;
      left = static_cast<ViUInt32>(ms);
    }
    if (socket_) {
      if (!socket_timeout(SO_RCVTIMEO, left, recv_timeout_)) return io_error("read", errno);
      n = ::recv(fd_, tmp, kRxBytes, 0);
    } else {
      n = ::read(fd_, tmp, kRxBytes);
    }
    if (n > 0 || (n == 0 && (socket_ || ready))) break;  // bytes, or the other end closed
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return io_error("read", errno);
      if (socket_) return VI_ERROR_TMO;
    }
    // Nothing there yet (a serial line without input reads 0 bytes or EAGAIN): wait for it.
    int err = 0;
    if (!wait_fd(fd_, POLLIN, left, &err)) return VI_ERROR_TMO;
    if (err != 0) return io_error("read", err);
    ready = true;
  }
  if (n == 0) {
    set_detail(VI_ERROR_CONN_LOST, what_ + ": the other end closed the connection");
    return VI_ERROR_CONN_LOST;
  }
  take(std::string_view(tmp, static_cast<std::size_t>(n)), &in, &io);
  // A read that emptied the stream at the end of a message leaves nothing for discard_reply.
  drained_ = static_cast<std::size_t>(n) < kRxBytes && framed_ && !raw_ && !framer_.mid_message();
  return VI_SUCCESS;
}

std::string_view StreamTransport::past_reply(std::string_view got) {
  if (!discarding_) return got;
  if (term_ < 0) {
    discarding_ = false;
    return got;
  }
  const std::size_t at = got.find(static_cast<char>(term_));
  if (at == std::string_view::npos) return {};
  discarding_ = false;
  return got.substr(at + 1);
}

void StreamTransport::take(std::string_view got, std::deque<Chunk>* in, const IoSettings* io) {
  received_ += got.size();
  if (!framed_) {
    // Bytes as they are; a reply being dropped goes up to its termination character.
    got = past_reply(got);
    if (got.empty()) return;
    if (in) {
      in->push_back(Chunk{std::string(got), false});
    } else if (owed_ == Owed::whole) {
      // Dropped bytes: a reply owed whole begins here.
      owed_ = Owed::none;
      start_drop();
      past_reply(got);
    }
    return;
  }
  // END suppressed and no termination character: the bytes as they are, read by count
  // (headerless binary holds line feeds). The framer still follows a message being discarded.
  const bool raw = io && io->suppress_end && !io->termchar_en;
  if (!raw && raw_) {
    framer_.reset();
    raw_ = false;
  }
  if (raw && !discarding_) {
    raw_ = true;
    if (in) in->push_back(Chunk{std::string(got), false});
    return;
  }
  if (in && !raw && !discarding_ && !framer_.mid_message() && got.size() > 1 && got.back() == '\n' &&
      got.front() != '\n' && MessageScanner::plain_text(got) == got.size() - 1) {
    // One whole message of plain text (no block, no quote), the usual reply: the one chunk the
    // framer would make of it, and the framer at the start of the next message as it would be.
    framer_.reset();
    in->push_back(Chunk{std::string(got), true});
    return;
  }
  take_chunks(framer_.feed(got), in, raw);
}

void StreamTransport::take_chunks(std::vector<Chunk> chunks, std::deque<Chunk>* in, bool raw) {
  for (Chunk& c : chunks) {
    if (discarding_ || !in) {
      // Dropped: a reply owed whole begins with the first message after the one being dropped.
      if (!discarding_ && owed_ == Owed::whole) owed_ = Owed::none;
      if (c.end) discarding_ = false;
      continue;
    }
    if (raw) {
      raw_ = true;
      c.end = false;
    }
    in->push_back(std::move(c));
  }
}

ViStatus StreamTransport::flush_input() {
  char tmp[4096];
  while (true) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    ssize_t n = ::read(fd_, tmp, sizeof tmp);
    if (n <= 0) break;
  }
  return VI_SUCCESS;
}

ViStatus StreamTransport::clear() {
  drained_ = false;
  if (raw_) {
    framer_.reset();
    raw_ = false;
  }
  // The instrument hears no clear on a stream: what has come goes, and (framed) so does the rest
  // of a message it cut, as long as it keeps coming within the time-out; then the framing starts
  // afresh. A reply owed is still owed.
  const auto deadline = deadline_after(timeout_ms_);
  drop_come(deadline);
  if (!framed_) return flush_input();
  end_discard();
  while (discarding_) {
    int err = 0;
    if (!wait_fd(fd_, POLLIN, ms_left(deadline), &err) || err != 0) break;
    const std::uint64_t before = received_;
    drop_come(deadline);
    if (received_ == before) break;  // a closed connection shows at the next read
    end_discard();
  }
  if (discarding_) {
    framer_.reset();
    discarding_ = false;
  }
  return VI_SUCCESS;
}

bool StreamTransport::drain_to(std::uint64_t received, ViUInt32 ms, bool afresh) {
  if (!rx_) rx_ = std::make_unique<char[]>(kRxBytes);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  bool ok = true;
  while (received_ < received) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    int err = 0;
    if (left <= 0 || !wait_fd(fd_, POLLIN, static_cast<ViUInt32>(left), &err) || err != 0) {
      ok = false;
      break;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(received - received_, kRxBytes));
    const ssize_t n = socket_ ? ::recv(fd_, rx_.get(), want, MSG_DONTWAIT) : ::read(fd_, rx_.get(), want);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    if (!afresh) {
      take(std::string_view(rx_.get(), static_cast<std::size_t>(n)), nullptr, nullptr);
      continue;
    }
    received_ += static_cast<std::uint64_t>(n);
  }
  drained_ = false;
  if (!afresh) {
    end_discard();
    return ok;
  }
  framer_.reset();
  discarding_ = false;
  raw_ = false;
  owed_ = Owed::none;
  return ok;
}

std::chrono::steady_clock::time_point StreamTransport::deadline_after(ViUInt32 ms) {
  using clock = std::chrono::steady_clock;
  return ms == VI_TMO_INFINITE ? clock::time_point::max() : clock::now() + std::chrono::milliseconds(ms);
}

ViUInt32 StreamTransport::ms_left(std::chrono::steady_clock::time_point deadline) {
  using clock = std::chrono::steady_clock;
  if (deadline == clock::time_point::max()) return VI_TMO_INFINITE;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
  return ms > 0 ? static_cast<ViUInt32>(std::min<long long>(ms, VI_TMO_INFINITE - 1)) : 0;
}

void StreamTransport::drop_come(std::chrono::steady_clock::time_point deadline) {
  // A budget besides the time: a peer that outruns the host is not read for ever, even with no
  // time-out; what is left of a message cut here goes as it comes.
  constexpr std::uint64_t kBudget = std::uint64_t{64} << 20;
  if (!rx_) rx_ = std::make_unique<char[]>(kRxBytes);
  const std::uint64_t start = received_;
  while (received_ - start < kBudget && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    const ssize_t n = socket_ ? ::recv(fd_, rx_.get(), kRxBytes, MSG_DONTWAIT) : ::read(fd_, rx_.get(), kRxBytes);
    if (n <= 0) break;  // a closed connection shows at the next read
    take(std::string_view(rx_.get(), static_cast<std::size_t>(n)), nullptr, nullptr);
  }
}

void StreamTransport::start_drop() {
  if (!framed_ && term_ >= 0) discarding_ = true;
}

void StreamTransport::end_discard() {
  if (framed_ && framer_.undecided()) take_chunks(framer_.settle(), nullptr, false);
  if (framed_ && framer_.mid_message()) discarding_ = true;
}

void StreamTransport::owe_reply(const IoSettings& io, int term, bool begun) {
  drained_ = false;
  owed_ms_ = io.timeout_ms;
  term_ = framed_ ? -1 : term;
  // Framed, the framer knows whether the reply has begun (after a message still being dropped,
  // the reply owed is the one after it).
  if (framed_) begun = !discarding_ && framer_.mid_message();
  owed_ = begun ? Owed::rest : Owed::whole;
}

void StreamTransport::begin_drop() {
  if (owed_ != Owed::rest) return;
  owed_ = Owed::none;
  start_drop();
}

ViStatus StreamTransport::discard_input(ViUInt32 timeout_ms) {
  drained_ = false;
  begin_drop();
  drop_come(deadline_after(timeout_ms));
  end_discard();
  return VI_SUCCESS;
}

void StreamTransport::discard_reply() {
  // What has come goes now; what is left of a message begun goes as it comes. After a read that
  // took a message to its end and emptied the stream, with no reply owed, only bytes sent after
  // that reply could have come since, and those may as well come after this write: no call looks
  // for them (a query's reply then costs what it costs a plain client).
  if (drained_ && owed_ == Owed::none) {
    drained_ = false;
    return;
  }
  drained_ = false;
  // Within the session's time-out, and a reply owed within that of the read that gave up on it.
  const ViUInt32 ms = owed_ == Owed::none ? timeout_ms_ : owed_wait_ms();
  const auto deadline = deadline_after(ms);
  begin_drop();
  drop_come(deadline);
  if (owed_ == Owed::whole && ms != VI_TMO_INFINITE) {
    // Nothing of it has come: it may yet, and what comes before this write is its.
    int err = 0;
    if (wait_fd(fd_, POLLIN, ms_left(deadline), &err) && err == 0) drop_come(deadline);
  }
  // Not come within the time-out: not waited for again.
  owed_ = Owed::none;
  end_discard();
}

}  // namespace platform::visa
