/*
 * Simulates the generator's firmware: bytes from each port are gathered into lines, and each line
 * runs as a register command ("w"/"r" with an address), an ignored detector command, or a SCPI
 * message, with replies and an error queue per unit. While register 0's calibration-enable bit is
 * clear, the EEPROM table maps the current frequency and power onto register 6 (VVA code) and
 * register 7 (step bits); while it is set, the host writes them. signal() feeds those settings
 * through the model to give the output power, plus any drift added after EEPROM write sessions.
 * Line-counted faults can unplug the serial line, mute replies, or hold one reply back. Public
 * methods lock m_; the private helpers run with it already held.
 */
#include "r7650_unit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "c_locale.h"
#include "clock.h"
#include "files.h"
#include "text.h"

namespace sim::r7650 {
namespace {

constexpr std::size_t kMaxLine = 4096;        // longer input lines are dropped whole
constexpr std::size_t kMaxOutput = 1 << 20;   // replies nobody reads stop piling up here
// When the error queue is full, its newest entry is overwritten rather than an older one dropped.
constexpr std::size_t kMaxErrors = 16;
// Caps each write's transcript entry, whatever the size of the write.
constexpr std::size_t kMaxTranscriptEntry = 4096;

using platform::text::trim_view;
using platform::text::upper;

void skip_blanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// A number of the register protocol: decimal with an optional sign, or "#h" and hex digits.
bool take_number(std::string_view& s, long long& value) {
  // "#h" selects hex and takes no sign; a sign is accepted only in decimal, so "#h82000000" gives
  // 2181038080 and "-5" gives -5.
  skip_blanks(s);
  int base = 10;
  bool negative = false;
  if (s.size() >= 2 && s[0] == '#' && (s[1] == 'h' || s[1] == 'H')) {
    base = 16;
    s.remove_prefix(2);
  } else if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  unsigned long long v = 0;
  std::size_t digits = 0;
  while (!s.empty()) {
    const char c = s.front();
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    // Checking before the multiply keeps v from wrapping: v is at most 0xFFFFFFFF*16 here, so
    // v*16+15 still fits in 64 bits.
    if (v > (0xFFFFFFFFull * 16)) return false;  // far beyond any address or value
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    ++digits;
    s.remove_prefix(1);
  }
  // Magnitudes above 32 bits fail, so the most negative accepted value is -4294967295.
  if (digits == 0 || v > 0xFFFFFFFFull) return false;
  value = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
  return true;
}

// Long SCPI keywords to their short forms.
std::string keyword(std::string_view k) {
  // Only these exact long forms are shortened; any other word, including the short forms
  // themselves, comes back upper-cased.
  static const std::pair<const char*, const char*> kLong[] = {
      {"FREQUENCY", "FREQ"}, {"POWER", "POW"},       {"OUTPUT", "OUTP"},   {"STATE", "STAT"},
      {"SYSTEM", "SYST"},    {"COMMUNICATE", "COMM"}, {"ETHERNET", "ETH"}, {"ADDRESS", "ADDR"},
      {"NETMASK", "NETM"},   {"GATEWAY", "GAT"},     {"START", "STAR"},    {"SWEEP", "SWE"},
      {"DWELL", "DWEL"},     {"TRIGGER", "TRIG"},    {"SOURCE", "SOUR"},   {"INITIATE", "INIT"},
      {"IMMEDIATE", "IMM"},  {"ERROR", "ERR"},       {"AMPLITUDE", "AMPL"}, {"LEVEL", "LEV"},
      {"FIXED", "FIX"},      {"ABORT", "ABOR"}};
  std::string u = upper(k);
  for (const auto& [l, s] : kLong)
    if (u == l) return s;
  return u;
}

// A number with an optional unit suffix; the suffix table maps to a factor (suffix "" included).
bool take_value(std::string_view arg, std::initializer_list<std::pair<const char*, double>> units, double& out) {
  std::string text(trim_view(arg));
  if (text.empty()) return false;
  std::size_t used = 0;
  // The remainder after the number, trimmed and upper-cased, must match a table entry exactly;
  // "2.5 GHz" with the frequency table gives 2.5 * 1e3 = 2500 MHz, while "2.5 G" fails.
  const std::optional<double> v = platform::text::leading_number(text, &used);
  if (!v) return false;
  std::string suffix = upper(trim_view(std::string_view(text).substr(used)));
  for (const auto& [name, factor] : units) {
    if (suffix == name) {
      out = *v * factor;
      // A product that overflows, such as 1e308 GHz, is refused rather than stored as infinity.
      return std::isfinite(out);
    }
  }
  return false;
}

bool take_bool(std::string_view arg, bool& out) {
  std::string u = upper(trim_view(arg));
  if (u == "ON" || u == "1") { out = true; return true; }
  if (u == "OFF" || u == "0") { out = false; return true; }
  return false;
}

bool is_ipv4(std::string_view s) {
  int parts = 0;
  while (true) {
    std::size_t n = 0;
    int v = 0;
    while (n < s.size() && n < 4 && std::isdigit(static_cast<unsigned char>(s[n]))) v = v * 10 + (s[n++] - '0');
    if (n == 0 || n > 3 || v > 255) return false;
    s.remove_prefix(n);
    ++parts;
    if (s.empty()) return parts == 4;
    if (s.front() != '.' || parts == 4) return false;
    s.remove_prefix(1);
  }
}

// Frequencies are answered in Hz notation, so 1000 MHz becomes "1000.00e6".
std::string mhz_text(double mhz) {
  char t[64];
  SnPrintfC(t, sizeof t, "%.2fe6", mhz);
  return t;
}

std::string fixed2(double v) {
  char t[64];
  SnPrintfC(t, sizeof t, "%.2f", v);
  return t;
}

// The kind of a line, as the faults that strike at a line count them.
FaultAt::Event event_of(std::string_view text) {
  using E = FaultAt::Event;
  // Classifies by the first word. A register write aimed at EEPROM space (at or above 0x80000000)
  // is an eeprom event and one aimed at register 6 is a vva event; a write whose address does not
  // parse counts as a plain line.
  const std::string first = upper(text.substr(0, text.find_first_of(" \t")));
  if (first == "W") {
    std::string_view s = text.substr(1);
    long long target = 0;
    if (!take_number(s, target)) return E::line;
    if (target >= 0x80000000LL) return E::eeprom;
    return target == 6 ? E::vva : E::line;
  }
  if (first == "R") return E::read;
  std::string_view head = first;
  if (!head.empty() && head.front() == ':') head.remove_prefix(1);
  if (head == "FREQ" || head == "FREQUENCY") return E::freq;
  if (head == "POW" || head == "POWER") return E::pow;
  if (head == "*OPC?") return E::opc;
  return E::line;
}

// Counts the line towards the fault; true when the fault strikes at it.
bool strikes_at(const FaultAt& fault, long& seen, FaultAt::Event event) {
  // A "line" fault counts every line, and any other fault counts only its own kind. The count goes
  // on past n, so each fault strikes exactly once; "pow:2" strikes at the second POW line.
  if (fault.event == FaultAt::Event::none) return false;
  if (fault.event != FaultAt::Event::line && fault.event != event) return false;
  return ++seen == fault.n;
}

}  // namespace

// An empty configured plan falls back to the shipped plan. The EEPROM is clamped to 1..4096 rows
// of 64 words, each word starting as eeprom_fill.
Unit::Unit(UnitConfig cfg) : cfg_(std::move(cfg)), model_(cfg_.model) {
  plan_ = cfg_.band_plan.empty() ? default_band_plan() : cfg_.band_plan;
  cfg_.eeprom_rows = std::clamp(cfg_.eeprom_rows, 1, 4096);
  eeprom_.assign(static_cast<std::size_t>(cfg_.eeprom_rows) * kRowBytes / 2, cfg_.eeprom_fill);
  eth_[0] = cfg_.eth_address;
  eth_[1] = cfg_.eth_netmask;
  eth_[2] = cfg_.eth_gateway;
  eth_[3] = cfg_.eth_port;
  dhcp_ = cfg_.eth_dhcp;
  // Registers 0, 6 and 7 must exist before apply_table runs, and because settings_now and signal
  // read them with at().
  regs_[0] = 0;
  regs_[6] = 0;
  regs_[7] = 0;
  if (!cfg_.eeprom_file.empty()) {
    std::string err;
    // load_eeprom_text takes m_ itself, so m_ is locked only afterwards to log the error; the
    // EEPROM then keeps the fill.
    if (!load_eeprom(cfg_.eeprom_file, &err)) {
      std::lock_guard lock(m_);
      error(-256, "EEPROM file not loaded");
    }
  }
  std::lock_guard lock(m_);
  // Sets registers 6 and 7 from the table for the start-up frequency and power.
  apply_table();
}

Unit::~Unit() {
  // The dump on destruction records whatever the EEPROM holds at that moment.
  if (!cfg_.dump_file.empty()) dump_eeprom(cfg_.dump_file);
}

// ---- host side -------------------------------------------------------------------------------

void Unit::write(std::string_view bytes, Port port) {
  std::lock_guard lock(m_);
  // Nothing arrives over a serial line that is gone, from the write it went with on.
  if (unplugged_ && port == Port::serial) return;
  PortState& ps = ports_[static_cast<int>(port)];
  // The transcript keeps one entry per write, not per line, trimmed to the configured limit from
  // the oldest end.
  ps.transcript.emplace_back(bytes.substr(0, kMaxTranscriptEntry));
  while (ps.transcript.size() > cfg_.transcript_limit) ps.transcript.pop_front();
  for (char c : bytes) {
    // The unplug fault can strike at a line in the middle of a write; the rest of that write is
    // dropped.
    if (unplugged_ && port == Port::serial) break;
    // A line feed ends the line. A line that overflowed is not run: its bytes up to this line feed
    // are thrown away and the next line starts clean.
    if (c == '\n') {
      if (!ps.overflow) {
        std::string text = std::move(ps.input);
        ps.input.clear();
        line(text, port);
      }
      ps.input.clear();
      ps.overflow = false;
      continue;
    }
    if (ps.overflow) continue;
    // The byte that would make a line longer than kMaxLine switches on overflow and logs -223 once
    // for that line.
    if (ps.input.size() >= kMaxLine) {
      ps.overflow = true;
      ps.input.clear();
      error(-223, "Too much data");
      continue;
    }
    ps.input.push_back(c);
  }
  // The write that carried the line failed: it is not among those received.
  if (unplugged_ && port == Port::serial) {
    if (!ps.transcript.empty()) ps.transcript.pop_back();
    ps.input.clear();
  }
}

// Runs whatever input is pending as a line with no line feed; an overflowed line is dropped here,
// as it is at a line feed.
void Unit::end_message(Port port) {
  std::lock_guard lock(m_);
  PortState& ps = ports_[static_cast<int>(port)];
  if (!ps.overflow && !ps.input.empty()) {
    std::string text = std::move(ps.input);
    ps.input.clear();
    line(text, port);
  }
  ps.input.clear();
  ps.overflow = false;
}

std::size_t Unit::pending(Port port) const {
  std::lock_guard lock(m_);
  return ports_[static_cast<int>(port)].output.size();
}

std::string Unit::peek(Port port) const {
  std::lock_guard lock(m_);
  return ports_[static_cast<int>(port)].output;
}

// Callers pass size_t(-1) to take the whole queue.
std::string Unit::read(std::size_t max, Port port) {
  std::lock_guard lock(m_);
  std::string& out = ports_[static_cast<int>(port)].output;
  const std::size_t n = std::min(max, out.size());
  std::string r = out.substr(0, n);
  out.erase(0, n);
  return r;
}

// Stops after the first line feed: a queue of "1\n0\n" gives "1\n" and keeps "0\n".
std::string Unit::read_line(std::size_t max, Port port) {
  std::lock_guard lock(m_);
  std::string& out = ports_[static_cast<int>(port)].output;
  std::size_t n = std::min(max, out.size());
  const std::size_t lf = out.find('\n');
  if (lf != std::string::npos) n = std::min(n, lf + 1);
  std::string r = out.substr(0, n);
  out.erase(0, n);
  return r;
}

// A device clear drops input, queued and held replies on this port only; registers, the error
// queue and the EEPROM stay.
void Unit::clear(Port port) {
  std::lock_guard lock(m_);
  PortState& ps = ports_[static_cast<int>(port)];
  ps.input.clear();
  ps.output.clear();
  ps.held.clear();
  ps.overflow = false;
}

void Unit::set_trigger_input(bool high) {
  std::lock_guard lock(m_);
  // Only a low-to-high edge counts, so a trigger held high starts one sweep, and only when armed
  // with the external source.
  const bool rising = high && !trigger_level_;
  trigger_level_ = high;
  if (rising && armed_ && trig_source_ == Trig::external) {
    armed_ = false;
    sweeping_ = true;
    sweep_t0_ = platform::clock::now();
  }
}

// ---- command processing ----------------------------------------------------------------------

void Unit::reply(Port port, const std::string& text) {
  // Silent mode and the mute fault drop every reply, error-queue answers included.
  if (cfg_.silent || muted_) return;
  PortState& ps = ports_[static_cast<int>(port)];
  // The unit answers in order: a reply after a held one waits behind it.
  const bool hold = late_due_ || !ps.held.empty();
  late_due_ = false;
  std::string& out = hold ? ps.held : ps.output;
  // The cap counts queued and held bytes together, plus the line feed; an oversized reply is lost
  // and -350 logged instead.
  if (ps.output.size() + ps.held.size() + text.size() + 1 > kMaxOutput) {
    error(-350, "Queue overflow");
    return;
  }
  out += text;
  out += '\n';
}

void Unit::error(int code, const char* text) {
  if (errors_.size() >= kMaxErrors) {
    errors_.back() = "-350,\"Queue overflow\"";
    return;
  }
  errors_.push_back(std::to_string(code) + ",\"" + text + "\"");
}

void Unit::line(std::string_view raw, Port port) {
  // Blank lines, including a bare carriage return, return here before any fault counter sees them.
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  std::string_view text = trim_view(raw);
  if (text.empty()) return;
  PortState& ps = ports_[static_cast<int>(port)];
  // A late reply goes out as the host writes again, before this line's own.
  if (!ps.held.empty()) {
    ps.output += ps.held;
    ps.held.clear();
    // Records that a held reply went out, for inspection.
    answered_late_ = true;
  }
  // The counters are checked in order late, unplug, mute; a line that unplugs returns before the
  // mute counter sees it, and only serial lines count towards the unplug.
  const FaultAt::Event event = event_of(text);
  if (strikes_at(cfg_.late, late_seen_, event)) late_due_ = true;
  if (port == Port::serial && strikes_at(cfg_.unplug, unplug_seen_, event)) {
    unplugged_ = true;  // this line is lost with the line that carried it
    // Replies already waiting on the serial line are lost with it.
    ports_[static_cast<int>(Port::serial)].output.clear();
    ports_[static_cast<int>(Port::serial)].held.clear();
    return;
  }
  // The reply of the line that mutes is itself dropped, since reply() checks muted_.
  if (strikes_at(cfg_.mute, mute_seen_, event)) muted_ = true;
  const char c0 = text[0];
  // A blank must follow the letter, so "r 11" is a register read while "R11" goes to the SCPI
  // parser.
  if ((c0 == 'w' || c0 == 'W' || c0 == 'r' || c0 == 'R') && text.size() > 1 && (text[1] == ' ' || text[1] == '\t')) {
    register_command(text, port);
    return;
  }
  // The detector command of older hosts: accepted, nothing to do.
  if ((c0 == 'A' || c0 == 'a') && text.size() > 1 &&
      (std::isdigit(static_cast<unsigned char>(text[1])) || text[1] == '-' || text[1] == '+' || text[1] == '.')) {
    return;
  }
  scpi_message(text, port);
}

void Unit::register_command(std::string_view text, Port port) {
  const bool is_write = text[0] == 'w' || text[0] == 'W';
  std::string_view s = text.substr(1);
  long long target = 0, value = 0;
  if (!take_number(s, target)) {
    error(-102, "Syntax error");
    return;
  }
  if (is_write) {
    skip_blanks(s);
    // A write needs ", value" after the address; blanks before the comma are allowed.
    if (s.empty() || s.front() != ',') {
      error(-102, "Syntax error");
      return;
    }
    s.remove_prefix(1);
    if (!take_number(s, value)) {
      error(-102, "Syntax error");
      return;
    }
  }
  // Trailing text after the numbers makes the whole command a syntax error, with nothing changed.
  if (!trim_view(s).empty()) {
    error(-102, "Syntax error");
    return;
  }
  // EEPROM space is byte-addressed from kEepromBase and only even offsets are valid: 0x82000080 is
  // word 64, the first word of row 1. Addresses from 0x80000000 up to the base give a negative
  // offset and are refused.
  if (target >= 0x80000000LL) {  // EEPROM space
    const long long offset = target - static_cast<long long>(kEepromBase);
    if (offset < 0 || offset >= eeprom_bytes() || (offset & 1)) {
      error(-221, "EEPROM address out of range");
      return;
    }
    const std::size_t word = static_cast<std::size_t>(offset / 2);
    if (!is_write) {
      reply(port, std::to_string(eeprom_[word]));
      return;
    }
    if (value < 0 || value > 0xFFFF) {
      error(-222, "Data out of range");
      return;
    }
    // Only writes need the EEPROM-write bit of register 0; reads work at any time.
    if (!(regs_[0] & kRegEepromWrite)) {
      error(-203, "EEPROM write protected");
      return;
    }
    eeprom_[word] = static_cast<std::uint16_t>(value);
    // Marks that this write-enable session changed at least one word.
    session_words_ = true;
    return;
  }
  if (target < 0 || target > 32767) {
    error(-222, "Register out of range");
    return;
  }
  const int number = static_cast<int>(target);
  if (!is_write) {
    // Register 11 always reads as the serial number; an unset register reads 0 and, because
    // count() is checked first, is not created by the read.
    long long v = number == 11 ? cfg_.serial_number : (regs_.count(number) ? regs_[number] : 0);
    reply(port, std::to_string(v));
    return;
  }
  write_register(number, value);
}

void Unit::write_register(int number, long long value) {
  if (number == 11) {
    error(-203, "Serial number is read only");
    return;
  }
  if (number != 0) {
    // Stored as given with no range check; registers 6 and 7 are masked only where they are used.
    regs_[number] = value;
    return;
  }
  const long long old = regs_[0];
  regs_[0] = value;
  // A session ends only when the EEPROM-write bit falls after at least one word was written. Drift
  // "once" adds drift_db only at the first session; "every_write" adds it at each one.
  if ((old & kRegEepromWrite) && !(value & kRegEepromWrite) && session_words_) {
    // A table write has ended.
    session_words_ = false;
    ++sessions_;
    if (cfg_.drift == Drift::every_write || (cfg_.drift == Drift::once && sessions_ == 1)) drift_ += cfg_.drift_db;
    if (!cfg_.dump_file.empty()) {
      std::ofstream f(cfg_.dump_file, std::ios::binary | std::ios::trunc);
      // eeprom_text_locked is used because m_ is already held here.
      f << eeprom_text_locked();
    }
  }
  // Clearing calibration-enable returns registers 6 and 7 to the table's values; setting it leaves
  // them to the host.
  if ((old & kRegCalEnable) && !(value & kRegCalEnable)) apply_table();
}

void Unit::scpi_message(std::string_view text, Port port) {
  // A command without a leading colon continues the previous command's path, so "FREQ:STAR
  // 1GHZ;STOP 2GHZ" runs FREQ:STAR and then FREQ:STOP. Common commands ("*") leave the path as it
  // was.
  std::vector<std::string> path;  // the header path that a following command of the message continues
  std::size_t pos = 0;
  // Using <= means a message ending in ';' gives one more, empty command, which is skipped.
  while (pos <= text.size()) {
    std::size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view cmd = trim_view(text.substr(pos, end - pos));
    pos = end + 1;
    if (cmd.empty()) continue;
    std::size_t sp = 0;
    while (sp < cmd.size() && !platform::text::is_space(cmd[sp])) ++sp;
    std::string_view head = cmd.substr(0, sp);
    std::string_view arg = trim_view(cmd.substr(sp));
    bool query = false;
    if (!head.empty() && head.back() == '?') {
      query = true;
      head.remove_suffix(1);
    }
    std::vector<std::string> header;
    if (!head.empty() && head.front() == '*') {
      header.push_back(upper(head));
    } else {
      if (!head.empty() && head.front() == ':') {
        head.remove_prefix(1);
      } else {
        header = path;
      }
      std::size_t k = 0;
      bool bad = head.empty();
      while (k <= head.size() && !bad) {
        std::size_t c = head.find(':', k);
        if (c == std::string_view::npos) c = head.size();
        // An empty keyword, as in "FREQ::CW", a trailing colon or "::FREQ", fails this command
        // with -102 while the rest of the message still runs.
        if (c == k) bad = true;
        else header.push_back(keyword(head.substr(k, c - k)));
        k = c + 1;
      }
      if (bad) {
        error(-102, "Syntax error");
        continue;
      }
      // A leading SOUR is dropped when more follows, so "SOUR:FREQ 1GHZ" runs as "FREQ 1GHZ"; the
      // path is built after the drop, so continuations stay relative to FREQ.
      if (header.size() > 1 && header[0] == "SOUR") header.erase(header.begin());
      path.assign(header.begin(), header.end() - 1);
    }
    scpi_command(header, query, arg, port);
  }
}

void Unit::scpi_command(const std::vector<std::string>& header, bool query, std::string_view arg, Port port) {
  std::string h;
  // Headers are matched as exact joined strings; a query or non-query form that no branch accepts,
  // such as "*RST?", ends in -113.
  for (const std::string& k : header) h += (h.empty() ? "" : ":") + k;
  // While calibration-enable is set, setting frequency or power leaves registers 6 and 7
  // untouched.
  const bool cal = regs_[0] & kRegCalEnable;
  auto bad_value = [&] { error(-222, "Data out of range"); };
  // A bare number is in Hz: "1e9" gives 1000 MHz.
  auto freq_arg = [&](double& mhz) {
    return take_value(arg, {{"", 1e-6}, {"HZ", 1e-6}, {"KHZ", 1e-3}, {"MHZ", 1.0}, {"GHZ", 1e3}}, mhz);
  };

  if (h == "*IDN" && query) {
    reply(port, "Zorvane,QRX-R7650," + std::to_string(cfg_.serial_number) + "," + cfg_.firmware);
  } else if (h == "*OPC") {
    if (query) reply(port, "1");
  } else if (h == "*RST" && !query) {
    reset();
  } else if (h == "*CLS" && !query) {
    errors_.clear();
  } else if (h == "*TRG" && !query) {
    if (armed_ && trig_source_ == Trig::bus) {
      armed_ = false;
      sweeping_ = true;
      sweep_t0_ = platform::clock::now();
    }
  } else if (h == "FREQ" || h == "FREQ:CW" || h == "FREQ:FIX") {
    if (query) {
      reply(port, mhz_text(current_freq()));
      return;
    }
    double mhz;
    if (!freq_arg(mhz)) return error(-104, "Data type error");
    // The 1e-9 MHz tolerance accepts the range ends even after the unit conversion rounds them.
    if (mhz < kMinFreqMHz - 1e-9 || mhz > kMaxFreqMHz + 1e-9) return bad_value();
    cw_mhz_ = mhz;
    if (!cal) apply_table();
  } else if (h == "FREQ:MODE") {
    if (query) {
      reply(port, sweep_mode_ ? "SWE" : "CW");
      return;
    }
    const std::string m = keyword(trim_view(arg));
    if (m == "SWE") {
      sweep_mode_ = true;
    } else if (m == "CW" || m == "FIX") {
      // Leaving sweep mode also ends any armed or running sweep.
      sweep_mode_ = armed_ = sweeping_ = false;
      if (!cal) apply_table();
    } else {
      error(-224, "Illegal parameter value");
    }
  } else if (h == "FREQ:STAR" || h == "FREQ:STOP" || h == "FREQ:STEP") {
    double& v = h == "FREQ:STAR" ? sweep_start_mhz_ : h == "FREQ:STOP" ? sweep_stop_mhz_ : sweep_step_mhz_;
    if (query) {
      reply(port, mhz_text(v));
      return;
    }
    double mhz;
    if (!freq_arg(mhz)) return error(-104, "Data type error");
    // The step must lie in (0, 18000] MHz, and start and stop in the frequency range; start above
    // stop is not refused here, and current_freq then treats the sweep as one point.
    if (h == "FREQ:STEP" ? !(mhz > 0.0 && mhz <= kMaxFreqMHz) : (mhz < kMinFreqMHz - 1e-9 || mhz > kMaxFreqMHz + 1e-9))
      return bad_value();
    v = mhz;
  } else if (h == "SWE:DWEL") {
    if (query) {
      reply(port, fixed2(dwell_s_));
      return;
    }
    double s;
    if (!take_value(arg, {{"", 1.0}, {"S", 1.0}, {"MS", 1e-3}, {"US", 1e-6}}, s)) return error(-104, "Data type error");
    if (!(s >= 1e-3 && s <= 100.0)) return bad_value();
    dwell_s_ = s;
  } else if (h == "TRIG:SOUR" || h == "TRIG") {
    if (query) {
      reply(port, trig_source_ == Trig::external ? "EXT" : trig_source_ == Trig::bus ? "BUS" : "IMM");
      return;
    }
    const std::string s = keyword(trim_view(arg));
    // EXTERNAL is checked as well because it is not in the keyword table.
    if (s == "EXT" || s == "EXTERNAL") trig_source_ = Trig::external;
    else if (s == "IMM") trig_source_ = Trig::immediate;
    else if (s == "BUS") trig_source_ = Trig::bus;
    else error(-224, "Illegal parameter value");
  } else if ((h == "INIT" || h == "INIT:IMM") && !query) {
    // Ignored outside sweep mode. With the immediate source the sweep starts now; otherwise INIT
    // arms it for *TRG (bus) or a rising trigger edge (external).
    if (!sweep_mode_) return;
    sweeping_ = false;
    if (trig_source_ == Trig::immediate) {
      sweeping_ = true;
      sweep_t0_ = platform::clock::now();
    } else {
      armed_ = true;
    }
  } else if (h == "ABOR" && !query) {
    armed_ = sweeping_ = false;
  } else if (h == "POW" || h == "POW:LEV" || h == "POW:AMPL" || h == "POW:LEV:AMPL") {
    if (query) {
      reply(port, fixed2(power_dbm_));
      return;
    }
    double p;
    if (!take_value(arg, {{"", 1.0}, {"DBM", 1.0}}, p)) return error(-104, "Data type error");
    // Values outside -60..30 dBm are refused with -222 and the setpoint stays.
    if (p < -60.0 || p > 30.0) return bad_value();
    power_dbm_ = p;
    if (!cal) apply_table();
  } else if (h == "OUTP" || h == "OUTP:STAT") {
    if (query) {
      reply(port, (regs_[0] & kRegRfOn) ? "1" : "0");
      return;
    }
    bool on;
    if (!take_bool(arg, on)) return error(-224, "Illegal parameter value");
    regs_[0] = on ? (regs_[0] | kRegRfOn) : (regs_[0] & ~static_cast<long long>(kRegRfOn));
  } else if (h == "SYST:COMM:GTL" && !query) {
    // Go-to-local clears only the remote bit of register 0.
    regs_[0] &= ~static_cast<long long>(kRegRemote);
  } else if (h == "SYST:COMM:ETH:ADDR" || h == "SYST:COMM:ETH:NETM" || h == "SYST:COMM:ETH:GAT" ||
             h == "SYST:COMM:ETH:PORT") {
    std::string& v = eth_[h == "SYST:COMM:ETH:ADDR" ? 0 : h == "SYST:COMM:ETH:NETM" ? 1 : h == "SYST:COMM:ETH:GAT" ? 2 : 3];
    if (query) {
      reply(port, v);
      return;
    }
    std::string a(trim_view(arg));
    if (h == "SYST:COMM:ETH:PORT") {
      char* end = nullptr;
      long p = std::strtol(a.c_str(), &end, 10);
      // The port must be a whole decimal number from 1 to 65535; text after the digits fails
      // through the end check.
      if (a.empty() || *end != '\0' || p < 1 || p > 65535) return bad_value();
    } else if (!is_ipv4(a)) {
      return bad_value();
    }
    // Invalid text returns earlier, so the stored value changes only on a valid one.
    v = a;
  } else if (h == "SYST:COMM:ETH:DHCP") {
    if (query) {
      reply(port, dhcp_ ? "1" : "0");
      return;
    }
    // take_bool assigns only on success, so a bad argument leaves dhcp_ as it was.
    if (!take_bool(arg, dhcp_)) error(-224, "Illegal parameter value");
  } else if ((h == "SYST:ERR" || h == "SYST:ERR:NEXT") && query) {
    if (errors_.empty()) {
      reply(port, "0,\"No error\"");
    } else {
      // The error queue answers oldest first, one entry per query.
      reply(port, errors_.front());
      errors_.pop_front();
    }
  } else {
    error(-113, "Undefined header");
  }
}

// Restores the source defaults and turns RF off. Other register 0 bits, registers 6 and 7 while
// calibrating, the error queue, the Ethernet settings and the EEPROM stay.
void Unit::reset() {
  cw_mhz_ = 1000.0;
  power_dbm_ = 0.0;
  sweep_mode_ = armed_ = sweeping_ = false;
  sweep_start_mhz_ = 1000.0;
  sweep_stop_mhz_ = 2000.0;
  sweep_step_mhz_ = 100.0;
  dwell_s_ = 0.01;
  trig_source_ = Trig::immediate;
  regs_[0] &= ~static_cast<long long>(kRegRfOn);
  if (!(regs_[0] & kRegCalEnable)) apply_table();
}

// ---- the firmware's table and the RF port ----------------------------------------------------

int Unit::table_row(double f) const {
  const BandRow* band = nullptr;
  for (const BandRow& b : plan_) {
    // Takes the band with the highest start at or below f; below every band, the lowest band is
    // used, and an empty plan gives -1.
    if (b.eeprom_start_freq <= f + 1e-9 && (!band || b.eeprom_start_freq > band->eeprom_start_freq)) band = &b;
  }
  if (!band) {
    for (const BandRow& b : plan_)
      if (!band || b.eeprom_start_freq < band->eeprom_start_freq) band = &b;
  }
  if (!band) return -1;
  int p = 0;
  if (band->eeprom_points > 1 && band->eeprom_step_freq > 0.0) {
    // Takes the nearest grid point, clamped to the band: start 10, step 10 and f 25 give
    // round(1.5) = 2, so row eeprom_row + 2.
    const double k = std::round((f - band->eeprom_start_freq) / band->eeprom_step_freq);
    p = static_cast<int>(std::clamp(k, 0.0, static_cast<double>(band->eeprom_points - 1)));
  }
  return band->eeprom_row + p;
}

std::uint16_t Unit::table_word(double f, int level) const {
  const int row = table_row(f);
  if (row < 0 || level < 0 || level >= kLevels) return 0xFFFF;
  // Each row holds 64 words, so the word is row * 64 + level; a word outside the EEPROM reads as
  // 0xFFFF.
  const long long index = static_cast<long long>(row) * (kRowBytes / 2) + level;
  if (index >= static_cast<long long>(eeprom_.size())) return 0xFFFF;
  return eeprom_[static_cast<std::size_t>(index)];
}

Unit::Settings Unit::table_settings(double f, double power) const {
  auto settings = [](std::uint16_t w) {
    // Bits 0-13 hold the VVA code, bit 15 selects the 20 dB step and bit 14 the 10 dB step.
    return Settings{w & 0x3FFF, ((w & 0x8000) ? kAtt20 : 0) | ((w & 0x4000) ? kAtt10 : 0)};
  };
  // Level s = 27 - power, clamped to 0..63: 10.4 dBm gives s = 16.6, s0 = 16 and frac = 0.6.
  const double s = std::clamp(27.0 - power, 0.0, static_cast<double>(kLevels - 1));
  const int s0 = static_cast<int>(std::floor(s));
  const double frac = s - s0;
  const std::uint16_t w0 = table_word(f, s0);
  // A whole level, or the bottom level 63, uses one word with no interpolation.
  if (frac < 1e-6 || s0 >= kLevels - 1) return settings(w0);
  const std::uint16_t w1 = table_word(f, s0 + 1);
  // With the example's words 16 and 17 sharing step bits and neither 0xFFFF, code = c16 + 0.6 *
  // (c17 - c16), rounded; otherwise word 17 is taken, since frac is at least 0.5.
  if ((w0 & 0xC000) == (w1 & 0xC000) && w0 != 0xFFFF && w1 != 0xFFFF) {
    // Between two levels with the same step attenuators the VVA code is interpolated.
    Settings a = settings(w0);
    const int c1 = w1 & 0x3FFF;
    a.code = static_cast<int>(std::lround(a.code + frac * (c1 - a.code)));
    return a;
  }
  return settings(frac < 0.5 ? w0 : w1);
}

void Unit::apply_table() {
  // While calibration-enable is set, registers 6 and 7 belong to the host and are left alone.
  if (regs_[0] & kRegCalEnable) return;
  const Settings s = table_settings(current_freq(), power_dbm_);
  regs_[6] = s.code;
  regs_[7] = s.bits;
}

double Unit::current_freq() const {
  if (!sweep_mode_) return cw_mhz_;
  // An armed or idle sweep sits at its start frequency.
  if (!sweeping_) return sweep_start_mhz_;
  int points = 1;
  if (sweep_step_mhz_ > 0.0 && sweep_stop_mhz_ > sweep_start_mhz_)
    points = static_cast<int>(std::min(std::floor((sweep_stop_mhz_ - sweep_start_mhz_) / sweep_step_mhz_ + 1e-9), 1e6)) + 1;
  const double elapsed = platform::clock::now() - sweep_t0_;
  // Start 1000, stop 2000, step 100 and dwell 0.01 s give 11 points; 0.035 s after the start k =
  // 3, so 1300 MHz. Later than 0.1 s it stays at 2000 MHz.
  const double k = std::clamp(std::floor(elapsed / dwell_s_ + 1e-9), 0.0, static_cast<double>(points - 1));
  return sweep_start_mhz_ + k * sweep_step_mhz_;
}

Unit::Settings Unit::settings_now() const {
  const long long r0 = regs_.at(0);
  // During a running sweep the table is consulted at each call, because registers 6 and 7 were set
  // by apply_table only for the start frequency.
  if (!(r0 & kRegCalEnable) && sweep_mode_ && sweeping_) return table_settings(current_freq(), power_dbm_);
  return Settings{static_cast<int>(regs_.at(6) & 0x3FFF), static_cast<int>(regs_.at(7) & 3)};
}

sim::RfSignal Unit::signal() const {
  std::lock_guard lock(m_);
  sim::RfSignal s;
  s.freq_mhz = current_freq();
  const Settings st = settings_now();
  // Output power is the model's value for these settings plus the drift gathered from EEPROM write
  // sessions.
  s.power_dbm = model_.output_dbm(s.freq_mhz, st.code, st.bits) + drift_;
  s.on = regs_.at(0) & kRegRfOn;
  return s;
}

// ---- inspection ------------------------------------------------------------------------------

void Unit::set_silent(bool silent) {
  std::lock_guard lock(m_);
  cfg_.silent = silent;
}

bool Unit::unplugged() const {
  std::lock_guard lock(m_);
  return unplugged_;
}

bool Unit::muted() const {
  std::lock_guard lock(m_);
  return muted_;
}

bool Unit::answered_late() const {
  std::lock_guard lock(m_);
  return answered_late_;
}

int Unit::reg(int number) const {
  std::lock_guard lock(m_);
  if (number == 11) return cfg_.serial_number;
  auto it = regs_.find(number);
  return it == regs_.end() ? 0 : static_cast<int>(it->second);
}

std::uint16_t Unit::eeprom_word(std::uint32_t offset) const {
  std::lock_guard lock(m_);
  const std::size_t w = offset / 2;
  // These inspection accessors ignore write protection; outside the EEPROM, reads give the fill
  // word and writes are ignored.
  return w < eeprom_.size() ? eeprom_[w] : cfg_.eeprom_fill;
}

void Unit::set_eeprom_word(std::uint32_t offset, std::uint16_t word) {
  std::lock_guard lock(m_);
  const std::size_t w = offset / 2;
  if (w < eeprom_.size()) eeprom_[w] = word;
}

// Takes no lock, since register_command calls it with m_ held.
int Unit::eeprom_bytes() const { return static_cast<int>(eeprom_.size() * 2); }

double Unit::freq_mhz() const {
  std::lock_guard lock(m_);
  return current_freq();
}

double Unit::power_setpoint_dbm() const {
  std::lock_guard lock(m_);
  return power_dbm_;
}

double Unit::drift_offset_db() const {
  std::lock_guard lock(m_);
  return drift_;
}

int Unit::write_sessions() const {
  std::lock_guard lock(m_);
  return sessions_;
}

int Unit::vva_code() const {
  std::lock_guard lock(m_);
  return settings_now().code;
}

int Unit::step_bits() const {
  std::lock_guard lock(m_);
  return settings_now().bits;
}

std::vector<std::string> Unit::transcript(Port port) const {
  std::lock_guard lock(m_);
  const auto& t = ports_[static_cast<int>(port)].transcript;
  return {t.begin(), t.end()};
}

void Unit::clear_transcript() {
  std::lock_guard lock(m_);
  for (PortState& p : ports_) p.transcript.clear();
}

std::vector<std::string> Unit::errors() const {
  std::lock_guard lock(m_);
  return {errors_.begin(), errors_.end()};
}

std::string Unit::eeprom_text() const {
  std::lock_guard lock(m_);
  return eeprom_text_locked();
}

std::string Unit::eeprom_text_locked() const {
  std::string out = "# R7650 EEPROM, serial " + std::to_string(cfg_.serial_number) +
                    ": rows of 64 words (hex), word s = level 27 - s dBm; rows not listed hold ";
  char t[16];
  std::snprintf(t, sizeof t, "%04X", cfg_.eeprom_fill);
  out += t;
  out += "\n";
  const std::size_t words = kRowBytes / 2;
  for (std::size_t r = 0; r * words < eeprom_.size(); ++r) {
    const auto first = eeprom_.begin() + static_cast<std::ptrdiff_t>(r * words);
    // Rows that hold only the fill word are left out; load_eeprom_text starts from the fill, so
    // the text loads back to the same image.
    if (std::all_of(first, first + static_cast<std::ptrdiff_t>(words), [&](std::uint16_t w) { return w == cfg_.eeprom_fill; }))
      continue;
    out += "row " + std::to_string(r) + ":";
    for (std::size_t s = 0; s < words; ++s) {
      std::snprintf(t, sizeof t, " %04X", eeprom_[r * words + s]);
      out += t;
    }
    out += "\n";
  }
  return out;
}

bool Unit::dump_eeprom(const std::string& path, std::string* err) const {
  // eeprom_text locks m_, so this is never called with m_ held.
  const std::string text = eeprom_text();
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) {
    if (err) *err = "cannot open '" + path + "' for writing";
    return false;
  }
  f << text;
  f.close();
  if (!f) {
    if (err) *err = "cannot write '" + path + "'";
    return false;
  }
  return true;
}

bool Unit::load_eeprom(const std::string& path, std::string* err) {
  std::string text, why;
  if (platform::read_regular_file(path, platform::kTextFileBound, text, &why) != 0) {
    if (err) *err = "cannot open '" + path + "': " + why;
    return false;
  }
  return load_eeprom_text(text, err);
}

bool Unit::load_eeprom_text(std::string_view text, std::string* err) {
  // Parsed completely before anything changes: a bad file leaves the EEPROM as it was.
  std::vector<std::uint16_t> image(eeprom_.size(), cfg_.eeprom_fill);
  const std::size_t words = kRowBytes / 2;
  std::size_t pos = 0;
  int line_no = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = trim_view(text.substr(pos, end - pos));
    pos = end + 1;
    ++line_no;
    // Lines are trimmed, and blank lines and '#' lines are skipped.
    if (l.empty() || l.front() == '#') continue;
    auto fail = [&](const std::string& why) {
      if (err) *err = "EEPROM file line " + std::to_string(line_no) + ": " + why;
      return false;
    };
    if (l.substr(0, 4) != "row ") return fail("expected 'row N:'");
    l.remove_prefix(4);
    long long row;
    // The row number goes through take_number, so "row #h10:" is row 16; a row given twice takes
    // its later line.
    if (!take_number(l, row) || l.empty() || l.front() != ':') return fail("bad row number");
    l.remove_prefix(1);
    if (row < 0 || static_cast<std::size_t>(row + 1) * words > image.size()) return fail("row outside the EEPROM");
    for (std::size_t s = 0; s < words; ++s) {
      skip_blanks(l);
      std::size_t n = 0;
      unsigned v = 0;
      // Up to five digits are read so that a word of five or more hex digits is caught rather than
      // split.
      while (n < l.size() && n < 5 && std::isxdigit(static_cast<unsigned char>(l[n]))) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(l[n])));
        v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
        ++n;
      }
      if (n == 0 || n > 4) return fail("expected 64 words of 4 hex digits");
      l.remove_prefix(n);
      image[static_cast<std::size_t>(row) * words + s] = static_cast<std::uint16_t>(v);
    }
    if (!trim_view(l).empty()) return fail("more than 64 words");
  }
  // The lock covers only the swap; a failed parse returns earlier with the EEPROM unchanged.
  std::lock_guard lock(m_);
  eeprom_ = std::move(image);
  return true;
}

// ---- bench options ---------------------------------------------------------------------------

bool apply_option(UnitConfig& cfg, std::string_view key, std::string_view value, std::string* error) {
  // Values are trimmed before parsing, and error messages quote the trimmed value.
  const std::string v(trim_view(value));
  auto fail = [&](const char* why) {
    if (error) *error = "r7650 option '" + std::string(key) + "': " + why + " ('" + v + "')";
    return false;
  };
  auto as_double = [&](double& out) {
    std::size_t used = 0;
    const std::optional<double> d = platform::text::leading_number(v, &used);
    if (!d || used != v.size()) return fail("not a number");
    out = *d;
    return true;
  };
  auto as_int = [&](long min, long max, long& out) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno == ERANGE || n < min || n > max) return fail("not an integer in range");
    out = n;
    return true;
  };
  auto as_bool = [&](bool& out) {
    const std::string u = upper(v);
    if (u == "1" || u == "TRUE" || u == "ON" || u == "YES") out = true;
    else if (u == "0" || u == "FALSE" || u == "OFF" || u == "NO") out = false;
    else return fail("not a switch");
    return true;
  };
  const std::pair<const char*, double ModelParams::*> doubles[] = {
      {"variation", &ModelParams::variation},
      {"psat_dbm", &ModelParams::psat_dbm},
      {"psat_slope_db", &ModelParams::psat_slope_db},
      {"ripple_db", &ModelParams::ripple_db},
      {"lowf_rolloff_db", &ModelParams::lowf_rolloff_db},
      {"gain_margin_db", &ModelParams::gain_margin_db},
      {"gain_margin_slope_db", &ModelParams::gain_margin_slope_db},
      {"vva_range_db", &ModelParams::vva_range_db},
      {"vva_range_slope_db", &ModelParams::vva_range_slope_db},
      {"vva_shape", &ModelParams::vva_shape},
      {"knee", &ModelParams::knee},
      {"att10_db", &ModelParams::att10_db},
      {"att20_db", &ModelParams::att20_db},
      {"att_error_db", &ModelParams::att_error_db},
  };
  for (const auto& [name, field] : doubles) {
    if (key == name) {
      double d = 0.0;
      if (!as_double(d)) return false;
      // vva_shape and knee are divisors in the model, and the VVA range must be positive as well.
      if ((key == "vva_shape" || key == "knee" || key == "vva_range_db") && !(d > 0.0)) return fail("must be positive");
      cfg.model.*field = d;
      return true;
    }
  }
  long n = 0;
  bool b = false;
  if (key == "seed") {
    if (!as_int(0, 2147483647L, n)) return false;
    cfg.model.seed = static_cast<std::uint32_t>(n);
  } else if (key == "serial_number") {
    if (!as_int(0, 2147483647L, n)) return false;
    cfg.serial_number = static_cast<int>(n);
  } else if (key == "gpib_address") {
    if (!as_int(0, 30, n)) return false;
    cfg.gpib_address = static_cast<int>(n);
  } else if (key == "silent") {
    if (!as_bool(b)) return false;
    cfg.silent = b;
  } else if (key == "unplug" || key == "mute" || key == "late") {
    static const std::pair<const char*, FaultAt::Event> events[] = {
        {"line", FaultAt::Event::line}, {"eeprom", FaultAt::Event::eeprom}, {"vva", FaultAt::Event::vva},
        {"read", FaultAt::Event::read}, {"freq", FaultAt::Event::freq},     {"pow", FaultAt::Event::pow},
        {"opc", FaultAt::Event::opc}};
    const auto colon = v.find(':');
    FaultAt f;
    for (const auto& [name, event] : events)
      if (v.compare(0, colon, name) == 0) f.event = event;
    // The value must be EVENT:N, e.g. "opc:3" strikes at the third "*OPC?" line; without a colon
    // the count is missing and the option fails.
    const auto count = colon == std::string::npos ? std::nullopt
                                                  : platform::text::parse_int(v.substr(colon + 1), 1, 2147483647LL);
    if (f.event == FaultAt::Event::none || !count)
      return fail("expected EVENT:N, EVENT one of line, eeprom, vva, read, freq, pow, opc and N from 1");
    f.n = static_cast<long>(*count);
    (key == "unplug" ? cfg.unplug : key == "mute" ? cfg.mute : cfg.late) = f;
  } else if (key == "cannot_hold_calibration") {
    if (!as_bool(b)) return false;
    // Shorthand: true means drift after every write session, false means no drift.
    cfg.drift = b ? Drift::every_write : Drift::none;
  } else if (key == "drift") {
    if (v == "none") cfg.drift = Drift::none;
    else if (v == "once") cfg.drift = Drift::once;
    else if (v == "every_write") cfg.drift = Drift::every_write;
    else return fail("expected none, once or every_write");
  } else if (key == "drift_db") {
    double d = 0.0;
    if (!as_double(d)) return false;
    cfg.drift_db = d;
  } else if (key == "eeprom_file") {
    cfg.eeprom_file = v;
  } else if (key == "dump_file") {
    cfg.dump_file = v;
  } else if (key == "band_plan_file") {
    std::string text, why;
    if (platform::read_regular_file(v, platform::kTextFileBound, text, &why) != 0)
      return fail(("cannot open the band plan: " + why).c_str());
    std::vector<BandRow> plan;
    if (!parse_cal_parms(text, plan, &why)) return fail(why.c_str());
    // A plan file is parsed and checked against the configured EEPROM row count before it replaces
    // the configured plan.
    why = check_band_plan(plan, cfg.eeprom_rows);
    if (!why.empty()) return fail(why.c_str());
    cfg.band_plan = std::move(plan);
  } else if (key == "firmware") {
    // The firmware text ends the comma-separated *IDN? reply, so commas and line breaks are
    // refused.
    if (v.empty() || v.find_first_of(",\r\n") != std::string::npos) return fail("bad firmware text");
    cfg.firmware = v;
  } else {
    if (error) *error = "r7650: unknown option '" + std::string(key) + "'";
    return false;
  }
  return true;
}

}  // namespace sim::r7650
