// The VISA layer's "sim" scheme: sessions reach a stand-in of the simulated bench in process.
#include "visa_sim.h"

#include <algorithm>

#include "bench.h"
#include "clock.h"
#include "transport.h"

namespace sim::visa {
namespace {

using platform::visa::Chunk;
using platform::visa::Interface;
using platform::visa::IoSettings;
using platform::visa::Opened;
using platform::visa::Resource;
using platform::visa::Target;
using platform::visa::Transport;

sim::Port port_of(const Resource& r) {
  switch (r.intf) {
    case Interface::gpib: return sim::Port::gpib;
    case Interface::usb: return sim::Port::usb;
    case Interface::asrl: return sim::Port::serial;
    case Interface::tcpip: return sim::Port::lan;
  }
  return sim::Port::gpib;
}

class SimTransport : public Transport {
 public:
  SimTransport(std::shared_ptr<sim::Instrument> inst, sim::Port port) : inst_(std::move(inst)), port_(port) {}

  ViStatus write(std::string_view bytes, bool end, std::size_t* written, const IoSettings&) override {
    *written = 0;
    if (!inst_->connected()) return VI_ERROR_CONN_LOST;
    if (port_ == sim::Port::gpib || port_ == sim::Port::usb) {
      // A new message makes the instrument drop a reply the host did not read to its end.
      rest_.reset();
      while (inst_->read(port_)) {
      }
    }
    switch (inst_->write(port_, bytes, end)) {
      case sim::WriteStatus::ok: *written = bytes.size(); return VI_SUCCESS;
      case sim::WriteStatus::failed: return VI_ERROR_IO;
      case sim::WriteStatus::disconnected: return VI_ERROR_CONN_LOST;
    }
    return VI_ERROR_IO;
  }

  ViStatus read(std::deque<Chunk>& in, std::size_t wanted, ViUInt32 timeout_ms, const IoSettings&) override {
    if (!inst_->connected()) return VI_ERROR_CONN_LOST;
    if (!rest_) rest_ = inst_->read(port_);
    if (rest_) {
      // Hand over what was asked for; the rest stays with the instrument.
      std::size_t n = std::min(wanted == 0 ? std::size_t{1} : wanted, rest_->bytes.size());
      if (n >= rest_->bytes.size()) {
        in.push_back(Chunk{std::move(rest_->bytes), rest_->end});
        rest_.reset();
      } else {
        in.push_back(Chunk{rest_->bytes.substr(0, n), false});
        rest_->bytes.erase(0, n);
      }
      return VI_SUCCESS;
    }
    // Nothing to say: the whole time-out passes on the program clock. An infinite time-out
    // would never end; it gives up at once instead.
    if (timeout_ms != VI_TMO_INFINITE) platform::clock::spend(timeout_ms / 1000.0);
    return VI_ERROR_TMO;
  }

  ViStatus clear() override {
    if (!inst_->connected()) return VI_ERROR_CONN_LOST;
    rest_.reset();
    inst_->clear(port_);
    return VI_SUCCESS;
  }

  ViStatus gpib_ren(ViUInt16 mode) override {
    if (!inst_->connected()) return VI_ERROR_CONN_LOST;
    inst_->remote(mode);
    return VI_SUCCESS;
  }

  ViStatus gpib_ifc() override {
    inst_->interface_clear();
    return VI_SUCCESS;
  }

  bool virtual_time() const override { return true; }

 private:
  std::shared_ptr<sim::Instrument> inst_;
  sim::Port port_;
  std::optional<sim::Output> rest_;  // an output partly read
};

Opened open_bench(const Resource& r, const Target& t, const IoSettings&) {
  Opened o;
  std::string why;
  auto inst = sim::bench().instrument(t.device, &why);
  if (!inst) {
    o.status = VI_ERROR_RSRC_NFOUND;
    o.detail = why;
    return o;
  }
  if (!inst->connected()) {
    o.status = VI_ERROR_RSRC_NFOUND;
    o.detail = "the simulated instrument does not answer (connection dropped)";
    return o;
  }
  o.transport = std::make_unique<SimTransport>(std::move(inst), port_of(r));
  return o;
}

}  // namespace

void register_transport() { platform::visa::register_scheme("sim", open_bench); }

}  // namespace sim::visa
