#pragma once
// The simulated station of the programs' --sim runs: which stand-ins stand where on the bench,
// how the RF is cabled, and the resource map that leads the programs' sessions to them.
//
// Default: the simulated R7650 on every serial port, on its LAN socket and at its GPIB address
// (5), an E4418B with an E9300A sensor at GPIB address 13, its channel 1 fed from the R7650's RF
// port through a 20 dB pad, and a simulated DAQ board as device 1 (DAQ::1 = sim), line 0 of its
// port 0 wired to the R7650's trigger input.
//
// The simulated R7600 is the first FTDI device (FTDI::0); its output and the R7650's reach the
// meter through one combiner, so either program's unit is levelled on the same station.
//
// A bench options file (--bench FILE) changes it, one "key = value" a line, '#' comments:
//   r7650 = OPTIONS          options of the simulated R7650 ("seed=3&cannot_hold_calibration=1")
//   meter = KIND[?OPTIONS]   the power meter's stand-in kind and options ("e4419b", "nrp?sensor1=NRP-Z91")
//   meter_address = N        its GPIB address
//   pad_db = DB              the pad between the R7650 and the meter
//   meter_fault = FAULT [after N]   silent, garbage, fail_write, drop_connection, short_block,
//                                   armed after N writes to the meter
//   r7650_fault = FAULT [after N]   the same on the R7650's links
//   r7600.devices = 0|1|2    R7600 units on the USB; r7600.foreign = yes|no a foreign FTDI device
//                            after them; r7600.ack = normal|missing|wrong the unit's acknowledge;
//                            r7600.fault = deaf|garbage|unplugged [after N] from word N + 1 on
//   r7650_trigger = wired | unwired  whether the DAQ line reaches the R7650's trigger input
#include <string>

namespace sim::station {

struct Config {
  std::string r7650_options;
  std::string meter = "e4418b";
  int meter_address = 13;
  double pad_db = 20.0;
  std::string meter_fault;
  int meter_fault_after = 0;
  std::string r7650_fault;
  int r7650_fault_after = 0;
  bool r7650_trigger_wired = true;
  std::string r7600_options;  // the "r7600.*" lines, as the R7600's own parser reads them
};

// Parses a bench options file; false with a message naming file and line.
bool load_config(const std::string& path, Config& cfg, std::string* error);
bool parse_config(const std::string& text, const std::string& file, Config& cfg, std::string* error);

// Registers the bench with the platform's layers and the stand-in kinds, clears the bench, puts
// the station on it and makes the VISA layer use its resource map (the station's map lives here
// only; LIBGPIB_VISA_SIM_MAP replaces it). False with a message when an option is refused.
bool install(const Config& cfg, std::string* error);

}  // namespace sim::station
