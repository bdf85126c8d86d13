// Fills the scratch editor (a QPlainTextEdit) with a text box's bytes without keeping the
// window waiting, and reads its text back.
//
// The toolkit's editor keeps one block per line, and every pass over its document walks all
// blocks: 20 MB of empty lines took a minute and a gigabyte to set, and a long line is laid
// out whole each time it is shown or edited. So a large text is converted and built into a
// document on a worker thread and swapped in when it is ready; meanwhile the editor shows the
// text's beginning and takes no input. Even the worker's copy of the bytes is made a slice at
// a time between events (a first touch of fresh memory is slow on some machines: 20 MB took
// a quarter of a second). The document it builds keeps the block count bounded:
// more than kMaxLineBlocks lines are packed several to a block (U+2028 between them, which
// the editor shows and edits as line breaks), and a line longer than kMaxBlockChars is cut
// into several blocks, whose joins are remembered and left out when the text is read back.
#pragma once

#include <QBasicTimer>
#include <QFont>
#include <QObject>
#include <QPlainTextEdit>
#include <QTextOption>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class QMimeData;
class QTextDocument;

namespace kavirel {

// A line longer than this (in UTF-16 units) is cut into blocks of at most this length: the
// editor lays a block out whole whenever it shows or edits it (about a millisecond for a
// thousand characters), and when it takes a new document, the last blocks too.
constexpr int kMaxBlockChars = 4096;
// Up to this many lines, each line is a block of its own, as the toolkit makes them.
constexpr std::size_t kMaxLineBlocks = 10000;
// Beyond it, lines are packed into blocks of at most this many characters and lines.
constexpr int kPackedBlockChars = 2048;
constexpr int kPackedBlockLines = 256;

// The settings of the editor's document that a new document takes over.
struct EditorLook {
  QFont Font;
  qreal Margin = 4;
  QTextOption Option;
  static EditorLook Of(const QTextDocument& document);
};

// The editor's document for a text, built anywhere (also off the UI thread).
struct EditorDocument {
  std::unique_ptr<QTextDocument> Document;
  std::vector<int> Joins;  // positions of block separators that are not line breaks
  QTextOption::WrapMode WrapMode = QTextOption::WrapAtWordBoundaryOrAnywhere;
};

class EditorFiller : public QObject {
 public:
  EditorFiller(QPlainTextEdit* memo, bool wordWrap);
  ~EditorFiller() override;  // stops and waits for the worker threads

  // Shows the bytes (the system's 8-bit text, any line breaks) in the editor: at once when
  // they are few, else from a worker thread. A later Fill supersedes an earlier one. The
  // bytes are read until they are copied, after this returns: they must stay as they are
  // until the next Fill (a text box's text changes only with a new Fill of its editor).
  void Fill(const std::string& bytes);
  bool Filling() const { return FFilling; }
  // What the editor holds, as bytes with CR LF line breaks.
  std::string Text() const;
  // The same as a job for another thread: only the document's copy is taken here.
  std::function<std::string()> TextLater() const;
  // The selected text as the user sees it: the joins left out, every line break an LF.
  QString SelectedText() const;
  // Runs when a Fill's whole text is in the editor.
  std::function<void(std::size_t bytes)> OnFilled;
  // Stops the worker threads and waits for them. Also done for every editor when the process
  // ends with exit() on the UI thread (Qt ends it so when the display connection breaks),
  // before the toolkit's static data is destroyed under a worker.
  void StopWorkers();

  // Builds the document for the bytes; returns no document when *cancelled became true.
  static EditorDocument Build(std::string_view bytes, const EditorLook& look, const std::atomic<bool>* cancelled);

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  struct Job {
    std::atomic<bool> Cancelled{false};
    std::atomic<bool> Finished{false};
    std::thread Thread;
  };
  void FillAtOnce(const std::string& bytes);
  void CopyMore();
  void StartWorker();
  void Deliver(std::uint64_t generation, std::size_t bytes, EditorDocument built);
  void TakeDocument(EditorDocument built);
  void SetBusy(bool busy);
  void ReapJobs(bool all);

  QPlainTextEdit* FMemo;
  QObject* FControl;  // the editor's text control: the owner of its documents
  bool FWordWrap;
  bool FReadOnly;  // as the editor was made
  bool FFilling = false;
  std::uint64_t FGeneration = 0;
  std::vector<std::unique_ptr<Job>> FJobs;
  const std::string* FSource = nullptr;  // the bytes being copied for the next worker
  std::string FCopy;
  QBasicTimer FCopyTimer;
  std::vector<int> FJoins;  // kept in step with the document's edits
  // Drops the paragraph separators at the joins from a part of the document's raw text that
  // starts at document position `start`.
  static void DropJoins(QString& text, int start, const std::vector<int>& joins);
  // The document's raw text as bytes: the paragraph separators at the joins dropped.
  static std::string BytesOf(QString& text, const std::vector<int>& joins);
};

// The scratch editor's widget. Copy, cut and drag offer the selection as plain text only:
// the toolkit's own offer of a rich-text fragment built the fragment and its HTML on the UI
// thread when another program first asked for any of it (20 MB of empty lines: over a minute),
// and gave the joins of a cut long line as line breaks.
class ScratchMemo : public QPlainTextEdit {
 public:
  explicit ScratchMemo(QWidget* parent) : QPlainTextEdit(parent) {}
  const EditorFiller* Filler = nullptr;

 protected:
  QMimeData* createMimeDataFromSelection() const override;
};

}  // namespace kavirel
