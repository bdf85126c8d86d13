/*
 * Writes timestamped event lines for the benchmarks. The form reports boxes and texts through the
 * observer calls, and the event filter installed on each box and its viewport turns key presses
 * and paints into lines. A box is in FWaiting from BoxMade or TextSet until TextIn. TextIn stores
 * the text's size against the viewport and asks for a repaint, so that paint is logged as "shown"
 * and not as "paint". A paint is followed by "end" when the box's last line is in sight.
 */
#include "BenchLog.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>
#include <cstdlib>
#include <ctime>

#include "ClipboardView.h"

namespace kavirel {

std::unique_ptr<BenchLog> BenchLog::FromEnvironment() {
  const char* path = std::getenv("KAVIREL_BENCH_LOG");
  // An unset or empty variable means no log at all, so the program runs without the filters.
  if (!path || !*path) return nullptr;
  std::FILE* file = std::fopen(path, "a");
  if (!file) return nullptr;
  return std::make_unique<BenchLog>(file);
}

BenchLog::BenchLog(std::FILE* file) : FFile(file) {
  // A line at a time, so that the reader outside sees each event as it happens.
  std::setvbuf(FFile, nullptr, _IOLBF, 0);
}

BenchLog::~BenchLog() { std::fclose(FFile); }

void BenchLog::Write(const char* event, const QObject* control, std::size_t bytes) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The seconds and the zero-padded nanoseconds together read as one decimal number. The control
  // is named by its objectName, or "-" when there is none.
  std::fprintf(FFile, "%lld.%09ld %s %s %zu\n", static_cast<long long>(now.tv_sec), now.tv_nsec, event,
               control ? control->objectName().toUtf8().constData() : "-", bytes);
}

void BenchLog::BoxMade(QAbstractScrollArea& box) {
  FBoxOfViewport[box.viewport()] = &box;
  FWaiting.insert(&box);
  box.installEventFilter(this);
  box.viewport()->installEventFilter(this);
}

void BenchLog::TextSet(QAbstractScrollArea& box, std::size_t bytes) {
  FWaiting.insert(&box);
  Write("set", &box, bytes);
}

void BenchLog::TextIn(QAbstractScrollArea& box, std::size_t bytes) {
  FWaiting.erase(&box);
  FPending[box.viewport()] = bytes;
  box.viewport()->update();
}

void BenchLog::AutoSaveTicking(QWidget& editor) { Write("autosave-tick", &editor, 0); }

void BenchLog::AutoSaved(QWidget& editor) { Write("autosaved", &editor, 0); }

bool BenchLog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) Write("key", watched, 0);
  if (event->type() == QEvent::Paint) {
    auto viewport = FBoxOfViewport.find(watched);
    if (viewport != FBoxOfViewport.end()) {
      QAbstractScrollArea* box = viewport->second;
      auto pending = FPending.find(watched);
      const bool afterText = pending != FPending.end();
      const std::size_t bytes = afterText ? pending->second : 0;
      if (afterText) FPending.erase(pending);
      // Checked during the paint, so the state recorded is the one that was painted, not the one
      // at the later turn of the loop.
      const bool atEnd = ShowsTheEnd(*box);
      // Written once the paint has finished: at the next turn of the event loop.
      QTimer::singleShot(0, box, [this, box, afterText, bytes, atEnd] {
        Write(afterText ? "shown" : "paint", box, bytes);
        if (atEnd) Write("end", box, 0);
      });
    }
  }
  return QObject::eventFilter(watched, event);
}

bool BenchLog::ShowsTheEnd(QAbstractScrollArea& box) const {
  if (auto* view = dynamic_cast<ClipboardView*>(&box)) return view->ShowsTheEnd();
  auto* editor = qobject_cast<QPlainTextEdit*>(&box);
  // An editor still waiting for its text never counts as showing the end, since its document is
  // not yet the whole text.
  if (!editor || FWaiting.count(&box)) return false;
  QTextCursor end(editor->document());
  end.movePosition(QTextCursor::End);
  return editor->viewport()->rect().intersects(editor->cursorRect(end));
}

}  // namespace kavirel
