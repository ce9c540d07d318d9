#include "stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform::visa {

std::vector<Chunk> LineFramer::feed(std::string_view bytes) {
  std::vector<Chunk> out;
  std::string cur;
  auto end_message = [&] {
    out.push_back(Chunk{std::move(cur), true});
    cur.clear();
    state_ = State::start;
  };
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    cur += ch;
    switch (state_) {
      case State::start:
        if (c == '#') {
          state_ = State::hash;
          break;
        }
        [[fallthrough]];
      case State::text:
        if (c == '\n') end_message();
        else state_ = State::text;
        break;
      case State::hash:
        if (c >= '1' && c <= '9') {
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
          state_ = State::text;  // "#0..." and anything else: a line
        }
        break;
      case State::digits:
        if (c < '0' || c > '9') {
          if (c == '\n') end_message();
          else state_ = State::text;
          break;
        }
        len_ = len_ * 10 + (c - '0');
        if (--digits_left_ == 0) {
          block_left_ = len_;
          state_ = block_left_ > 0 ? State::block : State::text;
        }
        break;
      case State::hp_len:
        // Two length bytes, low byte first.
        if (hp_bytes_ == 2) len_ = c;
        else len_ += static_cast<long long>(c) << 8;
        if (--hp_bytes_ == 0) {
          block_left_ = len_;
          state_ = block_left_ > 0 ? State::block : State::text;
        }
        break;
      case State::block:
        if (--block_left_ == 0) state_ = State::text;  // the line feed after the block ends it
        break;
    }
  }
  if (!cur.empty()) out.push_back(Chunk{std::move(cur), false});
  return out;
}

void LineFramer::reset() { state_ = State::start; }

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
    : fd_(fd), framed_(framed), what_(std::move(what)) {}

StreamTransport::~StreamTransport() {
  if (fd_ >= 0) ::close(fd_);
}

ViStatus StreamTransport::io_error(const char* op, int err) {
  ViStatus st = (err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == EIO || err == ENXIO)
                    ? VI_ERROR_CONN_LOST
                    : VI_ERROR_IO;
  set_detail(st, what_ + ": " + op + ": " + std::strerror(err));
  return st;
}

ViStatus StreamTransport::write(std::string_view bytes, bool end, std::size_t* written, const IoSettings& io) {
  *written = 0;
  std::string framed;
  if (framed_ && end && (bytes.empty() || bytes.back() != '\n')) {
    framed.assign(bytes);
    framed += '\n';
    bytes = framed;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    int err = 0;
    if (!wait_fd(fd_, POLLOUT, io.timeout_ms, &err)) {
      *written = std::min(done, bytes.size() - (framed.empty() ? 0 : 1));
      return VI_ERROR_TMO;
    }
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return io_error("write", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  *written = framed.empty() ? done : done - 1;
  return VI_SUCCESS;
}

ViStatus StreamTransport::read(std::deque<Chunk>& in, std::size_t, ViUInt32 timeout_ms, const IoSettings&) {
  int err = 0;
  if (!wait_fd(fd_, POLLIN, timeout_ms, &err)) return VI_ERROR_TMO;
  char tmp[4096];
  ssize_t n;
  do {
    n = ::read(fd_, tmp, sizeof tmp);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN) return VI_ERROR_TMO;
    return io_error("read", errno);
  }
  if (n == 0) {
    set_detail(VI_ERROR_CONN_LOST, what_ + ": the other end closed the connection");
    return VI_ERROR_CONN_LOST;
  }
  std::string_view got(tmp, static_cast<std::size_t>(n));
  if (framed_) {
    for (Chunk& c : framer_.feed(got)) in.push_back(std::move(c));
  } else {
    in.push_back(Chunk{std::string(got), false});
  }
  return VI_SUCCESS;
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
  framer_.reset();
  return flush_input();
}

}  // namespace platform::visa
