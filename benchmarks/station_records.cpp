// A station program's memory over a long run: 10 million Delay calls, 300 000 headless popups and
// 300 000 progress updates, each in a program of its own (this one, started again), beside one
// that does one of each. Peak memory that stays flat means the run keeps no record of them.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libgpib_visa.h"
#include "userint.h"
#include "utility.h"

namespace {

// What one started program does: a count of one kind of call.
int work(const char* what, long count) {
  if (std::strcmp(what, "delay") == 0) {
    for (long n = 0; n < count; ++n) Delay(0.0);
  } else if (std::strcmp(what, "popup") == 0) {
    for (long n = 0; n < count; ++n) MessagePopup("Error", "GpibQuery: instrument at address 13 did not answer\n");
  } else if (std::strcmp(what, "progress") == 0) {
    const int dialog = CreateProgressDialog("Completion Status", "Percent Complete", 0, 2, "__Cancel");
    for (long n = 0; n < count; ++n) UpdateProgressDialog(dialog, static_cast<int>(n % 101), 0);
    DiscardProgressDialog(dialog);
  } else {
    return 2;
  }
  return 0;
}

// Starts this program again to do `count` calls of `what`, its output to /dev/null: its peak
// memory in MB, or a negative value when it failed.
double peak_mb(const char* what, long count) {
  std::fflush(stdout);
  const std::string n = std::to_string(count);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execl("/proc/self/exe", "station_records", "--work", what, n.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  if (pid < 0 || ::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--work") == 0) return work(argv[2], std::strtol(argv[3], nullptr, 10));
  struct Run {
    const char* figure;
    const char* what;
    long count;
  };
  const Run runs[] = {
      {"station_1_delay_peak_rss_mb", "delay", 1},
      {"station_10m_delays_peak_rss_mb", "delay", 10'000'000},
      {"station_1_popup_peak_rss_mb", "popup", 1},
      {"station_300k_popups_peak_rss_mb", "popup", 300'000},
      {"station_1_progress_update_peak_rss_mb", "progress", 1},
      {"station_300k_progress_updates_peak_rss_mb", "progress", 300'000},
  };
  double one = 0.0;
  int failed = 0;
  for (const Run& r : runs) {
    const double mb = peak_mb(r.what, r.count);
    if (mb < 0) {
      std::fprintf(stderr, "station_records: the run of %ld %s calls failed\n", r.count, r.what);
      failed = 1;
      continue;
    }
    std::printf("%s: %.1f MB\n", r.figure, mb);
    if (r.count == 1) {
      one = mb;
    } else {
      const double growth = mb - one;
      std::printf("station_%s_growth_mb: %.1f MB\n", r.what, growth > -0.05 && growth < 0.05 ? 0.0 : growth);
    }
  }
  return failed;
}
