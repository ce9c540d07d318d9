// --list-controls: each control of the loaded panels with the script action that works it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "options.h"
#include "ui_model.h"
#include "ui_testing.h"
#include "userint.h"

namespace {

// Returns 0 and does nothing else; it exists so controls have a registered callback name to list.
int ListedCallback(int, int, int, void*, int, int) { return 0; }

TEST(ListControls, EachControlWithItsScriptAction) {
  // LoadPanel resolves "callback" fields through this registry before it looks for exported
  // symbols.
  platform::ui::register_callback("ListedCallback", ListedCallback);
  const auto file = std::filesystem::temp_directory_path() / ("list_controls_" + std::to_string(::getpid()) + ".uir");
  std::ofstream(file) << R"({"panels": [
    {"name": "MAIN", "title": "Main", "controls": [
      {"id": 3, "name": "GO", "kind": "button", "label": "Go", "callback": "ListedCallback"},
      {"id": 4, "name": "LOG", "kind": "textbox", "label": "Log"},
      {"id": 5, "name": "TRACE", "kind": "switch", "label": "Trace", "callback": "ListedCallback"}]},
    {"name": "SETUP", "title": "Setup", "controls": [
      {"id": 2, "name": "MODEL", "kind": "ring", "label": "Model", "items": [{"label": "A", "value": 7}, {"label": "B", "value": 9}]},
      {"id": 6, "name": "GAIN", "kind": "numeric", "type": "double", "label": "Gain"},
      {"id": 8, "name": "BANDS", "kind": "checklist", "label": "Bands", "items": [{"label": "low"}, {"label": "high"}]}]}
  ]})";
  // Clears loaded panels so the listing holds only the two panels loaded below.
  platform::ui::testing::reset();
  ASSERT_GT(LoadPanel(0, file.c_str(), 1), 0);
  ASSERT_GT(LoadPanel(0, file.c_str(), 2), 0);
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  platform::ui::list_controls(out);
  std::rewind(out);
  std::string text;
  // After the rewind, the listing is read back one byte at a time until EOF.
  for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
  std::fclose(out);
  // Each panel gets a header line with number, name and title. Each control line gives id, name,
  // kind and label, then the script action that works it. A button shows press with its callback.
  // A text box has no action. A ring lists its LABEL=VALUE items and a check list its indexes.
  EXPECT_EQ(text,
            "panel 1 MAIN \"Main\"\n"
            "  3 GO button \"Go\"  press ListedCallback\n"
            "  4 LOG text box \"Log\"\n"
            "  5 TRACE switch \"Trace\"  set 1 5 on|off  (callback ListedCallback)\n"
            "panel 2 SETUP \"Setup\"\n"
            "  2 MODEL ring \"Model\"  set 2 2 LABEL|VALUE  [A=7, B=9]\n"
            "  6 GAIN number \"Gain\"  set 2 6 NUMBER\n"
            "  8 BANDS check list \"Bands\"  check 2 8 INDEX on|off  [0 low, 1 high]\n");
  // Resets again so later tests in the binary start with no panels.
  platform::ui::testing::reset();
  std::filesystem::remove(file);
}

}  // namespace
