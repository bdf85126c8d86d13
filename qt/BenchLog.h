// The measurement log of the benchmarks in bench/. With KAVIREL_BENCH_LOG=path the program
// appends "<CLOCK_MONOTONIC seconds> <event> <control> <bytes>" lines to that file, so that a
// program outside can tell when a text box has been given a text, when it has painted it and
// how long the autosave took. The entry makes one only when the variable is set; without it
// nothing is installed and nothing is written.
//
// The events: "set" (a text box has been given a new text), "shown" (that text has been
// painted; for the editor, once the whole text is in it), "key" (a key press reached a text
// box), "paint" (a text box painted), "end" (a text box painted with its last line in sight,
// the whole text laid out), "autosave-tick" (the autosave's timer ticks with something
// unsaved) and "autosaved" (that tick has written it).
#pragma once

#include <QObject>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "FormWindow.h"

namespace kavirel {

class BenchLog : public QObject, public ITextBoxObserver {
 public:
  // The log the environment asks for, or none (no variable, or a file that cannot be opened).
  static std::unique_ptr<BenchLog> FromEnvironment();
  explicit BenchLog(std::FILE* file);  // takes the file over
  ~BenchLog() override;
  BenchLog(const BenchLog&) = delete;
  BenchLog& operator=(const BenchLog&) = delete;

  void BoxMade(QAbstractScrollArea& box) override;
  void TextSet(QAbstractScrollArea& box, std::size_t bytes) override;
  void TextIn(QAbstractScrollArea& box, std::size_t bytes) override;
  void AutoSaveTicking(QWidget& editor) override;
  void AutoSaved(QWidget& editor) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Write(const char* event, const QObject* control, std::size_t bytes);
  bool ShowsTheEnd(QAbstractScrollArea& box) const;

  std::FILE* FFile;
  std::unordered_map<const QObject*, QAbstractScrollArea*> FBoxOfViewport;
  // Boxes whose last text is not all in yet.
  std::unordered_set<const QAbstractScrollArea*> FWaiting;
  // Viewports whose next paint shows a new text ("shown", with its size).
  std::unordered_map<const QObject*, std::size_t> FPending;
};

}  // namespace kavirel
