// TForm1: Kavirel's one window, its controls and every handler behind them. Toolkit-free:
// the front ends render the controls and feed their events back.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Controls.h"
#include "JobQueue.h"
#include "Services.h"
#include "SharedText.h"
#include "WriteBehind.h"
#include "fisHotKey.h"

namespace kavirel {

constexpr int kSlotCount = 20;

class TForm1 : public TComponent {
 public:
  explicit TForm1(const TServices& services);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // The start-up sequence; an error ends it and reaches the error box.
  void Create();
  // The shut-down sequence, while every control still holds its text.
  void Destroy();

  // The window as the front ends show it, in pixels at 96 dpi.
  static constexpr const char* Caption = "Kavirel v2015-06-06";
  static constexpr int Width = 685;
  static constexpr int Height = 574;
  static constexpr int ClientWidth = 669;
  static constexpr int ClientHeight = 536;
  // Hints show once the pointer has rested this long on a hinted control, and hide again
  // after the second figure.
  static constexpr int HintPauseMs = 500;
  static constexpr int HintHidePauseMs = 2500;

  // Every control in creation (and tab) order.
  const std::vector<TControl*>& Controls() const { return FControls; }
  TControl* FindControl(const std::string& name) const;

  void HandleException(const std::exception& error) override;

  // Controls, by the names the program uses. Families are indexed by slot number - 1.
  TCheckBox* cbHKEnabled;
  TTextBox* Memo_Vagolap;
  TShape* Shape_ValtozottAVagolap;
  TLabel* Label1;
  TButton* Button_Torles;
  TButton* Button_DatumotAVagolapra;
  TButton* Button_DatumotIdotAVagolapra;
  TButton* Button_DatumotZarojelbenAVagolapra;
  std::array<TButton*, kSlotCount> Button_M;
  std::array<TButton*, kSlotCount> Button_R;
  std::array<TTextBox*, kSlotCount> Edit_M;
  std::array<TPopupMenu*, kSlotCount> PopupMenu_R;
  TTextBox* Memo_SzovegSzerkeszto;
  TLabel* Label2;
  TButton* Button_VagolapToSzovegSzerk;
  TButton* Button_SzovegSzerkToVagolap;
  TButton* Button_SovegSzerkTorles;
  TTimer* Timer1;
  TTimer* Timer_AutoMentes;
  TTimer* Timer_Konvertalas;
  TTimer* Timer_Fajlmuveletek;
  TfisHotKey* fisHotKey1;

  // Event handlers.
  void FormCreate();
  void FormDestroy();
  void Timer1Timer(TObject* sender);
  void Memo_VagolapChange(TObject* sender);
  void Button_TorlesClick(TObject* sender);
  void fisHotKey1HotKey(TObject* sender);
  void cbHKEnabledClick(TObject* sender);
  void Button_M1Click(TObject* sender);
  void Button_R1Click(TObject* sender);
  void FajlTorleseClick(TObject* sender);
  void MenuItem1Click(TObject* sender);
  void MenuItem2Click(TObject* sender);
  void MenuItem3Click(TObject* sender);
  void MenuItem4Click(TObject* sender);
  void MenuItem5Click(TObject* sender);
  void MenuItem6Click(TObject* sender);
  void MenuItem7Click(TObject* sender);
  void MenuItem8Click(TObject* sender);
  void MenuItem9Click(TObject* sender);
  void MenuItem10Click(TObject* sender);
  void MenuItem11Click(TObject* sender);
  void MenuItem12Click(TObject* sender);
  void MenuItem13Click(TObject* sender);
  void MenuItem14Click(TObject* sender);
  void MenuItem15Click(TObject* sender);
  void MenuItem16Click(TObject* sender);
  void MenuItem17Click(TObject* sender);
  void MenuItem18Click(TObject* sender);
  void MenuItem19Click(TObject* sender);
  void Button_DatumotAVagolapraClick(TObject* sender);
  void Button_DatumotIdotAVagolapraClick(TObject* sender);
  void Button_DatumotZarojelbenAVagolapraClick(TObject* sender);
  void Button_VagolapToSzovegSzerkClick(TObject* sender);
  void Button_SzovegSzerkToVagolapClick(TObject* sender);
  void Button_SovegSzerkTorlesClick(TObject* sender);
  void Edit_M1UserEdit(TObject* sender);
  void Memo_SzovegSzerkesztoUserEdit(TObject* sender);
  void Timer_AutoMentesTimer(TObject* sender);
  void Timer_KonvertalasTimer(TObject* sender);
  void Timer_FajlmuveletekTimer(TObject* sender);

  // Shared operations.
  void SetClipboardChanged(bool changed);
  void RefreshRestoreButtons();
  void DeleteSlotFile(const std::string& number);
  void LoadNotes();
  void SaveNotes();
  // False when the editor file was not written (the error is not raised).
  bool SaveEditorFile(TTextBox& box);
  void LoadEditorFile(TTextBox& box);
  void EnsureStorageFolder(const std::string& folderName);
  void RemoveLeftoverTemporaryFiles();

  // Stored files, computed afresh from the executable's path at each use.
  std::string StorageFolder();
  std::string SlotFilePath(const std::string& number);
  std::string EditorFilePath();
  std::string NotesFileName();
  std::string ApplicationTitle();
  // The file that the notes or the editor are read from and written to this run: the stored
  // file itself, or the second file beside it once the stored file could not be read.
  std::string FileInUse(const std::string& path);

  // A request from outside the window to convert as Ctrl+T does: the desktop's own shortcut
  // running "Kavirel --convert" where no hot key reaches the program. The check box rules it
  // as it rules the hot key. The answer comes before an error reaches the error box, so the
  // one who asked never waits for the user to close the box.
  enum class TConvertOutcome { Converted, SwitchedOff, Failed };
  using TConvertAnswer = std::function<void(TConvertOutcome outcome, const std::string& message)>;
  void ConvertRequested(const TConvertAnswer& answer);

  // A conversion that finds the clipboard's text still on its way from its owner (a slow or
  // busy program) waits for it off the UI thread: Timer_Konvertalas tries again every
  // ConvertRetryMs for up to ConvertRetryTicks ticks, and only then says that the clipboard
  // cannot be had. Requests that come meanwhile wait behind it and run in their order.
  static constexpr int ConvertRetryMs = 100;
  static constexpr int ConvertRetryTicks = 30;

  // A clipboard text of ViewJobBytes or more is made into the view's line (the text and CR LF)
  // on a thread of its own: a copy of hundreds of megabytes into fresh memory took the window
  // seconds. The poll waits up to ViewJobWaitMs for it; a later poll tick shows it otherwise.
  static constexpr std::size_t ViewJobBytes = std::size_t{1} << 20;
  static constexpr int ViewJobWaitMs = 50;

  // Slot files. Saves, restores and deletes run on a thread of their own, one after another
  // in the order clicked, so that a slot file of hundreds of megabytes never freezes the
  // window. A click waits up to SlotJobWaitMs for its file (so a usual one shows its outcome
  // at once); after that Timer_Fajlmuveletek shows the outcomes every SlotJobTickMs as the
  // files are done.
  static constexpr int SlotJobWaitMs = 50;
  static constexpr int SlotJobTickMs = 50;
  // How long a click waits; a negative value waits until its file is done.
  void SetSlotJobWait(std::chrono::milliseconds wait) { FSlotJobWait = wait; }

  // Autosave. What the user types into the notes and the editor is written as at shut-down
  // once the typing pauses: Timer_AutoMentes ticks every AutoSaveTickMs while there is
  // something unsaved, and the first tick after a tick's worth of quiet saves it, so a crash
  // or a forced kill costs at most the last second or two. Typing without such a pause is
  // saved anyway after AutoSaveLongestTypingTicks ticks.
  static constexpr int AutoSaveTickMs = 1000;
  static constexpr int AutoSaveLongestTypingTicks = 10;
  // A save that failed (a full disk, a folder gone) is made again after this many ticks, and
  // so on until it succeeds; the timer keeps running meanwhile, and while the editor's text
  // is on its way to the disk, to learn how that write went.
  static constexpr int AutoSaveRetryTicks = 5;
  // Writes the notes and the editor's text when the user changed them since they were last
  // written, and nothing else; never shows an error (the shut-down reports a notes file that
  // cannot be written). Also for a front end whose display goes away under it: when this
  // returns, everything is on disk, the slot saves clicked before included. The autosave's
  // own ticks hand the editor's text (which can be megabytes) to FEditorWriter instead and do
  // not wait for the disk.
  void SaveTypedText() {
    SaveTypedText(false);
    FSlotJobs.Settle();
  }
  // Returns once every write handed to the background is done.
  void FinishBackgroundWrites();
  bool HasUnsavedTyping() const { return FNotesUnsaved || FEditorUnsaved; }

  // True while the poll has nothing to do: the clipboard's text is read and accepted and its
  // change token has not moved since. A front end may then let the timer sleep until the
  // clipboard reports a change.
  bool ClipboardSettled();

  // The remembered clipboard texts, readable for tests.
  const std::string& ClipboardText() const { return FClipboardText.Str(); }
  const std::string& LastClipboardText() const { return FLastClipboardText.Str(); }

 private:
  template <class T, class... Args>
  T* Make(Args&&... args);
  void CreateControls();
  std::string ReadClipboardText();
  std::string SlotFileNameOf(TObject* sender, const std::array<TButton*, kSlotCount>& family);
  bool FileCouldNotBeRead(const std::string& path, const std::string& storedPath);
  void StartSlotJob(std::function<void()> work, std::function<void()> done);
  // Shows a new clipboard text in the view and the indicator (at once, or from FViewJobs).
  void ShowClipboardText(const TSharedText& text);
  // Marks the clipboard as seen with the text this program has just put on it, as a read
  // would give it back, without reading back what may be hundreds of megabytes.
  void ClipboardHoldsOwnText(TSharedText text);
  enum class TStamp { Date, DateTime, BracketedDate };
  void PutStampOnClipboard(TStamp kind);
  void TypingGoesOn();
  void Convert(const TConvertAnswer& answer);
  void SaveTypedText(bool editorInBackground);
  void RunWaitingConversions();

  IClipboard& FClipboard;
  IFileSystem& FFileSystem;
  IProfile& FProfile;
  IClock& FClock;
  IEnvironment& FEnvironment;
  IErrorBox& FErrorBox;

  TSharedText FClipboardText;
  TSharedText FLastClipboardText;
  // The clipboard's change token as of the latest read that set FClipboardText: while the
  // token stays, the clipboard still holds that text and need not be transferred again.
  std::uint64_t FClipboardTextToken = 0;
  bool FClipboardTextTokenValid = false;
  // FClipboardText is known to equal FLastClipboardText: an idle tick then compares nothing,
  // which for a text of megabytes would cost a memcmp of all of it ten times a second.
  bool FClipboardTextSeen = false;

  // A restore's text is on the clipboard only once its file is read. By then the user may
  // have cleared the clipboard, put a stamp on it or copied in another program: each click
  // that puts something on the clipboard counts, and the restore then leaves it as it is.
  std::uint64_t FClipboardActions = 0;
  struct TClipboardMoment {
    std::uint64_t Action = 0;
    std::uint64_t Token = 0;
    bool Known = false;  // the window knew the clipboard's text then: Text
    TSharedText Text;
  };
  // Counts an action and notes the clipboard as it is.
  TClipboardMoment ClipboardNow();
  bool ClipboardChangedSince(const TClipboardMoment& then);

  // Autosave: what the user changed since it was last written, and how the typing went
  // during the autosave timer's current round.
  bool FNotesUnsaved = false;
  bool FEditorUnsaved = false;
  bool FTypedThisTick = false;
  int FTicksOfTyping = 0;
  int FTicksUntilRetry = 0;
  // Conversions asked for and not yet run; an empty answer stands for the hot key.
  std::deque<TConvertAnswer> FWaitingConversions;
  int FConvertTicksLeft = 0;
  // Stored files that exist but could not be read this run. They are never written, since
  // that would replace a text the user has not seen; their second file stands in for them.
  std::set<std::string> FUnreadFiles;

  std::vector<std::unique_ptr<TComponent>> FComponents;
  std::vector<TControl*> FControls;
  // The latest clipboard text whose view line is being made on FViewJobs.
  std::uint64_t FViewJobGeneration = 0;
  std::chrono::milliseconds FSlotJobWait{SlotJobWaitMs};

  // The autosave's writes of the editor file; gone first, after finishing what it was given.
  TWriteBehind FEditorWriter{FFileSystem};
  // The slot files' saves, restores and deletes; gone before the controls their outcomes
  // change, after finishing the saves and deletes it was given.
  TJobQueue FSlotJobs;
  // The view's lines of large clipboard texts.
  TJobQueue FViewJobs;
};

// The date stamps' texts for one instant.
std::string DateStamp(const TDateTime& when);           // "2015-06-06 "
std::string DateTimeStamp(const TDateTime& when);       // "2015-06-06 14_05 "
std::string BracketedDateStamp(const TDateTime& when);  // "[2015-06-06]\r\n"

}  // namespace kavirel
