// Simulated FTDI devices in process, found by name.
#include "ftdi_sim.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "ftd2xx_devices.h"

namespace sim::ftdi {
namespace {

using platform::ftd2xx::Link;
using platform::ftd2xx::Listed;
using platform::ftd2xx::Target;

struct Registry {
  std::mutex m;
  std::map<std::string, Factory> factories;
  std::set<std::string> warned;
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

class SimLink : public Link {
 public:
  explicit SimLink(std::shared_ptr<Device> d) : dev_(std::move(d)) {}
  FT_STATUS send(std::span<const std::uint8_t> bytes) override {
    if (!dev_->attached()) return FT_IO_ERROR;
    dev_->receive(bytes);
    return FT_OK;
  }
  FT_STATUS fetch(std::vector<std::uint8_t>& out, double) override {
    if (!dev_->attached()) return FT_IO_ERROR;
    std::vector<std::uint8_t> got = dev_->take_output();
    out.insert(out.end(), got.begin(), got.end());
    return FT_OK;
  }
  FT_STATUS program(const FT_PROGRAM_DATA& data) override { return dev_->program(data); }

 private:
  std::shared_ptr<Device> dev_;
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
    return std::make_unique<SimLink>(std::move(dev));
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

void register_lister() { platform::ftd2xx::register_scheme("sim", list_device); }

}  // namespace sim::ftdi
