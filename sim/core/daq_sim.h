#pragma once
// Simulated DAQ boards, the DAQ layer's "sim" scheme (DAQ::N = sim): 3 digital ports of 8 lines.
// Each port is a shared object of the simulated bench, so a bench set-up wires its lines to
// simulated instruments (a trigger input) and a bench reset drops them with everything else.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sim::daq {

constexpr int kSimPorts = 3;  // ports of a simulated board, 8 lines each

class SimPort {
 public:
  using Line = std::function<void(bool high)>;

  // What a line (0..7) drives; it is told each change of the line's level.
  void wire(int line, Line to);
  void unwire(int line);
  bool wired(int line) const;

  bool output() const;
  unsigned levels() const;  // the lines' levels: the pattern driven, 0 while an input

  struct Write {
    double time;  // platform clock, seconds
    unsigned pattern;
  };
  std::vector<Write> writes() const;  // every pattern driven, in order

  // The board's side.
  void set_output(bool output);  // an output starts low, an input drives nothing
  void drive(unsigned pattern);

 private:
  void change(unsigned before, std::unique_lock<std::mutex>& lock);

  mutable std::mutex m_;
  Line lines_[8];
  bool output_ = false;
  unsigned levels_ = 0;
  std::vector<Write> writes_;
};

// The bench's port of a simulated device, made on first use; null for a port out of range.
std::shared_ptr<SimPort> sim_port(int device, int port);

// Registers the simulated boards with the DAQ layer (done with the bench's first use).
void register_boards();

}  // namespace sim::daq
