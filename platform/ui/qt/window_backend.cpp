// The desktop window: panels as Qt windows, popups as Qt dialogs, the event loop as Qt's.
#include <QApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "backend.h"
#include "dialogs.h"
#include "display.h"
#include "panel_window.h"
#include "qt_testing.h"
#include "qt_window.h"
#include "script_driver.h"
#include "text.h"
#include "ui_model.h"
#include "ui_testing.h"

namespace platform::ui::qt {
namespace {

int draw_depth = 0;

struct DrawOnly {
  DrawOnly() { ++draw_depth; }
  ~DrawOnly() { --draw_depth; }
};

// The one application object; it lives as long as the process.
QApplication* application() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  static int argc = 1;
  static std::string name = program_invocation_short_name;
  static char* argv[] = {name.data(), nullptr};
  auto* app = new QApplication(argc, argv);
  app->setQuitOnLastWindowClosed(false);  // only QuitUserInterface ends the loop
  // Qt has taken the environment's locale; the programs' numbers (strtod, printf) stay in C's.
  std::setlocale(LC_NUMERIC, "C");
  return app;
}

// A paced run keeps a status line RF_UI_PACE_MS on the screen, and a scripted action or popup
// answer this many times as long.
constexpr int kStepPaces = 8;

int pace_from_env() {
  const char* v = std::getenv("RF_UI_PACE_MS");
  std::optional<long long> ms = v ? platform::text::parse_int(v, 0, 60000) : std::nullopt;
  return ms ? static_cast<int>(*ms) : 0;
}

// A picture of the screen taken when a text is first shown.
struct Snapshot {
  std::string text;
  std::string file;
  bool taken = false;
};

// RF_UI_SNAPSHOTS: "TEXT=FILE|TEXT=FILE..."; the last '=' of an entry ends its text.
std::vector<Snapshot> snapshots_from_env() {
  std::vector<Snapshot> out;
  const char* v = std::getenv("RF_UI_SNAPSHOTS");
  if (!v) return out;
  for (const QString& entry : QString(v).split('|', Qt::SkipEmptyParts)) {
    qsizetype eq = entry.lastIndexOf('=');
    if (eq <= 0 || eq == entry.size() - 1) {
      std::fprintf(stderr, "RF_UI_SNAPSHOTS: '%s' is not TEXT=FILE; left out\n", entry.toStdString().c_str());
      continue;
    }
    out.push_back({entry.left(eq).toStdString(), entry.mid(eq + 1).toStdString()});
  }
  return out;
}

// The part of the screen the program's windows cover, frames and titles included, with a small
// margin; the whole screen when none is shown.
QRect program_area(const QRect& screen) {
  constexpr int margin = 6;
  QRect area;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->isWindow()) area |= w->frameGeometry();
  if (area.isEmpty()) return screen;
  return area.adjusted(-margin, -margin, margin, margin) & screen;
}

void grab_screen(const std::string& file) {
  QScreen* screen = QGuiApplication::primaryScreen();
  QPixmap shot;
  if (screen) {
    const QRect area = program_area(screen->geometry()).translated(-screen->geometry().topLeft());
    shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  }
  if (shot.isNull() || !shot.save(QString::fromStdString(file)))
    std::fprintf(stderr, "RF_UI_SNAPSHOTS: could not write '%s'\n", file.c_str());
}

class WindowBackend : public Backend {
 public:
  WindowBackend(std::vector<Action> script, int pace_ms, std::vector<Snapshot> snapshots = {})
      : driver_(std::move(script), [this](int code) { quit(code); }),
        pace_ms_(pace_ms),
        snapshots_(std::move(snapshots)) {
    application();
  }

  ~WindowBackend() override {
    for (auto& [h, w] : windows_)
      if (w) {
        w->hide();
        w->deleteLater();
      }
  }

  void text_appended(int panel, int control, const std::string& text) override {
    driver_.observe(text);
    if (PanelWindow* w = find(panel)) {
      w->append_text(control, text);
      // Status lines show as they are written, even between the program's event processing.
      auto now = std::chrono::steady_clock::now();
      if (w->isVisible() && now - last_draw_ > std::chrono::milliseconds(40)) {
        last_draw_ = now;
        draw_events();
      }
      if (Snapshot* shot = snapshot_for(text)) {
        draw_events();
        grab_screen(shot->file);
      }
      // A paced scripted run keeps each status line on the screen a while, to be watched.
      if (pace_ms_ > 0 && driver_.active() && w->isVisible()) linger(pace_ms_);
    }
  }

  void panel_event(int panel, const char* what) override {
    std::string ev = what;
    if (ev == "shown" || ev == "installed") {
      Panel* p = Model::get().panel(panel);
      PanelWindow* w = build(panel);
      if (!p || !w) return;
      std::string installed_line;
      if (ev == "installed") {
        installed_line = installed_panel_line(*p);
        driver_.observe(installed_line);
        if (w->isVisible()) w->hide();  // modality is set while hidden
        w->setWindowModality(Qt::ApplicationModal);
      }
      w->show();
      if (QGuiApplication::platformName() != "offscreen") {  // no stacking there to change
        w->raise();
        w->activateWindow();
      }
      draw_events();
      // An installed panel is known by its popup line, a shown one by its trace line.
      const std::string shown_line = installed_line.empty() ? "panel: shown \"" + p->title + "\"" : installed_line;
      if (Snapshot* shot = snapshot_for(shown_line)) {
        linger(300);  // mapped and drawn first
        grab_screen(shot->file);
      }
    } else if (ev == "hidden" || ev == "removed") {
      if (PanelWindow* w = find(panel)) {
        w->hide();
        if (ev == "removed") w->setWindowModality(Qt::NonModal);
      }
    } else if (ev == "discarded") {
      auto it = windows_.find(panel);
      if (it == windows_.end()) return;
      if (it->second) {
        it->second->hide();
        it->second->deleteLater();  // its own callback may be running
      }
      windows_.erase(it);
    }
  }

  std::string popup(const PopupRequest& req, const std::string* queued) override {
    driver_.observe(req.title + ": " + req.text);
    std::string answer;
    bool have = queued != nullptr;
    if (queued) answer = *queued;
    else have = driver_.take_answer(req.title, answer);
    // A scripted run does not wait for an operator: unanswered popups take their default.
    if (!have && driver_.active()) {
      answer = default_reply(req);
      have = true;
    }
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent) parent = QApplication::activeWindow();
    int answer_after = kStepPaces * pace_ms_;
    if (Snapshot* shot = snapshot_for(req.title + ": " + req.text)) {
      // Taken once the dialog is up; a scripted answer waits for it.
      constexpr int shot_after = 300;
      answer_after = std::max(answer_after, shot_after + 100);
      QTimer::singleShot(shot_after, &timers_, [file = shot->file] { grab_screen(file); });
    }
    ++popup_depth_;
    std::string reply = run_dialog(req, have ? &answer : nullptr, answer_after, parent);
    --popup_depth_;
    return reply;
  }

  int run() override {
    quit_ = false;
    QEventLoop loop;
    QEventLoop* outer = loop_;
    loop_ = &loop;
    if (driver_.active()) schedule_step(0);
    loop.exec();
    loop_ = outer;
    return code_;
  }

  void process_events() override {
    if (draw_depth > 0) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    driver_.process_events();
  }

  void quit(int code) override {
    quit_ = true;
    code_ = code;
    if (loop_) loop_->exit(code);
  }

  void progress(int panel, int percent) override {
    if (PanelWindow* w = find(panel)) w->show_progress(percent);
  }

  void control_changed(int panel, int control) override {
    if (PanelWindow* w = find(panel)) w->sync_control(control);
  }

  void panel_changed(int panel) override {
    if (PanelWindow* w = find(panel)) w->sync_panel();
  }

  void draw_events() override {
    if (draw_depth > 0) return;
    DrawOnly guard;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }

  Snapshot* snapshot_for(const std::string& shown) {
    for (Snapshot& s : snapshots_)
      if (!s.taken && shown.find(s.text) != std::string::npos) {
        s.taken = true;
        return &s;
      }
    return nullptr;
  }

  // Keeps drawing, but takes no operator input, for ms milliseconds.
  void linger(int ms) {
    if (draw_depth > 0) return;
    DrawOnly guard;
    QEventLoop wait;
    QTimer::singleShot(ms, &wait, &QEventLoop::quit);
    wait.exec(QEventLoop::ExcludeUserInputEvents);
  }

  PanelWindow* find(int panel) {
    auto it = windows_.find(panel);
    return it == windows_.end() ? nullptr : it->second.data();
  }

 private:
  // The panel's window, built from the model the first time it is needed.
  PanelWindow* build(int panel) {
    if (PanelWindow* w = find(panel)) return w;
    if (!Model::get().panel(panel)) return nullptr;
    auto* w = new PanelWindow(panel);
    windows_[panel] = w;
    return w;
  }

  void schedule_step(int ms) {
    QTimer::singleShot(ms, &timers_, [this] { step(); });
  }

  // The script's next action, at the top of the event loop.
  void step() {
    if (quit_ || !loop_) return;
    if (callback_depth() > 0 || popup_depth_ > 0 || draw_depth > 0) {
      schedule_step(10);  // a callback or popup of the operator's is running
      return;
    }
    if (!driver_.step()) {
      quit(code_);  // the end of the script ends the loop as Quit would
      return;
    }
    if (!quit_) schedule_step(kStepPaces * pace_ms_);
  }

  ScriptDriver driver_;
  int pace_ms_ = 0;
  std::vector<Snapshot> snapshots_;
  std::map<int, QPointer<PanelWindow>> windows_;
  QObject timers_;  // owns pending steps, so none outlives the backend
  QEventLoop* loop_ = nullptr;
  bool quit_ = false;
  int code_ = 0;
  int popup_depth_ = 0;
  std::chrono::steady_clock::time_point last_draw_{};
};

WindowBackend* active_window() { return dynamic_cast<WindowBackend*>(&backend()); }

}  // namespace

bool drawing_only() { return draw_depth > 0; }

namespace testing {

void reset(const std::string& script, int pace_ms) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The offscreen platform warns of every window it cannot raise; nothing to see in a test.
  static QtMessageHandler passed_on = qInstallMessageHandler([](QtMsgType t, const QMessageLogContext& c, const QString& m) {
    if (!m.startsWith("This plugin does not support") && passed_on) passed_on(t, c, m);
  });
  platform::ui::testing::reset();
  set_backend(std::make_unique<WindowBackend>(parse_script(script), pace_ms));
}

QWidget* window(int panel) {
  WindowBackend* w = active_window();
  return w ? w->find(panel) : nullptr;
}

QWidget* widget(int panel, int control) {
  WindowBackend* w = active_window();
  PanelWindow* p = w ? w->find(panel) : nullptr;
  return p ? p->widget(control) : nullptr;
}

}  // namespace testing
}  // namespace platform::ui::qt

namespace platform::ui::qt {
namespace {

std::unique_ptr<Backend> make_window(std::vector<Action> script, std::string& why) {
  if (!display_reachable(why)) return nullptr;
  return std::make_unique<WindowBackend>(std::move(script), pace_from_env(), snapshots_from_env());
}

}  // namespace

void register_window() { register_window_backend(make_window); }

}  // namespace platform::ui::qt
