#pragma once
// The R7600 on the simulated bench: named units for the FTDI layer's "sim:NAME" targets and
// the bench options (no device, two devices, a foreign device, acknowledge faults, replies in
// pieces).
//
// Names registered by register_devices():
//   r7600         the bench's unit
//   r7600-2       a second unit (two devices on the bus)
//   r7600-noack   a unit that never answers
//   r7600-badack  a unit that answers 0xAA in place of the acknowledge
//   ftdi-foreign  a foreign FTDI device ("FT232R USB UART")
#include <memory>
#include <optional>
#include <string>

#include "bench.h"
#include "pieces.h"
#include "sim_r7600.h"

namespace sim::r7600 {

// Registers the names above with the FTDI layer (once per process is enough; again is harmless).
void register_devices();

// The unit of a name, made on first use and kept on the simulated bench as the shared object of
// that name (sim::bench().get<sim::r7600::R7600>("r7600")) until the bench is reset or
// reset_units(). Null for an unknown name.
std::shared_ptr<R7600> unit(const std::string& name = "r7600");
// Cables the bench unit's RF output to a meter input of the bench ("pm.ch1"), through a path
// (null: a plain cable).
void cable(const std::string& input = "pm.ch1", std::shared_ptr<sim::SignalPath> path = nullptr);
std::shared_ptr<ForeignDevice> foreign_device();
// Forgets every unit: the next use makes fresh ones (erased EEPROM, power-on state).
void reset_units();

struct BenchOptions {
  int devices = 1;          // R7600 units on the bus: 0, 1 or 2
  bool foreign = false;     // a foreign FTDI device after them
  AckMode ack = AckMode::normal;  // of the bench's unit
  Fault fault = Fault::none;      // of the bench's unit, after fault_after words
  std::size_t fault_after = 0;
  bool status_byte = true;        // false: the bench's unit answers a status read by its acknowledge alone
  std::optional<sim::Pieces> pieces;  // every device's replies reach the host in pieces
};

// Parses the R7600 lines of a bench options text; other lines are left to their owners:
//   r7600.devices = 0 | 1 | 2
//   r7600.foreign = yes | no
//   r7600.ack = normal | missing | wrong
//   r7600.fault = none | deaf | garbage | unplugged | lost-ack [after N]   (N words served first)
//   r7600.status = byte | none       none: status reads answered by the acknowledge alone
//   r7600.pieces = no | SEED[:MAX_PAUSE_US]   replies in pieces, cut at random points (where
//                                      SEED says) with pauses of up to MAX_PAUSE_US (default
//                                      sim::kUsbChipPauseUs) on the platform clock
// Returns nothing and sets *error on a bad R7600 line.
std::optional<BenchOptions> parse_bench_options(const std::string& text, std::string* error = nullptr);

// Registers the devices and sets the FTDI layer's device list to what the options put on the bus.
void apply_bench(const BenchOptions& options);
// Sets how the simulated FTDI devices' replies reach the host (sim::ftdi::set_pieces), for the
// links opened from now on.
void apply_delivery(const BenchOptions& options);
// Gives a unit the options' fault and its status reply (with or without the status byte).
void apply_fault(const BenchOptions& options, R7600& unit);

}  // namespace sim::r7600
