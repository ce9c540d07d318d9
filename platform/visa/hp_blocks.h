#pragma once
// "#A" blocks on a session, for the drivers that read them (not installed). An HP analyzer sends
// an "#A" block's two length bytes low byte first or high byte first. Where a session's stream
// finds message ends itself (a GPIB or USB resource served by a tcp: or serial: target), the
// reader, which knows what it asked for, says how long the open block is, and the driver the
// order its instrument uses; elsewhere END places the end, and these change nothing.
#include "message_scanner.h"
#include "visa.h"

namespace platform::visa {

// What the reader knows of the length of the "#A" block it is about to read (after its query,
// before its first read): of the block's two readings the one that fits is its length (its
// message ends where the block does), and that order is taken for the session's later blocks.
// A hint neither or both readings fit changes nothing; one that no block takes is forgotten at
// the end of the reply.
ViStatus expect_hp_block(ViSession vi, const BlockHint& hint);
// The order the driver knows its instrument's "#A" lengths in: taken where the bytes leave a
// block's end open, unless a block a reader settled or the map's hp_length says otherwise.
ViStatus expect_hp_order(ViSession vi, HpOrder order);

}  // namespace platform::visa
