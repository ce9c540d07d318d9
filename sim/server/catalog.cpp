/*
 * Builds the catalog of simulated instruments. register_groups() runs each group's registration
 * function, finds the device names that call added by comparing registration counts before and
 * after, and records a Device for each with its group, description, target, options and
 * identification probe. Descriptions and options follow the group's rule unless specials()
 * overrides them for a name, and a name claimed by two groups is reported as a clash.
 * device_files() lists the .simdev files of a directory with their comment line, and
 * explain_refusal() turns a refused target into a message naming the option at fault. registered()
 * holds the list that devices() copies and explain_refusal() reads, so register_groups() has to
 * run before either.
 */
#include "catalog.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "bench.h"
#include "files.h"
#include "pm_standin.h"
#include "r7650_instrument.h"
#include "sim_cw_source.h"
#include "sim_dc_supply.h"
#include "sim_fgen.h"
#include "sim_multimeter.h"
#include "sim_nfa.h"
#include "sim_oscope.h"
#include "sim_phasenoise.h"
#include "sim_rf_switch.h"
#include "sim_spa.h"
#include "sim_switchmain.h"
#include "sim_tempctrl.h"
#include "sim_vna.h"
#include "text.h"

namespace sim::catalog {
namespace {

// Rows are read as heading, the noun added after a model name, a name prefix to drop, and the
// registration function; the row order is the order of devices().
const std::vector<Group> kGroups = {
    {"the unit under calibration", "signal generator", "", sim::r7650::register_devices},
    {"power meters", "power meter", "", sim::powermeter::register_devices},
    {"CW signal sources", "CW signal source", "", sim::cwsource::register_devices},
    {"RF switch drivers", "RF switch driver", "", sim::rfswitch::register_devices},
    {"spectrum analyzers", "spectrum analyzer", "spa-", sim::spa::register_devices},
    {"phase-noise analyzers", "phase-noise analyzer", "", sim::phasenoise::register_devices},
    {"noise-figure analyzers", "noise-figure analyzer", "nfa-", sim::nfa::register_devices},
    {"DC supplies and source-measure units", "DC supply or source-measure unit", "", sim::dcsupply::register_devices},
    {"network analyzers", "network analyzer", "", sim::vna::register_devices},
    {"oscilloscopes", "oscilloscope", "", sim::oscope::register_devices},
    {"switch mainframes", "switch mainframe", "", sim::switchmain::register_devices},
    {"multimeters", "multimeter", "", sim::multimeter::register_devices},
    {"function generators, BERT and counters", "instrument", "", sim::fgen::register_devices},
    {"temperature controllers and screen images", "instrument", "", sim::tempctrl::register_devices},
};

// The option keys of each group's kinds, as their stand-ins take them ('N': a number).
const std::map<std::string, std::string>& group_options() {
  // Keyed by group heading, so each key must match a heading in kGroups exactly; a group with no
  // entry gets no options text, which turns off the unknown-key check in explain_refusal().
  static const std::map<std::string, std::string> o = {
      {"the unit under calibration",
       "seed=, serial_number=, gpib_address=, silent=, unplug=, mute=, late=, cannot_hold_calibration=, drift=, "
       "drift_db=, knee=, vva_range_db=, vva_shape=, eeprom_file=, dump_file=, band_plan_file=, firmware="},
      {"power meters", "model=, address=, sensorN=, nanN= (N 1 to 4), seed=, input="},
      {"spectrum analyzers", "input=, top=, points=, sweep=, block=, digits=, marker=, fault=, late=, answer=, every=, piece="},
      {"phase-noise analyzers", "sweep=, fault=, late=, answer=, every=, piece="},
      {"noise-figure analyzers",
       "mode=, smart=, cal_s=, calibration=, sweep_s=, sweep=, lrn_bytes=, lrn_lf=, dut_gain=, dut_gain_slope=, "
       "dut_nf=, dut_nf_slope=, loss_before=, loss_after=, second_nf="},
      {"DC supplies and source-measure units", "load="},
      {"network analyzers",
       "dut=, points=, avg=, factor=, cal=, learn=, never=, lead=, digit=, stray=, msb_length=, block_lf=, short_list="},
      {"oscilloscopes", "levelN=, ampN=, freqN=, phaseN= (N 1 to 4)"},
      {"switch mainframes", "slotN= (N 1 to 5)"},
      {"multimeters", "current=, voltage=, resistance=, serial="},
  };
  return o;
}

// Names whose description, target, identification or options are not the group's rule.
struct Special {
  const char* what;
  const char* target = nullptr;  // the name with the options it needs
  // Replaces the probe_for() rules, for instruments that answer no *IDN?.
  const char* probe = nullptr;
  // Replaces the group's option list entirely, "none" included.
  const char* options = nullptr;
};
const std::map<std::string, Special>& specials() {
  // An entry with only a description keeps the group's options and the probe that probe_for()
  // works out.
  static const std::map<std::string, Special> s = {
      {"r7650", {"Zorvane QRX-R7650 signal generator: serial, LAN and GPIB ports"}},
      {"powermeter", {"power meter of the model option model= names (default the station's E4418B)"}},
      {"cwsource", {"CW signal source of the model option model= names (default 8648C)", nullptr, nullptr, "model="}},
      {"r7650-cw", {"R7650 driven as a CW signal source"}},
      {"rfswitch", {"11713-family RF switch driver"}},
      {"spa", {"spectrum analyzer with the identification idn= and the language family=scpi|ssa|legacy "
               "(default a SCPI one, ACME,SA-1,0,1.0)", nullptr, nullptr,
               "idn=, family=, input=, top=, points=, sweep=, block=, digits=, marker=, fault=, late=, answer=, every=, piece="}},
      {"e444x", {"E444x spectrum analyzer in phase-noise mode of the model option model= names", nullptr, nullptr,
                 "model=, sweep=, fault=, late=, answer=, every=, piece="}},
      {"e5052a", {"E5052A phase-noise analyzer", nullptr, nullptr, "points=, carrier=, power=, sweep=, fault=, late=, answer=, every=, piece="}},
      {"e5052b", {"E5052B phase-noise analyzer", nullptr, nullptr, "points=, carrier=, power=, sweep=, fault=, late=, answer=, every=, piece="}},
      {"sr785", {"SR785 phase-noise analyzer", nullptr, nullptr, "dspn=, sweep=, fault=, late=, answer=, every=, piece="}},
      {"nfa", {"noise-figure analyzer of the model option model= names (default N8975A)"}},
      {"dcsupply", {"DC supply or source-measure unit of the model option model= names (default 2400)", nullptr, nullptr,
                    "model=, load=, modules="}},
      {"n6700b", {"N6700B DC supply", nullptr, nullptr, "load=, modules="}},
      {"k2400-bare", {"Keithley 2400 source-measure unit without its options"}},
      {"k236", {"Keithley 236 source-measure unit (no identification: a data-format command reads back)", nullptr,
                "G1,0,0X"}},
      {"vna", {"network analyzer of the model option model= names (default E8364B)", nullptr, nullptr,
               "model=, dut=, points=, avg=, factor=, cal=, learn=, never=, lead=, digit=, stray=, short_list="}},
      {"8510c", {"8510C network analyzer (no identification: the point count reads back)", nullptr, "POIN?;"}},
      {"53132a", {"53132A frequency counter", nullptr, nullptr, "freqN= (N 1 to 3)"}},
      {"counter625", {"625 frequency counter (no identification: a reset reads the count)", nullptr, "RESET",
                      "freqN= (N 1 to 3)"}},
      {"33220a", {"33220A function generator", nullptr, nullptr, "none"}},
      {"33250a", {"33250A function generator", nullptr, nullptr, "none"}},
      {"n4901b", {"N4901B bit-error-rate tester", nullptr, nullptr, "none"}},
      {"screen", {"E4440A display, for screen images", nullptr, nullptr, "width=, height="}},
      {"tempctrl4", {"set-point temperature controller (no identification: the temperature reads back)", nullptr,
                     "PT1", "start=, rate="}},
      {"tempctrl489", {"register temperature controller (no identification: the set-point register reads back)",
                       nullptr, "R 100, 1", "start=, rate="}},
      {"tp04310", {"Temptronic TP04310 ThermoStream", nullptr, nullptr, "start=, rate="}},
  };
  return s;
}

// The identification of the old native languages.
std::string probe_for(const std::string& name) {
  // A special probe comes first, then the name rules; every other name is asked *IDN?.
  if (auto it = specials().find(name); it != specials().end() && it->second.probe) return it->second.probe;
  if (name.rfind("spa-hp85", 0) == 0 || name == "hp3488a") return "ID?";
  static const std::set<std::string> hp_supplies = {"6032a", "6033a", "6632a", "6633a", "6634a",
                                                     "6651a", "6652a", "6653a", "6654a", "6655a"};
  if (hp_supplies.count(name)) return "ID?";
  if (name == "68369b") return "OI";
  return "*IDN?";
}

std::vector<Device>& registered() {
  // Refilled from empty on each register_groups() call.
  static std::vector<Device> d;
  return d;
}

}  // namespace

const std::vector<Group>& groups() { return kGroups; }

bool register_groups(const std::vector<Group>& groups, std::string* error) {
  // Static, so ownership outlives each call: registering the same group again is no clash, but a
  // name that another heading claimed in an earlier call still is.
  static std::map<std::string, std::string> owner;  // name -> the group that registered it
  std::vector<Device>& out = registered();
  // Cleared before the clash check, so a failed call still lists every device that did not clash.
  out.clear();
  std::string clashes;
  for (const Group& g : groups) {
    std::map<std::string, std::size_t> before;
    // How often each name has been registered so far; a name that is new after g.add(), or whose
    // count changed, belongs to this group.
    for (const std::string& n : sim::device_names()) before[n] = sim::device_registrations(n);
    g.add();
    for (const std::string& n : sim::device_names()) {
      const auto it = before.find(n);
      const bool this_group = it == before.end() || sim::device_registrations(n) != it->second;
      if (!this_group) continue;
      // A name another heading already owns is reported and skipped; it keeps its first owner and
      // its first Device, and the loop goes on so every clash is collected.
      if (auto o = owner.find(n); o != owner.end() && o->second != g.heading) {
        clashes += (clashes.empty() ? "" : ", ") + n + " (" + o->second + " and " + g.heading + ")";
        continue;
      }
      owner[n] = g.heading;
      Device d;
      d.name = n;
      d.group = g.heading;
      // The group's options first; a special entry may then replace them.
      if (auto o = group_options().find(g.heading); o != group_options().end()) d.options = o->second;
      if (auto s = specials().find(n); s != specials().end()) {
        d.what = s->second.what;
        if (s->second.target) d.target = s->second.target;
        if (s->second.options) d.options = s->second.options;
      } else {
        // With the prefix "spa-", a name spa-x1 would be described as "X1 spectrum analyzer"; a
        // name without the prefix is upper-cased whole.
        const std::string prefix = g.prefix;
        const std::string model = n.rfind(prefix, 0) == 0 ? n.substr(prefix.size()) : n;
        d.what = platform::text::upper(model) + " " + g.what;
      }
      // Without a special target the target is the bare name.
      if (d.target.empty()) d.target = n;
      d.probe = probe_for(n);
      out.push_back(std::move(d));
    }
  }
  if (!clashes.empty()) {
    if (error) *error = "stand-ins registered twice: " + clashes;
    return false;
  }
  return true;
}

std::vector<Device> devices() { return registered(); }

std::vector<DeviceFile> device_files(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<DeviceFile> out;
  std::error_code ec;
  // Errors end the listing quietly: a missing directory gives an empty list, and an error part-way
  // keeps what was read.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (p.extension() != ".simdev") continue;
    DeviceFile f{p.stem().string(), p.string()};
    // Its first line, when it is a comment, says what it is.
    std::string text, why;
    // A file that cannot be read is still listed, with the reason as its description.
    if (platform::read_regular_file(p.string(), platform::kTextFileBound, text, &why) != 0) {
      f.what = "cannot be read: " + why;
    } else {
      // Without a newline, find gives npos and the whole text is the first line.
      const std::string line = text.substr(0, text.find('\n'));
      if (line.rfind('#', 0) == 0) f.what = platform::text::trim(line.substr(1));
    }
    out.push_back(std::move(f));
  }
  // Sorted by file stem, whatever order the directory gives.
  std::sort(out.begin(), out.end(), [](const DeviceFile& a, const DeviceFile& b) { return a.name < b.name; });
  return out;
}

namespace {

// Whether a key is one of the options ("sensorN=" takes "sensor2").
bool takes(const std::string& options, const std::string& key) {
  std::size_t at = 0;
  while (at < options.size()) {
    // Each '=' ends one pattern, which starts just after the last blank before it, or at at:
    // "model=, sensorN=, nanN= (N 1 to 4)" gives model, sensorN and nanN. A text with no '=', such
    // as "none", takes no key.
    std::size_t eq = options.find('=', at);
    if (eq == std::string::npos) break;
    std::size_t from = options.rfind(' ', eq);
    from = from == std::string::npos || from < at ? at : from + 1;
    const std::string pattern = options.substr(from, eq - from);
    if (pattern == key) return true;
    // A pattern ending in N takes its stem followed by one or more digits: "sensorN" takes
    // "sensor2" and "sensor12", but not "sensor" or "sensorx".
    if (!pattern.empty() && pattern.back() == 'N' && key.size() > pattern.size() - 1 &&
        key.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0 &&
        key.find_first_not_of("0123456789", pattern.size() - 1) == std::string::npos)
      return true;
    at = eq + 1;
  }
  return false;
}

}  // namespace

std::string explain_refusal(const std::string& target, const std::string& why) {
  std::string name;
  sim::Options options;
  // Only a target that parses, carries options and names a known kind gets a closer look;
  // otherwise the given reason comes back unchanged.
  if (!sim::parse_target(target, &name, &options, nullptr) || options.empty() || !sim::has_device(name)) return why;
  std::string takes_text;
  for (const Device& d : registered())
    if (d.name == name) takes_text = d.options;
  const std::string its = takes_text.empty() ? "" : "; its options: " + takes_text;
  // With no recorded options text the key check is skipped.
  if (!takes_text.empty())
    for (const auto& [key, value] : options)
      if (!takes(takes_text, key)) return name + " takes no option '" + key + "'" + its;
  // The option whose value it refuses: the one it does without.
  for (const auto& [key, value] : options) {
    std::string rest;
    for (const auto& [k, v] : options)
      if (k != key) rest += (rest.empty() ? "?" : "&") + k + "=" + v;
    // Tries the target once without each option in turn, in the map's key order, rebuilding the
    // query with "?" first and "&" after; the first option whose removal lets the bench build the
    // instrument is the one named.
    if (sim::bench().instrument(name + rest)) return name + " refused the option '" + key + "=" + value + "'" + its;
  }
  // No single option is at fault, so the given reason is returned with the option list added.
  return why + its;
}

}  // namespace sim::catalog
