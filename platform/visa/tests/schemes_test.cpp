// Sessions open through the opener registered for their target's scheme.
#include <gtest/gtest.h>

#include <string>

#include "transport.h"
#include "visa.h"
#include "visa_map.h"

namespace pv = platform::visa;

namespace {

// Takes every write, answers each read with what it was told to.
class CannedTransport : public pv::Transport {
 public:
  // Holds the bytes that each read hands back.
  explicit CannedTransport(std::string reply) : reply_(std::move(reply)) {}
  // Reports every byte as written and drops them, so any write succeeds.
  ViStatus write(std::string_view bytes, bool, std::size_t* written, const pv::IoSettings&) override {
    *written = bytes.size();
    return VI_SUCCESS;
  }
  // Queues the whole reply as one chunk marked END, so each read ends at the reply's end whatever
  // the count allows.
  ViStatus read(std::deque<pv::Chunk>& in, std::size_t, ViUInt32, const pv::IoSettings&) override {
    in.push_back(pv::Chunk{reply_, true});
    return VI_SUCCESS;
  }
  ViStatus clear() override { return VI_SUCCESS; }

 private:
  std::string reply_;
};

// Puts a scheme's opener back when the test ends.
class SchemeOpeners : public ::testing::Test {
 protected:
  // Saves the current sim and tcp openers, which may be empty, before the test replaces them.
  void SetUp() override {
    for (const char* s : {"sim", "tcp"}) saved_.emplace_back(s, pv::scheme_opener(s));
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  // Closes the resource manager before putting the openers back, empty ones included. It then
  // reloads so the test's map goes away.
  void TearDown() override {
    viClose(rm);
    for (auto& [s, o] : saved_) pv::register_scheme(s, o);
    pv::reload();
  }
  // Returns the text viStatusDesc gives for st on this resource manager, which carries the detail
  // of the last failure with that status.
  std::string detail(ViStatus st) {
    char desc[VI_FIND_BUFLEN];
    viStatusDesc(rm, st, desc);
    return desc;
  }
  ViSession rm = VI_NULL;
  std::vector<std::pair<std::string, pv::Opener>> saved_;
};

}  // namespace

// The opener receives the resource in canonical form and the target already split into host and
// port.
TEST_F(SchemeOpeners, TheTargetsSchemeChoosesTheOpener) {
  std::string seen_resource, seen_host;
  int seen_port = 0;
  pv::register_scheme("tcp", [&](const pv::Resource& r, const pv::Target& t, const pv::IoSettings&) {
    seen_resource = pv::canonical(r);
    seen_host = t.host;
    seen_port = t.port;
    pv::Opened o;
    o.transport = std::make_unique<CannedTransport>("canned\n");
    return o;
  });
  // The map line has no secondary or class, yet it serves GPIB::9::INSTR.
  ASSERT_TRUE(pv::use_map_text("GPIB::9 = tcp:gateway:1234\n", "t.map"));
  ViSession vi = VI_NULL;
  ASSERT_EQ(viOpen(rm, "GPIB::9::INSTR", VI_NO_LOCK, 0, &vi), VI_SUCCESS);
  EXPECT_EQ(seen_resource, "GPIB0::9::INSTR");
  EXPECT_EQ(seen_host, "gateway");
  EXPECT_EQ(seen_port, 1234);
  char buf[32];
  ViUInt32 n = 0;
  // The canned reply carries END, so the read ends with VI_SUCCESS rather than at the count.
  EXPECT_EQ(viRead(vi, buf, sizeof buf, &n), VI_SUCCESS);
  EXPECT_EQ(std::string(buf, n), "canned\n");
  viClose(vi);

  // A refusal: the opener's status and detail reach the caller, with the resource and target.
  pv::register_scheme("tcp", [](const pv::Resource&, const pv::Target&, const pv::IoSettings&) {
    pv::Opened o;
    o.status = VI_ERROR_RSRC_BUSY;
    o.detail = "port taken";
    return o;
  });
  EXPECT_EQ(viOpen(rm, "GPIB::9::INSTR", VI_NO_LOCK, 0, &vi), VI_ERROR_RSRC_BUSY);
  // The description joins the canonical resource, the target text in parentheses and the opener's
  // detail.
  EXPECT_NE(detail(VI_ERROR_RSRC_BUSY).find("GPIB0::9::INSTR (tcp:gateway:1234): port taken"), std::string::npos)
      << detail(VI_ERROR_RSRC_BUSY);
}

TEST_F(SchemeOpeners, SimTargetsWithoutTheSimulatedBenchAreNotFound) {
  // Registering nullptr removes the sim opener, after which scheme_opener yields an empty opener.
  pv::register_scheme("sim", nullptr);
  EXPECT_FALSE(pv::scheme_opener("sim"));
  // The map still takes sim targets, with their rules.
  ASSERT_TRUE(pv::use_map_text("GPIB::5 = sim:echo?mode=x\n", "t.map"));
  std::string why;
  // A sim target that names no device is still refused.
  EXPECT_FALSE(pv::parse_map("GPIB::5 = sim:\n", "t.map", &why));
  ViSession vi = VI_NULL;
  // A scheme with no opener makes viOpen report not found and leaves vi at VI_NULL.
  EXPECT_EQ(viOpen(rm, "GPIB::5::INSTR", VI_NO_LOCK, 0, &vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(vi, VI_NULL);
  EXPECT_NE(detail(VI_ERROR_RSRC_NFOUND).find("GPIB0::5::INSTR (sim:echo?mode=x): no simulated bench is installed"),
            std::string::npos)
      << detail(VI_ERROR_RSRC_NFOUND);
  // The built-in schemes are there whatever was registered.
  for (const char* s : {"tcp", "serial", "usbtmc", "gpib"}) EXPECT_TRUE(pv::scheme_opener(s)) << s;
}
