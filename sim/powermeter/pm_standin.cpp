#include "pm_standin.h"

#include "clock.h"
#include "faults.h"
#include "text.h"

namespace sim::powermeter {

// Makes one input for every slot up to kMaxChannels, named PREFIX.ch1, PREFIX.ch2 and so on, even
// when the model has fewer channels. The unique_ptrs keep each input at a fixed address while the
// meter holds a raw pointer to it.
MeterStandIn::MeterStandIn(const MeterConfig& cfg, std::string input_prefix) : meter_(cfg) {
  for (int n = 1; n <= kMaxChannels; ++n) {
    inputs_.push_back(std::make_unique<BenchInput>(input_prefix + ".ch" + std::to_string(n)));
    meter_.connect(n, inputs_.back().get());
  }
}

std::string MeterStandIn::name() const { return "power meter " + std::string(meter_.model().key); }

const std::string& MeterStandIn::input(int channel) const {
  // Channels outside 1..kMaxChannels get this static empty string, so the returned reference never
  // dangles.
  static const std::string none;
  return channel >= 1 && channel <= kMaxChannels ? inputs_[static_cast<std::size_t>(channel - 1)]->name() : none;
}

void MeterStandIn::run(const std::string& raw, std::size_t length) {
  // raw is the whole line including any line feed; length cuts the command off before it, and
  // blanks are stripped.
  std::string c = strip_blanks(raw.substr(0, length));
  // The bytes of a blank line go with the next command's.
  unused_bytes_ += raw;
  if (c.empty()) return;
  meter_.write(c);
  // The exchange starts unanswered and takes every byte written since the last command. The
  // moved-from buffer is cleared explicitly, since its contents after a move are unspecified.
  sim::Exchange e{c, {}, false, std::move(unused_bytes_)};
  unused_bytes_.clear();
  // PowerMeter::write appends exactly one transcript entry per message, so back() is this
  // command's. Its reply is stored both as text and with the family terminator, as the bytes the
  // host would read.
  if (const auto& reply = meter_.transcript().back().reply) {
    e.reply = *reply;
    e.reply_bytes = *reply + std::string(meter_.family().terminator);
    e.answered = true;
  }
  transcript_.add(std::move(e));
  // Hand new damage events to the bench.
  const auto& d = meter_.damage_events();
  // damage_seen_ counts the meter's events already handed on; only the tail past it is copied, so
  // each event reaches the log once.
  if (d.size() > damage_seen_) {
    auto log = damage_log();
    std::lock_guard lock(log->m);
    log->events.insert(log->events.end(), d.begin() + static_cast<std::ptrdiff_t>(damage_seen_), d.end());
    damage_seen_ = d.size();
  }
}

WriteStatus MeterStandIn::write(Port, std::string_view bytes, bool end) {
  std::lock_guard lock(m_);
  partial_.append(bytes);
  std::size_t nl;
  // Example: writing "*RST\n*I" runs "*RST" and keeps "*I" in partial_ until a later line feed or
  // end.
  while ((nl = partial_.find('\n')) != std::string::npos) {
    std::string line = partial_.substr(0, nl + 1);
    partial_.erase(0, nl + 1);
    run(line, nl);
  }
  // On END, whatever remains is run as a last line, possibly empty, so a message without a
  // trailing line feed still executes.
  if (end) {
    std::string line;
    line.swap(partial_);
    run(line, line.size());
  }
  return WriteStatus::ok;
}

std::optional<Output> MeterStandIn::read(Port) {
  std::lock_guard lock(m_);
  // With nothing queued the read returns empty at once, without spending clock time.
  if (!meter_.reply_pending()) return std::nullopt;
  // A busy meter answers late: the host's read waits for it on the clock.
  double now = platform::clock::now();
  if (meter_.reply_ready_at() > now) platform::clock::spend(meter_.reply_ready_at() - now);
  return Output{meter_.take_reply(), true};
}

void MeterStandIn::clear(Port) {
  // Drops half-written input along with the meter's queued replies and busy time; settings and
  // errors stay.
  std::lock_guard lock(m_);
  partial_.clear();
  unused_bytes_.clear();
  meter_.device_clear();
  transcript_.add("<device clear>", std::nullopt);
}

void MeterStandIn::interface_clear() {
  std::lock_guard lock(m_);
  partial_.clear();
  unused_bytes_.clear();
  transcript_.add("<interface clear>", std::nullopt);
}

void MeterStandIn::remote(int mode) {
  std::lock_guard lock(m_);
  // The mode is only recorded; the meter's state does not change.
  transcript_.add("<remote " + std::to_string(mode) + ">", std::nullopt);
}

std::string default_sensor(int type) {
  // Keyed by the family type number; any type not listed gets the E9300A.
  switch (type) {
    case 1000: return "NRP-Z21";
    case 8652: return "80301A";
    case 2438: return "MA2472D";
    case 4532: return "57540";
    default: return "E9300A";
  }
}

bool apply_options(const sim::Options& options, MeterConfig& cfg, std::string* input_prefix, std::string* error) {
  // Works on a copy and assigns cfg only on success, so a rejected option leaves cfg unchanged.
  // input_prefix, however, may already have been set by then.
  MeterConfig out = cfg;
  std::string text;
  // The model first, so that the sensors given with it are not replaced by its usual one.
  if (auto it = options.find("model"); it != options.end()) {
    if (!parse_meter_options("model=" + it->second, out, error)) return false;
    const MeterModel* m = find_model(out.model);
    // All four sensor slots are replaced: the model's usual sensor goes on channel 1 and the
    // others are emptied. find_model cannot be null here because parse_meter_options accepted the
    // name.
    out.sensors = {default_sensor(m->type), "", "", ""};
  }
  for (const auto& [k, v] : options) {
    if (k == "model") continue;
    if (k == "input") {
      if (v.empty()) {
        if (error) *error = "power-meter option input= needs a name";
        return false;
      }
      if (input_prefix) *input_prefix = v;
      continue;
    }
    // parse_meter_options splits on blanks, commas and semicolons, so a value containing one would
    // become extra tokens. For example, sensor1=a,b would be read as two options.
    if (v.find_first_of(" \t,;=") != std::string::npos) {
      if (error) *error = "bad value in power-meter option '" + k + "=" + v + "'";
      return false;
    }
    // Remaining options are rebuilt as "k=v " text; keys are checked, case-insensitively, by
    // parse_meter_options.
    text += k + "=" + v + " ";
  }
  if (!parse_meter_options(text, out, error)) return false;
  const MeterModel* m = find_model(out.model);
  // A sensor named on a channel the model lacks is rejected. For example, a one-channel model with
  // sensor2 set fails with "... has no channel 2".
  for (int n = m->channels + 1; n <= kMaxChannels; ++n)
    if (!out.sensors[static_cast<std::size_t>(n - 1)].empty()) {
      if (error) *error = out.model + " has no channel " + std::to_string(n);
      return false;
    }
  cfg = out;
  return true;
}

namespace {

std::shared_ptr<Instrument> make(MeterConfig cfg, const sim::Options& options) {
  // The error text is discarded; the caller sees only a null instrument.
  std::string prefix = "pm", error;
  if (!apply_options(options, cfg, &prefix, &error)) return nullptr;
  return std::make_shared<MeterStandIn>(cfg, prefix);
}

}  // namespace

void register_devices() {
  // Each per-model lambda captures its own base by value, so the kinds don't share configuration.
  sim::register_device("powermeter", [](const sim::Options& o) { return make(default_station_meter(), o); });
  for (const MeterModel& m : meter_models()) {
    MeterConfig base = default_station_meter();
    base.model = std::string(m.key);
    base.sensors = {default_sensor(m.type), "", "", ""};
    sim::register_device(platform::text::lower(m.key), [base](const sim::Options& o) { return make(base, o); });
  }
}

PowerMeter* meter_of(sim::Instrument* instrument) {
  // Unwraps a single FaultyInstrument layer before the cast.
  if (auto* f = dynamic_cast<sim::FaultyInstrument*>(instrument)) instrument = &f->inner();
  auto* s = dynamic_cast<MeterStandIn*>(instrument);
  return s ? &s->meter() : nullptr;
}

void cable_to_meter(std::shared_ptr<SignalSource> source, double pad_db, int channel, const std::string& input_prefix) {
  sim::bench().connect(input_prefix + ".ch" + std::to_string(channel), std::move(source),
                       std::make_shared<FixedLoss>(pad_db));
}

std::shared_ptr<DamageLog> damage_log() {
  // Made and stored on first use, so every later caller shares the same log.
  auto log = sim::bench().get<DamageLog>("damage");
  if (!log) {
    log = std::make_shared<DamageLog>();
    sim::bench().put("damage", log);
  }
  return log;
}

}  // namespace sim::powermeter
