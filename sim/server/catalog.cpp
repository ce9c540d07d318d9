#include "catalog.h"

#include <map>
#include <set>

#include "bench.h"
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

// Names whose description, target or identification is not the group's rule.
struct Special {
  const char* what;
  const char* target = nullptr;  // the name with the options it needs
  const char* probe = nullptr;
};
const std::map<std::string, Special>& specials() {
  static const std::map<std::string, Special> s = {
      {"r7650", {"Zorvane QRX-R7650 signal generator: serial, LAN and GPIB ports (options seed=, serial_number=, ...)"}},
      {"powermeter", {"power meter of any model: options model=, sensor1..sensor4=, address="}},
      {"cwsource", {"CW signal source of the model option model= names (default 8648C)"}},
      {"r7650-cw", {"R7650 driven as a CW signal source"}},
      {"rfswitch", {"11713-family RF switch driver"}},
      {"spa", {"spectrum analyzer with the identification idn= and the language family=scpi|ssa|legacy",
               "spa?idn=ACME,SA-1,0,1.0&family=scpi"}},
      {"e444x", {"E444x spectrum analyzer in phase-noise mode of the model option model= names"}},
      {"nfa", {"noise-figure analyzer of the model option model= names (default N8975A)"}},
      {"dcsupply", {"DC supply or source-measure unit of the model option model= names (default 2400)"}},
      {"k2400-bare", {"Keithley 2400 source-measure unit without its options"}},
      {"k236", {"Keithley 236 source-measure unit (no identification: a data-format command reads back)", nullptr,
                "G1,0,0X"}},
      {"vna", {"network analyzer of the model option model= names (default E8364B)"}},
      {"8510c", {"8510C network analyzer (no identification: the point count reads back)", nullptr, "POIN?;"}},
      {"53132a", {"53132A frequency counter"}},
      {"counter625", {"625 frequency counter (no identification: a reset reads the count)", nullptr, "RESET"}},
      {"33220a", {"33220A function generator"}},
      {"33250a", {"33250A function generator"}},
      {"n4901b", {"N4901B bit-error-rate tester"}},
      {"screen", {"E4440A display, for screen images"}},
      {"tempctrl4", {"set-point temperature controller (no identification: the temperature reads back)", nullptr,
                     "PT1"}},
      {"tempctrl489", {"register temperature controller (no identification: the set-point register reads back)",
                       nullptr, "R 100, 1"}},
      {"tp04310", {"Temptronic TP04310 ThermoStream"}},
  };
  return s;
}

// The identification of the old native languages.
std::string probe_for(const std::string& name) {
  if (auto it = specials().find(name); it != specials().end() && it->second.probe) return it->second.probe;
  if (name.rfind("spa-hp85", 0) == 0 || name == "hp3488a") return "ID?";
  static const std::set<std::string> hp_supplies = {"6032a", "6033a", "6632a", "6633a", "6634a",
                                                     "6651a", "6652a", "6653a", "6654a", "6655a"};
  if (hp_supplies.count(name)) return "ID?";
  if (name == "68369b") return "OI";
  return "*IDN?";
}

std::vector<Device>& registered() {
  static std::vector<Device> d;
  return d;
}

}  // namespace

const std::vector<Group>& groups() { return kGroups; }

bool register_groups(const std::vector<Group>& groups, std::string* error) {
  static std::map<std::string, std::string> owner;  // name -> the group that registered it
  std::vector<Device>& out = registered();
  out.clear();
  std::string clashes;
  for (const Group& g : groups) {
    std::map<std::string, std::size_t> before;
    for (const std::string& n : sim::device_names()) before[n] = sim::device_registrations(n);
    g.add();
    for (const std::string& n : sim::device_names()) {
      const auto it = before.find(n);
      const bool this_group = it == before.end() || sim::device_registrations(n) != it->second;
      if (!this_group) continue;
      if (auto o = owner.find(n); o != owner.end() && o->second != g.heading) {
        clashes += (clashes.empty() ? "" : ", ") + n + " (" + o->second + " and " + g.heading + ")";
        continue;
      }
      owner[n] = g.heading;
      Device d;
      d.name = n;
      d.group = g.heading;
      if (auto s = specials().find(n); s != specials().end()) {
        d.what = s->second.what;
        if (s->second.target) d.target = s->second.target;
      } else {
        const std::string prefix = g.prefix;
        const std::string model = n.rfind(prefix, 0) == 0 ? n.substr(prefix.size()) : n;
        d.what = platform::text::upper(model) + " " + g.what;
      }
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

}  // namespace sim::catalog
