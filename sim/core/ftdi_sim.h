#pragma once
// Simulated FTDI devices, the FTDI layer's "sim" scheme: a map line "FTDI::N = sim:NAME" lists
// the device registered under NAME (an unregistered name lists nothing and says so once on the
// standard error). A device answers at once: the bytes it takes, the bytes it puts out. The host
// gets them whole, or the way a USB chip hands them on: in pieces with pauses between (pieces.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ftd2xx.h"
#include "pieces.h"

namespace sim::ftdi {

class Device {
 public:
  virtual ~Device() = default;
  virtual std::string description() const = 0;
  virtual std::string serial_number() const { return {}; }
  // Bytes from the host, in order. The device queues its answers for take_output().
  virtual void receive(std::span<const std::uint8_t> bytes) = 0;
  // What the device has sent since the last call.
  virtual std::vector<std::uint8_t> take_output() = 0;
  // Programs the chip's EEPROM.
  virtual FT_STATUS program(const FT_PROGRAM_DATA& data) {
    (void)data;
    return FT_NOT_SUPPORTED;
  }
  // False once the device is unplugged: it is no longer listed, and writes and reads on a
  // handle to it fail with FT_IO_ERROR as the driver's do after a surprise removal.
  virtual bool attached() const { return true; }
};

// Returns the device a "sim:NAME" target stands for, or null when it cannot be had. Called each
// time the list is read or the device opened; return the same object to keep its state.
using Factory = std::function<std::shared_ptr<Device>()>;
void register_device(const std::string& name, Factory factory);
void unregister_device(const std::string& name);
bool device_registered(const std::string& name);

// How the host gets what a device puts out: whole (nullopt), at once as the device made it; or in
// pieces (pieces.h): each answer cut into pieces that reach the host's receive queue one after the
// other, their pauses between them on the platform clock, as a USB chip passes on what its device
// sends (a chip holds bytes until its latency timer runs out, past the host's poll: the options
// of pieces reach kUsbChipPauseUs unless they say otherwise). Links opened from now on deliver so.
// The environment's LIBGPIB_SIM_FTDI_PIECES=SEED[:MAX_PAUSE_US] puts every link in pieces so,
// whatever is set here (the test programs' _pieces runs).
void set_pieces(const std::optional<sim::Pieces>& pieces);
std::optional<sim::Pieces> pieces();

// Registers the "sim" scheme with the FTDI layer (done with the bench's first use and by
// register_device; again is harmless).
void register_lister();

}  // namespace sim::ftdi
