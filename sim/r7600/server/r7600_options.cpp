#include "r7600_options.h"

#include "text.h"

namespace sim::r7600 {

const char kServerUsage[] =
    "usage: r7600_sim_server [--port N] [--ack normal|missing|wrong] [--foreign]\n"
    "                        [--description TEXT] [--seconds N]\n"
    "       r7600_sim_server --help\n";

const char kServerHelp[] =
    "r7600_sim_server serves a simulated R7600 synthesizer (its FTDI chip) on a loopback TCP port\n"
    "and prints the resource-map line that reaches it (FTDI::0 = tcp:127.0.0.1:PORT \"DESCRIPTION\").\n\n"
    "  --port N          the port (0, the default: a free one)\n"
    "  --ack MODE        the unit's acknowledge: normal, missing (none) or wrong\n"
    "  --foreign         an FTDI device that is no R7600\n"
    "  --description T   the USB description the chip reports\n"
    "  --seconds N       serve N seconds (default: until interrupted)\n"
    "  --help            print this and end\n";

bool parse_server_options(const std::vector<std::string>& args, ServerOptions* out, std::string* error) {
  ServerOptions o;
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
    if (a == "--port") {
      if (!value(&v)) return fail("--port needs a port");
      const auto p = platform::text::parse_int(v, 0, 65535);
      if (!p) return fail("'" + v + "' is not a port for --port (0 to 65535)");
      o.port = static_cast<int>(*p);
    } else if (a == "--ack") {
      if (!value(&v)) return fail("--ack needs a mode: normal, missing or wrong");
      if (v != "normal" && v != "missing" && v != "wrong")
        return fail("'" + v + "' is not a mode for --ack: normal, missing or wrong");
      o.ack = v;
    } else if (a == "--foreign") {
      o.foreign = true;
    } else if (a == "--description") {
      if (!value(&o.description)) return fail("--description needs a text");
    } else if (a == "--seconds") {
      if (!value(&v)) return fail("--seconds needs a number");
      const auto s = platform::text::parse_number(v);
      if (!s || !(*s >= 0) || *s > 1e9) return fail("'" + v + "' is not a number of seconds for --seconds (0 or more)");
      o.seconds = *s;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else {
      return fail("unknown option '" + a + "'");
    }
  }
  *out = std::move(o);
  return true;
}

}  // namespace sim::r7600
