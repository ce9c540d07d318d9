// sim_server: serves a simulated instrument over TCP or a pseudo-terminal.
//   sim_server --device NAME[?key=value&...] (--tcp PORT | --pty [--link PATH])
//              [--host ADDR] [--as gpib|usb|serial|lan] [--dir DEVICE_FILE_DIR]...
//              [--then PROGRAM [ARGS...]]
// Prints "tcp: HOST:PORT" or "pty: PATH" when ready and serves until interrupted (SIGINT,
// SIGTERM end it; sockets are written without SIGPIPE). With --then it runs PROGRAM once ready,
// SIM_SERVER_ADDRESS (HOST:PORT, or the pseudo-terminal's path) in its environment, serves until
// the program ends and exits with the program's status (a program outside this tree, such as a
// test of the installed package, reaches a stand-in that way).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench.h"
#include "data_device.h"
#include "pm_standin.h"
#include "r7650_instrument.h"
#include "server.h"
#include "sim_dc_supply.h"
#include "sim_fgen.h"
#include "sim_multimeter.h"
#include "sim_nfa.h"
#include "sim_oscope.h"
#include "sim_phasenoise.h"
#include "sim_spa.h"
#include "sim_switchmain.h"
#include "sim_tempctrl.h"
#include "sim_vna.h"
#include "text.h"

namespace {

int usage(const char* why) {
  std::fprintf(stderr,
               "sim_server: %s\n"
               "usage: sim_server --device NAME[?key=value&...] (--tcp PORT | --pty [--link PATH])\n"
               "                  [--host ADDR] [--as gpib|usb|serial|lan] [--dir DIR]...\n"
               "                  [--then PROGRAM [ARGS...]]\n",
               why);
  return 2;
}

// Runs the program with the address in its environment while the server serves; its status.
int run_then(sim::Server& server, const std::string& address, char** argv) {
  ::setenv("SIM_SERVER_ADDRESS", address.c_str(), 1);
  std::fflush(stdout);
  server.start();
  pid_t pid = ::fork();
  if (pid < 0) {
    std::fprintf(stderr, "sim_server: cannot start %s: %s\n", argv[0], std::strerror(errno));
    server.stop();
    return 1;
  }
  if (pid == 0) {
    ::execvp(argv[0], argv);
    const char msg[] = "sim_server: cannot run the --then program\n";
    [[maybe_unused]] ssize_t n = ::write(2, msg, sizeof msg - 1);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  server.stop();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "sim_server: %s ended by signal %d\n", argv[0], WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string device, host = "127.0.0.1", as, link;
  int tcp = -1;
  bool pty = false;
  char** then = nullptr;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    auto value = [&](std::string* out) {
      if (k + 1 >= argc) return false;
      *out = argv[++k];
      return true;
    };
    std::string v;
    if (a == "--device") {
      if (!value(&device)) return usage("--device needs a name");
    } else if (a == "--tcp") {
      if (!value(&v)) return usage("--tcp needs a port");
      auto p = platform::text::parse_int(v, 0, 65535);
      if (!p) return usage("bad --tcp port");
      tcp = static_cast<int>(*p);
    } else if (a == "--pty") {
      pty = true;
    } else if (a == "--link") {
      if (!value(&link)) return usage("--link needs a path");
    } else if (a == "--host") {
      if (!value(&host)) return usage("--host needs an address");
    } else if (a == "--as") {
      if (!value(&as)) return usage("--as needs a bus");
    } else if (a == "--dir") {
      if (!value(&v)) return usage("--dir needs a directory");
      sim::add_device_dir(v);
    } else if (a == "--then") {
      if (k + 1 >= argc) return usage("--then needs a program");
      then = argv + k + 1;
      break;
    } else if (a == "--help" || a == "-h") {
      usage("serves a simulated instrument");
      return 0;
    } else {
      return usage(("unknown option " + a).c_str());
    }
  }
  if (device.empty()) return usage("no --device");
  if ((tcp >= 0) == pty) return usage("give one of --tcp PORT and --pty");
  sim::Port port = pty ? sim::Port::serial : sim::Port::lan;
  if (as == "gpib") port = sim::Port::gpib;
  else if (as == "usb") port = sim::Port::usb;
  else if (as == "serial") port = sim::Port::serial;
  else if (as == "lan") port = sim::Port::lan;
  else if (!as.empty()) return usage("--as takes gpib, usb, serial or lan");

  sim::r7650::register_devices();
  sim::powermeter::register_devices();
  sim::phasenoise::register_devices();
  sim::nfa::register_devices();
  sim::oscope::register_devices();
  sim::switchmain::register_devices();
  sim::multimeter::register_devices();
  sim::fgen::register_devices();
  sim::tempctrl::register_devices();
  sim::dcsupply::register_devices();
  sim::spa::register_devices();
  sim::vna::register_devices();
  std::string why;
  auto inst = sim::bench().instrument(device, &why);
  if (!inst) {
    std::fprintf(stderr, "sim_server: %s\n", why.c_str());
    return 1;
  }
  sim::Server server(inst);
  if (pty) {
    std::string path = server.open_pty(port, &why);
    if (path.empty()) {
      std::fprintf(stderr, "sim_server: %s\n", why.c_str());
      return 1;
    }
    if (!link.empty()) {
      ::unlink(link.c_str());
      if (::symlink(path.c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "sim_server: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
        return 1;
      }
      path = link;
    }
    std::printf("pty: %s\n", path.c_str());
    if (then) return run_then(server, path, then);
  } else {
    int p = server.listen_tcp(tcp, port, &why, host);
    if (p < 0) {
      std::fprintf(stderr, "sim_server: %s\n", why.c_str());
      return 1;
    }
    std::printf("tcp: %s:%d\n", host.c_str(), p);
    if (then) return run_then(server, host + ":" + std::to_string(p), then);
  }
  std::fflush(stdout);
  server.run();
  return 0;
}
