#pragma once
// A program's arguments read in turn, as the stand-in servers read theirs: the next option, the
// value that follows it, a port; each miss said as "OPTION needs ..." or "'VALUE' is not ...".
#include <string>
#include <vector>

#include "text.h"

namespace sim {

class Arguments {
 public:
  explicit Arguments(const std::vector<std::string>& args) : args_(args) {}
  // The next option; false after the last.
  bool next(std::string* option) {
    if (at_ >= args_.size()) return false;
    *option = args_[at_++];
    return true;
  }
  // The value after the option (not empty); false, the error set, when there is none.
  bool value(const std::string& option, const char* what, std::string* v, std::string* error) {
    if (at_ >= args_.size() || args_[at_].empty()) {
      *error = option + " needs " + what;
      return false;
    }
    *v = args_[at_++];
    return true;
  }
  // A port (0 to 65535) after the option.
  bool port(const std::string& option, int* port, std::string* error) {
    std::string v;
    if (!value(option, "a port", &v, error)) return false;
    const auto p = platform::text::parse_int(v, 0, 65535);
    if (!p) {
      *error = "'" + v + "' is not a port for " + option + " (0 to 65535)";
      return false;
    }
    *port = static_cast<int>(*p);
    return true;
  }
  // What is left (the words after --then).
  std::vector<std::string> rest() {
    std::vector<std::string> r(args_.begin() + static_cast<long>(at_), args_.end());
    at_ = args_.size();
    return r;
  }

 private:
  const std::vector<std::string>& args_;
  std::size_t at_ = 0;
};

}  // namespace sim
