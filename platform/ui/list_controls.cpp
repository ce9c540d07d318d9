// --list-controls: the panels a program has loaded and how an operator-action script reaches
// each of their controls.
#include <cstdio>
#include <string>

#include "ui_model.h"

namespace platform::ui {

// Each enumerator has its own word. The return after the switch covers a value outside them.
const char* kind_name(Kind k) {
  switch (k) {
    case Kind::textbox: return "text box";
    case Kind::string: return "text";
    case Kind::numeric: return "number";
    case Kind::toggle: return "switch";
    case Kind::ring: return "ring";
    case Kind::checklist: return "check list";
    case Kind::button: return "button";
    case Kind::textmsg: return "message";
    case Kind::led: return "LED";
  }
  return "control";
}

// Controls are addressed by panel resource id and control id. A double numeric control 7 on panel
// 3 gives "set 3 7 NUMBER". Buttons are pressed by callback name, so a button without one gets an
// empty string, as text boxes, messages and LEDs do; the caller then prints no action.
std::string script_action(const Panel& p, const Control& c) {
  const std::string at = std::to_string(p.resource_id) + " " + std::to_string(c.id);
  switch (c.kind) {
    case Kind::button: return c.callback_name.empty() ? "" : "press " + c.callback_name;
    case Kind::toggle: return "set " + at + " on|off";
    case Kind::numeric: return "set " + at + (c.is_double ? " NUMBER" : " WHOLE-NUMBER");
    case Kind::string: return "set " + at + " TEXT";
    case Kind::ring: return "set " + at + " LABEL|VALUE";
    case Kind::checklist: return "check " + at + " INDEX on|off";
    default: return "";
  }
}

// A ring item is shown as label=value and a checklist item as index then label. Checklist items
// "a" and "b" give "0 a, 1 b".
std::string item_list(const Control& c) {
  std::string items;
  for (std::size_t k = 0; k < c.items.size(); ++k) {
    if (!items.empty()) items += ", ";
    items += c.kind == Kind::ring ? c.items[k].label + "=" + std::to_string(c.items[k].value)
                                  : std::to_string(k) + " " + c.items[k].label;
  }
  return items;
}

// Prints one line per panel, adding its close callback when it has one. Each control follows on an
// indented line, in the order of the panel's control map.
void list_controls(std::FILE* out) {
  Model& m = Model::get();
  for (int h : m.handles()) {
    const Panel* p = m.panel(h);
    // Panels that are gone, or whose resource id is 0, are not listed.
    if (!p || p->resource_id == 0) continue;
    std::fprintf(out, "panel %d %s \"%s\"%s\n", p->resource_id, p->name.c_str(), p->title.c_str(),
                 p->callback_name.empty() ? "" : ("  close " + std::to_string(p->resource_id) + " -> " + p->callback_name).c_str());
    for (const auto& [id, c] : p->controls) {
      std::string line = "  " + std::to_string(id) + " " + c.name + " " + kind_name(c.kind) + " \"" + c.label + "\"";
      std::string a = script_action(*p, c);
      if (!a.empty()) line += "  " + a;
      // A button's callback already appears in its press action, so only the other kinds get the
      // callback note.
      if (!c.callback_name.empty() && c.kind != Kind::button) line += "  (callback " + c.callback_name + ")";
      if (c.kind == Kind::ring || c.kind == Kind::checklist) {
        const std::string items = item_list(c);
        if (!items.empty()) line += "  [" + items + "]";
      }
      std::fprintf(out, "%s\n", line.c_str());
    }
  }
}

}  // namespace platform::ui
