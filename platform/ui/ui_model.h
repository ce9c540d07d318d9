#pragma once
// The model behind the user-interface calls: panels, controls and callbacks. Backends show it.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "userint.h"

namespace platform::ui {

enum class Kind { textbox, string, numeric, toggle, ring, checklist, button, textmsg, led };

struct ListItem {
  std::string label;
  int value = 0;
  bool checked = false;
};

struct Control {
  int id = 0;
  Kind kind = Kind::textmsg;
  std::string name;
  std::string label;
  int top = 0, left = 0, width = 0, height = 0;
  bool is_double = false;  // numeric: double or int value
  int ival = 0;
  double dval = 0.0;
  double min = -1e300, max = 1e300;  // numeric range
  std::string text;                  // textbox contents, string and message text
  std::vector<ListItem> items;       // ring and checklist items
  int index = -1;                    // ring selection, list's current item
  std::string callback_name;
  CtrlCallbackPtr callback = nullptr;
  bool dimmed = false;
};

struct Panel {
  int handle = 0;
  int resource_id = 0;  // number of the panel in its file; 0 for a new panel
  std::string name;
  std::string title;
  int top = 0, left = 0, height = 0, width = 0;
  bool visible = false;
  bool popup = false;   // installed as a modal popup
  std::string callback_name;
  PanelCallbackPtr callback = nullptr;
  std::map<int, Control> controls;
  std::map<int, int> attributes;  // attributes the model keeps without acting on them
};

class Model {
 public:
  static Model& get();

  Panel* panel(int handle);
  Control* control(int panel, int control);
  Panel& add_panel(Panel p);  // assigns the handle
  void discard(int handle);
  // Last loaded panel with this resource number, or nullptr.
  Panel* panel_by_resource(int resource_id);
  // First control, on any panel, bound to the named callback.
  std::pair<Panel*, Control*> control_by_callback(const std::string& name);
  std::vector<int> handles() const;
  void clear();

  std::vector<int> popup_stack;  // handles of installed popups, innermost last

 private:
  std::map<int, Panel> panels_;
  int next_handle_ = 1;
};

CtrlCallbackPtr find_ctrl_callback(const std::string& name);
PanelCallbackPtr find_panel_callback(const std::string& name);

// The loaded panels and how a script reaches each control, one line a control (--list-controls).
void list_controls(std::FILE* out);
// What --list-controls says of a control: its kind ("check list"), the script action that works
// it ("check 3 2 INDEX on|off"; "" for one the operator only reads), and a ring's or check list's
// items ("None=0, E4417=4417" or "0 Calband 0, 1 Calband 1").
const char* kind_name(Kind k);
std::string script_action(const Panel& p, const Control& c);
std::string item_list(const Control& c);

// Reads a panel file; on failure returns a UIE error code and fills error.
int load_panel_file(const std::string& path, int resource_id, Panel& out, std::string& error);

}  // namespace platform::ui
