// The read-only, word-wrapped box that shows the clipboard's text.
//
// It shows the text box's own bytes: it keeps no copy and no text document, only where each
// screen line starts (about a byte per line), and draws the lines in sight. The lines are
// found a slice at a time between other events, so a new text is shown at once however long
// it is, and the scroll bar grows while the rest is laid out. Every screen line is bounded
// (core/LineWrap.h), so drawing, hit-testing and selecting cost the same for any text. What
// the user can do is what a read-only multi-line box offers: scroll, select with the mouse (a
// double click selects a word), select all, copy, and move the focus on with Tab.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>
#include <memory>
#include <string_view>
#include <vector>

#include "LineWrap.h"

class QPainter;

namespace kavirel {

class ClipboardView : public QAbstractScrollArea {
 public:
  explicit ClipboardView(QWidget* parent);

  // The bytes stay the caller's: they must stay as they are until the next SetText.
  // Scrolls to the top and drops the selection, as setting a box's text does.
  void SetText(std::string_view text);

  // A short notice drawn over the text, not part of it (nothing copies or saves it); the
  // next SetText takes it away.
  void SetNotice(const QString& notice);

  bool HasSelection() const { return FAnchor != FCursor; }
  QString SelectedText() const;
  void SelectAll();
  void Copy();
  // The screen lines found so far.
  int LineCount() const;
  // The whole text is laid out and its last line is in sight.
  bool ShowsTheEnd() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void Rewrap();
  void LayOutMore();
  const ScreenLines& Lines() const;
  void UpdateScrollBar();
  int VisibleLines() const;
  int LineAt(int y) const;
  std::size_t OffsetAt(QPoint at) const;
  double XOf(const ScreenLine& line, std::size_t offset) const;
  void SelectTo(std::size_t offset);
  void OfferSelection();
  QString TextOf(std::size_t from, std::size_t to) const;
  void PaintNotice(QPainter& painter) const;

  std::string_view FText;
  std::unique_ptr<CharWidths> FWidths;
  std::unique_ptr<LineWrapper> FLayout;  // over FText, with FWidths
  QBasicTimer FLayoutTimer;
  bool FFollowEnd = false;  // End was pressed before the text was all laid out
  int FWrapWidth = -1;
  int FLineHeight = 1;
  int FAscent = 0;
  std::size_t FAnchor = 0;  // the selection: from the anchor to the cursor, as byte offsets
  std::size_t FCursor = 0;
  bool FSelecting = false;
  QPoint FLastMouse;
  QBasicTimer FAutoScroll;
  QString FNotice;
};

}  // namespace kavirel
