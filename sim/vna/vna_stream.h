#pragma once
// How a simulated analyzer takes the host's bytes apart: commands end at ';' or a line feed
// (outside quotes), and a binary block ("#A" with two length bytes, low byte first unless set
// otherwise, or "#n" with n length digits) ends the command it belongs to ("INPUCALC01#A..."),
// whatever bytes it holds.
// A message ends with END, or, on a byte stream (writes without END), with a line feed outside
// a block.
#include <string>
#include <string_view>

namespace sim::vna {

class CommandStream {
 public:
  struct Handler {
    virtual ~Handler() = default;
    // One command, blanks around it removed (it may be empty when it is only a block); block:
    // the block's data bytes (header removed) or nullptr; cut: the message ended inside it.
    virtual void on_command(const std::string& text, const std::string* block, bool cut) = 0;
    // The message's bytes as written, its final line feed removed.
    virtual void on_message(const std::string& bytes) = 0;
  };

  void feed(std::string_view bytes, bool end, Handler& h);
  void reset();
  // "#A" lengths high byte first.
  void set_hp_length_high_first(bool on) { hp_high_first_ = on; }

 private:
  enum class State { text, quote, hash, hp_len, digits, data };
  void finish_command(Handler& h);
  void finish_message(Handler& h);

  State state_ = State::text;
  char quote_ = 0;
  std::string cmd_;
  std::string block_;
  std::string len_bytes_;
  int digits_left_ = 0;
  std::size_t data_left_ = 0;
  std::string message_;
  bool hp_high_first_ = false;
};

// Blocks as the analyzers send them.
// "#A", the length low byte first (or high byte first), the data.
std::string hp_block(const std::string& data, bool high_first = false);
std::string ieee_block(const std::string& data);  // "#", digit count, length digits, the data
// 32-bit IEEE floats, most or least significant byte first.
void put_float(std::string& out, float v, bool big_endian);

}  // namespace sim::vna
