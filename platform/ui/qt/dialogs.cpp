/*
 * Shows a popup request as a modal Qt dialog and turns whatever closes it into a reply string.
 * run_dialog picks the builder by request kind: a prompt gets an input dialog, a file or multifile
 * request gets a file dialog, and every other kind gets a message box. Each builder sets up its
 * dialog, then calls answer_later, which arms a timer when a scripted answer is given. After exec
 * returns, a scripted reply takes precedence over anything the widgets hold.
 */
#include "dialogs.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QTimer>
#include <memory>

#include "paths.h"
#include "qt_text.h"
#include "script_driver.h"
#include "text.h"
#include "userint.h"

namespace platform::ui::qt {

int title_width(const QString& title, const QFont& font) {
  constexpr int frame_buttons = 140;  // the window menu, minimise, maximise and close, and margins
  // A bold title measuring 200 pixels, for example, asks for 340.
  return QFontMetrics(font).horizontalAdvance(title) + frame_buttons;
}

namespace {

// Answers the dialog with the given reply after pace_ms, unless the operator did first.
void answer_later(QDialog& d, const std::string* answer, int pace_ms, std::string& scripted, bool& by_script) {
  // Without an answer no timer is set, and the dialog waits for the operator.
  if (!answer) return;
  // The reply is copied into the lambda. The dialog is the timer's context, so a call still
  // pending is dropped when the builder's dialog is destroyed on return, before the referenced
  // locals go out of scope.
  QTimer::singleShot(pace_ms, &d, [&d, reply = *answer, &scripted, &by_script] {
    scripted = reply;
    by_script = true;
    d.done(QDialog::Accepted);
  });
}

// The window manager shows a title only as far as the box is wide: a box with a short text is
// made wide enough for its title (in a bold face, as title bars use) and the frame's buttons.
void fit_title(QMessageBox& box) {
  QFont bold = box.font();
  bold.setBold(true);
  const int wanted = title_width(box.windowTitle(), bold);
  // If the box's layout is not a grid, the width is left as it is.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  // A spacer of the wanted width, spanning every column in a new last row, keeps the layout from
  // narrowing below it.
  grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                grid->columnCount());
}

std::string message_box(const PopupRequest& req, const std::string* answer, int pace_ms, QWidget* parent) {
  QMessageBox box(parent);
  box.setWindowTitle(q(req.title));
  box.setTextFormat(Qt::PlainText);
  box.setText(q(req.text));
  // The lowercased title makes "Error" and "ERROR" match alike. Error is checked before warning,
  // so "Warning: error" gets the critical icon.
  std::string t = platform::text::lower(req.title);
  if (req.kind == "confirm") box.setIcon(QMessageBox::Question);
  else if (t.find("error") != std::string::npos) box.setIcon(QMessageBox::Critical);
  else if (t.find("warning") != std::string::npos) box.setIcon(QMessageBox::Warning);
  else box.setIcon(QMessageBox::Information);

  // Each button and the reply it gives; the escape reply is the default one.
  std::vector<std::pair<QPushButton*, std::string>> buttons;
  if (req.kind == "confirm") {
    // No is the default, as for a script that gives no answer: one Enter starts nothing.
    buttons.push_back({box.addButton("Yes", QMessageBox::YesRole), "yes"});
    buttons.push_back({box.addButton("No", QMessageBox::NoRole), "no"});
    box.setDefaultButton(buttons[1].first);
    box.setEscapeButton(buttons[1].first);
  } else if (req.kind == "generic" && !req.buttons.empty()) {
    for (const auto& b : req.buttons) {
      // The '&' is doubled so Qt shows it literally; the reply keeps the original text.
      QString label = q(b).replace(QLatin1Char('&'), QLatin1String("&&"));
      buttons.push_back({box.addButton(label, QMessageBox::ActionRole), b});
    }
    // default_button is 1-based. With three buttons, 2 picks index 1, while 0, a negative value or
    // 5 picks the first.
    std::size_t def = req.default_button >= 1 ? static_cast<std::size_t>(req.default_button - 1) : 0;
    if (def >= buttons.size()) def = 0;
    box.setDefaultButton(buttons[def].first);
    box.setEscapeButton(buttons[def].first);
  } else {
    // Every other kind, and a generic request with no buttons, gets a single OK.
    buttons.push_back({box.addButton("OK", QMessageBox::AcceptRole), "ok"});
    box.setDefaultButton(buttons[0].first);
    box.setEscapeButton(buttons[0].first);
  }
  fit_title(box);
  std::string scripted;
  bool by_script = false;
  answer_later(box, answer, pace_ms, scripted, by_script);
  box.exec();
  // A scripted reply is returned as given, without matching it against the buttons.
  if (by_script) return scripted;
  for (const auto& [b, reply] : buttons)
    if (box.clickedButton() == b) return reply;
  // Reached only when the clicked button is none of those listed.
  return default_reply(req);
}

std::string prompt(const PopupRequest& req, const std::string* answer, int pace_ms, QWidget* parent) {
  QInputDialog d(parent);
  d.setWindowTitle(q(req.title));
  d.setLabelText(q(req.text));
  d.setInputMode(QInputDialog::TextInput);
  d.setOkButtonText("OK");
  d.setCancelButtonText("Cancel");
  std::string scripted;
  bool by_script = false;
  answer_later(d, answer, pace_ms, scripted, by_script);
  int r = d.exec();
  if (by_script) return scripted;
  // Cancelling or closing gives "cancel"; accepting an empty field gives an empty string.
  return r == QDialog::Accepted ? d.textValue().toStdString() : "cancel";
}

// File-type patterns: "*.txt;*.dat" or blank-separated.
QStringList patterns(const std::string& spec, const std::string& types) {
  // Both strings are split on runs of semicolons, commas and blanks, and only wildcard entries are
  // kept. "*.txt;*.dat" with "data.csv *.csv" gives *.txt, *.dat and *.csv, and duplicates across
  // the two are removed.
  QStringList out;
  for (const std::string& s : {spec, types})
    for (const QString& p : q(s).split(QRegularExpression("[;, ]+"), Qt::SkipEmptyParts))
      if (p.contains('*') || p.contains('?')) out << p;
  out.removeDuplicates();
  return out;
}

std::string file_select(const PopupRequest& req, const std::string* answer, int pace_ms, QWidget* parent) {
  QFileDialog d(parent, q(req.title));
  d.setOption(QFileDialog::DontUseNativeDialog);
  bool multi = req.kind == "multifile";
  d.setFileMode(multi ? QFileDialog::ExistingFiles : QFileDialog::AnyFile);
  // Save mode is used only for the save label, and then Qt asks no overwrite question.
  d.setAcceptMode(req.button_label == VAL_SAVE_LABEL ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  if (req.button_label == VAL_SAVE_LABEL) d.setOption(QFileDialog::DontConfirmOverwrite);
  static const char* labels[] = {"OK", "Save", "Select", "Load"};
  // Labels 0 to 3 index the table; any other value keeps Qt's own accept text.
  if (req.button_label >= 0 && req.button_label <= 3) d.setLabelText(QFileDialog::Accept, labels[req.button_label]);
  if (!req.directory.empty()) d.setDirectory(q(platform::host_path(req.directory)));
  QStringList pats = patterns(req.file_spec, req.file_types);
  QStringList filters;
  // All patterns share one filter entry, which is followed by the catch-all.
  if (!pats.isEmpty()) filters << pats.join(' ');
  filters << "All files (*)";
  d.setNameFilters(filters);
  // A spec without wildcards is taken as a file name to preselect.
  if (!req.file_spec.empty() && pats.isEmpty()) d.selectFile(q(req.file_spec));  // a default name
  std::string scripted;
  bool by_script = false;
  answer_later(d, answer, pace_ms, scripted, by_script);
  int r = d.exec();
  if (by_script) return scripted;
  if (r != QDialog::Accepted || d.selectedFiles().isEmpty()) return "cancel";
  if (!multi) return d.selectedFiles().first().toStdString();
  // Several paths are joined by '|', for example "a.txt|b.txt".
  std::string all;
  for (const QString& f : d.selectedFiles()) {
    if (!all.empty()) all += '|';
    all += f.toStdString();
  }
  return all;
}

}  // namespace

// Confirm, generic and any unknown kind all end in the message box.
std::string run_dialog(const PopupRequest& req, const std::string* answer, int pace_ms, QWidget* parent) {
  if (req.kind == "prompt") return prompt(req, answer, pace_ms, parent);
  if (req.kind == "file" || req.kind == "multifile") return file_select(req, answer, pace_ms, parent);
  return message_box(req, answer, pace_ms, parent);
}

}  // namespace platform::ui::qt
