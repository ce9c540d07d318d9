/*
 * Supplies simulated R7600 units and one foreign FTDI device to the ftdi simulation, and sets them
 * up from text options. Units are kept on the bench under their names and made on first use by
 * unit(), each name choosing a serial number or ack mode, while the foreign device lives in a
 * file-local holder; one mutex guards both. parse_bench_options turns "r7600.KEY = VALUE" lines
 * into BenchOptions, and apply_bench registers the factories, sets delivery pieces, the ack mode
 * and the fault on the main unit, then passes the chosen targets to ftd2xx::configure.
 */
#include "r7600_bench.h"

#include <mutex>
#include <sstream>

#include "ftd2xx_devices.h"
#include "text.h"

namespace sim::r7600 {
namespace {

// The mutex makes each get-or-create in unit() and foreign_device(), and each reset, happen as one
// step.
struct Units {
  std::mutex m;
  std::shared_ptr<ForeignDevice> foreign;
};

Units& units() {
  static Units u;
  return u;
}

// The same four names are listed again in reset_units and register_devices, so all three lists
// must be kept in step.
bool known(const std::string& n) { return n == "r7600" || n == "r7600-2" || n == "r7600-noack" || n == "r7600-badack"; }

using platform::text::trim;

platform::ftd2xx::Target sim_target(const std::string& name) {
  platform::ftd2xx::Target t;
  t.scheme = "sim";
  t.name = name;
  return t;
}

}  // namespace

// Unknown names give nullptr. The lock spans the get and the put, so two callers asking for the
// same name at once both get one unit.
std::shared_ptr<R7600> unit(const std::string& name) {
  if (!known(name)) return nullptr;
  Units& u = units();
  std::lock_guard lock(u.m);
  // Kept on the bench, so that a bench reset starts a fresh unit too.
  auto p = sim::bench().get<R7600>(name);
  if (!p) {
    p = std::make_shared<R7600>();
    if (name == "r7600-2") p->set_serial_number("R7600-0002");
    if (name == "r7600-noack") p->set_ack_mode(AckMode::missing);
    if (name == "r7600-badack") p->set_ack_mode(AckMode::wrong);
    sim::bench().put<R7600>(name, p);
  }
  return p;
}

std::shared_ptr<ForeignDevice> foreign_device() {
  Units& u = units();
  std::lock_guard lock(u.m);
  // The foreign device is made once and shared until reset_units drops it.
  if (!u.foreign) u.foreign = std::make_shared<ForeignDevice>();
  return u.foreign;
}

void reset_units() {
  Units& u = units();
  std::lock_guard lock(u.m);
  // Storing empty pointers makes the next unit() call build a fresh unit with its settings for
  // that name.
  for (const char* n : {"r7600", "r7600-2", "r7600-noack", "r7600-badack"})
    sim::bench().put<R7600>(n, std::shared_ptr<R7600>());
  u.foreign.reset();
}

void cable(const std::string& input, std::shared_ptr<sim::SignalPath> path) {
  // Always connects to the main "r7600" unit, making it if needed.
  sim::bench().connect(input, unit("r7600"), std::move(path));
}

void register_devices() {
  for (const char* n : {"r7600", "r7600-2", "r7600-noack", "r7600-badack"}) {
    std::string name = n;
    // The factory captures the name by value and calls unit() on each use, so after a reset it
    // hands out the new unit, not the old one.
    sim::ftdi::register_device(name, [name] { return unit(name); });
  }
  sim::ftdi::register_device("ftdi-foreign", [] { return foreign_device(); });
}

std::optional<BenchOptions> parse_bench_options(const std::string& text, std::string* error) {
  BenchOptions o;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  auto fail = [&](const std::string& why) -> std::optional<BenchOptions> {
    if (error) *error = "line " + std::to_string(n) + ": " + why;
    return std::nullopt;
  };
  while (std::getline(in, line)) {
    ++n;
    std::string l = trim(line);
    // Lines are trimmed first, and any line not starting with "r7600." is skipped, blank ones
    // included; keys are matched case for case.
    if (l.rfind("r7600.", 0) != 0) continue;
    std::size_t eq = l.find('=');
    if (eq == std::string::npos) return fail("expected r7600.KEY = VALUE");
    // The 6 skips "r7600.", so "r7600.devices = 2" gives key "devices" and value "2".
    std::string key = trim(l.substr(6, eq - 6)), value = trim(l.substr(eq + 1));
    if (key == "devices") {
      if (value == "0" || value == "1" || value == "2")
        o.devices = value[0] - '0';
      else
        return fail("r7600.devices is 0, 1 or 2");
    } else if (key == "foreign") {
      if (value == "yes" || value == "1")
        o.foreign = true;
      else if (value == "no" || value == "0")
        o.foreign = false;
      else
        return fail("r7600.foreign is yes or no");
    } else if (key == "fault") {
      const std::vector<std::string> w = platform::text::words(value);
      const char* forms = "r7600.fault is none, deaf, garbage, unplugged or lost-ack, optionally followed by after N";
      // Either one word, or three with "after" in the middle: "deaf after 5" sets fault deaf with
      // fault_after 5.
      if (w.size() != 1 && !(w.size() == 3 && w[1] == "after")) return fail(forms);
      if (w[0] == "none")
        o.fault = Fault::none;
      else if (w[0] == "deaf")
        o.fault = Fault::deaf;
      else if (w[0] == "garbage")
        o.fault = Fault::garbage;
      else if (w[0] == "unplugged")
        o.fault = Fault::unplugged;
      else if (w[0] == "lost-ack")
        o.fault = Fault::lost_ack;
      else
        return fail(forms);
      // Reset here, so a later fault line without "after" does not keep the count from an earlier
      // line; the last line for a key wins.
      o.fault_after = 0;
      if (w.size() == 3) {
        // N must be a whole number from 0 to 2^40.
        auto after = platform::text::parse_int(w[2], 0, 1LL << 40);
        if (!after) return fail("r7600.fault after N: N is a whole number of words, not '" + w[2] + "'");
        o.fault_after = static_cast<std::size_t>(*after);
      }
    } else if (key == "pieces") {
      const std::vector<std::string> w = platform::text::words(value);
      const char* forms = "r7600.pieces is no or SEED[:MAX_PAUSE_US]";
      if (w.size() != 1) return fail(forms);
      // "no" clears any pieces set by an earlier line; any other single word must parse, and the
      // parser's reason is added to the error.
      if (w[0] == "no") {
        o.pieces.reset();
      } else {
        sim::Pieces p;
        std::string why;
        if (!sim::parse_pieces(w[0], &p, &why, sim::kUsbChipPauseUs))
          return fail("r7600.pieces '" + w[0] + "': " + why + "; or no");
        o.pieces = p;
      }
    } else if (key == "status") {
      if (value == "byte")
        o.status_byte = true;
      else if (value == "none")
        o.status_byte = false;
      else
        return fail("r7600.status is byte or none");
    } else if (key == "ack") {
      if (value == "normal")
        o.ack = AckMode::normal;
      else if (value == "missing")
        o.ack = AckMode::missing;
      else if (value == "wrong")
        o.ack = AckMode::wrong;
      else
        return fail("r7600.ack is normal, missing or wrong");
    } else {
      return fail("unknown R7600 option '" + key + "'");
    }
  }
  // Keys with no line keep the defaults of BenchOptions.
  return o;
}

void apply_fault(const BenchOptions& o, R7600& u) {
  u.set_fault(o.fault, o.fault_after);
  u.set_status_byte(o.status_byte);
}

void apply_delivery(const BenchOptions& o) { sim::ftdi::set_pieces(o.pieces); }

// Ack mode and fault go to the main "r7600" unit only. The devices count picks the targets: 0
// gives none, 1 gives r7600, 2 adds r7600-2, and the foreign device, when on, comes last.
void apply_bench(const BenchOptions& o) {
  register_devices();
  apply_delivery(o);
  unit("r7600")->set_ack_mode(o.ack);
  apply_fault(o, *unit("r7600"));
  std::vector<platform::ftd2xx::Target> list;
  if (o.devices >= 1) list.push_back(sim_target("r7600"));
  if (o.devices >= 2) list.push_back(sim_target("r7600-2"));
  if (o.foreign) list.push_back(sim_target("ftdi-foreign"));
  platform::ftd2xx::configure(std::move(list));
}

}  // namespace sim::r7600
