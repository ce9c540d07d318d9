// Screen images into host files: the block read, its refusals, and the file written whole.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "faults.h"
#include "gpib_bench_test.h"
#include "screen_image.h"
#include "sim_screen.h"
#include "sim_tempctrl.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// The screen stand-in at GPIB address 5.
class ScreenTest : public test_support::GpibBenchTest {
 protected:
  ScreenTest() : GpibBenchTest(5, "screen.map") {}
  void SetUp() override {
    GpibBenchTest::SetUp();
    sim::tempctrl::register_devices();
    dir = fs::temp_directory_path() / ("screen_image_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / "screen.img").string();
  }
  void TearDown() override {
    fs::remove_all(dir);
    GpibBenchTest::TearDown();
  }
  ViSession session() {
    ViSession s = 0;
    EXPECT_EQ(OpenVisaInstr(IO_TYPE_GPIB, address_, "", "", "", nullptr, &s), 0);
    return s;
  }
  sim::tempctrl::ScreenInstrument& screen(const std::string& target = "screen") {
    return *sim::tempctrl::screen_of(use(target).get());
  }
  // The files in the directory: the image and nothing half-written beside it.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }
  fs::path dir;
  std::string path;
};

}  // namespace

TEST_F(ScreenTest, EachFormatArrivesInTheHostFileByteForByte) {
  struct Case {
    int format;
    const char* name;
    const char* target;
  };
  const Case cases[] = {
      {SCREEN_IMAGE_BMP, "BMP", "screen"},
      {SCREEN_IMAGE_GIF, "GIF", "screen"},
      {SCREEN_IMAGE_JPG, "JPG", "screen"},
      {SCREEN_IMAGE_BMP, "BMP", "screen?width=200&height=120"},  // 72054 bytes: more than one read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.target);
    SetUp();
    auto& s = screen(c.target);
    ASSERT_EQ(SaveScreenImageAgilent(session(), c.format, path.c_str()), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{std::string("DISPlay:DATA? ") + c.name});
    const std::string image = s.image(c.name);
    EXPECT_EQ(test_support::slurp(path), image);
    EXPECT_EQ(files(), std::vector<std::string>{"screen.img"});
    EXPECT_TRUE(popups().empty());
  }
}

TEST_F(ScreenTest, BadBlocksFailAndLeaveTheOldFile) {
  struct Case {
    const char* reply;
    const char* popup;  // nullptr: none
  };
  const Case cases[] = {
      {"BM...", "SaveScreenImageAgilent: Unknown header read from instrument.\n"},
      {"#0BM...", nullptr},  // indefinite length
      {"#3000", nullptr},
      {"#2x9", nullptr},
      {"#5123", nullptr},       // the size digits cut short
      {"#220BM", nullptr},      // fewer bytes than the size
      {"#9999999999", "SaveScreenImageAgilent: Image of 999999999 bytes is larger than the 67108864 bytes taken.\n"},
      {"#867108865", "SaveScreenImageAgilent: Image of 67108865 bytes is larger than the 67108864 bytes taken.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    SetUp();
    { std::ofstream(path) << "old picture"; }
    scripted({{"DISPlay:DATA? BMP", c.reply}});
    EXPECT_EQ(SaveScreenImageAgilent(session(), SCREEN_IMAGE_BMP, path.c_str()), -1);
    EXPECT_EQ(test_support::slurp(path), "old picture");
    EXPECT_EQ(files(), std::vector<std::string>{"screen.img"});
    if (c.popup) {
      ASSERT_EQ(popups().size(), 1u);
      EXPECT_EQ(popups()[0].title, "Error");
      EXPECT_EQ(popups()[0].text, c.popup);
    } else {
      EXPECT_TRUE(popups().empty());
    }
  }

  // A block the instrument cuts short (END in the middle of the image): no file at all.
  SetUp();
  auto faulty = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument("screen"));
  attach("faulty", faulty);
  faulty->inject(sim::Fault::short_block);
  EXPECT_EQ(SaveScreenImageAgilent(session(), SCREEN_IMAGE_GIF, path.c_str()), -1);
  EXPECT_TRUE(files().empty());
  // A silent instrument fails at the session's time-out.
  faulty->inject(sim::Fault::silent);
  EXPECT_EQ(SaveScreenImageAgilent(session(), SCREEN_IMAGE_GIF, path.c_str()), -1);
  EXPECT_TRUE(files().empty());
}

TEST_F(ScreenTest, FormatsOutsideTheTableAndUnwritablePathsSendNothing) {
  screen();
  const ViSession s = session();
  for (int format : {-1, 3}) {
    forget();
    EXPECT_EQ(SaveScreenImageAgilent(s, format, path.c_str()), -1);
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(popups()[0].text, "SaveScreenImageAgilent: Unknown image format - '" + std::to_string(format) + "'.\n");
  }
  forget();
  const std::string nowhere = (dir / "missing" / "x.bmp").string();
  EXPECT_EQ(SaveScreenImageAgilent(s, SCREEN_IMAGE_BMP, nowhere.c_str()), -1);
  EXPECT_TRUE(sent().empty());
  const std::string unable = "SaveScreenImageAgilent: unable to open power sensor file '" + nowhere + "'\n";
  EXPECT_EQ(std::string(buf), unable);
  EXPECT_TRUE(popups().empty()) << "the text is the caller's to show";
  // A path longer than buf: the text is cut to fit.
  const std::string deep = (dir / std::string(400, 'd') / "x.bmp").string();
  EXPECT_EQ(SaveScreenImageAgilent(s, SCREEN_IMAGE_BMP, deep.c_str()), -1);
  EXPECT_EQ(std::string(buf).size(), sizeof buf - 1);
}

namespace {

// Files of this process hold at most `bytes` while it lives, as on a disk that is full then.
class DiskFullAfter {
 public:
  explicit DiskFullAfter(rlim_t bytes) : handler_(::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    struct rlimit limit = before_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~DiskFullAfter() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, handler_);
  }

 private:
  struct rlimit before_ {};
  sighandler_t handler_;
};

}  // namespace

TEST_F(ScreenTest, AFullDiskIsShownAndKeepsTheOldFile) {
  // The disk fills up after 1000 bytes of the 72054-byte image.
  screen("screen?width=200&height=120");
  { std::ofstream(path) << "old picture"; }
  int r = 0;
  {
    DiskFullAfter full(1000);
    r = SaveScreenImageAgilent(session(), SCREEN_IMAGE_BMP, path.c_str());
  }
  EXPECT_EQ(r, -1);
  ASSERT_EQ(popups().size(), 1u);
  EXPECT_EQ(popups()[0].title, "Error");
  EXPECT_EQ(popups()[0].text, "SaveScreenImageAgilent: unable to write screen image file '" + path + "'\n");
  EXPECT_EQ(test_support::slurp(path), "old picture");
  EXPECT_EQ(files(), std::vector<std::string>{"screen.img"});
}

TEST_F(ScreenTest, ALaterSaveRemovesWhatKilledSavesOfTheFileLeft) {
  // A process that wrote a new file beside the image and was killed before it was renamed: its
  // number is pid_max, which no process has.
  long gone = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> gone;
  ASSERT_GT(gone, 0);
  const std::string stale = "screen.img.~new" + std::to_string(gone) + "_0";
  const std::string ours = "screen.img.~new" + std::to_string(::getpid()) + "_999";  // a live writer's
  const std::string other = "other.img.~new" + std::to_string(gone) + "_0";          // another file's
  for (const std::string& name : {stale, ours, other, std::string("screen.img.~newx_0")})
    std::ofstream(dir / name) << "half an image";
  screen();
  ASSERT_EQ(SaveScreenImageAgilent(session(), SCREEN_IMAGE_GIF, path.c_str()), 0);
  std::vector<std::string> left = files();
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {other, "screen.img", ours, "screen.img.~newx_0"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

TEST_F(ScreenTest, TheInstrumentFileRoundTripRestoresTheDisplay) {
  auto& s = screen();
  ASSERT_EQ(SaveScreenImageAgilent2(session(), 0, path.c_str()), 0);
  const std::vector<std::string> expected = {":DISPlay:IMAGe INVert", "MMEM:STOR:IMAG \"f:\\jnkfile.bmp\"",
                                             "MMEM:DATA? \"f:\\jnkfile.bmp\"", ":DISPlay:IMAGe NORMal"};
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(platform::clock::waits(), std::vector<double>{0.1});
  const auto stored = s.files();
  ASSERT_EQ(stored.count("f:\\jnkfile.bmp"), 1u);
  EXPECT_EQ(test_support::slurp(path), stored.at("f:\\jnkfile.bmp"));
  EXPECT_NE(stored.at("f:\\jnkfile.bmp"), s.image("BMP"));  // the stored screen was inverted
  EXPECT_FALSE(s.inverted());

  // Every way out after the inversion puts the normal display back.
  struct Case {
    const char* what;
    sim::Fault fault;
    bool bad_path;
  };
  const Case cases[] = {
      {"short block", sim::Fault::short_block, false},
      {"unwritable path", sim::Fault::none, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    auto faulty = std::make_shared<sim::FaultyInstrument>(sim::bench().instrument("screen"));
    attach("faulty", faulty);
    if (c.fault != sim::Fault::none) faulty->inject(c.fault);
    const std::string p = c.bad_path ? (dir / "missing" / "x.bmp").string() : path;
    EXPECT_EQ(SaveScreenImageAgilent2(session(), 0, p.c_str()), -1);
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(sent().back(), ":DISPlay:IMAGe NORMal");
    EXPECT_FALSE(sim::tempctrl::screen_of(faulty.get())->inverted());
    if (c.bad_path) {
      EXPECT_EQ(std::string(buf), "SaveScreenImageAgilent2: unable to open power sensor file '" + p + "'\n");
      EXPECT_TRUE(popups().empty());
    }
  }
  // A missing instrument file: no answer, then the normal display.
  SetUp();
  scripted({});
  EXPECT_EQ(SaveScreenImageAgilent2(session(), 0, path.c_str()), -1);
  EXPECT_EQ(sent().back(), ":DISPlay:IMAGe NORMal");
}
