#pragma once
// Serves a stand-in over a byte stream: a TCP socket (a LAN instrument, or a GPIB-LAN gateway
// when the stand-in is told it is on GPIB or USB) or a pseudo-terminal (a serial instrument).
//
// On GPIB and USB the stream is line-framed as the VISA layer frames it (platform/visa/stream.h):
// the line feed that ends a host's message is END (the stand-in gets the message without it, END
// on its last byte), and an output with END goes out with a line feed unless it already ends its
// message (a line feed, or a definite block's last byte). LAN and serial carry bytes as they are.
//
// Every client has its own input and output. A stand-in hears one client's message at a time: the
// bytes of others wait until the message in progress is whole (on LAN and serial: a line). What a
// stand-in answers goes to the client whose message it answers. Sends never block: a client that
// does not read has its output queued up to a bound (past it, its messages wait), and one that
// then takes nothing for two seconds is dropped with a line on the standard error. Each new connection and each client that goes makes a device clear (a message cut short
// is forgotten). Accepted sockets have TCP_NODELAY and acknowledge at once.
//
// A dropped connection (fault) closes the client's socket and refuses new ones until healed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stand_in.h"
#include "stream.h"

namespace sim {

class Server {
 public:
  explicit Server(std::shared_ptr<Instrument> instrument);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on host:port (port 0: a free one); returns the port, or -1 with the reason.
  int listen_tcp(int port, Port as = Port::lan, std::string* error = nullptr, const std::string& host = "127.0.0.1");
  // Opens a pseudo-terminal; returns the device path of its serial side, or "" with the reason.
  std::string open_pty(Port as = Port::serial, std::string* error = nullptr);

  // Settings, before start() or run().
  // A client's unsent output past `bytes` holds back its messages; taking none of it for
  // `stall_ms` then drops the client.
  void set_output_limit(std::size_t bytes, int stall_ms = 2000);
  void set_clear_on_connect(bool on);        // device clear as clients come and go (default on)

  void start();  // serves in a thread of its own
  void stop();   // ends serving and closes everything
  void run();    // serves in this thread until stop()

  // For one client in this same process (the bench served over a socket, visa_sim.h): its
  // stand-in's outputs wait until the client asks for them, so time passes as it would in
  // process, and the client can tell when nothing more is coming.
  void set_on_demand(bool on);
  // Waits (at most timeout_ms) until a client is connected.
  bool wait_client(int timeout_ms);
  // Waits (at most timeout_ms) until the stand-in has taken `bytes` bytes of the client's in all;
  // false when it has not, or the client is gone.
  bool wait_taken(std::uint64_t bytes, int timeout_ms);
  // Queues the stand-in's next output for the client; its size in bytes on the stream (0: none).
  std::size_t send_next();
  // A new message: the stand-in's outputs the client did not ask for go, and so does queued
  // output none of which has gone out yet.
  void drop_outputs();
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
  struct Piece {
    std::string bytes;
    bool end = false;       // END with the last byte
    bool complete = false;  // the message (or line) is whole after it
  };
  struct Client {
    int fd = -1;
    int id = 0;
    bool socket = true;
    platform::visa::LineFramer in_framer, out_framer;  // GPIB and USB
    std::deque<Piece> held;  // waiting for its turn, or for another client's message to be whole
    std::size_t held_bytes = 0;
    std::string out;         // queued output
    std::size_t out_off = 0;
    std::uint64_t taken = 0, queued = 0;
    bool refused = false;
    std::chrono::steady_clock::time_point last_taken = std::chrono::steady_clock::now();  // of its output
  };

  void serve_once(int timeout_ms);
  void accept_client();
  bool read_client(Client& c);  // false: the client is gone
  void split(Client& c, std::string_view bytes);
  bool deliver(Client& c, Piece p);  // false: the stand-in dropped the connection
  bool may_deliver(const Client& c) const;
  void deliver_round();
  bool has_work() const;
  void pump(Client& c);
  void queue(Client& c, Output o);
  enum class Sent { ok, gone, piled_up };
  Sent flush(Client& c);  // sends what the socket takes now
  void close_client(std::size_t k, const char* why);
  Client* first_client();
  bool framed() const { return port_ == Port::gpib || port_ == Port::usb; }
  void wake();

  std::shared_ptr<Instrument> inst_;
  Port port_ = Port::lan;
  int listen_fd_ = -1;
  int pty_keep_ = -1;  // our own descriptor of the serial side, so the master never hangs up
  std::vector<std::unique_ptr<Client>> clients_;
  int next_id_ = 1;
  int owner_ = 0;  // the client whose message the stand-in is in the middle of (0: none)
  static constexpr std::size_t kHeldBytes = std::size_t{1} << 20;  // a client's input taken ahead
  std::size_t output_limit_ = std::size_t{32} << 20;
  int stall_ms_ = 2000;  // a client past its output's bound that takes nothing this long goes
  bool clear_on_connect_ = true;
  bool on_demand_ = false;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::thread thread_;
};

}  // namespace sim
