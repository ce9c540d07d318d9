/*
 * Checks and decodes analyzer trace replies. block_data runs block_header, which relies on
 * digit_count and length_of, and then block_fits, so the length a reply states is compared with
 * the bytes that arrived, the wanted count times the value size, and the capacity before a view of
 * the data is returned. The decoders then turn that data into values with no further checks and
 * drop a partial value at the end. text_values handles comma-separated replies instead. Each
 * failure returns an empty optional or false and writes the reason through why, which is
 * dereferenced unchecked and so must not be null.
 */
#include "spa_block_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "instrument_steps.h"
#include "text.h"

namespace spa {

std::optional<int> digit_count(char c, std::string* why) {
  if (c < '1' || c > '9') {
    *why = "the header's digit count is not 1 to 9";
    return std::nullopt;
  }
  // '0' is refused, so a header always carries at least one length digit.
  return c - '0';
}

std::optional<std::size_t> length_of(std::string_view digits, std::string* why) {
  std::size_t n = 0;
  // With nine digits at most, n stays below 10^9, so the accumulation cannot overflow.
  if (digits.empty() || digits.size() > 9) {
    *why = "the header's length has no digits";
    return std::nullopt;
  }
  for (char c : digits) {
    if (c < '0' || c > '9') {
      *why = "the header's length is not a number";
      return std::nullopt;
    }
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

std::optional<BlockHeader> block_header(std::string_view bytes, std::string* why) {
  if (bytes.empty() || bytes[0] != '#') {
    *why = "the analyzer sent no binary trace (its reply is no '#' block); SetUpSpa, SetUpSpaAutoST or SetUpSpaBW "
           "chooses the format";
    return std::nullopt;
  }
  if (bytes.size() < 2) {
    *why = "the header is cut short";
    return std::nullopt;
  }
  auto d = digit_count(bytes[1], why);
  if (!d) return std::nullopt;
  // Example: "#3120..." gives d = 3, needs five bytes, reads digits "120", so length is 120 and
  // data begins at 5.
  if (bytes.size() < 2 + static_cast<std::size_t>(*d)) {
    *why = "the header is cut short";
    return std::nullopt;
  }
  BlockHeader h;
  h.digits = std::string(bytes.substr(2, static_cast<std::size_t>(*d)));
  auto n = length_of(h.digits, why);
  if (!n) return std::nullopt;
  h.length = *n;
  h.data_at = 2 + static_cast<std::size_t>(*d);
  return h;
}

bool block_fits(std::size_t length, std::size_t received, int count, int size, std::size_t capacity,
                std::string* why) {
  if (length > capacity) {
    *why = "the block's " + std::to_string(length) + " bytes exceed the " + std::to_string(capacity) + " it may hold";
    return false;
  }
  if (length > received) {
    *why = "the block says " + std::to_string(length) + " bytes, " + std::to_string(received) + " came";
    return false;
  }
  // A negative count counts as 0, so only an empty block fits it; 401 values of 4 bytes want
  // exactly 1604.
  const std::size_t want = static_cast<std::size_t>(count < 0 ? 0 : count) * static_cast<std::size_t>(size);
  if (length != want) {
    *why = "the block's " + std::to_string(length) + " bytes are not " + std::to_string(count) + " values of " +
           std::to_string(size);
    return false;
  }
  return true;
}

std::optional<std::string_view> block_data(std::string_view bytes, int count, int size, std::size_t capacity,
                                           BlockHeader* header, std::string* why) {
  auto h = block_header(bytes, why);
  if (!h) return std::nullopt;
  if (header) *header = *h;
  // received counts the bytes after the header, which block_header has shown to be present;
  // trailing bytes beyond the length, such as a line end, pass and are cut off by substr.
  if (!block_fits(h->length, bytes.size() - h->data_at, count, size, capacity, why)) return std::nullopt;
  return bytes.substr(h->data_at, h->length);
}

namespace {

std::uint64_t le(std::string_view d, std::size_t at, int n) {
  std::uint64_t v = 0;
  // The byte at the highest offset is shifted in first, so it ends most significant: bytes 01 02
  // give 0x0201.
  for (int k = n - 1; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(d[at + static_cast<std::size_t>(k)]);
  return v;
}

}  // namespace

void int32_le(std::string_view data, std::vector<double>* out) {
  std::vector<double>& v = *out;
  v.clear();
  v.reserve(data.size() / 4);
  for (std::size_t at = 0; at + 4 <= data.size(); at += 4) {
    const std::uint32_t u = static_cast<std::uint32_t>(le(data, at, 4));
    // Two's complement: 0xFFFFFFFE becomes -2.
    const std::int64_t s = u >= 0x80000000u ? static_cast<std::int64_t>(u) - 0x100000000LL : u;
    v.push_back(static_cast<double>(s));
  }
}

void float64_le(std::string_view data, std::vector<double>* out) {
  std::vector<double>& v = *out;
  v.clear();
  v.reserve(data.size() / 8);
  for (std::size_t at = 0; at + 8 <= data.size(); at += 8) {
    const std::uint64_t u = le(data, at, 8);
    // IEEE 754 binary64 from its fields, whatever the host's byte order.
    const int exponent = static_cast<int>((u >> 52) & 0x7ff);
    const std::uint64_t fraction = u & 0xfffffffffffffULL;
    const double sign = (u >> 63) ? -1.0 : 1.0;
    double x;
    // An all-ones exponent gives NaN when the fraction is non-zero and a signed infinity
    // otherwise; exponent 0 is subnormal, and the rest add the implicit leading 1 with 1075 = bias
    // 1023 + 52 fraction bits, so 0x3FF0000000000000 gives 2^52 * 2^-52 = 1.0.
    if (exponent == 0x7ff) x = fraction ? std::nan("") : sign * HUGE_VAL;
    else if (exponent == 0) x = sign * std::ldexp(static_cast<double>(fraction), -1074);
    else x = sign * std::ldexp(static_cast<double>(fraction | 0x10000000000000ULL), exponent - 1075);
    v.push_back(x);
  }
}

void int16_be(std::string_view data, std::vector<int>* out) {
  std::vector<int>& v = *out;
  v.clear();
  v.reserve(data.size() / 2);
  for (std::size_t at = 0; at + 2 <= data.size(); at += 2) {
    // The first byte is the high byte: FF FF gives -1, and 01 00 gives 256.
    const int u = (static_cast<unsigned char>(data[at]) << 8) | static_cast<unsigned char>(data[at + 1]);
    v.push_back(u >= 0x8000 ? u - 0x10000 : u);
  }
}

std::optional<std::vector<double>> text_values(std::string_view text, int count, std::string* why) {
  // The reply's line end is no part of its last value.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // The values are counted as the commas plus one, and an empty text holds none; the count must
  // match before any parsing starts.
  const std::size_t values =
      text.empty() ? 0 : static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
  if (values != static_cast<std::size_t>(count < 0 ? 0 : count)) {
    *why = "the trace holds " + std::to_string(values) + " values, not " + std::to_string(count);
    return std::nullopt;
  }
  std::vector<double> v;
  v.reserve(values);
  std::size_t at = 0;
  for (std::size_t k = 0; k < values; ++k) {
    // find returns npos for the last value, and min clamps it to the end of the text.
    const std::size_t comma = std::min(text.find(',', at), text.size());
    // A value that whole_reading does not accept stops the parse, and its 1-based position is
    // reported.
    auto n = bus::whole_reading(text.substr(at, comma - at));
    if (!n) {
      *why = "value " + std::to_string(k + 1) + " of the trace is no number";
      return std::nullopt;
    }
    v.push_back(*n);
    // Steps past the comma to the next value.
    at = comma + 1;
  }
  return v;
}

}  // namespace spa
