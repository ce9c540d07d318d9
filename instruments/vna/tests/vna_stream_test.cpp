// The analyzers' "#A" blocks on line-framed streams (a GPIB-LAN gateway over tcp, a serial
// line), sent EOI-only as the analyzers send them: a block read whole, in part or refused after
// its header ends where it ends, whatever the map says of the length order, and the next reply
// is the next query's.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>

#include "gpib_bus.h"
#include "server.h"
#include "test_files.h"
#include "visa_map.h"
#include "vna_fixture.h"
#include "wire.h"

namespace fs = std::filesystem;

namespace {

// A stand-in's first "#A" reply in two: the header and `at_once` data bytes when asked, the rest
// only once the host's next message has come (before that message's reply), as a gateway that
// held them passes them on. `replies` stand for the stand-in's own to those commands.
class HeldBlockRest : public sim::WrappedInstrument {
 public:
  HeldBlockRest(std::shared_ptr<sim::Instrument> inner, std::size_t at_once,
                std::map<std::string, std::string> replies)
      : WrappedInstrument(std::move(inner)), at_once_(at_once), replies_(std::move(replies)) {}
  sim::WriteStatus write(sim::Port port, std::string_view bytes, bool end) override {
    std::lock_guard lock(m_);
    if (held_) {
      out_.push_back(std::move(*held_));
      held_.reset();
    }
    heard_.append(bytes);
    if (end) {
      while (!heard_.empty() && (heard_.back() == '\n' || heard_.back() == '\r')) heard_.pop_back();
      last_ = heard_;
      heard_.clear();
    }
    return inner_->write(port, bytes, end);
  }
  std::optional<sim::Output> read(sim::Port port) override {
    std::lock_guard lock(m_);
    if (!out_.empty()) {
      sim::Output o = std::move(out_.front());
      out_.erase(out_.begin());
      return o;
    }
    auto o = inner_->read(port);
    if (!o) return o;
    if (auto r = replies_.find(last_); r != replies_.end()) o->bytes = r->second;
    if (at_once_ > 0 && o->bytes.rfind("#A", 0) == 0 && o->bytes.size() > 4 + at_once_) {
      held_ = sim::Output{o->bytes.substr(4 + at_once_), o->end};
      o->bytes.resize(4 + at_once_);
      o->end = false;
      at_once_ = 0;
    }
    return o;
  }
  void clear(sim::Port port) override {
    std::lock_guard lock(m_);
    out_.clear();
    held_.reset();
    inner_->clear(port);
  }

 private:
  std::mutex m_;
  std::size_t at_once_;
  std::map<std::string, std::string> replies_;
  std::string heard_, last_;
  std::optional<sim::Output> held_;
  std::vector<sim::Output> out_;
};

enum class Wire { tcp, serial };

// The hp_length options of the map: none, the one of this run's stand-ins, the other one.
struct MapOrder {
  const char* what;
  std::string option;
};
std::vector<MapOrder> map_orders() {
  const std::string right = msb_lengths() ? "high" : "low", wrong = msb_lengths() ? "low" : "high";
  return {{"the default map", ""},
          {"the right hp_length", "hp_length=" + right},
          {"a wrong hp_length", "hp_length=" + wrong}};
}

class VnaStream : public VnaTest {
 protected:
  void SetUp() override {
    VnaTest::SetUp();
    // The cases make wires of their own: once a run of the stand-ins' order, in process.
    if (!test_support::sim_wire().empty()) GTEST_SKIP() << "runs in process only";
  }
  void TearDown() override {
    platform::visa::reset_sessions();
    if (server) server->stop();
    fs::remove_all(dir);
    VnaTest::TearDown();
  }
  // A simulated analyzer behind a HeldBlockRest, served at GPIB address 16 on a loopback socket
  // or a pseudo-terminal, the map's target with `option`.
  sim::vna::SimVna& serve(const std::string& key, Wire wire, const std::string& option, std::size_t at_once = 0,
                          std::map<std::string, std::string> replies = {}, const sim::Options& options = {}) {
    if (server) server->stop();
    platform::visa::reset_sessions();
    rscr_handle = -1;
    const sim::vna::VnaModel& model = *sim::vna::find_vna_model(key);
    auto analyzer = std::make_shared<sim::vna::SimVna>(model, analyzer_options(model, options));
    inst = std::make_shared<HeldBlockRest>(analyzer, at_once, std::move(replies));
    server = std::make_unique<sim::Server>(inst);
    std::string why, target;
    if (wire == Wire::tcp) {
      const int port = server->listen_tcp(0, sim::Port::gpib, &why);
      EXPECT_GT(port, 0) << why;
      target = "tcp:127.0.0.1:" + std::to_string(port) + (option.empty() ? "" : "?" + option);
    } else {
      const std::string tty = server->open_pty(sim::Port::gpib, &why);
      EXPECT_FALSE(tty.empty()) << why;
      target = "serial:" + tty + "?baud=115200" + (option.empty() ? "" : "&" + option);
    }
    server->start();
    EXPECT_TRUE(platform::visa::use_map_text("GPIB::16 = " + target + "\n", "stream.map"));
    return *analyzer;
  }
  // An identified record whose reads time out after `ms`.
  VnaInstrument open_identified(int type, int ms = 2000) {
    VnaInstrument vna = open(type);
    EXPECT_EQ(GetVnaInfo(&vna), 0);
    EXPECT_EQ(GpibTimeout(vna.handle, ms), 0);
    return vna;
  }
  std::string file(const std::string& name) {
    dir = fs::temp_directory_path() / ("vna_stream_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return (dir / name).string();
  }
  std::unique_ptr<sim::Server> server;
  fs::path dir;
};

const char* wire_name(Wire w) { return w == Wire::tcp ? "tcp" : "serial"; }

// The magnitude in dB the stand-in measures of parameter `s` (0: S11 ... 3: S22) at point k.
double measured_db(const sim::vna::SimVna& analyzer, int s, int k) {
  const std::vector<double> f = analyzer.sweep().frequencies();
  return 20.0 * std::log10(std::abs(analyzer.dut().at(f[static_cast<std::size_t>(k)]).s[s]));
}

}  // namespace

// An 8753's 201-point trace (1608 bytes, 18438 read the other way) read for 100 points, the rest
// of its block coming only after the next query: that query's reply and every later one answer
// their own queries.
TEST_F(VnaStream, ATraceReadInPartLeavesNoReplyBehind) {
  const std::string idn = sim::vna::find_vna_model("8753es")->idn;
  for (const Wire wire : {Wire::tcp, Wire::serial}) {
    for (const MapOrder& order : map_orders()) {
      SCOPED_TRACE(std::string(wire_name(wire)) + ", " + order.what);
      auto& analyzer = serve("8753es", wire, order.option, 1000);
      VnaInstrument vna = open_identified(8753);
      Wrtana(vna.handle, "FORM5");
      Owned<float> part(Getspmem(1, 100));
      ASSERT_EQ(GetOneSparam(&vna, "S21;", part.get(), 100), 0);
      EXPECT_NEAR(part.get()[2 * 99], measured_db(analyzer, 1, 99), 1e-4);
      for (int k = 0; k < 5; ++k) {
        char reply[200];
        ASSERT_EQ(GpibQuery(vna.handle, "test", "*IDN?", reply, sizeof reply), 0) << k;
        EXPECT_EQ(std::string(reply).substr(0, idn.size()), idn) << k;
      }
      Owned<float> whole(Getspmem(1, 201));
      ASSERT_EQ(GetOneSparam(&vna, "S21;", whole.get(), 201), 0);
      EXPECT_NEAR(whole.get()[2 * 200], measured_db(analyzer, 1, 200), 1e-4);
      Owned<float> four(Getspmem(4, 201));
      ASSERT_EQ(MeasureAna(&vna, four.get(), 4, 201), 0);
      for (int s = 0; s < 4; ++s) EXPECT_NEAR(four.get()[2 * (s * 201 + 150)], measured_db(analyzer, s, 150), 1e-4);
      EXPECT_TRUE(popups().empty()) << popups()[0].text;
      CloseVnaHandle(&vna);
    }
  }
}

// An 8510 in a frequency-list sweep of 51 points that says it has 101: the list's block (204
// bytes, 52224 read the other way) is refused by its header, its rest coming after the next
// command; the marker readings after it are the analyzer's.
TEST_F(VnaStream, ARefusedFrequencyListLeavesNoReplyBehind) {
  sim::vna::Sweep segmented;
  segmented.kind = sim::vna::SweepKind::segment;
  segmented.segments = {{1e9, 2e9, 51}};
  const double mhz[] = {1000.0, 1500.0, 2000.0};
  for (const Wire wire : {Wire::tcp, Wire::serial}) {
    for (const MapOrder& order : map_orders()) {
      SCOPED_TRACE(std::string(wire_name(wire)) + ", " + order.what);
      auto& analyzer = serve("8510c", wire, order.option, 100, {{"POIN; OUTPACTI;", "101\n"}});
      analyzer.set_sweep(segmented);
      VnaInstrument vna = open_identified(8510);
      forget();
      double before[3];
      for (int k = 0; k < 3; ++k) before[k] = SetAndReadMarker(&vna, mhz[k]);
      ASSERT_NE(before[0], -999.99);
      int count = 7;
      EXPECT_EQ(GetfreqlistAna(&vna, &count), nullptr);
      EXPECT_EQ(count, 0);
      const Commands refused = {"Frequency list header does not announce 404 bytes\n", "No Frequencies"};
      EXPECT_EQ(popup_texts(), refused);
      for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(SetAndReadMarker(&vna, mhz[k]), before[k]) << k;
      EXPECT_EQ(popup_texts(), refused);
      CloseVnaHandle(&vna);
    }
  }
}

// A kit (290 bytes, 8705 read the other way: both fit what its reader takes) read before any
// block told the session the order, under each map: right, and the replies after it too; under a
// wrong hp_length the read's time-out ends it.
TEST_F(VnaStream, AKitReadFirstComesWholeUnderEveryMap) {
  for (const Wire wire : {Wire::tcp, Wire::serial}) {
    for (const MapOrder& order : map_orders()) {
      SCOPED_TRACE(std::string(wire_name(wire)) + ", " + order.what);
      auto& analyzer = serve("8753es", wire, order.option);
      VnaInstrument vna = open_identified(8753, 200);
      const std::string kit = analyzer.cal_kit(), path = file("first.ck");
      ASSERT_EQ(kit.size(), 290u);
      ASSERT_EQ(SaveCalKitToFile(&vna, path.c_str()), 0) << popup_texts()[0];
      const std::string saved = test_support::slurp(path);
      EXPECT_EQ(saved.substr(saved.size() - 294), analyzer_block(kit));
      Owned<float> trace(Getspmem(1, 201));
      Wrtana(vna.handle, "FORM5");
      ASSERT_EQ(GetOneSparam(&vna, "S11;", trace.get(), 201), 0) << popup_texts()[0];
      EXPECT_NEAR(trace.get()[2 * 7], measured_db(analyzer, 0, 7), 1e-4);
      ASSERT_EQ(SaveCalKitToFile(&vna, path.c_str()), 0) << popup_texts()[0];
      EXPECT_EQ(test_support::slurp(path), saved);
      EXPECT_TRUE(popups().empty());
      CloseVnaHandle(&vna);
    }
  }
}

namespace {

// The order the session takes for a block no reader can tell (a kit read first) on this run's
// wire is the stand-ins' own: the wire's hp_length, else the driver's (low byte first).
bool kit_order_is_the_stand_ins() {
  const char* v = std::getenv("LIBGPIB_VISA_SIM_HP_LENGTH");
  const std::string taken = v && *v && std::string(v) != "either" ? v : "low";
  return taken == (msb_lengths() ? "high" : "low");
}

}  // namespace

// Every block read of the analyzers ends at the block's end, EOI-only or with a line feed after
// it, on every wire: no read waits for its time-out (which would pass on the program clock). A
// kit read before any block told the session the order is the one read that may, on a stream
// whose order taken is not the analyzer's.
TEST_F(VnaTest, EveryBlockReadEndsWithoutATimeOut) {
  using Op = std::function<int(VnaInstrument*, sim::vna::SimVna&)>;
  struct Case {
    const char* what;
    const char* target;
    int type;
    const char* format;  // written first
    Op op;
  };
  const std::string dir = (std::filesystem::temp_directory_path() / ("vna_reads_" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/state";
  auto trace = [](int points) {
    return [points](VnaInstrument* vna, sim::vna::SimVna& analyzer) {
      Owned<float> sp(Getspmem(1, points));
      const int r = GetOneSparam(vna, "S21;", sp.get(), points);
      if (r == 0) {
        EXPECT_NEAR(sp.get()[2 * (points - 1)], measured_db(analyzer, 1, points - 1), 1e-4);
      }
      return r;
    };
  };
  const Op four = [](VnaInstrument* vna, sim::vna::SimVna&) {
    Owned<float> sp(Getspmem(4, 201));
    return MeasureAna(vna, sp.get(), 4, 201);
  };
  const Op learn = [&path](VnaInstrument* vna, sim::vna::SimVna&) {
    return SaveLearnStringToFile(vna, path.c_str(), "learn");
  };
  const Op cal = [&path](VnaInstrument* vna, sim::vna::SimVna&) {
    return SaveBinaryCalToFile(vna, path.c_str(), "cal");
  };
  const Op kit = [&path](VnaInstrument* vna, sim::vna::SimVna&) { return SaveCalKitToFile(vna, path.c_str()); };
  const Op kit_after_a_trace = [&](VnaInstrument* vna, sim::vna::SimVna& analyzer) {
    const int r = trace(201)(vna, analyzer);
    return r != 0 ? r : kit(vna, analyzer);
  };
  const Op list = [](VnaInstrument* vna, sim::vna::SimVna& analyzer) {
    sim::vna::Sweep segmented;
    segmented.kind = sim::vna::SweepKind::segment;
    segmented.segments = {{1e9, 2e9, 51}};
    analyzer.set_sweep(segmented);
    int count = 0;
    Owned<float> f(GetfreqlistAna(vna, &count));
    EXPECT_EQ(count, 51);
    if (count == 51) {
      EXPECT_FLOAT_EQ(f.get()[50], 2e9f);
    }
    return f ? 0 : -1;
  };
  const std::vector<Case> cases = {
      {"a 201-point trace", "8753es", 8753, "FORM5", trace(201)},
      {"a trace with a line feed after it", "8753es?block_lf=1", 8753, "FORM5", trace(201)},
      {"four traces", "8753es", 8753, "FORM5", four},
      {"the 1604-byte learn string", "8753es", 8753, "", learn},
      {"the learn string with a line feed", "8753es?block_lf=1", 8753, "", learn},
      {"twelve calibration arrays", "8753es?cal=CALIFUL2", 8753, "FORM5", cal},
      {"the arrays with line feeds", "8753es?cal=CALIFUL2&block_lf=1", 8753, "FORM5", cal},
      {"the 290-byte kit after a trace", "8753es", 8753, "FORM5", kit_after_a_trace},
      {"the kit with a line feed", "8753es?block_lf=1", 8753, "FORM5", kit_after_a_trace},
      {"an 8510 trace of 51 points", "8510c?points=51", 8510, "FORM2", trace(51)},
      {"of 101 points", "8510c?points=101", 8510, "FORM2", trace(101)},
      {"of 201 points", "8510c", 8510, "FORM2", trace(201)},
      {"of 401 points", "8510c?points=401", 8510, "FORM2", trace(401)},
      {"of 201 points with a line feed", "8510c?block_lf=1", 8510, "FORM2", trace(201)},
      {"the 8510's learn string", "8510c", 8510, "", learn},
      {"the 8510's frequency list", "8510c", 8510, "", list},
      {"the list with a line feed", "8510c?block_lf=1", 8510, "", list},
  };
  auto run = [&](const Case& c) {
    SetUp();
    VnaInstrument vna = identified(c.target, c.type);
    if (*c.format) Wrtana(vna.handle, c.format);
    GpibTimeout(vna.handle, 10000);
    auto& analyzer = *sim::vna::sim_vna_of(inst.get());
    const double before = platform::clock::spent_total();
    EXPECT_EQ(c.op(&vna, analyzer), 0);
    EXPECT_TRUE(popups().empty()) << popups()[0].text;
    return platform::clock::spent_total() - before;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " of " + c.target);
    EXPECT_LT(run(c), 1.0);
  }
  // The kit first: the order taken decides; a wrong one ends it at the read's time-out, whole.
  const Case first = {"the kit first", "8753es", 8753, "", kit};
  const bool waits = test_support::over_the_wire() && !kit_order_is_the_stand_ins();
  const double spent = run(first);
  if (waits) {
    EXPECT_GE(spent, 10.0);
  } else {
    EXPECT_LT(spent, 1.0);
  }
  const std::string saved = test_support::slurp(path);
  EXPECT_EQ(saved.substr(saved.size() - 294), analyzer_block(sim::vna::sim_vna_of(inst.get())->cal_kit()));
  std::filesystem::remove_all(dir);
}
