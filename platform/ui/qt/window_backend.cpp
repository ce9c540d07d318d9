// The desktop window: panels as Qt windows, popups as Qt dialogs, the event loop as Qt's.
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>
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
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "backend.h"
#include "clock.h"
#include "dialogs.h"
#include "display.h"
#include "options.h"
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

// Pending drawing, but no operator input, for as long as it lives: what the operator clicks or
// types meanwhile is held (HeldInput) for the program's next event processing.
class DrawOnly {
 public:
  DrawOnly() { ++draw_depth; }
  ~DrawOnly() { --draw_depth; }
  DrawOnly(const DrawOnly&) = delete;
  DrawOnly& operator=(const DrawOnly&) = delete;
};

bool operator_input(QEvent::Type t) {
  switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
      return true;
    default:
      return false;
  }
}

// An operator action that can be held, and made again later as the window system gave it, to the
// same window: mouse buttons, moves and wheel turns, keys, and the window manager's close.
bool holdable(QEvent::Type t) {
  switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Close:
      return true;
    default:
      return false;
  }
}

std::function<void(QWindow*)> remade(const QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
      const auto* m = static_cast<const QMouseEvent*>(e);
      const QEvent::Type type = m->type();
      const QPointF local = m->position(), scene = m->scenePosition(), global = m->globalPosition();
      const Qt::MouseButton button = m->button();
      const Qt::MouseButtons buttons = m->buttons();
      const Qt::KeyboardModifiers mods = m->modifiers();
      const quint64 time = m->timestamp();
      return [=](QWindow* w) {
        QMouseEvent again(type, local, scene, global, button, buttons, mods);
        again.setTimestamp(time);
        QCoreApplication::sendEvent(w, &again);
      };
    }
    case QEvent::Wheel: {
      const auto* m = static_cast<const QWheelEvent*>(e);
      const QPointF local = m->position(), global = m->globalPosition();
      const QPoint pixels = m->pixelDelta(), angle = m->angleDelta();
      const Qt::MouseButtons buttons = m->buttons();
      const Qt::KeyboardModifiers mods = m->modifiers();
      const Qt::ScrollPhase phase = m->phase();
      const bool inverted = m->inverted();
      const quint64 time = m->timestamp();
      return [=](QWindow* w) {
        QWheelEvent again(local, global, pixels, angle, buttons, mods, phase, inverted);
        again.setTimestamp(time);
        QCoreApplication::sendEvent(w, &again);
      };
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      const auto* k = static_cast<const QKeyEvent*>(e);
      const QEvent::Type type = k->type();
      const int key = k->key();
      const Qt::KeyboardModifiers mods = k->modifiers();
      const quint32 scan = k->nativeScanCode(), virtual_key = k->nativeVirtualKey(), native_mods = k->nativeModifiers();
      const QString text = k->text();
      const bool repeat = k->isAutoRepeat();
      const quint16 count = static_cast<quint16>(k->count());
      const quint64 time = k->timestamp();
      return [=](QWindow* w) {
        QKeyEvent again(type, key, mods, scan, virtual_key, native_mods, text, repeat, count);
        again.setTimestamp(time);
        QCoreApplication::sendEvent(w, &again);
      };
    }
    case QEvent::Close:
      return [](QWindow* w) {
        QCloseEvent again;
        QCoreApplication::sendEvent(w, &again);
      };
    default:
      return {};
  }
}

// The operator's action on a window, held while the program processed no events.
struct HeldInput {
  QPointer<QWindow> window;
  QEvent::Type type;
  Qt::MouseButtons buttons;  // of a move: moves in a row with the same buttons are kept as the last
  std::function<void(QWindow*)> replay;
  // The outermost callback that was running when it came, until the program processed events in
  // it; 0 when none was, or once it had.
  unsigned long callback;
};

// Sees every event of the application: the operator's input goes to the backend, which lets it
// on or holds it; and it tells which panel window the window manager brought to the front.
class EventGate : public QObject {
 public:
  EventGate(std::function<bool(QObject*, QEvent*)> held, std::function<void(QWidget*)> activated)
      : held_(std::move(held)), activated_(std::move(activated)) {
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::WindowActivate && o->isWidgetType()) activated_(static_cast<QWidget*>(o));
    if (!operator_input(e->type()) && e->type() != QEvent::Close) return false;
    return held_(o, e);
  }

 private:
  std::function<bool(QObject*, QEvent*)> held_;
  std::function<void(QWidget*)> activated_;
};

// Qt ends the process (abort) when its platform plug-in cannot start or show a window, which the
// checks before it (display_reachable) cannot all foresee: the program ends then with one line
// that names the plug-in, and exit status 2.
QtMessageHandler qt_messages = nullptr;
void end_on_fatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (qt_messages) qt_messages(type, context, message);
    return;
  }
  const std::string& program = platform::options().program;
  const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM", QGuiApplication::platformName());
  std::fprintf(stderr, "%s: the Qt platform plug-in '%s' cannot show the window: %s\n",
               (program.empty() ? std::string(program_invocation_short_name) : program).c_str(),
               platform.toStdString().c_str(), message.section('\n', 0, 0).toStdString().c_str());
  std::fflush(nullptr);
  std::_Exit(2);
}

// The one application object; it lives as long as the process.
QApplication* application() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  qt_messages = qInstallMessageHandler(end_on_fatal);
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
  int after_ms = 0;  // taken this long after the text showed
  bool taken = false;
};

// RF_UI_SNAPSHOTS: "TEXT=FILE|TEXT+SECONDS=FILE..."; the last '=' of an entry ends its text, and
// a "+SECONDS" (a number) at the end of the text puts the picture that long after the text.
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
    Snapshot shot{entry.left(eq).toStdString(), entry.mid(eq + 1).toStdString()};
    if (std::size_t plus = shot.text.rfind('+'); plus != std::string::npos && plus > 0) {
      if (auto s = platform::text::parse_number(shot.text.substr(plus + 1)); s && *s >= 0 && *s <= 3600) {
        shot.after_ms = static_cast<int>(*s * 1000.0);
        shot.text.resize(plus);
      }
    }
    out.push_back(shot);
  }
  return out;
}

// The part of the screen the program's windows cover, frames and titles included.
QRect windows_area() {
  QRect area;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->isWindow()) area |= w->frameGeometry();
  return area;
}

// The part of the screen the program's windows cover and the area given (where they were), with a
// small margin; the whole screen when there is nothing.
QRect program_area(const QRect& screen, const QRect& also) {
  constexpr int margin = 6;
  QRect area = windows_area() | also;
  if (area.isEmpty()) return screen;
  return area.adjusted(-margin, -margin, margin, margin) & screen;
}

void grab_screen(const std::string& file, const QRect& also = {}) {
  QScreen* screen = QGuiApplication::primaryScreen();
  QPixmap shot;
  if (screen) {
    const QRect area = program_area(screen->geometry(), also).translated(-screen->geometry().topLeft());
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
    gate_ = std::make_unique<EventGate>([this](QObject* o, QEvent* e) { return held(o, e); },
                                        [this](QWidget* w) {
                                          for (auto& [h, pw] : windows_)
                                            if (pw.data() == w) to_front(h);
                                        });
    QObject::connect(&flush_timer_, &QTimer::timeout, &timers_, [this] {
      if (draw_depth == 0 && popup_depth_ == 0) flush();
    });
    // A long wait of the program (a run that processes no events) keeps the windows drawn.
    platform::clock::set_idle([] {
      if (auto* w = dynamic_cast<WindowBackend*>(&backend())) w->idle();
    });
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
      if (w->isVisible()) keep_drawn();
      while (Snapshot* shot = snapshot_for(text)) take(*shot);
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
      to_front(panel);
      if (QGuiApplication::platformName() != "offscreen") {  // no stacking there to change
        w->raise();
        w->activateWindow();
      }
      draw_events();
      // An installed panel is known by its popup line, a shown one by its trace line.
      const std::string shown_line = installed_line.empty() ? "panel: shown \"" + p->title + "\"" : installed_line;
      bool lingered = false;
      while (Snapshot* shot = snapshot_for(shown_line)) {
        if (shot->after_ms <= 0 && !lingered) {
          linger(300);  // mapped and drawn first
          lingered = true;
        }
        take(*shot);
      }
    } else if (ev == "hidden" || ev == "removed") {
      if (PanelWindow* w = find(panel)) {
        w->hide();
        if (ev == "removed") w->setWindowModality(Qt::NonModal);
      }
    } else if (ev == "discarded") {
      auto it = windows_.find(panel);
      if (it == windows_.end()) return;
      QPointer<PanelWindow> w = it->second;
      windows_.erase(it);
      std::erase(front_, panel);
      if (w) {
        w->hide();
        // The window goes now, unless it is delivering the action whose callback discards it.
        if (w->in_use()) w->deleteLater();
        else delete w.data();
      }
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
    QWidget* parent = popup_parent();
    int answer_after = kStepPaces * pace_ms_;
    while (Snapshot* shot = snapshot_for(req.title + ": " + req.text)) {
      if (shot->after_ms > 0) {
        take(*shot);  // whatever is up by then: the popup may have been answered
        continue;
      }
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
    if (callback_depth() > 0) listened_ = outer_callback_serial();
    flush();  // what the operator did while the program was busy, first
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    last_draw_ = std::chrono::steady_clock::now();
    driver_.process_events();
  }

  void quit(int code) override {
    quit_ = true;
    code_ = code;
    if (pending_shots_ > 0 && loop_) {
      // A picture still due is taken first (the script has no more steps meanwhile).
      QTimer::singleShot(20, &timers_, [this, code] { quit(code); });
      return;
    }
    if (loop_) loop_->exit(code);
  }

  void progress(int panel, int percent) override {
    if (PanelWindow* w = find(panel)) w->show_progress(percent);
  }

  void control_changed(int panel, int control) override {
    if (PanelWindow* w = find(panel)) {
      w->sync_control(control);
      if (callback_depth() > 0 && w->isVisible()) keep_drawn();
    }
  }

  void panel_changed(int panel) override {
    if (PanelWindow* w = find(panel)) {
      w->sync_panel();
      if (callback_depth() > 0 && w->isVisible()) keep_drawn();
    }
  }

  void draw_events() override {
    if (draw_depth > 0) return;
    DrawOnly guard;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    last_draw_ = std::chrono::steady_clock::now();
  }

  // Drawing during a long wait of the program.
  void idle() {
    if (popup_depth_ > 0) return;  // a dialog's own loop draws
    keep_drawn();
  }

  // The operator's input as it comes: on now (false), or held or dropped (true). While the program
  // only draws, an action on a window is held, and so is one that comes while others are still
  // held (they go first); other input is dropped then. A dialog of the program's takes its input.
  bool held(QObject* o, QEvent* e) {
    const bool action = o->isWindowType() && e->spontaneous() && holdable(e->type());
    if (draw_depth == 0 && (held_.empty() || popup_depth_ > 0 || !action)) return false;
    if (!action) return e->type() != QEvent::Close;
    auto* w = static_cast<QWindow*>(o);
    const auto* mouse = e->type() == QEvent::MouseMove ? static_cast<const QMouseEvent*>(e) : nullptr;
    const Qt::MouseButtons buttons = mouse ? mouse->buttons() : Qt::NoButton;
    const unsigned long callback = callback_depth() > 0 ? outer_callback_serial() : 0;
    if (mouse && !held_.empty() && held_.back().type == QEvent::MouseMove && held_.back().window == w &&
        held_.back().buttons == buttons && held_.back().callback == callback) {
      held_.back().replay = remade(e);
    } else if (held_.size() < kHeldInputs) {
      held_.push_back({w, e->type(), buttons, remade(e), callback});
    }
    if (!flush_timer_.isActive()) flush_timer_.start(10);
    return true;
  }

  // The input held, made again in the order it came; but what came during a callback that ended
  // without processing events is dropped: its panels took no input while it ran.
  void flush() {
    for (bool again = true; again;) {
      again = false;
      for (auto it = held_.begin(); it != held_.end();) {
        const bool running = callback_depth() > 0 && it->callback == outer_callback_serial();
        if (it->callback == 0 || running || it->callback == listened_) {
          it->callback = 0;
          ++it;
        } else {
          it = held_.erase(it);
        }
      }
      // A callback that an action starts may hold what comes during it; the next round sees to it.
      // Once the event loop is to end, it takes no more (a run still going takes its Stop).
      while (!held_.empty() && held_.front().callback == 0 && !(quit_ && callback_depth() == 0)) {
        HeldInput in = std::move(held_.front());
        held_.pop_front();
        QWindow* w = in.window.data();
        if (w && w->isVisible()) in.replay(w);  // a modal window up since keeps it out, as Qt does any
        again = true;
      }
    }
    if (held_.empty() || (quit_ && callback_depth() == 0)) flush_timer_.stop();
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
    wait.exec();
    last_draw_ = std::chrono::steady_clock::now();
  }

  // A picture now, or after.
  void take(const Snapshot& shot) {
    if (shot.after_ms <= 0) {
      draw_events();
      grab_screen(shot.file);
      return;
    }
    // The timer fires in whatever event processing comes next: the event loop, the program's,
    // or the drawing during its waits. The picture also holds where the windows were before.
    ++pending_shots_;
    QTimer::singleShot(shot.after_ms, &timers_, [this, file = shot.file, was = windows_area()] {
      grab_screen(file, was);
      --pending_shots_;
    });
  }

  // The windows in the order they came to the front, the frontmost last.
  void to_front(int panel) {
    std::erase(front_, panel);
    front_.push_back(panel);
  }

  // What a popup is centred on: the modal window up, else the panel in front.
  QWidget* popup_parent() {
    if (QWidget* m = QApplication::activeModalWidget(); m && m->isVisible()) return m;
    for (auto it = front_.rbegin(); it != front_.rend(); ++it)
      if (PanelWindow* w = find(*it); w && w->isVisible()) return w;
    return nullptr;
  }

  PanelWindow* find(int panel) {
    auto it = windows_.find(panel);
    return it == windows_.end() ? nullptr : it->second.data();
  }

 private:
  // Status lines and control changes show as they come, every 40 ms at most.
  void keep_drawn() {
    if (std::chrono::steady_clock::now() - last_draw_ > std::chrono::milliseconds(40)) draw_events();
  }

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
    if (!held_.empty()) {
      flush();  // the operator acted first
      if (quit_ || !loop_) return;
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
  int pending_shots_ = 0;  // later pictures not yet taken
  std::chrono::steady_clock::time_point last_draw_{};
  std::vector<int> front_;
  unsigned long listened_ = 0;  // the outermost callback that processed events
  static constexpr std::size_t kHeldInputs = 4096;
  std::deque<HeldInput> held_;
  QTimer flush_timer_;  // brings held input on once the program is back in its event loop
  std::unique_ptr<EventGate> gate_;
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
