/*
 * Turns a bench options file of "key = value" lines into a `Config`, then builds the simulated
 * station from it: the R7650 generator and the power meter, each wrapped in a fault only when one
 * is named. It also sets up the R7600 USB devices, a combiner that feeds the summed signals to the
 * meter through a fixed pad, and the optional DAQ trigger wire. Finally it installs a VISA address
 * map that routes serial, socket, GPIB, DAQ and FTDI addresses to these parts. `load_config` reads
 * and parses the file; `install` consumes the filled `Config`.
 */
#include "station.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "bench.h"
#include "clock.h"
#include "daq_sim.h"
#include "faults.h"
#include "files.h"
#include "pm_standin.h"
#include "r7650_instrument.h"
#include "r7600_bench.h"
#include "text.h"
#include "visa_map.h"

namespace sim::station {
namespace {

using platform::text::trim;

// Accepts "WORD" or "WORD after N" with N ≥ 0, for example "garbage after 3". `after` is reset to
// 0 first, so a value without "after" counts from zero. Tokens after N are ignored. An empty value
// is refused as an unknown fault ''. `why` must not be null.
bool parse_fault(const std::string& value, std::string& fault, int& after, std::string* why) {
  std::istringstream in(value);
  std::string word, kw;
  in >> word;
  after = 0;
  if (in >> kw) {
    if (kw != "after" || !(in >> after) || after < 0) {
      *why = "expected FAULT [after N]";
      return false;
    }
  }
  static const char* known[] = {"silent", "garbage", "fail_write", "drop_connection", "short_block"};
  for (const char* k : known)
    if (word == k) {
      fault = word;
      return true;
    }
  *why = "unknown fault '" + word + "'";
  return false;
}

// Any name outside the five gives `Fault::none`. Names reach here only after `parse_fault` has
// admitted them.
Fault fault_of(const std::string& name) {
  if (name == "silent") return Fault::silent;
  if (name == "garbage") return Fault::garbage;
  if (name == "fail_write") return Fault::fail_write;
  if (name == "drop_connection") return Fault::drop_connection;
  if (name == "short_block") return Fault::short_block;
  return Fault::none;
}

// An empty fault name returns the instrument unwrapped. Otherwise every call goes through a
// `FaultyInstrument` that injects the fault after `after`.
std::shared_ptr<Instrument> with_fault(std::shared_ptr<Instrument> inst, const std::string& fault, int after) {
  if (fault.empty()) return inst;
  auto f = std::make_shared<FaultyInstrument>(std::move(inst));
  f->inject(fault_of(fault), after);
  return f;
}

// The sum of the signals that are on: what a meter sees behind a combiner.
class Combiner : public SignalSource {
 public:
  void add(std::shared_ptr<SignalSource> s) { sources_.push_back(std::move(s)); }
  // Powers add in milliwatts, so two 0 dBm sources give 2 mW, which is 3.01 dBm. The frequency is
  // taken from the strongest source; on a tie, the earlier source keeps it. With no source on, the
  // default signal is returned unchanged.
  RfSignal signal() const override {
    RfSignal out;
    double mw = 0.0, strongest = -1.0;
    for (const auto& s : sources_) {
      RfSignal in = s->signal();
      if (!in.on) continue;
      double p = std::pow(10.0, in.power_dbm / 10.0);
      mw += p;
      if (p > strongest) {
        strongest = p;
        out.freq_mhz = in.freq_mhz;
      }
      out.on = true;
    }
    if (out.on) out.power_dbm = 10.0 * std::log10(mw);
    return out;
  }

 private:
  std::vector<std::shared_ptr<SignalSource>> sources_;
};

}  // namespace

// Blank lines and lines starting with '#' are skipped. Each remaining line is split at its first
// '='. Parsing stops at the first bad line with "file:line: why", and `cfg` may already be partly
// filled. A repeated key overwrites the earlier one, except that "r7600." lines accumulate.
bool parse_config(const std::string& text, const std::string& file, Config& cfg, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    auto fail = [&](const std::string& why) {
      if (error) *error = file + ":" + std::to_string(n) + ": " + why;
      return false;
    };
    auto eq = t.find('=');
    if (eq == std::string::npos) return fail("expected key = value");
    std::string key = trim(t.substr(0, eq)), value = trim(t.substr(eq + 1));
    std::string why;
    if (key == "r7650") {
      cfg.r7650_options = value;
    } else if (key == "meter") {
      if (value.empty()) return fail("meter needs a stand-in kind");
      cfg.meter = value;
    } else if (key == "meter_address") {
      auto address = platform::text::parse_int(value, 0, 30);
      if (!address) return fail("meter_address must be a GPIB address 0 to 30");
      cfg.meter_address = static_cast<int>(*address);
    } else if (key == "pad_db") {
      auto pad = platform::text::parse_number(value);
      if (!pad) return fail("pad_db must be a number");
      cfg.pad_db = *pad;
    } else if (key == "meter_fault") {
      if (!parse_fault(value, cfg.meter_fault, cfg.meter_fault_after, &why)) return fail(why);
    } else if (key == "r7650_fault") {
      if (!parse_fault(value, cfg.r7650_fault, cfg.r7650_fault_after, &why)) return fail(why);
    } else if (key.rfind("r7600.", 0) == 0) {
      std::string line_error;
      // Each "r7600." line is checked on its own here, so an error points at its own line. The
      // whole set is parsed again in `install`.
      if (!sim::r7600::parse_bench_options(key + " = " + value, &line_error)) {
        // The parser was given this one line: the file's line number already leads the message.
        const std::string own = "line 1: ";
        if (line_error.rfind(own, 0) == 0) line_error.erase(0, own.size());
        return fail(line_error);
      }
      cfg.r7600_options += key + " = " + value + "\n";
    } else if (key == "r7650_trigger") {
      if (value != "wired" && value != "unwired") return fail("r7650_trigger must be wired or unwired");
      cfg.r7650_trigger_wired = value == "wired";
    } else {
      return fail("unknown key '" + key + "'");
    }
  }
  return true;
}

bool load_config(const std::string& path, Config& cfg, std::string* error) {
  std::string text, why;
  // The file is read with the text bound. A read failure names the path and the reason.
  if (platform::read_regular_file(path, platform::kTextFileBound, text, &why) != 0) {
    if (error) *error = "cannot open bench options file '" + path + "': " + why;
    return false;
  }
  return parse_config(text, path, cfg, error);
}

bool install(const Config& cfg, std::string* error) {
  register_with_platform();
  sim::r7650::register_devices();
  sim::powermeter::register_devices();
  Bench& b = bench();
  // Passing whether the clock is simulated keeps the program's clock mode across the reset.
  b.reset(platform::clock::mode() == platform::clock::Mode::simulated);  // keep the program's clock

  std::string why;
  // The R7650 options, when there are any, become the target's query string, for example
  // "r7650?opts".
  std::string r7650_target = "r7650" + (cfg.r7650_options.empty() ? "" : "?" + cfg.r7650_options);
  auto gen = b.instrument(r7650_target, &why);
  if (!gen) {
    if (error) *error = "simulated R7650: " + why;
    return false;
  }
  auto meter = b.instrument(cfg.meter, &why);
  if (!meter) {
    if (error) *error = "simulated power meter '" + cfg.meter + "': " + why;
    return false;
  }
  b.attach("station.r7650", with_fault(gen, cfg.r7650_fault, cfg.r7650_fault_after));
  b.attach("station.meter", with_fault(meter, cfg.meter_fault, cfg.meter_fault_after));

  // The R7600 on the USB: its devices as the options put them there.
  auto r7600 = sim::r7600::parse_bench_options(cfg.r7600_options, &why);
  if (!r7600) {
    if (error) *error = "simulated R7600: " + why;
    return false;
  }
  sim::r7600::register_devices();
  sim::r7600::reset_units();
  sim::r7600::apply_delivery(*r7600);
  std::vector<std::string> ftdi;
  // The first FTDI device's kind follows the acknowledgement mode. A second device and a foreign
  // device are appended after it.
  if (r7600->devices >= 1)
    ftdi.push_back(r7600->ack == sim::r7600::AckMode::missing ? "r7600-noack"
                   : r7600->ack == sim::r7600::AckMode::wrong ? "r7600-badack"
                                                              : "r7600");
  if (r7600->devices >= 2) ftdi.push_back("r7600-2");
  if (r7600->foreign) ftdi.push_back("ftdi-foreign");

  auto unit = b.get<sim::r7650::Unit>("r7650");
  auto combiner = std::make_shared<Combiner>();
  if (unit) combiner->add(unit);
  // Only a first R7600 device feeds the combiner; a foreign device does not. Its fault is applied
  // before it is added.
  if (!ftdi.empty() && ftdi[0] != "ftdi-foreign")
    if (auto u = sim::r7600::unit(ftdi[0])) {
      sim::r7600::apply_fault(*r7600, *u);
      combiner->add(u);
    }
  b.connect("pm.ch1", combiner, std::make_shared<sim::powermeter::FixedLoss>(cfg.pad_db));
  // DAQ device 1, port 0, line 0 drives the R7650's trigger input.
  if (unit && cfg.r7650_trigger_wired) {
    // A weak pointer keeps the wire from holding the unit alive. Once the unit is gone, edges are
    // ignored.
    std::weak_ptr<sim::r7650::Unit> trigger = unit;
    sim::daq::sim_port(1, 0)->wire(0, [trigger](bool high) {
      if (auto u = trigger.lock()) u->set_trigger_input(high);
    });
  }

  std::string a = std::to_string(cfg.meter_address);
  // The R7650's GPIB lines come after the meter's: on a shared address the meter answers.
  std::string g = std::to_string(unit ? unit->config().gpib_address : 5);
  std::string map =
      "# The simulated station\n"
      "ASRL*::INSTR = sim:station.r7650\n"
      "TCPIP*::192.168.0.200::50000::SOCKET = sim:station.r7650\n"
      "GPIB*::" + a + "::* = sim:station.meter\n"
      "GPIB*::" + a + " = sim:station.meter\n";
  if (unit) map += "GPIB*::" + g + "::* = sim:station.r7650\nGPIB*::" + g + " = sim:station.r7650\n";
  map += "DAQ::1 = sim\n";
  // FTDI indices follow the order of `ftdi`. Every other FTDI index maps to "none".
  for (std::size_t n = 0; n < ftdi.size(); ++n) map += "FTDI::" + std::to_string(n) + " = sim:" + ftdi[n] + "\n";
  map += "FTDI::* = none\n";
  // A map of the simulated bench's own (LIBGPIB_VISA_SIM_MAP) replaces the station's.
  const char* own = std::getenv("LIBGPIB_VISA_SIM_MAP");
  // A non-empty LIBGPIB_VISA_SIM_MAP loads that file, and the station's generated map text is not
  // used. The install fails if the chosen map is refused.
  bool used = own && *own ? platform::visa::use_map_file(own) : platform::visa::use_map_text(map, "(simulated station)");
  if (!used) {
    if (error) *error = "simulated station map refused: " + platform::visa::map_error();
    return false;
  }
  return true;
}

}  // namespace sim::station
