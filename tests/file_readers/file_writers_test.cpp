// Every writer that replaces a file whole, with something other than a plain file in its file's
// place. Through a symbolic link (a chain of them too) the file the link names gets the new
// contents and the link stays a link; a link that names nothing yet creates that file. A FIFO, a
// device or a socket is refused and left as it was, with the writer's own popup (naming what is
// there where the writer gives its reason), and so are a loop of links and a link to a folder.
// Each case runs guarded in a child process, so a writer that would open the FIFO and wait fails
// its case instead of hanging the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixed_clock.h"
#include "genutil_datafile.h"
#include "genutil_station.h"
#include "genutil_transfer.h"
#include "gpib_bench_test.h"
#include "libgpib_visa.h"
#include "odd_files.h"
#include "sim_nfa.h"
#include "sim_tempctrl.h"
#include "sim_vna.h"
#include "test_files.h"
#include "toolbox.h"
#include "ui_testing.h"
#include "userint.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;
using test_support::OddKind;

namespace {

// The names in a folder (none when it is not there).
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string shown_popups() {
  std::string out;
  for (const auto& p : ui::popup_log()) out += p.title + ": " + p.text + "\n";
  return out;
}

// How a writer shows a refusal of its file.
enum class Shows {
  popup,             // a popup
  popup_and_reason,  // a popup that quotes what is there
  own_way,           // as its own rules say (the screen images put the text in buf)
  warning_and_skip,  // a warning; the run goes on (0) without it, writing nothing there
};

struct Writer {
  const char* name;
  std::function<fs::path()> place;  // where the writer puts its file (after the writer's set-up)
  std::function<int()> run;         // writes it: 0 when it says it did
  Shows shows;
};

// What is put in the writer's file's place.
enum class Place { link_chain, dangling_link, link_loop, link_to_folder, fifo, device, socket };

// The bench's stand-ins at GPIB address 16; drive C, the share (a copy of the example share) and
// a folder elsewhere, in a temporary directory; the clock fixed.
class FileWriters : public test_support::GpibBenchTest {
 protected:
  FileWriters() : GpibBenchTest(16, "writers.map") {}
  void SetUp() override {
    GpibBenchTest::SetUp();
    sim::nfa::register_devices();
    sim::vna::register_devices();
    sim::tempctrl::register_devices();
    dir = fs::temp_directory_path() / ("file_writers_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    setenv("RF_STATION_ROOT", dir.c_str(), 1);
    setenv("RF_STATION_DRIVE_C", (dir / "drive_c").c_str(), 1);
    setenv("RF_STATION_UNC_ROOT", (dir / "unc").c_str(), 1);
    unsetenv("RF_STATION_SHARE");
  }
  void TearDown() override {
    fs::remove_all(dir);
    unsetenv("RF_STATION_ROOT");
    unsetenv("RF_STATION_DRIVE_C");
    unsetenv("RF_STATION_UNC_ROOT");
    GpibBenchTest::TearDown();
  }
  void fresh() {
    fs::remove_all(dir);
    fs::create_directories(dir / "drive_c" / "Data");
    fs::create_directories(dir / "elsewhere");
    fs::copy(test_support::kFixtureShare, dir / "unc", fs::copy_options::recursive);
    fs::create_directories(share() / "production");
    fs::create_directories(share() / "archive");
    ui::testing::reset();
  }
  fs::path share() const { return dir / "unc" / "testserver" / "station"; }
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  ViSession session() {
    ViSession s = 0;
    EXPECT_EQ(OpenVisaInstr(IO_TYPE_GPIB, address_, "", "", "", nullptr, &s), 0);
    return s;
  }
  VnaInstrument vna_8753(const std::string& target) {
    use(target);
    VnaInstrument vna{};
    vna.type = 8753;
    vna.address = address_;
    EXPECT_EQ(GetVnaHandle(&vna), 0);
    EXPECT_EQ(GetVnaInfo(&vna), 0);
    return vna;
  }

  test_support::FixedClock clock{2026, 12, 16, 14, 3, 5};
  fs::path dir;
};

TEST_F(FileWriters, EachReplacesTheFileALinkNamesAndRefusesWhatIsNoFile) {
  const fs::path data = dir / "drive_c" / "Data";
  const fs::path state = data / "state.bin";
  const Writer writers[] = {
      {"the yield file (an ini file)", [&] { return share() / "yield" / "remote_yield.ini"; },
       [] {
         SaveYield("PN1", "lot 7", "tester", 10, 9, 8);
         return ui::popup_log().empty() ? 0 : -1;
       },
       Shows::popup},
      {"the backup of a data file written over", [&] {
         write(data / "out.dat", "the data file");
         return data / "out.bkp";
       },
       [] {
         ui::queue_answer("Select Output File Name", "C:\\Data\\out.dat");
         ui::queue_answer("Info", "Overwrite");
         char path[MAX_PATHNAME_LEN] = "";
         int append = 0;
         std::FILE* f = OpenDataFileAppendOption(path, &append);
         CloseDataFile(f);
         return f ? 0 : -1;
       },
       Shows::popup},
      {"the transfer's copy in the production database", [&] {
         write(data / "run1.hdp", "PN123;batch\n");
         SetRandomSeed(0);  // the prefix the run draws: the fixed clock seeds it
         return share() / "production" / (std::to_string(static_cast<int>(Random(0.0, 9999.0))) + "_run1.hdp");
       },
       [] {
         ui::queue_answer("select files", "C:\\Data\\run1.hdp");
         return TransferDataFiles();
       },
       Shows::warning_and_skip},  // it replaces nothing: what is there, or leads elsewhere, stays
      {"an NFA state file", [&] { return state; },
       [&] {
         use("n8975a");
         NFAInstrument nfa{};
         nfa.type = 897;
         nfa.address = address_;
         if (GetNFAHandle(&nfa) != 0 || GetNFAInfo(&nfa, 0) != 0) return -2;
         ui::clear_popup_log();
         return StoreStateToFileNFA(&nfa, "C:\\Data\\state.bin", "unit 7", "after cal");
       },
       Shows::popup_and_reason},
      {"a network analyzer's learn string", [&] { return state; },
       [&] {
         VnaInstrument vna = vna_8753("8753es");
         ui::clear_popup_log();
         return SaveLearnStringToFile(&vna, "C:\\Data\\state.bin", "unit 7");
       },
       Shows::popup_and_reason},
      {"a network analyzer's calibration", [&] { return state; },
       [&] {
         VnaInstrument vna = vna_8753("8753es?points=11&cal=CALIS111");
         ui::clear_popup_log();
         return SaveBinaryCalToFile(&vna, "C:\\Data\\state.bin", "port 1");
       },
       Shows::popup_and_reason},
      {"a network analyzer's cal kit", [&] { return state; },
       [&] {
         VnaInstrument vna = vna_8753("8753es");
         ui::clear_popup_log();
         return SaveCalKitToFile(&vna, "C:\\Data\\state.bin");
       },
       Shows::popup_and_reason},
      {"a screen image", [&] { return state; },
       [&] {
         use("screen");
         return SaveScreenImageAgilent(session(), SCREEN_IMAGE_GIF, "C:\\Data\\state.bin");
       },
       Shows::own_way},
      {"a screen image through the instrument's file", [&] { return state; },
       [&] {
         use("screen");
         return SaveScreenImageAgilent2(session(), 0, "C:\\Data\\state.bin");
       },
       Shows::own_way},
  };
  struct Case {
    Place place;
    const char* name;
    bool written;
  };
  const Case cases[] = {
      {Place::link_chain, "a chain of links (one relative) to a file in another folder", true},
      {Place::dangling_link, "a link to a file not there yet", true},
      {Place::link_loop, "a loop of links", false},
      {Place::link_to_folder, "a link to a folder", false},
      {Place::fifo, "a FIFO", false},
      {Place::device, "/dev/zero (a link to a device)", false},
      {Place::socket, "a socket", false},
  };
  const fs::path far = dir / "elsewhere" / "kept.bin";
  for (const Writer& w : writers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + " with " + c.name + " in its place");
      fresh();
      const fs::path place = w.place();
      const fs::path hop = dir / "elsewhere" / "hop";
      std::unique_ptr<test_support::OddFile> odd;
      std::error_code ec;
      fs::remove(place, ec);
      switch (c.place) {
        case Place::link_chain:
          write(far, "old contents");
          fs::create_symlink("kept.bin", hop);  // relative: beside the link
          fs::create_symlink(hop, place);
          break;
        case Place::dangling_link: fs::create_symlink(far, place); break;
        case Place::link_loop:
          fs::create_symlink(place, hop);
          fs::create_symlink(hop, place);
          break;
        case Place::link_to_folder:
          fs::create_directories(dir / "elsewhere" / "folder");
          fs::create_symlink(dir / "elsewhere" / "folder", place);
          break;
        case Place::fifo: odd = std::make_unique<test_support::OddFile>(OddKind::fifo, place); break;
        case Place::device: odd = std::make_unique<test_support::OddFile>(OddKind::dev_zero, place); break;
        case Place::socket: odd = std::make_unique<test_support::OddFile>(OddKind::socket, place); break;
      }
      ASSERT_TRUE(!odd || odd->ok());
      const std::vector<std::string> folder_before = names(place.parent_path());
      const fs::file_status before = fs::symlink_status(place);

      const test_support::Guarded g = test_support::guarded([&] {
        const int r = w.run();
        return std::to_string(r) + "\n" + shown_popups();
      });
      ASSERT_TRUE(g.returned) << g.result;
      const int result = std::stoi(g.result);
      const std::string popups = g.result.substr(g.result.find('\n') + 1);

      // Whatever happened, what is in the file's place is of the kind it was, and nothing is left
      // beside it or beside the file a link names.
      EXPECT_EQ(fs::symlink_status(place).type(), before.type());
      EXPECT_EQ(names(place.parent_path()), folder_before);
      if (w.shows == Shows::warning_and_skip) {
        EXPECT_EQ(result, 0) << popups;
        EXPECT_NE(popups.find("Warning: "), std::string::npos) << popups;
        const std::vector<std::string> left = c.place == Place::link_chain       ? std::vector<std::string>{"hop", "kept.bin"}
                                              : c.place == Place::link_loop      ? std::vector<std::string>{"hop"}
                                              : c.place == Place::link_to_folder ? std::vector<std::string>{"folder"}
                                                                                 : std::vector<std::string>{};
        EXPECT_EQ(names(dir / "elsewhere"), left);
        if (c.place == Place::link_chain) {
          EXPECT_EQ(test_support::slurp(far), "old contents");
        }
      } else if (c.written) {
        EXPECT_EQ(result, 0) << popups;
        EXPECT_TRUE(fs::is_symlink(place));
        ASSERT_TRUE(fs::is_regular_file(far)) << popups;
        const std::string now = test_support::slurp(far);
        EXPECT_FALSE(now.empty());
        EXPECT_NE(now, "old contents");
        EXPECT_EQ(names(dir / "elsewhere"), (c.place == Place::link_chain ? std::vector<std::string>{"hop", "kept.bin"}
                                                                          : std::vector<std::string>{"kept.bin"}));
      } else {
        EXPECT_NE(result, 0) << popups;
        if (w.shows != Shows::own_way) {
          EXPECT_FALSE(popups.empty()) << "the failure is shown";
        }
        if (c.place == Place::link_to_folder) {
          EXPECT_TRUE(names(dir / "elsewhere" / "folder").empty());
        }
        if (w.shows == Shows::popup_and_reason &&
            (c.place == Place::fifo || c.place == Place::device || c.place == Place::socket)) {
          const OddKind kind = c.place == Place::fifo ? OddKind::fifo
                               : c.place == Place::device ? OddKind::dev_zero
                                                          : OddKind::socket;
          EXPECT_NE(popups.find(test_support::odd_kind_reason(kind)), std::string::npos) << popups;
        }
      }
    }
  }
}

}  // namespace
