// The Qt window that shows a TForm1: one native widget per control at the control's place,
// kept in step with the control, its events fed back to it.
#pragma once

#include <QScrollArea>
#include <QString>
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

// Text boxes hold the system's 8-bit bytes with CR LF; widgets show Unicode with LF.
QString BytesToDisplay(std::string_view bytes);
std::string DisplayToBytes(const QString& text);

class FormWindow : public QScrollArea {
 public:
  explicit FormWindow(TForm1& form);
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
  bool ShowsTheEnd(QAbstractScrollArea* box) const;

  TForm1& FForm;
  QWidget* FCanvas;
  std::unordered_map<const TControl*, QWidget*> FWidgets;
  std::unordered_map<const QObject*, TControl*> FHinted;
  std::unordered_map<const QObject*, std::unique_ptr<EditorFiller>> FEditors;
  // KAVIREL_BENCH_LOG only: text-box viewports whose next paint shows a new text ("shown"),
  // then "end" for a paint with the last line in sight.
  std::unordered_map<const QObject*, std::size_t> FBenchPending;
};

class QtErrorBox : public IErrorBox {
 public:
  void Show(const std::string& caption, const std::string& text) override;
};

}  // namespace kavirel
