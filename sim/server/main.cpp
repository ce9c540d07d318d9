// sim_server: serves a simulated instrument over TCP or a pseudo-terminal.
//   sim_server --device NAME[?key=value&...] (--tcp PORT | --pty [--link PATH])
//              [--host ADDR] [--as gpib|usb|serial|lan] [--dir DEVICE_FILE_DIR]...
// Prints "tcp: HOST:PORT" or "pty: PATH" when ready and serves until interrupted (SIGINT,
// SIGTERM end it; sockets are written without SIGPIPE).
#include <fcntl.h>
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
#include "sim_vna.h"

namespace {

int usage(const char* why) {
  std::fprintf(stderr,
               "sim_server: %s\n"
               "usage: sim_server --device NAME[?key=value&...] (--tcp PORT | --pty [--link PATH])\n"
               "                  [--host ADDR] [--as gpib|usb|serial|lan] [--dir DIR]...\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string device, host = "127.0.0.1", as, link;
  int tcp = -1;
  bool pty = false;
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
      char* end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      if (!end || *end || p < 0 || p > 65535) return usage("bad --tcp port");
      tcp = static_cast<int>(p);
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
  } else {
    int p = server.listen_tcp(tcp, port, &why, host);
    if (p < 0) {
      std::fprintf(stderr, "sim_server: %s\n", why.c_str());
      return 1;
    }
    std::printf("tcp: %s:%d\n", host.c_str(), p);
  }
  std::fflush(stdout);
  server.run();
  return 0;
}
