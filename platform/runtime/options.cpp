/*
 * Holds the process's one Options, its startup hooks and its exit status as function-local
 * statics, and turns a command line into Options. parse_options first looks through every argument
 * for a help request. It then matches each argument against the kOptionSpecs table, takes a value
 * from after '=' or from the next argument, checks that the value names a regular file and sets
 * the matching field. The rules that join two options are checked only once the whole line has
 * been read. Each hook gets options() as it stands when run_startup_hooks is called.
 */
#include "options.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "files.h"

namespace platform {

Options& options() {
  static Options o;
  return o;
}

namespace {
std::vector<std::function<void(const Options&)>>& hooks() {
  static std::vector<std::function<void(const Options&)>> h;
  return h;
}
}  // namespace

// Hooks are kept in the order they are added and are never removed.
void add_startup_hook(std::function<void(const Options&)> hook) { hooks().push_back(std::move(hook)); }

void run_startup_hooks() {
  for (auto& h : hooks()) h(options());
}

namespace {
int& status() {
  static int s = 0;
  return s;
}
}  // namespace

int exit_status() { return status(); }
// Each call overwrites the last one, so the latest status wins.
void set_exit_status(int s) { status() = s; }

}  // namespace platform

namespace platform {
namespace {

struct OptionSpec {
  const char* name;
  const char* value;  // the value's word in the forms, or nullptr for a flag
  const char* help;
};

// The order of this table is the order of the help lines and of all_forms. A new option needs a
// row here and a branch in the chain of names in parse_options.
const OptionSpec kOptionSpecs[] = {
    {"--headless", nullptr, "no window: status lines and popups on standard output"},
    {"--script", "FILE", "an operator-action script drives the program"},
    {"--sim", nullptr, "the simulated bench instead of real instruments"},
    {"--bench", "FILE", "options of the simulated bench (with --sim only)"},
    {"--virtual-time", nullptr, "waits advance a virtual clock (the default with --sim)"},
    {"--real-time", nullptr, "waits take real time (the default without --sim)"},
    {"--ui-trace", nullptr, "headless: also print each panel as it is shown, hidden or discarded"},
    {"--list-controls", nullptr, "print the panels, their controls and the script action of each, and end"},
    {"--help", nullptr, "print this help and end (also -h)"},
};

std::string option_form(const OptionSpec& s) { return s.value ? std::string(s.name) + " " + s.value : s.name; }

std::string all_forms() {
  std::string forms;
  // For example "--headless, --script FILE, --sim, --bench FILE, ...".
  for (const OptionSpec& s : kOptionSpecs) forms += (forms.empty() ? "" : ", ") + option_form(s);
  return forms;
}

std::string help_text(const std::string& program) {
  // The pad lines the second usage line up under the first: "usage: " and seven spaces are the
  // same width, and each is followed by the program's name or as many spaces.
  const std::string pad(program.size(), ' ');
  std::string t = program + ": RF test-station calibration program\n\n";
  t += "usage: " + program + " [--headless] [--script FILE] [--sim] [--bench FILE]\n";
  t += "       " + pad + " [--virtual-time | --real-time] [--ui-trace] [--list-controls] [--help]\n\n";
  for (const OptionSpec& s : kOptionSpecs) {
    std::string form = option_form(s);
    // Pads each form out to a column of 18, so "--script FILE" (13 characters) gets 5 spaces. A
    // form of 18 characters or more gets a single space.
    t += "  " + form + std::string(form.size() < 18 ? 18 - form.size() : 1, ' ') + s.help + "\n";
  }
  t += "\nWithout --headless the program opens its panels as windows when a display can be reached.\n";
  t += "Exit status 2: a bad option, a script that does not parse or an action of it that failed.\n";
  return t;
}

// Why a FILE value cannot be used, or "".
std::string file_problem(const std::string& path) {
  namespace fs = std::filesystem;
  // With the error_code overload, status does not throw. A path that cannot be reached gives an
  // unknown status, which exists reports as false, so it also reads "no such file".
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st)) return "there is no such file";
  if (fs::is_directory(st)) return "it is a directory, not a file";
  return fs::is_regular_file(st) ? "" : not_regular_text(st.type());
}

}  // namespace

ParsedOptions parse_options(const std::string& program, const std::vector<std::string>& args, Options& o) {
  auto error = [&](const std::string& why) { return ParsedOptions{ParsedOptions::error, program + ": " + why}; };
  // Help wins over any error anywhere on the line: "--bogus --help" prints the help.
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") return {ParsedOptions::help, help_text(program)};
  bool virt = false, real = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    const std::size_t eq = arg.find('=');
    // Only an argument that starts with "--" is cut at '='. For "--script=run.txt" the name is
    // "--script" (eq is 8) and the value is "run.txt".
    const std::string name = arg.rfind("--", 0) == 0 ? arg.substr(0, eq) : arg;
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : kOptionSpecs)
      if (name == s.name) spec = &s;
    if (!spec) {
      if (arg.empty() || arg[0] != '-')
        return error("unexpected argument '" + arg + "'; the program takes options only: " + all_forms());
      return error("unknown option '" + arg + "'; the options are " + all_forms());
    }
    std::string value;
    if (spec->value) {
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (k + 1 < args.size() && args[k + 1].rfind("--", 0) != 0) {
        value = args[++k];
      }
      if (value.empty()) return error(std::string(spec->name) + " needs a file: " + option_form(*spec));
      // The file is checked only here, at parse time.
      const std::string problem = file_problem(value);
      if (!problem.empty()) return error(std::string(spec->name) + " '" + value + "': " + problem);
    } else if (eq != std::string::npos) {
      return error(std::string(spec->name) + " takes no value: '" + arg + "'");
    }
    // A repeated option sets its field again, so the last value of --script wins. Fields that are
    // not named keep whatever o held before.
    const std::string n = spec->name;
    if (n == "--headless") o.headless = true;
    else if (n == "--script") o.script = value;
    else if (n == "--sim") o.sim = true;
    else if (n == "--bench") o.bench = value;
    else if (n == "--virtual-time") virt = true;
    else if (n == "--real-time") real = true;
    else if (n == "--ui-trace") o.ui_trace = true;
    else if (n == "--list-controls") o.list_controls = true;
  }
  // This is checked after the loop, so "--bench b.txt --sim" is accepted in either order.
  if (!o.bench.empty() && !o.sim)
    return error("--bench '" + o.bench + "' needs --sim: the bench options are those of the simulated bench");
  if (virt && real) return error("--virtual-time and --real-time exclude each other; give one of them");
  // With neither option given, virtual_time keeps its earlier value (unset on a fresh Options).
  if (virt) o.virtual_time = true;
  if (real) o.virtual_time = false;
  return {};
}

}  // namespace platform
