#include "message_scanner.h"

#include <algorithm>
#include <utility>

namespace platform::visa {

namespace {

bool element_separator(char c) { return c == ' ' || c == ',' || c == ';'; }
// What may follow a block's last byte in its message: a line feed, a comma or a semicolon.
bool after_block_byte(char c) { return c == '\n' || c == ',' || c == ';'; }

}  // namespace

MessageScanner::Stop MessageScanner::scan(std::string_view s, std::size_t* at, bool* lf) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t k = *at;
  Stop stop = Stop::more;
  *lf = false;
  auto end = [&](bool with_lf) {
    reset();
    *lf = with_lf;
    stop = Stop::end;
    // A reader's hint lasts to the end of its message.
    if (hinted_ && !std::exchange(hint_past_, false)) hinted_ = false;
  };
  if (end_now_ != 0) {
    // The message ended where the scan stands (a reader's length, or a block settled at its
    // shorter reading that the bytes so far reach).
    const bool with_lf = end_now_ == 2;
    end(with_lf);
    if (!with_lf) state_ = State::swallow;
    *at = k;
    return stop;
  }
  // The length is complete (len_, of "#A" the longer reading, alt_ more than the shorter). A block
  // of no bytes has nothing a reader need bound: no stop, and it may end its message at once.
  auto header = [&] {
    fallback_ = false;
    if (!hint_past_) hinted_ = false;
    left_ = len_ - alt_;
    state_ = left_ > 0 ? State::block : alt_ > 0 ? State::hp_choice : State::after_block;
    if (len_ > 0) stop = Stop::header;
  };
  while (k < n && stop == Stop::more) {
    switch (state_) {
      case State::swallow:
        state_ = State::start;
        if (p[k] == '\n') {
          ++k;
          reset();
          *lf = true;
          stop = Stop::late_lf;
        }
        break;
      case State::block: {
        // A block to its end in one step.
        if (fallback_ && left_ == fb_alt_) fb_lf_ = p[k] == '\n';
        const std::uint64_t m = std::min<std::uint64_t>(left_, n - k);
        k += static_cast<std::size_t>(m);
        left_ -= m;
        if (left_ == 0) {
          fallback_ = false;
          state_ = alt_ > 0 ? State::hp_choice : State::after_block;
        }
        break;
      }
      case State::hp_choice: {
        // At the shorter reading's end of an "#A" block (message_scanner.h): the order taken
        // places the end; without one, a byte that may not follow a block makes it the longer,
        // and at a separator the byte after the longer reading's end decides once it has come (a
        // separator too: the longer; any other: the shorter, and after_block takes the
        // separator). Until then the scan stops here, at the separator.
        const char c = p[k];
        const auto after_longer = static_cast<std::size_t>(alt_);
        const HpOrder taken = taken_order();
        if (taken != HpOrder::either) {
          if (taken == short_) take_shorter();
          else take_longer(true);
        } else if (!after_block_byte(c) || (n - k > after_longer && after_block_byte(p[k + after_longer]))) {
          take_longer(false);
        } else if (n - k > after_longer) {
          take_shorter();
        } else {
          stop = Stop::undecided;
        }
        break;
      }
      case State::after_block: {
        const char c = p[k];
        if (c == '\n' || c == ',' || c == ';') {
          ++k;
          ++text_;
          if (c == '\n') {
            end(true);
          } else {
            state_ = State::text;
            at_element_ = true;
          }
        } else if (framed_) {
          end(false);  // this byte begins the next message
        } else {
          state_ = State::text;
          at_element_ = false;
        }
        break;
      }
      case State::start:
      case State::text: {
        // Text in runs: up to a line feed, a quote or a '#'.
        const scanner_detail::TextStops& t = scanner_detail::kTextStops;
        const bool* stops = quote_ == '"' ? t.in_double : quote_ ? t.in_single : t.text;
        const std::size_t e = scanner_detail::run_end(p, k, n, stops);
        if (e > k) {
          text_ += e - k;
          at_element_ = !quote_ && element_separator(p[e - 1]);
          state_ = State::text;
          k = e;
          if (k == n) break;
        }
        const char c = p[k++];
        ++text_;
        if (c == '\n') {
          end(true);
        } else if (c == '#' && !quote_) {
          hp_only_ = !(state_ == State::start || at_element_);
          state_ = State::hash;
        } else {
          if (c == '"' || c == '\'') quote_ = quote_ ? 0 : c;  // in quotes only the closing one stops a run
          state_ = State::text;
          at_element_ = false;
        }
        break;
      }
      case State::hash: {
        const char c = p[k++];
        ++text_;
        if (c >= '1' && c <= '9' && !hp_only_) {
          digits_ = c - '0';
          len_ = alt_ = 0;
          state_ = State::digits;
        } else if (c == 'A') {
          hp_ = 2;
          len_ = alt_ = 0;
          state_ = State::hp_len;
        } else if (c == '\n') {
          end(true);
        } else {
          state_ = State::text;  // "#0..." and anything else: text
          at_element_ = false;
        }
        break;
      }
      case State::digits: {
        const char c = p[k++];
        ++text_;
        if (c < '0' || c > '9') {
          if (c == '\n') {
            end(true);
          } else {
            state_ = State::text;
            at_element_ = element_separator(c);
          }
          break;
        }
        len_ = len_ * 10 + static_cast<std::uint64_t>(c - '0');
        if (--digits_ == 0) header();
        break;
      }
      case State::hp_len: {
        const auto c = static_cast<unsigned char>(p[k++]);
        ++text_;
        if (hp_ == 2) {
          len_ = c;
        } else {
          const std::uint64_t low_first = len_ | (std::uint64_t{c} << 8), high_first = (len_ << 8) | c;
          len_ = order_ == HpOrder::low_first    ? low_first
                 : order_ == HpOrder::high_first ? high_first
                                                 : std::max(low_first, high_first);
          alt_ = order_ == HpOrder::either ? len_ - std::min(low_first, high_first) : 0;
          short_ = low_first < high_first ? HpOrder::low_first : HpOrder::high_first;
          if (alt_ > 0 && hinted_ && !hint_past_) {
            // The reader's word: the reading that fits it, and its order from now on.
            const std::uint64_t n = hint_.pick(low_first, high_first);
            if (n != BlockHint::kNone) {
              len_ = n;
              alt_ = 0;
              learned_ = n == low_first ? HpOrder::low_first : HpOrder::high_first;
            }
          }
        }
        if (--hp_ == 0) header();
        break;
      }
    }
  }
  if (stop == Stop::more && state_ == State::hp_choice && taken_order() != HpOrder::either) {
    // Nothing after the shorter reading's end yet: the order taken places the end.
    if (taken_order() == short_) take_shorter();
    else take_longer(true);
  }
  if (stop == Stop::more && framed_ && state_ == State::after_block) {
    // Nothing follows the block yet: it ends the message.
    end(false);
    state_ = State::swallow;
  }
  if (stop == Stop::more && undecided()) stop = Stop::undecided;
  *at = k;
  return stop;
}

MessageScanner::Stop MessageScanner::settle(std::string_view s, std::size_t* at, bool* lf) {
  if (state_ == State::hp_choice) {
    // The bytes at hand end the block at the longer reading's end exactly, or else at the
    // shorter's.
    if (s.size() - *at == alt_) {
      left_ = alt_;
      state_ = State::block;
    } else {
      state_ = State::after_block;
    }
    alt_ = 0;
  } else if (fallback_open()) {
    // Taken at the longer reading, its bytes stopped at the shorter's end: it ended there.
    end_now_ = fb_alt_ == left_ ? 1 : 2;
    fallback_ = false;
  }
  return scan(s, at, lf);
}

}  // namespace platform::visa
