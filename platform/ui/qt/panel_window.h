#pragma once
// A panel of the model shown as a top-level window, its controls as widgets at their places.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>

#include "ui_model.h"

class QLabel;
class QProgressBar;

namespace platform::ui::qt {

// While the backend processes drawing only, operator actions that still arrive (a window
// manager's close) are refused rather than run inside the program's call.
bool drawing_only();

class PanelWindow : public QWidget {
 public:
  explicit PanelWindow(int handle);

  int handle() const { return handle_; }
  // Title and geometry from the model.
  void sync_panel();
  // Creates the control's widget if it has none, then shows its value, items and attributes.
  void sync_control(int id);
  void append_text(int id, const std::string& text);
  // A progress dialog: the percentage of control 1 as a bar, its cancel button below.
  void show_progress(int percent);
  QWidget* widget(int id) const;
  // Whether one of its widgets is delivering an operator action to the program now (the
  // program's callback may discard the panel: the window then goes once the action is over).
  bool in_use() const { return uses_ > 0; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  struct Item {
    Kind kind = Kind::textmsg;
    QPointer<QWidget> body;
    QPointer<QLabel> label;  // caption above the control, when it has one
  };
  void create(const Control& c);
  void update(const Control& c, Item& item);
  void place(const Control& c, Item& item);
  // Runs an operator action of one of its widgets, the window marked in use meanwhile.
  void deliver(const std::function<void()>& action);

  int handle_;
  std::map<int, Item> items_;
  QPointer<QProgressBar> bar_;
  int uses_ = 0;
};

}  // namespace platform::ui::qt
