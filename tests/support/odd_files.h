#pragma once
// Things that are not regular files, put where a reader expects its file: a FIFO, a device (a link
// to /dev/zero, an endless stream), a socket, a directory, or a regular file past the reader's
// bound. And a guard that runs a reader in a child process, so that a reader that waits on a FIFO
// or reads an endless device fails its test within seconds instead of hanging it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define ODD_FILES_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ODD_FILES_UNDER_ASAN 1
#endif
#endif
#ifndef ODD_FILES_UNDER_ASAN
#define ODD_FILES_UNDER_ASAN 0
#endif

namespace test_support {

enum class OddKind { fifo, dev_zero, socket, directory, too_large };

inline const char* odd_kind_name(OddKind k) {
  switch (k) {
    case OddKind::fifo: return "a FIFO";
    case OddKind::dev_zero: return "/dev/zero";
    case OddKind::socket: return "a socket";
    case OddKind::directory: return "a directory";
    case OddKind::too_large: return "a file past the bound";
  }
  return "?";
}

// What a refusal of that kind names: the host's words for what is there.
inline const char* odd_kind_reason(OddKind k) {
  switch (k) {
    case OddKind::fifo: return "Not a regular file (a FIFO)";
    case OddKind::dev_zero: return "Not a regular file (a character device)";
    case OddKind::socket: return "Not a regular file (a socket)";
    case OddKind::directory: return "Is a directory";
    case OddKind::too_large: return "File too large";
  }
  return "?";
}

// Puts a thing of the kind at `place`, replacing what is there (a too_large file holds bound + 1
// bytes, sparse); a socket stays bound while the object lives.
class OddFile {
 public:
  OddFile(OddKind kind, const std::filesystem::path& place, std::size_t bound = 0) : place_(place) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::remove_all(place, ec);
    fs::create_directories(place.parent_path(), ec);
    switch (kind) {
      case OddKind::fifo: ok_ = ::mkfifo(place.c_str(), 0600) == 0; break;
      case OddKind::dev_zero: fs::create_symlink("/dev/zero", place, ec); ok_ = !ec; break;
      case OddKind::directory: ok_ = fs::create_directories(place, ec); break;
      case OddKind::too_large: {
        std::ofstream(place, std::ios::binary) << "# a file\n";
        fs::resize_file(place, bound + 1, ec);
        ok_ = !ec;
        break;
      }
      case OddKind::socket: {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (place.native().size() >= sizeof a.sun_path) break;
        std::strcpy(a.sun_path, place.c_str());
        socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ok_ = socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              ::listen(socket_, 1) == 0;
        break;
      }
    }
  }
  ~OddFile() {
    if (socket_ >= 0) ::close(socket_);
  }
  OddFile(const OddFile&) = delete;
  OddFile& operator=(const OddFile&) = delete;
  bool ok() const { return ok_; }

 private:
  std::filesystem::path place_;
  bool ok_ = false;
  int socket_ = -1;
};

struct Guarded {
  bool returned = false;  // the reader returned within its time
  std::string result;     // what it returned, or why it did not
};

// Runs fn in a child process and gives back the text it returned. A child that has not returned
// within `seconds` is killed (a reader waiting on a FIFO), and so is one that reads an endless
// device past a gigabyte of memory (outside AddressSanitizer, whose shadow memory a limit would
// hit): either way `returned` is false and the test goes on.
inline Guarded guarded(const std::function<std::string()>& fn, int seconds = 5) {
  int p[2];
  if (::pipe(p) != 0) return {false, std::string("pipe: ") + std::strerror(errno)};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(p[0]);
    ::close(p[1]);
    return {false, std::string("fork: ") + std::strerror(errno)};
  }
  if (pid == 0) {
    ::close(p[0]);
    // What the reader prints (a headless program's popups) is not the test's output.
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, STDOUT_FILENO);
#if !ODD_FILES_UNDER_ASAN
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    if (pages > 0) {
      const rlim_t most =
          static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
      const rlimit l{most, most};
      ::setrlimit(RLIMIT_AS, &l);
    }
#endif
    std::string r;
    try {
      r = fn();
    } catch (const std::exception& e) {
      r = std::string("exception: ") + e.what();
    } catch (...) {
      r = "an exception";
    }
    for (std::size_t at = 0; at < r.size();) {
      const ssize_t n = ::write(p[1], r.data() + at, r.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(p[1]);
  std::string out;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd pf{p[0], POLLIN, 0};
    const int r = ::poll(&pf, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char chunk[4096];
    const ssize_t n = ::read(p[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(p[0]);
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) return {false, "the reader did not return within " + std::to_string(seconds) + " s"};
  if (WIFSIGNALED(status)) return {false, std::string("the reader died: ") + strsignal(WTERMSIG(status))};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {false, "the reader ended with a failure"};
  return {true, out};
}

}  // namespace test_support
