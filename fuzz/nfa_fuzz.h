#pragma once
// What the noise-figure file targets share: an N8975A at GPIB address 8 that answers the queries
// the target names with "no error" and counts every command it is sent, and each input written
// to a file for the driver to read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz_support.h"
#include "nfa.h"
#include "replier.h"

namespace nfa_fuzz {

struct Target {
  std::shared_ptr<fuzz::Replier> analyzer;
  NFAInstrument nfa{};
  int writes = 0;  // commands sent during this input
};

inline Target& target() {
  static Target t;
  return t;
}

// Once per process: the analyzer and the driver's session to it.
inline void init(fuzz::Replier::IsQuery is_query) {
  fuzz::init_process();
  Target& t = target();
  t.analyzer = fuzz::bench_replier(
      "fuzz.nfa",
      [q = std::move(is_query)](const std::string& c) {
        ++target().writes;
        return q(c);
      },
      fuzz::gpib_map(8, "fuzz.nfa"));
  t.analyzer->set_default_reply("+0,\"No error\"\n");
  t.nfa.type = 897;
  t.nfa.address = 8;
  if (GetNFAHandle(&t.nfa) != 0) fuzz::fail("no session to the analyzer");
}

// One input: its bytes in the file NAME of the work directory, whose path it returns; no
// command sent yet.
inline std::string input_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
  fuzz::next_input();
  std::string path = fuzz::write_file(name, std::string_view(reinterpret_cast<const char*>(data), size));
  target().writes = 0;
  return path;
}

}  // namespace nfa_fuzz
