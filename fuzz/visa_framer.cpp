// The line framing of a stream that stands in for a message bus (platform/visa/stream.h): every
// byte a GPIB-LAN gateway or a serial line brings goes through it. The first byte chooses where
// the rest is cut into feeds, as reads of a socket cut it. Whatever the bytes and the cuts, the
// chunks hold the bytes in order, less only line feeds dropped right after a message that ended
// at a block's last byte.
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned seed = data[0];
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  platform::visa::LineFramer framer;
  std::string out;
  std::size_t k = 0, piece = 0;
  while (k < in.size()) {
    const std::size_t n = std::min<std::size_t>(in.size() - k, 1 + (seed * (piece + 7)) % 97);
    const std::string_view feed = in.substr(k, n);
    for (const platform::visa::Chunk& c : framer.feed(feed)) {
      if (c.bytes.empty() && !c.end) fuzz::fail("an empty chunk that ends nothing");
      out += c.bytes;
    }
    k += n;
    ++piece;
  }
  // The bytes in order, only line feeds missing.
  std::size_t j = 0;
  for (char ch : in) {
    if (j < out.size() && out[j] == ch) ++j;
    else if (ch != '\n') fuzz::fail("a byte other than a line feed went missing");
  }
  if (j != out.size()) fuzz::fail("the chunks hold bytes that did not come");
  return 0;
}
