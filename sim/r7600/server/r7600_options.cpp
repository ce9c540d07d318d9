/*
 * Turns r7600_sim_server's arguments into a ServerOptions, one option at a time, read through
 * Arguments. Each value is checked against a fixed set of words or a numeric range, and the first
 * bad one ends parsing with a message naming the option and the value. The result is built in a
 * local and copied to *out only once every argument has passed, so on failure *out is left as it
 * was. The usage and help texts are kept here as data for the program to print.
 */
#include "r7600_options.h"

#include "arguments.h"
#include "text.h"

namespace sim::r7600 {

// The program prints this after each error message and before the help text.
const char kServerUsage[] =
    "usage: r7600_sim_server [--port N] [--ack normal|missing|wrong] [--foreign]\n"
    "                        [--fault deaf|garbage|unplugged [--fault-after N]]\n"
    "                        [--pieces SEED[:MAX_PAUSE_US]] [--description TEXT] [--seconds N]\n"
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
    "  --pieces SEED[:MAX_PAUSE_US]\n"
    "                    each reply sent in pieces, as a USB chip may pass a reply on: cut at random\n"
    "                    points (the same SEED cuts them the same way), with a pause of up to\n"
    "                    MAX_PAUSE_US microseconds between pieces (default 20000: a USB chip holds\n"
    "                    bytes until its 16 ms latency timer runs out; at most 100000)\n"
    "  --description T   the USB description the chip reports\n"
    "  --seconds N       serve N seconds (default: until interrupted)\n"
    "  --help            print this and end\n";

// Options may come in any order and may repeat; a later value replaces an earlier one. The check
// that ties --fault-after to --fault therefore waits until every argument has been read.
bool parse_server_options(const std::vector<std::string>& args, ServerOptions* out, std::string* error) {
  ServerOptions o;
  std::string a, v;
  Arguments in(args);
  while (in.next(&a)) {
    if (a == "--port") {
      if (!in.port(a, &o.port, error)) return false;
    } else if (a == "--ack") {
      if (!in.value(a, "a mode: normal, missing or wrong", &v, error)) return false;
      // Kept as text; main() maps it to an AckMode, so the accepted words here and the mapping
      // there must stay in step.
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
      // The bounds passed keep a negative count from ever reaching the size_t cast below.
      const auto n = platform::text::parse_int(v, 0, 1000000000);
      if (!n) {
        *error = "'" + v + "' is not a number of words for --fault-after (a whole number, 0 or more)";
        return false;
      }
      o.fault_after = static_cast<std::size_t>(*n);
    } else if (a == "--pieces") {
      if (!in.value(a, "a seed, SEED or SEED:MAX_PAUSE_US", &v, error)) return false;
      sim::Pieces p;
      std::string why;
      // Without a :MAX_PAUSE_US part the USB chip's pause applies; parse_pieces's reason is
      // appended to the message.
      if (!sim::parse_pieces(v, &p, &why, sim::kUsbChipPauseUs)) {
        *error = "--pieces '" + v + "': " + why;
        return false;
      }
      o.pieces = p;
    } else if (a == "--foreign") {
      o.foreign = true;
    } else if (a == "--description") {
      if (!in.value(a, "a text", &o.description, error)) return false;
    } else if (a == "--seconds") {
      if (!in.value(a, "a number", &v, error)) return false;
      const auto s = platform::text::parse_number(v);
      // !(*s >= 0) also rejects NaN, since every comparison with NaN is false; the 1e9 cap bounds
      // the run time.
      if (!s || !(*s >= 0) || *s > 1e9) {
        *error = "'" + v + "' is not a number of seconds for --seconds (0 or more)";
        return false;
      }
      o.seconds = *s;
    } else if (a == "--help" || a == "-h") {
      // Parsing goes on after --help, so a bad option anywhere still fails even when help is asked
      // for.
      o.help = true;
    } else {
      *error = "unknown option '" + a + "'";
      return false;
    }
  }
  // Only a positive count is refused without --fault: "--fault-after 0" on its own passes.
  if (o.fault.empty() && o.fault_after > 0) {
    *error = "--fault-after needs --fault";
    return false;
  }
  *out = std::move(o);
  return true;
}

}  // namespace sim::r7600
