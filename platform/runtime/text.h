#pragma once
// Small text helpers shared by every layer: trimming, case, splitting and number parsing.
// Number parsing never depends on the process locale: "1.5" is one and a half whatever
// LC_NUMERIC says, and "1,5" is not a number.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// White space as the C locale has it: blank, \t, \n, \v, \f, \r.
bool is_space(char c);

// Without leading and trailing white space.
std::string trim(std::string_view s);
std::string_view trim_view(std::string_view s);

std::string upper(std::string_view s);
std::string lower(std::string_view s);

// Equal without regard to ASCII case.
bool iequal(std::string_view a, std::string_view b);
// s begins (ends) with prefix (suffix), without regard to ASCII case.
bool istarts_with(std::string_view s, std::string_view prefix);
bool iends_with(std::string_view s, std::string_view suffix);

// The pieces between separators, empty pieces kept: split("a,,b", ',') is {"a", "", "b"};
// split("", ',') is {""}.
std::vector<std::string> split(std::string_view s, char sep);
std::vector<std::string> split(std::string_view s, std::string_view sep);
// The words between runs of white space, none empty.
std::vector<std::string> words(std::string_view s);
// The same as views into s, into *out (cleared first; its storage is reused from call to call).
void word_views(std::string_view s, std::vector<std::string_view>* out);

// The whole text (no blanks around it, nothing after it) as a decimal integer within
// [lo, hi]; a leading '+' or '-' is allowed.
std::optional<long long> parse_int(std::string_view s, long long lo = -9223372036854775807LL - 1,
                                   long long hi = 9223372036854775807LL);
// The same for an int.
std::optional<int> parse_int32(std::string_view s);
// The whole text as a finite number in the C locale's form ("-1.5e3", "+2", ".5"); no blanks,
// no trailing text, no "inf" or "nan", no hexadecimal.
std::optional<double> parse_number(std::string_view s);
// The longest number at the start of s, as strtod reads it in the C locale (leading white space
// skipped, "inf"/"nan"/hex refused); *used receives the characters taken (0: none).
std::optional<double> leading_number(std::string_view s, std::size_t* used = nullptr);

}  // namespace platform::text
