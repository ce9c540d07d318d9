#pragma once
// What the benchmarks share: a plain socket client that holds the same conversation with a
// served stand-in as the library does, and the two timed side by side in alternating rounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// A raw socket client on a loopback port: command lines out, reply lines or definite-length
// blocks ("#d<length><data>" and its line feed) in.
class RawClient {
 public:
  // nodelay false: Nagle's algorithm left on, as some clients leave it.
  explicit RawClient(int port, bool nodelay = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    int one = 1;
    if (fd_ >= 0 && nodelay) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool ok() const { return fd_ >= 0; }

  bool send(const std::string& command) {
    const std::string line = command + "\n";
    return ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  }
  // A reply line, without its line feed.
  bool line(std::string* out = nullptr) {
    if (out) out->clear();
    while (true) {
      const std::size_t nl = in_.find('\n', at_);
      if (nl != std::string::npos) {
        if (out) out->assign(in_, at_, nl - at_);
        at_ = nl + 1;
        return true;
      }
      if (!fill()) return false;
    }
  }
  // A definite-length block and the line feed after it; its data size and (when asked, valid
  // until the next read) its data.
  bool block(std::size_t* size, const unsigned char** data = nullptr) {
    if (!have(2) || in_[at_] != '#' || in_[at_ + 1] < '1' || in_[at_ + 1] > '9') return false;
    const std::size_t digits = static_cast<std::size_t>(in_[at_ + 1] - '0');
    if (!have(2 + digits)) return false;
    std::size_t length = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      const char c = in_[at_ + 2 + k];
      if (c < '0' || c > '9') return false;
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    const std::size_t total = 2 + digits + length + 1;
    if (!have(total) || in_[at_ + total - 1] != '\n') return false;
    if (data) *data = reinterpret_cast<const unsigned char*>(in_.data() + at_ + 2 + digits);
    at_ += total;
    *size = length;
    return true;
  }

 private:
  bool have(std::size_t n) {
    while (in_.size() - at_ < n)
      if (!fill()) return false;
    return true;
  }
  bool fill() {
    if (at_ > 0) {
      in_.erase(0, at_);
      at_ = 0;
    }
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string in_;
  std::size_t at_ = 0;
};

// Operations per second over at least min_s seconds, `batch` at a time after `batch` to warm
// up; -1 on a failed one.
template <class Op>
double rate(Op op, double min_s, int batch) {
  using steady = std::chrono::steady_clock;
  for (int k = 0; k < batch; ++k)
    if (!op()) return -1;
  long n = 0;
  const auto t0 = steady::now();
  double elapsed = 0;
  do {
    for (int k = 0; k < batch; ++k)
      if (!op()) return -1;
    n += batch;
    elapsed = std::chrono::duration<double>(steady::now() - t0).count();
  } while (elapsed < min_s);
  return n / elapsed;
}

// The calling thread's processor time (user and system), seconds: what an operation costs the
// client itself, which a loaded machine disturbs much less than the time it takes.
inline double thread_cpu_s() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Timed {
  double rate = -1;    // operations per second
  double cpu_s = -1;   // the calling thread's processor time per operation
};

// rate() with the calling thread's processor time per operation.
template <class Op>
Timed timed(Op op, double min_s, int batch) {
  const double c0 = thread_cpu_s();
  long n = 0;
  auto counted = [&] {
    ++n;
    return op();
  };
  const double r = rate(counted, min_s, batch);
  if (r <= 0 || n == 0) return {};
  return {r, (thread_cpu_s() - c0) / static_cast<double>(n)};
}

inline double median(std::vector<double> v) {
  if (v.empty()) return -1.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct SideBySide {
  double library_rate = -1;  // median of the rounds, 1/s
  double raw_rate = -1;
  double ratio = -1;         // median of the rounds' raw / library rates: the library's time over the raw client's
  bool ok = false;
  double cpu_ratio = -1;     // median of the rounds' library / raw processor time of the calling thread
};

// The library's way and the raw client's, alternating in short rounds so both see the same
// machine load, each first in every other round; medians, so that a burst of load in one round
// does not decide the figure.
// between() runs after each timing (a stand-in dropping its transcript, say).
template <class Library, class Raw, class Between>
SideBySide side_by_side(Library library, Raw raw, int rounds, double seconds, int batch, Between between) {
  std::vector<double> lib_rates, raw_rates, ratios, cpu_ratios;
  for (int r = 0; r < rounds; ++r) {
    // Each goes first in every other round: the second of a pair runs on a warmer machine.
    Timed l, w;
    if (r % 2 == 0) {
      l = timed(library, seconds, batch);
      between();
      w = timed(raw, seconds, batch);
    } else {
      w = timed(raw, seconds, batch);
      between();
      l = timed(library, seconds, batch);
    }
    between();
    if (l.rate <= 0 || w.rate <= 0) return {};
    lib_rates.push_back(l.rate);
    raw_rates.push_back(w.rate);
    ratios.push_back(w.rate / l.rate);
    cpu_ratios.push_back(l.cpu_s / w.cpu_s);
  }
  return {median(lib_rates), median(raw_rates), median(ratios), true, median(cpu_ratios)};
}

template <class Library, class Raw>
SideBySide side_by_side(Library library, Raw raw, int rounds, double seconds, int batch) {
  return side_by_side(library, raw, rounds, seconds, batch, [] {});
}

}  // namespace bench
