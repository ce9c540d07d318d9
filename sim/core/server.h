#pragma once
// Serves a stand-in over a byte stream: a TCP socket (a LAN instrument, or a GPIB-LAN gateway
// when the stand-in is told it is on GPIB or USB) or a pseudo-terminal (a serial instrument).
//
// Messages are found by the VISA layer's own scanner (platform/visa/message_scanner.h): a message
// ends at a line feed outside a definite block; on GPIB and USB also at a block's last byte when
// no line feed follows. On GPIB and USB the line feed that ends a host's message is END (the stand-in
// gets the message without it, END on its last byte), and an output with END goes out with a
// line feed unless it already ends its message. LAN and serial carry bytes as they are.
//
// Every client has its own input and output, and no client holds up the others:
// - its bytes reach the stand-in only as whole messages, one message per client in turn; a
//   message not yet whole waits in the client's buffer, and one still not whole `message_ms`
//   after its first byte came gets the client dropped with a line on the standard error;
// - a message with a block is held whole up to one part (1 MiB); a longer one streams to the
//   stand-in a part at a time, each part once it has all come, the others' messages waiting
//   between its parts no longer than its next part takes to come (at most `message_ms` in all);
// - a message whose block is longer than the stand-in takes (Instrument::max_block), or whose
//   text is longer than 1 MiB, is refused: the stand-in hears only Instrument::too_much_data()
//   and the message's bytes are dropped as they come;
// - what the stand-in answers goes to the client whose message it answers; sends never block: a
//   client whose unsent output is past `output` has its messages wait, and one that then takes
//   none of it for `stall_ms` is dropped with a line;
// - input and output held for all clients together stay within `total`: past it the client
//   holding the most is dropped, with a line;
// - a client that half-closes its socket still gets the replies to what it sent before;
// - a client that comes or goes concerns only its own input and output (the stand-in is cleared
//   only when a client goes in the middle of a message it was hearing).
// Out of file descriptors (EMFILE), accepting pauses 100 ms at a time, said once in a line.
// Accepted sockets have TCP_NODELAY; a read that gets no reply is acknowledged at once.
// What the stand-in says later (Instrument::output_due: a late answer, a stand-in that keeps
// sending) goes, when it is due, to the client whose message it heard last.
// "#A" block lengths are read in the order the stand-in says it uses (Instrument::hp_lengths()),
// else both ways; an output with END that ends at a block's last byte (by either reading) goes
// out as it is, with no line feed added.
// With pieces set (pieces.h), what goes out to each client is cut at random points (seeded: the
// same seed cuts the same bytes the same way) with a short pause between pieces, as a GPIB-LAN
// gateway or a USB chip passes replies on; each client's cuts are its own.
//
// A dropped connection (fault) closes the client's socket and refuses new ones until healed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>

#include "pieces.h"
#include "stand_in.h"

namespace sim {

class Server {
 public:
  struct Limits {
    std::size_t output = std::size_t{16} << 20;  // a client's unsent output past it holds back its messages
    int stall_ms = 2000;                         // ... and one that then takes none of it this long goes
    std::size_t total = std::size_t{64} << 20;   // input and output held for all clients
    int message_ms = 10000;                      // a message not whole this long after its first byte
  };

  explicit Server(std::shared_ptr<Instrument> instrument);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on host:port (port 0: a free one); returns the port, or -1 with the reason.
  int listen_tcp(int port, Port as = Port::lan, std::string* error = nullptr, const std::string& host = "127.0.0.1");
  // Opens a pseudo-terminal; returns the device path of its serial side, or "" with the reason.
  std::string open_pty(Port as = Port::serial, std::string* error = nullptr);

  // Settings, before start() or run().
  void set_limits(const Limits& limits);
  void set_pieces(const Pieces& pieces);
  void set_clear_on_leave(bool on);  // clear the stand-in when a client goes mid-message (default on)

  void start();  // serves in a thread of its own
  void stop();   // ends serving and closes everything
  void run();    // serves in this thread until stop()

  // The most input and output it has held for its clients at once, bytes.
  std::size_t peak_held() const;

  // For one client in this same process (the bench served over a socket, visa_sim.h): its bytes
  // go to the stand-in as they come, as in process, and the stand-in's outputs wait until the
  // client asks for them, so time passes as it would in process, and the client can tell when
  // nothing more is coming.
  void set_on_demand(bool on);
  // Waits (at most timeout_ms) until a client is connected.
  bool wait_client(int timeout_ms);
  // Waits (at most timeout_ms) until the stand-in has taken `bytes` bytes of the client's in all;
  // false when it has not, or the client is gone. end: the client's write that ends there had
  // END, so its message is whole there (an "#A" block's end left open by the bytes is settled).
  bool wait_taken(std::uint64_t bytes, int timeout_ms, bool end = true);
  // Queues the stand-in's next output for the client; its size in bytes on the stream (0: none).
  std::size_t send_next();
  // Bytes queued for the client in all, sent or not yet.
  std::uint64_t bytes_queued() const;
  // Whether the stand-in refused a write since the last call (the flag is cleared).
  bool take_refusal();
  bool client_open() const;
  // Bus events a GPIB-LAN gateway passes on.
  void device_clear();
  void remote(int mode);
  void interface_clear();

 private:
  struct Client;
  using steady = std::chrono::steady_clock;
  void serve_once(int timeout_ms);
  void accept_clients(steady::time_point now);
  bool read_client(Client& c, steady::time_point now);  // false: the client is gone
  void scan(Client& c, steady::time_point now);
  void refuse(Client& c, const std::string& what);
  void compact(Client& c);
  bool deliver(Client& c, steady::time_point now);  // false: the stand-in dropped the connection
  bool may_deliver(const Client& c) const;
  void deliver_round(steady::time_point now);
  void pump(Client& c, steady::time_point now);
  void queue(Client& c, Output o, steady::time_point now);
  enum class Sent { ok, gone, piled_up };
  Sent flush(Client& c, steady::time_point now);  // sends what the socket takes now
  void keep_total();
  void close_client(std::size_t k, const std::string& why);
  std::size_t index_of(int id) const;
  Client* first_client();
  bool framed() const { return port_ == Port::gpib || port_ == Port::usb; }
  std::unique_ptr<Client> new_client(int fd, steady::time_point now);
  std::size_t next_piece(Client& c);  // a piece's size; its pause before it sets send_at
  void wake();

  std::shared_ptr<Instrument> inst_;
  Port port_ = Port::lan;
  int listen_fd_ = -1;
  int pty_keep_ = -1;  // our own descriptor of the serial side, so the master never hangs up
  std::vector<std::unique_ptr<Client>> clients_;
  int next_id_ = 1;
  int owner_ = 0;  // the client whose message the stand-in is in the middle of (0: none)
  int asker_ = 0;  // the client whose message the stand-in heard last: what it says later is its
  Limits limits_;
  bool clear_on_leave_ = true;
  bool on_demand_ = false;
  bool pieces_on_ = false;
  Pieces pieces_;
  std::uint64_t host_end_ = 0;  // on demand: the client's bytes up to here are whole messages
  steady::time_point accept_again_{};  // out of descriptors: when to try accepting again
  bool accept_failing_ = false;        // said once until a client is accepted again
  std::size_t peak_held_ = 0;
  std::unique_ptr<char[]> rx_;         // one read's bytes
  std::vector<pollfd> fds_;
  std::vector<int> ids_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::thread thread_;
};

}  // namespace sim
