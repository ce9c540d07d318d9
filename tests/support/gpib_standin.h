#pragma once
// The stand-in libgpib.so.0 (tests/gpib_board) loaded by a test program that is not run on the
// board (the _over_gpib entries find it on LD_LIBRARY_PATH): the platform's gpib transport and
// sim::gpib_board then find it by its name as they find linux-gpib. Its path is in
// gpib_standin_path.h, which the build writes; the program's CMake adds its directory.
#include <dlfcn.h>

#include <string>

#include "gpib_standin_path.h"

namespace test_support {

inline bool load_gpib_standin(std::string* why = nullptr) {
  static void* const h = ::dlopen(kGpibStandinLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!h && why) *why = std::string(kGpibStandinLibrary) + ": cannot be loaded";
  return h != nullptr;
}

}  // namespace test_support
