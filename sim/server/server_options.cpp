/*
 * Turns sim_server's arguments into Options, taking them one at a time through Arguments, which
 * also words the messages for a missing value or a bad port. The first fault returns false with a
 * message naming the option and, where one is given, its value. Once all are read, the combination
 * is checked for completeness unless --help or --list was asked for, and the bus is settled.
 */
#include "server_options.h"

#include "arguments.h"
#include "pieces.h"

namespace sim::server {

const char kUsage[] =
    "usage: sim_server --device NAME[?key=value&...] (--tcp PORT | --pty [--link PATH])\n"
    "                  [--host ADDR] [--as gpib|usb|serial|lan] [--dir DIR]...\n"
    "                  [--pieces SEED[:MAX_PAUSE_US]] [--then PROGRAM [ARGS...]]\n"
    "       sim_server --list [--dir DIR]... | --help\n";

// Options are built in a local and moved to *out only at the end, so a failed parse leaves the
// caller's Options untouched.
bool parse_options(const std::vector<std::string>& args, Options* out, std::string* error) {
  Options o;
  // The --as word is kept until the end because the default bus depends on whether --pty appears
  // anywhere on the line.
  std::string as, a, v;
  Arguments in(args);
  while (in.next(&a)) {
    if (a == "--device") {
      if (!in.value(a, "a name (sim_server --list names them)", &o.device, error)) return false;
    } else if (a == "--tcp") {
      if (!in.port(a, &o.tcp, error)) return false;
    } else if (a == "--pty") {
      o.pty = true;
    } else if (a == "--link") {
      if (!in.value(a, "a path", &o.link, error)) return false;
    } else if (a == "--host") {
      if (!in.value(a, "an address", &o.host, error)) return false;
    } else if (a == "--as") {
      if (!in.value(a, "a bus: gpib, usb, serial or lan", &as, error)) return false;
      if (as != "gpib" && as != "usb" && as != "serial" && as != "lan") {
        *error = "'" + as + "' is not a bus for --as: gpib, usb, serial or lan";
        return false;
      }
    } else if (a == "--dir") {
      if (!in.value(a, "a directory", &v, error)) return false;
      // Each --dir adds one directory, in the order given.
      o.dirs.push_back(v);
    } else if (a == "--pieces") {
      if (!in.value(a, "a seed, SEED or SEED:MAX_PAUSE_US", &v, error)) return false;
      Pieces p;
      std::string why;
      if (!parse_pieces(v, &p, &why)) {
        *error = "--pieces '" + v + "': " + why;
        return false;
      }
      // A repeated --pieces keeps the last one.
      o.pieces = p;
    } else if (a == "--then") {
      // Every argument after --then is the program and its arguments, so "--then prog -x" gives
      // {"prog", "-x"} and -x is not read as an option.
      o.then = in.rest();
      if (o.then.empty() || o.then[0].empty()) {
        *error = "--then needs a program";
        return false;
      }
    } else if (a == "--list") {
      o.list = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else {
      *error = "unknown option '" + a + "'";
      return false;
    }
  }
  // Comparing (o.tcp >= 0) with o.pty catches both neither and both: "--tcp 0 --pty" gives true ==
  // true. Only the first problem in this order is named.
  if (!o.help && !o.list) {
    const char* why = o.device.empty()               ? "no --device"
                      : (o.tcp >= 0) == o.pty        ? "give one of --tcp PORT and --pty"
                      : !o.link.empty() && !o.pty    ? "--link goes with --pty"
                                                     : nullptr;
    if (why) {
      *error = why;
      return false;
    }
  }
  // Serial on a pseudo-terminal and lan on TCP unless --as names a bus.
  o.as = o.pty ? Port::serial : Port::lan;
  if (as == "gpib") o.as = Port::gpib;
  else if (as == "usb") o.as = Port::usb;
  else if (as == "serial") o.as = Port::serial;
  else if (as == "lan") o.as = Port::lan;
  *out = std::move(o);
  return true;
}

}  // namespace sim::server
