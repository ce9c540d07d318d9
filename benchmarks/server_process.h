#pragma once
// sim_server as the server benchmarks run it: one device on a free port, in a process of its own
// (its standard error kept or dropped), ended with the object; its peak memory and CPU time.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// The sim_server program beside this benchmark's build (bin/sim_server); empty, said on the
// standard error under the benchmark's name, when it is not there.
inline std::filesystem::path sim_server_exe(const char* benchmark) {
  namespace fs = std::filesystem;
  const fs::path exe = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin" / "sim_server";
  if (fs::exists(exe)) return exe;
  std::fprintf(stderr, "%s: %s not found\n", benchmark, exe.c_str());
  return {};
}

class ServerProcess {
 public:
  // files: a descriptor limit for the server (0: the inherited one); quiet: its standard error
  // to /dev/null.
  ServerProcess(const std::filesystem::path& exe, const std::string& device, int files = 0, bool quiet = false,
                const std::vector<std::string>& more = {}) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      if (quiet) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
      }
      if (files > 0) {
        rlimit r{static_cast<rlim_t>(files), static_cast<rlim_t>(files)};
        ::setrlimit(RLIMIT_NOFILE, &r);
      }
      std::vector<std::string> args = {exe.string(), "--device", device, "--tcp", "0"};
      args.insert(args.end(), more.begin(), more.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // "tcp: 127.0.0.1:PORT"
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const auto colon = line.rfind(':');
    if (line.rfind("tcp: ", 0) == 0 && colon != std::string::npos) port_ = std::atoi(line.c_str() + colon + 1);
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  int port() const { return port_; }
  // The server's peak resident memory so far, MB.
  double peak_rss_mb() const { return status_kb("VmHWM:") / 1024.0; }
  // The CPU time the server has taken, seconds.
  double cpu_s() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string field;
    // utime and stime are fields 14 and 15 (the name, field 2, holds no blank here).
    for (int k = 1; k <= 13 && in >> field; ++k) {
    }
    long long utime = 0, stime = 0;
    in >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  double status_kb(const std::string& key) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string k;
    while (in >> k) {
      if (k == key) {
        double kb = 0;
        in >> kb;
        return kb;
      }
    }
    return -1;
  }
  pid_t pid_ = -1;
  int port_ = -1;
};

}  // namespace bench
