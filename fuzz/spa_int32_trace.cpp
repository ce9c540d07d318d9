// The SCPI analyzers' int32 blocks (types 440, 444 and 902): point count, start, stop, the block.
// Input: the type (one byte), then the analyzer's replies, one piece each, in the order the
// driver asks.
#include "spa_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spa_fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return spa_fuzz::run(data, size, {440, 444, 902});
}
