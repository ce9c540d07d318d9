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

struct Registry {
  std::mutex m;
  std::map<std::string, Factory> factories;
  std::set<std::string> warned;
  Delivery delivery;
};

Registry& registry() {
  static Registry r;
  return r;
}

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

// The environment's seed for pieces (LIBGPIB_SIM_FTDI_PIECES), if it names one.
std::optional<std::uint32_t> pieces_from_environment() {
  const char* e = std::getenv("LIBGPIB_SIM_FTDI_PIECES");
  if (e == nullptr || *e == '\0') return std::nullopt;
  auto seed = platform::text::parse_int(e, 0, 0xFFFFFFFFLL);
  if (!seed) {
    static bool told = false;
    if (!told)
      std::fprintf(stderr, "ftd2xx: LIBGPIB_SIM_FTDI_PIECES '%s' is no seed (a whole number); answers go whole\n", e);
    told = true;
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*seed);
}

class SimLink : public Link {
 public:
  SimLink(std::shared_ptr<Device> d, const Delivery& how)
      : dev_(std::move(d)), pieces_(how.pieces), cutter_(how.seed, how.max_pause_s) {}
  FT_STATUS send(std::span<const std::uint8_t> bytes) override {
    if (!dev_->attached()) return FT_IO_ERROR;
    dev_->receive(bytes);
    return FT_OK;
  }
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
  void schedule(const std::vector<std::uint8_t>& got) {
    if (got.empty()) return;
    // After what is still on its way, never before.
    double t = std::max(platform::clock::now(), pending_.empty() ? 0.0 : pending_.back().due);
    if (!pieces_) {
      for (std::uint8_t b : got) pending_.push_back({b, t});
      return;
    }
    std::size_t at = 0;
    for (const PieceCutter::Piece& p : cutter_.cut(got.size())) {
      t += p.pause_s;
      for (std::size_t i = 0; i < p.bytes; ++i) pending_.push_back({got[at++], t});
    }
  }

  std::shared_ptr<Device> dev_;
  bool pieces_;
  PieceCutter cutter_;
  std::deque<Due> pending_;
};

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
    return std::make_unique<SimLink>(std::move(dev), delivery());
  };
  return {std::move(l)};
}

}  // namespace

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

PieceCutter::PieceCutter(std::uint32_t seed, double max_pause_s) : rng_(seed), max_pause_s_(max_pause_s) {}

std::vector<PieceCutter::Piece> PieceCutter::cut(std::size_t n) {
  // From the generator's own words (the same on every standard library), not a distribution's.
  auto pause = [this] { return max_pause_s_ * (0.1 + 0.9 * (static_cast<double>(rng_()) / 4294967296.0)); };
  std::vector<Piece> out;
  Piece p{0, 0.0};
  for (std::size_t i = 0; i < n; ++i) {
    ++p.bytes;
    if (i + 1 < n && (rng_() & 1u) != 0) {
      out.push_back(p);
      p = Piece{0, pause()};
    }
  }
  if (p.bytes > 0) out.push_back(p);
  return out;
}

void set_delivery(const Delivery& d) {
  Registry& r = registry();
  std::lock_guard lock(r.m);
  r.delivery = d;
}

Delivery delivery() {
  Delivery d;
  {
    Registry& r = registry();
    std::lock_guard lock(r.m);
    d = r.delivery;
  }
  if (auto seed = pieces_from_environment()) {
    d.pieces = true;
    d.seed = *seed;
  }
  return d;
}

void register_lister() { platform::ftd2xx::register_scheme("sim", list_device); }

}  // namespace sim::ftdi
