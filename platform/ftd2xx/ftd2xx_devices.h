#pragma once
// The FTDI layer's seam: the device list behind the FT_ calls, the targets of the resource map,
// and the registry of who lists a target's devices. The layer serves tcp and libftdi itself;
// "sim" targets are served by whatever registered that scheme (the simulated bench, when a
// program carries it: sim/core/ftdi_sim.h). Not installed: a station program only makes the FT_
// calls (ftd2xx.h).
//
// Targets, as the resource map writes them (one line per list position, in list order):
//   FTDI::0 = sim:r7600                          a simulated device of that name
//   FTDI::1 = tcp:127.0.0.1:5025 "QRX-R7600 Synthesizer"
//                                                a byte stream to a stand-in on a socket, listed
//                                                with the quoted description
//   FTDI::* = libftdi                            every chip libftdi finds (the default)
//   FTDI::* = none                               no further devices
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ftd2xx.h"

namespace platform::ftd2xx {

// ---- targets and the device list --------------------------------------------------------------

struct Target {
  std::string scheme = "libftdi";  // "sim", "tcp", "libftdi" or "none"
  std::string name;         // sim: the device's name
  std::string host;         // tcp
  int port = 0;             // tcp
  std::string description;  // tcp: the description the device lists
};

// Parses the text right of "=" in a map line. Returns nothing and sets *error on a bad text.
std::optional<Target> parse_target(const std::string& text, std::string* error = nullptr);

// Sets the device list: each sim or tcp target is one device, in order; a libftdi target lists
// every chip libftdi finds at that place; none lists nothing. An empty list means no device.
void configure(std::vector<Target> targets);
// Builds the list from the resource map: FTDI::0, FTDI::1, ... up to the first missing index (or
// the line FTDI::* answers), then FTDI::* (libftdi or none). A map that names no FTDI device
// gives libftdi, or no device at all on the simulated bench. Returns the errors of bad lines
// (those lines are left out), empty when every line was good.
using MapLookup = std::function<std::optional<std::string>(const std::string& resource)>;
std::vector<std::string> configure_from_map(const MapLookup& lookup, bool simulated = false);
// Where the list comes from when the program never configured it: on the first FT_ call the
// layer asks this lookup, or by default the VISA layer's resource map (simulated with --sim).
// Errors of bad lines are shown once on the standard error.
void set_default_map_lookup(MapLookup lookup);
// Forgets the configuration (the next FT_ call configures again) and closes every open handle.
void reset();
std::vector<Target> configured_targets();

// Fault injection (tests, the simulated bench): the named call fails with the status, without
// reaching a device, until set back to FT_OK. FT_ListDevices fails only in its listing forms.
enum class Call { list, open, write, read, get_status, program };
void set_fault(Call call, FT_STATUS status);
void clear_faults();

// FT_Read waits at most this long (seconds, platform clock) for the bytes it asked for. Default 0.5.
void set_read_timeout(double seconds);

// ---- backends ---------------------------------------------------------------------------------

// An open device. The layer keeps the receive queue; a link only moves bytes.
class Link {
 public:
  virtual ~Link() = default;
  virtual FT_STATUS send(std::span<const std::uint8_t> bytes) = 0;
  // Appends what the device has sent to out; when nothing has come yet, may wait up to wait_s
  // of real time for the first byte (a socket or a chip; the simulated devices answer at once).
  virtual FT_STATUS fetch(std::vector<std::uint8_t>& out, double wait_s) = 0;
  virtual FT_STATUS program(const FT_PROGRAM_DATA& data) = 0;
};

// One listed device and how to open it.
struct Listed {
  std::string description;
  std::string serial_number;
  std::function<std::unique_ptr<Link>(FT_STATUS* status)> open;
  std::string key;  // identifies the device among the listed ones (one open handle per key)
};

// Who lists the devices of a scheme's target (each listed device says how it is opened).
// Registering replaces the scheme's lister; an empty one removes it. A target whose scheme has
// no lister lists nothing (said once on the standard error).
using Opener = std::function<std::vector<Listed>(const Target& t)>;
void register_scheme(const std::string& scheme, Opener opener);
Opener scheme_opener(const std::string& scheme);

// The built-in listers.
std::vector<Listed> list_tcp(const Target& t);
std::vector<Listed> list_libftdi();

// A chip's reads, as the libftdi backend makes them. One bulk IN transfer as libusb makes it:
// into data, at most size bytes, waiting at most timeout_ms; the bytes that came in *transferred
// whatever the result, which is libusb's: 0, kUsbTimedOut when the time ran out (libusb keeps
// what came before it: *transferred), or another error below 0.
using BulkIn = std::function<int(std::uint8_t* data, int size, int* transferred, unsigned timeout_ms)>;
constexpr int kUsbTimedOut = -7;  // LIBUSB_ERROR_TIMEOUT
// One read of an FTDI chip: a bulk transfer of up to chunk bytes, its packets packet_size bytes
// long (the last may be shorter), each beginning with the chip's two modem-status bytes. The data
// after them are appended to out, those of a transfer that timed out too (libftdi's own read
// drops them). FT_OK, or FT_IO_ERROR when the transfer failed otherwise (what it carried is
// appended all the same) or the sizes are no chip's.
FT_STATUS read_chip(const BulkIn& bulk, unsigned packet_size, unsigned chunk, unsigned timeout_ms,
                    std::vector<std::uint8_t>& out);

// libftdi's EEPROM values taken from a programming record; false and *error on a bad record.
struct EepromValues {
  int vendor_id = 0;
  int product_id = 0;
  std::string manufacturer, description, serial_number;
  int max_power_ma = 0;
  bool self_powered = false, remote_wakeup = false;
};
bool eeprom_values(const FT_PROGRAM_DATA& data, EepromValues* out, std::string* error);

}  // namespace platform::ftd2xx
