// Serves a simulated R7600 (or a foreign FTDI device) over TCP on the loopback address, for the
// FTDI layer's tcp backend. Prints the map line that reaches it, then serves until interrupted
// or until --seconds have passed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "r7600_bench.h"
#include "r7600_options.h"
#include "r7600_tcp_server.h"

namespace {
// Written only from the signal handler; a volatile sig_atomic_t is the type such a handler may
// set.
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }
}  // namespace

int main(int argc, char** argv) {
  sim::r7600::ServerOptions o;
  std::string why;
  // argv + 1 skips the program's name.
  if (!sim::r7600::parse_server_options(std::vector<std::string>(argv + 1, argv + argc), &o, &why)) {
    std::fprintf(stderr, "r7600_sim_server: %s\n%s", why.c_str(), sim::r7600::kServerUsage);
    // Exit status 2 for bad arguments, 1 when the server cannot listen, 0 otherwise.
    return 2;
  }
  if (o.help) {
    std::printf("%s\n%s", sim::r7600::kServerUsage, sim::r7600::kServerHelp);
    return 0;
  }
  const int port = o.port;
  const double seconds = o.seconds;
  const std::string description = o.description;
  // The parser lets only normal, missing and wrong through, so the final branch stands for normal.
  sim::r7600::AckMode ack = o.ack == "missing" ? sim::r7600::AckMode::missing
                            : o.ack == "wrong" ? sim::r7600::AckMode::wrong
                                               : sim::r7600::AckMode::normal;
  const bool foreign = o.foreign;

  std::shared_ptr<sim::ftdi::Device> device;
  if (foreign) {
    // A foreign device gets a default description when none is given; --ack and --fault do not
    // apply to it.
    device = std::make_shared<sim::r7600::ForeignDevice>(description.empty() ? "FT232R USB UART" : description);
  } else {
    auto unit = std::make_shared<sim::r7600::R7600>();
    unit->set_ack_mode(ack);
    // Any fault that is neither deaf nor garbage maps to unplugged; the parser admits only those
    // three words.
    if (!o.fault.empty())
      unit->set_fault(o.fault == "deaf"        ? sim::r7600::Fault::deaf
                      : o.fault == "garbage"   ? sim::r7600::Fault::garbage
                                               : sim::r7600::Fault::unplugged,
                      o.fault_after);
    if (!description.empty()) unit->set_description(description);
    device = unit;
  }
  sim::r7600::TcpServer server(device, port, o.pieces);
  if (!server.ok()) {
    std::fprintf(stderr, "r7600_sim_server: cannot listen: %s\n", server.error().c_str());
    return 1;
  }
  // Installed only once listening has succeeded, so an early exit leaves the default handlers in
  // place.
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::printf("FTDI::0 = %s\n", server.target().c_str());
  // Flushed so that a script reading through a pipe sees the map line at once rather than when the
  // buffer fills.
  std::fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  while (!stop_requested) {
    // The flag and the time limit are checked every 50 ms; seconds of 0 means no limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (seconds > 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds) break;
  }
  // Joins the serving thread before main returns.
  server.stop();
  return 0;
}
