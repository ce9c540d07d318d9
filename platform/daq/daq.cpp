/*
 * Serves the DAQ calls from one shared state under a recursive mutex. Each call locks it, then
 * finds or opens the device's board through the map's target and the scheme registry, checks port
 * and arguments, and then calls the board. Open boards are kept per device number with the target
 * text they were opened for and each port's direction, and a board is reopened when its target
 * text changes. Each failure stores its text for last_error, and each distinct failure to open is
 * also printed once.
 */
#include "daq.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "daq_boards.h"
#include "options.h"
#include "scheme_registry.h"
#include "visa_map.h"

namespace platform::daq {
namespace {

// The output flags, one per port, stay false until DIG_Prt_Config makes the port an output;
// DIG_Out_Port refuses a port whose flag is false.
struct Device {
  std::string target;  // the target text the board was opened for
  std::unique_ptr<Board> board;
  std::vector<bool> output;  // per port
};

struct State {
  // Recursive because a call that already holds the lock reaches open_comedi_board through
  // open_device, and that function locks it again.
  std::recursive_mutex m;
  std::map<int, Device> devices;
  MapLookup lookup;
  std::shared_ptr<ComediCalls> comedi;
  // Tells a hooked calls object from the default; a null hook clears it, so libcomedi_calls() is
  // used again.
  bool comedi_set = false;
  std::string last_error;
  // An entry is cleared only by reset, so the same text is printed at most once until then.
  std::set<std::string> told;  // failures already shown on the standard error
};

State& state() {
  static State s;
  return s;
}

// Returns the status unchanged so callers can write return fail(...).
DaqStatus fail(State& s, DaqStatus status, const std::string& why) {
  s.last_error = why;
  return status;
}

// A failure to open a board is shown once on the standard error as well: callers such as the
// trigger check do not look at the status.
DaqStatus fail_open(State& s, DaqStatus status, const std::string& why) {
  // insert(...).second is true only for a text not seen before.
  if (s.told.insert(why).second) std::fprintf(stderr, "daq: %s\n", why.c_str());
  return fail(s, status, why);
}

// Marks every port as input in the flags before the board is told, then stops at the first port
// the board refuses.
DaqStatus reset_ports(State& s, int device, Device& d) {
  d.output.assign(static_cast<std::size_t>(d.board->ports()), false);
  for (int p = 0; p < d.board->ports(); ++p) {
    std::string why;
    if (DaqStatus st = d.board->set_direction(p, false, &why); st != DAQ_NO_ERROR)
      return fail(s, st, "device " + std::to_string(device) + ": " + why);
  }
  return DAQ_NO_ERROR;
}

// The device's board, opened (and initialised) when it is not open for the map's target yet.
DaqStatus open_device(State& s, int device, bool reinit, Device** out) {
  const std::string dev = "device " + std::to_string(device);
  if (device < 1) return fail(s, DAQ_ERR_NO_DEVICE, dev + ": device numbers start at 1");
  // An empty hook falls back to the VISA resource map.
  MapLookup lookup = s.lookup;
  if (!lookup) lookup = [](const std::string& r) { return platform::visa::map_target(r); };
  std::string why;
  // The simulation option is passed on so that, in a simulated run, a device the map does not name
  // resolves to no board.
  auto t = device_target(device, lookup, platform::options().sim, &why);
  if (!t) return fail_open(s, DAQ_ERR_BAD_TARGET, dev + ": " + why);
  auto it = s.devices.find(device);
  // The open board is reused only for the same target text; reinit, asked by Init_DA_Brds, sets
  // all its ports back to input.
  if (it != s.devices.end() && it->second.target == t->text) {
    *out = &it->second;
    return reinit ? reset_ports(s, device, it->second) : DAQ_NO_ERROR;
  }
  // A changed target drops the old entry, and its board's destructor closes it. If the open below
  // fails, the device then stays absent.
  if (it != s.devices.end()) s.devices.erase(it);
  // The "none" scheme fails before any opener is looked up.
  if (t->scheme == "none")
    return fail_open(s, DAQ_ERR_NO_DEVICE,
                     dev + ": no board (the resource map names none for DAQ::" + std::to_string(device) + ")");
  Opener opener = scheme_opener(t->scheme);
  if (!opener)
    return fail_open(s, DAQ_ERR_NO_BACKEND,
                     dev + ": " + (t->scheme == "sim" ? std::string("no simulated bench is installed in this program")
                                                      : "nothing serves '" + t->scheme + "' boards"));
  // An opener that returns null without setting a status, or sets DAQ_NO_ERROR, still counts as
  // DAQ_ERR_OPEN.
  DaqStatus refused = DAQ_ERR_OPEN;
  std::unique_ptr<Board> board = opener(device, *t, &refused, &why);
  if (!board) return fail_open(s, refused == DAQ_NO_ERROR ? DAQ_ERR_OPEN : refused, dev + ": " + why);
  Device& d = s.devices[device];
  d.target = t->text;
  d.board = std::move(board);
  *out = &d;
  // A board whose ports cannot all be set to input is not kept, so the next call tries to open it
  // again.
  if (DaqStatus st = reset_ports(s, device, d); st != DAQ_NO_ERROR) {
    s.devices.erase(device);
    return st;
  }
  return DAQ_NO_ERROR;
}

// The comedi board through the calls the test hook chose (libcomedi by default).
std::unique_ptr<Board> open_comedi_board(int, const Target& t, DaqStatus* status, std::string* error) {
  State& s = state();
  std::lock_guard lock(s.m);
  return open_comedi(t.path, s.comedi_set ? s.comedi : libcomedi_calls(), status, error);
}

platform::SchemeRegistry<Opener>& schemes() {
  // The registry starts with "comedi" only; register_scheme can add schemes or replace it.
  static platform::SchemeRegistry<Opener> r({{"comedi", open_comedi_board}});
  return r;
}

// Opens the device without reinitialising it, so the first call on an unopened device initialises
// it, then checks that the port lies in 0 .. ports()-1.
DaqStatus port_of(State& s, int device, int port, Device** out) {
  if (DaqStatus st = open_device(s, device, false, out); st != DAQ_NO_ERROR) return st;
  if (port < 0 || port >= (*out)->board->ports())
    return fail(s, DAQ_ERR_BAD_PORT,
                "device " + std::to_string(device) + " has no port " + std::to_string(port) + " (ports 0.." +
                    std::to_string((*out)->board->ports() - 1) + ")");
  return DAQ_NO_ERROR;
}

}  // namespace

void register_scheme(const std::string& scheme, Opener opener) { schemes().set(scheme, std::move(opener)); }

Opener scheme_opener(const std::string& scheme) { return schemes().get(scheme); }

void set_map_lookup(MapLookup lookup) {
  State& s = state();
  std::lock_guard lock(s.m);
  s.lookup = std::move(lookup);
}

void set_comedi_calls(std::shared_ptr<ComediCalls> calls) {
  State& s = state();
  std::lock_guard lock(s.m);
  s.comedi_set = calls != nullptr;
  s.comedi = std::move(calls);
}

// Clearing the devices destroys their boards, which closes them; the lookup and comedi hooks are
// kept.
void reset() {
  State& s = state();
  std::lock_guard lock(s.m);
  s.devices.clear();
  s.last_error.clear();
  s.told.clear();
}

std::string last_error() {
  State& s = state();
  std::lock_guard lock(s.m);
  return s.last_error;
}

}  // namespace platform::daq

using namespace platform::daq;

DaqStatus Init_DA_Brds(std::int16_t device, std::int16_t* deviceCode) {
  State& s = state();
  std::lock_guard lock(s.m);
  Device* d = nullptr;
  if (DaqStatus st = open_device(s, device, true, &d); st != DAQ_NO_ERROR) return st;
  if (deviceCode) *deviceCode = d->board->code();
  return DAQ_NO_ERROR;
}

DaqStatus DIG_Prt_Config(std::int16_t device, std::int16_t port, std::int16_t latchMode, std::int16_t direction) {
  State& s = state();
  std::lock_guard lock(s.m);
  Device* d = nullptr;
  if (DaqStatus st = port_of(s, device, port, &d); st != DAQ_NO_ERROR) return st;
  if (latchMode != DAQ_NO_HANDSHAKE)
    return fail(s, DAQ_ERR_BAD_MODE, "latch mode " + std::to_string(latchMode) + " not supported (0: no handshaking)");
  if (direction != DAQ_PORT_INPUT && direction != DAQ_PORT_OUTPUT)
    return fail(s, DAQ_ERR_BAD_MODE, "direction " + std::to_string(direction) + " not supported (0 input, 1 output)");
  const bool out = direction == DAQ_PORT_OUTPUT;
  std::string why;
  if (DaqStatus st = d->board->set_direction(port, out, &why); st != DAQ_NO_ERROR)
    return fail(s, st, "device " + std::to_string(device) + ": " + why);
  // The direction is recorded only after the board accepted it.
  d->output[static_cast<std::size_t>(port)] = out;
  if (out) {
    // An output port starts low.
    if (DaqStatus st = d->board->write(port, 0, &why); st != DAQ_NO_ERROR)
      return fail(s, st, "device " + std::to_string(device) + ": " + why);
  }
  return DAQ_NO_ERROR;
}

DaqStatus DIG_Out_Port(std::int16_t device, std::int16_t port, std::int32_t pattern) {
  State& s = state();
  std::lock_guard lock(s.m);
  Device* d = nullptr;
  if (DaqStatus st = port_of(s, device, port, &d); st != DAQ_NO_ERROR) return st;
  const std::string where = "device " + std::to_string(device) + " port " + std::to_string(port);
  if (!d->output[static_cast<std::size_t>(port)])
    return fail(s, DAQ_ERR_NOT_OUTPUT, where + " is not configured as an output");
  const int lines = d->board->lines(port);
  // The pattern must fit the port's lines: 8 lines accept 0..255, and a 4-line port accepts 0..15,
  // so 16 is refused.
  if (pattern < 0 || pattern >= (1 << lines))
    return fail(s, DAQ_ERR_BAD_PATTERN,
                where + ": pattern " + std::to_string(pattern) + " does not fit its " + std::to_string(lines) + " lines");
  std::string why;
  if (DaqStatus st = d->board->write(port, static_cast<unsigned>(pattern), &why); st != DAQ_NO_ERROR)
    return fail(s, st, "device " + std::to_string(device) + ": " + why);
  return DAQ_NO_ERROR;
}

const char* DAQ_StatusText(DaqStatus status) {
  switch (status) {
    case DAQ_NO_ERROR: return "no error";
    case DAQ_ERR_NO_DEVICE: return "no board for this device number";
    case DAQ_ERR_BAD_TARGET: return "the resource map's line for the device is not understood";
    case DAQ_ERR_OPEN: return "the board could not be opened";
    case DAQ_ERR_BAD_PORT: return "the board has no such port";
    case DAQ_ERR_BAD_MODE: return "latch mode or direction not supported";
    case DAQ_ERR_NOT_OUTPUT: return "the port is not configured as an output";
    case DAQ_ERR_BAD_PATTERN: return "the pattern does not fit the port's lines";
    case DAQ_ERR_IO: return "the board refused the operation";
    case DAQ_ERR_NO_BACKEND: return "built without the board's driver library";
  }
  return "unknown DAQ status";
}
