#include "bench.h"

#include <cmath>

#include "clock.h"
#include "daq_sim.h"
#include "data_device.h"
#include "ftdi_sim.h"
#include "visa_sim.h"

namespace sim {
namespace {

// Factories by name, plus a count of register_device calls per name that keeps growing when a kind
// is replaced; one mutex guards both maps.
struct Registry {
  std::mutex m;
  std::map<std::string, Factory> kinds;
  std::map<std::string, std::size_t> times;
};

// A function-local static is built on first use, so a register_device call from another file's
// static initializer still finds the registry ready.
Registry& registry() {
  static Registry r;
  return r;
}

// A program that links the bench serves its targets from the start, whether or not it touches
// the bench before its first session.
const bool registered_at_start = (register_with_platform(), true);

}  // namespace

void register_with_platform() {
  sim::visa::register_transport();
  sim::daq::register_boards();
  sim::ftdi::register_lister();
}

void register_device(const std::string& name, Factory factory) {
  Registry& r = registry();
  std::lock_guard lock(r.m);
  // Registering the same name twice leaves one factory, the later one, and a count of 2.
  r.kinds[name] = std::move(factory);
  ++r.times[name];
}

std::size_t device_registrations(const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.m);
  auto it = r.times.find(name);
  return it == r.times.end() ? 0 : it->second;
}

bool has_device(const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.m);
  return r.kinds.count(name) != 0;
}

std::vector<std::string> device_names() {
  Registry& r = registry();
  std::lock_guard lock(r.m);
  std::vector<std::string> out;
  for (const auto& [k, v] : r.kinds) out.push_back(k);
  return out;
}

bool parse_target(const std::string& text, std::string* name, Options* options, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::size_t q = text.find('?');
  std::string n = text.substr(0, q);
  if (n.empty()) return fail("no simulated device name in '" + text + "'");
  for (char c : n)
    if (c == ' ' || c == '\t' || c == '&' || c == '=') return fail("bad simulated device name '" + n + "'");
  Options opts;
  if (q != std::string::npos) {
    std::string rest = text.substr(q + 1);
    std::size_t pos = 0;
    // Splits on '&'. "a=1&b" gives a→1 and b→"1". A trailing or doubled '&' gives an empty item
    // and fails, and a repeated key keeps its last value.
    while (pos <= rest.size()) {
      std::size_t amp = rest.find('&', pos);
      std::string item = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
      if (item.empty()) return fail("empty option in '" + text + "'");
      std::size_t eq = item.find('=');
      std::string key = item.substr(0, eq);
      if (key.empty()) return fail("option without a name in '" + text + "'");
      opts[key] = eq == std::string::npos ? std::string("1") : item.substr(eq + 1);
      if (amp == std::string::npos) break;
      pos = amp + 1;
    }
  }
  // The outputs are written only on success, so a failed parse leaves the caller's name and
  // options as they were.
  if (name) *name = n;
  if (options) *options = std::move(opts);
  return true;
}

std::shared_ptr<Instrument> Bench::instrument(const std::string& target, std::string* error) {
  std::string name;
  Options opts;
  if (!parse_target(target, &name, &opts, error)) return nullptr;
  {
    std::lock_guard lock(m_);
    auto it = instruments_.find(target);
    if (it != instruments_.end()) return it->second;
    // Only an attached name also answers NAME?options. An instrument made by a factory is found
    // again only under the exact target text it was made for.
    if (attached_.count(name)) {
      it = instruments_.find(name);
      if (it != instruments_.end()) return it->second;
    }
  }
  // The factory is called with no lock held, so two threads may both make one. The emplace below
  // keeps the first, and the later caller gets that one.
  Factory f;
  {
    Registry& r = registry();
    std::lock_guard lock(r.m);
    auto it = r.kinds.find(name);
    if (it != r.kinds.end()) f = it->second;
  }
  std::shared_ptr<Instrument> made;
  std::string why;
  if (f) {
    made = f(opts);
    if (!made) why = "the simulated device '" + name + "' refused the options of '" + target + "'";
  } else {
    made = make_device_from_file(name, &why);
    if (!made && why.empty())
      why = "no simulated instrument '" + name + "' on the bench (not registered, no device file " + name +
            ".simdev)";
  }
  if (!made) {
    if (error) *error = why;
    return nullptr;
  }
  std::lock_guard lock(m_);
  auto [it, inserted] = instruments_.emplace(target, made);
  return it->second;
}

void Bench::attach(const std::string& key, std::shared_ptr<Instrument> instrument) {
  std::lock_guard lock(m_);
  instruments_[key] = std::move(instrument);
  attached_.insert(key);
}

void Bench::detach(const std::string& key) {
  std::lock_guard lock(m_);
  instruments_.erase(key);
  attached_.erase(key);
}

std::shared_ptr<Instrument> Bench::find(const std::string& key) const {
  std::lock_guard lock(m_);
  auto it = instruments_.find(key);
  return it == instruments_.end() ? nullptr : it->second;
}

std::vector<std::string> Bench::keys() const {
  std::lock_guard lock(m_);
  std::vector<std::string> out;
  for (const auto& [k, v] : instruments_) out.push_back(k);
  return out;
}

void Bench::connect(const std::string& input, std::shared_ptr<SignalSource> source,
                    std::shared_ptr<SignalPath> path) {
  std::lock_guard lock(m_);
  wires_[input] = Wire{std::move(source), std::move(path)};
}

void Bench::disconnect(const std::string& input) {
  std::lock_guard lock(m_);
  wires_.erase(input);
}

RfSignal Bench::signal_at(const std::string& input) const {
  Wire w;
  {
    std::lock_guard lock(m_);
    auto it = wires_.find(input);
    if (it == wires_.end() || !it->second.source) return RfSignal{};
    w = it->second;
  }
  // The source is asked with the lock released. A non-finite loss leaves the power as given; 10
  // dBm through a 3 dB path reads 7 dBm.
  RfSignal s = w.source->signal();
  if (w.path) {
    double loss = w.path->loss_db(s.freq_mhz);
    if (std::isfinite(loss)) s.power_dbm -= loss;
  }
  return s;
}

void Bench::reset(bool simulated_time) {
  {
    std::lock_guard lock(m_);
    instruments_.clear();
    attached_.clear();
    shared_.clear();
    wires_.clear();
  }
  // The clock restarts only after the bench's lock is released.
  platform::clock::restart(simulated_time ? platform::clock::Mode::simulated : platform::clock::Mode::real);
}

double Bench::time() const { return platform::clock::now(); }

Bench& bench() {
  static Bench b;
  // This runs on the first call to bench(), which also covers a call made during static
  // initialization before registered_at_start has run.
  static const bool registered = (register_with_platform(), true);
  (void)registered;
  return b;
}

}  // namespace sim
