// Simulated FTDI devices in process, found by name.
#include "ftdi_sim.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "clock.h"
#include "ftd2xx_devices.h"
#include "text.h"

namespace sim::ftdi {
namespace {

using platform::ftd2xx::Link;
using platform::ftd2xx::Listed;
using platform::ftd2xx::Target;

// A single process-wide registry guarded by m. warned holds names already reported as missing, so
// each is told once until registered again. pieces holds what set_pieces stored.
struct Registry {
  std::mutex m;
  std::map<std::string, Factory> factories;
  std::set<std::string> warned;
  std::optional<sim::Pieces> pieces;
};

Registry& registry() {
  static Registry r;
  return r;
}

// The factory is copied under the lock and called after it is released. An empty factory yields
// null.
std::shared_ptr<Device> make(const std::string& name) {
  Factory f;
  {
    Registry& r = registry();
    std::lock_guard lock(r.m);
    auto it = r.factories.find(name);
    if (it == r.factories.end()) {
      if (r.warned.insert(name).second)
        std::fprintf(stderr, "ftd2xx: no simulated device '%s' is registered\n", name.c_str());
      return nullptr;
    }
    f = it->second;
  }
  return f ? f() : nullptr;
}

// The environment's pieces (LIBGPIB_SIM_FTDI_PIECES), if it names them.
std::optional<sim::Pieces> pieces_from_environment() {
  // Read again on each pieces() call. A bad value is reported once per process and yields nothing,
  // so pieces() falls back to what set_pieces stored.
  const char* e = std::getenv("LIBGPIB_SIM_FTDI_PIECES");
  if (e == nullptr || *e == '\0') return std::nullopt;
  sim::Pieces p;
  std::string why;
  if (!sim::parse_pieces(e, &p, &why, sim::kUsbChipPauseUs)) {
    static bool told = false;
    if (!told) std::fprintf(stderr, "ftd2xx: LIBGPIB_SIM_FTDI_PIECES '%s': %s; answers go whole\n", e, why.c_str());
    told = true;
    return std::nullopt;
  }
  return p;
}

class SimLink : public Link {
 public:
  SimLink(std::shared_ptr<Device> d, const std::optional<sim::Pieces>& pieces)
      : dev_(std::move(d)), pieces_(pieces.has_value()), cutter_(pieces.value_or(sim::Pieces{})) {}
  FT_STATUS send(std::span<const std::uint8_t> bytes) override {
    if (!dev_->attached()) return FT_IO_ERROR;
    dev_->receive(bytes);
    return FT_OK;
  }
  // The time argument is unused. Only bytes whose due time has passed are returned, so a pause
  // holds later bytes for a later fetch. After detachment, bytes still pending keep arriving until
  // none are left.
  FT_STATUS fetch(std::vector<std::uint8_t>& out, double) override {
    // What is on its way still arrives after the device is gone.
    if (!dev_->attached() && pending_.empty()) return FT_IO_ERROR;
    if (dev_->attached()) schedule(dev_->take_output());
    const double now = platform::clock::now();
    while (!pending_.empty() && pending_.front().due <= now) {
      out.push_back(pending_.front().byte);
      pending_.pop_front();
    }
    return FT_OK;
  }
  FT_STATUS program(const FT_PROGRAM_DATA& data) override { return dev_->program(data); }

 private:
  struct Due {
    std::uint8_t byte;
    double due;  // platform clock
  };
  // Whole delivery gives every byte one due time. With pieces, the pauses add up from t: pieces of
  // 3 and 2 bytes with pauses of 100 and 50 µs at t=0 come due at 0.0001 s and 0.00015 s.
  void schedule(const std::vector<std::uint8_t>& got) {
    if (got.empty()) return;
    // After what is still on its way, never before.
    double t = std::max(platform::clock::now(), pending_.empty() ? 0.0 : pending_.back().due);
    if (!pieces_) {
      for (std::uint8_t b : got) pending_.push_back({b, t});
      return;
    }
    std::size_t at = 0;
    for (const sim::PieceCutter::Piece& p : cutter_.cut(got.size())) {
      t += 1e-6 * p.pause_us;
      for (std::size_t i = 0; i < p.bytes; ++i) pending_.push_back({got[at++], t});
    }
  }

  std::shared_ptr<Device> dev_;
  bool pieces_;
  sim::PieceCutter cutter_;
  std::deque<Due> pending_;
};

// The device is made here only to test attachment and read its names. Opening calls the factory
// again by name, and the link takes the pieces setting in force at that moment.
std::vector<Listed> list_device(const Target& t) {
  std::shared_ptr<Device> d = make(t.name);
  if (!d || !d->attached()) return {};
  Listed l;
  l.description = d->description();
  l.serial_number = d->serial_number();
  l.key = "sim:" + t.name;
  std::string name = t.name;
  l.open = [name](FT_STATUS* st) -> std::unique_ptr<Link> {
    std::shared_ptr<Device> dev = make(name);
    if (!dev || !dev->attached()) {
      *st = FT_DEVICE_NOT_FOUND;
      return nullptr;
    }
    *st = FT_OK;
    return std::make_unique<SimLink>(std::move(dev), pieces());
  };
  return {std::move(l)};
}

}  // namespace

// Replaces any factory already under the name. Erasing it from warned lets a later miss be
// reported again.
void register_device(const std::string& name, Factory factory) {
  register_lister();  // a program that names its own devices need not touch the bench first
  Registry& r = registry();
  std::lock_guard lock(r.m);
  r.factories[name] = std::move(factory);
  r.warned.erase(name);
}

void unregister_device(const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.m);
  r.factories.erase(name);
}

bool device_registered(const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.m);
  return r.factories.count(name) != 0;
}

void set_pieces(const std::optional<sim::Pieces>& p) {
  Registry& r = registry();
  std::lock_guard lock(r.m);
  r.pieces = p;
}

// The environment's setting, when valid, overrides set_pieces on every call.
std::optional<sim::Pieces> pieces() {
  if (auto p = pieces_from_environment()) return p;
  Registry& r = registry();
  std::lock_guard lock(r.m);
  return r.pieces;
}

void register_lister() { platform::ftd2xx::register_scheme("sim", list_device); }

}  // namespace sim::ftdi
