#include "instrument_steps.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "genutil_text.h"
#include "gpib_bus.h"
#include "paths.h"

namespace bus {

std::string trimmed(std::string text) {
  text.push_back('\0');
  trimws(text.data());
  return std::string(text.c_str());
}

ViStatus ReadBinByCount(ViSession session, const char* caller, void* buffer, int length, int* count) {
  if (!gGpib) return GpibReadBinInt(session, caller, buffer, length, count);
  ViUInt16 suppress = VI_FALSE, termchar = VI_FALSE;
  viGetAttribute(session, VI_ATTR_SUPPRESS_END_EN, &suppress);
  viGetAttribute(session, VI_ATTR_TERMCHAR_EN, &termchar);
  viSetAttribute(session, VI_ATTR_SUPPRESS_END_EN, VI_TRUE);
  viSetAttribute(session, VI_ATTR_TERMCHAR_EN, VI_FALSE);
  int got = 0;
  ViStatus st = GpibReadBinInt(session, caller, buffer, length, &got);
  viSetAttribute(session, VI_ATTR_SUPPRESS_END_EN, suppress);
  viSetAttribute(session, VI_ATTR_TERMCHAR_EN, termchar);
  if (st == VI_ERROR_TMO && got > 0) st = VI_SUCCESS;
  if (count) *count = got;
  return st;
}

namespace {

// The writer's process of a new file left beside `name`, or 0 when the file is none of its.
long replacement_writer(std::string_view file, std::string_view name) {
  constexpr std::string_view kMark = ".~new";
  if (file.size() <= name.size() + kMark.size() || file.substr(0, name.size()) != name ||
      file.substr(name.size(), kMark.size()) != kMark)
    return 0;
  std::string_view rest = file.substr(name.size() + kMark.size());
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

}  // namespace

int CreateReplacement(platform::ReplacementFile& file, const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path target(platform::host_path(path));
  const std::string name = target.filename().string();
  std::error_code ec;
  if (!name.empty()) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const long pid = replacement_writer(it->path().filename().string(), name);
      if (pid > 0 && pid != static_cast<long>(::getpid()) && process_ended(pid) && it->is_regular_file(ec))
        fs::remove(it->path(), ec);
    }
  }
  return file.create(path);
}

}  // namespace bus
