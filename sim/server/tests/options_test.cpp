// The command lines of sim_server and r7600_sim_server: what each option sets, a bad one named
// with its value, help on the standard output with status 0.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "r7600_options.h"
#include "server_options.h"

namespace {

// Splits on single spaces with no quoting, so two spaces in a row would give an empty argument.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t k = 0;
  while (k < line.size()) {
    const std::size_t e = line.find(' ', k);
    out.push_back(line.substr(k, e == std::string::npos ? std::string::npos : e - k));
    if (e == std::string::npos) break;
    k = e + 1;
  }
  return out;
}

// The program's exit status; its standard output and error into *out and *err.
int run_program(const std::string& command, std::string* out, std::string* err) {
  // A file of this process's own: CTest runs the tests of this program side by side.
  const std::string err_file = ::testing::TempDir() + "options_test." + std::to_string(::getpid()) + ".err";
  // The command goes through the shell, which is why the quoted 'e4418b?bogus=1' below reaches the
  // program as one argument; standard error goes to a file because popen reads only standard
  // output.
  FILE* p = ::popen((command + " 2>" + err_file).c_str(), "r");
  std::array<char, 4096> b{};
  out->clear();
  while (std::size_t n = std::fread(b.data(), 1, b.size(), p)) out->append(b.data(), n);
  // pclose waits for the program and returns its wait status.
  const int status = ::pclose(p);
  err->clear();
  if (FILE* f = std::fopen(err_file.c_str(), "r")) {
    while (std::size_t n = std::fread(b.data(), 1, b.size(), f)) err->append(b.data(), n);
    std::fclose(f);
  }
  // Takes the exit code from the wait status, e.g. 2 for a bad option or 127 for a --then program
  // that cannot run.
  return WEXITSTATUS(status);
}

}  // namespace

// Each case checks both the result and the exact message; why starts empty, so a good case must
// also leave it empty.
TEST(ServerOptions, SimServerReadsItsOptionsAndNamesABadOne) {
  struct Case {
    const char* args;
    const char* error;  // "" when the arguments are good
  };
  for (const Case& c : {
           Case{"--device e4418b --tcp 0", ""},
           Case{"--list", ""},
           Case{"--help", ""},
           Case{"--device e4418b --pty --link /tmp/x --as gpib --dir a --dir b --then prog -x", ""},
           Case{"--device e4418b --tcp 70000", "'70000' is not a port for --tcp (0 to 65535)"},
           Case{"--device e4418b --tcp", "--tcp needs a port"},
           Case{"--device e4418b --tcp 0 --as scsi", "'scsi' is not a bus for --as: gpib, usb, serial or lan"},
           Case{"--device e4418b --tcp 0 --bogus", "unknown option '--bogus'"},
           Case{"--device e4418b", "give one of --tcp PORT and --pty"},
           Case{"--device e4418b --tcp 0 --pty", "give one of --tcp PORT and --pty"},
           Case{"--device e4418b --tcp 0 --link /tmp/x", "--link goes with --pty"},
           Case{"--tcp 0", "no --device"},
           Case{"--device e4418b --tcp 0 --then", "--then needs a program"},
           Case{"--device e4418b --tcp 0 --pieces 7", ""},
           Case{"--device e4418b --tcp 0 --pieces 4294967295:0", ""},
           Case{"--device e4418b --tcp 0 --pieces", "--pieces needs a seed, SEED or SEED:MAX_PAUSE_US"},
           Case{"--device e4418b --tcp 0 --pieces -1",
                "--pieces '-1': the seed is not a whole number of 0 to 4294967295 (SEED or SEED:MAX_PAUSE_US)"},
           Case{"--device e4418b --tcp 0 --pieces 3:100001",
                "--pieces '3:100001': the longest pause is not a whole number of 0 to 100000 microseconds "
                "(SEED:MAX_PAUSE_US)"},
           Case{"--device e4418b --tcp 0 --pieces 3:",
                "--pieces '3:': the longest pause is not a whole number of 0 to 100000 microseconds "
                "(SEED:MAX_PAUSE_US)"},
       }) {
    // Failures print the case's arguments.
    SCOPED_TRACE(c.args);
    sim::server::Options o;
    std::string why;
    // Success is expected exactly when the case's message is empty.
    EXPECT_EQ(sim::server::parse_options(words(c.args), &o, &why), *c.error == '\0');
    EXPECT_EQ(why, c.error);
  }
  // After the table, a good line is parsed again to check what each option set, e.g. --as gpib
  // overriding the serial default of --pty.
  sim::server::Options o;
  std::string why;
  ASSERT_TRUE(sim::server::parse_options(words("--device e4418b --pty --link /tmp/x --as gpib --dir a --dir b --then prog -x"),
                                         &o, &why));
  EXPECT_EQ(o.device, "e4418b");
  EXPECT_TRUE(o.pty);
  EXPECT_EQ(o.link, "/tmp/x");
  EXPECT_EQ(o.as, sim::Port::gpib);
  EXPECT_EQ(o.dirs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.then, (std::vector<std::string>{"prog", "-x"}));
  // Without --pieces the optional stays empty.
  EXPECT_FALSE(o.pieces);
  // The same o is reused safely: a successful parse replaces *out whole, so values from the line
  // before do not carry over.
  ASSERT_TRUE(sim::server::parse_options(words("--device e4418b --tcp 0 --pieces 12:40"), &o, &why));
  ASSERT_TRUE(o.pieces);
  EXPECT_EQ(o.pieces->seed, 12u);
  EXPECT_EQ(o.pieces->max_pause_us, 40);
  // Without :MAX_PAUSE_US sim_server's pause defaults to kGatewayPauseUs.
  ASSERT_TRUE(sim::server::parse_options(words("--device e4418b --tcp 0 --pieces 12"), &o, &why));
  ASSERT_TRUE(o.pieces);
  EXPECT_EQ(o.pieces->max_pause_us, sim::kGatewayPauseUs);
}

// The same table check for r7600_sim_server's parser, whose messages follow the same pattern.
TEST(ServerOptions, R7600ServerReadsItsOptionsAndNamesABadOne) {
  struct Case {
    const char* args;
    const char* error;
  };
  for (const Case& c : {
           Case{"--port 0 --ack wrong --foreign --description X --seconds 1.5", ""},
           Case{"--help", ""},
           Case{"--port -1", "'-1' is not a port for --port (0 to 65535)"},
           Case{"--port", "--port needs a port"},
           Case{"--ack maybe", "'maybe' is not a mode for --ack: normal, missing or wrong"},
           Case{"--fault deaf --fault-after 300", ""},
           Case{"--fault mute", "'mute' is not a fault for --fault: deaf, garbage or unplugged"},
           Case{"--fault garbage --fault-after 2.5",
                "'2.5' is not a number of words for --fault-after (a whole number, 0 or more)"},
           Case{"--fault-after 3", "--fault-after needs --fault"},
           Case{"--pieces 5", ""},
           Case{"--pieces 4294967295:100000", ""},
           Case{"--pieces", "--pieces needs a seed, SEED or SEED:MAX_PAUSE_US"},
           Case{"--pieces -1",
                "--pieces '-1': the seed is not a whole number of 0 to 4294967295 (SEED or SEED:MAX_PAUSE_US)"},
           Case{"--pieces 3:100001",
                "--pieces '3:100001': the longest pause is not a whole number of 0 to 100000 microseconds "
                "(SEED:MAX_PAUSE_US)"},
           Case{"--pieces-seed 3", "unknown option '--pieces-seed'"},
           Case{"--seconds soon", "'soon' is not a number of seconds for --seconds (0 or more)"},
           Case{"--seconds -3", "'-3' is not a number of seconds for --seconds (0 or more)"},
           Case{"--verbose", "unknown option '--verbose'"},
       }) {
    SCOPED_TRACE(c.args);
    sim::r7600::ServerOptions o;
    std::string why;
    EXPECT_EQ(sim::r7600::parse_server_options(words(c.args), &o, &why), *c.error == '\0');
    EXPECT_EQ(why, c.error);
  }
  sim::r7600::ServerOptions o;
  std::string why;
  // "--port 0" alone leaves pieces unset.
  ASSERT_TRUE(sim::r7600::parse_server_options(words("--port 0"), &o, &why));
  EXPECT_FALSE(o.pieces);
  // Unlike sim_server, a bare seed here defaults to kUsbChipPauseUs.
  ASSERT_TRUE(sim::r7600::parse_server_options(words("--pieces 5"), &o, &why));
  ASSERT_TRUE(o.pieces);
  EXPECT_EQ(o.pieces->seed, 5u);
  EXPECT_EQ(o.pieces->max_pause_us, sim::kUsbChipPauseUs);  // a USB chip's latency timer
  ASSERT_TRUE(sim::r7600::parse_server_options(words("--pieces 6:900"), &o, &why));
  ASSERT_TRUE(o.pieces);
  EXPECT_EQ(o.pieces->max_pause_us, 900);
}

// Runs the built programs and checks which stream each message goes to and the exit status.
TEST(ServerOptions, BothProgramsHelpOnTheStandardOutputAndNameWhatIsWrong) {
  std::string out, err;
  EXPECT_EQ(run_program(R7600_SIM_SERVER_EXE " --help", &out, &err), 0);
  EXPECT_NE(out.find("usage: r7600_sim_server"), std::string::npos) << out;
  EXPECT_EQ(err, "");
  // A bad option gives status 2, nothing on standard output, and the reason followed by the usage
  // on standard error.
  EXPECT_EQ(run_program(R7600_SIM_SERVER_EXE " --ack maybe", &out, &err), 2);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.rfind("r7600_sim_server: 'maybe' is not a mode for --ack: normal, missing or wrong\nusage:", 0), 0u)
      << err;
  // sim_server: a program that cannot run, a device option the kind does not take.
  EXPECT_EQ(run_program(SIM_SERVER_EXE " --device e4418b --tcp 0 --then /nonexistent/prog", &out, &err), 127);
  // The exec failure reaches the parent through run_then's report pipe, so the message carries the
  // errno text and the status is 127.
  EXPECT_NE(err.find("sim_server: cannot run the --then program '/nonexistent/prog': No such file or directory"),
            std::string::npos)
      << err;
  // The bench's refusal is reworded through catalog::explain_refusal to name the option and list
  // the options the kind takes.
  EXPECT_EQ(run_program(SIM_SERVER_EXE " --device 'e4418b?bogus=1' --tcp 0", &out, &err), 1);
  EXPECT_EQ(err, "sim_server: e4418b takes no option 'bogus'; its options: model=, address=, sensorN=, nanN= (N 1 "
                 "to 4), seed=, input=\n");
  EXPECT_EQ(run_program(SIM_SERVER_EXE " --device 'e4418b?model=E9999Z' --tcp 0", &out, &err), 1);
  // Only the start is compared; the option list follows it.
  EXPECT_EQ(err.rfind("sim_server: e4418b refused the option 'model=E9999Z'; its options: ", 0), 0u) << err;
}

TEST(ServerOptions, SimServerLinksOnlyOverItsOwnLinkAndListsDeviceFiles) {
  std::string out, err;
  // Leftovers from a run that stopped midway are removed first so mkdir succeeds.
  const std::string dir = ::testing::TempDir() + "options_test_link." + std::to_string(::getpid());
  std::remove((dir + "/plain").c_str());
  std::remove((dir + "/tty").c_str());
  std::remove(dir.c_str());
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // A file that is not its link stays.
  if (FILE* f = std::fopen((dir + "/plain").c_str(), "w")) std::fclose(f);
  // free_for_link refuses a regular file, so the server exits with 1 before serving.
  EXPECT_EQ(run_program(SIM_SERVER_EXE " --device e4418b --pty --link " + dir + "/plain", &out, &err), 1);
  EXPECT_NE(err.find("cannot link " + dir + "/plain: it is there and is not a link"), std::string::npos) << err;
  // Its own link from before is replaced.
  for (int k = 0; k < 2; ++k) {
    // The second run finds the first run's link, which points under /dev/pts/, and replaces it;
    // --then true makes each run end at once with status 0.
    EXPECT_EQ(run_program(SIM_SERVER_EXE " --device e4418b --pty --link " + dir + "/tty --then true", &out, &err), 0)
        << err;
    // Standard output names the link, since main prints it in place of the pseudo-terminal's path.
    EXPECT_EQ(out, "pty: " + dir + "/tty\n");
  }
  // --list gives the device files of --dir.
  EXPECT_EQ(run_program(SIM_SERVER_EXE " --list --dir " RF_SOURCE_DIR "/examples", &out, &err), 0);
  // Each device file is printed by name padded to 14 columns, then its description.
  EXPECT_NE(out.find("device files in " RF_SOURCE_DIR "/examples:\n  dmm34401       A plain multimeter"), std::string::npos)
      << out.substr(out.size() > 400 ? out.size() - 400 : 0);
  // An options line is indented by an empty name padded to 14 columns, as list() prints it.
  EXPECT_NE(out.find("                 options: model=, address=, sensorN=, nanN= (N 1 to 4), seed=, input=\n"),
            std::string::npos);
  // Removes the regular file, the link and the directory, so reruns start clean.
  std::remove((dir + "/plain").c_str());
  std::remove((dir + "/tty").c_str());
  std::remove(dir.c_str());
}
