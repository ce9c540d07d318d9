/*
 * Implements the text helpers with ASCII-only rules that never consult the locale. Number parsing
 * has two steps. number_span measures the strtod-shaped prefix, and to_double converts it with
 * std::from_chars, which ignores the locale, and settles out-of-range values as strtod would,
 * asking beyond_largest whether they overflowed or underflowed. parse_number needs the span to
 * cover the whole text, while leading_number skips white space and takes only the span. parse_int
 * uses base-10 from_chars with a range check.
 */
#include "text.h"

#include <charconv>
#include <cmath>

namespace platform::text {
namespace {

// Only a–z and A–Z change, so UTF-8 bytes and the rest pass through untouched.
char up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char down(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The length of the number at the start of s in the form strtod takes in the C locale (sign,
// digits, point, exponent), 0 when there is none. Hex, inf and nan are not numbers here.
std::size_t number_span(std::string_view s) {
  std::size_t k = 0;
  if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
  // mant counts digits on both sides of the point, so "+", "." and "+." give 0.
  std::size_t mant = 0;
  while (k < s.size() && digit(s[k])) ++k, ++mant;
  if (k < s.size() && s[k] == '.') {
    ++k;
    while (k < s.size() && digit(s[k])) ++k, ++mant;
  }
  if (mant == 0) return 0;
  // An exponent counts only when a digit follows "e" or its sign. "1e5" spans 3, but "1e+x" spans
  // only 1.
  if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
    std::size_t e = k + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    if (e < s.size() && digit(s[e])) {
      while (e < s.size() && digit(s[e])) ++e;
      k = e;
    }
  }
  return k;
}

// Whether a number of number_span's form that is out of the double range lies beyond the largest
// double rather than below the smallest: its decimal exponent (the digits before the point, leading
// zeros aside, or minus the zeros just after it, plus the exponent) is positive.
bool beyond_largest(std::string_view s) {
  std::size_t k = 0;
  if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
  long long magnitude = 0;
  bool significant = false;
  // Leading zeros do not count: "0012" gives magnitude 2.
  for (; k < s.size() && digit(s[k]); ++k) {
    significant = significant || s[k] != '0';
    if (significant) ++magnitude;
  }
  if (k < s.size() && s[k] == '.') {
    // Zeros right after the point, before any significant digit, lower the magnitude: "0.001"
    // gives -2. Later digits change nothing.
    for (++k; k < s.size() && digit(s[k]); ++k) {
      if (significant) continue;
      if (s[k] == '0') --magnitude;
      else significant = true;
    }
  }
  long long exponent = 0;
  if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
    ++k;
    const bool negative = k < s.size() && s[k] == '-';
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    for (; k < s.size() && digit(s[k]); ++k)
      if (exponent < 1000000000LL) exponent = exponent * 10 + (s[k] - '0');  // far past any double
    if (negative) exponent = -exponent;
  }
  // For "9" and 400 zeros with "e-3", 401 - 3 = 398 > 0, so the value is beyond the largest
  // double. For "0." with 400 zeros, then "1e50", the sum is -400 + 50 = -350, so it is too small.
  return magnitude + exponent > 0;
}

std::optional<double> to_double(std::string_view s) {
  // from_chars takes no leading '+'.
  std::string_view body = s;
  // from_chars reads "-" but not "+"; number_span has already allowed at most one sign.
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  double v = 0.0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // The whole span must be consumed; trailing text makes the result empty.
  if (p != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range: as strtod, ±HUGE_VAL is not finite, a tiny value is 0 of its sign.
    if (beyond_largest(body)) return std::nullopt;
    // from_chars leaves v unmodified when out of range, so the zero of the input's sign is set
    // here.
    v = !body.empty() && body[0] == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim_view(std::string_view s) {
  // Blanks are trimmed from both ends, and all-blank text gives an empty view.
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = up(c);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = down(c);
  return out;
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (up(a[k]) != up(b[k])) return false;
  return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequal(s.substr(0, prefix.size()), prefix);
}

bool iends_with(std::string_view s, std::string_view suffix) {
  // The size check comes first, since s.size() - suffix.size() would wrap around for a longer
  // suffix.
  return s.size() >= suffix.size() && iequal(s.substr(s.size() - suffix.size()), suffix);
}

// The one-character view points at the parameter sep and is used only during this call.
std::vector<std::string> split(std::string_view s, char sep) { return split(s, std::string_view(&sep, 1)); }

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator would match at every position, so the whole text is returned as one piece.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  std::size_t pos = 0;
  while (true) {
    std::size_t p = s.find(sep, pos);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(pos));
      return out;
    }
    out.emplace_back(s.substr(pos, p - pos));
    // Searching resumes after the separator, so a trailing separator yields a final empty piece:
    // "a," gives {"a", ""}.
    pos = p + sep.size();
  }
}

void word_views(std::string_view s, std::vector<std::string_view>* out) {
  // Clearing keeps the vector's capacity, so a caller that reuses it avoids reallocating.
  out->clear();
  std::size_t k = 0;
  while (k < s.size()) {
    while (k < s.size() && is_space(s[k])) ++k;
    std::size_t b = k;
    while (k < s.size() && !is_space(s[k])) ++k;
    // The check skips the empty run left after trailing white space.
    if (k > b) out->push_back(s.substr(b, k - b));
  }
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string_view> views;
  word_views(s, &views);
  return std::vector<std::string>(views.begin(), views.end());
}

std::optional<long long> parse_int(std::string_view s, long long lo, long long hi) {
  std::string_view body = s;
  if (!body.empty() && body[0] == '+') {
    body.remove_prefix(1);
    // Once the '+' is dropped, "+-1" would read as -1, so a sign after '+' is refused here.
    if (!body.empty() && body[0] == '-') return std::nullopt;
  }
  if (body.empty()) return std::nullopt;
  long long v = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v, 10);
  // ec catches no digits and overflow, such as twenty 9s. The end check refuses trailing text like
  // "1x", and a leading blank fails because from_chars does not skip it.
  if (ec != std::errc() || p != body.data() + body.size()) return std::nullopt;
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

std::optional<int> parse_int32(std::string_view s) {
  auto v = parse_int(s, -2147483647LL - 1, 2147483647LL);
  if (!v) return std::nullopt;
  return static_cast<int>(*v);
}

std::optional<double> parse_number(std::string_view s) {
  if (s.empty() || number_span(s) != s.size()) return std::nullopt;
  return to_double(s);
}

std::optional<double> leading_number(std::string_view s, std::size_t* used) {
  // *used is 0 on every failure, including a span that to_double refuses, such as "1e999".
  if (used) *used = 0;
  std::size_t b = 0;
  while (b < s.size() && is_space(s[b])) ++b;
  std::size_t n = number_span(s.substr(b));
  if (n == 0) return std::nullopt;
  auto v = to_double(s.substr(b, n));
  if (v && used) *used = b + n;
  return v;
}

}  // namespace platform::text
