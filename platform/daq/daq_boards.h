#pragma once
// The DAQ layer's seam: the boards behind one interface, the targets of the resource map, and
// the registry of who opens a target's scheme. Not installed: a station program only makes the
// digital-port calls (daq.h).
//
//   DAQ::1 = sim                    a simulated board, served by the simulated bench when the
//                                   program carries it (sim/core/daq_sim.h)
//   DAQ::2 = comedi:/dev/comedi0    a real board through libcomedi: its first digital I/O
//                                   subdevice, port p being channels 8p .. 8p+7
//   DAQ::3 = none                   no board
// A device the map does not name is the comedi board /dev/comedi<N-1>; on the simulated bench
// (--sim) it is no board, so a simulated run never touches a real one.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daq.h"

namespace platform::daq {

struct Target {
  std::string scheme = "none";  // "sim", "comedi" or "none"
  std::string path;             // comedi device file
  std::string text;             // as written
};
// Parses the text right of "=" in a map line; nothing and *error on a bad text.
std::optional<Target> parse_target(const std::string& text, std::string* error = nullptr);
// The target of a device number: its map line, else the default above.
using MapLookup = std::function<std::optional<std::string>(const std::string& resource)>;
std::optional<Target> device_target(int device, const MapLookup& lookup, bool simulated, std::string* error);

// An open board. Ports are numbered from 0; the layer checks port numbers, directions and
// patterns before it calls a board.
class Board {
 public:
  virtual ~Board() = default;
  virtual std::int16_t code() const = 0;
  virtual int ports() const = 0;
  virtual int lines(int port) const = 0;  // 1..8
  virtual DaqStatus set_direction(int port, bool output, std::string* error) = 0;
  virtual DaqStatus write(int port, unsigned pattern, std::string* error) = 0;
};

// Who opens the boards of a scheme: the board, or null with *status and *error. Registering
// replaces the scheme's opener; an empty opener removes it. The layer serves "comedi" itself.
using Opener =
    std::function<std::unique_ptr<Board>(int device, const Target& t, DaqStatus* status, std::string* error)>;
void register_scheme(const std::string& scheme, Opener opener);
Opener scheme_opener(const std::string& scheme);

// The libcomedi calls the comedi board makes, behind an interface so that the board's logic can
// be tested without one.
class ComediCalls {
 public:
  virtual ~ComediCalls() = default;
  virtual void* open(const std::string& path) = 0;  // null on failure (error() says why)
  virtual void close(void* dev) = 0;
  virtual int find_dio_subdevice(void* dev) = 0;    // -1 when there is none
  virtual int channels(void* dev, int subdevice) = 0;
  virtual int dio_config(void* dev, int subdevice, int channel, bool output) = 0;  // -1 on failure
  // Writes the masked bits of channels base .. base+31; -1 on failure.
  virtual int dio_bitfield(void* dev, int subdevice, unsigned mask, unsigned* bits, int base) = 0;
  virtual std::string error() = 0;  // the last failure's text
};
// libcomedi itself; null when the layer was built without it.
std::shared_ptr<ComediCalls> libcomedi_calls();
// Opens a comedi board; null and *status, *error when it cannot be had.
std::unique_ptr<Board> open_comedi(const std::string& path, std::shared_ptr<ComediCalls> calls, DaqStatus* status,
                                   std::string* error);

// Test hooks: where device targets come from (default: the VISA layer's resource map) and which
// comedi calls the comedi boards make (default: libcomedi). Null restores the default.
void set_map_lookup(MapLookup lookup);
void set_comedi_calls(std::shared_ptr<ComediCalls> calls);
// Closes every board and forgets every device.
void reset();
// What went wrong in the last call that failed ("" when none failed yet).
std::string last_error();

}  // namespace platform::daq
