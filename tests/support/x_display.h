#pragma once
// A virtual X display of one test: Xvfb, with a window manager (openbox) framing the windows, and
// the operator's clicks through the X server's input queue (xdotool, by the XTest extension), as
// a desktop delivers them. And the operator during a run: steps, each made once what it waits for
// has come, or a failure when that does not come in time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

class XDisplay {
 public:
  XDisplay() = default;
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  ~XDisplay() {
    stop(wm_);
    stop(server_);
    if (old_display_) ::setenv("DISPLAY", old_display_->c_str(), 1);
    else if (started_) ::unsetenv("DISPLAY");
  }

  // Starts Xvfb on a display no one uses and makes it this process's DISPLAY, then openbox on it.
  // False, with why, when Xvfb cannot start (a test then has nothing to run on); a window manager
  // that does not start is the test's failure (why says so).
  bool start(std::string& why, bool& skip) {
    skip = true;
    int fds[2];
    if (::pipe(fds) != 0) {
      why = "no pipe for Xvfb's display number";
      return false;
    }
    const std::string fd = std::to_string(fds[1]);
    server_ = spawn({"Xvfb", "-displayfd", fd, "-screen", "0", "1280x720x24", "-nolisten", "tcp"}, fds[0]);
    ::close(fds[1]);
    if (server_ <= 0) {
      ::close(fds[0]);
      why = "Xvfb cannot start (it is not installed: scripts/setup installs it)";
      return false;
    }
    // Xvfb writes the display's number once it takes connections.
    std::string number;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c[16];
      const ssize_t n = ::read(fds[0], c, sizeof c);
      if (n <= 0) break;
      number.append(c, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      why = "Xvfb did not start a display within 30 s";
      return false;
    }
    number.resize(number.find('\n'));
    if (const char* d = std::getenv("DISPLAY")) old_display_ = d;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    started_ = true;
    skip = false;
    wm_ = spawn({"openbox"});
    if (wm_ <= 0) {
      why = "openbox cannot start (it is not installed: scripts/setup installs it)";
      return false;
    }
    // It manages the screen once it has said how many desktops there are (EWMH).
    const auto wm_until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string not_yet;
    while (!run({"xdotool", "get_num_desktops"}, not_yet)) {
      if (std::chrono::steady_clock::now() > wm_until) {
        why = "openbox did not manage the display within 30 s (" + not_yet + ")";
        return false;
      }
      ::usleep(50000);
    }
    return true;
  }

  // The pointer moved to a point of an X window (from its top-left corner) and the left button
  // pressed and released there.
  bool click(unsigned long window, int x, int y, std::string& why) {
    return run({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y),
                "click", "1"},
               why);
  }
  // Keys pressed and released (xdotool's names: "alt+F4", "space") in the window brought to the
  // front first, as the window manager brings it.
  bool key(unsigned long window, const std::string& keys, std::string& why) {
    return run({"xdotool", "windowactivate", "--sync", std::to_string(window)}, why) &&
           run({"xdotool", "key", "--clearmodifiers", keys}, why);
  }
  // A widget clicked at its middle.
  bool click(QWidget* w, std::string& why) {
    if (!w || !w->window()) {
      why = "no widget to click";
      return false;
    }
    const QPoint at = w->mapTo(w->window(), w->rect().center());
    return click(static_cast<unsigned long>(w->window()->winId()), at.x(), at.y(), why);
  }

  // Whether the window manager has framed the window and it is on the screen: it can be clicked.
  static bool managed(QWidget* w) {
    return w && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed() &&
           !w->windowHandle()->frameMargins().isNull();
  }

 private:
  static pid_t spawn(const std::vector<std::string>& args, int keep_fd = -1) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (keep_fd >= 0) posix_spawn_file_actions_addclose(&actions, keep_fd);
    // Their chatter stays out of the test's output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : -1;
  }

  // Runs a command to its end (10 s at most).
  static bool run(const std::vector<std::string>& args, std::string& why) {
    const pid_t pid = spawn(args);
    if (pid <= 0) {
      why = args[0] + " cannot start (is it installed? scripts/setup installs it)";
      return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        why = args[0] + " did not finish within 10 s";
        return false;
      }
      ::usleep(2000);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      why = args[0] + " failed (status " + std::to_string(status) + ")";
      return false;
    }
    return true;
  }

  static void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  pid_t server_ = -1, wm_ = -1;
  bool started_ = false;
  std::optional<std::string> old_display_;
};

// Waits, processing events, until the condition holds or the time is up; whether it holds.
inline bool wait_until(const std::function<bool()>& condition, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ::usleep(2000);
  }
  return true;
}

// The operator during a run: each step waits for what it names to come (looked at every 20 ms, in
// whatever event processing the program does) and then acts. A step that waits longer than its
// deadline fails the test and gives up, and so do the steps after it; give_up then ends the run.
class OperatorSteps : public QObject {
 public:
  explicit OperatorSteps(std::function<void()> give_up) : give_up_(std::move(give_up)) {
    connect(&timer_, &QTimer::timeout, this, [this] { look(); });
    timer_.start(20);
  }
  void step(std::string waits_for, std::function<bool()> come, std::function<void()> act, double deadline_s = 30.0) {
    steps_.push_back({std::move(waits_for), std::move(come), std::move(act), deadline_s});
  }
  // Every step made.
  bool done() const { return steps_.empty() && !gave_up_; }
  // Fails the test for each step not made.
  void check() {
    if (!steps_.empty()) {
      std::string left;
      for (std::size_t k = 1; k < steps_.size(); ++k) left += (k == 1 ? "; nor came " : ", ") + steps_[k].waits_for;
      ADD_FAILURE() << "the operator waited " << steps_.front().deadline_s << " s in vain for "
                    << steps_.front().waits_for << left;
    }
    steps_.clear();
  }

 private:
  struct Step {
    std::string waits_for;
    std::function<bool()> come;
    std::function<void()> act;
    double deadline_s;
  };
  void look() {
    if (steps_.empty() || gave_up_ || busy_) return;
    busy_ = true;  // an action may process events, which brings this timer back
    const auto now = std::chrono::steady_clock::now();
    if (!since_) since_ = now;
    Step& s = steps_.front();
    if (s.come()) {
      std::function<void()> act = s.act;
      steps_.pop_front();
      since_ = now;
      act();
    } else if (now - *since_ > std::chrono::duration<double>(s.deadline_s)) {
      gave_up_ = true;
      if (give_up_) give_up_();
    }
    busy_ = false;
  }

  QTimer timer_;
  std::deque<Step> steps_;
  std::function<void()> give_up_;
  std::optional<std::chrono::steady_clock::time_point> since_;
  bool gave_up_ = false;
  bool busy_ = false;
};

}  // namespace test_support
