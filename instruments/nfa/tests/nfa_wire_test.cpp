// Learn strings through a GPIB-LAN gateway (a line-framed socket): the "*LRN?" reply, a block
// after "SYST:SET " with line feeds in its data, arrives whole and leaves the stream in step; a
// learn string without line-feed bytes also goes back (one with them cannot: it goes out as raw
// bytes after "SYST:SET ", and a line-framed stream ends the message at its first line feed).
#include "nfa_fixture.h"
#include "test_files.h"
#include "wire.h"

TEST_F(NfaTest, ALearnStringOverTheWireArrivesWholeAndGoesBack) {
  test_support::OverTcp wire;
  struct Case {
    const char* target;
    bool line_feeds;
  };
  for (const Case& c : {Case{"n8975a?lrn_bytes=12000", true}, Case{"n8975a?lrn_bytes=12000&lrn_lf=0", false}}) {
    SCOPED_TRACE(c.target);
    SetUp();
    NFAInstrument nfa = identified(c.target);
    ASSERT_EQ(SetFrequencyNFA(&nfa, 1, 100, 2000, 21, 0, 0), 0);
    ASSERT_EQ(SetAveragingNFA(&nfa, 4, 1, 1), 0);
    const sim::nfa::Settings before = analyzer().settings();
    const std::string data = analyzer().learn_data();
    ASSERT_EQ(data.find('\n') != std::string::npos, c.line_feeds);
    const std::string path = (dir / "state.nfa").string();
    ASSERT_EQ(StoreStateToFileNFA(&nfa, path.c_str(), "over the wire", ""), 0) << popup_text();
    const std::string bytes = file_bytes(path);
    ASSERT_GE(bytes.size(), 12000u);
    EXPECT_EQ(bytes.substr(bytes.size() - 12000), "SYST:SET #511983" + data + "\n");
    // The next query gets its own reply.
    char reply[300];
    ASSERT_EQ(GpibQuery(nfa.handle, "test:", "*IDN?", reply, sizeof reply), 0);
    EXPECT_NE(std::string(reply).find("N8975A"), std::string::npos) << reply;
    if (!c.line_feeds) {
      ASSERT_EQ(PresetNFA(&nfa), 0);
      ASSERT_NE(analyzer().settings(), before);
      char l[5][300];
      ASSERT_EQ(LoadStateFromFileNFA(&nfa, path.c_str(), l[0], l[1], l[2], l[3], l[4], 300), 0) << popup_text();
      EXPECT_STREQ(l[0], "over the wire");
      EXPECT_EQ(analyzer().settings(), before);
    }
    EXPECT_TRUE(rejected().empty());
    EXPECT_TRUE(popups().empty()) << popup_text();
  }
}
