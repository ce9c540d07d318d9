#pragma once
// Decoding of the analyzers' trace replies (internal to the driver; the fuzz targets call it):
// IEEE 488.2 definite-length blocks, little-endian int32 and float64 values, big-endian 16-bit
// display words and comma-separated text. Every length the instrument sends is checked against
// the bytes received, the values wanted and the capacity before anything is decoded.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spa {

// A block's header: '#', the digit count d (1 to 9), d length digits.
struct BlockHeader {
  std::string digits;       // the length digits
  std::size_t length = 0;   // the byte count they give
  std::size_t data_at = 0;  // where the data begins
};

// The header at the start of bytes; nothing with the reason in *why.
std::optional<BlockHeader> block_header(std::string_view bytes, std::string* why);
// The digit count of a header ('1' to '9'); nothing with the reason.
std::optional<int> digit_count(char c, std::string* why);
// The length digits (all decimal, at most nine); nothing with the reason.
std::optional<std::size_t> length_of(std::string_view digits, std::string* why);
// Whether a block of `length` bytes, of which `received` arrived, holds exactly `count`
// values of `size` bytes within `capacity` bytes; the reason in *why when it does not.
bool block_fits(std::size_t length, std::size_t received, int count, int size, std::size_t capacity,
                std::string* why);

// The whole block of a single reply (header and data), checked as block_fits says; the data.
std::optional<std::string_view> block_data(std::string_view bytes, int count, int size, std::size_t capacity,
                                           BlockHeader* header, std::string* why);

// Values of the data into *out (count = data size / value size; a partial value at the end is
// ignored). *out keeps its capacity from one read to the next.
void int32_le(std::string_view data, std::vector<double>* out);
void float64_le(std::string_view data, std::vector<double>* out);
void int16_be(std::string_view data, std::vector<int>* out);

// The `count` comma-separated numbers of a text (C locale, blanks around each allowed, a line end
// after the last); nothing, with the reason, when it holds another count or one is no number,
// SCPI's not-a-number or an infinity.
std::optional<std::vector<double>> text_values(std::string_view text, int count, std::string* why);

}  // namespace spa
