#pragma once
// The simulated bench: the registry of stand-in kinds, the instruments in use, the state they
// share (RF wiring, any shared object) and the virtual clock. The platform's device layers reach
// it through their seams (register_with_platform below).
//
// Registration is explicit: each group of stand-ins offers a function that registers its kinds
// (sim::register_device("r7650", factory)), and the bench set-up of a program or test calls it.
// A target "sim:NAME[?key=value&...]" of the resource map reaches the instrument attached under
// "NAME[?...]" or "NAME"; otherwise the bench makes one with the factory of NAME (or from the
// device file NAME.simdev, data_devices.h) and keeps it, so state lasts across sessions.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "stand_in.h"
#include "rf_signal.h"

namespace sim {

using Options = std::map<std::string, std::string>;
using Factory = std::function<std::shared_ptr<Instrument>(const Options&)>;

// Registers (or replaces) a kind of stand-in.
void register_device(const std::string& name, Factory factory);
bool has_device(const std::string& name);
// How many times the name was registered (0: never).
std::size_t device_registrations(const std::string& name);
std::vector<std::string> device_names();

// "NAME?a=1&b=x" → "NAME" and {a:1, b:x}; false (with a reason) on a malformed text.
bool parse_target(const std::string& text, std::string* name, Options* options, std::string* error);

class Bench {
 public:
  // The instrument a sim target reaches (made and kept on first use), or null with a reason.
  std::shared_ptr<Instrument> instrument(const std::string& target, std::string* error = nullptr);
  // Puts an instrument on the bench under a name ("r7650") or a full target ("pm?addr=13").
  void attach(const std::string& key, std::shared_ptr<Instrument> instrument);
  void detach(const std::string& key);
  std::shared_ptr<Instrument> find(const std::string& key) const;
  std::vector<std::string> keys() const;

  // Shared objects by key (any type).
  template <class T>
  void put(const std::string& key, std::shared_ptr<T> value) {
    std::lock_guard lock(m_);
    shared_[key] = Any{std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))};
  }
  template <class T>
  std::shared_ptr<T> get(const std::string& key) const {
    std::lock_guard lock(m_);
    auto it = shared_.find(key);
    if (it == shared_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(it->second.value);
  }

  // RF wiring: what a meter input ("pm.ch1") sees is the source's signal less the path's loss.
  void connect(const std::string& input, std::shared_ptr<SignalSource> source,
               std::shared_ptr<SignalPath> path = nullptr);
  void disconnect(const std::string& input);
  // The signal at an input; off when nothing is connected.
  RfSignal signal_at(const std::string& input) const;

  // Drops every instrument and shared object and restarts the clock (simulated by default).
  // Registered kinds stay.
  void reset(bool simulated_time = true);
  double time() const;  // the bench clock, seconds

 private:
  struct Any {
    std::type_index type = std::type_index(typeid(void));
    std::shared_ptr<void> value;
  };
  struct Wire {
    std::shared_ptr<SignalSource> source;
    std::shared_ptr<SignalPath> path;
  };
  mutable std::mutex m_;
  std::map<std::string, std::shared_ptr<Instrument>> instruments_;
  std::set<std::string> attached_;  // put there by attach(): serve NAME?options too
  std::map<std::string, Any> shared_;
  std::map<std::string, Wire> wires_;
};

// The bench, made on first use. Its first use also registers the bench with the platform's
// layers (register_with_platform).
Bench& bench();

// Makes the platform's layers reach the bench: the VISA layer's "sim" targets (visa_sim.h), the
// DAQ layer's simulated boards (daq_sim.h) and the FTDI layer's simulated devices (ftdi_sim.h).
// Done when a program carrying the bench starts and with the bench's first use; again is harmless.
void register_with_platform();

}  // namespace sim
