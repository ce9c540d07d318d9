/*
 * Sets up what every fuzz target shares and splits inputs apart. init_process runs once per
 * process: it silences standard output unless RF_FUZZ_VERBOSE is "1", simulates the clock, resets
 * the headless UI, and creates the work directory whose removal atexit registers. Input reads its
 * view front to back, so piece and byte calls must follow the input's layout.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "clock.h"
#include "ui_testing.h"
#include "userint.h"

namespace fuzz {
namespace {

// In memory where it can be: the parsers' files are written and synced for every input.
std::string make_dir() {
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                         : std::filesystem::temp_directory_path();
  // The process id in the name keeps parallel fuzzing processes out of each other's directory.
  std::string d = (base / ("rf_fuzz_" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(d);
  return d;
}

void remove_dir() {
  std::error_code ec;
  std::filesystem::remove_all(work_dir(), ec);
}

}  // namespace

void init_process() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* v = std::getenv("RF_FUZZ_VERBOSE");
  if (!(v && *v == '1')) {
    // Flushed first so text buffered before the redirect still goes to the original output.
    std::fflush(stdout);
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  }
  platform::clock::restart(platform::clock::Mode::simulated);
  platform::ui::testing::reset();
  work_dir();
  std::atexit(remove_dir);
}

void next_input() { platform::ui::clear_popup_log(); }

const std::string& work_dir() {
  static const std::string d = make_dir();
  return d;
}

std::string write_file(const std::string& name, std::string_view bytes) {
  std::string path = work_dir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string Input::piece() {
  static constexpr std::string_view sep = "\n--\n";
  auto at = rest_.find(sep);
  std::string out(rest_.substr(0, at));
  // With no separator left the whole rest is returned; "a\n--\nb" gives "a", then "b", then "".
  rest_ = at == std::string_view::npos ? std::string_view() : rest_.substr(at + sep.size());
  return out;
}

std::uint8_t Input::byte() {
  // Returns 0 once the input is used up, so even an empty input yields its leading bytes.
  if (rest_.empty()) return 0;
  auto b = static_cast<std::uint8_t>(rest_.front());
  rest_.remove_prefix(1);
  return b;
}

void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz target check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz
