#include <cmath>

#include "bench.h"
#include "clock.h"
#include "faults.h"
#include "scpi_text.h"
#include "sim_phasenoise.h"
#include "text.h"

namespace sim::phasenoise {

Analyzer::Analyzer(std::string name, std::string idn, bool scpi_status)
    : LineInstrument(std::move(name)), idn_(std::move(idn)), scpi_status_(scpi_status) {}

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
  return sweeping_ && (never_ || platform::clock::now() < sweep_end_);
}

int Analyzer::sweeps() const {
  std::lock_guard lock(m_);
  return sweeps_;
}

std::vector<std::string> Analyzer::unknown_commands() const {
  std::lock_guard lock(m_);
  return unknown_;
}

void Analyzer::start_sweep(double model_seconds) {
  sweeping_ = true;
  ++sweeps_;
  sweep_end_ = platform::clock::now() + (fixed_sweep_s_ >= 0.0 ? fixed_sweep_s_ : model_seconds);
}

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
  if (scpi_status_ && errors_.size() < 20) errors_.push_back("-113,\"Undefined header\"");
}

std::optional<std::string> Analyzer::command(const std::string& line) {
  std::lock_guard lock(m_);
  std::optional<std::string> reply;
  auto answer = [&](std::string r) { reply = reply ? *reply + ";" + r : r; };
  for (const Unit& u : units_of(line)) {
    if (u.header == "*IDN" && u.query) {
      answer(idn_);
    } else if (u.header == "*RST" && !u.query) {
      sweeping_ = false;
      errors_.clear();
      reset();
    } else if (u.header == "*CLS" && !u.query) {
      errors_.clear();
      if (auto r = unit(u)) answer(*r);
    } else if (u.header == "*OPC" && u.query) {
      if (!finish_sweep()) return reply;  // never answers
      answer("1");
    } else if (scpi_status_ && matches("SYSTem:ERRor", u.header) && u.query) {
      answer(sim::scpi::next_error(errors_));
    } else if (scpi_status_ && !u.query &&
               (matches("STATus:OPERation:PTRansition", u.header) || matches("STATus:OPERation:NTRansition", u.header) ||
                matches("STATus:OPERation:ENABle", u.header))) {
      if (!platform::text::parse_int32(u.args)) unknown(u);
    } else if (scpi_status_ && u.query && matches("STATus:OPERation:CONDition", u.header)) {
      platform::clock::spend(kStatusQuerySeconds);
      bool busy = sweeping_ && (never_ || platform::clock::now() < sweep_end_);
      if (!busy) sweeping_ = false;
      answer(busy ? "+16" : "+0");
    } else if (auto r = unit(u)) {
      answer(*r);
    }
  }
  return reply;
}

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
