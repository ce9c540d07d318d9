// Four-parameter S-parameter measurements of 1601 points per second from the simulated PNA on a
// loopback socket (GPIB over a line-framed TCP gateway), beside a raw socket client holding the
// same conversation with the same analyzer in the same run: the same commands, the same replies
// and the same four 12808-byte blocks.
//
// The program's waits (the 50 ms settling the driver allows before each trace) are on the
// virtual clock, so the figures compare the data path, not the waits.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "clock.h"
#include "gpib_bus.h"
#include "server.h"
#include "sim_vna.h"
#include "visa_map.h"
#include "vna.h"

namespace {

constexpr int kPoints = 1601;

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point t0) { return std::chrono::duration<double>(steady::now() - t0).count(); }

// Measurements per second over at least min_s seconds; -1 on a failed one.
template <class Measure>
double rate(Measure m, double min_s) {
  for (int k = 0; k < 3; ++k)
    if (!m()) return -1;  // warm up
  long n = 0;
  auto t0 = steady::now();
  double el = 0;
  do {
    for (int k = 0; k < 5; ++k)
      if (!m()) return -1;
    n += 5;
    el = seconds_since(t0);
  } while (el < min_s);
  return n / el;
}

// The raw client: writes lines, reads a reply line or a definite-length block and its line feed.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      std::perror("vna_sparam: connect");
      std::exit(1);
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawClient() { ::close(fd_); }

  bool send(const std::string& line) {
    const std::string s = line + "\n";
    return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  bool line() {
    while (true) {
      const std::size_t nl = in_.find('\n');
      if (nl != std::string::npos) {
        in_.erase(0, nl + 1);
        return true;
      }
      if (!fill()) return false;
    }
  }
  bool block(std::size_t* data_bytes) {
    while (in_.size() < 2)
      if (!fill()) return false;
    if (in_[0] != '#') return false;
    const std::size_t digits = static_cast<std::size_t>(in_[1] - '0');
    while (in_.size() < 2 + digits)
      if (!fill()) return false;
    const std::size_t length = std::stoul(in_.substr(2, digits));
    const std::size_t total = 2 + digits + length + 1;
    while (in_.size() < total)
      if (!fill()) return false;
    *data_bytes = length;
    in_.erase(0, total);
    return true;
  }

 private:
  bool fill() {
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  std::string in_;
};

}  // namespace

int main() {
  platform::clock::set_mode(platform::clock::Mode::simulated);
  sim::Options options = {{"points", std::to_string(kPoints)}};
  auto pna = std::make_shared<sim::vna::SimVna>(*sim::vna::find_vna_model("e8364b"), options);
  sim::Server server(pna);
  std::string why;
  const int port = server.listen_tcp(0, sim::Port::gpib, &why);
  if (port < 0) {
    std::fprintf(stderr, "vna_sparam: %s\n", why.c_str());
    return 1;
  }
  server.start();

  // The driver: a GPIB address served by the loopback analyzer.
  platform::visa::use_map_text("GPIB::16 = tcp:127.0.0.1:" + std::to_string(port) + "\n", "(bench)");
  VnaInstrument vna{};
  vna.type = 836;
  vna.address = 16;
  if (GetVnaHandle(&vna) != 0 || GetVnaInfo(&vna) != 0) {
    std::fprintf(stderr, "vna_sparam: no analyzer\n");
    return 1;
  }
  std::unique_ptr<float, decltype(&std::free)> sp(Getspmem(4, kPoints), &std::free);
  auto driver = [&] { return MeasureAna(&vna, sp.get(), 4, kPoints) == 0; };

  // The raw client: the conversation MeasureAna holds, byte for byte.
  RawClient raw(port);
  static const char* const kNames[] = {"S11;", "S21;", "S12;", "S22;"};
  auto by_hand = [&] {
    bool ok = raw.send("FORM REAL,32;") && raw.send("DISP:WIND1:STATE?") && raw.line() && raw.send("CALC:PAR:DEL:ALL");
    for (int d = 0; d < 4 && ok; ++d)
      ok = raw.send(std::string("CALC:PAR:DEF '") + kNames[d] + "'," + kNames[d]) &&
           raw.send("DISP:WIND1:TRAC" + std::to_string(d + 1) + ":FEED '" + kNames[d] + "'");
    ok = ok && raw.send("INIT:CONT OFF") && raw.send("SENS:AVER?;") && raw.line() && raw.send("INIT:IMM") &&
         raw.send("*OPC?;") && raw.line();
    for (int d = 0; d < 4 && ok; ++d) {
      std::size_t bytes = 0;
      ok = raw.send(std::string("CALC:PAR:SEL '") + kNames[d] + "'") && raw.send("CALC:DATA? SDATA;") &&
           raw.block(&bytes) && bytes == 8u * kPoints;
    }
    return ok && raw.send("INIT:CONT ON");
  };

  // Alternate the two so both see the same machine load.
  double driver_rate = 0, raw_rate = 0;
  for (int round = 0; round < 3; ++round) {
    driver_rate += rate(driver, 0.3);
    pna->transcript().clear();  // it keeps every block it sent
    raw_rate += rate(by_hand, 0.3);
    pna->transcript().clear();
  }
  driver_rate /= 3;
  raw_rate /= 3;
  CloseVnaHandle(&vna);
  server.stop();
  if (driver_rate <= 0 || raw_rate <= 0) {
    std::fprintf(stderr, "vna_sparam: a measurement failed\n");
    return 1;
  }
  std::printf("vna_sparam_reads_per_s: %.1f 1/s\n", driver_rate);
  std::printf("raw_socket_sparam_reads_per_s: %.1f 1/s\n", raw_rate);
  std::printf("vna_sparam_vs_raw_socket_time_ratio: %.3f\n", raw_rate / driver_rate);
  return 0;
}
