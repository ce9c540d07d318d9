// sim_server beside clients that would hold it up: the slowest reply of live clients and the
// server's peak memory while one client has half sent a message, while clients come and go in
// the middle of another's message, after half-closes, beside 32 clients that read nothing,
// beside a block header promising 10^9 bytes and a 100 MB line, and out of file descriptors.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server_process.h"
#include "side_by_side.h"

namespace fs = std::filesystem;

namespace {

using steady = std::chrono::steady_clock;

double ms_since(steady::time_point t0) { return std::chrono::duration<double, std::milli>(steady::now() - t0).count(); }

// A socket of a loopback port with nothing on top: sends as they are, reads with a deadline.
class Plain {
 public:
  explicit Plain(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Plain() { ::close(fd_); }
  Plain(const Plain&) = delete;
  Plain& operator=(const Plain&) = delete;
  bool ok() const { return ok_; }
  bool send(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
      const ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  void shut() { ::shutdown(fd_, SHUT_WR); }
  // Lines until the server closes (or 10 s pass without a byte).
  int lines_until_closed() {
    int lines = 0;
    char b[4096];
    ssize_t n;
    while ((n = ::recv(fd_, b, sizeof b, 0)) > 0) lines += static_cast<int>(std::count(b, b + n, '\n'));
    return lines;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// The slowest of `rounds` "*IDN?" exchanges of each of three live clients, ms (-1 on a failure).
double worst_live_ms(int port, int rounds) {
  std::vector<std::unique_ptr<bench::RawClient>> live;
  for (int k = 0; k < 3; ++k) live.push_back(std::make_unique<bench::RawClient>(port));
  double worst = 0;
  std::string reply;
  for (int r = 0; r < rounds; ++r)
    for (auto& c : live) {
      const auto t0 = steady::now();
      if (!c->send("*IDN?") || !c->line(&reply) || reply.empty()) return -1;
      worst = std::max(worst, ms_since(t0));
    }
  return worst;
}

void report(const char* name, const bench::ServerProcess& s, double worst_ms) {
  std::printf("sim_server_%s_live_worst_ms: %.2f ms (goal at most 100)\n", name, worst_ms);
  std::printf("sim_server_%s_peak_rss_mb: %.1f MB\n", name, s.peak_rss_mb());
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path exe = bench::sim_server_exe("sim_server clients benchmark");
  if (exe.empty()) return 1;
  const std::string analyzer = "spa-e4440a?points=8192";

  // A client that has sent "*ID" and nothing more.
  {
    bench::ServerProcess s(exe, analyzer, 0, true);
    Plain half(s.port());
    half.send("*ID");
    report("half_sent_message", s, worst_live_ms(s.port(), 200));
  }

  // 100 clients come, ask and go while one client's message is half sent; it is answered after.
  {
    bench::ServerProcess s(exe, analyzer, 0, true);
    Plain half(s.port());
    half.send("*ID");
    double worst = 0;
    for (int k = 0; k < 100; ++k) {
      bench::RawClient c(s.port());
      std::string r;
      const auto t0 = steady::now();
      if (!c.send("*IDN?") || !c.line(&r)) worst = -1;
      else worst = std::max(worst, ms_since(t0));
    }
    half.send("N?\n");
    half.shut();
    std::printf("sim_server_clients_coming_and_going_half_sent_answered: %d of 1\n", half.lines_until_closed());
    report("clients_coming_and_going", s, worst);
  }

  // 20 clients that send three queries and half-close.
  {
    bench::ServerProcess s(exe, analyzer, 0, true);
    int replies = 0;
    for (int k = 0; k < 20; ++k) {
      Plain c(s.port());
      c.send("*IDN?\n*IDN?\n*IDN?\n");
      c.shut();
      replies += c.lines_until_closed();
    }
    std::printf("sim_server_half_close_replies: %d of 60\n", replies);
    std::printf("sim_server_half_close_peak_rss_mb: %.1f MB\n", s.peak_rss_mb());
  }

  // 32 clients that ask for 2000 traces each (64 MB) and read none of it.
  {
    bench::ServerProcess s(exe, analyzer, 0, true);
    std::vector<std::unique_ptr<Plain>> idle;
    std::string asks = "FORM:DATA INT,32\n";
    for (int k = 0; k < 2000; ++k) asks += "TRAC:DATA? TRACE1\n";
    for (int k = 0; k < 32; ++k) {
      idle.push_back(std::make_unique<Plain>(s.port()));
      idle.back()->send(asks);
    }
    const double worst = worst_live_ms(s.port(), 100);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // past the 2 s of a stalled client
    report("32_clients_not_reading", s, std::max(worst, worst_live_ms(s.port(), 20)));
  }

  // A block header promising 10^9 bytes (nine digits' most), 100 MB of it sent; then a 100 MB line.
  for (const char* what : {"block_of_10e9", "line_of_100mb"}) {
    bench::ServerProcess s(exe, analyzer, 0, true);
    std::thread sender([&] {
      Plain big(s.port());
      big.send(std::string(what) == "block_of_10e9" ? ":TRAC:DATA TRACE1,#9999999999" : ":TRAC:DATA TRACE1,");
      const std::string chunk(1 << 20, 'z');
      for (int k = 0; k < 100 && big.send(chunk); ++k) {
      }
    });
    const double worst = worst_live_ms(s.port(), 300);
    sender.join();
    report(what, s, worst);
  }

  // Out of file descriptors: 51 clients of a server limited to 40; its CPU time over a second.
  {
    bench::ServerProcess s(exe, analyzer, 40, true);
    std::vector<std::unique_ptr<Plain>> many;
    for (int k = 0; k < 51; ++k) many.push_back(std::make_unique<Plain>(s.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double cpu0 = s.cpu_s();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("sim_server_out_of_descriptors_cpu_pct: %.1f %% (goal near 0)\n", 100.0 * (s.cpu_s() - cpu0));
    many.erase(many.begin(), many.begin() + 20);
    int answered = 0;
    for (auto& c : many) {
      c->send("*IDN?\n");
      c->shut();
      answered += c->lines_until_closed() == 1;
    }
    std::printf("sim_server_out_of_descriptors_answered_after: %d of %zu\n", answered, many.size());
    std::printf("sim_server_out_of_descriptors_peak_rss_mb: %.1f MB\n", s.peak_rss_mb());
  }
  return 0;
}
