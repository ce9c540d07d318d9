// The operator-action script of headless runs (--script FILE), parsed as the user-interface layer
// parses it; every word is also tried as a key of the key action.
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "script.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ui = platform::ui;
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    auto actions = ui::parse_script(text, "fuzz");
    for (const ui::Action& a : actions)
      if (a.line < 1) fuzz::fail("action without a line number");
  } catch (const ui::ScriptError& e) {
    if (std::string(e.what()).rfind("fuzz:", 0) != 0) fuzz::fail(std::string("error names no line: ") + e.what());
  }
  std::istringstream words(text);
  std::string w;
  int code = 0;
  for (int n = 0; n < 64 && words >> w; ++n) ui::parse_key(w, code);
  return 0;
}
