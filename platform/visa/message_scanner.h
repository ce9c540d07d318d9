#pragma once
// Where messages end on a line-framed stream, one that stands in for a message bus (GPIB and USB
// messages carried as lines), found in place as the bytes come. LineFramer (stream.h) frames a
// stream transport's input with it; sim::Server its clients' input and its stand-ins' output.
//
// A message ends at a line feed outside a definite block. A block ("#<n><length>..." or HP
// "#A<2 length bytes>...") begins a data element: the start of the message, or after a blank,
// comma or semicolon, outside quotes; an "#A" block may also follow a mnemonic ("INPULEAS#A...").
// After a block's last byte a line feed ends the message with it, a comma or semicolon goes on
// with it, and anything else, or nothing more in the bytes at hand, ends the message at the
// block's last byte (a block of no bytes: at its header's); a line feed that then comes first
// belongs to that message (Stop::late_lf).
//
// An "#A" length comes low byte first or high byte first. Known for certain (set_hp_order: a
// stand-in's own order) it is read that way. Otherwise both readings are kept, and what places
// the block's end, first that decides:
// - the reader's word (expect_block, before the header comes): it knows what it asked for, and
//   of the two readings the one that fits what it said is the length; the order of that reading
//   is learned;
// - the order taken (the learned one, else prefer_hp_order's), at the shorter reading's end
//   whatever follows, so that a block is framed the same whole or in pieces. Taken at the longer
//   reading, the block still ends at the shorter one when nothing more comes (settle()) and the
//   bytes stopped there, or there and a line feed (fallback_open());
// - with no order to take, only bytes that have come: at the shorter reading's end a byte that
//   may not follow a block makes it the longer; a line feed, comma or semicolon there leaves it
//   open until the byte after the longer reading's end comes (one of them too: the longer; any
//   other: the shorter). While it is open the scan stops (Stop::undecided) at that separator, the
//   first of the bytes it cannot place yet: the caller keeps them and scans them again with what
//   comes next, or settles the block when nothing more is coming for this message (a new write,
//   the read's time-out, the end of a stand-in's output): then the message ends where the bytes
//   at hand end when that is the end of one reading (the longer, or the shorter with nothing
//   after it), and otherwise at the shorter reading.
// Unframed (bytes as they are: LAN, serial), a message ends only at a line feed outside a block.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::visa {

namespace scanner_detail {
// The bytes a run of text stops at: outside quotes a line feed, a quote or a '#'; inside a double
// or single quote the line feed and that quote. A table: find_first_of would call memchr on its
// set for every byte.
struct TextStops {
  bool text[256] = {}, in_double[256] = {}, in_single[256] = {};
  constexpr TextStops() {
    for (unsigned char c : {'\n', '"', '\'', '#'}) text[c] = true;
    for (unsigned char c : {'\n', '"'}) in_double[c] = true;
    for (unsigned char c : {'\n', '\''}) in_single[c] = true;
  }
};
inline constexpr TextStops kTextStops;

inline std::size_t run_end(const char* p, std::size_t k, std::size_t n, const bool* stops) {
  while (k < n && !stops[static_cast<unsigned char>(p[k])]) ++k;
  return k;
}
}  // namespace scanner_detail

// How "#A" lengths are read: both ways, or in the one order the instrument is known to use.
enum class HpOrder : unsigned char { either, low_first, high_first };

// What the reader of an "#A" block knows of its length before it comes: `wanted` bytes, else a
// whole number of `unit` bytes and at most `most`.
struct BlockHint {
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::uint64_t unit = 1;
  std::uint64_t most = kNone;
  std::uint64_t wanted = kNone;
  // Of an "#A" header's two readings, the length: `wanted` when one is it, else the one that fits;
  // kNone when neither or both do.
  std::uint64_t pick(std::uint64_t low_first, std::uint64_t high_first) const {
    if (wanted != kNone && (wanted == low_first || wanted == high_first)) return wanted;
    const auto fits = [this](std::uint64_t r) { return r <= most && unit > 0 && r % unit == 0; };
    if (fits(low_first) == fits(high_first)) return low_first == high_first && fits(low_first) ? low_first : kNone;
    return fits(low_first) ? low_first : high_first;
  }
};

class MessageScanner {
 public:
  enum class Stop {
    more,       // at the end of the bytes, the message not ended
    end,        // past a message's last byte
    header,     // past the header of a block that holds bytes (block_length())
    late_lf,    // past the line feed that belongs to the message before (ended at its block)
    undecided,  // at an "#A" block's open end: the bytes from *at on are not placed yet
  };
  explicit MessageScanner(bool framed = true, HpOrder order = HpOrder::either) : framed_(framed), order_(order) {}
  // The order "#A" lengths come in, known for certain.
  void set_hp_order(HpOrder order) { order_ = order; }
  // The order to take where the bytes leave an "#A" block's end open, until a reader's length
  // teaches one (either: none).
  void prefer_hp_order(HpOrder order) { prefer_ = order; }
  // The order taken now: the learned one, else the preferred one.
  HpOrder taken_order() const { return learned_ != HpOrder::either ? learned_ : prefer_; }

  // Scans s from *at to the first stop, *at then past it. *lf: the message ended at a line feed
  // that is its last byte (end), or the stop is a late line feed. After Stop::undecided, s from
  // *at on must come again, with more bytes after it, or go to settle().
  Stop scan(std::string_view s, std::size_t* at, bool* lf);
  // Nothing more comes for this message than s from *at on (the bytes an undecided stop left):
  // the open block is settled and the scan goes on as scan() does.
  Stop settle(std::string_view s, std::size_t* at, bool* lf);
  // The reader of the next "#A" block says what it knows of its length: taken at that block's
  // header, and forgotten there (at any block's) or at the end of the next message without one.
  void expect_block(const BlockHint& hint) {
    hint_ = hint;
    hinted_ = true;
    hint_past_ = mid_message();  // the message under way is not the reader's
  }
  void forget_hint() { hinted_ = false; }
  // An "#A" block whose end the bytes have not told yet.
  bool undecided() const { return state_ == State::hp_choice; }
  // An "#A" block taken at its longer reading by the order taken, whose bytes stopped at its
  // shorter reading's end (or there and a line feed): settle() ends it there.
  bool fallback_open() const {
    if (state_ != State::block || !fallback_) return false;
    const std::uint64_t past = fb_alt_ - left_;
    return past == 0 || (past == 1 && fb_lf_);
  }
  // The block's length at a header stop; of an "#A" block read both ways the longer reading.
  std::uint64_t block_length() const { return len_; }
  bool in_block() const {
    return state_ == State::block || state_ == State::hp_choice || state_ == State::after_block;
  }
  // The message's bytes so far, its blocks' data aside.
  std::uint64_t text_bytes() const { return text_; }
  // Bytes of a message have come, but not its end.
  bool mid_message() const { return state_ != State::start && state_ != State::swallow; }
  void reset() {
    state_ = State::start;
    alt_ = 0;
    at_element_ = true;
    quote_ = 0;
    text_ = 0;
    fallback_ = false;
    end_now_ = 0;
  }

  // How many bytes s begins with that are plain text: no line feed, quote or '#'.
  static std::size_t plain_text(std::string_view s) {
    return scanner_detail::run_end(s.data(), 0, s.size(), scanner_detail::kTextStops.text);
  }

 private:
  // hp_choice: at the shorter reading's end of an "#A" block, its end open.
  enum class State : unsigned char { start, text, hash, digits, hp_len, block, hp_choice, after_block, swallow };
  // At hp_choice: the block ends at the shorter reading, or goes on to the longer (by the order
  // taken: the shorter stays its end if nothing more comes).
  void take_shorter() {
    alt_ = 0;
    state_ = State::after_block;
  }
  void take_longer(bool by_order) {
    fallback_ = by_order && framed_;  // unframed, only a line feed ends a message
    fb_alt_ = alt_;
    fb_lf_ = false;
    left_ = alt_;
    alt_ = 0;
    state_ = State::block;
  }
  bool framed_;
  HpOrder order_;
  HpOrder prefer_ = HpOrder::either;
  HpOrder learned_ = HpOrder::either;  // of the last block a reader's length settled
  HpOrder short_ = HpOrder::either;    // the open "#A" block: the order of its shorter reading
  State state_ = State::start;
  bool at_element_ = true;  // the next byte begins a data element
  char quote_ = 0;          // inside a quoted string: its quote character
  bool hp_only_ = false;    // a '#' inside a data element: only "#A" begins a block
  bool fallback_ = false;   // the open "#A" block was taken at its longer reading by the order taken
  bool fb_lf_ = false;      // ... and the first byte past its shorter reading is a line feed
  bool hinted_ = false;     // a reader's hint waits for its block
  bool hint_past_ = false;  // ... and the message under way when it came is not the reader's
  BlockHint hint_;
  unsigned char end_now_ = 0;  // the next scan ends the message where it stands (2: at a line feed)
  int digits_ = 0, hp_ = 0;  // length digits, length bytes still to come
  std::uint64_t len_ = 0, left_ = 0, text_ = 0;
  std::uint64_t alt_ = 0;     // an "#A" block: how much longer its longer reading is
  std::uint64_t fb_alt_ = 0;  // a fallback block: how much longer its longer reading is
};

}  // namespace platform::visa
