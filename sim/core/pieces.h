#pragma once
// Replies in pieces, the way a GPIB-LAN gateway or a USB chip passes them on: cut at random
// points, with pauses between the pieces. One cutter for every stand-in that delivers so
// (sim::Server, the simulated FTDI devices, r7600_sim_server); the same seed cuts the same bytes
// the same way, on every machine and standard library.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The longest pause between two pieces, µs, unless an option says otherwise: a gateway's is
// short; a USB chip holds what it has until its latency timer (16 ms) runs out.
constexpr int kGatewayPauseUs = 300;
constexpr int kUsbChipPauseUs = 20000;
constexpr int kMostPauseUs = 100000;  // the most an option may ask for

struct Pieces {
  std::uint32_t seed = 1;
  int max_pause_us = kGatewayPauseUs;  // each pause between two pieces is 0 to this long
};

// Pieces as an option gives them: "SEED" or "SEED:MAX_PAUSE_US", whole numbers (a seed of 0 to
// 4294967295, a longest pause of 0 to 100000 µs; default_pause_us when none is given); false
// with the reason.
bool parse_pieces(std::string_view text, Pieces* pieces, std::string* why, int default_pause_us = kGatewayPauseUs);

class PieceCutter {
 public:
  // Cutters of one seed on different streams (a server's clients) cut differently.
  explicit PieceCutter(const Pieces& pieces = {}, std::uint64_t stream = 0);
  struct Piece {
    std::size_t bytes;  // 1 to 8192, short pieces as likely as long ones
    int pause_us;       // before it: 0 to the longest pause, short ones as likely as long ones
  };
  // The next piece of an endless stream of bytes.
  Piece next();
  // An answer of n bytes cut: pieces that add up to n (none for 0), the first with no pause.
  std::vector<Piece> cut(std::size_t n);

 private:
  std::uint32_t draw();
  std::uint64_t state_;
  int max_pause_us_;
};

}  // namespace sim
