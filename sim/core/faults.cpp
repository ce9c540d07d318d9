#include "faults.h"

namespace sim {

const char* fault_name(Fault f) {
  switch (f) {
    case Fault::none: return "none";
    case Fault::silent: return "silent";
    case Fault::garbage: return "garbage";
    case Fault::fail_write: return "fail_write";
    case Fault::drop_connection: return "drop_connection";
    case Fault::short_block: return "short_block";
  }
  return "?";
}

FaultyInstrument::FaultyInstrument(std::shared_ptr<Instrument> inner) : WrappedInstrument(std::move(inner)) {}

void FaultyInstrument::inject(Fault f, int after_writes) {
  if (after_writes <= 0) {
    active_ = f;
    armed_ = Fault::none;
    countdown_ = 0;
  } else {
    armed_ = f;
    countdown_ = after_writes;
  }
}

void FaultyInstrument::heal() {
  active_ = armed_ = Fault::none;
  countdown_ = 0;
}

Fault FaultyInstrument::fault() const { return active_; }

void FaultyInstrument::set_garbage(std::string bytes) { garbage_ = std::move(bytes); }

void FaultyInstrument::set_short_block(std::size_t keep) { keep_ = keep; }

void FaultyInstrument::count_write() {
  if (armed_ != Fault::none && countdown_ <= 0) {
    active_ = armed_;
    armed_ = Fault::none;
  }
}

WriteStatus FaultyInstrument::write(Port port, std::string_view bytes, bool end) {
  count_write();
  if (armed_ != Fault::none) --countdown_;
  WriteStatus st;
  switch (active_) {
    case Fault::fail_write: st = WriteStatus::failed; break;
    case Fault::drop_connection: st = WriteStatus::disconnected; break;
    default: st = inner_->write(port, bytes, end); break;
  }
  return st;
}

std::optional<Output> FaultyInstrument::read(Port port) {
  if (active_ == Fault::drop_connection) return std::nullopt;
  std::optional<Output> o = inner_->read(port);
  if (!o) return o;
  switch (active_) {
    case Fault::silent:
      // Heard but never answered: drop everything it wanted to say.
      while (inner_->read(port)) {
      }
      return std::nullopt;
    case Fault::garbage: return Output{garbage_, true};
    case Fault::short_block:
      if (!o->bytes.empty() && o->bytes[0] == '#') {
        std::size_t keep = keep_ == static_cast<std::size_t>(-1) ? o->bytes.size() / 2 : keep_;
        if (keep < o->bytes.size()) o->bytes.resize(keep);
        o->end = true;
      }
      return o;
    default: return o;
  }
}

bool FaultyInstrument::connected() const {
  return active_ != Fault::drop_connection && inner_->connected();
}

void FaultyInstrument::clear(Port port) {
  if (active_ == Fault::drop_connection) return;
  inner_->clear(port);
}

std::shared_ptr<Instrument> with_fault_option(std::shared_ptr<Instrument> inner, const Options& options) {
  auto it = options.find("fault");
  if (it == options.end()) return inner;
  auto f = std::make_shared<FaultyInstrument>(std::move(inner));
  if (it->second == "silent") f->inject(Fault::silent);
  else if (it->second == "garbage") f->inject(Fault::garbage);
  else return nullptr;
  return f;
}

}  // namespace sim
