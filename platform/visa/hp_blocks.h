#pragma once
// "#A" blocks on a session, for the drivers that read them (not installed). An HP analyzer sends
// an "#A" block's two length bytes low byte first or high byte first. Where a session's stream
// finds message ends itself (a GPIB or USB resource served by a tcp: or serial: target), the
// reader, which knows what it asked for, says how long the open block is, and the driver the
// order its instrument uses; elsewhere END places the end, and these change nothing.
#include "message_scanner.h"
#include "visa.h"

namespace platform::visa {

// The open "#A" block of the reply being read holds `bytes` data bytes, one of its two
// readings: its message ends where the block does, and that order is taken for the session's
// later blocks. A length that is neither reading, or a block whose end the bytes placed
// already, changes nothing.
ViStatus set_block_length(ViSession vi, ViUInt32 bytes);
// The order the driver knows its instrument's "#A" lengths in: taken where the bytes leave a
// block's end open, unless a block a reader settled or the map's hp_length says otherwise.
ViStatus expect_hp_order(ViSession vi, HpOrder order);

}  // namespace platform::visa
