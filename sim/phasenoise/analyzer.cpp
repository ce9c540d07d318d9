/*
 * Shared base of the simulated phase-noise instruments, plus the factory that registers them by
 * name. Each Analyzer owns a SCPI core and a simulated sweep: handlers call start_sweep to set an
 * end time on platform::clock, and busy(), *OPC, *OPC? and the operation status register all read
 * that state. With scpi_status every line goes to the SCPI core. Otherwise each line is split into
 * units: '*' units go to the core and the rest to the virtual unit(). Units nothing handles are
 * collected for unknown_commands().
 */
#include <cmath>

#include "bench.h"
#include "clock.h"
#include "faults.h"
#include "scpi_core.h"
#include "scpi_text.h"
#include "sim_phasenoise.h"
#include "text.h"

namespace sim::phasenoise {

Analyzer::Analyzer(std::string name, std::string idn, bool scpi_status)
    : LineInstrument(std::move(name)),
      scpi_({.idn = idn, .plus = scpi_status}),
      idn_(std::move(idn)),
      scpi_status_(scpi_status) {
  // The block limit is 8192 * 8 = 65536.
  set_max_block(8192 * 8);
  // *RST drops a running sweep, even one set never to finish, before the subclass restores its
  // settings through reset().
  scpi_.on_reset = [this] {
    sweeping_ = false;
    reset();
  };
  // *OPC? answers when the sweep is over (never when it never ends); *OPC sets its bit then.
  scpi_.complete = [this](bool wait) { return wait ? finish_sweep() : !busy(); };
  if (!scpi_status_) return;
  using sim::scpi::Call;
  using sim::scpi::Form;
  using sim::scpi::Reply;
  // Each register is a plain int the handler reaches by pointer. A set takes one integer in
  // 0..32767, and a query with arguments gets no reply.
  for (auto [pattern, field] : {std::pair{"STATus:OPERation:PTRansition", &oper_ptr_},
                                std::pair{"STATus:OPERation:NTRansition", &oper_ntr_},
                                std::pair{"STATus:OPERation:ENABle", &oper_enable_}}) {
    int* reg = field;
    scpi_.add(pattern, Form::both, [this, reg](Call& c) -> Reply {
      if (c.query()) return c.none() ? std::optional(scpi_.nr1(*reg)) : std::nullopt;
      if (auto v = c.arity(1, 1) ? c.integer(0, 32767) : std::nullopt) *reg = static_cast<int>(*v);
      return std::nullopt;
    });
  }
  scpi_.add("STATus:OPERation:CONDition", Form::query, [this](Call& c) -> Reply {
    if (!c.none()) return std::nullopt;
    // Each poll spends simulated time, so a client polling until the sweep ends moves the clock
    // toward sweep_end_.
    platform::clock::spend(kStatusQuerySeconds);
    const bool measuring = busy();
    // A sweep found finished is cleared here, so busy() stays false afterwards.
    if (!measuring) sweeping_ = false;
    return std::string(measuring ? "+16" : "+0");
  });
  // The status byte carries stb_oper only while a sweep runs and bit 16 is enabled. For example,
  // STAT:OPER:ENAB 16 followed by a sweep sets it until the sweep ends.
  scpi_.summary = [this] { return busy() && (oper_enable_ & 16) ? sim::scpi::stb_oper : 0; };
}

// The sweep counts as running until the clock reaches sweep_end_, or forever with never_ set. It
// never counts as running once sweeping_ is false.
bool Analyzer::busy() const { return sweeping_ && (never_ || platform::clock::now() < sweep_end_); }

void Analyzer::on_too_much_data() {
  std::lock_guard lock(m_);
  if (scpi_status_) scpi_.error(-223, "Too much data");
}

// Zero or more replaces the time each model computes in start_sweep.
void Analyzer::set_sweep_seconds(double s) {
  std::lock_guard lock(m_);
  fixed_sweep_s_ = s;
}

void Analyzer::never_finish(bool on) {
  std::lock_guard lock(m_);
  never_ = on;
}

bool Analyzer::measuring() const {
  std::lock_guard lock(m_);
  return busy();
}

int Analyzer::sweeps() const {
  std::lock_guard lock(m_);
  return sweeps_;
}

std::vector<std::string> Analyzer::unknown_commands() const {
  std::lock_guard lock(m_);
  std::vector<std::string> out = unknown_;
  // The SCPI units refused, the header as the analyzer read it.
  for (const std::string& t : scpi_.refused()) {
    // The text is cut at the first whitespace. For example, ':sens:foo  5 ' becomes 'SENS:FOO 5',
    // the same shape unknown() records.
    std::size_t blank = 0;
    while (blank < t.size() && !platform::text::is_space(t[blank])) ++blank;
    std::string h = platform::text::upper(t.substr(0, blank));
    if (!h.empty() && h.front() == ':') h.erase(0, 1);
    const std::string args = platform::text::trim(t.substr(blank));
    out.push_back(args.empty() ? h : h + " " + args);
  }
  return out;
}

// This runs inside command handlers, so m_ is already held by command(). A new call restarts the
// timer even mid-sweep. With fixed_sweep_s_ below zero and a model time of 4 s, sweep_end_ is now
// + 4.
void Analyzer::start_sweep(double model_seconds) {
  sweeping_ = true;
  ++sweeps_;
  sweep_end_ = platform::clock::now() + (fixed_sweep_s_ >= 0.0 ? fixed_sweep_s_ : model_seconds);
}

// Remaining simulated time is spent so the clock ends at sweep_end_. A false result means the
// sweep can never complete.
bool Analyzer::finish_sweep() {
  if (!sweeping_) return true;
  if (never_) return false;
  const double left = sweep_end_ - platform::clock::now();
  if (left > 0.0) platform::clock::spend(left);
  sweeping_ = false;
  return true;
}

void Analyzer::unknown(const Unit& u) {
  unknown_.push_back(u.header + (u.query ? "?" : "") + (u.args.empty() ? "" : " " + u.args));
}

std::optional<std::string> Analyzer::unit(const Unit& u) {
  unknown(u);
  return std::nullopt;
}

std::optional<std::string> Analyzer::command(const std::string& line) {
  std::lock_guard lock(m_);
  if (scpi_status_) return scpi_.message(line);
  // A language of its own: the common commands through the SCPI core, the rest unit by unit.
  std::optional<std::string> reply;
  // Replies are joined with ';', so '*IDN?;SPUR?' yields the identity, then ';', then the spur
  // block.
  auto answer = [&](std::string r) { reply = reply ? *reply + ";" + r : r; };
  for (const std::string& text : sim::scpi::split_message(line)) {
    const Unit u = units_of(text).front();
    if (!u.header.empty() && u.header.front() == '*') {
      // Each '*' unit runs as its own one-unit SCPI message, and any reply it makes is collected.
      scpi_.begin_message();
      scpi_.unit(text);
      if (auto r = scpi_.end_message()) answer(*r);
    } else if (auto r = unit(u)) {
      answer(*r);
    }
  }
  return reply;
}

// Returns false only when sweep is neither 'never' nor a number of zero or more; the factory then
// builds nothing.
bool sweep_option(Analyzer& a, const sim::Options& o) {
  auto it = o.find("sweep");
  if (it == o.end()) return true;
  if (it->second == "never") {
    a.never_finish();
    return true;
  }
  auto s = platform::text::parse_number(it->second);
  if (!s || *s < 0.0) return false;
  a.set_sweep_seconds(*s);
  return true;
}

namespace {

std::shared_ptr<Instrument> with_options(std::shared_ptr<Analyzer> a, const sim::Options& o) {
  if (!sweep_option(*a, o)) return nullptr;
  return sim::with_fault_option(a, o);
}

// A missing key yields the fallback, but a present key that fails to parse yields nullopt, which
// the factories reject.
std::optional<double> option(const sim::Options& o, const char* key, double fallback) {
  auto it = o.find(key);
  if (it == o.end()) return fallback;
  return platform::text::parse_number(it->second);
}

}  // namespace

void register_devices() {
  for (const char* model : {"E4440A", "E4443A", "E4445A", "E4446A", "E4448A"}) {
    std::string m = model;
    sim::register_device(platform::text::lower(m), [m](const sim::Options& o) {
      return with_options(std::make_shared<E444x>(m), o);
    });
  }
  sim::register_device("e444x", [](const sim::Options& o) -> std::shared_ptr<Instrument> {
    auto it = o.find("model");
    std::string m = it == o.end() ? "E4440A" : it->second;
    // A comma, semicolon or newline would land inside the comma-separated *IDN string or break the
    // line protocol, so such names build nothing.
    if (m.empty() || m.find_first_of(",;\n") != std::string::npos) return nullptr;
    return with_options(std::make_shared<E444x>(m), o);
  });
  for (const char* model : {"E5052B", "E5052A"}) {
    std::string m = model;
    sim::register_device(platform::text::lower(m), [m](const sim::Options& o) -> std::shared_ptr<Instrument> {
      auto points = option(o, "points", 401), carrier = option(o, "carrier", 1e9), power = option(o, "power", 0.0);
      if (!points || *points < 1 || *points > 100000 || !carrier || !power) return nullptr;
      return with_options(std::make_shared<E5052>(m, static_cast<int>(*points), *carrier, *power), o);
    });
  }
  sim::register_device("sr785", [](const sim::Options& o) -> std::shared_ptr<Instrument> {
    auto dspn = option(o, "dspn", 0);
    if (!dspn || *dspn < 0 || *dspn > 100000) return nullptr;
    return with_options(std::make_shared<Sr785>(static_cast<int>(*dspn), "dBV/rtHz"), o);
  });
  sim::register_device("nts1000c", [](const sim::Options& o) { return with_options(std::make_shared<Nts1000c>(), o); });
  sim::register_device("dcr14000a",
                       [](const sim::Options& o) { return with_options(std::make_shared<Dcr14000a>(), o); });
}

}  // namespace sim::phasenoise
