#pragma once
// The bench's instruments on a stand-in GPIB board: a libgpib.so.0 that serves linux-gpib's calls
// with devices of this process instead of a board's bus (the tests build one). The platform's gpib
// transport loads it as it loads linux-gpib, and reaches the instruments through it as it would
// through a board: END is the bus's EOI, not a line feed.
//
// The board takes its devices through the C calls below, which the stand-in library exports
// besides linux-gpib's; a libgpib.so.0 without them is a real one and serves no instrument of
// the bench.
#include <cstddef>
#include <memory>
#include <string>

#include "stand_in.h"

extern "C" {

// A device on the stand-in board, as the board reaches it; each call gets ctx.
struct sim_gpib_device {
  void* ctx;
  // Whether the device is on the bus (not switched off, cable in).
  int (*present)(void* ctx);
  // Listens to bytes, EOI with the last one when end. 0: taken; 1: the device holds the handshake
  // off (the transfer stalls); 2: it is gone from the bus.
  int (*listen)(void* ctx, const char* bytes, std::size_t n, int end);
  // What the device has to say next, not yet taken (*n 0: nothing now); *end: EOI with the last
  // of those bytes. Valid until the next call on the device.
  void (*peek)(void* ctx, const char** bytes, std::size_t* n, int* end);
  // The board took the first n bytes of what peek showed.
  void (*took)(void* ctx, std::size_t n);
  void (*clear)(void* ctx);            // selected device clear
  void (*interface_clear)(void* ctx);  // IFC
  void (*remote)(void* ctx, int ren);  // the REN line went true (1) or false (0)
  // When peek shows nothing: seconds until the device has something to say (a late answer, a
  // device that keeps talking), or a negative value when nothing is on its way.
  double (*due)(void* ctx);
};

// The board's extra calls, by these names in the library:
//   sim_gpib_attach: puts the device at a primary address (0..30) of a board (0..15); the newest
//     device at an address answers there. Returns a key (> 0), or 0 for a bad board or address.
//   sim_gpib_detach: takes off the device of that key.
//   sim_gpib_use_clock: the clock the board's waits pass on (time-outs, stalled transfers): a
//     call that spends seconds; null: real time (the board sleeps).
using sim_gpib_attach_fn = long (*)(int board, int pad, const sim_gpib_device* device);
using sim_gpib_detach_fn = void (*)(long key);
using sim_gpib_clock_fn = void (*)(void (*spend)(double seconds));
}

namespace sim::gpib_board {

// Puts the instrument at a primary address of the stand-in board of this process, as a device
// that speaks in messages on its GPIB port: a new message makes it drop what is left of its
// reply. Its waits pass on the program clock. It stays there as long as the returned handle;
// null, with the reason, when this process's libgpib.so.0 is not the stand-in or cannot be loaded.
std::shared_ptr<void> attach(std::shared_ptr<Instrument> instrument, int board, int pad, std::string* why);

}  // namespace sim::gpib_board
