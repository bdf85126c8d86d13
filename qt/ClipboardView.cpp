/*
 * A read-only, scrolling view of an 8-bit text that wraps its own lines. Rewrap builds a
 * LineWrapper over the text at the viewport's width, with character widths taken from the font.
 * LayOutMore runs that wrapper in slices of about kLayoutSliceMs, restarting from a zero-interval
 * timer until it is done, so a long text does not block the event loop. The selection is a pair of
 * byte offsets, FAnchor and FCursor. Painting, hit testing and double clicks all walk a line
 * through ForEachCharOfLine with the same widths, so what is drawn and what is measured agree.
 */
#include "ClipboardView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <utility>

#include "EditMenuTexts.h"
#include "FormWindow.h"

namespace kavirel {

namespace {

// Space between the frame and the text, as in the toolkit's own text boxes.
constexpr int kMargin = 4;
constexpr int kTabStopPixels = 80;
// Interval of the timer that keeps scrolling while a drag stays past the top or bottom edge.
constexpr int kAutoScrollMs = 50;
// How long the layout of a long text runs before it lets other events in.
constexpr qint64 kLayoutSliceMs = 8;

// The underscore counts as part of a word, like letters and digits. Code points above U+FFFF go to
// the char32_t overload, since one QChar cannot hold them.
bool IsWordChar(char32_t code) {
  return code == U'_' ||
         (code < 0x10000 ? QChar(static_cast<char16_t>(code)).isLetterOrNumber() : QChar::isLetterOrNumber(code));
}

}  // namespace

ClipboardView::ClipboardView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  verticalScrollBar()->setSingleStep(1);
  // End pressed while a long text is still being laid out means its end, wherever that is
  // found; any other scrolling by the user stops following it.
  connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
          [this](int action) { FFollowEnd = action == QAbstractSlider::SliderToMaximum; });
  // Gives the view an empty layout at once, so Lines() and the scroll range are valid before any
  // text is set.
  Rewrap();
}

void ClipboardView::SetText(std::string_view text) {
  FText = text;
  FAnchor = FCursor = 0;
  FSelecting = false;
  FAutoScroll.stop();
  FFollowEnd = false;
  // Forces Rewrap to build a new layout for the new text even when the width has not changed.
  FWrapWidth = -1;
  FNotice.clear();
  Rewrap();
  // After Rewrap has set the range for the new text.
  verticalScrollBar()->setValue(0);
  viewport()->update();
}

void ClipboardView::SetNotice(const QString& notice) {
  if (notice == FNotice) return;
  FNotice = notice;
  viewport()->update();
}

void ClipboardView::Rewrap() {
  // Line widths add up character by character; kerning would make a drawn line differ
  // from its measured width.
  if (font().kerning()) {
    QFont unkerned = font();
    unkerned.setKerning(false);
    // The font change reaches changeEvent, which drops the widths and the layout and calls Rewrap
    // again with the unkerned font; this call has nothing left to do.
    setFont(unkerned);  // comes back here through the font change
    return;
  }
  // At least one pixel, so a viewport narrower than its margins still gets a positive wrap width.
  const int width = std::max(1, viewport()->width() - 2 * kMargin);
  // Widths are measured once per font. Setting FWrapWidth to -1 then makes the next check build a
  // layout with the new metrics.
  if (!FWidths) {
    const QFontMetricsF metrics(font());
    FWidths = std::make_unique<CharWidths>(
        [metrics](char32_t code) { return metrics.horizontalAdvance(QString::fromUcs4(&code, 1)); }, kTabStopPixels);
    const QFontMetrics whole(font());
    FLineHeight = std::max(1, whole.height());
    FAscent = whole.ascent();
    FWrapWidth = -1;
  }
  // Only a change of width lays the text out again; a change of height only updates the scroll
  // bar.
  if (width != FWrapWidth) {
    FWrapWidth = width;
    FLayout = std::make_unique<LineWrapper>(FText, width, *FWidths);
    LayOutMore();
  }
  UpdateScrollBar();
}

void ClipboardView::LayOutMore() {
  const std::size_t before = Lines().Count();
  QElapsedTimer clock;
  clock.start();
  // Run goes on while the clock says the slice has time left, and returns true once the whole text
  // is laid out.
  const bool done = FLayout->Run([&clock] { return clock.elapsed() < kLayoutSliceMs; });
  if (done) {
    FLayoutTimer.stop();
  } else if (!FLayoutTimer.isActive()) {
    // A zero-interval timer runs the next slice as soon as the pending events have been handled.
    FLayoutTimer.start(0, this);
  }
  UpdateScrollBar();
  QScrollBar* bar = verticalScrollBar();
  if (FFollowEnd) {
    bar->setValue(bar->maximum());
    // Each slice jumps to the new maximum while lines are still being found; once layout is done,
    // following stops.
    FFollowEnd = !done;
  }
  // Lines found in this slice change the picture only when they are in sight (the line that
  // was last may have grown).
  if (static_cast<long long>(before) <= static_cast<long long>(bar->value()) + VisibleLines() + 1) {
    viewport()->update();
  }
}

const ScreenLines& ClipboardView::Lines() const {
  // Used when there is no layout, as between a font change's reset and the Rewrap that follows it.
  static const ScreenLines kNone;
  return FLayout ? FLayout->Lines() : kNone;
}

// Clamped because the scroll bar and the paint loop count lines in int.
int ClipboardView::LineCount() const { return static_cast<int>(std::min<std::size_t>(Lines().Count(), INT_MAX)); }

// True only when layout has finished and the bar is at its maximum.
bool ClipboardView::ShowsTheEnd() const {
  return FLayout && FLayout->Done() && verticalScrollBar()->value() == verticalScrollBar()->maximum();
}

// At least one line, so the page step and the range stay positive in a very short viewport.
int ClipboardView::VisibleLines() const { return std::max(1, (viewport()->height() - 2 * kMargin) / FLineHeight); }

void ClipboardView::UpdateScrollBar() {
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(VisibleLines());
  // The bar counts the first visible line. With 100 lines and 30 visible, the maximum is 70, so
  // the last page is full.
  bar->setRange(0, std::max(0, LineCount() - VisibleLines()));
}

void ClipboardView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  Rewrap();
}

void ClipboardView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    FLayoutTimer.stop();
    // Both go, so Rewrap measures the new font from scratch.
    FLayout.reset();
    FWidths.reset();
    Rewrap();
    viewport()->update();
  }
}

// Painting reads the bar's value for every line, so a scroll only needs a repaint, not a shift of
// pixels.
void ClipboardView::scrollContentsBy(int, int) { viewport()->update(); }

QString ClipboardView::TextOf(std::size_t from, std::size_t to) const {
  // Decoded here rather than by the toolkit, so that each character drawn is one that was
  // measured: an invalid byte is one U+FFFD of its own.
  QString text;
  // One UTF-16 unit per byte is enough: a character of n bytes gives at most n units, and a 4-byte
  // character gives 2.
  text.reserve(static_cast<qsizetype>(to - from));
  for (std::size_t at = from; at < to;) {
    const DecodedChar c = DecodeUtf8(FText, at);
    if (c.Code < 0x10000) {
      text.append(QChar(static_cast<char16_t>(c.Code)));
    } else {
      // A code point above U+FFFF becomes a surrogate pair.
      text.append(QChar(QChar::highSurrogate(c.Code)));
      text.append(QChar(QChar::lowSurrogate(c.Code)));
    }
    at += c.Length;
  }
  return text;
}

void ClipboardView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
  const QColor text = palette().color(group, QPalette::Text);
  const QColor highlight = palette().color(group, QPalette::Highlight);
  const QColor highlightedText = palette().color(group, QPalette::HighlightedText);
  painter.setFont(font());
  const std::size_t selStart = std::min(FAnchor, FCursor);
  const std::size_t selEnd = std::max(FAnchor, FCursor);

  // Lines inside the dirty rectangle. For example, with the bar at 10, a line height of 20 and a
  // rectangle top of 44, the first line is 10 + 40 / 20 = 12. The last line is clamped to
  // LineCount() - 1, so an empty text draws none.
  const int first = verticalScrollBar()->value() + std::max(0, (event->rect().top() - kMargin) / FLineHeight);
  const int last =
      std::min(LineCount() - 1, verticalScrollBar()->value() + (event->rect().bottom() - kMargin) / FLineHeight);
  for (int n = std::max(0, first); n <= last; ++n) {
    const ScreenLine line = Lines()[static_cast<std::size_t>(n)];
    const int top = kMargin + (n - verticalScrollBar()->value()) * FLineHeight;
    const double baseline = top + FAscent;

    // Runs between tabs are drawn where the measured widths put them.
    auto draw = [&](const QColor& color) {
      // A tab is not drawn. It ends the current run, and the next run starts at the tab's right
      // edge, where the measured widths put it.
      painter.setPen(color);
      std::size_t runStart = line.Start;
      double runX = 0;
      auto flush = [&](std::size_t end) {
        if (end > runStart) painter.drawText(QPointF(kMargin + runX, baseline), TextOf(runStart, end));
      };
      ForEachCharOfLine(FText, line, *FWidths, [&](std::size_t at, std::size_t length, double, double right) {
        if (FText[at] == '\t') {
          flush(at);
          runStart = at + length;
          runX = right;
        }
      });
      flush(line.End);
    };
    // The whole line is drawn in the normal colour first. The selected band is then filled and the
    // line is drawn again in the highlight colour, clipped to that band.
    draw(text);

    // The selected part of the line, with the line break after it when that is selected too.
    const std::size_t from = std::max(selStart, line.Start);
    // The break counts as selected when the selection runs past this line's end and the next line
    // starts after it, so there are break bytes in between. A line wrapped inside a paragraph has
    // no such gap.
    const bool breakSelected = selEnd > line.End && selStart <= line.End &&
                               static_cast<std::size_t>(n) + 1 < Lines().Count() &&
                               Lines()[static_cast<std::size_t>(n) + 1].Start > line.End;
    const std::size_t to = std::min(selEnd, line.End);
    // Nothing selected, or the selection misses this line and its break.
    if (selStart == selEnd || (from >= to && !breakSelected)) continue;
    const double left = kMargin + XOf(line, std::min(from, to));
    double right = kMargin + XOf(line, to);
    // A selected break is shown as one space's width of highlight.
    if (breakSelected) right += QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' '));
    const QRectF band(left, top, right - left, FLineHeight);
    painter.fillRect(band, highlight);
    painter.save();
    painter.setClipRect(band);
    draw(highlightedText);
    painter.restore();
  }
  if (!FNotice.isEmpty()) PaintNotice(painter);
}

// Dark text on a pale yellow note along the bottom edge, over whatever lines are there.
void ClipboardView::PaintNotice(QPainter& painter) const {
  const int width = viewport()->width() - 2 * kMargin;
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
  // The note's height comes from word-wrapping the notice inside both margins; 10000 is only a
  // height large enough not to cut the text.
  const QRect text = painter.fontMetrics().boundingRect(QRect(0, 0, width - 2 * kMargin, 10000), flags, FNotice);
  const QRect note(kMargin, viewport()->height() - kMargin - text.height() - 2 * kMargin, width,
                   text.height() + 2 * kMargin);
  painter.setPen(QColor(120, 90, 0));
  painter.setBrush(QColor(255, 240, 160));
  painter.drawRect(note.adjusted(0, 0, -1, -1));
  painter.setPen(Qt::black);
  painter.drawText(note.adjusted(kMargin, kMargin, -kMargin, -kMargin), flags, FNotice);
}

// The right edge of the last character before offset, or 0 when offset is at the line's start.
double ClipboardView::XOf(const ScreenLine& line, std::size_t offset) const {
  double x = 0;
  ForEachCharOfLine(FText, line, *FWidths, [&](std::size_t at, std::size_t, double, double right) {
    if (at < offset) x = right;
  });
  return x;
}

int ClipboardView::LineAt(int y) const {
  // floor, not truncation, so a point just above the top margin maps to the line before the first
  // visible one. For example, y = -10 gives floor(-14 / 20) = -1.
  const int n = verticalScrollBar()->value() + static_cast<int>(std::floor(double(y - kMargin) / FLineHeight));
  return std::clamp(n, 0, LineCount() - 1);
}

std::size_t ClipboardView::OffsetAt(QPoint at) const {
  const ScreenLine line = Lines()[static_cast<std::size_t>(LineAt(at.y()))];
  const double x = at.x() - kMargin;
  std::size_t offset = line.End;
  bool found = false;
  ForEachCharOfLine(FText, line, *FWidths, [&](std::size_t pos, std::size_t, double left, double right) {
    // A point left of a character's middle lands before that character. A point past the middle of
    // the last character keeps line.End.
    if (!found && x < (left + right) / 2) {
      offset = pos;
      found = true;
    }
  });
  return offset;
}

void ClipboardView::SelectTo(std::size_t offset) {
  // No repaint while the pointer stays within the same character.
  if (offset == FCursor) return;
  FCursor = offset;
  viewport()->update();
}

QString ClipboardView::SelectedText() const {
  const std::size_t from = std::min(FAnchor, FCursor);
  const std::size_t to = std::max(FAnchor, FCursor);
  return BytesToDisplay(FText.substr(from, to - from));
}

void ClipboardView::SelectAll() {
  FAnchor = 0;
  // The cursor at the text's size puts every byte in the selection.
  FCursor = FText.size();
  viewport()->update();
}

void ClipboardView::Copy() {
  if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText(), QClipboard::Clipboard);
}

void ClipboardView::OfferSelection() {
  // What is selected with the mouse is what a middle click pastes elsewhere on X11.
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Platforms without a primary selection report false here, and nothing is offered.
  if (HasSelection() && clipboard->supportsSelection()) clipboard->setText(SelectedText(), QClipboard::Selection);
}

void ClipboardView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void ClipboardView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

void ClipboardView::keyPressEvent(QKeyEvent* event) {
  // Keys that scroll; Home and End go to the top and the bottom.
  static constexpr std::pair<int, QAbstractSlider::SliderAction> kScrollKeys[] = {
      {Qt::Key_Up, QAbstractSlider::SliderSingleStepSub},   {Qt::Key_Down, QAbstractSlider::SliderSingleStepAdd},
      {Qt::Key_PageUp, QAbstractSlider::SliderPageStepSub}, {Qt::Key_PageDown, QAbstractSlider::SliderPageStepAdd},
      {Qt::Key_Home, QAbstractSlider::SliderToMinimum},     {Qt::Key_End, QAbstractSlider::SliderToMaximum},
  };
  if (event->matches(QKeySequence::Copy)) {
    Copy();
  } else if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
  } else {
    const auto* scroll = std::find_if(std::begin(kScrollKeys), std::end(kScrollKeys),
                                      [&](const auto& entry) { return entry.first == event->key(); });
    if (scroll == std::end(kScrollKeys)) {
      // Unlisted keys are ignored, so they go on to the parent.
      event->ignore();
      return;
    }
    // triggerAction emits actionTriggered, so End starts following a growing layout and the other
    // keys stop it.
    verticalScrollBar()->triggerAction(scroll->second);
  }
  event->accept();
}

void ClipboardView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const std::size_t offset = OffsetAt(event->position().toPoint());
  // With Shift held, the existing anchor stays and the selection extends to the click.
  if (!(event->modifiers() & Qt::ShiftModifier)) FAnchor = offset;
  FCursor = offset;
  FSelecting = true;
  FLastMouse = event->position().toPoint();
  viewport()->update();
}

void ClipboardView::mouseMoveEvent(QMouseEvent* event) {
  if (!FSelecting) return;
  FLastMouse = event->position().toPoint();
  SelectTo(OffsetAt(FLastMouse));
  // Dragging past the top or bottom edge scrolls on while the pointer stays there.
  const bool outside = FLastMouse.y() < 0 || FLastMouse.y() >= viewport()->height();
  // Started only when not already running, since restarting it on every move would delay its
  // ticks.
  if (outside && !FAutoScroll.isActive()) FAutoScroll.start(kAutoScrollMs, this);
  if (!outside) FAutoScroll.stop();
}

void ClipboardView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !FSelecting) return;
  FSelecting = false;
  FAutoScroll.stop();
  OfferSelection();
}

void ClipboardView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const ScreenLine line = Lines()[static_cast<std::size_t>(LineAt(event->position().toPoint().y()))];
  const std::size_t at = OffsetAt(event->position().toPoint());
  // The word around the click, within its screen line; a click on anything else selects
  // that one character.
  std::vector<std::pair<std::size_t, std::size_t>> chars;  // offset, length
  ForEachCharOfLine(FText, line, *FWidths,
                    [&](std::size_t pos, std::size_t length, double, double) { chars.emplace_back(pos, length); });
  // The first character whose bytes reach past the offset. A click past the line's last character
  // falls back to that last character.
  auto hit = std::find_if(chars.begin(), chars.end(), [&](const auto& c) { return c.first + c.second > at; });
  if (hit == chars.end()) {
    if (chars.empty()) return;
    --hit;
  }
  auto isWord = [&](const std::pair<std::size_t, std::size_t>& c) {
    return IsWordChar(DecodeUtf8(FText, c.first).Code);
  };
  auto begin = hit, end = hit + 1;
  // Grown over neighbouring word characters in both directions, but only within this screen line.
  if (isWord(*hit)) {
    while (begin != chars.begin() && isWord(*(begin - 1))) --begin;
    while (end != chars.end() && isWord(*end)) ++end;
  }
  FAnchor = begin->first;
  // The cursor goes just past the last byte of the last character selected.
  FCursor = (end - 1)->first + (end - 1)->second;
  // A drag after the double click goes on moving the cursor from this word.
  FSelecting = true;
  viewport()->update();
}

void ClipboardView::timerEvent(QTimerEvent* event) {
  if (event->timerId() == FLayoutTimer.timerId()) {
    LayOutMore();
    return;
  }
  if (event->timerId() != FAutoScroll.timerId()) {
    QAbstractScrollArea::timerEvent(event);
    return;
  }
  QScrollBar* bar = verticalScrollBar();
  // Scrolls one line toward the edge the pointer is past. The pointer is then hit-tested again, so
  // the selection follows the newly visible lines.
  bar->triggerAction(FLastMouse.y() < 0 ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
  SelectTo(OffsetAt(FLastMouse));
}

void ClipboardView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(EditMenuText::Copy(), this, [this] { Copy(); });
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(HasSelection());
  menu.addSeparator();
  QAction* all = menu.addAction(EditMenuText::SelectAll(), this, [this] { SelectAll(); });
  all->setShortcut(QKeySequence::SelectAll);
  // Select All only needs some text, while Copy needs a selection.
  all->setEnabled(!FText.empty());
  menu.exec(event->globalPos());
}

}  // namespace kavirel
