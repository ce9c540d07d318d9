#pragma once
// What the R7650 targets share: the module on serial port 1 (and on the ports that more map lines
// add), a replier that answers the queries the target names with the pieces of the input.
#include <memory>
#include <string>
#include <utility>

#include "ZorvaneR7650.h"
#include "fuzz_support.h"
#include "replier.h"

namespace r7650_fuzz {

// Once per process: the replier and the generator's session in *rec (its other fields as the
// caller set them).
inline std::shared_ptr<fuzz::Replier> open_unit(SynthRecord* rec, fuzz::Replier::IsQuery is_query,
                                                const std::string& map = "") {
  fuzz::init_process();
  auto unit = fuzz::bench_replier("fuzz.r7650", std::move(is_query), "ASRL*::INSTR = sim:fuzz.r7650\n" + map);
  rec->comPort = 1;
  if (InitSynth(rec) != 0) fuzz::fail("no session to the generator");
  return unit;
}

}  // namespace r7650_fuzz
