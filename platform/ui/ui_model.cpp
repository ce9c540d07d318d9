/*
 * Keeps the UI's loaded panels in one process-wide Model, maps callback names to function
 * pointers, and builds a Panel from one entry of a JSON panel file. load_panel_file reads the file
 * and picks the panel at a 1-based resource id. It fills defaults for missing fields and resolves
 * callback names first in the registries, then among the program's exported symbols. It returns 0
 * or a UIE code with a message in error. Model::add_panel stores a Panel under the next handle,
 * and lookups go by handle, resource id or control callback name. discard and clear keep
 * popup_stack free of handles whose panels are gone.
 */
#include "ui_model.h"

#include <dlfcn.h>

#include <climits>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <type_traits>

#include "files.h"

namespace platform::ui {

// A function-local static, so the one Model is built on first use.
Model& Model::get() {
  static Model m;
  return m;
}

// An unknown handle gives nullptr; nothing is inserted.
Panel* Model::panel(int handle) {
  auto it = panels_.find(handle);
  return it == panels_.end() ? nullptr : &it->second;
}

// nullptr if either the panel or the control is missing.
Control* Model::control(int panel, int control) {
  Panel* p = this->panel(panel);
  if (!p) return nullptr;
  auto it = p->controls.find(control);
  return it == p->controls.end() ? nullptr : &it->second;
}

// Any handle already in p is replaced. Each call takes next_handle_ and advances it, so a later
// panel gets a larger handle.
Panel& Model::add_panel(Panel p) {
  p.handle = next_handle_++;
  // The key is copied before p is moved from in the assignment.
  int h = p.handle;
  return panels_[h] = std::move(p);
}

// Removes every copy of the handle from popup_stack as well, so no stale handle is left there.
void Model::discard(int handle) {
  panels_.erase(handle);
  std::erase(popup_stack, handle);
}

Panel* Model::panel_by_resource(int resource_id) {
  Panel* found = nullptr;
  // The loop does not stop at a match, so when several panels come from one resource, the last
  // match in iteration order is returned.
  for (auto& [h, p] : panels_)
    if (p.resource_id == resource_id) found = &p;
  return found;
}

// Returns the first control whose callback name matches, with its panel, or two nulls.
std::pair<Panel*, Control*> Model::control_by_callback(const std::string& name) {
  for (auto& [h, p] : panels_)
    for (auto& [id, c] : p.controls)
      if (c.callback_name == name) return {&p, &c};
  return {nullptr, nullptr};
}

std::vector<int> Model::handles() const {
  std::vector<int> out;
  for (const auto& [h, p] : panels_) out.push_back(h);
  return out;
}

// next_handle_ is left as it is.
void Model::clear() {
  panels_.clear();
  popup_stack.clear();
}

namespace {

// Function-local statics are constructed on first use, so registration works at any point, even
// during static initialization.
std::map<std::string, CtrlCallbackPtr>& ctrl_registry() {
  static std::map<std::string, CtrlCallbackPtr> r;
  return r;
}
std::map<std::string, PanelCallbackPtr>& panel_registry() {
  static std::map<std::string, PanelCallbackPtr> r;
  return r;
}

// The program's exported symbols: the name as given (extern "C") or as C++ mangles it.
void* find_symbol(const std::string& name, const char* mangled_args) {
  // The plain name comes first, which matches functions declared extern "C".
  if (void* s = dlsym(RTLD_DEFAULT, name.c_str())) return s;
  // Builds the Itanium name of a global-namespace function: "_Z", name length, name, parameter
  // codes. For example, "NoDigits" with "iiiPvii" gives "_Z8NoDigitsiiiPvii".
  std::string mangled = "_Z" + std::to_string(name.size()) + name + mangled_args;
  return dlsym(RTLD_DEFAULT, mangled.c_str());
}

}  // namespace

// Registering a name again replaces the earlier pointer.
void register_callback(const std::string& name, CtrlCallbackPtr fn) { ctrl_registry()[name] = fn; }
void register_panel_callback(const std::string& name, PanelCallbackPtr fn) { panel_registry()[name] = fn; }

// A registered name wins over an exported symbol. A name found in neither place gives a null
// pointer, and the load then fails with UIECallbackNotFound.
CtrlCallbackPtr find_ctrl_callback(const std::string& name) {
  auto it = ctrl_registry().find(name);
  if (it != ctrl_registry().end()) return it->second;
  // "iiiPvii" encodes (int, int, int, void*, int, int), the control callback's parameters.
  return reinterpret_cast<CtrlCallbackPtr>(find_symbol(name, "iiiPvii"));
}

PanelCallbackPtr find_panel_callback(const std::string& name) {
  auto it = panel_registry().find(name);
  if (it != panel_registry().end()) return it->second;
  // "iiPvii" encodes (int, int, void*, int, int), the panel callback's parameters.
  return reinterpret_cast<PanelCallbackPtr>(find_symbol(name, "iiPvii"));
}

namespace {

using nlohmann::json;

// The file's "switch" maps to Kind::toggle. Any word not listed here is refused by
// load_panel_file.
const std::map<std::string, Kind>& kinds() {
  static const std::map<std::string, Kind> k = {
      {"textbox", Kind::textbox}, {"string", Kind::string}, {"numeric", Kind::numeric},
      {"switch", Kind::toggle},   {"ring", Kind::ring},     {"checklist", Kind::checklist},
      {"button", Kind::button},   {"textmsg", Kind::textmsg}, {"led", Kind::led}};
  return k;
}

// A whole number within the int range; anything else is refused (casting it is undefined).
int int_of(const json& v) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT_MAX)) throw std::out_of_range(v.dump() + " is too large");
  } else if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < INT_MIN || i > INT_MAX) throw std::out_of_range(v.dump() + " is out of range");
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    // The negated comparison also refuses NaN, for which both comparisons are false.
    if (!(d >= INT_MIN && d <= INT_MAX) || d != std::trunc(d)) throw std::out_of_range(v.dump() + " is no whole number in range");
  }
  return v.get<int>();
}

template <class T>
T opt(const json& j, const char* key, T def) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return def;
  if constexpr (std::is_same_v<T, int>) return int_of(*it);
  else return it->get<T>();
}

}  // namespace

int load_panel_file(const std::string& path, int resource_id, Panel& out, std::string& error) {
  std::string in, why;
  // Any read failure, whatever its reason, is reported as UIEFileWasNotFound.
  if (platform::read_regular_file(path, platform::kTextFileBound, in, &why) != 0) {
    error = "cannot open panel file '" + path + "': " + why;
    return UIEFileWasNotFound;
  }
  json doc;
  try {
    doc = json::parse(in);
    // at() throws if "panels" is absent, and the catch turns that into UIEBadFileFormat. "panels"
    // that is not an array gives UIEResourceNotFound.
    const json& panels = doc.at("panels");
    if (!panels.is_array() || resource_id < 1 || resource_id > static_cast<int>(panels.size())) {
      error = "panel file '" + path + "' has no panel " + std::to_string(resource_id);
      return UIEResourceNotFound;
    }
    // Resource ids are 1-based, so resource 1 is panels[0].
    const json& pj = panels.at(static_cast<std::size_t>(resource_id - 1));
    Panel p;
    p.resource_id = resource_id;
    p.name = opt<std::string>(pj, "name", "");
    p.title = opt<std::string>(pj, "title", "");
    p.top = opt<int>(pj, "top", 40);
    p.left = opt<int>(pj, "left", 40);
    p.height = opt<int>(pj, "height", 300);
    p.width = opt<int>(pj, "width", 400);
    p.callback_name = opt<std::string>(pj, "callback", "");
    if (!p.callback_name.empty()) {
      // A panel callback name that cannot be resolved fails the whole load.
      p.callback = find_panel_callback(p.callback_name);
      if (!p.callback) {
        error = "panel file '" + path + "': no panel callback named '" + p.callback_name + "'";
        return UIECallbackNotFound;
      }
    }
    for (const json& cj : opt<json>(pj, "controls", json::array())) {
      Control c;
      // "id", "kind" and each item's "label" are required; at() throws when one is missing.
      c.id = int_of(cj.at("id"));
      std::string kind = cj.at("kind").get<std::string>();
      auto k = kinds().find(kind);
      if (k == kinds().end()) {
        error = "panel file '" + path + "': control " + std::to_string(c.id) + " has unknown kind '" + kind + "'";
        return UIEBadFileFormat;
      }
      // Checked after the kind, so an unknown kind is reported first. Ids must be at least 1 and
      // unique within the panel.
      if (c.id < 1 || p.controls.count(c.id)) {
        error = "panel file '" + path + "': control id " + std::to_string(c.id) + " is not a new positive id";
        return UIEBadFileFormat;
      }
      c.kind = k->second;
      c.name = opt<std::string>(cj, "name", "");
      c.label = opt<std::string>(cj, "label", "");
      c.top = opt<int>(cj, "top", 0);
      c.left = opt<int>(cj, "left", 0);
      c.width = opt<int>(cj, "width", 0);
      c.height = opt<int>(cj, "height", 0);
      c.is_double = opt<std::string>(cj, "type", "int") == "double";
      c.min = opt<double>(cj, "min", -1e300);
      c.max = opt<double>(cj, "max", 1e300);
      c.dimmed = opt<bool>(cj, "dimmed", false);
      for (const json& ij : opt<json>(cj, "items", json::array()))
        c.items.push_back({ij.at("label").get<std::string>(), opt<int>(ij, "value", 0), opt<bool>(ij, "checked", false)});
      // A string sets text, a number sets dval and a clamped ival, and a boolean sets ival to 1 or
      // 0. Other types leave the defaults.
      if (auto v = cj.find("value"); v != cj.end()) {
        if (v->is_string()) {
          c.text = v->get<std::string>();
        } else if (v->is_number()) {
          c.dval = v->get<double>();
          // Clamped before the cast, since converting an out-of-range double to int is undefined.
          // For example, 20.0 gives 20 and 1e12 gives INT_MAX.
          c.ival = c.dval >= INT_MAX ? INT_MAX : c.dval <= INT_MIN ? INT_MIN : static_cast<int>(c.dval);
        } else if (v->is_boolean()) {
          c.ival = v->get<bool>() ? 1 : 0;
        }
      }
      // The index becomes the last item whose value equals ival, or 0 if none matches. Items
      // valued 0 and 4418 with a value of 4418 give index 1.
      if (c.kind == Kind::ring && !c.items.empty()) {
        c.index = 0;
        for (std::size_t n = 0; n < c.items.size(); ++n)
          if (c.items[n].value == c.ival) c.index = static_cast<int>(n);
      }
      c.callback_name = opt<std::string>(cj, "callback", "");
      if (!c.callback_name.empty()) {
        c.callback = find_ctrl_callback(c.callback_name);
        if (!c.callback) {
          error = "panel file '" + path + "': no callback named '" + c.callback_name + "'";
          return UIECallbackNotFound;
        }
      }
      // A control is stored only after every check on it has passed.
      p.controls[c.id] = std::move(c);
    }
    // out is written only on success, so a failed load leaves it unchanged.
    out = std::move(p);
    return 0;
  } catch (const std::exception& e) {
    error = "panel file '" + path + "' is not a valid panel file: " + e.what();
    return UIEBadFileFormat;
  }
}

}  // namespace platform::ui
