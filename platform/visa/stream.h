#pragma once
// Byte-stream transports (a socket, a serial line): waits with poll, and the line framing that
// stands in for END when a message-based resource (GPIB, USB, VXI-11) is served by a stream:
// a write with END gets a line feed, and a line feed at the end of a message is END. Definite
// binary blocks ("#<n><length>...", "#A<2 bytes>...", the two bytes in either order) that begin
// a data element of a message pass through whole, line feeds and all.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "message_scanner.h"
#include "transport.h"

namespace platform::visa {

// Frames a stream's bytes into messages (message_scanner.h), copying what it frames.
class LineFramer {
 public:
  // Splits received bytes into chunks, END after each message's last byte (a late line feed is
  // dropped). The bytes from an "#A" block's open end on are kept back until what comes after
  // them, or settle(), places them; the separator there goes out at once (data or the reply's
  // last byte, it is the reply's), and an END that settling then puts after it comes alone.
  std::vector<Chunk> feed(std::string_view bytes);
  // Nothing more is coming for the message (a new write, the read's time-out): an open "#A"
  // block is settled (message_scanner.h) and the bytes kept back are framed.
  std::vector<Chunk> settle();
  // The reader of the next "#A" block says what it knows of its length (message_scanner.h).
  void expect_block(const BlockHint& hint) { scanner_.expect_block(hint); }
  // An "#A" block's end is open: settle() places it.
  bool undecided() const { return scanner_.undecided() || scanner_.fallback_open(); }
  // The orders to take where the bytes leave an "#A" block's end open and no reader's length
  // taught one: the resource map's (hp_length), else the instrument driver's.
  void set_hp_order(HpOrder order) {
    map_order_ = order;
    scanner_.prefer_hp_order(map_order_ != HpOrder::either ? map_order_ : driver_order_);
  }
  void expect_hp_order(HpOrder order) {
    driver_order_ = order;
    set_hp_order(map_order_);
  }
  // The order taken now.
  HpOrder hp_order() const { return scanner_.taken_order(); }
  void reset() {
    scanner_.reset();
    scanner_.forget_hint();
    held_.clear();
    given_ = 0;
  }
  // Bytes of a message have come, but not its end.
  bool mid_message() const { return scanner_.mid_message(); }

 private:
  // Frames the bytes into chunks; returns where the bytes it keeps back begin.
  std::size_t frame(std::string_view bytes, bool settle_first, std::vector<Chunk>* out);
  MessageScanner scanner_;
  std::string held_;        // bytes from an open block end on
  std::size_t given_ = 0;   // of them, the separator gone out already (0 or 1)
  HpOrder map_order_ = HpOrder::either, driver_order_ = HpOrder::either;
};

class StreamTransport : public Transport {
 public:
  StreamTransport(int fd, bool framed, std::string what);
  ~StreamTransport() override;
  ViStatus write(std::string_view bytes, bool end, std::size_t* written, const IoSettings& io) override;
  ViStatus read(std::deque<Chunk>& in, std::size_t wanted, ViUInt32 timeout_ms, const IoSettings& io) override;
  ViStatus clear() override;
  void discard_reply() override;
  ViStatus discard_input(ViUInt32 timeout_ms) override;
  void owe_reply(const IoSettings& io, int term, bool begun) override;
  bool owes_reply() const override { return owed_ != Owed::none; }
  // A reply is owed and nothing of it has come, and how long it is waited for: the session's
  // time-out, at most that of the read that gave up on it. (The simulated wire, whose stand-in
  // speaks when asked, waits for it on the program clock.)
  bool owes_whole() const { return owed_ == Owed::whole; }
  ViUInt32 owed_wait_ms() const { return std::min(timeout_ms_, owed_ms_); }
  void forget_owed() { owed_ = Owed::none; }
  // A reply owed in part: its rest is dropped from here on, as it comes.
  void begin_drop();
  void timeout_changed(ViUInt32 ms) override { timeout_ms_ = ms; }
  // Nothing more is coming (the caller knows): an "#A" block whose end is open ends as the
  // read's time-out ends it; true when that put bytes or an END into `in`.
  bool settle_reply(std::deque<Chunk>& in);
  // Reads and drops what comes until `received` bytes have come in all (at most ms), then starts
  // afresh as after a device clear, or (not afresh) goes on as after discard_input(); false on
  // time-out.
  bool drain_to(std::uint64_t received, ViUInt32 ms, bool afresh = true);
  // The map's order of "#A" lengths (LineFramer::set_hp_order).
  void set_hp_order(HpOrder order) { framer_.set_hp_order(order); }
  void expect_block(const BlockHint& hint) override {
    if (framed_) framer_.expect_block(hint);
  }
  void expect_hp_order(HpOrder order) override { framer_.expect_hp_order(order); }
  HpOrder hp_order() const { return framer_.hp_order(); }
  // Bytes put on the stream and taken from it in all (framing line feeds included).
  std::uint64_t bytes_sent() const { return sent_; }
  std::uint64_t bytes_received() const { return received_; }

 protected:
  // Status of a failed system call (errno), with a detail.
  ViStatus io_error(const char* op, int err);
  virtual ViStatus flush_input();
  bool socket_timeout(int option, ViUInt32 ms, ViUInt32& current);
  int fd_;
  bool framed_;
  bool socket_ = false;  // a socket: blocking, with the kernel's time-outs
  ViUInt32 recv_timeout_ = VI_TMO_INFINITE, send_timeout_ = VI_TMO_INFINITE;  // as set on the socket
  static constexpr std::size_t kRxBytes = 65536;
  std::unique_ptr<char[]> rx_;  // the receive buffer, made on the first read
  std::string what_;  // "tcp:host:port" for details
  LineFramer framer_;
  // What is owed of a reply a read gave up on: nothing, all of it, or its rest.
  enum class Owed : unsigned char { none, whole, rest };
  bool discarding_ = false;  // dropping what is left of a message cut off (unframed: up to term_)
  Owed owed_ = Owed::none;
  ViUInt32 owed_ms_ = 2000;    // the time-out of the read that gave up on it
  ViUInt32 timeout_ms_ = 2000;  // the session's
  int term_ = -1;             // unframed: the byte that ends a reply (-1: none)
  bool raw_ = false;         // the last read took bytes as they are (END suppressed)
  bool drained_ = false;     // the last call was a read that emptied the stream at a message's end
  std::uint64_t sent_ = 0, received_ = 0;

 private:
  // Takes received bytes into `in` as the session's settings ask: framed into messages, or as
  // they are; what is left of a discarded message goes.
  void take(std::string_view got, std::deque<Chunk>* in, const IoSettings* io);
  void take_chunks(std::vector<Chunk> chunks, std::deque<Chunk>* in, bool raw);
  ViStatus read_some(std::deque<Chunk>& in, ViUInt32 timeout_ms, const IoSettings& io);
  // After input was dropped: an "#A" end left open ends there, and the rest of a message cut goes
  // as it comes.
  void end_discard();
  // Drops what has come, until nothing more is there, the deadline or a byte budget.
  void drop_come(std::chrono::steady_clock::time_point deadline);
  // Unframed: the reply owed is dropped from here up to its termination character.
  void start_drop();
  // Unframed: the bytes past the end of a reply being dropped (all of them when none is).
  std::string_view past_reply(std::string_view got);
  static std::chrono::steady_clock::time_point deadline_after(ViUInt32 ms);
  static ViUInt32 ms_left(std::chrono::steady_clock::time_point deadline);
};

// Whether a stream serving this resource is framed by line feeds: the "end" option of the target,
// else yes for message-based resources and no for ASRL and SOCKET ones.
bool framed_for(const Resource& r, const Target& t);
// The order of "#A" lengths the map says for the stream: the "hp_length" option of the target
// (high, low), else none (either).
HpOrder hp_order_for(const Target& t);

// Waits for the descriptor; true when ready, false on time-out. ms VI_TMO_INFINITE: no limit.
bool wait_fd(int fd, short events, ViUInt32 ms, int* err);

}  // namespace platform::visa
