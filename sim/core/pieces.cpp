#include "pieces.h"

#include <algorithm>

#include "text.h"

namespace sim {

bool parse_pieces(std::string_view text, Pieces* pieces, std::string* why, int default_pause_us) {
  const std::size_t colon = text.find(':');
  const auto seed = platform::text::parse_int(text.substr(0, colon), 0, 4294967295LL);
  if (!seed) {
    *why = "the seed is not a whole number of 0 to 4294967295 (SEED or SEED:MAX_PAUSE_US)";
    return false;
  }
  Pieces p;
  p.seed = static_cast<std::uint32_t>(*seed);
  p.max_pause_us = std::clamp(default_pause_us, 0, kMostPauseUs);
  if (colon != std::string_view::npos) {
    const auto us = platform::text::parse_int(text.substr(colon + 1), 0, kMostPauseUs);
    if (!us) {
      *why = "the longest pause is not a whole number of 0 to 100000 microseconds (SEED:MAX_PAUSE_US)";
      return false;
    }
    p.max_pause_us = static_cast<int>(*us);
  }
  *pieces = p;
  return true;
}

PieceCutter::PieceCutter(const Pieces& pieces, std::uint64_t stream)
    : state_((static_cast<std::uint64_t>(pieces.seed) << 32) ^ (stream * 0x9E3779B97F4A7C15ull)),
      max_pause_us_(std::max(0, pieces.max_pause_us)) {}

// A generator of our own (not a distribution of the standard library's), so that a seed cuts
// alike everywhere.
std::uint32_t PieceCutter::draw() {
  state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<std::uint32_t>(state_ >> 33);
}

PieceCutter::Piece PieceCutter::next() {
  // A piece of up to 2^k bytes, k of 0 to 13 alike: a reply of a few bytes is cut too.
  const std::uint32_t bits = draw() % 14;
  const std::size_t bytes = 1 + draw() % (std::uint32_t{1} << bits);
  // A pause of up to the longest over 2^k, k of 0 to 7 alike.
  int pause = 0;
  if (max_pause_us_ > 0) {
    const std::uint32_t top = static_cast<std::uint32_t>(max_pause_us_) >> (draw() % 8);
    pause = static_cast<int>(draw() % (top + 1));
  }
  return Piece{bytes, pause};
}

std::vector<PieceCutter::Piece> PieceCutter::cut(std::size_t n) {
  std::vector<Piece> out;
  for (std::size_t left = n; left > 0;) {
    Piece p = next();
    p.bytes = std::min(p.bytes, left);
    if (out.empty()) p.pause_us = 0;
    left -= p.bytes;
    out.push_back(p);
  }
  return out;
}

}  // namespace sim
