/*
 * Implements the run-time's directory, path, search and file calls on POSIX and maps errno values
 * to the UtilErr* codes. Path arguments go through host() to platform::host_path. A search is
 * listed whole by list_files into one process-wide Search, which GetFirstFile resets and
 * GetNextFile walks. Files are opened through open_regular, which stats before a non-blocking open
 * and fstats after it, so only regular files get through. CopyFile finds the file to rename over
 * with replacement_target, writes a temporary file beside it, judges the target again, then
 * renames. A static initializer installs a SIGXFSZ handler before main.
 */
#include "files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "c_locale.h"
#include "paths.h"

namespace fs = std::filesystem;

namespace {

// A write past the process's file-size limit (ulimit -f) fails with EFBIG, as one on a full disk
// fails with ENOSPC, instead of ending the program with SIGXFSZ. Set before main in every program
// that links the run-time's file calls, the station's own programs too. A handler, unlike
// SIG_IGN, is not handed on to the programs a program starts; a disposition the program was
// started with (a shell's trap) or sets itself stays.
void on_file_size_limit(int) {}

// Runs during static initialization. It replaces SIGXFSZ's disposition only when it is the
// default; an existing handler, SIG_IGN or an SA_SIGINFO handler is left alone. The bool records
// whether the handler went in.
const bool file_size_signal_set_aside = [] {
  struct sigaction now{};
  if (::sigaction(SIGXFSZ, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL)
    return false;
  struct sigaction quiet{};
  quiet.sa_handler = on_file_size_limit;
  sigemptyset(&quiet.sa_mask);
  // SA_RESTART lets other slow calls interrupted by this signal resume instead of failing with
  // EINTR.
  quiet.sa_flags = SA_RESTART;
  return ::sigaction(SIGXFSZ, &quiet, nullptr) == 0;
}();

// The cast to unsigned char is needed because std::tolower on a negative char value is undefined.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool is_sep(char c) { return c == '\\' || c == '/'; }

// Values not listed become UtilErrIO. EFBIG maps with ENOSPC to UtilErrDiskFull, so a write past
// ulimit -f reads as a full disk.
int from_errno(int e) {
  switch (e) {
    case 0: return 0;
    case ENOENT:
    case ENOTDIR: return UtilErrNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return UtilErrAccessDenied;
    case EISDIR: return UtilErrIsDirectory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return UtilErrDiskFull;
    case EEXIST: return UtilErrAlreadyExists;
    case ENAMETOOLONG:
    case EINVAL: return UtilErrInvalidPath;
    case ENOMEM: return UtilErrOutOfMemory;
    default: return UtilErrIO;
  }
}

// A cleared error_code gives 0; otherwise its value is mapped as an errno value.
int from_error(const std::error_code& ec) { return ec ? from_errno(ec.value()) : 0; }

// A path argument on the host; empty for a null or empty argument.
std::string host(const char* path) {
  if (path == nullptr || *path == '\0') return {};
  return platform::host_path(path);
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  // -1 means nothing is owned; release() hands the descriptor out so the destructor no longer
  // closes it.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// Loops because write may take fewer bytes than asked, and retries on EINTR. Returns a raw errno
// value, not a UtilErr*, and 0 for success or n == 0.
int write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

// Copies src into the new file tmp; returns an errno value.
int copy_contents(int source, const std::string& tmp, mode_t mode) {
  // Owning source here closes it on every return path.
  Fd in{source};
  // O_EXCL fails on any existing entry at tmp, so nothing already there is written through. The
  // mode is cut to permission bits, which drops setuid, setgid and sticky; the umask still
  // applies.
  Fd out{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777)};
  if (out.fd < 0) return errno;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t r = ::read(in.fd, buf.data(), buf.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) break;
    if (int e = write_all(out.fd, buf.data(), static_cast<std::size_t>(r))) return e;
  }
  // fsync puts the data on disk before the caller renames. EINVAL, from a file system without
  // fsync, is not a failure.
  if (::fsync(out.fd) != 0 && errno != EINVAL) return errno;
  // A failing close is reported, since a delayed write error can surface there; release() keeps
  // the destructor from closing twice.
  if (::close(out.release()) != 0) return errno;
  return 0;
}

// started is set once GetFirstFile gets past the empty-path check, names holds the whole sorted
// listing, and next is the index of the next name to hand out.
struct Search {
  bool started = false;
  std::vector<std::string> names;
  std::size_t next = 0;
};

// A function-local static: there is one search per process, and each GetFirstFile replaces the
// last.
Search& search() {
  static Search s;
  return s;
}

// 2 is drive C; only SetDrive changes it.
int current_drive = 2;

// The name is cut to MAX_FILENAME_LEN. A null buffer still returns 0, so the search advances.
int give_name(const std::string& name, char fileName[]) {
  if (fileName) platform::copy_text(fileName, MAX_FILENAME_LEN, name);
  return 0;
}

// ---- refusals of files that are not regular files

void set_why(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

// Called only for modes that are neither regular nor directory; any other kind maps to unknown,
// which not_regular_text words as "no file of data".
fs::file_type type_of(mode_t m) {
  using T = fs::file_type;
  return S_ISFIFO(m)   ? T::fifo
         : S_ISCHR(m)  ? T::character
         : S_ISBLK(m)  ? T::block
         : S_ISSOCK(m) ? T::socket
                       : T::unknown;
}

// A refusal's reason in the words of the host's error texts ("Is a directory").
int refuse_kind(mode_t m, std::string* why) {
  if (S_ISDIR(m)) {
    set_why(why, ::StrErrorC(EISDIR));
    return UtilErrIsDirectory;
  }
  set_why(why, platform::not_regular_text(type_of(m)));
  return UtilErrNotRegular;
}

// An empty host path: none was given, or a station path has no host folder to map to.
int refuse_empty(std::string* why) {
  // An empty text from station_root_refusal means no station path failed to map, so the generic
  // reason is used.
  if (why) {
    *why = platform::station_root_refusal();
    if (why->empty()) *why = "no file is named";
  }
  return UtilErrInvalidPath;
}

int refuse_errno(int e, std::string* why) {
  set_why(why, ::StrErrorC(e));
  return from_errno(e);
}

// 4194304 gives "4 MiB", 2048 gives "2 KiB", and 1536 gives "1536 bytes" because it is no whole
// number of KiB.
std::string size_text(std::size_t n) {
  if (n >= (std::size_t{1} << 20) && n % (std::size_t{1} << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + " bytes";
}

int refuse_size(std::size_t bound, std::string* why) {
  set_why(why, "File too large (more than " + size_text(bound) + ", the most such a file may hold)");
  return UtilErrTooLarge;
}

// open(2) flags of an fopen mode, or -1 for a mode it does not know.
int mode_flags(const char* mode) {
  // "rb" gives O_RDONLY and "a+" gives O_RDWR|O_CREAT|O_APPEND. "wx" adds O_EXCL to
  // O_WRONLY|O_CREAT|O_TRUNC; 'b' is ignored, and '+' counts wherever it appears.
  if (!mode || !*mode) return -1;
  const bool plus = std::strchr(mode, '+') != nullptr;
  int f = 0;
  switch (mode[0]) {
    case 'r': f = plus ? O_RDWR : O_RDONLY; break;
    case 'w': f = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': f = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return -1;
  }
  if (std::strchr(mode, 'x')) f |= O_EXCL;
  return f;
}

}  // namespace

// ---- directories and drives

int GetDir(char currentDirectory[]) {
  if (!currentDirectory) return UtilErrInvalidPath;
  std::error_code ec;
  std::string d = fs::current_path(ec).string();
  if (ec) return from_error(ec);
  // The +1 leaves room for the terminator, so a directory that does not fit is refused, never cut.
  if (d.size() + 1 > static_cast<std::size_t>(MAX_PATHNAME_LEN)) return UtilErrInvalidPath;
  platform::copy_text(currentDirectory, MAX_PATHNAME_LEN, d);
  return 0;
}

int SetDir(const char directoryName[]) {
  std::string d = host(directoryName);
  if (d.empty()) return UtilErrInvalidPath;
  // chdir changes the whole process's current directory, and with it every later relative path and
  // list_files' "." base.
  if (::chdir(d.c_str()) != 0) return from_errno(errno);
  return 0;
}

int GetDrive(int* currentDriveNumber, int* numberOfDrives) {
  if (currentDriveNumber) *currentDriveNumber = current_drive;
  if (numberOfDrives) *numberOfDrives = 26;
  return 0;
}

int SetDrive(int driveNumber) {
  // Returns -1, not a UtilErr*; the drive's host directory must exist, as drive_root maps it.
  if (driveNumber < 0 || driveNumber > 25) return -1;
  std::error_code ec;
  if (!fs::is_directory(platform::drive_root(static_cast<char>('A' + driveNumber)), ec)) return -1;
  current_drive = driveNumber;
  return 0;
}

int MakeDir(const char directoryName[]) {
  std::string d = host(directoryName);
  if (d.empty()) return UtilErrInvalidPath;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  // The mode 0777 is reduced by the umask. An existing name gives UtilErrAlreadyExists, and a
  // missing parent gives UtilErrNotFound.
  if (::mkdir(d.c_str(), 0777) != 0) return from_errno(errno);
  return 0;
}

// ---- path texts

void SplitPath(const char pathName[], char driveName[], char directoryName[], char fileName[]) {
  // A null path is split as an empty one, so every part comes back empty.
  platform::PathParts p = platform::split_path(pathName ? pathName : "");
  if (driveName) platform::copy_text(driveName, MAX_DRIVENAME_LEN, p.drive);
  if (directoryName) platform::copy_text(directoryName, MAX_DIRNAME_LEN, p.dir);
  if (fileName) platform::copy_text(fileName, MAX_FILENAME_LEN, p.file);
}

int MakePathname(const char directoryName[], const char fileName[], char pathName[]) {
  if (!pathName) return UtilErrInvalidPath;
  std::string p = platform::make_pathname(directoryName ? directoryName : "", fileName ? fileName : "");
  // On overflow the buffer gets an empty string, so a caller never sees a cut path.
  if (p.size() + 1 > static_cast<std::size_t>(MAX_PATHNAME_LEN)) {
    pathName[0] = '\0';
    return UtilErrInvalidPath;
  }
  platform::copy_text(pathName, MAX_PATHNAME_LEN, p);
  return 0;
}

// ---- searches

int GetFirstFile(const char searchPath[], int normal, int readOnly, int /*system*/, int hidden, int /*archive*/,
                 int directory, char fileName[]) {
  Search& s = search();
  // Resetting first means a failed call leaves no earlier search behind for GetNextFile.
  s = Search{};
  // An empty path returns with started still false, so a later GetNextFile gives UtilErrNoSearch.
  if (!searchPath || !*searchPath) return UtilErrInvalidPath;
  s.names = platform::list_files(searchPath, normal != 0, readOnly != 0, hidden != 0, directory != 0);
  s.started = true;
  if (s.names.empty()) return UtilErrNotFound;
  // names[0] is handed out here, so GetNextFile starts at index 1.
  s.next = 1;
  return give_name(s.names[0], fileName);
}

int GetNextFile(char fileName[]) {
  Search& s = search();
  if (!s.started) return UtilErrNoSearch;
  if (s.next >= s.names.size()) return UtilErrNotFound;
  // After the last name, every further call returns UtilErrNotFound.
  return give_name(s.names[s.next++], fileName);
}

// ---- files

int CopyFile(const char sourceFileName[], const char targetFileName[]) {
  std::string src = host(sourceFileName);
  std::string named = host(targetFileName);
  if (src.empty() || named.empty()) return UtilErrInvalidPath;
  // A negative result is already a UtilErr* (UtilErrNotRegular for a FIFO or device) and is passed
  // on as is.
  const int source = platform::open_regular(src, O_RDONLY);
  if (source < 0) return source;
  Fd in{source};
  struct stat st{};
  if (::fstat(source, &st) != 0) return from_errno(errno);
  std::string dst;
  struct stat dt{};
  // stat follows links, so a target that links to the source also counts as the same file; with no
  // target yet the check is skipped.
  if (::stat(named.c_str(), &dt) == 0 && dt.st_dev == st.st_dev && dt.st_ino == st.st_ino) return UtilErrSameFile;
  if (int e = platform::replacement_target(named, dst)) return e;
  // pid plus a per-process atomic counter keeps temporary names distinct across processes and
  // threads.
  static std::atomic<unsigned> serial{0};
  // With dst "/d/out.dat", pid 4242 and serial 0, this gives "/d/out.dat.~copy4242_0", in the
  // target's directory so the rename stays on one file system.
  std::string tmp = dst + ".~copy" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
  // release passes the source descriptor to copy_contents, whose Fd closes it; the errno it
  // returns becomes a UtilErr*.
  int e = from_errno(copy_contents(in.release(), tmp, st.st_mode));
  // What was put in the target's place while the copy was written is judged again.
  std::string now;
  // If a link, FIFO or other file was put at dst during the copy, the new target differs or is
  // refused, and the copy is dropped instead of renamed.
  if (e == 0 && (e = platform::replacement_target(dst, now)) == 0 && now != dst) e = UtilErrIO;
  if (e == 0 && ::rename(tmp.c_str(), dst.c_str()) != 0) e = from_errno(errno);
  // On any failure the temporary file is removed and the target is left as it was.
  if (e != 0) {
    ::unlink(tmp.c_str());
    return e;
  }
  return 0;
}

int GetFileSize(const char fileName[], long* fileSize) {
  // Zeroed first, so every failure leaves 0.
  if (fileSize) *fileSize = 0;
  std::string f = host(fileName);
  if (f.empty()) return UtilErrInvalidPath;
  struct stat st{};
  // stat follows links, so this is the size of the named file; only a directory is refused.
  if (::stat(f.c_str(), &st) != 0) return from_errno(errno);
  if (S_ISDIR(st.st_mode)) return UtilErrIsDirectory;
  if (fileSize) *fileSize = static_cast<long>(st.st_size);
  return 0;
}

int DeleteFile(const char fileName[]) {
  std::string f = host(fileName);
  if (f.empty()) return UtilErrInvalidPath;
  struct stat st{};
  // lstat rather than stat, so a link to a directory is not refused; unlink then removes the link
  // itself.
  if (::lstat(f.c_str(), &st) != 0) return from_errno(errno);
  if (S_ISDIR(st.st_mode)) return UtilErrIsDirectory;
  if (::unlink(f.c_str()) != 0) return from_errno(errno);
  return 0;
}

namespace platform {

namespace {
// Backtracking glob: star is the last '*' seen and mark is where in the name that '*' stops. For
// "a*c" and "abc", 'c' fails on 'b', the '*' takes one more character, and then 'c' matches.
bool match_plain(std::string_view p, std::string_view n) {
  std::size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && lower(p[pi]) == lower(n[ni])))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}
}  // namespace

int util_error(int errno_value) { return from_errno(errno_value); }

int open_regular(const std::string& host, int flags, std::size_t max_size, std::string* why) {
  if (host.empty()) return refuse_empty(why);
  // What is there is looked at before it is opened: a device is never opened.
  struct stat st{};
  // stat follows links, so a link to a FIFO or device is refused here.
  if (::stat(host.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return refuse_kind(st.st_mode, why);
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    return refuse_errno(errno, why);
  }
  // Non-blocking, so that a FIFO put in its place since cannot hold the open up.
  const int fd = ::open(host.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    const int e = errno;
    struct stat now{};
    // After a failed open, a non-regular entry now in place is reported as one, not as the open's
    // errno (such as ENXIO for a FIFO with no reader).
    if (::stat(host.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) return refuse_kind(now.st_mode, why);
    return refuse_errno(e, why);
  }
  Fd opened{fd};
  // fstat judges what was actually opened, which closes the window between the stat and the open.
  if (::fstat(fd, &st) != 0) return refuse_errno(errno, why);
  if (!S_ISREG(st.st_mode)) return refuse_kind(st.st_mode, why);
  if (max_size > 0 && static_cast<unsigned long long>(st.st_size) > max_size) return refuse_size(max_size, why);
  const int fl = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK is cleared so later reads and writes block normally; if F_GETFL fails it stays set.
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return opened.release();
}

std::FILE* open_regular_stream(const std::string& host, const char* mode, std::size_t max_size, int* error,
                               std::string* why) {
  auto refuse = [&](int e) -> std::FILE* {
    if (error) *error = e;
    return nullptr;
  };
  const int flags = mode_flags(mode);
  if (flags < 0) {
    set_why(why, ::StrErrorC(EINVAL));
    return refuse(UtilErrInvalidPath);
  }
  const int fd = open_regular(host, flags, max_size, why);
  if (fd < 0) return refuse(fd);
  // On failure the descriptor is closed here, since fdopen did not take it.
  std::FILE* f = ::fdopen(fd, mode);
  if (!f) {
    const int e = errno;
    ::close(fd);
    return refuse(refuse_errno(e, why));
  }
  if (error) *error = 0;
  return f;
}

int read_regular_file(const std::string& host, std::size_t max_size, std::string& text, std::string* why) {
  text.clear();
  const int fd = open_regular(host, O_RDONLY, max_size, why);
  if (fd < 0) return fd;
  Fd in{fd};
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      text.clear();
      return refuse_errno(errno, why);
    }
    if (n == 0) return 0;
    // A file that grows while it is read is held to the same bound.
    if (max_size > 0 && text.size() + static_cast<std::size_t>(n) > max_size) {
      text.clear();
      return refuse_size(max_size, why);
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

int replacement_target(const std::string& host, std::string& target, std::string* why) {
  target.clear();
  if (host.empty()) return refuse_empty(why);
  constexpr int kMostLinks = 40;  // as the host follows them (SYMLOOP_MAX)
  fs::path at(host);
  for (int links = 0;; ++links) {
    struct stat st{};
    // lstat, so each link is seen as a link rather than followed.
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return refuse_errno(errno, why);
      // Nothing there: the new file goes here, in a directory that must exist.
      const fs::path dir = at.has_parent_path() ? at.parent_path() : fs::path(".");
      struct stat ds{};
      if (::stat(dir.c_str(), &ds) != 0) return refuse_errno(errno, why);
      if (!S_ISDIR(ds.st_mode)) return refuse_errno(ENOTDIR, why);
      break;
    }
    if (S_ISREG(st.st_mode)) break;
    if (!S_ISLNK(st.st_mode)) return refuse_kind(st.st_mode, why);
    // After 40 links the walk gives ELOOP, which from_errno maps to UtilErrIO.
    if (links == kMostLinks) return refuse_errno(ELOOP, why);
    std::error_code ec;
    const fs::path named = fs::read_symlink(at, ec);
    if (ec) return refuse_errno(ec.value(), why);
    // A relative link is resolved against the link's own directory: "/d/cur" naming "v2/x" gives
    // "/d/v2/x", with any ".." kept as it stands.
    at = named.is_absolute() ? named : at.parent_path() / named;
  }
  target = at.string();
  return 0;
}

std::string not_regular_text(fs::file_type type) {
  using T = fs::file_type;
  const char* kind = type == T::fifo        ? "a FIFO"
                     : type == T::character ? "a character device"
                     : type == T::block     ? "a block device"
                     : type == T::socket    ? "a socket"
                                            : "no file of data";
  return std::string("Not a regular file (") + kind + ")";
}

std::string refusal_suffix(int error, const std::string& why) {
  // A UtilErrTooLarge with a reason gives ": File too large (...)"; other codes, or an empty
  // reason, give "".
  return (error == UtilErrNotRegular || error == UtilErrTooLarge) && !why.empty() ? ": " + why : "";
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
  if (match_plain(pattern, name)) return true;
  // "run1.*" against "run1" fails plainly, since the '.' must match, but the name has no dot, so
  // "run1" is matched against "run1".
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" && name.find('.') == std::string_view::npos)
    return match_plain(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

PathParts split_path(std::string_view path) {
  PathParts p;
  // "C:\a\b.txt" splits into "C:", "\a\" and "b.txt"; a UNC path has no drive part.
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    p.drive = std::string(path.substr(0, 2));
    path.remove_prefix(2);
  }
  std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) {
    p.file = std::string(path);
  } else {
    p.dir = std::string(path.substr(0, cut + 1));
    p.file = std::string(path.substr(cut + 1));
  }
  return p;
}

std::string make_pathname(std::string_view dir, std::string_view file) {
  std::string out(dir);
  if (out.empty()) return std::string(file);
  if (!is_sep(out.back())) {
    // '/' is used only when dir has slashes and no backslashes, so "/tmp" gives "/tmp/f", while
    // "C:" and mixed paths take '\'.
    bool slashes = out.find('/') != std::string::npos && out.find('\\') == std::string::npos;
    out += slashes ? '/' : '\\';
  }
  out += file;
  return out;
}

std::string strip_ext(std::string_view path) {
  // Searching starts after the last separator or colon, so a dot in a directory name ("my.dir") is
  // never the cut.
  std::size_t start = path.find_last_of("\\/:");
  start = start == std::string_view::npos ? 0 : start + 1;
  return std::string(path.substr(0, path.find('.', start)));
}

bool is_directory(std::string_view path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_directory(host_path(path), ec);
}

bool is_file(std::string_view path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(host_path(path), ec);
}

bool path_within(std::string_view path, std::string_view root) {
  if (path.empty() || root.empty()) return false;
  std::error_code ec;
  // A link is judged by what it names, one that names nothing yet too (a writer through it
  // would create that file).
  fs::path named = fs::absolute(host_path(path), ec);
  if (ec) return false;
  std::error_code lec;
  // At most 40 links are followed; a status error, or an entry that is not a link, ends the loop.
  for (int links = 0; links < 40 && fs::is_symlink(fs::symlink_status(named, lec)); ++links) {
    const fs::path to = fs::read_symlink(named, lec);
    if (lec) return false;
    named = to.is_absolute() ? to : named.parent_path() / to;
  }
  // weakly_canonical resolves links and ".." in the existing prefix and keeps a tail that does not
  // exist yet.
  fs::path p = fs::weakly_canonical(named, ec);
  if (ec) return false;
  fs::path r = fs::weakly_canonical(fs::absolute(host_path(root), ec), ec);
  if (ec) return false;
  auto pi = p.begin();
  // Compared component by component, so "/data2" is not within "/data"; each root component must
  // match the path's leading one.
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

std::vector<std::string> list_files(std::string_view searchPath, bool normal, bool readOnly, bool hidden,
                                    bool directories) {
  std::vector<std::string> out;
  PathParts parts = split_path(searchPath);
  // A search path ending in a separator names no pattern and lists nothing.
  if (parts.file.empty()) return out;
  std::string dir = parts.drive + parts.dir;
  fs::path base = dir.empty() ? fs::path(".") : fs::path(host_path(dir));
  std::error_code ec;
  // An error opening or reading the directory ends the listing; names already found are kept.
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!wildcard_match(parts.file, name)) continue;
    bool dot_name = name[0] == '.';
    if (dot_name && !hidden) continue;
    std::error_code sec;
    // status follows links, so a link to a directory is listed as a directory, and a broken link
    // is skipped.
    fs::file_status st = it->status(sec);
    if (sec) continue;
    if (fs::is_directory(st)) {
      if (directories) out.push_back(name);
    } else if (fs::is_regular_file(st)) {
      // Read-only is judged by the owner write bit alone.
      bool ro = (st.permissions() & fs::perms::owner_write) == fs::perms::none;
      // A read-only file is listed only with readOnly. A writable dot-name file passes with hidden
      // alone, even when normal is off; FIFOs and devices are never listed.
      if (ro ? readOnly : (normal || dot_name)) out.push_back(name);
    }
  }
  // Case-insensitive order; std::sort leaves names that differ only by case in no set order.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
  });
  return out;
}

}  // namespace platform
