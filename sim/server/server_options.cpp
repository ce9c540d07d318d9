#include "server_options.h"

#include "text.h"

namespace sim::server {

const char kUsage[] =
    "usage: sim_server --device NAME[?key=value&...] (--tcp PORT | --pty [--link PATH])\n"
    "                  [--host ADDR] [--as gpib|usb|serial|lan] [--dir DIR]...\n"
    "                  [--then PROGRAM [ARGS...]]\n"
    "       sim_server --list [--dir DIR]... | --help\n";

bool parse_options(const std::vector<std::string>& args, Options* out, std::string* error) {
  Options o;
  std::string as;
  auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    auto value = [&](std::string* v) {
      if (k + 1 >= args.size()) return false;
      *v = args[++k];
      return true;
    };
    std::string v;
    if (a == "--device") {
      if (!value(&o.device) || o.device.empty()) return fail("--device needs a name (sim_server --list names them)");
    } else if (a == "--tcp") {
      if (!value(&v)) return fail("--tcp needs a port");
      const auto p = platform::text::parse_int(v, 0, 65535);
      if (!p) return fail("'" + v + "' is not a port for --tcp (0 to 65535)");
      o.tcp = static_cast<int>(*p);
    } else if (a == "--pty") {
      o.pty = true;
    } else if (a == "--link") {
      if (!value(&o.link) || o.link.empty()) return fail("--link needs a path");
    } else if (a == "--host") {
      if (!value(&o.host) || o.host.empty()) return fail("--host needs an address");
    } else if (a == "--as") {
      if (!value(&as)) return fail("--as needs a bus: gpib, usb, serial or lan");
      if (as != "gpib" && as != "usb" && as != "serial" && as != "lan")
        return fail("'" + as + "' is not a bus for --as: gpib, usb, serial or lan");
    } else if (a == "--dir") {
      if (!value(&v) || v.empty()) return fail("--dir needs a directory");
      o.dirs.push_back(v);
    } else if (a == "--then") {
      if (k + 1 >= args.size() || args[k + 1].empty()) return fail("--then needs a program");
      o.then.assign(args.begin() + static_cast<long>(k) + 1, args.end());
      break;
    } else if (a == "--list") {
      o.list = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else {
      return fail("unknown option '" + a + "'");
    }
  }
  if (!o.help && !o.list) {
    if (o.device.empty()) return fail("no --device");
    if ((o.tcp >= 0) == o.pty) return fail("give one of --tcp PORT and --pty");
    if (!o.link.empty() && !o.pty) return fail("--link goes with --pty");
  }
  o.as = o.pty ? Port::serial : Port::lan;
  if (as == "gpib") o.as = Port::gpib;
  else if (as == "usb") o.as = Port::usb;
  else if (as == "serial") o.as = Port::serial;
  else if (as == "lan") o.as = Port::lan;
  *out = std::move(o);
  return true;
}

}  // namespace sim::server
