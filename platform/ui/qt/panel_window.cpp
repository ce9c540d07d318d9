/*
 * Shows one model panel as a top-level Qt window. The constructor builds a widget per control,
 * keyed by control id in items_, then takes title and geometry from the model. Later, sync_control
 * and append_text bring the widgets back in line with the model. create connects each widget's
 * operator signals to run-time calls through deliver, which counts uses_ while the program's
 * callback runs. update then writes model values into the widget with its signals blocked, and
 * place sets its geometry.
 */
#include "panel_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <algorithm>
#include <climits>

#include "backend.h"
#include "qt_text.h"

namespace platform::ui::qt {
namespace {

// Buttons and switches show '&' literally, not as a shortcut mark.
QString plain_mnemonic(const std::string& s) { return q(s).replace(QLatin1Char('&'), QLatin1String("&&")); }

// Numbers in the window are shown and read as the program writes them (the C locale's), whatever
// the operator's locale: in a decimal-comma one a typed "1.5" would otherwise read as 15.
QLocale number_locale() {
  QLocale c = QLocale::c();
  // Grouping is neither written nor accepted, so 1000 shows as "1000" and a typed "1,000" is
  // refused.
  c.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
  return c;
}

// A decimal comma typed by the operator becomes the point (Qt would take it for a group
// separator and read "1,5" as 15).
class DecimalSpinBox : public QDoubleSpinBox {
 public:
  using QDoubleSpinBox::QDoubleSpinBox;
  QValidator::State validate(QString& text, int& pos) const override {
    // Because the text is passed by reference, the box shows the corrected "1.5" too.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    return QDoubleSpinBox::validate(text, pos);
  }
};

// A round lamp: lit green when on.
class Led : public QWidget {
 public:
  // place forces the same 18 by 18 size on LEDs.
  explicit Led(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }
  void set_on(bool on) {
    // The lamp is repainted only when its state changes.
    if (on_ == on) return;
    on_ = on;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::darkGray, 1));
    p.setBrush(on_ ? QColor(40, 200, 60) : QColor(40, 70, 40));
    // The inset keeps the one-pixel outline inside the widget.
    p.drawEllipse(rect().adjusted(1, 1, -2, -2));
  }

 private:
  bool on_ = false;
};

// The run-time engine's key code of a key press, or 0 for a key it has no code for.
int key_code(const QKeyEvent& e) {
  // Return and keypad Enter both map to the engine's Enter code.
  static const std::map<int, int> vkeys = {
      {Qt::Key_Backspace, VAL_BACKSPACE_VKEY}, {Qt::Key_Tab, VAL_TAB_VKEY},         {Qt::Key_Return, VAL_ENTER_VKEY},
      {Qt::Key_Enter, VAL_ENTER_VKEY},         {Qt::Key_Escape, VAL_ESC_VKEY},      {Qt::Key_Delete, VAL_FWD_DELETE_VKEY},
      {Qt::Key_Up, VAL_UP_ARROW_VKEY},         {Qt::Key_Down, VAL_DOWN_ARROW_VKEY}, {Qt::Key_Left, VAL_LEFT_ARROW_VKEY},
      {Qt::Key_Right, VAL_RIGHT_ARROW_VKEY},   {Qt::Key_Insert, VAL_INSERT_VKEY},   {Qt::Key_Home, VAL_HOME_VKEY},
      {Qt::Key_End, VAL_END_VKEY},             {Qt::Key_PageUp, VAL_PAGE_UP_VKEY},  {Qt::Key_PageDown, VAL_PAGE_DOWN_VKEY},
  };
  int mods = 0;
  if (e.modifiers() & Qt::ControlModifier) mods |= VAL_MENUKEY_MODIFIER;
  if (e.modifiers() & Qt::AltModifier) mods |= VAL_UNDERLINE_MODIFIER;
  // Shift is added only for mapped keys. For a printable key it already shows in the typed
  // character, as '!' rather than '1'.
  if (auto it = vkeys.find(e.key()); it != vkeys.end())
    return it->second | mods | ((e.modifiers() & Qt::ShiftModifier) ? VAL_SHIFT_MODIFIER : 0);
  // Qt's key value for a letter is its upper-case code, so Ctrl+c yields the modifier with 'C',
  // with or without Shift.
  if (mods && e.key() >= 0x20 && e.key() < 0x7f) return mods | e.key();  // Ctrl+C and the like
  QString t = e.text();
  if (t.size() == 1 && t[0].unicode() >= 0x20 && t[0].unicode() < 0x7f) return mods | t[0].unicode();
  // Function keys and non-ASCII characters give 0 and are left to the widget.
  return 0;
}

// Key presses on a string control go to its callback first, which may swallow them.
class KeyFilter : public QObject {
 public:
  KeyFilter(QObject* parent, int panel, int id, std::function<void(const std::function<void()>&)> deliver)
      : QObject(parent), panel_(panel), id_(id), deliver_(std::move(deliver)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return QObject::eventFilter(watched, e);
    int code = key_code(*static_cast<QKeyEvent*>(e));
    // Unmapped keys, and keys arriving while only drawing is processed, reach the line edit
    // untouched.
    if (code == 0 || drawing_only()) return false;
    // Swallowed keys stop here; the others reach the box, whose text the model then takes.
    int r = 0;
    // Running dispatch_key through the window's deliver marks the window in use. A result of 1
    // swallows the key; any other lets the edit take it.
    deliver_([&] { r = dispatch_key(panel_, id_, code); });
    return r == 1;
  }

 private:
  int panel_, id_;
  std::function<void(const std::function<void()>&)> deliver_;
};

// Buttons and switches carry their label in their own text, and messages show none.
bool captioned(Kind k) {
  return k == Kind::textbox || k == Kind::numeric || k == Kind::ring || k == Kind::string || k == Kind::checklist ||
         k == Kind::led;
}

// Keeps a text box at its last line as lines come, until the operator scrolls back; scrolled to
// the end again, it follows again. (Whether the view was at the end cannot be read off the bar
// when the next line comes: a line wider than the box brings the horizontal bar, which moves the
// end further down afterwards.)
class Follower : public QObject {
 public:
  explicit Follower(QPlainTextEdit* e) : QObject(e), bar_(e->verticalScrollBar()) {
    // Storing itself as a property lets follower() find it from the edit. As the edit's child, it
    // is deleted with the edit.
    e->setProperty(kProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    connect(bar_, &QScrollBar::valueChanged, this, [this](int v) {
      // moving_ keeps the follower's own jump from counting as the operator's scrolling.
      // Otherwise, resting at the maximum resumes following and anything above it stops it.
      if (!moving_) following_ = v >= bar_->maximum();
    });
    connect(bar_, &QScrollBar::rangeChanged, this, [this] {
      // A range that grows from a new line, or from a horizontal bar appearing, is followed to its
      // new end.
      if (following_) to_end();
    });
  }
  static constexpr const char* kProperty = "status_follower";
  bool following() const { return following_; }
  void to_end() {
    moving_ = true;
    bar_->setValue(bar_->maximum());
    moving_ = false;
    following_ = true;
  }

 private:
  QPointer<QScrollBar> bar_;
  bool following_ = true;
  bool moving_ = false;
};

// An edit without a follower has no such property and yields null.
Follower* follower(QPlainTextEdit* e) { return static_cast<Follower*>(e->property(Follower::kProperty).value<QObject*>()); }

void scroll_to_end(QPlainTextEdit* e) {
  if (Follower* f = follower(e)) f->to_end();
  else e->verticalScrollBar()->setValue(e->verticalScrollBar()->maximum());
}

}  // namespace

// A panel missing from the model leaves an empty window without controls. The name falls back to,
// for example, "panel12".
PanelWindow::PanelWindow(int handle) : QWidget(nullptr, Qt::Window), handle_(handle) {
  Panel* p = Model::get().panel(handle);
  if (!p) return;
  setObjectName(q(p->name.empty() ? "panel" + std::to_string(handle) : p->name));
  for (const auto& [id, c] : p->controls) create(c);
  sync_panel();
}

void PanelWindow::sync_panel() {
  Panel* p = Model::get().panel(handle_);
  if (!p) return;
  setWindowTitle(q(p->title));
  // Sizes have a floor of 40 by 30, so a width of 0 becomes 40.
  int w = std::max(p->width, 40), h = std::max(p->height, 30);
  int top = p->top, left = p->left;
  if (top == VAL_AUTO_CENTER || left == VAL_AUTO_CENTER) {
    QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                    : QRect(0, 0, 1024, 768);
    // A window 200 high, in a 1024 by 768 area starting at 0, gets top (768 - 200) / 2 = 284.
    if (top == VAL_AUTO_CENTER) top = screen.top() + (screen.height() - h) / 2;
    if (left == VAL_AUTO_CENTER) left = screen.left() + (screen.width() - w) / 2;
  }
  setGeometry(left, top, w, h);
}

void PanelWindow::deliver(const std::function<void()>& action) {
  // The action may destroy the window, for instance when a callback discards the panel. The guard
  // keeps the counter from being touched afterwards.
  QPointer<PanelWindow> self(this);
  ++uses_;
  action();
  if (self) --uses_;
}

QWidget* PanelWindow::widget(int id) const {
  auto it = items_.find(id);
  // Also null when the widget has been deleted.
  return it == items_.end() ? nullptr : it->second.body.data();
}

void PanelWindow::sync_control(int id) {
  Control* c = Model::get().control(handle_, id);
  if (!c) return;
  auto it = items_.find(id);
  // The widget is recreated if it is missing, its kind changed or it was destroyed; otherwise it
  // is updated in place.
  if (it == items_.end() || it->second.kind != c->kind || !it->second.body) {
    create(*c);
    return;
  }
  update(*c, it->second);
}

void PanelWindow::append_text(int id, const std::string& text) {
  auto it = items_.find(id);
  // Only text boxes take appended text; other ids are ignored.
  if (it == items_.end() || it->second.kind != Kind::textbox) return;
  auto* e = qobject_cast<QPlainTextEdit*>(it->second.body.data());
  if (!e) return;
  Follower* f = follower(e);
  QTextCursor cur(e->document());
  cur.movePosition(QTextCursor::End);
  // Inserting at the end adds the text as given, with no newline, and keeps the existing text and
  // scroll state. setPlainText would not.
  cur.insertText(q(text));
  if (f && f->following()) f->to_end();
}

void PanelWindow::show_progress(int percent) {
  constexpr int indicator = 1, cancel = 2;
  // The bar is created once. Later calls only resize it and set its value.
  if (!bar_) {
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->show();
  }
  // Margins of 20 pixels on each side, at least 60 wide, so a 300-wide window gets a 260 bar.
  bar_->setGeometry(20, 30, std::max(width() - 40, 60), 22);
  bar_->setValue(percent);
  if (auto it = items_.find(indicator); it != items_.end()) {
    // Control 1's own widget is hidden and its caption moved above the bar. The cancel control is
    // centred below.
    if (it->second.body) it->second.body->hide();
    if (it->second.label) it->second.label->move(20, 8);
  }
  if (QWidget* b = widget(cancel)) b->move((width() - b->width()) / 2, 58);
}

void PanelWindow::create(const Control& c) {
  // Any earlier widget and caption for this id are deleted first, so recreating a control never
  // leaves two.
  if (auto old = items_.find(c.id); old != items_.end()) {
    delete old->second.body.data();
    delete old->second.label.data();
    items_.erase(old);
  }
  // The lambdas capture these copies, not the Control, which is not kept.
  const int panel = handle_, id = c.id;
  QWidget* body = nullptr;
  switch (c.kind) {
    case Kind::textbox: {
      auto* e = new QPlainTextEdit(this);
      e->setReadOnly(true);
      e->setLineWrapMode(QPlainTextEdit::NoWrap);
      new Follower(e);
      body = e;
      break;
    }
    case Kind::string: {
      auto* e = new QLineEdit(this);
      e->installEventFilter(new KeyFilter(e, panel, id, [this](const std::function<void()>& a) { deliver(a); }));
      // The model follows the typing; Enter or leaving the box commits what was typed.
      connect(e, &QLineEdit::textEdited, e, [panel, id, e](const QString& t) {
        if (Control* m = Model::get().control(panel, id)) m->text = t.toStdString();
        e->setProperty("edited", true);
      });
      connect(e, &QLineEdit::editingFinished, e, [this, panel, id, e] {
        // editingFinished also fires on mere focus loss. The flag keeps a box that was not typed
        // in since the last commit from calling operator_set.
        if (!e->property("edited").toBool()) return;
        e->setProperty("edited", false);
        deliver([&] { operator_set(panel, id, e->text().toStdString()); });
      });
      body = e;
      break;
    }
    case Kind::numeric:
      if (c.is_double) {
        auto* s = new DecimalSpinBox(this);
        s->setLocale(number_locale());
        s->setDecimals(2);
        // With keyboard tracking off, valueChanged comes once the typing is committed rather than
        // per keystroke. The range is clamped to plus or minus 1e12.
        s->setKeyboardTracking(false);
        s->setRange(std::max(c.min, -1e12), std::min(c.max, 1e12));
        connect(s, &QDoubleSpinBox::valueChanged, s, [this, panel, id](double v) {
          // 17 significant digits let the value survive the text form; 0.1 travels as
          // "0.10000000000000001".
          deliver([&] { operator_set(panel, id, QString::number(v, 'g', 17).toStdString()); });
        });
        body = s;
      } else {
        auto* s = new QSpinBox(this);
        s->setLocale(number_locale());
        s->setKeyboardTracking(false);
        // Limits are clamped into int before the cast, so a max of 1e10 becomes INT_MAX.
        s->setRange(static_cast<int>(std::max(c.min, double(INT_MIN))), static_cast<int>(std::min(c.max, double(INT_MAX))));
        connect(s, &QSpinBox::valueChanged, s,
                [this, panel, id](int v) { deliver([&] { operator_set(panel, id, std::to_string(v)); }); });
        body = s;
      }
      break;
    case Kind::toggle: {
      auto* b = new QCheckBox(this);
      // clicked, unlike toggled, fires only for the operator, not for setChecked in update.
      connect(b, &QCheckBox::clicked, b,
              [this, panel, id](bool on) { deliver([&] { operator_set(panel, id, on ? "on" : "off"); }); });
      body = b;
      break;
    }
    case Kind::ring: {
      auto* r = new QComboBox(this);
      connect(r, &QComboBox::activated, r, [this, panel, id](int index) {
        deliver([&] {
          // The commit callback runs only when the model accepted the index.
          if (SetCtrlIndex(panel, id, index) == 0) dispatch_commit(panel, id);
        });
      });
      body = r;
      break;
    }
    case Kind::checklist: {
      auto* l = new QListWidget(this);
      // The check marks are the list's state: its current item is neither highlighted nor given
      // the focus mark, either of which would look chosen. It is worked with the mouse.
      l->setSelectionMode(QAbstractItemView::NoSelection);
      l->setFocusPolicy(Qt::NoFocus);
      // itemChanged also fires for label changes. Comparing with the model's check sends only a
      // real change of mark, and an item the model cannot read is ignored.
      connect(l, &QListWidget::itemChanged, l, [this, panel, id, l](QListWidgetItem* item) {
        int row = l->row(item);
        int was = 0;
        if (IsListItemChecked(panel, id, row, &was) < 0) return;
        bool on = item->checkState() == Qt::Checked;
        if (on != (was != 0)) deliver([&] { operator_check(panel, id, row, on); });
      });
      connect(l, &QListWidget::currentRowChanged, l, [panel, id](int row) {
        // The current row updates the model's index directly, without deliver or any callback.
        if (row >= 0) SetCtrlIndex(panel, id, row);
      });
      body = l;
      break;
    }
    case Kind::button: {
      auto* b = new QPushButton(this);
      // Without auto-default, Enter in another widget does not press this button.
      b->setAutoDefault(false);
      connect(b, &QPushButton::clicked, b, [this, panel, id] { deliver([&] { dispatch_commit(panel, id); }); });
      body = b;
      break;
    }
    case Kind::textmsg: {
      auto* l = new QLabel(this);
      l->setTextFormat(Qt::PlainText);
      body = l;
      break;
    }
    case Kind::led:
      body = new Led(this);
      break;
  }
  // Unnamed controls get, for example, "control7".
  body->setObjectName(q(c.name.empty() ? "control" + std::to_string(c.id) : c.name));
  body->setProperty("control_id", c.id);
  Item item;
  item.kind = c.kind;
  item.body = body;
  if (captioned(c.kind)) {
    item.label = new QLabel(this);
    item.label->setTextFormat(Qt::PlainText);
  }
  // update and place work on the Item stored in the map.
  Item& stored = items_[c.id] = item;
  update(c, stored);
  body->show();
  if (stored.label) stored.label->show();
}

void PanelWindow::update(const Control& c, Item& item) {
  QWidget* body = item.body.data();
  if (!body) return;
  // Blocking signals keeps the values written below from firing the operator-action connections
  // made in create.
  QSignalBlocker block(body);
  switch (c.kind) {
    case Kind::textbox: {
      auto* e = static_cast<QPlainTextEdit*>(body);
      // Unchanged text keeps its scroll position; new text is shown from its end.
      if (e->toPlainText().toStdString() != c.text) {
        e->setPlainText(q(c.text));
        scroll_to_end(e);
      }
      break;
    }
    case Kind::string: {
      auto* e = static_cast<QLineEdit*>(body);
      if (e->text().toStdString() != c.text) e->setText(q(c.text));
      break;
    }
    case Kind::numeric:
      // create chose the spin box type from is_double, and the cast tells the two apart.
      if (auto* d = qobject_cast<QDoubleSpinBox*>(body)) d->setValue(c.dval);
      else static_cast<QSpinBox*>(body)->setValue(c.ival);
      break;
    case Kind::toggle: {
      auto* b = static_cast<QCheckBox*>(body);
      b->setText(plain_mnemonic(c.label));
      b->setChecked(c.ival != 0);
      break;
    }
    case Kind::ring: {
      auto* r = static_cast<QComboBox*>(body);
      bool same = r->count() == static_cast<int>(c.items.size());
      // Items are rebuilt only when their count or a label differs.
      for (int k = 0; same && k < r->count(); ++k) same = r->itemText(k).toStdString() == c.items[static_cast<std::size_t>(k)].label;
      if (!same) {
        r->clear();
        for (const auto& it : c.items) r->addItem(q(it.label));
      }
      r->setCurrentIndex(c.index);
      break;
    }
    case Kind::checklist: {
      auto* l = static_cast<QListWidget*>(body);
      // Rows are rebuilt only when the count changes. Labels and marks are then set row by row.
      if (l->count() != static_cast<int>(c.items.size())) {
        l->clear();
        for (std::size_t k = 0; k < c.items.size(); ++k) {
          auto* it = new QListWidgetItem(l);
          it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        }
      }
      for (int k = 0; k < l->count(); ++k) {
        const ListItem& m = c.items[static_cast<std::size_t>(k)];
        QListWidgetItem* it = l->item(k);
        if (it->text().toStdString() != m.label) it->setText(q(m.label));
        it->setCheckState(m.checked ? Qt::Checked : Qt::Unchecked);
      }
      // An out-of-range index leaves the current row as it is.
      if (c.index >= 0 && c.index < l->count()) l->setCurrentRow(c.index);
      break;
    }
    case Kind::button:
      static_cast<QPushButton*>(body)->setText(plain_mnemonic(c.label));
      break;
    case Kind::textmsg:
      static_cast<QLabel*>(body)->setText(q(c.text));
      break;
    case Kind::led:
      static_cast<Led*>(body)->set_on(c.ival != 0);
      break;
  }
  body->setEnabled(!c.dimmed);
  if (item.label) {
    item.label->setText(q(c.label));
    item.label->setEnabled(!c.dimmed);
    // The caption is hidden when the label is empty.
    item.label->setVisible(!c.label.empty());
  }
  place(c, item);
}

void PanelWindow::place(const Control& c, Item& item) {
  QWidget* body = item.body.data();
  QSize hint = body->sizeHint();
  int w = c.width, h = c.height;
  // Defaults: a text box is 300 by 150, a check list 200 by 120, others take the widget's size
  // hint.
  if (w <= 0) w = c.kind == Kind::textbox ? 300 : c.kind == Kind::checklist ? 200 : hint.width();
  if (h <= 0) h = c.kind == Kind::textbox ? 150 : c.kind == Kind::checklist ? 120 : hint.height();
  if (c.kind == Kind::led) w = h = 18;
  body->setGeometry(c.left, c.top, w, h);
  if (!item.label) return;
  item.label->adjustSize();
  if (c.kind == Kind::led) {
    // An LED's caption sits 6 pixels to its right, centred on it.
    item.label->move(c.left + w + 6, c.top + (h - item.label->height()) / 2);
  } else {
    // Other captions sit 2 pixels above and are clamped at 0. A control at top 10 with a 16-high
    // caption puts the caption at 0.
    item.label->move(c.left, std::max(0, c.top - item.label->height() - 2));
  }
}

void PanelWindow::closeEvent(QCloseEvent* e) {
  // The window stays; the panel's callback decides (it may hide or discard it, or quit).
  e->ignore();
  if (drawing_only()) return;
  deliver([this] { dispatch_close(handle_); });
}

}  // namespace platform::ui::qt
