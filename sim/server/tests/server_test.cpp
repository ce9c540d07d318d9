// sim_server and the sim::Server behind it: every stand-in listed and served, clients kept
// apart: a client with a message half sent, one that does not read, one that sends a block too
// long for the stand-in, one that connects or leaves mid-message holds up no other; replies after
// a half-close; one bound on what all clients hold; no spinning without file descriptors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bench.h"
#include "catalog.h"
#include "clock.h"
#include "server.h"
#include "visa.h"
#include "visa_map.h"

namespace {

// A plain client of a loopback port.
class Client {
 public:
  // port 0: a socket not connected yet (connect()).
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{10, 0};  // no read waits longer
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (port > 0) connect(port);
  }
  bool connect(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    return ok_;
  }
  // Sends nothing more (a half-close).
  void shut() { ::shutdown(fd_, SHUT_WR); }
  // Whether the server closed the connection (within the read's time-out), what came before
  // dropped.
  bool closed() {
    char b[4096];
    ssize_t n;
    while ((n = ::recv(fd_, b, sizeof b, 0)) > 0) {
    }
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
  ~Client() { close(); }
  bool ok() const { return ok_; }
  void send(const std::string& s) { [[maybe_unused]] ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
  // Bytes up to and including the next line feed ("" after the time-out or when closed).
  std::string line() {
    std::string out;
    char c = 0;
    while (::recv(fd_, &c, 1, 0) == 1) {
      out += c;
      if (c == '\n') return out;
    }
    return out;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// The standard error of this process as it is written, until the object goes.
class StderrTap {
 public:
  StderrTap() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    ::dup2(pipe_[1], 2);
  }
  ~StderrTap() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    for (int fd : {saved_, pipe_[0], pipe_[1]}) ::close(fd);
  }
  // Whether the text has been written, waiting for it at most 10 s.
  bool wait_for(const std::string& text) {
    for (int k = 0; k < 1000 && said_.find(text) == std::string::npos; ++k) {
      pollfd p{pipe_[0], POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) take();
    }
    return said_.find(text) != std::string::npos;
  }
  // What has been written so far.
  const std::string& said() {
    take();
    return said_;
  }

 private:
  void take() {
    char b[4096];
    ssize_t n;
    while ((n = ::read(pipe_[0], b, sizeof b)) > 0) said_.append(b, static_cast<std::size_t>(n));
  }
  int saved_ = -1;
  int pipe_[2] = {-1, -1};
  std::string said_;
};

// "*IDN?" and "BIG?" (a megabyte); every line it hears is kept; blocks past 1000 bytes refused.
class Talker : public sim::LineInstrument {
 public:
  Talker() : LineInstrument("talker") { set_max_block(1000); }

 protected:
  std::optional<std::string> command(const std::string& line) override {
    if (line == "*IDN?") return std::string("MAKER,TALKER,1,1.0");
    if (line == "BIG?") return std::string(1 << 20, 'b');
    return std::nullopt;
  }
};

class Served : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server) server->stop();
    sim::bench().reset();
  }
  int serve(std::shared_ptr<sim::Instrument> inst, sim::Port as = sim::Port::lan) {
    server = std::make_unique<sim::Server>(std::move(inst));
    std::string why;
    const int port = server->listen_tcp(0, as, &why);
    EXPECT_GT(port, 0) << why;
    server->start();
    return port;
  }
  std::unique_ptr<sim::Server> server;
};

}  // namespace

TEST(Catalog, ListsEveryNameOnceWithWhatItIs) {
  std::string why;
  ASSERT_TRUE(sim::catalog::register_all(&why)) << why;
  const std::vector<sim::catalog::Device> devices = sim::catalog::devices();
  std::set<std::string> listed;
  for (const auto& d : devices) {
    EXPECT_TRUE(listed.insert(d.name).second) << d.name << " listed twice";
    EXPECT_FALSE(d.what.empty()) << d.name;
    EXPECT_FALSE(d.probe.empty()) << d.name;
  }
  const std::vector<std::string> names = sim::device_names();
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.end()), names);
  // The CW sources and the RF switch drivers are served too.
  for (const char* n : {"8648c", "e8257d", "11713c", "nfa-e4440a", "e4440a", "spa-e4440a"}) EXPECT_TRUE(listed.count(n)) << n;
}

TEST(Catalog, ANameTwoGroupsRegisterIsRefused) {
  static const auto one = [] { sim::register_device("twice", [](const sim::Options&) { return nullptr; }); };
  const std::vector<sim::catalog::Group> groups = {{"first group", "thing", "", +one}, {"second group", "thing", "", +one}};
  std::string why;
  EXPECT_FALSE(sim::catalog::register_groups(groups, &why));
  EXPECT_EQ(why, "stand-ins registered twice: twice (first group and second group)");
}

TEST(Catalog, TheProgramListsAndHelpsOnItsStandardOutput) {
  auto run = [](const std::string& args, std::string* out) {
    FILE* p = ::popen((std::string(SIM_SERVER_EXE) + " " + args + " 2>/dev/null").c_str(), "r");
    std::array<char, 4096> b{};
    out->clear();
    while (std::size_t n = std::fread(b.data(), 1, b.size(), p)) out->append(b.data(), n);
    return WEXITSTATUS(::pclose(p));
  };
  std::string out;
  ASSERT_EQ(run("--list", &out), 0);
  std::string why;
  ASSERT_TRUE(sim::catalog::register_all(&why));
  for (const auto& d : sim::catalog::devices())
    EXPECT_NE(out.find("\n  " + d.name + " "), std::string::npos) << d.name;
  EXPECT_NE(out.find("power meters:\n"), std::string::npos);
  ASSERT_EQ(run("--help", &out), 0);
  EXPECT_NE(out.find("--as BUS"), std::string::npos);
  EXPECT_EQ(run("--bogus", &out), 2);
  EXPECT_EQ(out, "");  // errors go to the standard error
}

TEST_F(Served, EveryDeviceAnswersItsIdentificationOnGpib) {
  platform::clock::restart(platform::clock::Mode::simulated);
  std::string why;
  ASSERT_TRUE(sim::catalog::register_all(&why)) << why;
  for (const auto& d : sim::catalog::devices()) {
    SCOPED_TRACE(d.name);
    sim::bench().reset();
    auto inst = sim::bench().instrument(d.target, &why);
    ASSERT_TRUE(inst) << why;
    const int port = serve(inst, sim::Port::gpib);
    // Through the VISA layer's gateway transport: a line-framed socket.
    ASSERT_TRUE(platform::visa::use_map_text("GPIB::7 = tcp:127.0.0.1:" + std::to_string(port) + "\n", "list.map"));
    ViSession rm = VI_NULL, vi = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, "GPIB::7::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 3000);
    ViUInt32 n = 0;
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>(d.probe.data()), static_cast<ViUInt32>(d.probe.size()), &n),
              VI_SUCCESS);
    std::string reply(300, '\0');
    const ViStatus st = viRead(vi, reinterpret_cast<ViPBuf>(reply.data()), 300, &n);
    reply.resize(n);
    EXPECT_TRUE(st == VI_SUCCESS || st == VI_SUCCESS_MAX_CNT) << d.probe << ": " << st;
    EXPECT_GT(n, 1u) << d.probe;
    viClose(rm);
    platform::visa::reset_sessions();
    server->stop();
  }
  platform::visa::reload();
}

TEST_F(Served, AClientThatDoesNotReadHoldsUpNoOther) {
  server = std::make_unique<sim::Server>(std::make_shared<Talker>());
  sim::Server::Limits limits;
  limits.output = 8 << 20;
  limits.stall_ms = 100;
  server->set_limits(limits);
  const int port = server->listen_tcp(0);
  ASSERT_GT(port, 0);
  server->start();
  StderrTap tap;
  // It asks for 64 MB and reads none of it.
  Client stalled(port);
  ASSERT_TRUE(stalled.ok());
  for (int k = 0; k < 64; ++k) stalled.send("BIG?\n");
  std::vector<std::unique_ptr<Client>> live;
  for (int k = 0; k < 3; ++k) live.push_back(std::make_unique<Client>(port));
  for (int round = 0; round < 5; ++round)
    for (auto& c : live) {
      c->send("*IDN?\n");
      EXPECT_EQ(c->line(), "MAKER,TALKER,1,1.0\n") << "round " << round;
    }
  // It goes once it has taken nothing of its output for a while; the others stay.
  EXPECT_TRUE(tap.wait_for("sim_server: client 1 does not read its output (")) << tap.said();
  for (auto& c : live) {
    c->send("*IDN?\n");
    EXPECT_EQ(c->line(), "MAKER,TALKER,1,1.0\n");
  }
}

// Every write a stand-in gets, with END or not; it answers "*IDN?".
class Recorder : public sim::Instrument {
 public:
  struct Write {
    std::string bytes;
    bool end;
  };
  sim::WriteStatus write(sim::Port, std::string_view bytes, bool end) override {
    std::lock_guard lock(m_);
    writes_.push_back({std::string(bytes), end});
    if (end && bytes == "*IDN?") out_.push_back({"MAKER,RECORDER,1,1.0", true});
    return sim::WriteStatus::ok;
  }
  std::optional<sim::Output> read(sim::Port) override {
    std::lock_guard lock(m_);
    if (out_.empty()) return std::nullopt;
    sim::Output o = out_.front();
    out_.erase(out_.begin());
    return o;
  }
  void clear(sim::Port) override {}
  sim::Transcript& transcript() override { return transcript_; }
  std::string name() const override { return "recorder"; }
  std::vector<Write> writes() const {
    std::lock_guard lock(m_);
    return writes_;
  }

 private:
  mutable std::mutex m_;
  std::vector<Write> writes_;
  std::vector<sim::Output> out_;
  sim::Transcript transcript_;
};

TEST_F(Served, AHalfSentMessageHoldsUpNoOtherClient) {
  auto talker = std::make_shared<Talker>();
  const int port = serve(talker);
  Client a(port), b(port), c(port);
  // A's message is half sent: B and C are answered while it waits, and so is A once it is whole.
  a.send("*ID");
  for (int round = 0; round < 3; ++round)
    for (Client* other : {&b, &c}) {
      other->send("*IDN?\n");
      EXPECT_EQ(other->line(), "MAKER,TALKER,1,1.0\n");
    }
  a.send("N?\n");
  EXPECT_EQ(a.line(), "MAKER,TALKER,1,1.0\n");
  EXPECT_EQ(talker->transcript().commands(), std::vector<std::string>(7, "*IDN?"));
}

TEST_F(Served, AClientThatComesOrGoesClearsOnlyItsOwn) {
  auto talker = std::make_shared<Talker>();
  const int port = serve(talker);
  Client a(port);
  a.send("*ID");
  {
    // B comes, asks, and goes while A's message is half sent.
    Client b(port);
    b.send("*IDN?\n");
    EXPECT_EQ(b.line(), "MAKER,TALKER,1,1.0\n");
    b.send("*I");
  }
  Client c(port);
  c.send("*IDN?\n");
  EXPECT_EQ(c.line(), "MAKER,TALKER,1,1.0\n");
  a.send("N?\n");
  EXPECT_EQ(a.line(), "MAKER,TALKER,1,1.0\n");
  EXPECT_EQ(talker->transcript().commands(), std::vector<std::string>(3, "*IDN?"));
}

TEST_F(Served, AHalfCloseStillGetsItsReplies) {
  for (sim::Port as : {sim::Port::lan, sim::Port::gpib}) {
    SCOPED_TRACE(sim::port_name(as));
    const int port = serve(std::make_shared<Talker>(), as);
    Client a(port);
    a.send("*IDN?\n*IDN?\n*IDN?\n");
    a.shut();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a.line(), "MAKER,TALKER,1,1.0\n") << k;
    EXPECT_TRUE(a.closed());
    server->stop();
  }
}

// A message of the block's header, `size` bytes (line feeds among them) and the line feed.
std::string block_message(std::size_t size) {
  std::string data(size, 'x');
  for (std::size_t k = 0; k < data.size(); k += 1000) data[k] = '\n';
  const std::string length = std::to_string(size);
  return "DATA #" + std::to_string(length.size()) + length + data + "\n";
}

TEST_F(Served, BlocksGoWholeOrInPartsNeverMixedWithOtherMessages) {
  auto rec = std::make_shared<Recorder>();
  const int port = serve(rec, sim::Port::gpib);
  Client a(port), b(port);
  // 300 kB of block sent in pieces: B is answered while it comes.
  const std::string one = block_message(300000);
  for (std::size_t k = 0; k < one.size(); k += 50000) {
    a.send(one.substr(k, 50000));
    if (k == 100000) {
      b.send("*IDN?\n");
      EXPECT_EQ(b.line(), "MAKER,RECORDER,1,1.0\n");
    }
  }
  // 3 MB of block: it streams in parts, B's message before or after it.
  const std::string two = block_message(3000000);
  a.send(two.substr(0, 1500000));
  b.send("*IDN?\n");
  a.send(two.substr(1500000) + "*IDN?\n");
  EXPECT_EQ(b.line(), "MAKER,RECORDER,1,1.0\n");
  EXPECT_EQ(a.line(), "MAKER,RECORDER,1,1.0\n");
  std::vector<std::string> messages;
  std::string got;
  std::size_t parts = 0, short_parts = 0;
  int idn = 0;
  for (const Recorder::Write& w : rec->writes()) {
    if (w.bytes == "*IDN?") {
      EXPECT_TRUE(got.empty()) << "inside a block's message";
      ++idn;
      continue;
    }
    got += w.bytes;
    ++parts;
    if (!w.end && w.bytes.size() < (std::size_t{1} << 20)) ++short_parts;
    if (w.end) {
      messages.push_back(got);
      got.clear();
    }
  }
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0] + "\n" == one) << "the first message differs";
  EXPECT_TRUE(messages[1] + "\n" == two) << "the second message differs";
  EXPECT_GE(parts, 3u);
  EXPECT_EQ(short_parts, 0u);
  EXPECT_EQ(idn, 3);
}

// Waits (at most 10 s) until the transcript holds the line.
bool heard_within(sim::Instrument& inst, const std::string& line) {
  for (int k = 0; k < 1000; ++k) {
    const std::vector<std::string> heard = inst.transcript().commands();
    if (std::find(heard.begin(), heard.end(), line) != heard.end()) return true;
    ::usleep(10000);
  }
  return false;
}

TEST_F(Served, ABlockPastWhatTheStandInTakesIsRefusedAndTheOthersAnswered) {
  std::string why;
  ASSERT_TRUE(sim::catalog::register_all(&why)) << why;
  auto spa = sim::bench().instrument("spa-e4440a", &why);
  ASSERT_TRUE(spa) << why;
  const int port = serve(spa);
  testing::internal::CaptureStderr();
  Client a(port), b(port);
  // A promises 10^9 bytes (less one, the most nine digits give): they go as they come, and the
  // others are answered meanwhile.
  a.send(":TRAC:DATA TRACE1,#9999999999");
  const std::string chunk(65536, 'z');
  for (int k = 0; k < 16; ++k) a.send(chunk);
  ASSERT_TRUE(heard_within(*spa, "<too much data>"));
  for (int k = 0; k < 16; ++k) {
    a.send(chunk);
    b.send("*IDN?\n");
    EXPECT_NE(b.line().find("E4440A"), std::string::npos);
  }
  b.send(":SYST:ERR?\n");
  EXPECT_EQ(b.line(), "-223,\"Too much data\"\n");
  // The server held next to none of it.
  EXPECT_LT(server->peak_held(), std::size_t{2} << 20);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("client 1 sent a block of 999999999 bytes, past the 65536 the stand-in takes"), std::string::npos) << said;
}

TEST_F(Served, AMessageLeftUnfinishedGetsItsClientDropped) {
  server = std::make_unique<sim::Server>(std::make_shared<Talker>());
  sim::Server::Limits limits;
  limits.message_ms = 20;
  server->set_limits(limits);
  const int port = server->listen_tcp(0);
  ASSERT_GT(port, 0);
  server->start();
  testing::internal::CaptureStderr();
  Client a(port);
  a.send("*ID");
  EXPECT_TRUE(a.closed());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("sim_server: client 1 left a message unfinished for 20 ms (3 bytes of it waiting): dropped"),
            std::string::npos)
      << said;
}

TEST_F(Served, ClientsThatDoNotReadStayWithinTheTotalBound) {
  server = std::make_unique<sim::Server>(std::make_shared<Talker>());
  sim::Server::Limits limits;
  limits.output = 2 << 20;
  limits.total = 4 << 20;
  server->set_limits(limits);
  const int port = server->listen_tcp(0);
  ASSERT_GT(port, 0);
  server->start();
  StderrTap tap;
  // 32 clients ask for 16 MB each and read none of it.
  std::vector<std::unique_ptr<Client>> idle;
  for (int k = 0; k < 32; ++k) {
    idle.push_back(std::make_unique<Client>(port));
    for (int n = 0; n < 16; ++n) idle.back()->send("BIG?\n");
  }
  Client live(port);
  for (int k = 0; k < 20; ++k) {
    live.send("*IDN?\n");
    EXPECT_EQ(live.line(), "MAKER,TALKER,1,1.0\n");
  }
  // Those holding the most went; what the server held never passed the bound by more than one
  // reply.
  EXPECT_TRUE(tap.wait_for(", the most, and all clients more than 4194304: dropped")) << tap.said();
  EXPECT_LE(server->peak_held(), limits.total + (std::size_t{1} << 20) + 1);
}

// The CPU time this process has taken, seconds (the server's thread, the test's sleeping).
double cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

TEST_F(Served, OutOfFileDescriptorsTheServerWaitsWithoutSpinning) {
  server = std::make_unique<sim::Server>(std::make_shared<Talker>());
  const int port = server->listen_tcp(0);
  ASSERT_GT(port, 0);
  // Serving before the descriptors run out.
  server->start();
  {
    Client first(port);
    first.send("*IDN?\n");
    ASSERT_EQ(first.line(), "MAKER,TALKER,1,1.0\n");
  }
  StderrTap tap;
  const std::string line = "sim_server: cannot accept a client: Too many open files; new clients wait";
  std::vector<std::unique_ptr<Client>> clients;
  for (int k = 0; k < 8; ++k) clients.push_back(std::make_unique<Client>(0));
  // No descriptor left: the clients connect (into the backlog), the server cannot accept them.
  rlimit before{};
  ::getrlimit(RLIMIT_NOFILE, &before);
  const int lowest = ::dup(0);
  ::close(lowest);
  rlimit none = before;
  none.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  for (auto& c : clients) EXPECT_TRUE(c->connect(port));
  EXPECT_TRUE(tap.wait_for(line)) << tap.said();
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  ::usleep(300000);
  const double cpu = cpu_seconds() - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  // Spinning would take the whole wall time; waiting takes next to none of it.
  EXPECT_LT(cpu, 0.2 * wall) << cpu << " s of CPU in " << wall << " s";
  // With descriptors again every client is served.
  for (auto& c : clients) {
    c->send("*IDN?\n");
    EXPECT_EQ(c->line(), "MAKER,TALKER,1,1.0\n");
  }
  server->stop();
  EXPECT_EQ(tap.said().find(line), tap.said().rfind(line)) << "said more than once: " << tap.said();
}

TEST_F(Served, AClientThatGoesLeavesNothingHalfSaid) {
  // A block header that promises a gigabyte, then the client goes: the next client's query is
  // answered, not taken as more of the block.
  std::string why;
  ASSERT_TRUE(sim::catalog::register_all(&why)) << why;
  auto vna = sim::bench().instrument("e8364b", &why);
  ASSERT_TRUE(vna) << why;
  const int port = serve(vna, sim::Port::gpib);
  {
    Client a(port);
    a.send("CALC:PAR:DEF 'x',#9999999999");
    a.send(std::string(1000, 'z'));
  }
  for (int k = 0; k < 2; ++k) {
    Client b(port);
    b.send("*IDN?\n");
    EXPECT_NE(b.line().find("E8364B"), std::string::npos);
  }
}

TEST(Catalog, TheReadmeNamesEveryDevice) {
  std::string why;
  ASSERT_TRUE(sim::catalog::register_all(&why)) << why;
  FILE* f = std::fopen(RF_SOURCE_DIR "/README.md", "r");
  ASSERT_TRUE(f);
  std::string readme;
  std::array<char, 4096> b{};
  while (std::size_t n = std::fread(b.data(), 1, b.size(), f)) readme.append(b.data(), n);
  std::fclose(f);
  const std::size_t at = readme.find("The device names, by instrument class:");
  ASSERT_NE(at, std::string::npos);
  const std::string list = readme.substr(at, readme.find("`sim_server --list`", at) - at);
  for (const auto& d : sim::catalog::devices()) {
    EXPECT_NE(list.find(d.group + ":"), std::string::npos) << d.group;
    EXPECT_NE(list.find("`" + d.name + "`"), std::string::npos) << d.name;
  }
}
