#include "TextEditingGuard.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextDocument>

#include "EditMenuTexts.h"
#include "DesktopClipboard.h"

namespace kavirel {

bool TextEditingGuard::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::ContextMenu && type != QEvent::MouseButtonRelease) return false;
  // A plain-text editor gets its mouse events and its context menu through its viewport.
  QObject* target = watched;
  auto* memo = watched->parent() ? qobject_cast<QPlainTextEdit*>(watched->parent()) : nullptr;
  if (memo && memo->viewport() == watched) target = memo;
  if (!Editable(target)) return false;
  if (type == QEvent::KeyPress) {
    if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) return false;
    PasteInto(target);
    return true;
  }
  if (type == QEvent::MouseButtonRelease) {
    // The toolkit pastes PRIMARY when the middle button comes up; on an editor's frame
    // (outside its viewport) it does nothing, and neither do we.
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::MiddleButton || !QGuiApplication::clipboard()->supportsSelection()) return false;
    if (qobject_cast<QPlainTextEdit*>(watched)) return false;
    PasteSelectionAt(target, mouse->position().toPoint());
    return true;
  }
  ShowMenu(target, static_cast<QContextMenuEvent*>(event)->globalPos());
  return true;
}

bool TextEditingGuard::Editable(QObject* object) {
  if (auto* memo = qobject_cast<QPlainTextEdit*>(object)) return !memo->isReadOnly();
  if (auto* edit = qobject_cast<QLineEdit*>(object)) return !edit->isReadOnly();
  return false;
}

// The clipboard's (or PRIMARY's) text, or nothing when another program holds it.
bool TextEditingGuard::ReadText(QString& text, bool primary) {
  try {
    const std::string bytes = primary ? FClipboard.ReadPrimaryText() : FClipboard.ReadText();
    text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return true;
  } catch (const std::exception&) {
    // Held by another program, its text still on its way, or too large to take in.
    return false;
  }
}

void TextEditingGuard::PasteInto(QObject* target) {
  QString text;
  if (!ReadText(text)) return;
  if (auto* memo = qobject_cast<QPlainTextEdit*>(target)) {
    memo->insertPlainText(text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(target); edit && (!text.isEmpty() || edit->hasSelectedText())) {
    edit->insert(text);
  }
}

// A middle-click paste as the toolkit does it: the click places the cursor (a line edit
// has done so on the press) and drops any selection, then PRIMARY's text goes in there.
// When PRIMARY's owner does not answer the cursor still moves, and nothing is pasted.
void TextEditingGuard::PasteSelectionAt(QObject* target, QPoint inViewport) {
  auto* memo = qobject_cast<QPlainTextEdit*>(target);
  auto* edit = qobject_cast<QLineEdit*>(target);
  if (memo) {
    memo->setTextCursor(memo->cursorForPosition(inViewport));
  } else {
    edit->deselect();
  }
  QString text;
  if (!ReadText(text, true) || text.isEmpty()) return;
  if (memo) {
    memo->insertPlainText(text);
    memo->ensureCursorVisible();
  } else {
    edit->insert(text);
  }
}

// The toolkit's usual editing menu, built here because the toolkit's own asks QClipboard
// whether there is anything to paste.
void TextEditingGuard::ShowMenu(QObject* target, QPoint at) {
  auto* memo = qobject_cast<QPlainTextEdit*>(target);
  auto* edit = qobject_cast<QLineEdit*>(target);
  QWidget* widget = memo ? static_cast<QWidget*>(memo) : edit;
  const bool selection = memo ? memo->textCursor().hasSelection() : edit->hasSelectedText();
  const bool empty = memo ? memo->document()->isEmpty() : edit->text().isEmpty();
  QString text;
  const bool canPaste = ReadText(text) && !text.isEmpty();

  QMenu menu(widget);
  auto add = [&](const QString& caption, QKeySequence::StandardKey key, bool enabled, auto&& action) {
    QAction* item = menu.addAction(caption);
    item->setShortcut(QKeySequence(key));
    item->setEnabled(enabled);
    QObject::connect(item, &QAction::triggered, widget, action);
  };
  add(EditMenuText::Undo(), QKeySequence::Undo, memo ? memo->document()->isUndoAvailable() : edit->isUndoAvailable(),
      [memo, edit] { memo ? memo->undo() : edit->undo(); });
  add(EditMenuText::Redo(), QKeySequence::Redo, memo ? memo->document()->isRedoAvailable() : edit->isRedoAvailable(),
      [memo, edit] { memo ? memo->redo() : edit->redo(); });
  menu.addSeparator();
  add(EditMenuText::Cut(), QKeySequence::Cut, selection, [memo, edit] { memo ? memo->cut() : edit->cut(); });
  add(EditMenuText::Copy(), QKeySequence::Copy, selection, [memo, edit] { memo ? memo->copy() : edit->copy(); });
  add(EditMenuText::Paste(), QKeySequence::Paste, canPaste, [this, target] { PasteInto(target); });
  add(EditMenuText::Delete(), QKeySequence::UnknownKey, selection,
      [memo, edit] { memo ? memo->textCursor().removeSelectedText() : edit->del(); });
  menu.addSeparator();
  add(EditMenuText::SelectAll(), QKeySequence::SelectAll, !empty,
      [memo, edit] { memo ? memo->selectAll() : edit->selectAll(); });
  menu.exec(at);
}

}  // namespace kavirel
