// Every reader of a file, with a FIFO, /dev/zero and a file past its bound in its file's place:
// each refuses it with its own popup or message, naming the file and saying what is there, and
// none waits on the FIFO or reads the endless device. Each case runs guarded in a child process,
// so a reader that would hang fails its case within seconds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "R7650_customer_cal.h"
#include "cal_run.h"
#include "data_device.h"
#include "files.h"
#include "genutil_datafile.h"
#include "genutil_station.h"
#include "genutil_transfer.h"
#include "libgpib_visa.h"
#include "odd_files.h"
#include "options.h"
#include "script.h"
#include "station.h"
#include "test_files.h"
#include "ui_model.h"
#include "ui_testing.h"
#include "userint.h"
#include "utility.h"
#include "visa_map.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;
using test_support::OddKind;

namespace {

// What the popups said, one "TITLE: TEXT" a line.
std::string popups() {
  // Joins every entry ui::popup_log holds; fresh() calls ui::testing::reset before each case, and
  // each case's text is then searched for the file name and the reason.
  std::string out;
  for (const auto& p : ui::popup_log()) out += p.title + ": " + p.text + "\n";
  return out;
}

void write(const fs::path& p, const std::string& text) {
  // Parent directories are made first, and binary mode writes the text byte for byte.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// One reader under test: where its file goes, its size bound, and how to run it so that whatever
// it showed comes back as text.
struct Reader {
  const char* name;
  std::function<fs::path()> place;                  // where the reader looks for its file
  std::size_t bound;                                // its bound; 0 for a file it writes
  std::function<std::string(const fs::path&)> run;  // reads it: what the reader showed
  bool host_words = true;  // the refusal quotes what is there as the opener words it
};

// Drive C, the UNC root with a copy of the example share, and the program's parameter files, in
// a temporary directory.
class FileReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent test processes apart.
    dir = fs::temp_directory_path() / ("file_readers_" + std::to_string(::getpid()));
    // The station's directories point into dir for the whole fixture, and TearDown undoes this.
    station.set(dir);
  }
  void TearDown() override { station.unset(); }
  // A fresh tree for each case.
  void fresh() {
    // Removing the whole tree first drops the odd file a previous case left in place.
    fs::remove_all(dir);
    fs::create_directories(dir / "drive_c" / "data");
    fs::create_directories(dir / "unc");
    fs::copy(test_support::kFixtureShare, dir / "unc", fs::copy_options::recursive);
    // Well-formed parameter files, so a reader of one of them is not stopped by the other; the VVA
    // table holds a count line, then 16384 lines of three numbers.
    write(dir / "params" / "R7650_Cal_Parms.txt", "1\n0 0 10 10 24 16 10 115 3 0 7792\n");
    std::string vva = "16383\n";
    for (int c = 0; c < 16384; ++c) vva += "1 2 3\n";
    write(dir / "params" / "R7650_VVA_Values.txt", vva);
    ui::testing::reset();
  }
  fs::path dir;
  test_support::StationDirs station;
};

TEST_F(FileReaders, EachRefusesWhatIsNoRegularFileAndWhatIsPastItsBound) {
  const fs::path params = dir / "params";
  const fs::path drive_c = dir / "drive_c";
  const fs::path include = dir / "unc" / "testserver" / "station" / "Kov_source_code" / "include";
  // at wraps a fixed path in a function; place is a function so that the transfer log's path,
  // which depends on DateStr(), is worked out when the case runs.
  auto at = [](fs::path p) { return [p] { return p; }; };
  // Text files and data files have different bounds; a bound of 0 marks a file the reader writes,
  // which gets no too-large case.
  const std::size_t text = platform::kTextFileBound, data = platform::kDataFileBound;
  const Reader readers[] = {
      {"band plan", at(params / "R7650_Cal_Parms.txt"), text,
       [&](const fs::path&) {
         verhandle = LoadPanel(0, "R7650_customer_cal.uir", 3);
         r7650::initialize_arrays_from(params.string());
         return popups();
       }},
      {"VVA table", at(params / "R7650_VVA_Values.txt"), text,
       [&](const fs::path&) {
         verhandle = LoadPanel(0, "R7650_customer_cal.uir", 3);
         r7650::initialize_arrays_from(params.string());
         return popups();
       }},
      {"verbose log", at(drive_c / "data" / "verbose.txt"), 0,
       [](const fs::path&) {
         verbose = 1;
         GetDataFileName();
         return popups();
       }},
      {"panel file", at(params / "R7650_customer_cal.uir"), text,
       [](const fs::path& p) {
         ui::Panel panel;
         std::string error;
         ui::load_panel_file(p.string(), 1, panel, error);
         return error;
       }},
      {"operator-action script", at(params / "run.txt"), text,
       [](const fs::path& p) {
         // A script reader refuses by throwing, and its message is what was shown; "read" names
         // neither the file nor a reason, so a script that loads fails both checks.
         try {
           ui::load_script(p.string());
         } catch (const ui::ScriptError& e) {
           return std::string(e.what());
         }
         return std::string("read");
       }},
      {"--script", at(params / "run.txt"), 0,
       [](const fs::path& p) {
         platform::Options o;
         // The option parser's result text is what the user would see.
         return platform::parse_options("R7650_cal", {"--script", p.string()}, o).text;
       }},
      {"bench options", at(params / "bench.txt"), text,
       [](const fs::path& p) {
         sim::station::Config cfg;
         std::string error;
         sim::station::load_config(p.string(), cfg, &error);
         return error;
       }},
      {"resource map", at(params / "visa.map"), text,
       [](const fs::path& p) {
         std::string error;
         platform::visa::load_map_file(p.string(), &error);
         return error;
       }},
      {"LIBGPIB_VISA_SIM_MAP", at(params / "visa_sim.map"), text,
       [](const fs::path& p) {
         platform::visa::use_map_file(p.string());
         return platform::visa::map_error();
       }},
      {"device file", at(params / "dmm.simdev"), text,
       [](const fs::path& p) {
         std::string error;
         sim::load_device(p.string(), &error);
         return error;
       }},
      {"station ini file", at(include / "test_data_dir.ini"), data,
       [](const fs::path&) {
         // host_words is false for this reader, so its refusal is checked for its own words, "File
         // too large" or "regular file", not for the opener's.
         FindDataFileDirectory("Local_source_dir");
         return popups();
       },
       false},
      {"cal-factor file", at(drive_c / "sensors" / "e4412a.txt"), text,
       [](const fs::path&) {
         PowerMeterInstrument pm{};
         // The reader gets the drive-C name of the file placed under drive_c.
         LoadSensorFileEPM(&pm, "C:\\sensors\\e4412a.txt", "CUSTOM_0", 1);
         return popups();
       }},
      {"ENR file", at(drive_c / "enr" / "346b.enr"), text,
       [](const fs::path& p) {
         NFAInstrument nfa{};
         LoadEnrFileNFA(&nfa, p.c_str());
         return popups();
       }},
      {"NFA state file", at(drive_c / "state" / "nfa.sta"), data,
       [](const fs::path& p) {
         NFAInstrument nfa{};
         char l[5][NFA_STATE_LINE_ROOM];
         LoadStateFromFileNFA(&nfa, p.c_str(), l[0], l[1], l[2], l[3], l[4]);
         return popups();
       }},
      {"network-analyzer learn string", at(drive_c / "state" / "8510.lrn"), data,
       [](const fs::path& p) {
         VnaInstrument vna{};
         vna.type = 8510;
         char description[VNA_DESCRIPTION_LEN];
         RecallLearnStringFromFile(&vna, p.c_str(), description);
         return popups();
       }},
      {"network-analyzer cal kit", at(drive_c / "state" / "8753.kit"), data,
       [](const fs::path& p) {
         VnaInstrument vna{};
         vna.type = 8753;
         char description[VNA_DESCRIPTION_LEN];
         RecallCalKitFromFile(&vna, p.c_str(), description);
         return popups();
       }},
      {"transfer header file", at(drive_c / "Data" / "run1.hdp"), 0,
       [](const fs::path&) {
         // The file-selection prompt is answered in advance with the header file's path.
         ui::queue_answer("select files", "C:\\Data\\run1.hdp");
         TransferDataFiles();
         return popups();
       }},
      {"transfer log", [&] { return drive_c / "Data" / "log" / DateStr() / "datalog.txt"; }, 0,
       [](const fs::path&) {
         TransferDataFiles();
         return popups();
       }},
      {"output data file", at(drive_c / "Data" / "out.dat"), 0,
       [](const fs::path&) {
         // Two prompts are answered in advance: first the output file name, then Append at the
         // Info prompt.
         ui::queue_answer("Select Output File Name", "C:\\Data\\out.dat");
         ui::queue_answer("Info", "Append");
         char path[MAX_PATHNAME_LEN] = "";
         int append = 0;
         CloseDataFile(OpenDataFileAppendOption(path, &append));
         return popups();
       }},
  };
  for (const Reader& r : readers) {
    for (OddKind kind : {OddKind::fifo, OddKind::dev_zero, OddKind::too_large}) {
      // A file the reader writes has no bound, so only the FIFO and /dev/zero cases run for it.
      if (kind == OddKind::too_large && r.bound == 0) continue;
      SCOPED_TRACE(std::string(r.name) + " with " + test_support::odd_kind_name(kind) + " in its place");
      fresh();
      std::string file;
      // The reader runs in a child process; returned is false when the child didn't come back, as
      // with a hung reader, and the case fails with what came back.
      const test_support::Guarded g = test_support::guarded([&] {
        const fs::path place = r.place();
        test_support::OddFile odd(kind, place, r.bound);
        // This text has no file-name line, so a case whose odd file couldn't be made fails both
        // checks below.
        if (!odd.ok()) return std::string("could not put it in place");
        // The result is the file's name on the first line, followed by what the reader showed.
        return place.filename().string() + "\n" + r.run(place);
      });
      EXPECT_TRUE(g.returned) << g.result;
      if (!g.returned) continue;
      const std::string name = g.result.substr(0, g.result.find('\n'));
      // shown keeps the line feed after the name, which doesn't affect the searches.
      const std::string shown = g.result.substr(name.size());
      // Failure messages quote at most 400 characters of what was shown.
      const std::string quoted = shown.substr(0, 400);  // what a failure quotes of it
      EXPECT_NE(shown.find(name), std::string::npos) << "the file is named:" << quoted;
      // Readers that quote the opener's words are checked for odd_kind_reason's text; the others
      // are checked for their own fixed words.
      const std::string reason = r.host_words                ? test_support::odd_kind_reason(kind)
                                 : kind == OddKind::too_large ? "File too large"
                                                              : "regular file";
      EXPECT_NE(shown.find(reason), std::string::npos) << "'" << reason << "' is said:" << quoted;
    }
  }
}

}  // namespace
