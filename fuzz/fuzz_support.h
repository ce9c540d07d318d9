#pragma once
// What the fuzz targets share: a quiet, headless, virtual-time process; a private directory for
// the files a parser reads; and a reader that cuts the fuzzer's bytes into the pieces a target
// needs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// Once per process: the headless user interface with no script (popups take their defaults),
// the virtual clock, and the standard output sent to /dev/null (popups and traces print there).
// RF_FUZZ_VERBOSE=1 in the environment keeps the standard output.
void init_process();

// Between two inputs: empties the popup log.
void next_input();

// A directory of this process's own, removed at exit.
const std::string& work_dir();
// Writes bytes to work_dir()/name and returns the path.
std::string write_file(const std::string& name, std::string_view bytes);

// Reads an input front to back. piece() takes the text up to the next separator line "\n--\n"
// (or to the end); byte() and number() take one byte (0 at the end).
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  std::string piece();
  std::uint8_t byte();
  bool empty() const { return rest_.empty(); }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// Aborts with a message: the fuzzer reports it as a crash with this input.
[[noreturn]] void fail(const std::string& what);

}  // namespace fuzz
