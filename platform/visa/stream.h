#pragma once
// Byte-stream transports (a socket, a serial line): waits with poll, and the line framing that
// stands in for END when a message-based resource (GPIB, USB, VXI-11) is served by a stream:
// a write with END gets a line feed, and a line feed at the end of a message is END. Definite
// binary blocks ("#<n><length>...", "#A<2 bytes>...") pass through whole.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transport.h"

namespace platform::visa {

class LineFramer {
 public:
  // Splits received bytes into chunks, END after each message's final line feed.
  std::vector<Chunk> feed(std::string_view bytes);
  void reset();

 private:
  enum class State { start, text, hash, digits, hp_len, block };
  State state_ = State::start;
  int digits_left_ = 0;
  long long block_left_ = 0;
  long long len_ = 0;
  int hp_bytes_ = 0;
};

class StreamTransport : public Transport {
 public:
  StreamTransport(int fd, bool framed, std::string what);
  ~StreamTransport() override;
  ViStatus write(std::string_view bytes, bool end, std::size_t* written, const IoSettings& io) override;
  ViStatus read(std::deque<Chunk>& in, std::size_t wanted, ViUInt32 timeout_ms, const IoSettings& io) override;
  ViStatus clear() override;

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
};

// Whether a stream serving this resource is framed by line feeds: the "end" option of the target,
// else yes for message-based resources and no for ASRL and SOCKET ones.
bool framed_for(const Resource& r, const Target& t);

// Waits for the descriptor; true when ready, false on time-out. ms VI_TMO_INFINITE: no limit.
bool wait_fd(int fd, short events, ViUInt32 ms, int* err);

}  // namespace platform::visa
