// Simulated DAQ boards: their ports are shared objects of the simulated bench.
#include "daq_sim.h"

#include <string>

#include "bench.h"
#include "clock.h"
#include "daq_boards.h"

namespace sim::daq {

void SimPort::wire(int line, Line to) {
  // Lines outside 0..7 are ignored, matching the eight slots of lines_.
  if (line < 0 || line > 7) return;
  std::lock_guard lock(m_);
  lines_[line] = std::move(to);
}

// Wiring an empty function clears the line, and wired() then reports false.
void SimPort::unwire(int line) { wire(line, nullptr); }

bool SimPort::wired(int line) const {
  if (line < 0 || line > 7) return false;
  std::lock_guard lock(m_);
  return static_cast<bool>(lines_[line]);
}

bool SimPort::output() const {
  std::lock_guard lock(m_);
  return output_;
}

unsigned SimPort::levels() const {
  std::lock_guard lock(m_);
  return levels_;
}

std::vector<SimPort::Write> SimPort::writes() const {
  std::lock_guard lock(m_);
  return writes_;
}

void SimPort::set_output(bool output) {
  std::unique_lock lock(m_);
  const unsigned before = levels_;
  output_ = output;
  // A change of direction either way takes every line low, so wired lines that were high are told
  // they fell.
  levels_ = 0;
  change(before, lock);
}

void SimPort::drive(unsigned pattern) {
  std::unique_lock lock(m_);
  const unsigned before = levels_;
  output_ = true;
  // Only the low eight bits count: driving 0x1FF gives levels 0xFF. Each drive is logged with its
  // clock time, even one that changes nothing.
  levels_ = pattern & 0xFFu;
  writes_.push_back({platform::clock::now(), levels_});
  change(before, lock);
}

// Tells the wired lines whose level changed, outside the lock (an instrument may look back).
void SimPort::change(unsigned before, std::unique_lock<std::mutex>& lock) {
  const unsigned now = levels_;
  std::vector<std::pair<Line, bool>> told;
  for (int k = 0; k < 8; ++k) {
    const unsigned bit = 1u << k;
    if (((before ^ now) & bit) && lines_[k]) told.emplace_back(lines_[k], (now & bit) != 0);
  }
  lock.unlock();
  for (auto& [line, high] : told) line(high);
}

std::shared_ptr<SimPort> sim_port(int device, int port) {
  if (device < 1 || port < 0 || port >= kSimPorts) return nullptr;
  // The local mutex makes the get and the put one step, so two first callers share one SimPort.
  // After a bench reset the next call makes a fresh port.
  static std::mutex m;
  std::lock_guard lock(m);
  const std::string key = "daq" + std::to_string(device) + ".port" + std::to_string(port);
  auto p = sim::bench().get<SimPort>(key);
  if (!p) {
    p = std::make_shared<SimPort>();
    sim::bench().put<SimPort>(key, p);
  }
  return p;
}

namespace {

using platform::daq::Board;

class SimBoard : public Board {
 public:
  explicit SimBoard(int device) : device_(device) {}
  std::int16_t code() const override { return DAQ_BOARD_SIM; }
  int ports() const override { return kSimPorts; }
  int lines(int) const override { return 8; }
  DaqStatus set_direction(int port, bool output, std::string*) override {
    // The port is looked up on each call, so after a bench reset the board drives the new port
    // object.
    sim_port(device_, port)->set_output(output);
    return DAQ_NO_ERROR;
  }
  DaqStatus write(int port, unsigned pattern, std::string*) override {
    sim_port(device_, port)->drive(pattern);
    return DAQ_NO_ERROR;
  }

 private:
  int device_;
};

}  // namespace

void register_boards() {
  platform::daq::register_scheme("sim", [](int device, const platform::daq::Target&, DaqStatus*, std::string*) {
    return std::unique_ptr<Board>(std::make_unique<SimBoard>(device));
  });
}

}  // namespace sim::daq
