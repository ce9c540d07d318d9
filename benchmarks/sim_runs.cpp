// Times the calibration programs on the simulated bench: full calibrations in virtual time, and a
// short R7650 run of one band with the real clock, to see what the program adds over its waits.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Result {
  int status = -1;
  double wall_s = 0;
  double peak_rss_mb = 0;
  fs::path out;     // the program's standard output, left in a file (a traced run's is 18 MB)
  std::string err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The kernel counts into a child's peak memory what it held when it was forked, before it became
// the program: the benchmark keeps itself small (no output held in memory) so that the figure
// is the run's own.
Result run(const fs::path& exe, const std::vector<std::string>& args, const fs::path& work, const std::string& name) {
  Result r;
  fs::path out = work / (name + ".out"), err = work / (name + ".err");
  std::fflush(stdout);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::freopen(out.c_str(), "w", stdout);
    std::freopen(err.c_str(), "w", stderr);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  int st = 0;
  rusage ru{};
  wait4(pid, &st, 0, &ru);
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.peak_rss_mb = ru.ru_maxrss / 1024.0;
  r.out = out;
  r.err = slurp(err);
  return r;
}

// "simulated bench: station time X h, program waits W s, instrument time I s"
bool station_time(const std::string& err, double& hours, double& waits, double& instrument) {
  size_t at = err.find("station time ");
  return at != std::string::npos &&
         std::sscanf(err.c_str() + at, "station time %lf h, program waits %lf s, instrument time %lf s", &hours,
                     &waits, &instrument) == 3;
}

// The level searches of a traced run's output and their tries, from its lines "LevelPowerSearch:
// freq = F ... in N tries", read a line at a time.
void level_searches(const fs::path& out, long& searches, long& tries) {
  std::ifstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    size_t in = line.rfind(" in ");
    long n = 0;
    char unit[8] = "";
    if (line.find("LevelPowerSearch: freq = ") != std::string::npos && in != std::string::npos &&
        std::sscanf(line.c_str() + in, " in %ld %7s", &n, unit) == 2 && std::string(unit) == "tries") {
      ++searches;
      tries += n;
    }
  }
}

}  // namespace

int main(int, char** argv) {
  fs::path here = fs::canonical("/proc/self/exe").parent_path();
  fs::path bin = here.parent_path() / "bin";
  if (!fs::exists(bin / "R7650_cal")) {
    std::fprintf(stderr, "sim_runs: %s not found\n", (bin / "R7650_cal").c_str());
    return 1;
  }
  (void)argv;
  fs::path work = fs::temp_directory_path() / ("r7650_bench_" + std::to_string(getpid()));
  fs::create_directories(work);
  std::ofstream(work / "cal.txt") << "press CalibrateSynth\nquit\n";
  std::ofstream(work / "trace.txt") << "set 1 10 on\npress CalibrateSynth\nquit\n";

  Result full = run(bin / "R7650_cal", {"--headless", "--sim", "--script", (work / "cal.txt").string()}, work, "full");
  double hours = 0, waits = 0, inst = 0;
  if (full.status != 0 || !station_time(full.err, hours, waits, inst)) {
    std::fprintf(stderr, "sim_runs: the full run failed (%d): %s\n", full.status, full.err.c_str());
    return 1;
  }
  std::printf("r7650_full_sim_wall_s: %.3f s\n", full.wall_s);
  std::printf("r7650_full_sim_virtual_h: %.3f h\n", hours);
  std::printf("r7650_full_sim_peak_rss_mb: %.1f MB\n", full.peak_rss_mb);

  Result traced = run(bin / "R7650_cal", {"--headless", "--sim", "--script", (work / "trace.txt").string()}, work, "traced");
  long searches = 0, tries = 0;
  level_searches(traced.out, searches, tries);
  fs::remove(traced.out);
  if (searches) std::printf("r7650_tries_per_level: %.3f tries\n", double(tries) / searches);

  // One band, one frequency, real clock: the program's own time over its waits.
  fs::path prog = work / "prog";
  fs::create_directories(prog);
  for (const char* f : {"R7650_cal", "R7650_customer_cal.uir", "R7650_VVA_Values.txt"}) fs::copy_file(bin / f, prog / f);
  std::ofstream(prog / "R7650_Cal_Parms.txt") << "1\n0 0 1000 25 4 90 1000 50 1 0 8036\n";
  Result one =
      run(prog / "R7650_cal", {"--headless", "--sim", "--real-time", "--script", (work / "cal.txt").string()}, work, "one");
  if (one.status == 0 && station_time(one.err, hours, waits, inst) && waits + inst > 0) {
    std::printf("r7650_realtime_overhead_pct: %.2f %%\n", 100.0 * (one.wall_s - waits - inst) / (waits + inst));
  } else {
    std::fprintf(stderr, "sim_runs: the real-time run failed (%d): %s\n", one.status, one.err.c_str());
  }
  std::ofstream(work / "r7600.txt") << "press Init\nanswer Confirm yes\npress CalibrateSynth\npress Quit\n";
  Result r7600 =
      run(bin / "QRX-R7600 Calibrate", {"--headless", "--sim", "--script", (work / "r7600.txt").string()}, work, "r7600");
  if (r7600.status == 0 && station_time(r7600.err, hours, waits, inst)) {
    std::printf("r7600_full_sim_wall_s: %.3f s\n", r7600.wall_s);
    std::printf("r7600_full_sim_virtual_h: %.3f h\n", hours);
    std::printf("r7600_full_sim_peak_rss_mb: %.1f MB\n", r7600.peak_rss_mb);
  } else {
    std::fprintf(stderr, "sim_runs: the R7600 run failed (%d): %s\n", r7600.status, r7600.err.c_str());
  }
  fs::remove_all(work);
  return 0;
}
