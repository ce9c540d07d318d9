/*
 * Splits the host's bytes into commands and messages with a byte-at-a-time state machine whose
 * state persists between feed calls, so a command or a block may arrive across several writes.
 * Commands go to the Handler as each one ends, and on_message follows the last command of its
 * message. The file also builds the block framings and float bytes the analyzers send back.
 */
#include "vna_stream.h"

#include <cstdint>
#include <cstring>

#include "text.h"

namespace sim::vna {

// Returns to plain text and drops any half-read command, block and message; the "#A" byte order
// set with set_hp_length_high_first is kept.
void CommandStream::reset() {
  state_ = State::text;
  quote_ = 0;
  cmd_.clear();
  block_.clear();
  len_bytes_.clear();
  message_.clear();
}

void CommandStream::finish_command(Handler& h) {
  std::string text = platform::text::trim(cmd_);
  cmd_.clear();
  // Empty commands, such as those from ";;" or the text after a block, make no call.
  if (!text.empty()) h.on_command(text, nullptr, false);
}

void CommandStream::finish_message(Handler& h) {
  finish_command(h);
  // message_ holds every byte fed, blocks included; only a final line feed is dropped.
  if (!message_.empty() && message_.back() == '\n') message_.pop_back();
  std::string m = std::move(message_);
  message_.clear();
  h.on_message(m);
}

void CommandStream::feed(std::string_view bytes, bool end, Handler& h) {
  for (char ch : bytes) {
    message_ += ch;
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::text:
        if (ch == ';') {
          finish_command(h);
        } else if (ch == '\n') {
          if (end) finish_command(h);  // a message of its own ends with END
          else finish_message(h);
        } else if (ch == '"' || ch == '\'') {
          quote_ = ch;
          cmd_ += ch;
          state_ = State::quote;
        } else if (ch == '#') {
          state_ = State::hash;
        } else {
          cmd_ += ch;
        }
        break;
      case State::quote:
        cmd_ += ch;
        // A line feed also ends an open quote, so an unclosed quote can't swallow the lines that
        // follow.
        if (ch == quote_ || ch == '\n') state_ = State::text;
        break;
      case State::hash:
        if (ch == 'A') {
          len_bytes_.clear();
          state_ = State::hp_len;
        } else if (ch >= '1' && ch <= '9') {
          // The digit after '#' counts the length digits that follow: "#3120" announces 120 data
          // bytes.
          digits_left_ = ch - '0';
          len_bytes_.clear();
          state_ = State::digits;
        } else {
          // A '#' followed by anything else stays in the command text, e.g. "#0".
          cmd_ += '#';
          cmd_ += ch;
          state_ = State::text;
        }
        break;
      case State::hp_len:
        len_bytes_ += ch;
        if (len_bytes_.size() == 2) {
          const std::size_t lo = static_cast<unsigned char>(len_bytes_[hp_high_first_ ? 1 : 0]);
          const std::size_t hi = static_cast<unsigned char>(len_bytes_[hp_high_first_ ? 0 : 1]);
          // With the low byte first, the bytes 0x10 0x01 give 0x0110, so 272 data bytes follow.
          data_left_ = lo | (hi << 8);
          block_.clear();
          state_ = State::data;
        }
        break;
      case State::digits:
        if (c < '0' || c > '9') {
          cmd_ += "#" + len_bytes_;
          cmd_ += ch;
          state_ = State::text;
          break;
        }
        len_bytes_ += ch;
        if (--digits_left_ == 0) {
          data_left_ = static_cast<std::size_t>(std::stoull(len_bytes_));
          block_.clear();
          state_ = State::data;
        }
        break;
      case State::data:
        block_ += ch;
        --data_left_;
        break;
    }
    // This is checked after every byte, header bytes included, so an empty block such as "#10"
    // ends its command as soon as its length is read.
    if (state_ == State::data && data_left_ == 0) {
      std::string text = platform::text::trim(cmd_);
      cmd_.clear();
      state_ = State::text;
      h.on_command(text, &block_, false);
    }
  }
  if (!end) return;
  // An END inside a block or its header hands the command over with whatever arrived and with cut
  // set.
  if (state_ == State::data || state_ == State::hp_len || state_ == State::digits || state_ == State::hash) {
    std::string text = platform::text::trim(cmd_);
    cmd_.clear();
    state_ = State::text;
    h.on_command(text, &block_, true);
  }
  state_ = State::text;
  finish_message(h);
}

std::string hp_block(const std::string& data, bool high_first) {
  // Only the low 16 bits of the length fit: 300 bytes give 0x2C then 0x01 with the low byte first.
  const char lo = static_cast<char>(data.size() & 0xff), hi = static_cast<char>((data.size() >> 8) & 0xff);
  std::string b = "#A";
  b += high_first ? hi : lo;
  b += high_first ? lo : hi;
  return b + data;
}

std::string ieee_block(const std::string& data) {
  std::string len = std::to_string(data.size());
  // 1500 bytes give "#41500" followed by the data.
  return "#" + std::to_string(len.size()) + len + data;
}

void put_float(std::string& out, float v, bool big_endian) {
  std::uint32_t u = 0;
  std::memcpy(&u, &v, sizeof u);  // the IEEE bit pattern; the byte order is chosen below
  for (int k = 0; k < 4; ++k) {
    int shift = big_endian ? 24 - 8 * k : 8 * k;
    // 1.0f, whose bit pattern is 0x3F800000, goes out as 3F 80 00 00 most significant byte first,
    // and as 00 00 80 3F otherwise.
    out += static_cast<char>((u >> shift) & 0xff);
  }
}

}  // namespace sim::vna
