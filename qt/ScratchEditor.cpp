#include "ScratchEditor.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimerEvent>
#include <algorithm>
#include <cstdlib>

#include "FormWindow.h"

namespace kavirel {

namespace {

// Texts up to these sizes are put into the editor at once (a few milliseconds); larger ones
// are built on a worker thread.
constexpr std::size_t kFillAtOnceBytes = 64 * 1024;
constexpr std::size_t kFillAtOnceLines = 2000;
// While a large text is being built, the editor shows this much of its beginning.
constexpr std::size_t kPreviewBytes = 8 * 1024;
constexpr std::size_t kPreviewLines = 100;
// The worker converts the bytes a piece at a time, each ending after a line feed (never part
// of a multi-byte character in any 8-bit code page), so that it can stop soon when asked.
constexpr std::size_t kPieceBytes = 1024 * 1024;
// How much lower than the window's thread the worker runs (a nice value).
constexpr int kWorkerNiceness = 10;
// How much of the bytes is copied for the worker in one turn of the event loop.
constexpr std::size_t kCopySliceBytes = 1024 * 1024;

// Qt's word wrap looks for a word boundary before it breaks inside a word, and it looks as far
// as the word goes: on a line with no break in it (a long URL, a base64 blob) every screen
// line costs the whole rest of the word, and a few hundred kilobytes froze the window for
// many seconds. Such a text is wrapped anywhere instead, which lays it out in one pass and
// shows the long word exactly as before; only ordinary words elsewhere in the same text may
// then be split at the edge of the box.
constexpr qsizetype kLongestWrappedWord = 10000;

bool HasLongWord(QStringView text) {
  qsizetype run = 0;
  for (const QChar c : text) {
    if (c == u' ' || c == u'\n' || c == u'\t' || (c.unicode() > 0x7F && c.isSpace())) {
      run = 0;
    } else if (++run > kLongestWrappedWord) {
      return true;
    }
  }
  return false;
}

QTextOption::WrapMode WrapModeFor(bool longWord) {
  return longWord ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

bool IsLineBreakAt(std::string_view bytes, std::size_t i) {
  return bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'));
}

// Whether the bytes are few enough to put into the editor at once: few bytes, few lines,
// and no line the editor would have to cut.
bool FitsAtOnce(std::string_view bytes) {
  if (bytes.size() > kFillAtOnceBytes) return false;
  std::size_t lines = 1, lineStart = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!IsLineBreakAt(bytes, i)) continue;
    if (++lines > kFillAtOnceLines || i - lineStart > static_cast<std::size_t>(kMaxBlockChars)) return false;
    lineStart = i + 1;
  }
  return bytes.size() - lineStart <= static_cast<std::size_t>(kMaxBlockChars);
}

// Where a long line's piece of at most kMaxBlockChars ends: never between the two halves of a
// surrogate pair.
qsizetype PieceEnd(QStringView line, qsizetype from) {
  qsizetype end = std::min<qsizetype>(line.size(), from + kMaxBlockChars);
  if (end < line.size() && line[end - 1].isHighSurrogate()) --end;
  return end;
}

// The editors alive, for the exit hook.
std::vector<EditorFiller*>& LiveFillers() {
  static std::vector<EditorFiller*> live;
  return live;
}

void StopWorkersAtExit() {
  for (EditorFiller* filler : LiveFillers()) {
    if (filler->thread() == QThread::currentThread()) filler->StopWorkers();
  }
}

}  // namespace

EditorLook EditorLook::Of(const QTextDocument& document) {
  return {document.defaultFont(), document.documentMargin(), document.defaultTextOption()};
}

EditorDocument EditorFiller::Build(std::string_view bytes, const EditorLook& look, const std::atomic<bool>* cancelled) {
  const auto stop = [cancelled] { return cancelled && cancelled->load(std::memory_order_relaxed); };
  EditorDocument out;
  std::size_t lines = 1;
  for (std::size_t i = 0; i < bytes.size(); ++i) lines += IsLineBreakAt(bytes, i);
  const bool packed = lines > kMaxLineBlocks;

  auto document = std::make_unique<QTextDocument>();
  document->setDefaultFont(look.Font);
  document->setDocumentMargin(look.Margin);
  document->setUndoRedoEnabled(false);
  QTextCursor cursor(document.get());
  cursor.beginEditBlock();
  bool first = true;
  const auto addBlock = [&](QStringView text) {
    if (!first) cursor.insertBlock();
    cursor.insertText(text.toString());
    first = false;
  };
  QString pending;  // lines packed into the next block
  int pendingLines = 0;
  bool longWord = false;
  const auto addLine = [&](QStringView line) {
    longWord = longWord || HasLongWord(line);
    if (line.size() > kMaxBlockChars) {
      if (pendingLines) addBlock(pending), pending.clear(), pendingLines = 0;
      for (qsizetype from = 0; from < line.size();) {
        const qsizetype end = PieceEnd(line, from);
        if (from > 0) out.Joins.push_back(cursor.position());
        addBlock(line.mid(from, end - from));
        from = end;
      }
    } else if (!packed) {
      addBlock(line);
    } else {
      if (pendingLines == kPackedBlockLines || (pendingLines && pending.size() + 1 + line.size() > kPackedBlockChars)) {
        addBlock(pending), pending.clear(), pendingLines = 0;
      }
      if (pendingLines) pending += QChar::LineSeparator;
      pending += line;
      ++pendingLines;
    }
  };

  std::size_t lineCount = 0;
  for (std::size_t at = 0; at < bytes.size() || at == 0;) {
    std::size_t end = bytes.size();
    if (bytes.size() - at > kPieceBytes) {
      const std::size_t lf = bytes.find('\n', at + kPieceBytes - 1);
      if (lf != std::string_view::npos) end = lf + 1;
    }
    const QString text = BytesToDisplay(bytes.substr(at, end - at));
    if (stop()) return {};
    const bool last = end == bytes.size();
    for (qsizetype from = 0;;) {
      const qsizetype lf = text.indexOf(u'\n', from);
      if (lf < 0) {
        if (last) addLine(QStringView(text).mid(from));
        break;
      }
      addLine(QStringView(text).mid(from, lf - from));
      from = lf + 1;
      if (++lineCount % 1024 == 0 && stop()) return {};
    }
    at = end;
    if (last) break;
  }
  if (pendingLines) addBlock(pending);
  cursor.endEditBlock();
  document->setUndoRedoEnabled(true);

  out.WrapMode = WrapModeFor(longWord);
  QTextOption option = look.Option;
  if (option.wrapMode() != QTextOption::NoWrap) option.setWrapMode(out.WrapMode);
  document->setDefaultTextOption(option);
  out.Document = std::move(document);
  return out;
}

EditorFiller::EditorFiller(QPlainTextEdit* memo, bool wordWrap)
    : FMemo(memo), FControl(memo->document()->parent()), FWordWrap(wordWrap), FReadOnly(memo->isReadOnly()) {
  LiveFillers().push_back(this);
  // Registered after the list exists, so it runs before the list is destroyed.
  static const bool registered = std::atexit(StopWorkersAtExit) == 0;
  (void)registered;
}

EditorFiller::~EditorFiller() {
  std::erase(LiveFillers(), this);
  StopWorkers();
}

void EditorFiller::StopWorkers() {
  for (auto& job : FJobs) job->Cancelled = true;
  ReapJobs(true);
}

void EditorFiller::ReapJobs(bool all) {
  for (auto it = FJobs.begin(); it != FJobs.end();) {
    if (all || (*it)->Finished) {
      (*it)->Thread.join();
      it = FJobs.erase(it);
    } else {
      ++it;
    }
  }
}

void EditorFiller::Fill(const std::string& bytes) {
  for (auto& job : FJobs) job->Cancelled = true;
  ReapJobs(false);
  ++FGeneration;
  FCopyTimer.stop();
  FSource = nullptr;
  if (FitsAtOnce(bytes)) {
    FillAtOnce(bytes);
    SetBusy(false);
    if (OnFilled) OnFilled(bytes.size());
    return;
  }

  // The beginning, whole lines where there are line breaks, while the rest is built.
  std::size_t previewEnd = std::min(bytes.size(), kPreviewBytes);
  std::size_t lines = 0;
  for (std::size_t i = 0; i < previewEnd; ++i) {
    if (IsLineBreakAt(bytes, i) && ++lines == kPreviewLines) previewEnd = i + 1;
  }
  const std::size_t lf = std::string_view(bytes.data(), previewEnd).find_last_of("\r\n");
  if (lf != std::string_view::npos) previewEnd = lf > 0 && bytes[lf] == '\n' && bytes[lf - 1] == '\r' ? lf - 1 : lf;
  FillAtOnce(bytes.substr(0, previewEnd));
  SetBusy(true);
  FSource = &bytes;
  FCopy = std::string();
  FCopy.reserve(bytes.size());
  FCopyTimer.start(0, this);
  CopyMore();
}

void EditorFiller::timerEvent(QTimerEvent* event) {
  if (event->timerId() == FCopyTimer.timerId()) {
    CopyMore();
  } else {
    QObject::timerEvent(event);
  }
}

void EditorFiller::CopyMore() {
  FCopy.append(*FSource, FCopy.size(), kCopySliceBytes);
  if (FCopy.size() == FSource->size()) StartWorker();
}

void EditorFiller::StartWorker() {
  FCopyTimer.stop();
  FSource = nullptr;
  auto job = std::make_unique<Job>();
  Job* running = job.get();
  QThread* home = thread();
  running->Thread = std::thread([this, running, generation = FGeneration, home,
                                 look = EditorLook::Of(*FMemo->document()), copy = std::move(FCopy)] {
    // Behind the window's own thread whenever both want a processor.
    const auto self = static_cast<id_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, self, ::getpriority(PRIO_PROCESS, self) + kWorkerNiceness);
    EditorDocument built = Build(copy, look, &running->Cancelled);
    if (built.Document) {
      built.Document->moveToThread(home);
      auto result = std::make_shared<EditorDocument>(std::move(built));
      const std::size_t size = copy.size();
      QMetaObject::invokeMethod(
          this, [this, generation, size, result] { Deliver(generation, size, std::move(*result)); },
          Qt::QueuedConnection);
    }
    running->Finished = true;
  });
  FJobs.push_back(std::move(job));
}

void EditorFiller::FillAtOnce(const std::string& bytes) {
  const QString text = BytesToDisplay(bytes);
  if (FWordWrap) {
    const QTextOption::WrapMode mode = WrapModeFor(HasLongWord(text));
    if (FMemo->wordWrapMode() != mode) {
      // Changing the mode lays out the old text again: drop it first.
      FMemo->setPlainText(QString());
      FMemo->setWordWrapMode(mode);
    }
  }
  FMemo->setPlainText(text);
}

void EditorFiller::Deliver(std::uint64_t generation, std::size_t bytes, EditorDocument built) {
  ReapJobs(false);
  if (generation != FGeneration) return;  // a later text has come since
  TakeDocument(std::move(built));
  SetBusy(false);
  if (OnFilled) OnFilled(bytes);
}

void EditorFiller::TakeDocument(EditorDocument built) {
  QTextDocument* document = built.Document.release();
  // Owned by the editor's text control, which deletes its old document when given a new one.
  document->setParent(FControl);
  document->setDocumentLayout(new QPlainTextDocumentLayout(document));
  const QSignalBlocker blocker(FMemo);
  if (FWordWrap && FMemo->wordWrapMode() != built.WrapMode) {
    FMemo->setPlainText(QString());
    FMemo->setWordWrapMode(built.WrapMode);
  }
  FMemo->setDocument(document);
  FMemo->verticalScrollBar()->setValue(0);
  FJoins = std::move(built.Joins);
  // An edit moves the joins after it; one that takes a join's separator away drops the join,
  // and a separator put back (by undo, say) is an ordinary line break, as the editor shows it.
  connect(document, &QTextDocument::contentsChange, this, [this](int position, int removed, int added) {
    auto kept = FJoins.begin();
    for (const int join : FJoins) {
      if (join < position) {
        *kept++ = join;
      } else if (join >= position + removed) {
        *kept++ = join + added - removed;
      }
    }
    FJoins.erase(kept, FJoins.end());
  });
}

void EditorFiller::SetBusy(bool busy) {
  if (busy == FFilling) return;
  FFilling = busy;
  FMemo->setReadOnly(busy || FReadOnly);
  FMemo->viewport()->setCursor(busy ? Qt::BusyCursor : Qt::IBeamCursor);
}

std::string EditorFiller::Text() const { return TextLater()(); }

std::function<std::string()> EditorFiller::TextLater() const {
  return [text = FMemo->document()->toRawText(), joins = FJoins]() mutable { return BytesOf(text, joins); };
}

void EditorFiller::DropJoins(QString& text, int start, const std::vector<int>& joins) {
  auto join = std::lower_bound(joins.begin(), joins.end(), start);
  if (join == joins.end()) return;
  QChar* data = text.data();
  qsizetype out = 0;
  for (qsizetype in = 0; in < text.size(); ++in) {
    const int position = start + static_cast<int>(in);
    while (join != joins.end() && *join < position) ++join;
    if (join != joins.end() && *join == position && data[in] == QChar::ParagraphSeparator) continue;
    data[out++] = data[in];
  }
  text.truncate(out);
}

std::string EditorFiller::BytesOf(QString& text, const std::vector<int>& joins) {
  DropJoins(text, 0, joins);
  return DisplayToBytes(text);
}

QString EditorFiller::SelectedText() const {
  const QTextCursor cursor = FMemo->textCursor();
  QString text = cursor.selectedText();  // block separators as U+2029
  DropJoins(text, cursor.selectionStart(), FJoins);
  return text.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
}

QMimeData* ScratchMemo::createMimeDataFromSelection() const {
  if (!Filler) return QPlainTextEdit::createMimeDataFromSelection();
  auto* offer = new QMimeData;
  offer->setText(Filler->SelectedText());
  return offer;
}

}  // namespace kavirel
