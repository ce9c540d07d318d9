/*
 * Implements the user-interface library calls over an in-memory model of panels and controls, and
 * reports every change to a replaceable backend that shows them. Each call looks up the panel or
 * control by handle, changes the model, then tells the backend through control_changed,
 * panel_changed, panel_event or text_appended. Operator actions from a script (operator_set,
 * operator_check, dispatch_key) go through the same setters and then run the control's callback
 * inside a DepthGuard, which counts nesting and numbers each outermost callback. Popups first take
 * an answer queued under their title, hand it to the backend, and log the reply while records are
 * kept. The testing functions reset the model, the logs, the answer queue and the backend
 * together.
 */
#include "userint.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "backend.h"
#include "files.h"
#include "options.h"
#include "paths.h"
#include "records.h"
#include "text.h"
#include "ui_model.h"
#include "ui_testing.h"
#include "utility.h"

using platform::ui::Control;
using platform::ui::Kind;
using platform::ui::Model;
using platform::ui::Panel;

namespace platform::ui {
namespace {

// The backend lives in a function-local static, so it exists only once backend() or set_backend
// has filled it.
std::unique_ptr<Backend>& backend_slot() {
  static std::unique_ptr<Backend> b;
  return b;
}

// Popup log, appended by show_popup only while records are kept; popup_log returns a copy of it.
std::vector<PopupRecord>& log() {
  static std::vector<PopupRecord> l;
  return l;
}

// Answers queued per popup title, first in first out: with two answers queued under "Save", the
// first popup titled "Save" gets the first answer and the second popup gets the second.
std::map<std::string, std::deque<std::string>>& answers() {
  static std::map<std::string, std::deque<std::string>> a;
  return a;
}

// Number of callbacks running right now, nested ones included.
int depth = 0;
// Rises only when a callback starts at depth 0, so callbacks nested inside one share its serial,
// and equal serials mean the same outermost callback.
unsigned long outer_serial = 0;

// Percentages recorded by UpdateProgressDialog while records are kept; only testing::reset clears
// them.
std::vector<int>& progress_history() {
  static std::vector<int> h;
  return h;
}

// Going from depth 0 to 1 bumps the serial, and the destructor lowers depth even when the callback
// throws. A commit callback that commits another control takes depth to 1 and then 2, but the
// serial rises once.
struct DepthGuard {
  DepthGuard() {
    if (depth++ == 0) ++outer_serial;
  }
  ~DepthGuard() { --depth; }
};

}  // namespace

// Calls made before any set_backend get a headless backend with an empty script and no panel
// tracing.
Backend& backend() {
  auto& b = backend_slot();
  if (!b) b = make_headless_backend({}, false);
  return *b;
}

// The old backend is destroyed here, so a reference taken earlier from backend() refers to the
// destroyed object afterwards.
void set_backend(std::unique_ptr<Backend> b) { backend_slot() = std::move(b); }

std::vector<PopupRecord> popup_log() { return log(); }
void clear_popup_log() { log().clear(); }
void queue_answer(const std::string& title, const std::string& reply) { answers()[title].push_back(reply); }

// Title lookup is an exact map match. With nothing queued it returns false and leaves reply
// untouched. A drained deque stays in the map, empty.
bool take_queued_answer(const std::string& title, std::string& reply) {
  auto it = answers().find(title);
  if (it == answers().end() || it->second.empty()) return false;
  reply = it->second.front();
  it->second.pop_front();
  return true;
}

int callback_depth() { return depth; }
unsigned long outer_callback_serial() { return outer_serial; }

// A missing control is an error, but a control without a callback succeeds and does nothing. The
// callback's return value is ignored.
int dispatch_commit(int panel, int control) {
  Control* c = Model::get().control(panel, control);
  if (!c) return UIEControlNotFound;
  if (!c->callback) return 0;
  DepthGuard g;
  c->callback(panel, control, EVENT_COMMIT, nullptr, 0, 0);
  return 0;
}

// Same rules as dispatch_commit, for the panel's close event.
int dispatch_close(int panel) {
  Panel* p = Model::get().panel(panel);
  if (!p) return UIEHandleInvalid;
  if (!p->callback) return 0;
  DepthGuard g;
  p->callback(panel, EVENT_CLOSE, nullptr, 0, 0);
  return 0;
}

// Applies a script value as the operator would, through the public setters so the backend hears of
// it, then commits. Only numeric, toggle, led, ring and string controls accept a value; other
// kinds return UIEInvalidControlType without a commit. Any std::exception thrown while setting
// becomes UIEValueIsInvalid.
int operator_set(int panel, int control, const std::string& value) {
  Control* c = Model::get().control(panel, control);
  if (!c) return UIEControlNotFound;
  try {
    switch (c->kind) {
      case Kind::numeric:
        if (c->is_double) {
          // The number at the start of the text, in the C locale whatever the process's.
          std::optional<double> v = text::leading_number(value);
          if (!v) return UIEValueIsInvalid;
          SetCtrlVal(panel, control, *v);
        } else {
          // An integer numeric trims spaces before parse_int32, and a failed parse returns before
          // anything changes.
          std::optional<int> v = text::parse_int32(text::trim(value));
          if (!v) return UIEValueIsInvalid;
          SetCtrlVal(panel, control, *v);
        }
        break;
      case Kind::toggle:
      case Kind::led:
        // The comparison is case-sensitive: only "on", "1", "off" and "0" are accepted.
        if (value == "on" || value == "1") SetCtrlVal(panel, control, 1);
        else if (value == "off" || value == "0") SetCtrlVal(panel, control, 0);
        else return UIEValueIsInvalid;
        break;
      case Kind::ring: {
        // A ring is set by item label or by item value.
        int idx = -1;
        // Label matches ignore case and the last match wins. Only when no label matches is the
        // text read as an item value. With items None=0 and E4417=4417, "e4417" picks index 1 by
        // label, while "4417" matches no label, parses, and GetIndexFromValue finds index 1.
        for (std::size_t n = 0; n < c->items.size(); ++n)
          if (text::iequal(c->items[n].label, value)) idx = static_cast<int>(n);
        if (idx < 0) {
          std::optional<int> v = text::parse_int32(text::trim(value));
          if (!v || GetIndexFromValue(panel, control, &idx, *v) < 0) return UIEValueIsInvalid;
        }
        // Stored directly instead of through SetCtrlVal, so the backend is told by hand on the
        // next line.
        c->index = idx;
        backend().control_changed(panel, control);
        break;
      }
      case Kind::string:
        // Replaces the whole text, whereas typed keys in dispatch_key append one character at a
        // time.
        c->text = value;
        backend().control_changed(panel, control);
        break;
      default:
        return UIEInvalidControlType;
    }
  } catch (const std::exception&) {
    return UIEValueIsInvalid;
  }
  // The commit runs only after the value is stored, so the callback reads the new value.
  return dispatch_commit(panel, control);
}

// The callback sees the key first, and a nonzero return consumes it (the result is 1). Otherwise
// string controls get default editing.
int dispatch_key(int panel, int control, int key) {
  Control* c = Model::get().control(panel, control);
  if (!c) return UIEControlNotFound;
  if (c->callback) {
    DepthGuard g;
    if (c->callback(panel, control, EVENT_KEYPRESS, nullptr, key, 0) != 0) return 1;
    // The control is looked up again because the pointer from before the callback may no longer be
    // valid.
    c = Model::get().control(panel, control);  // the callback may have discarded it
    if (!c) return 0;
  }
  if (c->kind == Kind::string) {
    // Printable ASCII (0x20 to 0x7e) without the menu or underline modifier is appended. Backspace
    // removes the last character. Any other key changes nothing.
    int ascii = key & VAL_ASCII_KEY_MASK;
    bool plain = (key & (VAL_MENUKEY_MODIFIER | VAL_UNDERLINE_MODIFIER)) == 0;
    if (ascii >= 0x20 && ascii < 0x7f && plain) c->text += static_cast<char>(ascii);
    else if ((key & VAL_VKEY_MASK) == VAL_BACKSPACE_VKEY && !c->text.empty()) c->text.pop_back();
  }
  return 0;
}

int operator_check(int panel, int control, int index, bool on) {
  Control* c = Model::get().control(panel, control);
  if (!c) return UIEControlNotFound;
  if (c->kind != Kind::checklist) return UIEInvalidControlType;
  // A bad item index returns CheckListItem's error and skips the commit.
  int r = CheckListItem(panel, control, index, on ? 1 : 0);
  if (r < 0) return r;
  return dispatch_commit(panel, control);
}

namespace {
// The backend gets a pointer to the queued answer, or null to decide the reply itself. The logged
// record holds whatever reply came back.
std::string show_popup(PopupRequest req) {
  std::string queued;
  bool have = take_queued_answer(req.title, queued);
  std::string reply = backend().popup(req, have ? &queued : nullptr);
  if (records_kept()) log().push_back({req.kind, req.title, req.text, reply});
  return reply;
}
}  // namespace

}  // namespace platform::ui

namespace pui = platform::ui;

namespace {
// Tells the backend that a control changed; returns 0 for the caller to return.
int changed(int panel, int control) {
  // Returns 0 so setters can end with "return changed(...)".
  pui::backend().control_changed(panel, control);
  return 0;
}
int panel_changed(int panel) {
  pui::backend().panel_changed(panel);
  return 0;
}
}  // namespace

// ---- panels

int LoadPanel(int /*parentPanel*/, const char* fileName, int panelResourceId) {
  // A null name is reported as a missing file.
  if (!fileName) return UIEFileWasNotFound;
  std::string path = fileName;
  // A bare name is looked up beside the executable, as the programs keep their panel files.
  if (path.find('/') == std::string::npos && path.find('\\') == std::string::npos)
    path = platform::project_dir() + "/" + path;
  else
    path = platform::host_path(path);
  Panel p;
  std::string err;
  // On failure the error text goes to stderr and add_panel is never called, so the model gets no
  // new panel.
  int r = pui::load_panel_file(path, panelResourceId, p, err);
  if (r < 0) {
    std::fprintf(stderr, "LoadPanel: %s\n", err.c_str());
    return r;
  }
  // add_panel assigns the handle; the caller gets it from the stored copy.
  return Model::get().add_panel(std::move(p)).handle;
}

int NewPanel(int /*parentPanel*/, const char* title, int top, int left, int height, int width) {
  // The parent is ignored. The new panel has no controls and resource number 0, and stays hidden
  // until DisplayPanel.
  Panel p;
  p.title = title ? title : "";
  p.top = top;
  p.left = left;
  p.height = height;
  p.width = width;
  return Model::get().add_panel(std::move(p)).handle;
}

int DisplayPanel(int panel) {
  Panel* p = Model::get().panel(panel);
  if (!p) return UIEHandleInvalid;
  p->visible = true;
  // The "shown" event is sent on every call, even for a panel that is already visible.
  pui::backend().panel_event(panel, "shown");
  return 0;
}

int HidePanel(int panel) {
  Panel* p = Model::get().panel(panel);
  if (!p) return UIEHandleInvalid;
  p->visible = false;
  pui::backend().panel_event(panel, "hidden");
  return 0;
}

int DiscardPanel(int panel) {
  if (!Model::get().panel(panel)) return UIEHandleInvalid;
  // The backend hears of the discard while the panel is still in the model.
  pui::backend().panel_event(panel, "discarded");
  Model::get().discard(panel);
  return 0;
}

int SetPanelAttribute(int panel, int attribute, int value) {
  Panel* p = Model::get().panel(panel);
  if (!p) return UIEHandleInvalid;
  // Geometry fields are stored. ATTR_VISIBLE goes to DisplayPanel or HidePanel, so the backend
  // gets a shown or hidden event instead of panel_changed. Any other attribute is kept verbatim in
  // the map; the progress dialog keeps its cancel flag there under id -1.
  switch (attribute) {
    case ATTR_TOP: p->top = value; break;
    case ATTR_LEFT: p->left = value; break;
    case ATTR_HEIGHT: p->height = value; break;
    case ATTR_WIDTH: p->width = value; break;
    case ATTR_VISIBLE: return value ? DisplayPanel(panel) : HidePanel(panel);
    default: p->attributes[attribute] = value; break;
  }
  return panel_changed(panel);
}

int SetPanelAttribute(int panel, int attribute, const char* value) {
  Panel* p = Model::get().panel(panel);
  if (!p) return UIEHandleInvalid;
  // ATTR_TITLE is the only string attribute accepted.
  if (attribute != ATTR_TITLE) return UIEValueIsInvalid;
  p->title = value ? value : "";
  return panel_changed(panel);
}

int GetPanelAttribute(int panel, int attribute, int* value) {
  Panel* p = Model::get().panel(panel);
  // A null output pointer is reported as an invalid handle.
  if (!p || !value) return UIEHandleInvalid;
  switch (attribute) {
    case ATTR_TOP: *value = p->top; break;
    case ATTR_LEFT: *value = p->left; break;
    case ATTR_HEIGHT: *value = p->height; break;
    case ATTR_WIDTH: *value = p->width; break;
    case ATTR_VISIBLE: *value = p->visible ? 1 : 0; break;
    default: {
      // An attribute that was never set reads as 0.
      auto it = p->attributes.find(attribute);
      *value = it == p->attributes.end() ? 0 : it->second;
    }
  }
  return 0;
}

int InstallPopup(int panel) {
  Panel* p = Model::get().panel(panel);
  if (!p) return UIEHandleInvalid;
  p->visible = true;
  p->popup = true;
  // Installing the same panel twice pushes it twice.
  Model::get().popup_stack.push_back(panel);
  pui::backend().panel_event(panel, "installed");
  return 0;
}

// The argument is ignored: the innermost popup is always removed, and an empty stack returns 0. A
// handle whose panel has been discarded is popped without an event.
int RemovePopup(int /*removeOnlyThisPopup*/) {
  auto& stack = Model::get().popup_stack;
  if (stack.empty()) return 0;
  int h = stack.back();
  stack.pop_back();
  if (Panel* p = Model::get().panel(h)) {
    p->visible = false;
    p->popup = false;
    pui::backend().panel_event(h, "removed");
  }
  return 0;
}

// ---- controls

int NewCtrl(int panel, int style, const char* label, int top, int left) {
  Panel* p = Model::get().panel(panel);
  if (!p) return UIEHandleInvalid;
  Control c;
  // The id is one above the largest existing id: controls 1, 2 and 5 give 6, and an empty panel
  // gives 1. Any style other than a text message becomes a string control.
  c.id = p->controls.empty() ? 1 : p->controls.rbegin()->first + 1;
  c.kind = style == VAL_TEXT_MSG_STYLE ? Kind::textmsg : Kind::string;
  c.label = label ? label : "";
  c.top = top;
  c.left = left;
  int id = c.id;
  p->controls[id] = std::move(c);
  changed(panel, id);
  return id;
}

int SetCtrlVal(int panel, int control, int value) {
  Control* c = Model::get().control(panel, control);
  if (!c) return UIEControlNotFound;
  // Rings and check lists select the item whose value (not position) equals value. Text kinds
  // receive the decimal text, so 42 on a string control sets "42" and on a text box appends "42".
  switch (c->kind) {
    case Kind::ring:
    case Kind::checklist: {
      int idx = -1;
      if (GetIndexFromValue(panel, control, &idx, value) < 0) return UIEValueIsInvalid;
      c->index = idx;
      return changed(panel, control);
    }
    case Kind::textbox:
    case Kind::string:
    case Kind::textmsg:
      return SetCtrlVal(panel, control, std::to_string(value).c_str());
    case Kind::numeric:
      if (c->is_double) c->dval = value;
      else c->ival = value;
      return changed(panel, control);
    default:
      // Toggles, leds and buttons keep the integer in ival.
      c->ival = value;
      return changed(panel, control);
  }
}

int SetCtrlVal(int panel, int control, double value) {
  Control* c = Model::get().control(panel, control);
  if (!c) return UIEControlNotFound;
  // Other kinds refuse NaN and infinities, then get lround: 2.5 becomes 3 and -2.5 becomes -3. On
  // a ring, 2.6 becomes 3 and is then matched as an item value.
  if (c->kind == Kind::numeric && c->is_double) {
    c->dval = value;
    return changed(panel, control);
  }
  if (!std::isfinite(value)) return UIEValueIsInvalid;
  return SetCtrlVal(panel, control, static_cast<int>(std::lround(value)));
}

int SetCtrlVal(int panel, int control, const char* value) {
  Control* c = Model::get().control(panel, control);
  if (!c) return UIEControlNotFound;
  std::string v = value ? value : "";
  // A text box appends and sends only the appended piece through text_appended, not
  // control_changed. String and message controls replace their text. Null counts as empty.
  if (c->kind == Kind::textbox) {
    c->text += v;
    pui::backend().text_appended(panel, control, v);
    return 0;
  }
  if (c->kind == Kind::string || c->kind == Kind::textmsg) {
    c->text = v;
    return changed(panel, control);
  }
  return UIEInvalidControlType;
}

// Rings and check lists report the current item's value, not its index. Text kinds refuse an
// integer read. A null output pointer is reported as control not found.
int GetCtrlVal(int panel, int control, int* value) {
  Control* c = Model::get().control(panel, control);
  if (!c || !value) return UIEControlNotFound;
  switch (c->kind) {
    case Kind::ring:
    case Kind::checklist:
      if (c->index < 0 || c->index >= static_cast<int>(c->items.size())) return UIEIndexOutOfRange;
      *value = c->items[static_cast<std::size_t>(c->index)].value;
      return 0;
    case Kind::numeric:
      *value = c->is_double ? static_cast<int>(std::lround(c->dval)) : c->ival;
      return 0;
    case Kind::textbox:
    case Kind::string:
    case Kind::textmsg:
      return UIEInvalidControlType;
    default:
      *value = c->ival;
      return 0;
  }
}

int GetCtrlVal(int panel, int control, double* value) {
  Control* c = Model::get().control(panel, control);
  if (!c || !value) return UIEControlNotFound;
  if (c->kind == Kind::numeric && c->is_double) {
    *value = c->dval;
    return 0;
  }
  // Other kinds go through the integer getter, so its errors pass through and *value is left
  // unchanged.
  int v = 0;
  int r = GetCtrlVal(panel, control, &v);
  if (r == 0) *value = v;
  return r;
}

int GetCtrlVal(int panel, int control, char* value, std::size_t size) {
  Control* c = Model::get().control(panel, control);
  if (!c || !value) return UIEControlNotFound;
  // A ring gives its current item's label. Every other kind gives its text field, which numeric
  // and toggle controls leave empty.
  if (c->kind == Kind::ring) {
    if (c->index < 0 || c->index >= static_cast<int>(c->items.size())) return UIEIndexOutOfRange;
    platform::copy_text(value, size, c->items[static_cast<std::size_t>(c->index)].label);
    return 0;
  }
  platform::copy_text(value, size, c->text);
  return 0;
}

int SetCtrlAttribute(int panel, int control, int attribute, int value) {
  Control* c = Model::get().control(panel, control);
  if (!c) return UIEControlNotFound;
  // Only ATTR_DIMMED is stored; other attributes are ignored, yet the backend is still told of a
  // change.
  if (attribute == ATTR_DIMMED) c->dimmed = value != 0;
  return changed(panel, control);
}

int SetCtrlAttribute(int panel, int control, int attribute, const char* value) {
  Control* c = Model::get().control(panel, control);
  if (!c) return UIEControlNotFound;
  // Only ATTR_LABEL_TEXT is stored.
  if (attribute == ATTR_LABEL_TEXT) c->label = value ? value : "";
  return changed(panel, control);
}

int GetCtrlAttribute(int panel, int control, int attribute, int* value) {
  Control* c = Model::get().control(panel, control);
  if (!c || !value) return UIEControlNotFound;
  *value = attribute == ATTR_DIMMED ? (c->dimmed ? 1 : 0) : 0;
  return 0;
}

int ResetTextBox(int panel, int control, const char* text) {
  Control* c = Model::get().control(panel, control);
  if (!c) return UIEControlNotFound;
  // Replaces the whole text on any kind of control, unlike SetCtrlVal on a text box, which
  // appends.
  c->text = text ? text : "";
  return changed(panel, control);
}

// ---- lists

namespace {
// Returns null for controls that are not lists too, so the list calls report UIEControlNotFound
// for a control of the wrong kind.
Control* list_ctrl(int panel, int control) {
  Control* c = Model::get().control(panel, control);
  if (c && (c->kind == Kind::ring || c->kind == Kind::checklist)) return c;
  return nullptr;
}
bool bad_index(const Control* c, int index) { return index < 0 || index >= static_cast<int>(c->items.size()); }
}  // namespace

// Index -1, or an index equal to the item count, appends. The selection is set only when it was
// -1, so the first item added to an empty list becomes selected.
int InsertListItem(int panel, int control, int index, const char* label, int value) {
  Control* c = list_ctrl(panel, control);
  if (!c) return UIEControlNotFound;
  int n = static_cast<int>(c->items.size());
  if (index == -1) index = n;
  if (index < 0 || index > n) return UIEIndexOutOfRange;
  c->items.insert(c->items.begin() + index, {label ? label : "", value, false});
  if (c->index < 0) c->index = 0;
  return changed(panel, control);
}

int ClearListCtrl(int panel, int control) {
  Control* c = list_ctrl(panel, control);
  if (!c) return UIEControlNotFound;
  c->items.clear();
  // With the selection back at -1, GetCtrlVal on this control returns UIEIndexOutOfRange until an
  // item is inserted.
  c->index = -1;
  return changed(panel, control);
}

int GetNumListItems(int panel, int control, int* count) {
  Control* c = list_ctrl(panel, control);
  if (!c || !count) return UIEControlNotFound;
  *count = static_cast<int>(c->items.size());
  return 0;
}

// list_ctrl accepts rings as well, so ring items can hold a checked flag.
int CheckListItem(int panel, int control, int index, int checked) {
  Control* c = list_ctrl(panel, control);
  if (!c) return UIEControlNotFound;
  if (bad_index(c, index)) return UIEIndexOutOfRange;
  c->items[static_cast<std::size_t>(index)].checked = checked != 0;
  return changed(panel, control);
}

int IsListItemChecked(int panel, int control, int index, int* checked) {
  Control* c = list_ctrl(panel, control);
  if (!c || !checked) return UIEControlNotFound;
  if (bad_index(c, index)) return UIEIndexOutOfRange;
  *checked = c->items[static_cast<std::size_t>(index)].checked ? 1 : 0;
  return 0;
}

int GetValueFromIndex(int panel, int control, int index, int* value) {
  Control* c = list_ctrl(panel, control);
  if (!c || !value) return UIEControlNotFound;
  if (bad_index(c, index)) return UIEIndexOutOfRange;
  *value = c->items[static_cast<std::size_t>(index)].value;
  return 0;
}

// Duplicate values resolve to the lowest index. When no item matches, *index is left unchanged.
int GetIndexFromValue(int panel, int control, int* index, int value) {
  Control* c = list_ctrl(panel, control);
  if (!c || !index) return UIEControlNotFound;
  for (std::size_t n = 0; n < c->items.size(); ++n)
    if (c->items[n].value == value) {
      *index = static_cast<int>(n);
      return 0;
    }
  return UIEValueIsInvalid;
}

int GetLabelFromIndex(int panel, int control, int index, char* label, std::size_t size) {
  Control* c = list_ctrl(panel, control);
  if (!c || !label) return UIEControlNotFound;
  if (bad_index(c, index)) return UIEIndexOutOfRange;
  platform::copy_text(label, size, c->items[static_cast<std::size_t>(index)].label);
  return 0;
}

int GetCtrlIndex(int panel, int control, int* index) {
  Control* c = list_ctrl(panel, control);
  if (!c || !index) return UIEControlNotFound;
  *index = c->index;
  return 0;
}

int SetCtrlIndex(int panel, int control, int index) {
  Control* c = list_ctrl(panel, control);
  if (!c) return UIEControlNotFound;
  if (bad_index(c, index)) return UIEIndexOutOfRange;
  // Moves the selection without a commit event.
  c->index = index;
  return changed(panel, control);
}

// ---- popups

int MessagePopup(const char* title, const char* message) {
  // The reply is discarded and the result is always 0.
  pui::show_popup({"message", title ? title : "", message ? message : "", {}, 1});
  return 0;
}

int ConfirmPopup(const char* title, const char* message) {
  std::string r = pui::show_popup({"confirm", title ? title : "", message ? message : "", {}, 1});
  // Only a reply of "yes", in any case, gives 1; "ok", "no" and everything else give 0.
  return platform::text::iequal(r, "yes") ? 1 : 0;
}

int GenericMessagePopup(const char* title, const char* message, const char* button1, const char* button2,
                        const char* button3, char* responseBuffer, int maxResponseLength, int /*buttonAlignment*/,
                        int /*activeControl*/, int enterButton, int /*escapeButton*/) {
  pui::PopupRequest req{"generic", title ? title : "", message ? message : "", {}, 1};
  // Null and empty labels are skipped. The default button stays 1 unless enterButton names an
  // existing button. The response buffer is only emptied. The reply matches a label (ignoring
  // case) or a 1-based number: with "Retry" and "Abort", both "abort" and "2" give 2. Any other
  // reply returns the default button.
  for (const char* b : {button1, button2, button3})
    if (b && *b) req.buttons.emplace_back(b);
  if (enterButton >= 1 && enterButton <= static_cast<int>(req.buttons.size())) req.default_button = enterButton;
  std::string r = pui::show_popup(req);
  if (responseBuffer && maxResponseLength > 0) platform::copy_text(responseBuffer, static_cast<std::size_t>(maxResponseLength), "");
  for (std::size_t n = 0; n < req.buttons.size(); ++n)
    if (platform::text::iequal(req.buttons[n], r) || r == std::to_string(n + 1)) return static_cast<int>(n + 1);
  return req.default_button;
}

int PromptPopup(const char* title, const char* message, char* responseBuffer, int maxResponseLength) {
  std::string r = pui::show_popup({"prompt", title ? title : "", message ? message : "", {}, 1});
  // On cancel the buffer is left untouched.
  if (r == "cancel") return VAL_USER_CANCEL;
  // The buffer holds maxResponseLength characters and the terminator.
  if (responseBuffer && maxResponseLength >= 0)
    platform::copy_text(responseBuffer, static_cast<std::size_t>(maxResponseLength) + 1, r);
  return 0;
}

int FileSelectPopup(const char* defaultDirectory, const char* defaultFileSpec, const char* fileTypeList,
                    const char* title, int buttonLabel, int /*restrictDirectory*/, int /*restrictExtension*/,
                    int /*allowCancel*/, int /*allowMakeDirectory*/, char pathName[]) {
  // The popup text is the directory and the file spec joined by a space.
  std::string text = std::string(defaultDirectory ? defaultDirectory : "") + " " +
                     (defaultFileSpec ? defaultFileSpec : "");
  pui::PopupRequest req{"file", title ? title : "", text, {}, 1};
  req.directory = defaultDirectory ? defaultDirectory : "";
  req.file_spec = defaultFileSpec ? defaultFileSpec : "";
  req.file_types = fileTypeList ? fileTypeList : "";
  req.button_label = buttonLabel;
  std::string r = pui::show_popup(req);
  // Cancel or an empty reply selects nothing. pathName is taken to hold MAX_PATHNAME_LEN bytes.
  if (r == "cancel" || r.empty()) return VAL_NO_FILE_SELECTED;
  if (pathName) platform::copy_text(pathName, MAX_PATHNAME_LEN, r);
  // Looked at, not opened: a FIFO chosen must not hold the dialog up.
  struct stat st{};
  if (::stat(platform::host_path(r).c_str(), &st) == 0) return VAL_EXISTING_FILE_SELECTED;
  return VAL_NEW_FILE_SELECTED;
}

int MultiFileSelectPopup(const char* defaultDirectory, const char* defaultFileSpec, const char* fileTypeList,
                         const char* title, int /*restrictDirectory*/, int /*restrictExtension*/, int /*allowCancel*/,
                         int* numberOfSelectedFiles, char*** fileList) {
  // The outputs are zeroed first, so every later failing return leaves a count of 0 and a null
  // list.
  if (!numberOfSelectedFiles || !fileList) return UIENullPointerPassed;
  *numberOfSelectedFiles = 0;
  *fileList = nullptr;
  std::string dir = defaultDirectory ? defaultDirectory : "";
  std::string text = dir + " " + (defaultFileSpec ? defaultFileSpec : "");
  pui::PopupRequest req;
  req.kind = "multifile";
  req.title = title ? title : "";
  req.text = text;
  req.directory = dir;
  req.file_spec = defaultFileSpec ? defaultFileSpec : "";
  req.file_types = fileTypeList ? fileTypeList : "";
  std::string r = pui::show_popup(req);
  if (r == "cancel") return VAL_NO_FILE_SELECTED;
  std::vector<std::string> paths;
  std::size_t start = 0;
  // The reply is split at '|', each piece is trimmed of spaces and tabs, and empty pieces are
  // dropped. A piece starting with a slash or backslash, or with a colon as its second character,
  // is kept as given; any other piece is joined to the directory, unless the directory is empty.
  // With directory C:\data, "a.txt | D:\b.txt||" gives make_pathname(C:\data, a.txt) and D:\b.txt.
  // The <= test still handles the piece after the last bar, then start reaches size+1.
  while (start <= r.size()) {
    std::size_t bar = r.find('|', start);
    if (bar == std::string::npos) bar = r.size();
    std::string p = r.substr(start, bar - start);
    auto first = p.find_first_not_of(" \t");
    auto last = p.find_last_not_of(" \t");
    p = first == std::string::npos ? std::string() : p.substr(first, last - first + 1);
    if (!p.empty()) {
      bool anchored = p[0] == '\\' || p[0] == '/' || (p.size() >= 2 && p[1] == ':');
      paths.push_back(anchored || dir.empty() ? p : platform::make_pathname(dir, p));
    }
    start = bar + 1;
  }
  // A reply with nothing but bars and blanks counts as no selection.
  if (paths.empty()) return VAL_NO_FILE_SELECTED;
  // The list as the caller frees it: malloc'ed texts and a malloc'ed, null-ended array.
  char** list = static_cast<char**>(std::calloc(paths.size() + 1, sizeof(char*)));
  if (!list) return UIEOutOfMemory;
  for (std::size_t n = 0; n < paths.size(); ++n) {
    list[n] = static_cast<char*>(std::malloc(paths[n].size() + 1));
    if (!list[n]) {
      for (std::size_t k = 0; k < n; ++k) std::free(list[k]);
      std::free(list);
      return UIEOutOfMemory;
    }
    std::memcpy(list[n], paths[n].c_str(), paths[n].size() + 1);
  }
  *numberOfSelectedFiles = static_cast<int>(paths.size());
  *fileList = list;
  // Returned for any non-empty list; unlike FileSelectPopup, no path is checked on disk.
  return VAL_EXISTING_FILE_SELECTED;
}

// ---- progress dialog

namespace {
// Fixed ids: the indicator is 1 and the cancel button is 2. The panel attribute -1 is the cancel
// flag, and its presence marks a panel as a progress dialog.
constexpr int kProgressIndicator = 1;
constexpr int kProgressCancel = 2;
constexpr int kProgressCancelled = -1;  // panel attribute the model keeps: cancel pressed

int ProgressDialogCancel(int panel, int, int event, void*, int, int) {
  // Sets the flag that the next UpdateProgressDialog returns as 1.
  if (event == EVENT_COMMIT) SetPanelAttribute(panel, kProgressCancelled, 1);
  return 0;
}
}  // namespace

int CreateProgressDialog(const char* title, const char* indicatorLabel, int modal, int /*indicatorMarkerStyle*/,
                         const char* cancelButtonLabel) {
  // A 90 by 320 panel centred on screen.
  int panel = NewPanel(0, title ? title : "", VAL_AUTO_CENTER, VAL_AUTO_CENTER, 90, 320);
  if (panel < 0) return panel;
  Panel* p = Model::get().panel(panel);
  Control indicator;
  indicator.id = kProgressIndicator;
  indicator.kind = Kind::numeric;
  indicator.label = indicatorLabel ? indicatorLabel : "";
  indicator.min = 0;
  indicator.max = 100;
  // Controls go straight into the map instead of through NewCtrl so their ids stay fixed, and the
  // backend is told of each one below.
  p->controls[indicator.id] = std::move(indicator);
  if (cancelButtonLabel && *cancelButtonLabel) {
    Control cancel;
    cancel.id = kProgressCancel;
    cancel.kind = Kind::button;
    cancel.label = cancelButtonLabel;
    cancel.callback_name = "ProgressDialogCancel";
    cancel.callback = ProgressDialogCancel;
    p->controls[cancel.id] = std::move(cancel);
  }
  // The flag is set before the panel is shown, so UpdateProgressDialog accepts the panel from then
  // on.
  p->attributes[kProgressCancelled] = 0;
  for (const auto& [id, c] : p->controls) pui::backend().control_changed(panel, id);
  // Modal dialogs are installed as popups, others displayed, and a failure discards the panel.
  int r = modal ? InstallPopup(panel) : DisplayPanel(panel);
  if (r < 0) {
    DiscardPanel(panel);
    return r;
  }
  return panel;
}

int UpdateProgressDialog(int panel, int percentComplete, int processEvents) {
  Control* c = Model::get().control(panel, kProgressIndicator);
  // A panel without the flag key is refused even if it has a control 1.
  if (!Model::get().panel(panel) || !c || Model::get().panel(panel)->attributes.count(kProgressCancelled) == 0)
    return UIEHandleInvalid;
  // 150 becomes 100 and -5 becomes 0.
  int percent = std::clamp(percentComplete, 0, 100);
  c->ival = percent;
  if (platform::records_kept()) pui::progress_history().push_back(percent);
  pui::backend().control_changed(panel, kProgressIndicator);
  pui::backend().progress(panel, percent);
  // Processing events here lets a cancel click run its callback before the flag is read.
  if (processEvents) pui::backend().process_events();
  // Looked up again because event processing may have discarded the panel; a vanished panel reads
  // as not cancelled.
  Panel* p = Model::get().panel(panel);
  return p && p->attributes[kProgressCancelled] ? 1 : 0;
}

void DiscardProgressDialog(int panel) {
  Panel* p = Model::get().panel(panel);
  // Only panels carrying the cancel flag are discarded, so any other handle is ignored.
  if (p && p->attributes.count(kProgressCancelled)) DiscardPanel(panel);
}

// ---- event loop

int RunUserInterface() {
  // With --list-controls the program prints the listing and returns 0 without entering the
  // backend's loop.
  if (platform::options().list_controls) {
    pui::list_controls(stdout);
    return 0;
  }
  return pui::backend().run();
}

int QuitUserInterface(int returnCode) {
  // The return code goes to the backend; this call itself always returns 0.
  pui::backend().quit(returnCode);
  return 0;
}

int ProcessSystemEvents() {
  pui::backend().process_events();
  return 0;
}

int ProcessDrawEvents() {
  pui::backend().draw_events();
  return 0;
}

const char* GetUILErrorString(int errorCode) {
  // Codes not listed here, positive ones included, give the generic unknown-error text.
  switch (errorCode) {
    case 0: return "No error.";
    case UIEHandleInvalid: return "The handle is not a valid panel, control or menu bar handle.";
    case UIEFileWasNotFound: return "File was not found.";
    case UIEBadFileFormat: return "Bad file format.";
    case UIEResourceNotFound: return "The resource was not found in the file.";
    case UIEControlNotFound: return "The control is not on the panel.";
    case UIEInvalidControlType: return "The control type passed was not a valid type.";
    case UIEValueIsInvalid: return "The value is not valid for the control.";
    case UIEIndexOutOfRange: return "The index is out of range.";
    case UIECallbackNotFound: return "A callback function named in the file was not found.";
    case UIEOutOfMemory: return "Out of memory.";
    case UIENullPointerPassed: return "A null pointer was passed where a valid one is needed.";
    case UIENotImplemented: return "The operation is not available in this build.";
    default: return "Unknown user interface error.";
  }
}

// ---- tests

namespace platform::ui::testing {

void reset(const std::string& script, bool trace_panels) {
  // Model, popup log, answer queue and progress history are all emptied before a new headless
  // backend, built from the parsed script, replaces the old one.
  Model::get().clear();
  clear_popup_log();
  answers().clear();
  progress_history().clear();
  set_backend(make_headless_backend(parse_script(script), trace_panels));
}

std::string text_of(int panel, int control) {
  Control* c = Model::get().control(panel, control);
  // A missing control gives an empty string, the same as a control with no text.
  return c ? c->text : std::string();
}

bool visible(int panel) {
  Panel* p = Model::get().panel(panel);
  return p && p->visible;
}

// Counts every panel in the model, visible or not.
int panel_count() { return static_cast<int>(Model::get().handles().size()); }

// Returns a copy, so later updates do not change it.
std::vector<int> progress_updates() { return progress_history(); }

}  // namespace platform::ui::testing
