#pragma once
// The simulated R7650 behind a pseudo-terminal: a program (or the serial transport) opens the
// slave side as the generator's serial port; a thread relays bytes between it and the unit. When
// the unit's unplug fault strikes, the bridge closes its end at once, dropping what is still
// queued on the line, as a pulled USB adapter does.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "r7650_unit.h"

namespace sim::r7650 {

class PtyBridge {
 public:
  explicit PtyBridge(std::shared_ptr<Unit> unit, Port port = Port::serial);
  ~PtyBridge();
  PtyBridge(const PtyBridge&) = delete;
  PtyBridge& operator=(const PtyBridge&) = delete;

  // Opens the pseudo-terminal (raw, 8N1) and starts relaying; false and a message on failure.
  bool start(std::string* error = nullptr);
  void stop();
  // The slave device ("/dev/pts/N"); empty before start.
  const std::string& slave_path() const { return slave_; }
  Unit& unit() { return *unit_; }

  // The line settings the host side has set on the port (a pty keeps them though it sends no bits).
  struct Line {
    unsigned baud = 0;
    int data_bits = 0;
    bool parity = false;
    int stop_bits = 0;
  };
  Line line() const;
  // Bytes the unit has heard from the host so far (each after the unit acted on it).
  std::uint64_t bytes_taken() const { return taken_; }

 private:
  void run();

  std::shared_ptr<Unit> unit_;
  Port port_;
  int master_ = -1;
  int wake_[2] = {-1, -1};
  std::string slave_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> taken_{0};
};

}  // namespace sim::r7650
