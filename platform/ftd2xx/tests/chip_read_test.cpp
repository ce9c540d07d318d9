// The libftdi backend's reads of a chip, against a model of an FTDI chip behind libusb's bulk
// transfer: the chip holds what it has until a packet fills or its latency timer runs out, each
// packet begins with two modem-status bytes, and a transfer whose time-out runs out returns
// LIBUSB_ERROR_TIMEOUT with the packets it took before (libusb keeps them, as it documents).
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "ftd2xx_devices.h"

namespace ft = platform::ftd2xx;

namespace {

using ChipBytes = std::vector<std::uint8_t>;

class ChipModel {
 public:
  ChipModel(unsigned packet, double latency_ms) : packet_(packet), latency_us_(latency_ms * 1000.0) {}

  // The unit sends bytes into the chip one at a time, the first at `at_us`, then one every
  // `every_us` (its serial rate).
  void unit_sends(const ChipBytes& bytes, double at_us, double every_us) {
    for (std::size_t i = 0; i < bytes.size(); ++i) coming_.push_back({at_us + every_us * static_cast<double>(i), bytes[i]});
  }
  void host_spends(double us) { now_us_ += us; }
  double now_us() const { return now_us_; }
  int timed_out_with_data = 0;  // transfers that timed out after carrying packets

  // libusb_bulk_transfer, in 125-µs microframes of the host's virtual time.
  int bulk(std::uint8_t* data, int size, int* transferred, unsigned timeout_ms) {
    *transferred = 0;
    const double end = now_us_ + 1000.0 * timeout_ms;
    for (; now_us_ < end; now_us_ += kFrameUs) {
      while (!coming_.empty() && coming_.front().first <= now_us_) {
        fifo_.push_back(coming_.front().second);
        coming_.pop_front();
      }
      const std::size_t room = packet_ - 2;
      const bool full = fifo_.size() >= room;
      if (!full && now_us_ - last_packet_us_ < latency_us_) continue;
      if (*transferred + static_cast<int>(packet_) > size) return 0;  // the caller's buffer is full
      // A packet: the status bytes, then what the chip holds (a full packet's worth at most).
      const std::size_t take = std::min(room, fifo_.size());
      data[*transferred] = 0x01;
      data[*transferred + 1] = 0x60;
      for (std::size_t i = 0; i < take; ++i) data[*transferred + 2 + static_cast<int>(i)] = fifo_[i];
      fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(take));
      *transferred += static_cast<int>(take + 2);
      last_packet_us_ = now_us_;
      if (take < room) {  // a short packet ends the transfer
        now_us_ += kFrameUs;
        return 0;
      }
    }
    if (*transferred > 0) ++timed_out_with_data;
    return ft::kUsbTimedOut;
  }

 private:
  static constexpr double kFrameUs = 125.0;
  unsigned packet_;
  double latency_us_;
  double now_us_ = 0.0, last_packet_us_ = 0.0;
  std::deque<std::pair<double, std::uint8_t>> coming_;
  std::deque<std::uint8_t> fifo_;
};

ChipBytes counting(std::size_t n) {
  ChipBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

}  // namespace

TEST(ChipRead, NoByteOfAReplyIsLostWhateverTheReadsTimeOut) {
  struct Case {
    const char* what;
    unsigned packet, chunk;
    double latency_ms;
    ChipBytes reply;
    double every_us;       // between the reply's bytes at the chip
    unsigned timeout_ms;   // of each read
    double between_us;     // the host's time between reads
    bool carried;          // some transfer timed out after carrying data
  };
  const Case cases[] = {
      {"a status byte and the acknowledge", 64, 4096, 16, {0x0F, 0x55}, 90, 1, 0, false},
      {"the acknowledge alone, reads 1 ms apart", 64, 4096, 16, {0x55}, 0, 1, 1000, false},
      // Longer than a packet: full packets go out as they fill, ahead of the latency timer, and
      // the transfer that took them times out waiting for more.
      {"300 bytes at 115200 baud", 64, 4096, 16, counting(300), 87, 1, 0, true},
      {"300 bytes at 115200 baud, reads of 16 ms", 64, 4096, 16, counting(300), 87, 16, 0, true},
      {"2000 bytes of a high-speed chip at 3 Mbaud", 512, 4096, 16, counting(2000), 3.3, 1, 250, true},
      {"a latency timer of 2 ms, a buffer of four packets", 64, 256, 2, counting(130), 3.3, 1, 300, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChipModel chip(c.packet, c.latency_ms);
    chip.unit_sends(c.reply, 5000, c.every_us);
    const ft::BulkIn bulk = [&chip](std::uint8_t* d, int n, int* got, unsigned t) { return chip.bulk(d, n, got, t); };
    ChipBytes got;
    while (got.size() < c.reply.size() && chip.now_us() < 2e6) {
      ASSERT_EQ(ft::read_chip(bulk, c.packet, c.chunk, c.timeout_ms, got), FT_OK);
      chip.host_spends(c.between_us);
    }
    EXPECT_EQ(got, c.reply);  // every byte, in order, no status byte among them
    EXPECT_EQ(chip.timed_out_with_data > 0, c.carried);
    // Nothing more comes: status packets only.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(ft::read_chip(bulk, c.packet, c.chunk, c.timeout_ms, got), FT_OK);
    EXPECT_EQ(got.size(), c.reply.size());
  }
}

TEST(ChipRead, ATransferThatFailsKeepsWhatItCarriedAndSizesThatAreNoChipsAreRefused) {
  // Two packets, the second short, then the device is gone.
  const ft::BulkIn gone = [](std::uint8_t* d, int n, int* got, unsigned) {
    const std::uint8_t packets[] = {0x01, 0x60, 'a', 'b', 'c', 'd', 0x01, 0x60, 'e'};
    *got = std::min<int>(n, static_cast<int>(sizeof packets));
    std::copy(packets, packets + *got, d);
    return -4;  // LIBUSB_ERROR_NO_DEVICE
  };
  ChipBytes got;
  EXPECT_EQ(ft::read_chip(gone, 6, 64, 1, got), FT_IO_ERROR);
  EXPECT_EQ(got, (ChipBytes{'a', 'b', 'c', 'd', 'e'}));
  // A transferred count past the buffer is not believed.
  const ft::BulkIn liar = [](std::uint8_t* d, int n, int* got, unsigned) {
    std::fill(d, d + n, 0x41);
    *got = n * 4;
    return 0;
  };
  got.clear();
  EXPECT_EQ(ft::read_chip(liar, 8, 16, 1, got), FT_OK);
  EXPECT_EQ(got.size(), 12u);
  for (const auto& [packet, chunk] : {std::pair{0u, 4096u}, {2u, 4096u}, {64u, 32u}, {64u, 1u << 21}}) {
    SCOPED_TRACE(testing::Message() << packet << "/" << chunk);
    EXPECT_EQ(ft::read_chip(liar, packet, chunk, 1, got), FT_IO_ERROR);
  }
}
