// The simulated supply: state, loads, operating point, errors, faults and registration. Each
// command language is in its own file (lang_*.cpp).
#include "sim_dc_supply.h"

#include <cmath>
#include <limits>

#include "faults.h"
#include "text.h"

namespace sim::dcsupply {
namespace {

namespace txt = platform::text;

class Resistor : public Load {
 public:
  explicit Resistor(double ohms) : ohms_(ohms) {}
  // Current is V/R, so 5 V across the default 1 kΩ draws 5 mA.
  double amps_at(double volts) const override { return volts / ohms_; }
  double volts_at(double amps) const override { return amps * ohms_; }

 private:
  double ohms_;
};

class Open : public Load {
 public:
  double amps_at(double) const override { return 0.0; }
  // Any nonzero current needs an unbounded voltage, so a current source into an open circuit
  // always ends on its voltage limit in operating_of().
  double volts_at(double amps) const override {
    return amps == 0.0 ? 0.0 : std::copysign(std::numeric_limits<double>::max(), amps);
  }
};

constexpr double kDefaultLoadOhms = 1000.0;
const std::vector<std::string> kDefaultModules = {"N6732B", "N6733B", "N6744B", "N6733B"};
constexpr int kQueueDepth = 20;

}  // namespace

std::shared_ptr<Load> resistor(double ohms) { return std::make_shared<Resistor>(ohms); }
std::shared_ptr<Load> open_circuit() { return std::make_shared<Open>(); }

DcSupply::DcSupply(const DcModel& model, std::vector<std::string> modules)
    : LineInstrument("DC supply " + std::string(model.key)), model_(model) {
  if (model_.language == Language::n67xx) {
    // Without a modules option the default slots are used; extra names are dropped and missing
    // ones are padded with empty names.
    if (modules.empty()) modules = kDefaultModules;
    modules.resize(4);
    for (const std::string& name : modules) {
      Out o;
      const DcModule* m = find_dc_module(name);
      // A slot whose name find_dc_module() does not know stays absent, and out() returns null for
      // it.
      o.state.present = m != nullptr;
      if (m) {
        o.range = m->range;
        o.module = std::string(m->name);
      }
      outs_.push_back(o);
    }
  } else {
    // Other models get one output per range of the model, in order.
    for (const OutputRange& r : model_.outputs) {
      Out o;
      o.range = r;
      outs_.push_back(o);
    }
  }
  for (Out& o : outs_) o.load = resistor(kDefaultLoadOhms);
  scpi_mode_ = !model_.starts_compatible;
  reset();
  // The reset above only sets the power-on state, so resets() counts from zero.
  resets_ = 0;
  define_scpi();
}

int DcSupply::outputs() const { return static_cast<int>(outs_.size()); }

// An output that is out of range or absent reads as a default state with present false.
OutputState DcSupply::output(int n) const {
  std::lock_guard lock(m_);
  const Out* o = out(n);
  if (o) return o->state;
  OutputState none;
  none.present = false;
  return none;
}

Operating DcSupply::operating(int n) const {
  std::lock_guard lock(m_);
  const Out* o = out(n);
  return o ? operating_of(*o) : Operating{};
}

void DcSupply::set_load(int n, std::shared_ptr<Load> load) {
  std::lock_guard lock(m_);
  if (Out* o = out(n)) o->load = std::move(load);
}

void DcSupply::set_load(std::shared_ptr<Load> load) {
  std::lock_guard lock(m_);
  for (Out& o : outs_) o.load = load;
}

int DcSupply::selected() const {
  std::lock_guard lock(m_);
  return selected_;
}

bool DcSupply::scpi_language() const {
  std::lock_guard lock(m_);
  return scpi_mode_;
}

int DcSupply::resets() const {
  std::lock_guard lock(m_);
  return resets_;
}

int DcSupply::device_clears() const {
  std::lock_guard lock(m_);
  return clears_;
}

std::vector<std::string> DcSupply::unknown_commands() const {
  std::lock_guard lock(m_);
  std::vector<std::string> out = unknown_;
  if (scpi_ && model_.language != Language::keithley_tsp) {
    // The header as the command named it.
    for (const std::string& u : scpi_->undefined()) {
      // Only the header is kept, uppercased and without a leading ':', so ":volt:xyz 3" is listed
      // as "VOLT:XYZ".
      std::string h = txt::upper(txt::words(u).front());
      if (!h.empty() && h.front() == ':') h.erase(0, 1);
      out.push_back(h);
    }
  }
  return out;
}

std::vector<std::string> DcSupply::errors() const {
  std::lock_guard lock(m_);
  return errors_;
}

void DcSupply::fail_level_set(int nth) {
  std::lock_guard lock(m_);
  // Negative counts disarm like 0.
  fail_set_in_ = nth > 0 ? nth : 0;
}

void DcSupply::silence_measurement(int nth) {
  std::lock_guard lock(m_);
  silent_in_ = nth > 0 ? nth : 0;
}

void DcSupply::reset() {
  const bool keithley = model_.language == Language::keithley_scpi || model_.language == Language::keithley_tsp ||
                        model_.language == Language::keithley_236;
  for (Out& o : outs_) {
    OutputState s;
    s.present = o.state.present;
    // Presence and the accepted-level history survive a reset; everything else returns to the
    // defaults of OutputState.
    s.levels = std::move(o.state.levels);
    // Keithley units come up with small limits (a 24xx at 105 uA and 21 V); bench supplies at
    // their full current.
    switch (model_.language) {
      case Language::keithley_scpi:
        s.current_limit = 105e-6;
        s.voltage_limit = std::min(21.0, o.range.vmax);
        break;
      case Language::keithley_tsp:
        s.current_limit = 0.1;
        s.voltage_limit = 20.0;
        break;
      case Language::keithley_236:
        s.current_limit = 1e-3;
        s.voltage_limit = 11.0;
        break;
      default:
        s.current_limit = o.range.imax;
        s.voltage_limit = o.range.vmax;
        break;
    }
    // Bench supplies allow protection 10 % over the range, so a 20 V range gets 22 V; Keithley
    // models stop at the range.
    s.ovp = keithley ? o.range.vmax : o.range.vmax * 1.1;
    o.state = std::move(s);
  }
  selected_ = 1;
  // The 24xx sense ranges follow the first output, capped at 105 µA and 21 V.
  if (!outs_.empty()) sense_range_ = {std::min(1.05e-4, outs_.front().range.imax), std::min(21.0, outs_.front().range.vmax), 2.1e5};
  nplc_ = 1.0;
  beeper_ = true;
  arm_count_ = 1.0;
  elements_ = {"VOLT", "CURR", "RES", "TIME", "STAT"};
  functions_ = {"CURR:DC"};
  items_236_ = 4;
  format_236_ = 2;
  reading_236_ = {};
  pending_236_.clear();
  ++resets_;
}

DcSupply::Out* DcSupply::out(int n) {
  // 0 means the selected output; numbers count from 1, and one beyond the list or an absent module
  // gives null.
  if (n == 0) n = selected_;
  if (n < 1 || n > static_cast<int>(outs_.size()) || !outs_[static_cast<std::size_t>(n - 1)].state.present)
    return nullptr;
  return &outs_[static_cast<std::size_t>(n - 1)];
}

// The const overload reuses the mutable lookup, which changes nothing.
const DcSupply::Out* DcSupply::out(int n) const { return const_cast<DcSupply*>(this)->out(n); }

Operating DcSupply::operating_of(const Out& o) const {
  const OutputState& s = o.state;
  // A switched-off or absent output sits at 0 V and 0 A.
  if (!s.present || !s.on) return {};
  if (!s.current_source) {
    const double amps = o.load->amps_at(s.volts);
    // Voltage source: 10 V into 1 kΩ asks 10 mA; with a 5 mA limit the current holds at 5 mA and
    // the load sets 5 V, never above the level set, and the point is marked limited.
    if (std::fabs(amps) > s.current_limit) {
      const double held = std::copysign(s.current_limit, amps);
      double volts = o.load->volts_at(held);
      if (std::fabs(volts) > std::fabs(s.volts)) volts = s.volts;
      return {volts, held, true};
    }
    return {s.volts, amps, false};
  }
  // Current source, mirrored: 1 mA into 1 kΩ gives 1 V, and above the voltage limit the voltage
  // holds there with the current the load draws, capped at the level set.
  const double volts = o.load->volts_at(s.amps);
  if (std::fabs(volts) > s.voltage_limit) {
    const double held = std::copysign(s.voltage_limit, volts);
    double amps = o.load->amps_at(held);
    if (std::fabs(amps) > std::fabs(s.amps)) amps = s.amps;
    return {held, amps, true};
  }
  return {volts, s.amps, false};
}

// Keithley languages accept negative source levels; limits are never accepted negative.
bool DcSupply::bipolar() const {
  return model_.language == Language::keithley_scpi || model_.language == Language::keithley_tsp ||
         model_.language == Language::keithley_236;
}

bool DcSupply::set(Out& o, Setting s, double value) {
  double top = 0.0;
  bool signed_ok = false;
  switch (s) {
    case Setting::volts: top = o.range.vmax; signed_ok = bipolar(); break;
    case Setting::amps: top = o.range.imax; signed_ok = bipolar(); break;
    case Setting::current_limit: top = o.range.imax; break;
    case Setting::voltage_limit: top = o.range.vmax; break;
    case Setting::ovp: top = o.range.vmax * 1.1; break;
  }
  // NaN and infinity fail, as do a negative limit and a negative level on a unipolar supply; the
  // value must also fit the range.
  const bool ok = std::isfinite(value) && std::fabs(value) <= top && (signed_ok || value >= 0.0);
  if (!ok) {
    error(-222, "Data out of range");
    return false;
  }
  switch (s) {
    case Setting::volts:
      o.state.volts = value;
      // Only accepted source levels join the history that output() reports as levels.
      o.state.levels.push_back(value);
      break;
    case Setting::amps:
      o.state.amps = value;
      o.state.levels.push_back(value);
      break;
    case Setting::current_limit: o.state.current_limit = value; break;
    case Setting::voltage_limit: o.state.voltage_limit = value; break;
    case Setting::ovp: o.state.ovp = value; break;
  }
  return true;
}

void DcSupply::switch_output(Out& o, bool on) {
  // Models whose outputs switch together turn every slot on or off, absent ones too, though
  // operating_of() still reports nothing for those.
  if (model_.outputs_together) {
    for (Out& each : outs_) each.state.on = on;
  } else {
    o.state.on = on;
  }
}

double DcSupply::measured(const Out& o, Quantity q) const {
  const Operating op = operating_of(o);
  switch (q) {
    case Quantity::volts: return op.volts;
    case Quantity::amps: return op.amps;
    // With no current flowing, resistance reads as the fixed value 9.91e37 rather than dividing by
    // zero.
    case Quantity::ohms: return op.amps != 0.0 ? op.volts / op.amps : 9.91e37;
  }
  return 0.0;
}

void DcSupply::error(int code, const std::string& text) {
  // SCPI languages in SCPI mode queue errors in the core; TSP and the native languages keep them
  // here, the log unbounded and the queue holding at most 20, later ones dropped.
  if (scpi_ && scpi_mode_ && model_.language != Language::keithley_tsp) {
    scpi_->error(code, text);  // logged through on_error
    return;
  }
  errors_.push_back(std::to_string(code) + "," + text);
  if (static_cast<int>(queue_.size()) < kQueueDepth) queue_.push_back({code, text});
}

void DcSupply::unknown(const std::string& text, int code, const std::string& message) {
  unknown_.push_back(text);
  error(code, message);
}

bool DcSupply::measurement_answered() {
  // Counts down only when armed: with silent_in_ at 2 the first measurement is answered, the
  // second is not, and later ones are answered again.
  if (silent_in_ > 0 && --silent_in_ == 0) return false;
  return true;
}

bool DcSupply::sets_level(const std::string& line) const {
  switch (model_.language) {
    case Language::keithley_scpi:
    case Language::n67xx:
      for (const ScpiUnit& u : scpi_units(line))
        if (scpi_sets_level(u)) return true;
      return false;
    case Language::scpi_supply:
      // In its compatibility language the supply splits on ';' and reads each unit as the native
      // language does.
      if (!scpi_mode_) {
        for (const std::string& u : txt::split(line, ';'))
          if (arps_sets_level(u)) return true;
        return false;
      }
      for (const ScpiUnit& u : scpi_units(line))
        if (scpi_sets_level(u)) return true;
      return false;
    case Language::keithley_tsp: return tsp_sets_level(line);
    // For the 236 any 'B', in any case and anywhere in the line, counts as a level command.
    case Language::keithley_236: return txt::upper(line).find('B') != std::string::npos;
    case Language::hp_arps:
      for (const std::string& u : txt::split(line, ';'))
        if (arps_sets_level(u)) return true;
      return false;
  }
  return false;
}

sim::WriteStatus DcSupply::write(sim::Port port, std::string_view bytes, bool end) {
  std::lock_guard lock(m_);
  if (fail_set_in_ > 0) {
    std::string line = txt::trim(bytes);
    // Only lines that set a level count down; the line that reaches zero is logged and never
    // reaches the supply, so the state keeps its old level.
    if (sets_level(line) && --fail_set_in_ == 0) {
      transcript().add("<write failed> " + line, std::nullopt);
      return sim::WriteStatus::failed;
    }
  }
  return LineInstrument::write(port, bytes, end);
}

void DcSupply::clear(sim::Port port) {
  std::lock_guard lock(m_);
  ++clears_;
  // A device clear also discards any 236 data string waiting to be read.
  pending_236_.clear();
  LineInstrument::clear(port);
}

std::optional<std::string> DcSupply::command(const std::string& line) {
  std::lock_guard lock(m_);
  auto arps_message = [&]() -> std::optional<std::string> {
    std::optional<std::string> reply;
    for (const std::string& u : txt::split(line, ';'))
      if (auto r = arps(u)) reply = r;
    return reply;
  };
  switch (model_.language) {
    case Language::keithley_scpi:
    case Language::n67xx: return scpi_->message(line);
    case Language::scpi_supply: return scpi_mode_ ? scpi_->message(line) : arps_message();
    case Language::keithley_tsp: return tsp(line);
    case Language::keithley_236: return keithley236(line);
    case Language::hp_arps: return arps_message();
  }
  return std::nullopt;
}

std::string DcSupply::rdt() const {
  std::string r;
  for (std::size_t k = 0; k < outs_.size(); ++k) {
    if (k) r += ";";
    // Reads like "CH1:N6732B;CH2:NONE" with one entry per slot.
    r += "CH" + std::to_string(k + 1) + ":" + (outs_[k].state.present ? outs_[k].module : std::string("NONE"));
  }
  return r;
}

void register_devices() {
  auto make = [](const DcModel* m, const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
    std::vector<std::string> modules;
    // Module names are separated by '.', as in modules=N6732B.none.
    if (auto it = o.find("modules"); it != o.end()) modules = txt::split(it->second, '.');
    auto s = std::make_shared<DcSupply>(*m, modules);
    if (auto it = o.find("load"); it != o.end()) {
      if (txt::iequal(it->second, "open")) {
        s->set_load(open_circuit());
      } else {
        std::optional<double> ohms = txt::parse_number(it->second);
        // A load that is neither "open" (in any case) nor a positive number, NaN included, makes
        // the device fail to build.
        if (!ohms || !(*ohms > 0.0)) return nullptr;
        s->set_load(resistor(*ohms));
      }
    }
    return s;
  };
  sim::register_device("dcsupply", [make](const sim::Options& o) -> std::shared_ptr<sim::Instrument> {
    auto it = o.find("model");
    // A "dcsupply" without a model option is a k2400; an unknown key builds nothing.
    const DcModel* m = find_dc_model(it == o.end() ? "k2400" : it->second);
    return m ? make(m, o) : nullptr;
  });
  for (const DcModel& m : dc_models()) {
    const DcModel* model = &m;
    // Each model's key is a kind of its own, bound to that model.
    sim::register_device(std::string(m.key), [make, model](const sim::Options& o) { return make(model, o); });
  }
}

DcSupply* dc_supply_of(sim::Instrument* instrument) {
  // One FaultyInstrument wrapper is looked through; anything that is not a DcSupply gives null.
  if (auto* f = dynamic_cast<sim::FaultyInstrument*>(instrument)) instrument = &f->inner();
  return dynamic_cast<DcSupply*>(instrument);
}

}  // namespace sim::dcsupply
