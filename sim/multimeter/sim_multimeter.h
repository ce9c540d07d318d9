#pragma once
// Simulated multimeters that read their input in the function and range set up:
//   "kt6485"   Keithley 6485 picoammeter, current only, ranges 2 nA .. 20 mA. After "*RST" zero
//              check is on (readings 0), auto range on, and a reading carries its unit, time
//              stamp and status ("+1.234567E-03A,+1.000000E+00,+0.000000E+00") until
//              ":FORM:ELEM READ". ":INIT" takes a reading, ":FETC?" gives it (error -230 and no
//              answer when none was taken).
//   "hp34401a" Agilent 34401A: ":SENS:FUNC 'CURR:DC'|'VOLT:DC'|'RES'", ":CONF:CURR:DC <range>"
//              (10 mA .. 3 A), ":READ?".
//   "ag34405a" Agilent 34405A, reached as a USB resource: the same without ":SENS:ZERO:AUTO"
//              (ranges 10 mA .. 10 A); its "*IDN?" carries its serial number.
// A reading beyond 1.05 of the range is the overload value 9.9E+37. Each reads SCPI through the
// SCPI core (sim/core/scpi_core.h) with its own grammar: every setting has its query, the common
// commands and SYST:ERR? are there (10 errors kept on the 6485, 20 on the others). Commands
// outside the grammar are kept in unknown_commands() and queue error -113.
//
// Options: current=A, voltage=V, resistance=OHM (the inputs), serial=TEXT (34405A).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scpi_core.h"
#include "stand_in.h"

namespace sim::multimeter {

enum class Meter { kt6485, hp34401a, ag34405a };

struct Inputs {
  double current = 1.234567e-3;
  double voltage = 1.5;
  double resistance = 1000.0;
};

class Multimeter : public sim::LineInstrument {
 public:
  Multimeter(Meter kind, Inputs inputs, std::string serial);

  std::string function() const;        // "CURR:DC", "VOLT:DC" or "RES"
  std::optional<double> range() const; // the fixed range of the function; none: auto
  bool zero_check() const;
  int resets() const;
  std::vector<std::string> unknown_commands() const;

 protected:
  std::optional<std::string> command(const std::string& line) override;

 private:
  void define_picoammeter();
  void define_dmm();
  double reading() const;
  std::optional<double> range_for(const std::string& function, double value) const;
  void reset();

  const Meter kind_;
  const Inputs in_;
  const std::string serial_;
  mutable std::mutex m_;
  std::string function_ = "CURR:DC";
  std::optional<double> range_;
  bool zero_check_ = true;
  std::vector<std::string> elements_;  // 6485: the reading's elements
  std::optional<double> taken_;
  int digits_ = 6;
  std::map<std::string, double> nplc_{{"CURR:DC", 1.0}, {"VOLT:DC", 1.0}, {"RES", 1.0}};  // by function
  bool autozero_ = true;
  double trigger_delay_ = 0.0;
  bool trigger_delay_auto_ = true;
  bool averaging_ = false;
  int average_count_ = 10;
  std::string average_control_ = "MOV";
  int resets_ = 0;
  scpi::Interpreter scpi_;
};

void register_devices();
Multimeter* multimeter_of(sim::Instrument* instrument);

}  // namespace sim::multimeter
