#pragma once
// Serves a simulated FTDI device over TCP for the FTDI layer's tcp backend: the bytes of one
// connection at a time go to the device, its answers go back: whole, or in pieces (sim::Pieces)
// with real pauses between them, as a USB chip passes them on. Listens on the loopback address.
// Whatever a client does (sends and never reads, never sends), stop() returns within a poll.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ftdi_sim.h"

namespace sim::r7600 {

class TcpServer {
 public:
  // port 0 takes a free port. The server runs in its own thread until stop() or destruction.
  explicit TcpServer(std::shared_ptr<sim::ftdi::Device> device, int port = 0,
                     const std::optional<sim::Pieces>& pieces = std::nullopt);
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  bool ok() const { return listen_fd_ >= 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // The FTDI map target that reaches this server: tcp:127.0.0.1:PORT "DESCRIPTION".
  std::string target() const;
  int connections() const { return connections_; }
  void stop();

 private:
  void run();
  void serve(int fd);
  // Each false when the server is stopping (or the client is gone, or took nothing for 5 s).
  bool send_all(int fd, const std::uint8_t* data, std::size_t n);
  bool pause(int us);

  std::shared_ptr<sim::ftdi::Device> device_;
  bool pieces_;
  sim::PieceCutter cutter_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace sim::r7600
