#pragma once
// The VISA layer's "sim" scheme: a map target "sim:NAME[?...]" opens a session on the stand-in
// the bench has under that target (bench.h), on the port of the resource's interface (GPIB, USB,
// serial, LAN). Its time-outs pass on the program clock: in a simulated run they cost nothing.
namespace sim::visa {

// Registers the transport with the VISA layer (done with the bench's first use; again is
// harmless).
void register_transport();

}  // namespace sim::visa
