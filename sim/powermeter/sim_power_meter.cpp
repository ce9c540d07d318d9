/*
 * Simulates RF power meters of several families. For SCPI families, host messages go through an
 * interpreter; native families match each command against the family's patterns in order. Both
 * paths end in execute, which changes channel state and may queue a reply. Each reply carries a
 * ready time taken from busy_until_, which resets, zeroing, calibration and readings push forward,
 * so host reads wait on the shared clock. A reading follows incident power from the bench source
 * or the reference oscillator through compression, efficiency, simulated errors, zero,
 * calibration, the correction factor and seeded noise. Errors go to the interpreter's queue or to
 * the meter's own 30-entry queue and status bits, and overloads are logged as damage events.
 */
#include "sim_power_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "clock.h"
#include "pm_command.h"
#include "text.h"

namespace sim::powermeter {
namespace {

// 0 dBm is 1 mW, so dbm_to_w(20) is 0.1 W. w_to_dbm is its inverse and gives minus infinity for 0
// W.
double dbm_to_w(double dbm) { return std::pow(10.0, dbm / 10.0) / 1000.0; }
double w_to_dbm(double w) { return 10.0 * std::log10(w * 1000.0); }

constexpr std::size_t kErrorQueueSize = 30;
// Most frequency points a table can hold; the gain list may have one more, its leading reference
// gain.
constexpr std::size_t kTablePoints = 80;
constexpr int kBufferMax = 8192;

std::string join(const std::vector<std::string>& parts, char sep) {
  std::string r;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) r += sep;
    r += parts[k];
  }
  return r;
}

// ESR bit of an error class: command, execution, device-dependent, query.
int esr_bit(int code) {
  if (code <= -100 && code > -200) return 0x20;
  if (code <= -200 && code > -300) return 0x10;
  if (code <= -400 && code > -500) return 0x04;
  return 0x08;
}

// Only whole values up to 1e9 in magnitude pass, so the int cast cannot overflow; a fractional or
// larger value yields nothing.
std::optional<int> parse_int(std::string_view s) {
  auto v = parse_number(s);
  if (!v || *v != std::floor(*v) || std::fabs(*v) > 1e9) return std::nullopt;
  return static_cast<int>(*v);
}

}  // namespace

MeterConfig default_station_meter() { return MeterConfig{}; }

// Tokens are split on blanks, tabs, commas, semicolons and line breaks. Each token must be
// KEY=VALUE, with the key compared case-insensitively and later tokens overriding earlier ones.
// Any bad token fails the whole text and leaves cfg unchanged.
bool parse_meter_options(std::string_view text, MeterConfig& cfg, std::string* error) {
  auto fail = [&](const std::string& msg) {
    if (error) *error = msg;
    return false;
  };
  MeterConfig out = cfg;
  std::string tok;
  std::vector<std::string> tokens;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\n' || c == '\r') {
      if (!tok.empty()) tokens.push_back(tok);
      tok.clear();
    } else {
      tok += c;
    }
  }
  if (!tok.empty()) tokens.push_back(tok);
  for (const std::string& t : tokens) {
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) return fail("power-meter option '" + t + "' has no '='");
    std::string key = platform::text::upper(t.substr(0, eq));
    std::string value = t.substr(eq + 1);
    if (key == "MODEL") {
      if (!find_model(value)) return fail("unknown power-meter model '" + value + "'");
      out.model = value;
    } else if (key == "ADDRESS") {
      auto a = parse_int(value);
      if (!a || *a < 0 || *a > 30) return fail("bad GPIB address '" + value + "' (0 to 30)");
      out.address = *a;
    } else if (key.size() == 7 && key.compare(0, 6, "SENSOR") == 0 && key[6] >= '1' &&
               key[6] <= '4') {
      // SENSOR1..SENSOR4 map to slots 0..3; "none" in any case, or an empty value, empties the
      // slot.
      std::size_t n = static_cast<std::size_t>(key[6] - '1');
      if (platform::text::iequal(value, "none") || value.empty()) {
        out.sensors[n].clear();
      } else {
        if (!find_sensor(value)) return fail("unknown power sensor '" + value + "'");
        out.sensors[n] = value;
      }
    } else if (key.size() == 4 && key.compare(0, 3, "NAN") == 0 && key[3] >= '1' && key[3] <= '4') {
      const bool on = platform::text::iequal(value, "on");
      if (!on && !platform::text::iequal(value, "off"))
        return fail("bad value '" + value + "' of " + t.substr(0, eq) + " (on or off)");
      out.not_a_number[static_cast<std::size_t>(key[3] - '1')] = on;
    } else if (key == "SEED") {
      auto v = parse_number(value);
      // A seed must be whole, non-negative and at most 1e15 before the unsigned cast.
      if (!v || *v < 0 || *v != std::floor(*v) || *v > 1e15) return fail("bad seed '" + value + "'");
      out.seed = static_cast<std::uint64_t>(*v);
    } else {
      return fail("unknown power-meter option '" + t.substr(0, eq) + "'");
    }
  }
  cfg = out;
  return true;
}

// Throws invalid_argument for an unknown model, a sensor on a channel the model lacks, or an
// unknown sensor; create turns these into a null result.
PowerMeter::PowerMeter(const MeterConfig& cfg)
    : model_(find_model(cfg.model)),
      family_(nullptr),
      address_(cfg.address),
      not_a_number_(cfg.not_a_number),
      rng_(cfg.seed) {
  if (!model_) throw std::invalid_argument("unknown power-meter model '" + cfg.model + "'");
  family_ = &sim::powermeter::family(model_->type);
  for (int n = 1; n <= kMaxChannels; ++n) {
    const std::string& name = cfg.sensors[static_cast<std::size_t>(n - 1)];
    if (name.empty()) continue;
    if (n > channels()) throw std::invalid_argument(cfg.model + " has no channel " + std::to_string(n));
    if (!insert_sensor(n, name)) throw std::invalid_argument("unknown power sensor '" + name + "'");
  }
  // Tables in the meter's memory: the 848x sensors' and ten free ones.
  tables_["DEFAULT"] = CalTable{{50e6}, {100.0, 100.0}};
  // Each HP table's gain list starts with a 100% reference entry, then one gain per frequency.
  // This gives the one-more-gain-than-frequency shape that correction_pct and CSET:STAT require.
  for (const char* s : {"8481A", "8482A", "8485A", "8481B", "8481D", "8481H"}) {
    const SensorModel* m = find_sensor(s);
    CalTable t;
    t.gains_pct.push_back(100.0);
    for (const CalPoint& p : m->cal) {
      t.freqs_hz.push_back(p.freq_mhz * 1e6);
      t.gains_pct.push_back(p.factor_pct);
    }
    tables_[std::string("HP") + s] = t;
  }
  // CUSTOM_0..CUSTOM_9 start empty, so no channel can switch them on until both lists are filled.
  for (int k = 0; k < 10; ++k) tables_["CUSTOM_" + std::to_string(k)] = CalTable{};
  reset();
  busy_until_ = platform::clock::now();
  // Only SCPI families get an interpreter; a null scpi_ sends native messages, errors and unknown
  // commands through the meter's own paths.
  if (family_->dialect == Dialect::scpi) define_scpi_grammar();
}

// The SCPI families read their messages through the SCPI core: the family's rules, the common
// commands and SYST:ERR? (a queue of 30).
void PowerMeter::define_scpi_grammar() {
  sim::scpi::Interpreter::Config config;
  config.idn = std::string(model_->idn);
  config.error_depth = kErrorQueueSize;
  // Integers are shown with a sign when the family formats them with "%+d".
  config.plus = std::string_view(family_->int_format) == "%+d";
  scpi_ = std::make_unique<sim::scpi::Interpreter>(config);
  // Each callback keeps a pointer into the family's rule list, which therefore has to outlive the
  // interpreter.
  for (const Rule& r : family_->rules) {
    const Rule* rule = &r;
    scpi_->add(r.pattern, query_op(r.op) ? sim::scpi::Form::query : sim::scpi::Form::set,
               [this, rule](sim::scpi::Call& c) { return scpi_command(*rule, c); });
  }
  // *RST sent through the interpreter resets state and charges the family's reset time, as the
  // native rst case does.
  scpi_->on_reset = [this] {
    reset();
    take_time(family_->reset_s);
  };
  // *OPC? answers when the meter is done (its reply is ready then); *OPC sets its bit then.
  scpi_->complete = [this](bool wait) { return wait || platform::clock::now() >= busy_until_; };
}

std::optional<std::string> PowerMeter::scpi_command(const Rule& rule, sim::scpi::Call& c) {
  Match m;
  if (rule.pattern.find('#') != std::string_view::npos) {
    // A '#' in the pattern makes the first header suffix the channel; a suffix outside
    // 1..channels() stops the command before anything runs.
    if (!c.suffix_in(0, 1, channels())) return std::nullopt;
    m.channel = c.suffix(0);
  }
  if (rule.pattern.find("CSET#") != std::string_view::npos && !c.suffix_in(1, 1, 1)) return std::nullopt;
  const bool takes_item = rule.op == Op::options_query || (rule.op == Op::sensor_type && family_->quote_sensor_type);
  // Queries take no argument, except the options query and the sensor-type query in families that
  // quote it, which pass theirs on to execute.
  if (query_op(rule.op) && !takes_item && !c.none()) return std::nullopt;
  m.arg = c.args_text();
  return execute(rule, m, &c);
}

// A plain setting of a SCPI family as the meter keeps it, or nothing (the error queued).
std::optional<std::string> PowerMeter::scpi_setting(std::string_view key, sim::scpi::Call& c) {
  using sim::scpi::Number;
  // Every setting takes exactly one argument. The helpers return the text stored for later
  // queries: "1" or "0", a decimal integer, or seconds formatted by %g.
  if (!c.arity(1, 1)) return std::nullopt;
  auto flag = [&]() -> std::optional<std::string> {
    if (auto b = c.boolean()) return std::string(*b ? "1" : "0");
    return std::nullopt;
  };
  auto whole = [&](long long lo, long long hi) -> std::optional<std::string> {
    if (auto n = c.integer(lo, hi)) return std::to_string(*n);
    return std::nullopt;
  };
  auto seconds = [&](double hi) -> std::optional<std::string> {
    if (auto v = c.number({.unit = "S", .min = 0.0, .max = hi})) return format_number("%g", *v);
    return std::nullopt;
  };
  if (key == "SPE") {
    // Only 20, 40 or 200 are kept; another integer in range, such as 100, is reported as illegal.
    auto n = c.integer(0, 100000);
    if (n && *n != 20 && *n != 40 && *n != 200) return c.illegal();
    return n ? std::optional(std::to_string(*n)) : std::nullopt;
  }
  if (key == "RANG") return whole(0, 1);
  if (key == "AVER:COUN") return whole(1, 1024);
  if (key == "AVER" || key == "SMO" || key == "TRIG:SYNC") return flag();
  if (key == "SYST:SPE") return c.word({"FAST", "NORMal"});
  if (key == "TRIG:SLOP") return c.word({"POSitive", "NEGative"});
  if (key == "FUNC") {
    auto f = c.string();
    return f ? std::optional("\"" + *f + "\"") : std::nullopt;
  }
  if (key == "APER") return seconds(2.0);
  if (key == "TRIG:DEL") return seconds(100.0);
  if (key == "FILT:TIM") return seconds(10.0);
  // Keys not listed are stored as their argument text without checks.
  return c.args_text();
}

// The query of a state the meter keeps apart from the plain settings.
std::optional<std::string> PowerMeter::state_of(std::string_view key, int ch) {
  // Keys not handled here return nothing and queue no error.
  const Channel& c = chan(ch);
  auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
  auto quoted = [](const std::string& t) { return "\"" + t + "\""; };
  if (key == "CONT") return flag(c.cont);
  if (key == "ROSC") return flag(ref_on_);
  if (key == "UNIT") return std::string(c.watts ? "W" : "DBM");
  if (key == "TABL") return quoted(edit_table_);
  if (key == "CSET") return quoted(c.cset);
  if (key == "CSET:STAT") return flag(c.cset_on);
  if (key == "BUFF:SIZE") return format_int(family_->int_format, c.buffer_size);
  if (key == "BUFF:STAT") return flag(c.buffer_on);
  if (key == "TRIG:SOUR") return trig_source_;
  // ARR holds the text of the last buffer configuration command.
  if (key == "ARR") return setting("ARR", ch);
  if (key == "TABL:FREQ" || key == "TABL:GAIN") {
    // With no edit table selected, or one that is missing, -221 is queued instead of a list.
    const CalTable* t = edit_table_.empty() ? nullptr : table(edit_table_);
    if (!t) {
      push_error(-221, "Settings conflict");
      return std::nullopt;
    }
    std::vector<std::string> items;
    if (key == "TABL:FREQ")
      for (double f : t->freqs_hz) items.push_back(format_number(family_->freq_format, f));
    else
      for (double g : t->gains_pct) items.push_back(format_number("%.1f", g));
    return join(items, ',');
  }
  return std::nullopt;
}

// The unknown commands come from the interpreter when there is one, otherwise from unknown_, which
// command_error fills.
std::vector<std::string> PowerMeter::unknown_commands() const { return scpi_ ? scpi_->undefined() : unknown_; }

std::vector<MeterError> PowerMeter::error_queue() const {
  // A copy of the queue is returned; nothing is removed from it.
  if (!scpi_) return {errors_.begin(), errors_.end()};
  std::vector<MeterError> out;
  for (const sim::scpi::Error& e : scpi_->errors().entries()) out.push_back({e.code, e.text});
  return out;
}

std::unique_ptr<PowerMeter> PowerMeter::create(const MeterConfig& cfg, std::string* error) {
  try {
    return std::make_unique<PowerMeter>(cfg);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
}

void PowerMeter::reset() {
  // Every slot up to kMaxChannels is reset, not only the model's. Sensors, zero and cal results,
  // simulated errors, routing, sources, tables, the error queue and busy time are kept.
  for (int n = 1; n <= kMaxChannels; ++n) {
    Channel& c = chan(n);
    c.freq_hz = 50e6;
    c.cont = family_->cont_after_reset;
    c.armed = false;
    c.watts = false;
    c.cset.clear();
    c.cset_on = false;
    c.last_w.reset();
    c.buffer_size = 0;
    c.buffer_on = false;
    c.buffer.clear();
    // Each channel shows its own sensor again; the 2438 family reads through this mapping.
    c.display_sensor = n;
  }
  settings_.clear();
  ref_on_ = false;
  trig_source_ = "IMM";
  selected_ = 1;
  edit_table_.clear();
}

// ---- host side ----

void PowerMeter::write(std::string_view message) {
  // The time is taken before execution, so the transcript records when the message arrived rather
  // than when its work ended.
  const double t = platform::clock::now();
  // A SCPI reply still unread when a new message arrives is discarded, and -410 is queued.
  if (family_->dialect == Dialect::scpi && !output_.empty()) {
    output_.clear();
    push_error(-410, "Query INTERRUPTED");
  }
  std::optional<std::string> reply;
  if (scpi_) {
    reply = scpi_->message(message);
  } else {
    std::vector<std::string> replies;
    // The first rule whose pattern matches wins. An unmatched command, or one naming a channel
    // above the model's count, is logged as unknown and skipped, while the rest of the message
    // still runs. Replies of one message are joined with ';'.
    for (const std::string& cmd : split_message(message)) {
      const Rule* rule = nullptr;
      Match m;
      for (const Rule& r : family_->rules) {
        if (match_pattern(r.pattern, cmd, m)) {
          rule = &r;
          break;
        }
      }
      if (!rule || m.channel > channels()) {
        command_error(cmd);
        continue;
      }
      if (auto r = execute(*rule, m)) replies.push_back(std::move(*r));
    }
    if (!replies.empty()) reply = join(replies, ';');
  }
  Exchange ex{t, strip_blanks(message), std::nullopt};
  if (reply) {
    // The ready time is taken after execute, so time charged by this message's own commands delays
    // its reply.
    output_.push_back({*reply + std::string(family_->terminator), ready_time()});
    ex.reply = std::move(reply);
  }
  transcript_.push_back(std::move(ex));
  // The transcript keeps only the latest kTranscriptEntries exchanges, dropping the oldest first.
  if (transcript_.size() > kTranscriptEntries) transcript_.pop_front();
}

double PowerMeter::reply_ready_at() const {
  // Infinity stands for an empty queue.
  return output_.empty() ? std::numeric_limits<double>::infinity() : output_.front().ready_at;
}

std::string PowerMeter::take_reply() {
  if (output_.empty()) return {};
  std::string r = std::move(output_.front().text);
  output_.pop_front();
  return r;
}

std::optional<std::string> PowerMeter::read(double timeout_s) {
  // If the oldest reply won't be ready within timeout_s, the whole timeout is spent and nothing is
  // returned. Example: a reply ready at now+0.3 with a 1 s timeout costs 0.3 s; with a 0.2 s
  // timeout, 0.2 s is spent and nothing comes back.
  const double now = platform::clock::now();
  if (output_.empty() || output_.front().ready_at > now + timeout_s) {
    platform::clock::spend(timeout_s);
    return std::nullopt;
  }
  if (output_.front().ready_at > now) platform::clock::spend(output_.front().ready_at - now);
  return take_reply();
}

void PowerMeter::device_clear() {
  // Queued replies and busy time go, but settings, errors and readings stay.
  output_.clear();
  busy_until_ = platform::clock::now();
}

std::vector<std::string> PowerMeter::commands() const {
  std::vector<std::string> r;
  r.reserve(transcript_.size());
  for (const Exchange& e : transcript_) r.push_back(e.command);
  return r;
}

// ---- bench side ----

void PowerMeter::connect(int channel, const SignalSource* source, const SignalPath* path) {
  // Only raw pointers are stored, so the source and path must outlive the meter or be reconnected;
  // bad channels are ignored.
  if (channel < 1 || channel > kMaxChannels) return;
  chan(channel).source = source;
  chan(channel).path = path;
}

void PowerMeter::set_routing(int channel, Routing r) {
  if (channel >= 1 && channel <= kMaxChannels) chan(channel).routing = r;
}

bool PowerMeter::insert_sensor(int channel, std::string_view model) {
  // A new sensor starts unzeroed and uncalibrated, with zero and cal gain cleared and overload
  // re-armed. The simulated offset and gain error stay with the channel.
  if (channel < 1 || channel > kMaxChannels) return false;
  const SensorModel* s = find_sensor(model);
  if (!s) return false;
  Channel& c = chan(channel);
  c.sensor = s;
  c.zeroed = c.calibrated = false;
  c.zero_w = c.cal_gain_db = 0.0;
  c.overloaded = false;
  c.last_w.reset();
  return true;
}

void PowerMeter::remove_sensor(int channel) {
  if (channel >= 1 && channel <= kMaxChannels) chan(channel).sensor = nullptr;
}

const SensorModel* PowerMeter::sensor(int channel) const {
  return channel >= 1 && channel <= kMaxChannels ? chan(channel).sensor : nullptr;
}

void PowerMeter::set_sensor_errors(int channel, double zero_offset_w, double gain_error_db) {
  // These are the channel's imperfections: an additive offset in watts and a gain error in dB,
  // both applied in response_w; zeroing and calibration compensate them.
  if (channel < 1 || channel > kMaxChannels) return;
  chan(channel).zero_offset_w = zero_offset_w;
  chan(channel).gain_error_db = gain_error_db;
}

void PowerMeter::external_trigger() {
  // Only an EXT trigger source, in any case, reacts.
  if (platform::text::upper(trig_source_) == "EXT") trigger();
}

void PowerMeter::check_inputs() {
  // Overloads are recorded from the present incident power without taking a reading or spending
  // time.
  for (int n = 1; n <= channels(); ++n)
    if (chan(n).sensor) note_power(n, incident(n, false).w);
}

// ---- observation ----

double PowerMeter::correction_freq_mhz(int channel) const {
  return channel >= 1 && channel <= kMaxChannels ? chan(channel).freq_hz / 1e6 : 0.0;
}

bool PowerMeter::continuous(int channel) const {
  return channel >= 1 && channel <= kMaxChannels && chan(channel).cont;
}

std::string PowerMeter::setting(std::string_view key, int channel) const {
  std::string k(key);
  // Lookup order: the channel's own value, then the meter-wide value stored under channel 0, then
  // the family default, else empty.
  if (auto it = settings_.find({k, channel}); it != settings_.end()) return it->second;
  if (auto it = settings_.find({k, 0}); it != settings_.end()) return it->second;
  for (const auto& [dk, dv] : family_->defaults)
    if (dk == key) return std::string(dv);
  return {};
}

const CalTable* PowerMeter::table(std::string_view name) const {
  auto it = tables_.find(std::string(name));
  return it == tables_.end() ? nullptr : &it->second;
}

std::string PowerMeter::channel_table(int channel) const {
  return channel >= 1 && channel <= kMaxChannels ? chan(channel).cset : std::string();
}

bool PowerMeter::channel_table_on(int channel) const {
  return channel >= 1 && channel <= kMaxChannels && chan(channel).cset_on;
}

bool PowerMeter::zeroed(int channel) const {
  return channel >= 1 && channel <= kMaxChannels && chan(channel).zeroed;
}

bool PowerMeter::calibrated(int channel) const {
  return channel >= 1 && channel <= kMaxChannels && chan(channel).calibrated;
}

std::vector<double> PowerMeter::buffer(int channel) const {
  return channel >= 1 && channel <= kMaxChannels ? chan(channel).buffer : std::vector<double>();
}

double PowerMeter::sensor_power_dbm(int channel) const {
  // This is power arriving at the sensor before any sensor effects; minus infinity when nothing
  // arrives.
  if (channel < 1 || channel > kMaxChannels) return -std::numeric_limits<double>::infinity();
  double w = incident(channel, false).w;
  return w > 0.0 ? w_to_dbm(w) : -std::numeric_limits<double>::infinity();
}

// ---- the physics ----

PowerMeter::Where PowerMeter::where(int ch, bool procedure) const {
  // Forced routing wins. Automatic routing uses the reference during a zero or cal procedure, or
  // while the reference oscillator is on.
  switch (chan(ch).routing) {
    case Routing::input: return Where::input;
    case Routing::reference: return Where::reference;
    case Routing::automatic: break;
  }
  return procedure || ref_on_ ? Where::reference : Where::input;
}

PowerMeter::Incident PowerMeter::incident(int ch, bool procedure, bool ref_forced) const {
  // ref_forced turns the reference on just for this calculation, as during calibration. Example: 0
  // dBm through a 20 dB pad gives 1e-5 W.
  const Channel& c = chan(ch);
  RfSignal s;
  double loss = 0.0;
  if (where(ch, procedure) == Where::reference) {
    s = reference_.signal();
    s.on = s.on || ref_forced;
  } else if (c.source) {
    s = c.source->signal();
    if (c.path) loss = c.path->loss_db(s.freq_mhz);
  }
  // An off signal, a missing source, or a non-finite net power gives 0 W at the signal's
  // frequency.
  if (!s.on || !std::isfinite(s.power_dbm - loss)) return {0.0, s.freq_mhz};
  return {dbm_to_w(s.power_dbm - loss), s.freq_mhz};
}

double PowerMeter::correction_pct(int ch) const {
  // The correction uses the channel's configured frequency, not the signal's.
  const Channel& c = chan(ch);
  const double f_mhz = c.freq_hz / 1e6;
  // A table is used only when it is non-empty and has one more gain than frequencies. gains_pct[0]
  // is skipped, each remaining gain pairs with the frequency at the same index, and the pairs are
  // sorted by frequency before interpolating.
  if (c.cset_on) {
    if (const CalTable* t = table(c.cset); t && !t->freqs_hz.empty() &&
                                           t->gains_pct.size() == t->freqs_hz.size() + 1) {
      std::vector<CalPoint> pts;
      for (std::size_t k = 0; k < t->freqs_hz.size(); ++k)
        pts.push_back({t->freqs_hz[k] / 1e6, t->gains_pct[k + 1]});
      std::sort(pts.begin(), pts.end(),
                [](const CalPoint& a, const CalPoint& b) { return a.freq_mhz < b.freq_mhz; });
      return interpolate_pct(pts, f_mhz);
    }
  }
  // The sensor's own data applies at the frequency clamped to its range; without either source the
  // correction is 100%.
  if (c.sensor && c.sensor->built_in_data)
    return interpolate_pct(c.sensor->cal, std::clamp(f_mhz, c.sensor->fmin_mhz, c.sensor->fmax_mhz));
  return 100.0;
}

double PowerMeter::response_w(int ch, const Incident& in) const {
  // Needs a fitted sensor. Power is compressed above pmax+3 dBm and scaled by efficiency at the
  // signal frequency and by the gain error; the offset is added and the zero subtracted; then the
  // cal gain is applied and the result divided by the correction. Example with no errors, 100%
  // efficiency and a 95% correction: 1 mW reads 1/0.95, about 1.053 mW.
  const Channel& c = chan(ch);
  const SensorModel& s = *c.sensor;
  // A diode driven far past its maximum compresses.
  double w = std::min(in.w, dbm_to_w(s.pmax_dbm + 3.0));
  double sensed = w * sensor_efficiency_pct(s, in.freq_mhz) / 100.0 *
                      std::pow(10.0, c.gain_error_db / 10.0) +
                  c.zero_offset_w - c.zero_w;
  return sensed * std::pow(10.0, c.cal_gain_db / 10.0) / (correction_pct(ch) / 100.0);
}

void PowerMeter::note_power(int ch, double w) {
  // An event is appended only on entering overload, so a sustained overload is logged once.
  // Dropping to pmax or below re-arms it.
  Channel& c = chan(ch);
  if (!c.sensor) return;
  bool over = w > dbm_to_w(c.sensor->pmax_dbm);
  if (over && !c.overloaded)
    damage_.push_back({platform::clock::now(), ch, c.sensor->name, w_to_dbm(w), c.sensor->pmax_dbm});
  c.overloaded = over;
}

double PowerMeter::measure_w(int ch) {
  Incident in = incident(ch, false);
  note_power(ch, in.w);
  const SensorModel& s = *chan(ch).sensor;
  double w = response_w(ch, in);
  // gain_sigma_ scales a relative gain noise drawn from the seeded generator.
  w *= 1.0 + gain_sigma_ * normal_(rng_);
  // Below its minimum the sensor reads its own noise.
  const double floor_w = dbm_to_w(s.pmin_dbm - 20.0);
  // The absolute value, plus a lower bound of a thousandth of the floor, keeps every reading
  // positive so w_to_dbm stays finite. Example: pmin -70 dBm gives a floor of 1e-12 W and a
  // smallest reading of 1e-15 W.
  w = std::fabs(w + floor_w * normal_(rng_));
  return std::max(w, floor_w * 1e-3);
}

std::string PowerMeter::format_reading(int ch, double w) const {
  // A channel set to NaN always answers this value in the family's reading format, whatever its
  // unit.
  constexpr double kNotANumber = 9.91e37;
  if (not_a_number_[static_cast<std::size_t>(ch - 1)]) return format_number(family_->reading_format, kNotANumber);
  return format_number(family_->reading_format, chan(ch).watts ? w : w_to_dbm(w));
}

void PowerMeter::set_not_a_number(int channel, bool on) {
  if (channel >= 1 && channel <= kMaxChannels) not_a_number_[static_cast<std::size_t>(channel - 1)] = on;
}

std::optional<std::string> PowerMeter::missing_sensor() {
  // A family can raise an error, give a reply, do both or do neither, depending on which of its
  // fields are set.
  if (family_->no_sensor_error.code != 0)
    push_error(family_->no_sensor_error.code, family_->no_sensor_error.text);
  if (!family_->no_sensor_reply.empty()) return std::string(family_->no_sensor_reply);
  return std::nullopt;
}

std::optional<std::string> PowerMeter::reading_reply(int ch, bool fresh) {
  // fresh is true for read commands and false for fetches.
  Channel& c = chan(ch);
  if (!c.sensor) return missing_sensor();
  // A fetch from a buffered channel returns the whole buffer, and only once it holds buffer_size
  // readings; otherwise -230 is queued.
  if (!fresh && c.buffer_on) {
    if (c.buffer_size <= 0 || static_cast<int>(c.buffer.size()) < c.buffer_size) {
      push_error(-230, "Data corrupt or stale");
      return std::nullopt;
    }
    std::vector<std::string> items;
    for (double w : c.buffer) items.push_back(format_reading(ch, w));
    take_time(family_->read_s);
    return join(items, ',');
  }
  double w;
  // A new measurement is taken for a read, in continuous mode, or always in the native dialect.
  // Otherwise the last triggered reading is reused, and -230 is queued if there is none.
  if (fresh || c.cont || family_->dialect == Dialect::native) {
    w = measure_w(ch);
    c.last_w = w;
  } else if (c.last_w) {
    w = *c.last_w;
  } else {
    push_error(-230, "Data corrupt or stale");
    return std::nullopt;
  }
  take_time(family_->read_s);
  return format_reading(ch, w);
}

void PowerMeter::do_zero(int ch) {
  // With no power at the sensor, the stored zero becomes exactly the simulated offset, which
  // response_w then cancels.
  Channel& c = chan(ch);
  Incident in = incident(ch, true);
  note_power(ch, in.w);
  // The meter takes whatever the sensor puts out as its zero.
  c.zero_w = 0.0;
  // Clearing zero_w first yields the raw response. The correction and cal gain are then undone,
  // because response_w subtracts zero_w before applying them.
  c.zero_w = response_w(ch, in) * (correction_pct(ch) / 100.0) / std::pow(10.0, c.cal_gain_db / 10.0);
  c.zeroed = true;
  // Too much power still stores the zero but queues -231.
  if (in.w > dbm_to_w(c.sensor->pmin_dbm)) push_error(-231, "Data questionable;ZERO ERROR");
}

bool PowerMeter::do_cal(int ch) {
  // Needs a fitted sensor. The reading is compared with 0 dBm, so its deviation is taken as the
  // gain error.
  Channel& c = chan(ch);
  // The meter switches its 1 mW reference on for the calibration and expects to see it.
  Incident in = incident(ch, true, true);
  note_power(ch, in.w);
  // The cal gain, channel table and correction frequency are neutralised for the reading and then
  // restored, so the reference is read at 50 MHz with no table.
  double saved = c.cal_gain_db;
  c.cal_gain_db = 0.0;
  bool cset = c.cset_on;
  double f = c.freq_hz;
  c.cset_on = false;
  c.freq_hz = 50e6;
  double w = response_w(ch, in);
  c.cset_on = cset;
  c.freq_hz = f;
  double err_db = w > 0.0 ? w_to_dbm(w) : -std::numeric_limits<double>::infinity();
  // Written as a negated test so that NaN also fails. A missing signal (minus infinity) or an
  // error beyond 1 dB keeps the old gain.
  if (!(std::fabs(err_db) <= 1.0)) {
    c.cal_gain_db = saved;
    push_error(-231, "Data questionable;CAL ERROR");
    return false;
  }
  // Example: a reading of -0.3 dBm gives a cal gain of 0.3 dB.
  c.cal_gain_db = -err_db;
  c.calibrated = true;
  return true;
}

void PowerMeter::trigger() {
  // Only armed channels with a sensor, up to the model's count, measure. A buffered channel fills
  // its whole buffer; each measured channel is then disarmed.
  for (int n = 1; n <= channels(); ++n) {
    Channel& c = chan(n);
    if (!c.armed || !c.sensor) continue;
    if (c.buffer_on && c.buffer_size > 0) {
      c.buffer.clear();
      for (int k = 0; k < c.buffer_size; ++k) c.buffer.push_back(measure_w(n));
    } else {
      c.last_w = measure_w(n);
    }
    c.armed = false;
  }
}

// Work starts when the meter is free, or now if that is later. Example: busy until t=5, now t=3, a
// 2 s zero leaves it busy until t=7.
void PowerMeter::take_time(double seconds) { busy_until_ = ready_time() + seconds; }

double PowerMeter::ready_time() const { return std::max(platform::clock::now(), busy_until_); }

// ---- errors ----

void PowerMeter::push_error(int code, std::string_view text) {
  // With an interpreter, errors and status bits are left entirely to it.
  if (scpi_) {
    scpi_->error(code, text);
    return;
  }
  esr_ |= esr_bit(code);
  // When the queue is full, the last entry becomes -350 and the new error is dropped; its status
  // bit is still set.
  if (errors_.size() >= kErrorQueueSize) {
    errors_.back() = {-350, "Queue overflow"};
    return;
  }
  errors_.push_back({code, std::string(text)});
}

void PowerMeter::command_error(std::string_view cmd) {
  // Only logs the text and sets the command-error bit; nothing goes into the error queue.
  unknown_.emplace_back(cmd);
  esr_ |= 0x20;
}

// ---- the commands ----

std::optional<std::string> PowerMeter::execute(const Rule& rule, const Match& m, sim::scpi::Call* call) {
  // Both dialects share execute; call is non-null only on the SCPI path. A command without a
  // channel acts on channel 1.
  const int ch = m.channel > 0 ? m.channel : 1;
  Channel& c = chan(ch);
  const std::string& arg = m.arg;
  // A missing argument queues -109 and an unparsable one -224; on failure the flag is left empty
  // and the caller skips the change.
  auto need_bool = [&](std::optional<bool>& v) {
    v = parse_bool(arg);
    if (!v) push_error(arg.empty() ? -109 : -224, arg.empty() ? "Missing parameter" : "Illegal parameter value");
    return v.has_value();
  };
  std::optional<bool> on;

  switch (rule.op) {
    case Op::idn: return std::string(model_->idn);
    case Op::rst:
      reset();
      take_time(family_->reset_s);
      return std::nullopt;
    case Op::cls:
      // Only the native queue and status bits are cleared here.
      errors_.clear();
      esr_ = 0;
      return std::nullopt;
    case Op::wai: return std::nullopt;
    case Op::opc:
      esr_ |= 0x01;
      return std::nullopt;
    // The reply is queued with the ready time, so the host gets "1" only after pending work ends.
    case Op::opc_query: return std::string("1");
    case Op::esr_query: {
      // Reading the status register also clears it.
      int v = esr_;
      esr_ = 0;
      return format_int(family_->int_format, v);
    }
    case Op::err_query: {
      // An empty queue answers code 0; the family's format lays out the code and the text.
      MeterError e{0, "No error"};
      if (!errors_.empty()) {
        e = errors_.front();
        errors_.pop_front();
      }
      char out[160];
      std::snprintf(out, sizeof out, family_->error_format, e.code, e.text.c_str());
      return std::string(out);
    }
    case Op::options_query:
      if (!platform::text::iequal(unquote(arg), "Options")) {
        push_error(-224, "Illegal parameter value");
        return std::nullopt;
      }
      return std::string(model_->options);
    case Op::sensor_type: {
      if (family_->quote_sensor_type && !platform::text::iequal(unquote(arg), "Type")) {
        push_error(-224, "Illegal parameter value");
        return std::nullopt;
      }
      if (!c.sensor) return missing_sensor();
      if (family_->quote_sensor_type) return "\"" + c.sensor->name + "\"";
      // Adds a per-channel serial, e.g. "NAME 031401" on channel 1.
      if (family_->sensor_serial) return c.sensor->name + " 0" + std::to_string(31400 + ch);
      return c.sensor->type_reply.empty() ? c.sensor->name : c.sensor->type_reply;
    }
    case Op::set_freq: {
      if (arg.empty()) {
        push_error(-109, "Missing parameter");
        return std::nullopt;
      }
      // The frequency is read in the unit the rule's key implies and must fall between 1 kHz and 1
      // THz.
      auto f = parse_frequency_hz(arg, unit_hz(rule.key));
      if (!f) {
        push_error(-104, "Data type error");
        return std::nullopt;
      }
      if (!(*f >= 1e3 && *f <= 1e12)) {
        push_error(-222, "Data out of range");
        return std::nullopt;
      }
      c.freq_hz = *f;
      return std::nullopt;
    }
    case Op::query_freq: return format_number(family_->freq_format, c.freq_hz / unit_hz(rule.key));
    case Op::read:
    case Op::fetch: {
      int n = ch;
      // These two families read the selected channel or the displayed sensor, not the channel
      // named in the command.
      if (family_->type == 8652) n = selected_;
      if (family_->type == 2438) n = c.display_sensor;
      if (n < 1 || n > channels()) return missing_sensor();
      return reading_reply(n, rule.op == Op::read);
    }
    case Op::abort:
      c.armed = false;
      return std::nullopt;
    case Op::init_cont:
      if (need_bool(on)) c.cont = *on;
      return std::nullopt;
    case Op::init_cont_all:
      if (need_bool(on))
        for (Channel& x : ch_) x.cont = *on;
      return std::nullopt;
    case Op::init_imm:
      // Arming empties the buffers of armed buffered channels so stale readings can't be fetched;
      // with an IMM source, measuring happens at once.
      if (rule.key == "ALL")
        for (Channel& x : ch_) x.armed = true;
      else
        c.armed = true;
      for (Channel& x : ch_)
        if (x.armed && x.buffer_on) x.buffer.clear();
      if (platform::text::upper(trig_source_) == "IMM") trigger();
      return std::nullopt;
    case Op::trig_imm:
      // An immediate trigger is accepted only with a BUS or IMM source.
      if (platform::text::upper(trig_source_) != "BUS" && platform::text::upper(trig_source_) != "IMM") {
        push_error(-211, "Trigger ignored");
        return std::nullopt;
      }
      trigger();
      return std::nullopt;
    case Op::trig_source: {
      std::string s = platform::text::upper(arg);
      // The source is stored upper-cased.
      if (s != "IMM" && s != "BUS" && s != "EXT" && s != "HOLD" && s != "INT") {
        push_error(-224, "Illegal parameter value");
        return std::nullopt;
      }
      trig_source_ = s;
      return std::nullopt;
    }
    case Op::ref_osc:
      if (need_bool(on)) ref_on_ = *on;
      return std::nullopt;
    case Op::zero:
    case Op::cal:
      if (!arg.empty() && !platform::text::iequal(arg, "ONCE")) {
        // Automatic zero or cal on or off: kept for its query, nothing to do here.
        if (auto v = parse_bool(arg)) settings_[{rule.op == Op::zero ? "ZERO:AUTO" : "CAL:AUTO", ch}] = *v ? "1" : "0";
        else push_error(-224, "Illegal parameter value");
        return std::nullopt;
      }
      // A bare command, or ONCE, runs the procedure and charges its time; a failed cal still
      // charges it.
      if (!c.sensor) return missing_sensor();
      if (rule.op == Op::zero) {
        do_zero(ch);
        take_time(family_->zero_s);
      } else {
        do_cal(ch);
        take_time(family_->cal_s);
      }
      return std::nullopt;
    case Op::zero_cal:
      if (!c.sensor) return missing_sensor();
      // Zeroing runs first, so the calibration reading already uses the new zero.
      do_zero(ch);
      do_cal(ch);
      take_time(family_->zero_cal_s);
      return std::nullopt;
    case Op::autocal:
      // An internal calibrator: the sensor need not move.
      if (!c.sensor) return missing_sensor();
      // Zero and cal gain are set to exactly cancel the simulated offset and gain error, leaving
      // efficiency, correction and noise.
      c.zero_w = c.zero_offset_w;
      c.cal_gain_db = -c.gain_error_db;
      c.zeroed = c.calibrated = true;
      take_time(family_->autocal_s);
      if (family_->esr_opc_after_autocal) {
        if (scpi_) scpi_->set_event(sim::scpi::esr_opc);
        else esr_ |= 0x01;
      }
      return std::nullopt;
    case Op::set: {
      // The SCPI path checks and normalises the value; an invalid one is not stored.
      if (call) {
        auto v = scpi_setting(rule.key, *call);
        if (v) settings_[{std::string(rule.key), m.channel}] = *v;
        return std::nullopt;
      }
      // A native pattern ending in '*' needs an argument. Other values are stored raw under the
      // command's channel.
      if (arg.empty() && rule.pattern.back() == '*') {
        push_error(-109, "Missing parameter");
        return std::nullopt;
      }
      if (rule.key == "SPE" && arg != "20" && arg != "40" && arg != "200") {
        push_error(-224, "Illegal parameter value");
        return std::nullopt;
      }
      settings_[{std::string(rule.key), m.channel}] = arg;
      return std::nullopt;
    }
    case Op::query: {
      // Whole numbers are reformatted with the family's integer format, e.g. "5" as "+5" under
      // "%+d"; other values are returned as stored.
      std::string v = setting(rule.key, m.channel);
      if (auto n = parse_int(v)) return format_int(family_->int_format, *n);
      return v;
    }
    case Op::table_select: {
      std::string name = unquote(arg);
      if (!tables_.count(name)) {
        push_error(-224, "Illegal parameter value");
        return std::nullopt;
      }
      edit_table_ = name;
      return std::nullopt;
    }
    case Op::table_freq:
    case Op::table_gain: {
      if (edit_table_.empty()) {
        push_error(-221, "Settings conflict");
        return std::nullopt;
      }
      // The named list of the edit table is replaced as a whole, and any bad item leaves it
      // unchanged.
      std::vector<std::string> items = split_list(arg);
      if (items.empty()) {
        push_error(-109, "Missing parameter");
        return std::nullopt;
      }
      const bool freq = rule.op == Op::table_freq;
      // Allows up to 80 frequencies between 1 kHz and 1 THz, or 81 gains between 1% and 150%, the
      // extra one being the leading reference gain. The two lists may disagree in length until
      // CSET:STAT is switched on.
      if (items.size() > kTablePoints + (freq ? 0 : 1)) {
        push_error(-108, "Parameter not allowed");
        return std::nullopt;
      }
      std::vector<double> values;
      for (const std::string& it : items) {
        auto v = freq ? parse_frequency_hz(it, 1.0) : parse_number(it);
        if (!v) {
          push_error(-104, "Data type error");
          return std::nullopt;
        }
        bool in_range = freq ? (*v >= 1e3 && *v <= 1e12) : (*v >= 1.0 && *v <= 150.0);
        if (!in_range) {
          push_error(-222, "Data out of range");
          return std::nullopt;
        }
        values.push_back(*v);
      }
      (freq ? tables_[edit_table_].freqs_hz : tables_[edit_table_].gains_pct) = std::move(values);
      return std::nullopt;
    }
    case Op::cset_select: {
      std::string name = unquote(arg);
      if (!tables_.count(name)) {
        push_error(-224, "Illegal parameter value");
        return std::nullopt;
      }
      c.cset = name;
      return std::nullopt;
    }
    case Op::cset_state: {
      // Switching on checks that the table exists and has the right shape; switching off is always
      // allowed.
      if (!need_bool(on)) return std::nullopt;
      if (*on) {
        const CalTable* t = table(c.cset);
        if (!t) {
          push_error(-221, "Settings conflict");
          return std::nullopt;
        }
        if (t->freqs_hz.empty() || t->gains_pct.size() != t->freqs_hz.size() + 1) {
          push_error(-226, "Lists not same length");
          return std::nullopt;
        }
      }
      c.cset_on = *on;
      return std::nullopt;
    }
    case Op::unit: {
      std::string u = platform::text::upper(arg);
      if (u != "DBM" && u != "W") {
        push_error(-224, "Illegal parameter value");
        return std::nullopt;
      }
      c.watts = u == "W";
      return std::nullopt;
    }
    case Op::buffer_config:
    case Op::buffer_size: {
      std::string s = arg;
      // Example: "(100),DEF,3,(@1)" yields 100.
      if (rule.op == Op::buffer_config) {
        // "(count),DEF,3,(@channel)": the count in the first parentheses.
        std::size_t b = s.find('('), e = s.find(')');
        s = b == std::string::npos || e == std::string::npos || e < b ? std::string() : s.substr(b + 1, e - b - 1);
      }
      // Sizes run from 1 to 8192. Any change empties the buffer, and the full configuration text
      // is kept for ARR queries.
      auto n = parse_int(s);
      if (!n || *n < 1 || *n > kBufferMax) {
        push_error(-222, "Data out of range");
        return std::nullopt;
      }
      c.buffer_size = *n;
      c.buffer.clear();
      if (rule.op == Op::buffer_config) settings_[{"ARR", ch}] = arg;
      return std::nullopt;
    }
    case Op::buffer_state:
      if (need_bool(on)) {
        c.buffer_on = *on;
        c.buffer.clear();
      }
      return std::nullopt;
    // This choice is used only by the 8652 family's reads and fetches.
    case Op::select_channel:
      selected_ = ch;
      return std::nullopt;
    case Op::state_query: return state_of(rule.key, ch);
    case Op::route: {
      std::string l = platform::text::upper(arg);
      // One letter names the sensor this channel shows: "B" picks sensor 2. A letter past the
      // model's channels is logged as an unknown command.
      if (l.size() != 1 || l[0] < 'A' || l[0] - 'A' + 1 > channels()) {
        command_error("CHCFG " + arg);
        return std::nullopt;
      }
      c.display_sensor = l[0] - 'A' + 1;
      settings_[{"CHCFG", ch}] = l;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace sim::powermeter
