// Pastes into the scratch editor and the notes, read through our own clipboard reader.
//
// The toolkit's own paste (Ctrl+V, Shift+Insert, the context menu, a middle click) reads
// through QClipboard, which waits seconds for an owner that does not answer. This filter,
// installed on the application where the window is built, does those reads through the
// program's own clipboard (DesktopClipboard) instead: they never wait long, and while another
// program holds the clipboard (or its text is still on its way) nothing is pasted, as on Windows.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

namespace kavirel {

class DesktopClipboard;

class TextEditingGuard : public QObject {
 public:
  explicit TextEditingGuard(DesktopClipboard& clipboard) : FClipboard(clipboard) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static bool Editable(QObject* object);
  bool ReadText(QString& text, bool primary = false);
  void PasteInto(QObject* target);
  void PasteSelectionAt(QObject* target, QPoint inViewport);
  void ShowMenu(QObject* target, QPoint at);

  DesktopClipboard& FClipboard;
};

}  // namespace kavirel
