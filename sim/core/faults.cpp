#include "faults.h"

#include <algorithm>

#include "clock.h"
#include "text.h"

namespace sim {
namespace {

// A due time that the program clock has reached (the clock may have been advanced to it in
// steps that do not add up exactly).
bool reached(double due) { return due <= platform::clock::now() + 1e-9; }

}  // namespace

// Values outside the enum fall through to "?".
const char* fault_name(Fault f) {
  switch (f) {
    case Fault::none: return "none";
    case Fault::silent: return "silent";
    case Fault::garbage: return "garbage";
    case Fault::fail_write: return "fail_write";
    case Fault::drop_connection: return "drop_connection";
    case Fault::short_block: return "short_block";
    case Fault::stream: return "stream";
  }
  return "?";
}

FaultyInstrument::FaultyInstrument(std::shared_ptr<Instrument> inner) : WrappedInstrument(std::move(inner)) {}

// Choosing the stream fault resets streaming_, so the stream starts again after the answer to the
// first write in effect.
void FaultyInstrument::inject(Fault f, int after_writes) {
  std::lock_guard lock(m_);
  if (f == Fault::stream) streaming_ = false;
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
  std::lock_guard lock(m_);
  active_ = armed_ = Fault::none;
  streaming_ = false;
  countdown_ = 0;
  answer_after_ = 0.0;
  late_.clear();
}

Fault FaultyInstrument::fault() const {
  std::lock_guard lock(m_);
  return active_;
}

void FaultyInstrument::set_garbage(std::string bytes) {
  std::lock_guard lock(m_);
  garbage_ = std::move(bytes);
}

void FaultyInstrument::set_short_block(std::size_t keep) {
  std::lock_guard lock(m_);
  keep_ = keep;
}

void FaultyInstrument::set_stream(std::string bytes, double every_s, bool end) {
  std::lock_guard lock(m_);
  stream_bytes_ = std::move(bytes);
  // The floor of a microsecond keeps stream_next_ advancing on each piece; a zero or negative
  // period would not.
  stream_every_ = std::max(every_s, 1e-6);
  stream_end_ = end;
}

void FaultyInstrument::answer_after(double seconds) {
  std::lock_guard lock(m_);
  answer_after_ = std::max(seconds, 0.0);
}

// nth counts from the answers given so far. With answers_ at 3 and nth 2, the key is 5, which
// collect looks up when the fifth answer comes. An nth below 1 is ignored.
void FaultyInstrument::delay_answer(int nth, double seconds) {
  std::lock_guard lock(m_);
  if (nth >= 1) late_[answers_ + nth] = std::max(seconds, 0.0);
}

// Runs with m_ held, before write decrements. After inject(garbage, 2), write 1 sees 2 and leaves
// 1, and write 2 sees 1 and leaves 0. Write 3 then activates garbage, so the fault starts on the
// third write.
void FaultyInstrument::count_write() {
  if (armed_ != Fault::none && countdown_ <= 0) {
    active_ = armed_;
    armed_ = Fault::none;
  }
}

// While false, reads pass straight through. The last test keeps queued outputs draining after
// heal, which leaves timed_ as it is.
bool FaultyInstrument::timing() const {
  return answer_after_ > 0.0 || !late_.empty() || active_ == Fault::stream ||
         std::any_of(timed_.begin(), timed_.end(), [](const auto& q) { return !q.second.empty(); });
}

// Only the first output drained after a write counts as an answer and takes a delay; the rest of
// that answer share it. last_due_ keeps order. A 10 s answer written at t=0 is due at 10, and an
// undelayed one written at t=1 is due at max(1, 10) = 10, never before it.
void FaultyInstrument::collect(Port port, bool answer) {
  const double now = platform::clock::now();
  double delay = 0.0;
  bool first = true;
  while (std::optional<Output> o = inner_->read(port)) {
    if (first && answer) {
      ++answers_;
      auto it = late_.find(answers_);
      delay = it == late_.end() ? answer_after_ : it->second;
      if (it != late_.end()) late_.erase(it);
    }
    first = false;
    double& last = last_due_[port];
    last = std::max(now + delay, last);
    timed_[port].push_back(Timed{std::move(*o), last});
  }
}

// Called with m_ held. stream_next_ moves one period per piece, so a reader that falls behind gets
// the missed pieces one per call.
std::optional<Output> FaultyInstrument::next(Port port) {
  if (!timing()) return inner_->read(port);
  collect(port, false);
  auto& q = timed_[port];
  // Whichever is due first: the next answer, or the stream's next piece.
  const bool stream = active_ == Fault::stream && streaming_ && port == stream_port_;
  // On a tie the queued answer goes first, because the test is strict.
  if (stream && reached(stream_next_) && (q.empty() || stream_next_ < q.front().due)) {
    stream_next_ += stream_every_;
    return Output{stream_bytes_, stream_end_};
  }
  if (q.empty() || !reached(q.front().due)) return std::nullopt;
  Output o = std::move(q.front().out);
  q.pop_front();
  return o;
}

WriteStatus FaultyInstrument::write(Port port, std::string_view bytes, bool end) {
  std::lock_guard lock(m_);
  count_write();
  if (armed_ != Fault::none) --countdown_;
  WriteStatus st;
  switch (active_) {
    case Fault::fail_write: st = WriteStatus::failed; break;
    case Fault::drop_connection: st = WriteStatus::disconnected; break;
    default: st = inner_->write(port, bytes, end); break;
  }
  if (timing()) collect(port, true);
  if (active_ == Fault::stream && !streaming_) {
    // It begins after the answer to this write.
    streaming_ = true;
    stream_port_ = port;
    // The first piece goes one period after both now and the last queued due time, so this write's
    // answer comes before it.
    stream_next_ = std::max(platform::clock::now(), last_due_[port]) + stream_every_;
  }
  return st;
}

std::optional<Output> FaultyInstrument::read(Port port) {
  std::lock_guard lock(m_);
  if (active_ == Fault::drop_connection) return std::nullopt;
  std::optional<Output> o = next(port);
  if (!o) return o;
  switch (active_) {
    case Fault::silent:
      // Heard but never answered: drop everything it wanted to say.
      timed_[port].clear();
      while (inner_->read(port)) {
      }
      return std::nullopt;
    // Each output read is consumed and replaced by the same garbage bytes.
    case Fault::garbage: return Output{garbage_, true};
    case Fault::short_block:
      if (!o->bytes.empty() && o->bytes[0] == '#') {
        // keep_ of -1 means half: a 10-byte block keeps 5. END is set on any block, cut or not.
        std::size_t keep = keep_ == static_cast<std::size_t>(-1) ? o->bytes.size() / 2 : keep_;
        if (keep < o->bytes.size()) o->bytes.resize(keep);
        o->end = true;
      }
      return o;
    default: return o;
  }
}

std::optional<double> FaultyInstrument::output_due(Port port) {
  std::lock_guard lock(m_);
  if (active_ == Fault::drop_connection || active_ == Fault::silent) return std::nullopt;
  if (!timing()) return inner_->output_due(port);
  collect(port, false);
  const auto& q = timed_[port];
  const bool stream = active_ == Fault::stream && streaming_ && port == stream_port_;
  // With a stream running, whichever comes earlier, the next piece or the queued answer.
  if (!q.empty()) return stream ? std::min(stream_next_, q.front().due) : q.front().due;
  if (stream) return stream_next_;
  return inner_->output_due(port);
}

bool FaultyInstrument::connected() const {
  std::lock_guard lock(m_);
  return active_ != Fault::drop_connection && inner_->connected();
}

void FaultyInstrument::clear(Port port) {
  std::lock_guard lock(m_);
  if (active_ == Fault::drop_connection) return;
  // What it had not said yet goes with the rest of its output.
  timed_[port].clear();
  // Resetting last_due_ stops later answers from being held behind answers that were cleared.
  last_due_[port] = 0.0;
  inner_->clear(port);
}

// Stray options are checked before the absent-fault case, so late=5 alone yields null. The number
// helper gives the fallback when a key is absent, and nothing when the value fails to parse or
// lies outside [lo, hi].
std::shared_ptr<Instrument> with_fault_option(std::shared_ptr<Instrument> inner, const Options& options) {
  auto it = options.find("fault");
  const std::string fault = it == options.end() ? "" : it->second;
  // A fault's own options, given without it, are a mistake.
  const auto given = [&](const char* key) { return options.count(key) != 0; };
  if ((fault != "late" && (given("late") || given("answer"))) ||
      (fault != "stream" && (given("every") || given("piece"))))
    return nullptr;
  if (it == options.end()) return inner;
  auto number = [&](const char* key, double fallback, double lo, double hi) -> std::optional<double> {
    auto k = options.find(key);
    if (k == options.end()) return fallback;
    const std::optional<double> v = platform::text::parse_number(k->second);
    if (!v || *v < lo || *v > hi) return std::nullopt;
    return v;
  };
  auto f = std::make_shared<FaultyInstrument>(std::move(inner));
  if (it->second == "silent") {
    f->inject(Fault::silent);
  } else if (it->second == "garbage") {
    f->inject(Fault::garbage);
  } else if (it->second == "late") {
    const auto late = number("late", 10.0, 0.0, 86400.0);
    const auto nth = number("answer", 1.0, 1.0, 1e9);
    // The answer count must be whole: 2.5 is rejected.
    if (!late || !nth || *nth != static_cast<double>(static_cast<long>(*nth))) return nullptr;
    f->delay_answer(static_cast<int>(*nth), *late);
  } else if (it->second == "stream") {
    const auto every = number("every", 0.001, 1e-6, 3600.0);
    auto piece = options.find("piece");
    const std::string kind = piece == options.end() ? "lf" : piece->second;
    if (!every || (kind != "lf" && kind != "bytes")) return nullptr;
    f->set_stream(kind == "lf" ? "ab\n" : "ab", *every, kind == "lf");
    f->inject(Fault::stream);
  } else {
    return nullptr;
  }
  return f;
}

}  // namespace sim
