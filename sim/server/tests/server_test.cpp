// sim_server and the sim::Server behind it: every stand-in listed and served, clients kept
// apart, a client that does not read no hold-up for the others, device clears as clients come
// and go.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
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
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{2, 0};  // no read waits longer
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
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

// "*IDN?" and "BIG?" (a megabyte); every line it hears is kept.
class Talker : public sim::LineInstrument {
 public:
  Talker() : LineInstrument("talker") {}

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
  testing::internal::CaptureStderr();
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
  ::usleep(300000);
  for (auto& c : live) {
    c->send("*IDN?\n");
    EXPECT_EQ(c->line(), "MAKER,TALKER,1,1.0\n");
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("sim_server: client 1 does not read its output ("), std::string::npos) << said;
}

TEST_F(Served, EachClientsBytesStayItsOwn) {
  auto talker = std::make_shared<Talker>();
  const int port = serve(talker);
  Client a(port), b(port);
  // A's line is half sent when B sends a whole one: the stand-in hears A's whole, then B's.
  a.send("*ID");
  b.send("*IDN?\n");
  a.send("N?\n");
  EXPECT_EQ(a.line(), "MAKER,TALKER,1,1.0\n");
  EXPECT_EQ(b.line(), "MAKER,TALKER,1,1.0\n");
  std::vector<std::string> heard = talker->transcript().commands();
  std::erase(heard, std::string("<device clear>"));
  EXPECT_EQ(heard, (std::vector<std::string>{"*IDN?", "*IDN?"}));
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
