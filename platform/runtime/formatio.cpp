#include "formatio.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "paths.h"

namespace platform {
namespace {

// The host path of a path argument; empty for an empty one.
std::string host(std::string_view path) { return path.empty() ? std::string() : host_path(path); }

// Opens a regular file only (files.h: open_regular).
int open_as(std::FILE** f, std::string_view path, const char* mode, std::size_t max_size, std::string* why) {
  std::string h = host(path);
  if (h.empty()) return UtilErrInvalidPath;
  int e = 0;
  std::FILE* opened = open_regular_stream(h, mode, max_size, &e, why);
  if (!opened) return e;
  *f = opened;
  return 0;
}

constexpr std::string_view kNewMark = ".~new";  // a new file is TARGET.~new<pid>_<serial>

// The writer's process of a new file left beside `name`, or 0 when the file is none of its.
long replacement_writer(std::string_view file, std::string_view name) {
  if (file.size() <= name.size() + kNewMark.size() || file.substr(0, name.size()) != name ||
      file.substr(name.size(), kNewMark.size()) != kNewMark)
    return 0;
  std::string_view rest = file.substr(name.size() + kNewMark.size());
  const std::size_t sep = rest.find('_');
  if (sep == 0 || sep == std::string_view::npos || sep > 9 || sep + 1 == rest.size()) return 0;
  long pid = 0;
  for (char c : rest.substr(0, sep)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  for (char c : rest.substr(sep + 1))
    if (c < '0' || c > '9') return 0;
  return pid;
}

bool process_ended(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Removes the new files that writers of `target` killed before their commit left beside it
// (only those of processes that have ended on this machine).
void remove_stale_replacements(const std::string& target) {
  namespace fs = std::filesystem;
  const fs::path t(target);
  const std::string name = t.filename().string();
  if (name.empty()) return;
  std::error_code ec;
  const fs::path dir = t.has_parent_path() ? t.parent_path() : fs::path(".");
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const long pid = replacement_writer(it->path().filename().string(), name);
    if (pid > 0 && pid != static_cast<long>(::getpid()) && process_ended(pid) && it->is_regular_file(ec))
      fs::remove(it->path(), ec);
  }
}

}  // namespace

BinaryFile::~BinaryFile() { close(); }

BinaryFile::BinaryFile(BinaryFile&& other) noexcept : f_(other.f_) { other.f_ = nullptr; }

BinaryFile& BinaryFile::operator=(BinaryFile&& other) noexcept {
  if (this != &other) {
    close();
    f_ = other.f_;
    other.f_ = nullptr;
  }
  return *this;
}

int BinaryFile::open_read(std::string_view path, std::string* why, std::size_t max_size) {
  close();
  return open_as(&f_, path, "rb", max_size, why);
}

int BinaryFile::create(std::string_view path) {
  close();
  return open_as(&f_, path, "wb", 0, nullptr);
}

int BinaryFile::write(const void* data, std::size_t size) {
  if (!f_) return FmtIOErrNotOpen;
  if (size == 0) return 0;
  if (!data) return UtilErrInvalidPath;
  errno = 0;
  if (std::fwrite(data, 1, size, f_) != size) return util_error(errno ? errno : EIO);
  return 0;
}

int BinaryFile::write_line(std::string_view text) {
  if (!f_) return FmtIOErrNotOpen;
  if (text.find('\n') != std::string_view::npos) return FmtIOErrLineBreak;
  if (int e = write(text)) return e;
  return write("\n", 1);
}

long BinaryFile::read(void* data, std::size_t size) {
  if (!f_) return FmtIOErrNotOpen;
  if (size == 0) return 0;
  if (!data) return UtilErrInvalidPath;
  errno = 0;
  std::size_t n = std::fread(data, 1, size, f_);
  if (n < size && std::ferror(f_)) return util_error(errno ? errno : EIO);
  return static_cast<long>(n);
}

long BinaryFile::read(std::string& out, std::size_t size) {
  if (!f_) return FmtIOErrNotOpen;
  std::size_t at = out.size();
  out.resize(at + size);
  long n = read(out.data() + at, size);
  out.resize(at + (n > 0 ? static_cast<std::size_t>(n) : 0));
  return n;
}

long BinaryFile::skip(std::size_t size) {
  char chunk[4096];
  std::size_t done = 0;
  while (done < size) {
    std::size_t want = size - done < sizeof chunk ? size - done : sizeof chunk;
    long n = read(chunk, want);
    if (n < 0) return n;
    done += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < want) break;
  }
  return static_cast<long>(done);
}

BinaryFile::Line BinaryFile::read_line(std::string& line, std::size_t max_length) {
  line.clear();
  if (!f_) return Line::error;
  for (;;) {
    int c = std::getc(f_);
    if (c == EOF) return std::ferror(f_) ? Line::error : Line::end_of_file;
    if (c == '\n') return Line::ok;
    if (line.size() >= max_length) {
      std::ungetc(c, f_);
      return Line::too_long;
    }
    line.push_back(static_cast<char>(c));
  }
}

int BinaryFile::close() {
  if (!f_) return 0;
  std::FILE* f = f_;
  f_ = nullptr;
  errno = 0;
  bool flushed = std::fflush(f) == 0;
  int e = errno;
  bool closed = std::fclose(f) == 0;
  if (!flushed || !closed) return util_error(e ? e : (errno ? errno : EIO));
  return 0;
}

int ReplacementFile::create(std::string_view target, std::string* why) {
  abandon();
  std::string h = host(target);
  if (h.empty()) return UtilErrInvalidPath;
  std::string replaced;
  if (int e = replacement_target(h, replaced, why)) return e;
  remove_stale_replacements(replaced);
  static std::atomic<unsigned> serial{0};
  std::string temp = replaced + std::string(kNewMark) + std::to_string(::getpid()) + "_" + std::to_string(serial++);
  if (int e = open_as(&file_.f_, temp, "wb", 0, why)) return e;
  // The new file takes the permissions of the one it replaces.
  struct stat st{};
  if (::stat(replaced.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(::fileno(file_.f_), st.st_mode & 07777);
  temp_ = std::move(temp);
  target_ = std::move(replaced);
  return 0;
}

int ReplacementFile::commit() {
  if (temp_.empty()) return FmtIOErrNotOpen;
  // The bytes reach the disk before the rename, so the target is the old file or the whole new
  // one. A file system without fsync (EINVAL) is no error.
  int e = 0;
  if (std::FILE* f = file_.f_) {
    errno = 0;
    if (std::fflush(f) != 0) e = util_error(errno ? errno : EIO);
    else if (::fsync(::fileno(f)) != 0 && errno != EINVAL) e = util_error(errno);
  }
  if (int c = file_.close(); e == 0) e = c;
  // What was put in the target's place while the file was written is judged again.
  std::string now;
  if (e == 0 && (e = replacement_target(target_, now)) == 0 && now != target_) e = UtilErrIO;
  if (e == 0 && std::rename(temp_.c_str(), target_.c_str()) != 0) e = util_error(errno ? errno : EIO);
  if (e != 0) {
    abandon();
    return e;
  }
  temp_.clear();
  return 0;
}

void ReplacementFile::abandon() {
  file_.close();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace platform
