// The Qt window that shows a TForm1: one native widget per control at the control's place,
// kept in step with the control, its events fed back to it.
#pragma once

#include <QScrollArea>
#include <QString>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Services.h"
#include "main.h"

class QAbstractScrollArea;
class QWidget;

namespace kavirel {

class EditorFiller;

// Told what the window's multi-line text boxes (the clipboard view, the editor) go through.
// The entry installs one only to measure the program (BenchLog.h); the window works the
// same without.
class ITextBoxObserver {
 public:
  virtual ~ITextBoxObserver() = default;
  // The box's widget has been made, before its first text is in it.
  virtual void BoxMade(QAbstractScrollArea& box) = 0;
  // The box has been given a new text of `bytes` bytes.
  virtual void TextSet(QAbstractScrollArea& box, std::size_t bytes) = 0;
  // The whole of the text given last (or the first one) is in the box: its next paint shows
  // it. The view takes a text at once; the editor takes a large one in the background.
  virtual void TextIn(QAbstractScrollArea& box, std::size_t bytes) = 0;
  // The autosave's timer ticks while something typed is unsaved (before the tick's work),
  // and that tick has saved it (after).
  virtual void AutoSaveTicking(QWidget& editor) = 0;
  virtual void AutoSaved(QWidget& editor) = 0;
};

// Text boxes hold the system's 8-bit bytes with CR LF; widgets show Unicode with LF.
QString BytesToDisplay(std::string_view bytes);
std::string DisplayToBytes(const QString& text);

class FormWindow : public QScrollArea {
 public:
  explicit FormWindow(TForm1& form, ITextBoxObserver* observer = nullptr);
  ~FormWindow() override;  // waits for the editors' worker threads
  // Shows the window, centred on the desktop the first time.
  void ShowFirstTime();

  QWidget* WidgetFor(const TControl& control) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* MakeWidget(TControl& control);
  QWidget* MakeView(TTextBox& box);
  void Sync(TControl& control, TProperty property);

  TForm1& FForm;
  QWidget* FCanvas;
  std::unordered_map<const TControl*, QWidget*> FWidgets;
  std::unordered_map<const QObject*, TControl*> FHinted;
  std::unordered_map<const QObject*, std::unique_ptr<EditorFiller>> FEditors;
  ITextBoxObserver* FObserver;  // or none
};

class QtErrorBox : public IErrorBox {
 public:
  void Show(const std::string& caption, const std::string& text) override;
  // While set, boxes are not shown: the program is ending before anyone could answer them.
  bool Silenced = false;
};

}  // namespace kavirel
