#include "options.h"

#include <vector>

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
void set_exit_status(int s) { status() = s; }

}  // namespace platform
