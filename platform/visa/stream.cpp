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

namespace {
bool separator(char c) { return c == ' ' || c == ',' || c == ';'; }
// What may follow a block's last byte in its message: a line feed, a comma or a semicolon.
bool after_block_byte(char c) { return c == '\n' || c == ',' || c == ';'; }

// Where a run of text from k stops: a line feed, and outside quotes also a '#' or an opening
// quote, inside them the closing one (npos: none). A byte at a time: find_first_of calls memchr
// on its set for every byte.
std::size_t text_stop(std::string_view bytes, std::size_t k, char quote) {
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  if (quote) {
    for (; k < n; ++k)
      if (p[k] == '\n' || p[k] == quote) return k;
  } else {
    for (; k < n; ++k) {
      const char c = p[k];
      if (c == '\n' || c == '#' || c == '"' || c == '\'') return k;
    }
  }
  return std::string_view::npos;
}
}  // namespace

std::vector<Chunk> LineFramer::feed(std::string_view bytes) {
  std::vector<Chunk> out;
  std::string cur;
  auto end_message = [&] {
    out.push_back(Chunk{std::move(cur), true});
    cur.clear();
    state_ = State::start;
    at_element_ = true;
    quote_ = 0;
  };
  std::size_t k = 0;
  while (k < bytes.size()) {
    switch (state_) {
      case State::swallow:
        // The message ended at its block's last byte; its line feed may come after.
        state_ = State::start;
        if (bytes[k] == '\n') ++k;
        continue;
      case State::block: {
        // A block to its end in one run.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(block_left_), bytes.size() - k);
        cur.append(bytes.substr(k, n));
        k += n;
        block_left_ -= static_cast<long long>(n);
        if (block_left_ == 0) state_ = alt_left_ > 0 ? State::hp_choice : State::after_block;
        continue;
      }
      case State::hp_choice: {
        // At the shorter reading of an "#A" length. It ends the block when what follows may follow
        // a block, unless the bytes at hand reach the longer reading's end and show the same after
        // it; anything else continues to the longer.
        bool longer = !after_block_byte(bytes[k]);
        const std::size_t at = k + static_cast<std::size_t>(alt_left_);
        if (!longer && at < bytes.size()) longer = after_block_byte(bytes[at]);
        block_left_ = longer ? alt_left_ : 0;
        alt_left_ = 0;
        state_ = longer ? State::block : State::after_block;
        continue;
      }
      case State::after_block: {
        const char c = bytes[k];
        if (c == '\n') {
          cur += c;
          ++k;
          end_message();
        } else if (c == ',' || c == ';') {
          cur += c;
          ++k;
          state_ = State::text;
          at_element_ = true;
        } else {
          end_message();  // this byte begins the next message
        }
        continue;
      }
      case State::start:
      case State::text: {
        // Text in runs: up to a line feed, a quote or a '#'.
        const std::size_t j = text_stop(bytes, k, quote_);
        const std::size_t stop = j == std::string_view::npos ? bytes.size() : j;
        if (stop > k) {
          cur.append(bytes.substr(k, stop - k));
          at_element_ = !quote_ && separator(bytes[stop - 1]);
          state_ = State::text;
          k = stop;
        }
        if (k == bytes.size()) continue;
        const char c = bytes[k++];
        cur += c;
        if (c == '\n') {
          end_message();
        } else if (c == '#' && !quote_) {
          // A definite block begins a data element; an HP "#A" block may follow a mnemonic.
          hp_only_ = !(state_ == State::start || at_element_);
          state_ = State::hash;
        } else {
          if (c == '"' || c == '\'') quote_ = quote_ ? 0 : c;  // in quotes only the closing one is found
          state_ = State::text;
          at_element_ = false;
        }
        continue;
      }
      default: break;
    }
    // A block header, a byte at a time.
    const char ch = bytes[k++];
    const unsigned char c = static_cast<unsigned char>(ch);
    cur += ch;
    switch (state_) {
      case State::hash:
        if (c >= '1' && c <= '9' && !hp_only_) {
          digits_left_ = c - '0';
          len_ = 0;
          state_ = State::digits;
        } else if (c == 'A') {
          hp_bytes_ = 2;
          len_ = 0;
          state_ = State::hp_len;
        } else if (c == '\n') {
          end_message();
        } else {
          state_ = State::text;  // "#0..." and anything else: text
          at_element_ = false;
        }
        break;
      case State::digits:
        if (c < '0' || c > '9') {
          if (c == '\n') {
            end_message();
          } else {
            state_ = State::text;
            at_element_ = separator(ch);
          }
          break;
        }
        len_ = len_ * 10 + (c - '0');
        if (--digits_left_ == 0) {
          block_left_ = len_;
          state_ = block_left_ > 0 ? State::block : State::after_block;
        }
        break;
      case State::hp_len:
        // Two length bytes, in either order: analyzers send them low byte first or high byte
        // first. Read both ways, the shorter reading is tried first (hp_choice).
        if (hp_bytes_ == 2) {
          len_ = c;
        } else {
          const long long low_first = len_ | (static_cast<long long>(c) << 8);
          const long long high_first = (len_ << 8) | c;
          block_left_ = std::min(low_first, high_first);
          alt_left_ = std::max(low_first, high_first) - block_left_;
          state_ = block_left_ > 0 ? State::block : alt_left_ > 0 ? State::hp_choice : State::after_block;
        }
        --hp_bytes_;
        break;
      default: break;
    }
  }
  if (state_ == State::after_block) {
    // Nothing follows the block yet: it ends the message.
    out.push_back(Chunk{std::move(cur), true});
    cur.clear();
    state_ = State::swallow;
    at_element_ = true;
    quote_ = 0;
  } else if (!cur.empty()) {
    out.push_back(Chunk{std::move(cur), false});
  }
  return out;
}

void LineFramer::reset() {
  state_ = State::start;
  alt_left_ = 0;
  at_element_ = true;
  quote_ = 0;
}

bool framed_for(const Resource& r, const Target& t) {
  auto it = t.options.find("end");
  if (it != t.options.end()) return it->second == "lf";
  return !(r.intf == Interface::asrl || (r.intf == Interface::tcpip && r.socket));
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

// Reads first and waits only when nothing is there: a reply that has come costs one call. A
// socket waits in the read itself, within its receive time-out.
ViStatus StreamTransport::read(std::deque<Chunk>& in, std::size_t, ViUInt32 timeout_ms, const IoSettings& io) {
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

void StreamTransport::take(std::string_view got, std::deque<Chunk>* in, const IoSettings* io) {
  received_ += got.size();
  if (!framed_) {
    if (in) in->push_back(Chunk{std::string(got), false});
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
      got.front() != '\n' && text_stop(got, 0, 0) == got.size() - 1) {
    // One whole message of plain text (no block, no quote), the usual reply: the one chunk the
    // framer would make of it, and the framer at the start of the next message as it would be.
    framer_.reset();
    in->push_back(Chunk{std::string(got), true});
    return;
  }
  for (Chunk& c : framer_.feed(got)) {
    if (discarding_ || !in) {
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
  framer_.reset();
  discarding_ = false;
  raw_ = false;
  return flush_input();
}

bool StreamTransport::drain_to(std::uint64_t received, ViUInt32 ms) {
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
    received_ += static_cast<std::uint64_t>(n);
  }
  framer_.reset();
  discarding_ = false;
  raw_ = false;
  drained_ = false;
  return ok;
}

void StreamTransport::discard_reply() {
  // What has come goes now; what is left of a message begun goes as it comes. After a read that
  // took a message to its end and emptied the stream, only bytes sent after that reply could
  // have come since, and those may as well come after this write: no call looks for them (a
  // query's reply then costs what it costs a plain client).
  if (drained_) {
    drained_ = false;
    return;
  }
  if (!rx_) rx_ = std::make_unique<char[]>(kRxBytes);
  while (true) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    const ssize_t n = socket_ ? ::recv(fd_, rx_.get(), kRxBytes, MSG_DONTWAIT) : ::read(fd_, rx_.get(), kRxBytes);
    if (n <= 0) break;  // a closed connection shows at the next read
    take(std::string_view(rx_.get(), static_cast<std::size_t>(n)), nullptr, nullptr);
  }
  if (framed_ && framer_.mid_message()) discarding_ = true;
}

}  // namespace platform::visa
