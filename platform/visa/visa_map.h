#pragma once
// The resource map: which transport serves which resource.
//
// A text file, one "RESOURCE = TARGET" a line, '#' starts a comment. RESOURCE may hold '*'
// wildcards (matching any text, also "::"); the first matching line wins. TARGET is one of
//   sim:DEVICE[?key=value&...]   a simulated instrument of the in-process bench (served only when
//                                the program carries the simulated bench)
//   tcp:HOST:PORT[?end=lf|none&connect_timeout=MS]  a raw socket (a LAN instrument, a gateway)
//   serial:DEVICE[?baud=N&end=lf|none]  a serial device (/dev/ttyUSB0, a pseudo-terminal)
//   usbtmc:DEVICE                a usbtmc character device (/dev/usbtmc0)
//   gpib:BOARD                   a linux-gpib board
// end=lf frames messages by line feeds (a write with END gets one, a final line feed is END): the
// default for message-based resources (GPIB, USB, VXI-11) served by a stream; end=none passes
// bytes as they are: the default for ASRL and SOCKET resources.
// "$1".."$9" in TARGET take the text matched by the first to ninth '*' of RESOURCE (each star,
// from the left, the shortest text that lets the rest of the line match).
// Lines for other layers ("FTDI::0 = ...", "DAQ::1 = ...") take any target text; those layers
// read them with map_target().
//
// Which file: with --sim the simulated bench's map (LIBGPIB_VISA_SIM_MAP, else "visa_sim.map"
// beside the executable, else none: the simulated station puts its own in place with
// use_map_text); otherwise LIBGPIB_VISA_MAP, else "visa.map" beside the executable, else none.
// Without a line a resource takes its default transport: GPIBn → gpib:n, ASRLn → serial:/dev/ttyS(n-1), TCPIP socket → tcp:host:port, USB → the
// usbtmc device with that vendor, product and serial. With --sim there is no default: a resource
// the map does not name is not on the bench.
#include <optional>
#include <string>
#include <vector>

namespace platform::visa {

struct MapLine {
  std::string pattern;  // as written
  std::string target;
  int line = 0;
};

struct ResourceMap {
  std::string file;  // where it came from
  std::vector<MapLine> lines;
};

// Parses map text; on a bad line returns nothing and a message naming file and line.
std::optional<ResourceMap> parse_map(const std::string& text, const std::string& file, std::string* error);
std::optional<ResourceMap> load_map_file(const std::string& path, std::string* error);

// The target text of the first line whose pattern matches the resource ("$n" filled in), else
// nothing. Resources that parse as VISA resources are compared in canonical form.
std::optional<std::string> match(const ResourceMap& map, const std::string& resource);

// The active map: found as described above on first use. A bad map file is reported once on the
// standard error and by viOpenDefaultRM / viStatusDesc; lookups then find nothing.
std::optional<std::string> map_target(const std::string& resource);
// The active map's file ("" when none) and the error that refused it ("" when none).
std::string map_file();
std::string map_error();

// Use this map file (or map text) instead of the one found; reload() forgets the choice and
// finds the map again on next use (tests, programs that change the environment).
bool use_map_file(const std::string& path);
bool use_map_text(const std::string& text, const std::string& name = "(text)");
void reload();

// Closes every session without a word (tests; a program that starts over).
void reset_sessions();

}  // namespace platform::visa
