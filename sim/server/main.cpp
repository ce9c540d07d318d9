// sim_server: serves a simulated instrument over TCP or a pseudo-terminal.
//   sim_server --device NAME[?key=value&...] (--tcp PORT | --pty [--link PATH])
//              [--host ADDR] [--as gpib|usb|serial|lan] [--dir DEVICE_FILE_DIR]...
//              [--then PROGRAM [ARGS...]]
//   sim_server --list      every device name with what it is (catalog.h)
//   sim_server --help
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
#include "catalog.h"
#include "data_device.h"
#include "server.h"
#include "text.h"

namespace {

const char kUsage[] =
    "usage: sim_server --device NAME[?key=value&...] (--tcp PORT | --pty [--link PATH])\n"
    "                  [--host ADDR] [--as gpib|usb|serial|lan] [--dir DIR]...\n"
    "                  [--then PROGRAM [ARGS...]]\n"
    "       sim_server --list | --help\n";

int usage(const std::string& why) {
  std::fprintf(stderr, "sim_server: %s\n%s", why.c_str(), kUsage);
  return 2;
}

int help() {
  std::printf(
      "sim_server serves one simulated instrument over TCP or a pseudo-terminal.\n\n%s\n"
      "  --device NAME    the stand-in (sim_server --list names them), with options after '?'\n"
      "  --tcp PORT       listen on PORT (0: a free one; the address is printed)\n"
      "  --pty            serve on a pseudo-terminal (its path is printed); --link PATH: a link to it\n"
      "  --host ADDR      the address to listen on (default 127.0.0.1)\n"
      "  --as BUS         the port the stand-in is reached on: gpib or usb (messages framed by line\n"
      "                   feeds, as a GPIB-LAN gateway frames them), serial or lan (bytes as they are);\n"
      "                   default lan on TCP, serial on a pseudo-terminal\n"
      "  --dir DIR        also look for device files (NAME.simdev) in DIR\n"
      "  --then PROGRAM   run PROGRAM with SIM_SERVER_ADDRESS set once serving, end with it and its status\n"
      "  --list           print every device name with what it is, and end\n",
      kUsage);
  return 0;
}

int list() {
  std::string group;
  for (const sim::catalog::Device& d : sim::catalog::devices()) {
    if (d.group != group) {
      std::printf("%s%s:\n", group.empty() ? "" : "\n", d.group.c_str());
      group = d.group;
    }
    std::printf("  %-14s %s\n", d.name.c_str(), d.what.c_str());
  }
  return 0;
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
  bool pty = false, want_list = false;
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
      if (!value(&device)) return usage("--device needs a name (sim_server --list names them)");
    } else if (a == "--tcp") {
      if (!value(&v)) return usage("--tcp needs a port");
      auto p = platform::text::parse_int(v, 0, 65535);
      if (!p) return usage("'" + v + "' is not a port for --tcp (0 to 65535)");
      tcp = static_cast<int>(*p);
    } else if (a == "--pty") {
      pty = true;
    } else if (a == "--link") {
      if (!value(&link)) return usage("--link needs a path");
    } else if (a == "--host") {
      if (!value(&host)) return usage("--host needs an address");
    } else if (a == "--as") {
      if (!value(&as)) return usage("--as needs a bus: gpib, usb, serial or lan");
    } else if (a == "--dir") {
      if (!value(&v)) return usage("--dir needs a directory");
      sim::add_device_dir(v);
    } else if (a == "--then") {
      if (k + 1 >= argc) return usage("--then needs a program");
      then = argv + k + 1;
      break;
    } else if (a == "--list") {
      want_list = true;
    } else if (a == "--help" || a == "-h") {
      return help();
    } else {
      return usage("unknown option '" + a + "'");
    }
  }
  // Nothing the server keeps for itself grows: no transcripts.
  sim::set_transcript_budget(0);
  std::string why;
  if (!sim::catalog::register_all(&why)) {
    std::fprintf(stderr, "sim_server: %s\n", why.c_str());
    return 1;
  }
  if (want_list) return list();
  if (device.empty()) return usage("no --device");
  if ((tcp >= 0) == pty) return usage("give one of --tcp PORT and --pty");
  sim::Port port = pty ? sim::Port::serial : sim::Port::lan;
  if (as == "gpib") port = sim::Port::gpib;
  else if (as == "usb") port = sim::Port::usb;
  else if (as == "serial") port = sim::Port::serial;
  else if (as == "lan") port = sim::Port::lan;
  else if (!as.empty()) return usage("'" + as + "' is not a bus for --as: gpib, usb, serial or lan");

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
