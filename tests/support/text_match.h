// Extended POSIX regular expressions for test checks. <regex> would cost each test file more
// compile time than all of its tests take to run.
#pragma once

#include <regex.h>

#include <stdexcept>
#include <string>

namespace test_support {

class Ere {
 public:
  explicit Ere(const std::string& pattern) {
    if (int rc = regcomp(&re_, pattern.c_str(), REG_EXTENDED); rc != 0) {
      char why[256];
      regerror(rc, &re_, why, sizeof why);
      throw std::invalid_argument("bad pattern '" + pattern + "': " + why);
    }
  }
  Ere(const Ere&) = delete;
  Ere& operator=(const Ere&) = delete;
  ~Ere() { regfree(&re_); }

  // Start and end of the first match at or after `from`, or false.
  bool find(const std::string& text, size_t from, size_t& begin, size_t& end) const {
    if (from > text.size()) return false;
    regmatch_t m[1];
    if (regexec(&re_, text.c_str() + from, 1, m, from ? REG_NOTBOL : 0) != 0) return false;
    begin = from + static_cast<size_t>(m[0].rm_so);
    end = from + static_cast<size_t>(m[0].rm_eo);
    return true;
  }

 private:
  regex_t re_;
};

// The whole text matches the pattern.
inline bool matches(const std::string& text, const std::string& pattern) {
  Ere re("^(" + pattern + ")$");
  size_t b = 0, e = 0;
  return re.find(text, 0, b, e);
}

// Some part of the text matches the pattern.
inline bool contains(const std::string& text, const std::string& pattern) {
  Ere re(pattern);
  size_t b = 0, e = 0;
  return re.find(text, 0, b, e);
}

// Matches that do not overlap.
inline int count(const std::string& text, const std::string& pattern) {
  Ere re(pattern);
  int n = 0;
  size_t from = 0, b = 0, e = 0;
  while (re.find(text, from, b, e)) {
    ++n;
    from = e > b ? e : e + 1;
  }
  return n;
}

}  // namespace test_support
