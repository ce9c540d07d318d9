/*
 * Builds a simulated network analyzer from a model and the bench options, and holds the machinery
 * its language interpreters share. Host bytes go through write() into the CommandStream, which
 * calls on_command for each command and on_message at each message end. on_command sends the PNA
 * and ZVx families to the SCPI interpreter and every other family to legacy(). Replies and blocks
 * are queued in out_ for read() and also gathered in message_replies_, so each message enters the
 * transcript with what it answered. The byte-stream entry points and the test-side accessors take
 * the recursive mutex m_, so a test can inspect state between messages.
 */
#include "sim_vna.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "c_locale.h"
#include "clock.h"
#include "text.h"

namespace sim::vna {
namespace {

// The first eight bytes of every learn string encode_learn produces; decode_learn ignores any
// bytes that do not start with them.
constexpr char kLearnMagic[] = "VNALEAS1";

// The fallback is used both when the key is absent and when its value is not a 32-bit integer, so
// "points=abc" acts like no option.
int option_int(const sim::Options& o, const char* key, int fallback) {
  auto it = o.find(key);
  if (it == o.end()) return fallback;
  auto v = platform::text::parse_int32(it->second);
  return v ? *v : fallback;
}

// Only the first character of the value counts; an empty value is treated as absent.
std::optional<char> option_char(const sim::Options& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->second.empty()) return std::nullopt;
  return it->second[0];
}

// "%.17g" keeps enough digits for any double to read back unchanged, so start, stop, cw and power
// survive encode_learn and decode_learn exactly.
std::string number(double v) {
  char b[64];
  SnPrintfC(b, sizeof b, "%.17g", v);
  return b;
}

}  // namespace

// Every byte at an index k with k % 11 == 5 comes from kSpecial in turn (k = 5 takes entry 0, k =
// 16 entry 1, … k = 82 entry 7), so any size of 83 or more holds all eight. The other bytes are
// bits 16 to 23 of a linear congruential state started from the seed, so the same seed and size
// always give the same bytes.
std::string pattern_bytes(std::size_t size, unsigned seed) {
  static const char kSpecial[] = {'\0', '\n', '#', ';', '\r', static_cast<char>(0xff), 'A', '1'};
  std::string s(size, '\0');
  unsigned x = seed * 2654435761u + 1u;
  for (std::size_t k = 0; k < size; ++k) {
    x = x * 1103515245u + 12345u;
    s[k] = (k % 11 == 5) ? kSpecial[(k / 11) % sizeof kSpecial] : static_cast<char>((x >> 16) & 0xff);
  }
  return s;
}

SimVna::SimVna(const VnaModel& model, const sim::Options& options) : model_(model) {
  // A dut value that parse_dut rejects leaves the default Dut.
  if (auto it = options.find("dut"); it != options.end()) {
    DutKind k;
    if (parse_dut(it->second, &k)) dut_ = Dut(k);
  }
  // The power-on sweep is the model's range clipped to 10 MHz..6 GHz. Points are clamped to
  // 1..100001 and the learn size to 64..65535.
  sweep_.start_hz = std::max(model_.fmin_hz, 10e6);
  sweep_.stop_hz = std::min(model_.fmax_hz, 6e9);
  sweep_.points = std::clamp(option_int(options, "points", 201), 1, 100001);
  averaging_ = option_int(options, "avg", 0) != 0;
  // The factor defaults to 16 when averaging is asked for and to 1 otherwise, and is never below
  // 1, so "factor=0" gives 1.
  factor_ = std::max(1, option_int(options, "factor", averaging_ ? 16 : 1));
  learn_size_ = std::clamp(option_int(options, "learn", 1604), 64, 65535);
  never_ = option_int(options, "never", 0) != 0;
  stray_ = option_int(options, "stray", 0) != 0;
  msb_length_ = option_int(options, "msb_length", 0) != 0;
  // The stream has to know the length byte order before any "#A" block the host sends arrives.
  stream_.set_hp_length_high_first(msb_length_);
  block_lf_ = option_int(options, "block_lf", 0) != 0;
  short_list_ = option_int(options, "short_list", 0) != 0;
  lead_ = option_char(options, "lead");
  digit_ = option_char(options, "digit");
  // Called after the points option is applied so the arrays fit the power-on sweep; an unknown
  // mnemonic leaves no calibration.
  if (auto it = options.find("cal"); it != options.end()) set_calibration(it->second, sweep_.points);
  kit_ = pattern_bytes(290, 7);
  // Encoded only after every sweep and averaging option is set, so the learn string describes the
  // power-on state.
  learn_ = encode_learn();
  form_ = model_.language == Language::hp8510 ? DataForm::form2 : DataForm::ascii;
  // Only the SCPI families get an interpreter; elsewhere scpi_ stays null, which is what
  // on_message, unknown and too_much_data test.
  if (model_.language == Language::pna || model_.language == Language::zvk) define_scpi();
  if (model_.language == Language::pna) {
    // At power-on the PNA shows its default measurement.
    measurements_ = {{"CH1_S11_1", {"S11", ""}}};
    selected_ = "CH1_S11_1";
    feeds_ = {{1, "CH1_S11_1"}};
  }
}

// --- The byte stream

WriteStatus SimVna::write(Port, std::string_view bytes, bool end) {
  std::lock_guard lock(m_);
  // The status is always ok: refused or malformed input shows up in errors and unknown_commands
  // instead.
  stream_.feed(bytes, end, *this);
  return WriteStatus::ok;
}

std::optional<Output> SimVna::read(Port) {
  std::lock_guard lock(m_);
  // Each call hands out one queued Output, oldest first, and nullopt once the queue is empty.
  if (out_.empty()) return std::nullopt;
  Output o = std::move(out_.front());
  out_.pop_front();
  return o;
}

void SimVna::clear(Port) {
  // A device clear drops the half-parsed bytes and unread replies, disarms a pending OPC? and an
  // awaited learn block, and logs the clear; sweep and settings stay.
  std::lock_guard lock(m_);
  stream_.reset();
  out_.clear();
  opc_armed_ = false;
  awaiting_learn_block_ = false;
  transcript_.add("<device clear>", std::nullopt);
}

void SimVna::on_command(const std::string& text, const std::string* block, bool cut) {
  // cut means END arrived before the block reached its declared length; the command is only
  // recorded as unknown.
  if (cut) {
    unknown(text + "<block cut short>");
    return;
  }
  // The SCPI families take no block in a command here, so any such command is refused.
  if (model_.language == Language::pna || model_.language == Language::zvk) {
    if (block) unknown(text + "<block>");
    else scpi(text);
    return;
  }
  legacy(text, block);
}

void SimVna::on_message(const std::string& bytes) {
  // The interpreter's end-of-message step runs first, so its replies are queued ahead of the
  // answer to an armed OPC?.
  if (scpi_) {
    scpi_->end_message();
    flush_scpi_replies();
  }
  if (opc_armed_) {
    // "OPC?" that ends a message answers at once.
    opc_armed_ = false;
    reply("1");
  }
  // An empty message that got no reply is left out of the transcript; a non-empty one is logged
  // even without a reply.
  if (bytes.empty() && !message_answered_) return;
  transcript_.add(bytes, message_answered_ ? std::optional<std::string>(message_replies_) : std::nullopt);
  message_replies_.clear();
  message_answered_ = false;
}

// Two replies in one message, "1" then "0", reach read() as "1\n" and "0\n" and the transcript as
// "1\n0".
void SimVna::reply(const std::string& text) {
  out_.push_back(Output{text + "\n", true});
  if (message_answered_) message_replies_ += "\n";
  message_replies_ += text;
  message_answered_ = true;
}

void SimVna::send_block(std::string block, bool terminator) {
  // The faults are applied in order: the stray "1" goes out as a reply of its own first, then the
  // two "#A" length bytes are swapped, then the byte after '#' is replaced, then the lead byte is
  // prepended. The transcript holds the changed block without its line feed.
  if (stray_) reply("1");
  if (msb_length_ && block.size() >= 4 && block[0] == '#' && block[1] == 'A') std::swap(block[2], block[3]);
  if (digit_ && block.size() > 1) block[1] = *digit_;
  if (lead_) block.insert(block.begin(), *lead_);
  if (message_answered_) message_replies_ += "\n";
  message_replies_ += block;
  message_answered_ = true;
  out_.push_back(Output{terminator ? block + "\n" : block, true});
}

void SimVna::error(const std::string& text) {
  // At most 100 errors are kept; later ones are dropped.
  if (errors_.size() < 100) errors_.push_back(text);
}

void SimVna::unknown(const std::string& text) {
  // Each unknown command is counted three times: kept in unknown_, queued as -113 (through the
  // SCPI interpreter when there is one), and as native error 33, which only the 8720/8753 keep.
  unknown_.push_back(text);
  if (scpi_) scpi_->error(-113, "Undefined header");  // logged through on_error
  else error("-113,\"Undefined header\"");
  native_error(33, "SYNTAX ERROR");
}

void SimVna::native_error(int code, const std::string& message) {
  // The 8720/8753 queue of OUTPERRO holds 20; later errors are lost.
  if (model_.language == Language::hp87xx && native_errors_.size() < 20) native_errors_.emplace_back(code, message);
}

std::uint64_t SimVna::max_block(Port) const {
  // The 8510's and 8720/8753's "#A" blocks hold at most 65535 bytes; the PNA and ZVx take
  // state and calibration blocks to 16 MiB.
  return model_.language == Language::hp8510 || model_.language == Language::hp87xx ? 65535 : kMaxBlock;
}

void SimVna::too_much_data(Port) {
  std::lock_guard lock(m_);
  // Nothing is sent back; the SCPI families queue -223.
  transcript_.add("<too much data>", std::nullopt);
  if (scpi_) scpi_->error(-223, "Too much data");
  else error("too much data");
}

// --- Sweeps and data

void SimVna::take_sweeps(int n) { pending_sweeps_ += std::max(n, 0); }

bool SimVna::complete_sweeps() {
  // With 201 points each sweep costs 0.01 + 50e-6 × 201 = 0.02005 s, so five pending sweeps spend
  // 0.10025 s of the program clock at once. With never_ set, the sweeps stay pending and the
  // result is false.
  if (pending_sweeps_ == 0) return true;
  if (never_) return false;
  const double per_sweep = 0.01 + 50e-6 * sweep_.total_points();
  platform::clock::spend(per_sweep * pending_sweeps_);
  sweeps_ += pending_sweeps_;
  pending_sweeps_ = 0;
  return true;
}

void SimVna::preset() {
  ++presets_;
  // The sweep takes Sweep's own defaults within the clipped range, not the points option. The data
  // form, calibration, kit, learn string and DUT are left as they are.
  Sweep s;
  s.start_hz = std::max(model_.fmin_hz, 10e6);
  s.stop_hz = std::min(model_.fmax_hz, 6e9);
  sweep_ = s;
  averaging_ = false;
  factor_ = 1;
  groups_armed_ = false;
  continuous_ = true;
  power_ = 0.0;
  if_bw_ = 1000;
  display_ = "data";
  marker_on_ = false;
  phase_format_ = false;
  step_ = false;
  rs_fixed_ = false;
  sweep_mode_8510_ = "RAMP";
}

std::vector<Cplx> SimVna::trace(int param) const {
  std::vector<Cplx> v;
  for (double f : sweep_.frequencies()) {
    // For the noise figure the dB value becomes a power ratio in the real part: 10 dB gives 10.0.
    // There is one value per frequency of the sweep.
    if (param < 0) v.emplace_back(std::pow(10.0, dut_.noise_figure_db(f) / 10.0), 0.0);
    else v.push_back(dut_.at(f).s[param]);
  }
  return v;
}

std::string SimVna::trace_bytes(int param, bool big_endian, bool magnitude_only) const {
  std::string out;
  for (const Cplx& c : trace(param)) {
    // Each point is 8 bytes, real then imaginary, or magnitude then 0.0 when magnitude_only; 11
    // points give 88 bytes.
    put_float(out, static_cast<float>(magnitude_only ? std::abs(c) : c.real()), big_endian);
    put_float(out, static_cast<float>(magnitude_only ? 0.0 : c.imag()), big_endian);
  }
  return out;
}

std::string SimVna::ascii_trace(int param) const {
  std::string out;
  for (const Cplx& c : trace(param)) {
    char b[64];
    // A value of 0.5 prints as "+5.000000E-01". Commas go between all the numbers, with none
    // leading.
    SnPrintfC(b, sizeof b, "%s%+.6E,%+.6E", out.empty() ? "" : ",", c.real(), c.imag());
    out += b;
  }
  return out;
}

double SimVna::active_value(const std::string& function) const {
  // Segment sweeps report their lowest and highest segment frequencies; SPAN still uses start_hz
  // and stop_hz, and an unknown function gives 0.0.
  if (function == "STAR") return sweep_.kind == SweepKind::segment ? sweep_.lowest_hz() : sweep_.start_hz;
  if (function == "STOP") return sweep_.kind == SweepKind::segment ? sweep_.highest_hz() : sweep_.stop_hz;
  if (function == "POIN") return sweep_.total_points();
  if (function == "CENT")
    return sweep_.kind == SweepKind::cw ? sweep_.cw_hz : (sweep_.start_hz + sweep_.stop_hz) / 2.0;
  if (function == "SPAN") return sweep_.stop_hz - sweep_.start_hz;
  if (function == "CWFREQ") return sweep_.cw_hz;
  if (function == "POWE") return power_;
  return 0.0;
}

// --- Saved states

SimVna::Snapshot SimVna::snapshot() const { return Snapshot{sweep_, averaging_, factor_, power_, if_bw_}; }

void SimVna::restore(const Snapshot& s) {
  // Only these five settings are restored; measurements, calibration and display are untouched.
  sweep_ = s.sweep;
  averaging_ = s.averaging;
  factor_ = s.factor;
  power_ = s.power;
  if_bw_ = s.if_bw;
}

std::string SimVna::encode_learn() const {
  // The sweep kind is written as the enum's integer value, so decode_learn can only read it back
  // while the enum order stays the same.
  std::string t = std::string(kLearnMagic) + ";kind=" + std::to_string(static_cast<int>(sweep_.kind)) +
                  ";start=" + number(sweep_.start_hz) + ";stop=" + number(sweep_.stop_hz) +
                  ";points=" + std::to_string(sweep_.points) + ";cw=" + number(sweep_.cw_hz) +
                  ";avg=" + std::to_string(averaging_ ? 1 : 0) + ";factor=" + std::to_string(factor_) +
                  ";power=" + number(power_) + ";ifbw=" + std::to_string(if_bw_);
  // The NUL ends the text decode_learn reads. The pattern pads it up to learn_size_, and text
  // longer than learn_size_ is kept whole, not cut.
  t += '\0';
  if (t.size() < static_cast<std::size_t>(learn_size_))
    t += pattern_bytes(static_cast<std::size_t>(learn_size_) - t.size(), 3);
  return t;
}

void SimVna::decode_learn(const std::string& bytes) {
  // The leading "VNALEAS1" item has no '='; it is skipped like any item without one or with a
  // value that is not a number.
  if (bytes.rfind(kLearnMagic, 0) != 0) return;
  std::string text = bytes.substr(0, bytes.find('\0'));
  for (const std::string& item : platform::text::split(text, ';')) {
    auto eq = item.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = item.substr(0, eq);
    auto v = platform::text::parse_number(item.substr(eq + 1));
    if (!v) continue;
    // The same ranges as at power-on are enforced: kind 0..4, points 1..100001, factor at least 1.
    if (k == "kind") sweep_.kind = static_cast<SweepKind>(std::clamp(static_cast<int>(*v), 0, 4));
    else if (k == "start") sweep_.start_hz = *v;
    else if (k == "stop") sweep_.stop_hz = *v;
    else if (k == "points") sweep_.points = std::clamp(static_cast<int>(*v), 1, 100001);
    else if (k == "cw") sweep_.cw_hz = *v;
    else if (k == "avg") averaging_ = *v != 0;
    else if (k == "factor") factor_ = std::max(1, static_cast<int>(*v));
    else if (k == "power") power_ = *v;
    else if (k == "ifbw") if_bw_ = static_cast<int>(*v);
  }
}

// --- The test side

Sweep SimVna::sweep() const {
  std::lock_guard lock(m_);
  return sweep_;
}
void SimVna::set_sweep(const Sweep& s) {
  std::lock_guard lock(m_);
  sweep_ = s;
}
Dut SimVna::dut() const {
  std::lock_guard lock(m_);
  return dut_;
}
void SimVna::set_dut(DutKind kind) {
  std::lock_guard lock(m_);
  dut_ = Dut(kind);
}
bool SimVna::averaging() const {
  std::lock_guard lock(m_);
  return averaging_;
}
int SimVna::averaging_factor() const {
  std::lock_guard lock(m_);
  return factor_;
}
int SimVna::sweeps_taken() const {
  std::lock_guard lock(m_);
  return sweeps_;
}
bool SimVna::continuous() const {
  std::lock_guard lock(m_);
  return continuous_;
}
double SimVna::power_dbm() const {
  std::lock_guard lock(m_);
  return power_;
}
bool SimVna::rf_on() const {
  std::lock_guard lock(m_);
  return rf_on_;
}
int SimVna::if_bandwidth() const {
  std::lock_guard lock(m_);
  return if_bw_;
}
DataForm SimVna::form() const {
  std::lock_guard lock(m_);
  return form_;
}
std::string SimVna::learn_string() const {
  std::lock_guard lock(m_);
  return learn_;
}
void SimVna::set_learn_string(std::string bytes) {
  std::lock_guard lock(m_);
  learn_ = std::move(bytes);
}
Calibration SimVna::calibration() const {
  std::lock_guard lock(m_);
  return cal_;
}
void SimVna::set_calibration(const std::string& type, int points) {
  std::lock_guard lock(m_);
  static const std::map<std::string, int> kArrays = {{"CALIRESP", 1}, {"CALIRAI", 2},  {"CALIS111", 3},
                                                     {"CALIS221", 3}, {"CALIFUL2", 12}, {"CALIONE2", 12}};
  // A type not in the table leaves the current calibration unchanged.
  auto it = kArrays.find(type);
  if (it == kArrays.end()) return;
  cal_ = Calibration{type, points, {}};
  // CALIFUL2 over 11 points gives 12 arrays of 66 bytes, seeded 100 to 111, so every array
  // differs.
  for (int k = 0; k < it->second; ++k)
    cal_.arrays.push_back(pattern_bytes(static_cast<std::size_t>(6 * points), 100u + static_cast<unsigned>(k)));
}
std::string SimVna::cal_kit() const {
  std::lock_guard lock(m_);
  return kit_;
}
void SimVna::set_cal_kit(std::string bytes) {
  std::lock_guard lock(m_);
  kit_ = std::move(bytes);
}
bool SimVna::user_kit_saved() const {
  std::lock_guard lock(m_);
  return user_kit_saved_;
}
std::map<std::string, Measurement> SimVna::measurements() const {
  std::lock_guard lock(m_);
  return measurements_;
}
std::map<int, std::string> SimVna::trace_feeds() const {
  std::lock_guard lock(m_);
  return feeds_;
}
std::string SimVna::display() const {
  std::lock_guard lock(m_);
  return display_;
}
bool SimVna::memory_stored() const {
  std::lock_guard lock(m_);
  return memory_;
}
double SimVna::marker_hz() const {
  std::lock_guard lock(m_);
  return marker_hz_;
}
int SimVna::presets() const {
  std::lock_guard lock(m_);
  return presets_;
}
int SimVna::status_clears() const {
  std::lock_guard lock(m_);
  return clears_;
}
NoiseSettings SimVna::noise() const {
  std::lock_guard lock(m_);
  return noise_;
}
std::string SimVna::path_element(const std::string& element) const {
  std::lock_guard lock(m_);
  auto it = path_.find(element);
  return it == path_.end() ? std::string() : it->second;
}
std::vector<std::string> SimVna::disk_files() const {
  std::lock_guard lock(m_);
  std::vector<std::string> v;
  for (const auto& [k, s] : disk_) v.push_back(k);
  return v;
}
bool SimVna::step_sweep() const {
  std::lock_guard lock(m_);
  return step_;
}
std::vector<std::string> SimVna::unknown_commands() const {
  std::lock_guard lock(m_);
  std::vector<std::string> out = unknown_;
  // Commands the SCPI interpreter refused follow this class's own list.
  if (scpi_) out.insert(out.end(), scpi_->refused().begin(), scpi_->refused().end());
  return out;
}
std::vector<std::string> SimVna::errors() const {
  std::lock_guard lock(m_);
  return {errors_.begin(), errors_.end()};
}
void SimVna::set_never_finish(bool never) {
  std::lock_guard lock(m_);
  never_ = never;
}
void SimVna::set_stray_opc(bool stray) {
  std::lock_guard lock(m_);
  stray_ = stray;
}

// --- Registration

void register_devices() {
  // The generic kind picks its model from the model option, e8364b by default; an unknown key
  // yields no instrument.
  sim::register_device("vna", [](const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
    auto it = o.find("model");
    const VnaModel* m = find_vna_model(it == o.end() ? "e8364b" : it->second);
    if (!m) return nullptr;
    return std::make_shared<SimVna>(*m, o);
  });
  for (const VnaModel& m : vna_models()) {
    const VnaModel* model = &m;
    // Each model key becomes a kind of its own bound to that model.
    sim::register_device(m.key, [model](const sim::Options& o) { return std::make_shared<SimVna>(*model, o); });
  }
}

SimVna* sim_vna_of(sim::Instrument* instrument) {
  // Unwraps WrappedInstrument layers one at a time; the first instrument that is neither a SimVna
  // nor a wrapper gives null.
  while (instrument) {
    if (auto* v = dynamic_cast<SimVna*>(instrument)) return v;
    auto* w = dynamic_cast<sim::WrappedInstrument*>(instrument);
    if (!w) return nullptr;
    instrument = &w->inner();
  }
  return nullptr;
}

}  // namespace sim::vna
