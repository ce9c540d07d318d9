/*
 * Adapts a shared Unit to the bench's Instrument interface, mapping the bench's serial, LAN and
 * GPIB ports onto the unit's. Each write goes to the unit under m_ and also feeds a transcript of
 * whole sent lines, each paired with the reply it produced. Reads return one queued reply line at
 * a time. register_devices installs a factory that builds the unit from bench options and
 * publishes it on the bench as "r7650".
 */
#include "r7650_instrument.h"

#include <cstdio>

#include "bench.h"

namespace sim::r7650 {
namespace {

// USB maps to no port, so write reports failed and read and clear do nothing for it.
std::optional<Port> unit_port(sim::Port p) {
  switch (p) {
    case sim::Port::serial: return Port::serial;
    case sim::Port::lan: return Port::lan;
    case sim::Port::gpib: return Port::gpib;
    case sim::Port::usb: return std::nullopt;  // the unit has no USB port
  }
  return std::nullopt;
}

}  // namespace

R7650Instrument::R7650Instrument(std::shared_ptr<Unit> unit) : unit_(std::move(unit)) {}

sim::WriteStatus R7650Instrument::write(sim::Port port, std::string_view bytes, bool end) {
  const auto p = unit_port(port);
  if (!p) return sim::WriteStatus::failed;
  std::lock_guard lock(m_);
  // A serial line that is gone takes nothing, from the write that it failed with on.
  const bool serial = *p == Port::serial;
  if (serial && unit_->unplugged()) return sim::WriteStatus::disconnected;
  // The queue length before the write marks where any reply produced by this write starts in
  // peek's text.
  const std::size_t before = unit_->pending(*p);
  unit_->write(bytes, *p);
  if (serial && unit_->unplugged()) return sim::WriteStatus::disconnected;
  // GPIB END ends a message; on the serial line and the socket only the line feed does.
  if (end && *p == Port::gpib) unit_->end_message(*p);
  // The transcript holds whole lines (and the bytes that made each), the reply (if any) beside
  // the last one.
  std::string& partial = partial_[static_cast<int>(*p)];
  partial.append(bytes.data(), bytes.size());
  bool any = false;
  std::size_t lf;
  // Takes the raw bytes and the length of their text part; a trailing carriage return is dropped
  // from the text only, so the raw bytes keep it.
  auto line_of = [&](std::string raw, std::size_t length) {
    std::string line = raw.substr(0, length);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    transcript_.sent(std::move(line), std::move(raw));
    any = true;
  };
  while ((lf = partial.find('\n')) != std::string::npos) {
    line_of(partial.substr(0, lf + 1), lf);
    partial.erase(0, lf + 1);
  }
  // Only GPIB END completes a line without a line feed, so "*IDN?" sent with END becomes a
  // transcript line at once.
  if (end && *p == Port::gpib && !partial.empty()) {
    const std::size_t length = partial.size();
    line_of(std::move(partial), length);
    partial.clear();
  }
  // A line feed that never comes stops the buffer growing; only the transcript loses those bytes,
  // because the unit has already received them.
  if (partial.size() > 4096) partial.clear();
  const std::size_t after = unit_->pending(*p);
  // A reply is logged only when this write completed a line and the queue grew; with before=0 and
  // a queue of "1\n", the text "1" is logged beside the raw "1\n".
  if (any && after > before) {
    std::string raw = unit_->peek(*p).substr(before);
    std::string text = raw;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    transcript_.replied(std::move(text), std::move(raw));
  }
  return sim::WriteStatus::ok;
}

std::optional<sim::Output> R7650Instrument::read(sim::Port port) {
  const auto p = unit_port(port);
  if (!p) return std::nullopt;
  // The unit's read_line takes its own lock, so no lock is taken here; a reply is handed out up to
  // and including its line feed.
  std::string line = unit_->read_line(static_cast<std::size_t>(-1), *p);
  if (line.empty()) return std::nullopt;
  return sim::Output{std::move(line), true};
}

void R7650Instrument::clear(sim::Port port) {
  const auto p = unit_port(port);
  if (!p) return;
  std::lock_guard lock(m_);
  unit_->clear(*p);
  partial_[static_cast<int>(*p)].clear();
  transcript_.add("<device clear>", std::nullopt);
}

std::shared_ptr<R7650Instrument> make_instrument(const sim::Options& options, std::string* error) {
  UnitConfig cfg;
  for (const auto& [key, value] : options) {
    if (!apply_option(cfg, key, value, error)) return nullptr;
  }
  return std::make_shared<R7650Instrument>(std::make_shared<Unit>(cfg));
}

void register_devices() {
  sim::register_device("r7650", [](const sim::Options& options) -> std::shared_ptr<sim::Instrument> {
    std::string why;
    auto inst = make_instrument(options, &why);
    if (!inst) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return nullptr;
    }
    // Publishing the unit lets bench set-up code cable its RF output and trigger input.
    sim::bench().put<Unit>("r7650", inst->shared_unit());
    return inst;
  });
}

}  // namespace sim::r7650
