#pragma once
// Byte-stream transports (a socket, a serial line): waits with poll, and the line framing that
// stands in for END when a message-based resource (GPIB, USB, VXI-11) is served by a stream:
// a write with END gets a line feed, and a line feed at the end of a message is END. Definite
// binary blocks ("#<n><length>...", "#A<2 bytes>...", the two bytes in either order) that begin
// a data element of a message pass through whole, line feeds and all.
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
  // dropped).
  std::vector<Chunk> feed(std::string_view bytes);
  void reset() { scanner_.reset(); }
  // Bytes of a message have come, but not its end.
  bool mid_message() const { return scanner_.mid_message(); }

 private:
  MessageScanner scanner_;
};

class StreamTransport : public Transport {
 public:
  StreamTransport(int fd, bool framed, std::string what);
  ~StreamTransport() override;
  ViStatus write(std::string_view bytes, bool end, std::size_t* written, const IoSettings& io) override;
  ViStatus read(std::deque<Chunk>& in, std::size_t wanted, ViUInt32 timeout_ms, const IoSettings& io) override;
  ViStatus clear() override;
  void discard_reply() override;
  // Reads and drops what comes until `received` bytes have come in all (at most ms), then starts
  // afresh as after a device clear; false on time-out.
  bool drain_to(std::uint64_t received, ViUInt32 ms);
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
  bool discarding_ = false;  // dropping what is left of a message a new write cut off
  bool raw_ = false;         // the last read took bytes as they are (END suppressed)
  bool drained_ = false;     // the last call was a read that emptied the stream at a message's end
  std::uint64_t sent_ = 0, received_ = 0;

 private:
  // Takes received bytes into `in` as the session's settings ask: framed into messages, or as
  // they are; what is left of a discarded message goes.
  void take(std::string_view got, std::deque<Chunk>* in, const IoSettings* io);
};

// Whether a stream serving this resource is framed by line feeds: the "end" option of the target,
// else yes for message-based resources and no for ASRL and SOCKET ones.
bool framed_for(const Resource& r, const Target& t);

// Waits for the descriptor; true when ready, false on time-out. ms VI_TMO_INFINITE: no limit.
bool wait_fd(int fd, short events, ViUInt32 ms, int* err);

}  // namespace platform::visa
