// sim_server: serves a simulated instrument over TCP or a pseudo-terminal.
//   sim_server --device NAME[?key=value&...] (--tcp PORT | --pty [--link PATH])
//              [--host ADDR] [--as gpib|usb|serial|lan] [--dir DEVICE_FILE_DIR]...
//              [--pieces SEED[:MAX_PAUSE_US]] [--then PROGRAM [ARGS...]]
//   sim_server --list [--dir DIR]...   every device name with what it is (catalog.h), and the
//                                      device files of the directories
//   sim_server --help
// Prints "tcp: HOST:PORT" or "pty: PATH" when ready and serves until interrupted (SIGINT,
// SIGTERM end it; sockets are written without SIGPIPE). With --then it runs PROGRAM once ready,
// SIM_SERVER_ADDRESS (HOST:PORT, or the pseudo-terminal's path) in its environment, serves until
// the program ends and exits with the program's status (a program outside this tree, such as a
// test of the installed package, reaches a stand-in that way).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench.h"
#include "catalog.h"
#include "data_device.h"
#include "server_options.h"
#include "server.h"

namespace {

int usage(const std::string& why) {
  std::fprintf(stderr, "sim_server: %s\n%s", why.c_str(), sim::server::kUsage);
  return 2;
}

int help() {
  std::printf(
      "sim_server serves one simulated instrument over TCP or a pseudo-terminal.\n\n%s\n"
      "  --device NAME    the stand-in (sim_server --list names them), with options after '?'\n"
      "  --tcp PORT       listen on PORT (0: a free one; the address is printed)\n"
      "  --pty            serve on a pseudo-terminal (its path is printed); --link PATH: a link to it\n"
      "                   (a file already at PATH is replaced only when it is such a link)\n"
      "  --host ADDR      the address to listen on (default 127.0.0.1)\n"
      "  --as BUS         the port the stand-in is reached on: gpib or usb (messages framed by line\n"
      "                   feeds, as a GPIB-LAN gateway frames them), serial or lan (bytes as they are);\n"
      "                   default lan on TCP, serial on a pseudo-terminal\n"
      "  --dir DIR        also look for device files (NAME.simdev) in DIR\n"
      "  --pieces SEED[:MAX_PAUSE_US]\n"
      "                   send the replies in pieces, as a GPIB-LAN gateway or a USB chip passes them on:\n"
      "                   cut at random points (the same SEED cuts them the same way), with a pause of\n"
      "                   up to MAX_PAUSE_US microseconds (default 300, at most 100000) between pieces\n"
      "  --then PROGRAM   run PROGRAM with SIM_SERVER_ADDRESS set once serving, end with it and its status\n"
      "  --list           print every device name with what it is and its options, and the device\n"
      "                   files of the --dir directories, and end\n",
      sim::server::kUsage);
  return 0;
}

int list(const std::vector<std::string>& dirs) {
  std::string group;
  for (const sim::catalog::Device& d : sim::catalog::devices()) {
    if (d.group != group) {
      std::printf("%s%s:\n", group.empty() ? "" : "\n", d.group.c_str());
      group = d.group;
    }
    std::printf("  %-14s %s\n", d.name.c_str(), d.what.c_str());
    if (!d.options.empty()) std::printf("  %-14s options: %s\n", "", d.options.c_str());
  }
  for (const std::string& dir : dirs) {
    const std::vector<sim::catalog::DeviceFile> files = sim::catalog::device_files(dir);
    std::printf("\ndevice files in %s:%s\n", dir.c_str(), files.empty() ? " none" : "");
    for (const auto& f : files) std::printf("  %-14s %s\n", f.name.c_str(), f.what.c_str());
  }
  return 0;
}

// PATH is free for a link to the pseudo-terminal, or is an earlier link of ours (to a
// pseudo-terminal's serial side, /dev/pts/N) and goes; anything else stays, with the reason.
bool free_for_link(const std::string& path, std::string* why) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *why = std::strerror(errno);
    return false;
  }
  if (!S_ISLNK(st.st_mode)) {
    *why = "it is there and is not a link (only an earlier link to a pseudo-terminal is replaced)";
    return false;
  }
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  const std::string to = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
  if (to.rfind("/dev/pts/", 0) != 0) {
    *why = "it is a link to '" + to + "', not to a pseudo-terminal (only such a link is replaced)";
    return false;
  }
  return true;
}

// Links PATH to the pseudo-terminal, replacing an earlier link in one step.
bool make_link(const std::string& tty, const std::string& path, std::string* why) {
  if (!free_for_link(path, why)) return false;
  const std::string tmp = path + ".sim_server." + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  if (::symlink(tty.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    *why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Runs the program with the address in its environment while the server serves; its status. A
// program that cannot be started is named with the reason (status 127).
int run_then(sim::Server& server, const std::string& address, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::setenv("SIM_SERVER_ADDRESS", address.c_str(), 1);
  std::fflush(stdout);
  // The child tells why its exec failed through a pipe that a successful exec closes.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "sim_server: cannot start %s: %s\n", argv[0], std::strerror(errno));
    return 1;
  }
  server.start();
  pid_t pid = ::fork();
  if (pid < 0) {
    std::fprintf(stderr, "sim_server: cannot start %s: %s\n", argv[0], std::strerror(errno));
    server.stop();
    return 1;
  }
  if (pid == 0) {
    ::close(report[0]);
    ::execvp(argv[0], argv.data());
    const int err = errno;
    [[maybe_unused]] ssize_t n = ::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t got;
  while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  server.stop();
  if (got == static_cast<ssize_t>(sizeof err)) {
    std::fprintf(stderr, "sim_server: cannot run the --then program '%s': %s\n", argv[0], std::strerror(err));
    return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "sim_server: %s ended by signal %d\n", argv[0], WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  sim::server::Options o;
  std::string why;
  if (!sim::server::parse_options(std::vector<std::string>(argv + 1, argv + argc), &o, &why)) return usage(why);
  if (o.help) return help();
  for (const std::string& d : o.dirs) sim::add_device_dir(d);
  // Nothing the server keeps for itself grows: no transcripts.
  sim::set_transcript_budget(0);
  if (!sim::catalog::register_all(&why)) {
    std::fprintf(stderr, "sim_server: %s\n", why.c_str());
    return 1;
  }
  if (o.list) return list(o.dirs);

  auto inst = sim::bench().instrument(o.device, &why);
  if (!inst) {
    std::fprintf(stderr, "sim_server: %s\n", sim::catalog::explain_refusal(o.device, why).c_str());
    return 1;
  }
  sim::Server server(inst);
  if (o.pieces) server.set_pieces(*o.pieces);
  if (o.pty) {
    std::string path = server.open_pty(o.as, &why);
    if (path.empty()) {
      std::fprintf(stderr, "sim_server: %s\n", why.c_str());
      return 1;
    }
    if (!o.link.empty()) {
      if (!make_link(path, o.link, &why)) {
        std::fprintf(stderr, "sim_server: cannot link %s: %s\n", o.link.c_str(), why.c_str());
        return 1;
      }
      path = o.link;
    }
    std::printf("pty: %s\n", path.c_str());
    if (!o.then.empty()) return run_then(server, path, o.then);
  } else {
    int p = server.listen_tcp(o.tcp, o.as, &why, o.host);
    if (p < 0) {
      std::fprintf(stderr, "sim_server: %s\n", why.c_str());
      return 1;
    }
    std::printf("tcp: %s:%d\n", o.host.c_str(), p);
    if (!o.then.empty()) return run_then(server, o.host + ":" + std::to_string(p), o.then);
  }
  std::fflush(stdout);
  server.run();
  return 0;
}
