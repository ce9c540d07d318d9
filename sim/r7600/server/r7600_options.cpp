#include "r7600_options.h"

#include "arguments.h"
#include "text.h"

namespace sim::r7600 {

const char kServerUsage[] =
    "usage: r7600_sim_server [--port N] [--ack normal|missing|wrong] [--foreign]\n"
    "                        [--fault deaf|garbage|unplugged [--fault-after N]]\n"
    "                        [--pieces [--pieces-seed N]] [--description TEXT] [--seconds N]\n"
    "       r7600_sim_server --help\n";

const char kServerHelp[] =
    "r7600_sim_server serves a simulated R7600 synthesizer (its FTDI chip) on a loopback TCP port\n"
    "and prints the resource-map line that reaches it (FTDI::0 = tcp:127.0.0.1:PORT \"DESCRIPTION\").\n\n"
    "  --port N          the port (0, the default: a free one)\n"
    "  --ack MODE        the unit's acknowledge: normal, missing (none) or wrong\n"
    "  --fault KIND      the unit fails: deaf (takes no word, answers nothing), garbage (takes no\n"
    "                    word, answers two bytes that are no acknowledge) or unplugged (gone from\n"
    "                    the USB: the connection is dropped)\n"
    "  --fault-after N   the fault strikes after N words were served (default 0)\n"
    "  --foreign         an FTDI device that is no R7600\n"
    "  --pieces          each reply sent in pieces cut at random points, with pauses below a\n"
    "                    millisecond between them, as a USB chip may pass a reply on\n"
    "  --pieces-seed N   where --pieces cuts (a whole number; default 1)\n"
    "  --description T   the USB description the chip reports\n"
    "  --seconds N       serve N seconds (default: until interrupted)\n"
    "  --help            print this and end\n";

bool parse_server_options(const std::vector<std::string>& args, ServerOptions* out, std::string* error) {
  ServerOptions o;
  std::string a, v;
  bool seed_given = false;
  Arguments in(args);
  while (in.next(&a)) {
    if (a == "--port") {
      if (!in.port(a, &o.port, error)) return false;
    } else if (a == "--ack") {
      if (!in.value(a, "a mode: normal, missing or wrong", &v, error)) return false;
      if (v != "normal" && v != "missing" && v != "wrong") {
        *error = "'" + v + "' is not a mode for --ack: normal, missing or wrong";
        return false;
      }
      o.ack = v;
    } else if (a == "--fault") {
      if (!in.value(a, "a fault: deaf, garbage or unplugged", &v, error)) return false;
      if (v != "deaf" && v != "garbage" && v != "unplugged") {
        *error = "'" + v + "' is not a fault for --fault: deaf, garbage or unplugged";
        return false;
      }
      o.fault = v;
    } else if (a == "--fault-after") {
      if (!in.value(a, "a number of words", &v, error)) return false;
      const auto n = platform::text::parse_int(v, 0, 1000000000);
      if (!n) {
        *error = "'" + v + "' is not a number of words for --fault-after (a whole number, 0 or more)";
        return false;
      }
      o.fault_after = static_cast<std::size_t>(*n);
    } else if (a == "--pieces") {
      o.pieces = true;
    } else if (a == "--pieces-seed") {
      if (!in.value(a, "a seed", &v, error)) return false;
      const auto n = platform::text::parse_int(v, 0, 0xFFFFFFFFLL);
      if (!n) {
        *error = "'" + v + "' is not a seed for --pieces-seed (a whole number from 0 to 4294967295)";
        return false;
      }
      o.pieces_seed = static_cast<std::uint32_t>(*n);
      seed_given = true;
    } else if (a == "--foreign") {
      o.foreign = true;
    } else if (a == "--description") {
      if (!in.value(a, "a text", &o.description, error)) return false;
    } else if (a == "--seconds") {
      if (!in.value(a, "a number", &v, error)) return false;
      const auto s = platform::text::parse_number(v);
      if (!s || !(*s >= 0) || *s > 1e9) {
        *error = "'" + v + "' is not a number of seconds for --seconds (0 or more)";
        return false;
      }
      o.seconds = *s;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else {
      *error = "unknown option '" + a + "'";
      return false;
    }
  }
  if (o.fault.empty() && o.fault_after > 0) {
    *error = "--fault-after needs --fault";
    return false;
  }
  if (seed_given && !o.pieces) {
    *error = "--pieces-seed needs --pieces";
    return false;
  }
  *out = std::move(o);
  return true;
}

}  // namespace sim::r7600
