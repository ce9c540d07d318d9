// The analyzers behind a GPIB-LAN gateway (a line-framed TCP stream): "#A" blocks whose two
// length bytes differ cross it whole in both directions, whole or in pieces, and no reply is left
// behind to meet the next block read.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "piece_gateway.h"
#include "server.h"
#include "test_files.h"
#include "wire.h"
#include "visa_map.h"
#include "vna_fixture.h"

namespace fs = std::filesystem;

namespace {

class VnaGateway : public VnaTest {
 protected:
  void TearDown() override {
    platform::visa::reset_sessions();
    if (server) server->stop();
    fs::remove_all(dir);
    VnaTest::TearDown();
  }
  // A simulated analyzer served on a loopback socket at GPIB address 16, its replies in pieces
  // when this run's are (LIBGPIB_VISA_SIM_PIECES) or `pieces` says so.
  sim::vna::SimVna& serve(const std::string& key, const sim::Options& options = {},
                          std::optional<sim::Pieces> pieces = std::nullopt) {
    if (server) server->stop();
    platform::visa::reset_sessions();
    rscr_handle = -1;  // the resource manager went with the sessions
    const sim::vna::VnaModel& model = *sim::vna::find_vna_model(key);
    auto analyzer = std::make_shared<sim::vna::SimVna>(model, analyzer_options(model, options));
    inst = analyzer;
    server = std::make_unique<sim::Server>(analyzer);
    std::string why;
    sim::Pieces run;
    if (!pieces && !test_support::sim_pieces().empty() && sim::parse_pieces(test_support::sim_pieces(), &run, &why))
      pieces = run;
    if (pieces) server->set_pieces(*pieces);
    const int port = server->listen_tcp(0, sim::Port::gpib, &why);
    EXPECT_GT(port, 0) << why;
    server->start();
    EXPECT_TRUE(platform::visa::use_map_text(
        "GPIB::16 = tcp:127.0.0.1:" + std::to_string(port) + wire_hp_length() + "\n", "gw.map"));
    return *analyzer;
  }
  std::string file(const std::string& name) {
    dir = fs::temp_directory_path() / ("vna_gateway_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return (dir / name).string();
  }
  // An identified record.
  VnaInstrument open_identified(int type) {
    VnaInstrument vna = open(type);
    EXPECT_EQ(GetVnaInfo(&vna), 0);
    return vna;
  }
  // One whose reads time out soon: a kit is read past its block's end (at most 10000 bytes), and
  // its two length bytes read as two lengths that both fit (290 and 8705): nothing on a
  // line-framed stream that is not told the order ends it before the read's time-out.
  VnaInstrument open_briefly(int type) {
    VnaInstrument vna = open_identified(type);
    EXPECT_EQ(GpibTimeout(vna.handle, kBriefMs), 0);
    return vna;
  }
  static constexpr int kBriefMs = 300;
  std::unique_ptr<sim::Server> server;
  fs::path dir;
};

}  // namespace

TEST_F(VnaGateway, LearnStringsOf1604BytesCrossBothWays) {
  for (const auto& [key, type] : {std::pair<const char*, int>{"8753es", 8753}, {"8510c", 8510}}) {
    SCOPED_TRACE(key);
    auto& analyzer = serve(key);
    // Of 1604 and 17414 only the first fits the read: the block is that one, and its message
    // ends at its last byte (END only, no line feed after it).
    VnaInstrument vna = open_identified(type);
    const std::string learn = analyzer.learn_string();
    ASSERT_EQ(learn.size(), 1604u);
    const std::string path = file(std::string(key) + ".lrn");
    // Analyzer to host: the reply's framing takes 1604 bytes (0x0644), not 0x4406, whichever
    // order the two bytes come in.
    ASSERT_EQ(SaveLearnStringToFile(&vna, path.c_str(), key), 0);
    const std::string saved = test_support::slurp(path);
    EXPECT_EQ(saved.substr(saved.size() - 1608), analyzer_block(learn));
    EXPECT_EQ(saved.substr(saved.size() - 1608, 4),
              msb_lengths() ? std::string("#A\x06\x44", 4) : std::string("#A\x44\x06", 4));

    // Host to analyzer: the stand-in takes the block apart by the same two bytes.
    analyzer.set_learn_string("something else");
    char description[VNA_DESCRIPTION_LEN];
    ASSERT_EQ(RecallLearnStringFromFile(&vna, path.c_str(), description), 0);
    EXPECT_STREQ(description, key);
    // The next exchange (the 8510's recall waits for nothing) finds the stream in step, and the
    // analyzer holding the recalled bytes.
    ASSERT_EQ(SaveLearnStringToFile(&vna, path.c_str(), "again"), 0);
    EXPECT_EQ(analyzer.learn_string(), learn);
    EXPECT_EQ(test_support::slurp(path).substr(test_support::slurp(path).size() - 1608), analyzer_block(learn));
    EXPECT_TRUE(analyzer.unknown_commands().empty()) << analyzer.unknown_commands()[0];
    EXPECT_TRUE(popups().empty());
    CloseVnaHandle(&vna);
  }
}

TEST_F(VnaGateway, MeasurementsLeaveNoReplyBehind) {
  struct Case {
    const char* key;
    sim::Options options;
    int type;
    bool single;
  };
  const Case cases[] = {{"8753es", {{"avg", "1"}, {"factor", "16"}, {"points", "101"}}, 8753, true},
                        {"e8364b", {{"points", "101"}}, 836, false},
                        {"8722es", {{"points", "101"}}, 8722, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto& analyzer = serve(c.key, c.options);
    VnaInstrument vna = open(c.type);
    ASSERT_EQ(GetVnaInfo(&vna), 0);
    Owned<float> sp(Getspmem(4, 101));
    // Twice: a reply left unread by the first would meet the second's block header.
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(c.single ? MeasureAnaSingleParam(&vna, sp.get(), "S21;", 101) : MeasureAna(&vna, sp.get(), 4, 101), 0)
          << "round " << round;
    }
    const std::vector<double> f = analyzer.sweep().frequencies();
    const int d = c.single ? 0 : 3;
    const int param = c.single ? 1 : 3;
    const double db = 20.0 * std::log10(std::abs(analyzer.dut().at(f[50]).s[param]));
    EXPECT_NEAR(sp.get()[2 * (d * 101 + 50)], db, 1e-4);
    EXPECT_TRUE(popups().empty());
    CloseVnaHandle(&vna);
  }
}

TEST_F(VnaGateway, CalibrationArraysThenTheKitSaveAndRecallInStep) {
  // OUTPCALC arrays come with no line feed after their blocks: each read by its size must meet
  // the next array's header, whatever bytes the arrays hold.
  struct Case {
    const char* cal;
    std::size_t arrays;
  };
  auto said = [] { return popups().empty() ? std::string() : popups()[0].text; };
  for (const Case& c : {Case{"CALIS221", 3}, Case{"CALIFUL2", 12}}) {
    SCOPED_TRACE(c.cal);
    auto& analyzer = serve("8753es", {{"points", "201"}, {"cal", c.cal}});
    VnaInstrument vna = open_briefly(8753);
    const sim::vna::Calibration cal = analyzer.calibration();
    ASSERT_EQ(cal.arrays.size(), c.arrays);
    const std::string kit = analyzer.cal_kit();
    const std::string cal_file = file("two-port.cal"), kit_file = file("kit.ck");
    ASSERT_EQ(SaveBinaryCalToFile(&vna, cal_file.c_str(), "ports 1 and 2"), 0) << said();
    ASSERT_EQ(SaveCalKitToFile(&vna, kit_file.c_str()), 0) << said();
    const std::string saved = test_support::slurp(kit_file);
    EXPECT_EQ(saved.substr(saved.size() - kit.size() - 4), analyzer_block(kit));

    // Back into the analyzer after both were changed.
    analyzer.set_cal_kit("other");
    char description[VNA_DESCRIPTION_LEN];
    ASSERT_EQ(RecallBinaryCalFromFile(&vna, cal_file.c_str(), description), 0) << said();
    EXPECT_STREQ(description, "ports 1 and 2");
    ASSERT_EQ(RecallCalKitFromFile(&vna, kit_file.c_str(), description), 0) << said();
    EXPECT_EQ(analyzer.calibration().type, c.cal);
    EXPECT_EQ(analyzer.calibration().arrays, cal.arrays);
    EXPECT_EQ(analyzer.cal_kit(), kit);
    EXPECT_TRUE(analyzer.unknown_commands().empty()) << analyzer.unknown_commands()[0];
    EXPECT_TRUE(popups().empty());
    CloseVnaHandle(&vna);
  }
}

TEST_F(VnaGateway, CalibrationArraysInPiecesStayInStep) {
  // The arrays (201 points: 1206 bytes, 0x04B6, 46596 the other way) with nothing after their
  // blocks, cut anywhere with pauses: each read by its size, the next command's reply its own.
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    auto& analyzer = serve("8753es", {{"points", "201"}, {"cal", "CALIFUL2"}}, sim::Pieces{seed, 200});
    VnaInstrument vna = open_identified(8753);
    const sim::vna::Calibration cal = analyzer.calibration();
    const std::string cal_file = file("pieces.cal");
    ASSERT_EQ(SaveBinaryCalToFile(&vna, cal_file.c_str(), "in pieces"), 0) << popup_texts()[0];
    analyzer.set_calibration("CALIRESP", 201);
    char description[VNA_DESCRIPTION_LEN];
    ASSERT_EQ(RecallBinaryCalFromFile(&vna, cal_file.c_str(), description), 0);
    EXPECT_EQ(analyzer.calibration().arrays, cal.arrays);
    EXPECT_TRUE(popups().empty());
    CloseVnaHandle(&vna);
  }
}

namespace {

// An 8510 trace of `points` points, the floats most significant byte first, its length high
// byte first, data byte `at` set to `c`.
std::string hp8510_trace(int points, std::size_t at, char c) {
  std::string data;
  for (int k = 0; k < 2 * points; ++k) {
    const float v = k % 2 == 0 ? 0.5f + 1e-4f * static_cast<float>(k) : -0.25f;
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    for (int j = 3; j >= 0; --j) data += static_cast<char>(b[j]);
  }
  data[at] = c;
  return sim::vna::hp_block(data, true);
}

// The magnitude in dB of point k of such a trace, from its bytes.
double trace_db(const std::string& block, int k) {
  float v[2];
  for (int j = 0; j < 2; ++j) {
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) b[3 - i] = static_cast<unsigned char>(block[4 + 8 * static_cast<std::size_t>(k) + 4 * j + i]);
    std::memcpy(&v[j], b, 4);
  }
  return 20.0 * std::log10(std::hypot(static_cast<double>(v[0]), static_cast<double>(v[1])));
}

}  // namespace

// The 8510's 801- and 1601-point traces (6408 = 0x1908 bytes, high byte first, 2073 read the
// other way; 12808 = 0x3208, 2098) through a gateway that passes them in two pieces with a pause,
// where the data byte at the shorter reading's end is a line feed, comma or semicolon: cut at
// 3000 and at every point near the shorter reading, the trace comes whole.
TEST_F(VnaGateway, An8510TraceInTwoPiecesComesWhole) {
  for (const int points : {801, 1601}) {
    const std::size_t shorter = points == 801 ? 2073 : 2098;
    for (const char c : {'\n', ',', ';'}) {
      const std::string reply = hp8510_trace(points, shorter, c) + "\n";
      for (std::size_t at = 4 + shorter - 2; at <= 4 + shorter + 3; ++at) {
        for (const std::size_t cut : {std::size_t{3000}, at}) {
          if (cut == 3000 && at != 4 + shorter - 2) continue;
          SCOPED_TRACE(std::to_string(points) + " points, byte " + std::to_string(static_cast<int>(c)) + ", cut at " +
                       std::to_string(cut));
          test_support::PieceGateway gw({{"WAIT;OUTPDATA;", {reply, {cut}, std::chrono::microseconds(1000)}}});
          platform::visa::reset_sessions();
          rscr_handle = -1;
          ASSERT_TRUE(platform::visa::use_map_text(
              "GPIB::16 = tcp:127.0.0.1:" + std::to_string(gw.port()) + wire_hp_length() + "\n", "gw.map"));
          VnaInstrument vna = open(8510);
          Owned<float> sp(Getspmem(1, points));
          ASSERT_EQ(GetOneSparam(&vna, "S21;", sp.get(), points), 0) << popup_texts()[0];
          EXPECT_NEAR(sp.get()[2 * (points - 1)], trace_db(reply, points - 1), 1e-3);
          const int k = static_cast<int>(shorter / 8);
          EXPECT_NEAR(sp.get()[2 * k], trace_db(reply, k), 1e-3);
          EXPECT_EQ(gw.heard(), (std::vector<std::string>{"S21;", "WAIT;OUTPDATA;"}));
          CloseVnaHandle(&vna);
        }
      }
    }
  }
  platform::visa::reset_sessions();
  rscr_handle = -1;
}
