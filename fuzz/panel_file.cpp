// Panel files (the JSON panel description the programs load at start), read as LoadPanel reads
// them. Input: the panel number to load (one byte), then the file.
#include <string>

#include "fuzz_support.h"
#include "ui_model.h"
#include "userint.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ui = platform::ui;
  fuzz::Input in(data, size);
  int id = in.byte() % 5;
  std::string path = fuzz::write_file("fuzz.uir", in.rest());
  ui::Panel p;
  std::string error;
  int r = ui::load_panel_file(path, id, p, error);
  if (r < 0) {
    if (error.empty()) fuzz::fail("panel file refused without a reason");
    return 0;
  }
  int handle = ui::Model::get().add_panel(std::move(p)).handle;
  DiscardPanel(handle);
  return 0;
}
