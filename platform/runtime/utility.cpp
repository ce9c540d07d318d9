/*
 * Gives the run-time utility calls their meaning on the platform clock. Delay and Timer forward to
 * platform::clock, and DateStr and TimeStr format the local wall time into static buffers.
 * GetProjectDir copies the executable's folder into the caller's buffer, refusing one that is too
 * short.
 */
#include "utility.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "clock.h"

void Delay(double seconds) { platform::clock::wait(seconds); }

double Timer() { return platform::clock::now(); }

namespace {
std::tm local_now() {
  std::time_t t = std::chrono::system_clock::to_time_t(platform::clock::wall_now());
  std::tm tm{};
  // localtime_r fills this local tm instead of the library's shared one.
  localtime_r(&t, &tm);
  return tm;
}
}  // namespace

char* DateStr() {
  // One buffer serves every call, so each call overwrites the text an earlier caller was given. 16
  // bytes holds the ten characters of "MM-DD-YYYY" and the terminator.
  static char text[16];
  std::tm tm = local_now();
  std::strftime(text, sizeof text, "%m-%d-%Y", &tm);
  return text;
}

char* TimeStr() {
  static char text[16];
  std::tm tm = local_now();
  std::strftime(text, sizeof text, "%H:%M:%S", &tm);
  return text;
}

namespace platform {

std::string project_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When /proc/self/exe cannot be read, the current folder is used. If that fails too, the text is
  // empty.
  if (ec) return std::filesystem::current_path(ec).string();
  return exe.parent_path().string();
}

void copy_text(char* dst, std::size_t size, const std::string& text) {
  if (dst == nullptr || size == 0) return;
  // n leaves room for the terminator: with size 4 and text "abcdef", three characters are copied.
  std::size_t n = std::min(size - 1, text.size());
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

}  // namespace platform

int GetProjectDir(char* dir, std::size_t size) {
  std::string d = platform::project_dir();
  // A path with its terminator must fit whole. Otherwise the result is -1 and dir is left
  // untouched, never cut short.
  if (d.size() + 1 > size) return -1;
  platform::copy_text(dir, size, d);
  return 0;
}
