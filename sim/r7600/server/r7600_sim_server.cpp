// Serves a simulated R7600 (or a foreign FTDI device) over TCP on the loopback address, for the
// FTDI layer's tcp backend. Prints the map line that reaches it, then serves until interrupted
// or until --seconds have passed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "r7600_bench.h"
#include "r7600_tcp_server.h"

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }

int usage() {
  std::fprintf(stderr,
               "usage: r7600_sim_server [--port N] [--ack normal|missing|wrong] [--foreign]\n"
               "                        [--description TEXT] [--seconds N]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  double seconds = 0.0;
  bool foreign = false;
  std::string description;
  sim::r7600::AckMode ack = sim::r7600::AckMode::normal;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--port") {
      const char* v = value();
      char* end = nullptr;
      long p = v ? std::strtol(v, &end, 10) : -1;
      if (!v || *end || p < 0 || p > 65535) return usage();
      port = static_cast<int>(p);
    } else if (a == "--ack") {
      const char* v = value();
      if (!v) return usage();
      std::string s = v;
      if (s == "normal") ack = sim::r7600::AckMode::normal;
      else if (s == "missing") ack = sim::r7600::AckMode::missing;
      else if (s == "wrong") ack = sim::r7600::AckMode::wrong;
      else return usage();
    } else if (a == "--foreign") {
      foreign = true;
    } else if (a == "--description") {
      const char* v = value();
      if (!v) return usage();
      description = v;
    } else if (a == "--seconds") {
      const char* v = value();
      char* end = nullptr;
      seconds = v ? std::strtod(v, &end) : -1.0;
      if (!v || *end || seconds < 0) return usage();
    } else {
      return usage();
    }
  }

  std::shared_ptr<sim::ftdi::Device> device;
  if (foreign) {
    device = std::make_shared<sim::r7600::ForeignDevice>(description.empty() ? "FT232R USB UART" : description);
  } else {
    auto unit = std::make_shared<sim::r7600::R7600>();
    unit->set_ack_mode(ack);
    if (!description.empty()) unit->set_description(description);
    device = unit;
  }
  sim::r7600::TcpServer server(device, port);
  if (!server.ok()) {
    std::fprintf(stderr, "r7600_sim_server: cannot listen: %s\n", server.error().c_str());
    return 1;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::printf("FTDI::0 = %s\n", server.target().c_str());
  std::fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  while (!stop_requested) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (seconds > 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds) break;
  }
  server.stop();
  return 0;
}
