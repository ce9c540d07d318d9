#pragma once
// Serves a stand-in over a byte stream: a TCP socket (a LAN instrument, or a GPIB-LAN gateway
// when the stand-in is told it is on GPIB) or a pseudo-terminal (a serial instrument). Bytes
// the client sends go to the stand-in as they come; everything it puts out goes back at once.
// A dropped connection (fault) closes the client's socket and refuses new ones until healed.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stand_in.h"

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

  void start();  // serves in a thread of its own
  void stop();   // ends serving and closes everything
  void run();    // serves in this thread until stop()

 private:
  void serve_once(int timeout_ms);
  void pump(int fd);
  void close_client(std::size_t k);

  std::shared_ptr<Instrument> inst_;
  Port port_ = Port::lan;
  int listen_fd_ = -1;
  int pty_master_ = -1;
  int pty_keep_ = -1;  // our own descriptor of the serial side, so the master never hangs up
  std::vector<int> clients_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace sim
