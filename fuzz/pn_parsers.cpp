// The phase-noise driver's reply parsers taken alone: leading numbers, number pairs, the
// comma-separated trace values, the NTS1000C's spur block and the E5052's spur list.
// Input: a count (two bytes) for the trace values, then the reply text.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "phasenoise_steps.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const int count = (in.byte() << 8 | in.byte()) % (PN_MAX_TRACE_POINTS + 2);
  const std::string reply(in.rest());
  phasenoise::reply_number(reply);
  phasenoise::reply_pair(reply);
  std::vector<double> values;
  if (phasenoise::reply_values(reply, count, &values) && static_cast<int>(values.size()) != count)
    fuzz::fail("trace values: not the count asked for");
  auto block = phasenoise::spur_block(reply, 8);
  if (block && (reply.empty() || reply[0] != '#')) fuzz::fail("spur block without '#'");
  if (block && block->size() > reply.size()) fuzz::fail("more spurs than characters");
  auto list = phasenoise::spur_list(reply);
  if (list && list->size() > reply.size()) fuzz::fail("more spurs than characters");
  return 0;
}
