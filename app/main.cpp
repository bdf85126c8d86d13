#include "main.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>
#include <new>

#include "Storage.h"
#include "TextRules.h"

namespace kavirel {

namespace {

constexpr const char* kStorageFolderName = "Clipboard Text Files";
constexpr const char* kEditorFileName = "ClipboardTextEditor.txt";
const std::string kSlotFilePrefix = "ClipboardText";
constexpr TShortCut kCtrlT = scCtrl | 'T';

constexpr const char* kHintSave = "Vágólap tartalmának, mint szövegnek, fájlba mentése";
constexpr const char* kHintRestore =
    "Fájlba mentett, Kavirel tartalmat vissza a vágólapra. Fájl törlés: jobb egérgomb.";
constexpr const char* kHintStamp = "Az aktuális dámumot ÉÉÉÉ-HH-NN formátumban a vágólapra másolja.";

std::string TwoDigits(int value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

std::string IsoDate(const TDateTime& when) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", when.Year, when.Month, when.Day);
  return buffer;
}

// Row k (1-based) of a family column whose first member stands at top.
}  // namespace

std::string DateStamp(const TDateTime& when) { return IsoDate(when) + " "; }

std::string DateTimeStamp(const TDateTime& when) {
  return IsoDate(when) + " " + TwoDigits(when.Hour) + "_" + TwoDigits(when.Minute) + " ";
}

std::string BracketedDateStamp(const TDateTime& when) { return "[" + IsoDate(when) + "]\r\n"; }

TForm1::TForm1(const TServices& services)
    : TComponent(nullptr, "Form1"),
      FClipboard(services.Clipboard),
      FFileSystem(services.FileSystem),
      FProfile(services.Profile),
      FClock(services.Clock),
      FEnvironment(services.Environment),
      FErrorBox(services.ErrorBox) {
  CreateControls();

  auto hotKey = std::make_unique<TfisHotKey>(this, services.HotKeyWindowFactory);
  fisHotKey1 = hotKey.get();
  FComponents.push_back(std::move(hotKey));
  // The settings stored with the window: nothing is registered while it loads; the
  // start-up sequence registers Ctrl+T.
  fisHotKey1->SetEnabled(false);
  fisHotKey1->SetKey(kCtrlT);
  fisHotKey1->OnHotKey = [this](TObject* s) { fisHotKey1HotKey(s); };
  fisHotKey1->Loaded();
}

TForm1::~TForm1() {
  Timer1->SetEnabled(false);
  // Destroying the hot-key component withdraws the registration.
  FComponents.clear();
}

template <class T, class... Args>
T* TForm1::Make(Args&&... args) {
  auto component = std::make_unique<T>(this, std::forward<Args>(args)...);
  T* raw = component.get();
  FComponents.push_back(std::move(component));
  if constexpr (std::is_base_of_v<TControl, T>) FControls.push_back(raw);
  return raw;
}

void TForm1::CreateControls() {
  cbHKEnabled = Make<TCheckBox>("cbHKEnabled", TBounds{8, 2, 657, 17},
                                "Vágólap formázott tartalom egyszerű szövegre konvertálás engedélyezés         "
                                "Konvertáló gyorsbillentyű: Ctrl + T   (T, mint Text)");
  cbHKEnabled->SetChecked(true);
  cbHKEnabled->OnClick = [this](TObject* s) { cbHKEnabledClick(s); };

  Memo_Vagolap = Make<TTextBox>(TControlKind::Memo, "Memo_Vagolap", TBounds{8, 24, 249, 186});
  Memo_Vagolap->ReadOnly = true;
  Memo_Vagolap->WordWrap = true;
  Memo_Vagolap->VerticalScrollBar = true;
  Memo_Vagolap->Color = clBlack;
  Memo_Vagolap->FontColor = clWhite;
  Memo_Vagolap->OnChange = [this](TObject* s) { Memo_VagolapChange(s); };

  Shape_ValtozottAVagolap = Make<TShape>("Shape_ValtozottAVagolap", TBounds{16, 216, 17, 17});
  Shape_ValtozottAVagolap->Hint = "Zöld szín = változott a vágólap tartalma.";

  Label1 = Make<TLabel>("Label1", TBounds{40, 216, 40, 14}, "Vágólap");

  Button_Torles = Make<TButton>("Button_Torles", TBounds{16, 236, 97, 26}, "Vágólap törlése");
  Button_Torles->Hint = "Törli a vágólapot.";
  Button_Torles->OnClick = [this](TObject* s) { Button_TorlesClick(s); };

  Button_DatumotAVagolapra = Make<TButton>("Button_DatumotAVagolapra", TBounds{120, 220, 41, 17}, "Dt + ' '");
  Button_DatumotAVagolapra->Hint = kHintStamp;
  Button_DatumotAVagolapra->OnClick = [this](TObject* s) { Button_DatumotAVagolapraClick(s); };

  Button_DatumotIdotAVagolapra =
      Make<TButton>("Button_DatumotIdotAVagolapra", TBounds{168, 220, 73, 17}, "Dt + Time + ' '");
  Button_DatumotIdotAVagolapra->Hint = kHintStamp;
  Button_DatumotIdotAVagolapra->OnClick = [this](TObject* s) { Button_DatumotIdotAVagolapraClick(s); };

  Button_DatumotZarojelbenAVagolapra =
      Make<TButton>("Button_DatumotZarojelbenAVagolapra", TBounds{120, 244, 65, 17}, "[Dt] + újsor");
  Button_DatumotZarojelbenAVagolapra->Hint = kHintStamp;
  Button_DatumotZarojelbenAVagolapra->OnClick = [this](TObject* s) { Button_DatumotZarojelbenAVagolapraClick(s); };

  // The twenty slot rows: two columns of ten, 24 pixels apart.
  const std::array<TNotifyEvent, kSlotCount> deleteHandlers = {
      [this](TObject* s) { FajlTorleseClick(s); }, [this](TObject* s) { MenuItem1Click(s); },
      [this](TObject* s) { MenuItem2Click(s); },   [this](TObject* s) { MenuItem3Click(s); },
      [this](TObject* s) { MenuItem4Click(s); },   [this](TObject* s) { MenuItem5Click(s); },
      [this](TObject* s) { MenuItem6Click(s); },   [this](TObject* s) { MenuItem7Click(s); },
      [this](TObject* s) { MenuItem8Click(s); },   [this](TObject* s) { MenuItem9Click(s); },
      [this](TObject* s) { MenuItem10Click(s); },  [this](TObject* s) { MenuItem11Click(s); },
      [this](TObject* s) { MenuItem12Click(s); },  [this](TObject* s) { MenuItem13Click(s); },
      [this](TObject* s) { MenuItem14Click(s); },  [this](TObject* s) { MenuItem15Click(s); },
      [this](TObject* s) { MenuItem16Click(s); },  [this](TObject* s) { MenuItem17Click(s); },
      [this](TObject* s) { MenuItem18Click(s); },  [this](TObject* s) { MenuItem19Click(s); },
  };
  // The slot rows as the window draws them: two columns of ten, each row an M button, an
  // R button and a note. The last two R buttons of each column and the very last row sit a
  // pixel off the grid, as in the window users know.
  struct SlotRow {
    int saveLeft, restoreLeft, editLeft, buttonTop, editTop;
  };
  static constexpr SlotRow kSlotRows[kSlotCount] = {
      {270, 310, 350, 23, 22},    // 1
      {270, 310, 350, 47, 46},    // 2
      {270, 310, 350, 71, 70},    // 3
      {270, 310, 350, 95, 94},    // 4
      {270, 310, 350, 119, 118},  // 5
      {270, 310, 350, 143, 142},  // 6
      {270, 310, 350, 167, 166},  // 7
      {270, 310, 350, 191, 190},  // 8
      {270, 309, 350, 215, 214},  // 9
      {270, 309, 350, 239, 238},  // 10
      {478, 518, 558, 23, 22},    // 11
      {478, 518, 558, 47, 46},    // 12
      {478, 518, 558, 71, 70},    // 13
      {478, 518, 558, 95, 94},    // 14
      {478, 518, 558, 119, 118},  // 15
      {478, 518, 558, 143, 142},  // 16
      {478, 518, 558, 167, 166},  // 17
      {478, 518, 558, 191, 190},  // 18
      {478, 517, 558, 215, 214},  // 19
      {478, 517, 558, 238, 237},  // 20
  };
  for (int n = 1; n <= kSlotCount; ++n) {
    const SlotRow& row = kSlotRows[n - 1];
    const std::string number = std::to_string(n);

    TButton* save = Make<TButton>("Button_M" + number, TBounds{row.saveLeft, row.buttonTop, 33, 21}, "M" + number);
    save->SetEnabled(false);
    save->Hint = kHintSave;
    save->OnClick = [this](TObject* s) { Button_M1Click(s); };
    Button_M[n - 1] = save;

    TButton* restore =
        Make<TButton>("Button_R" + number, TBounds{row.restoreLeft, row.buttonTop, 33, 21}, "R" + number);
    restore->SetEnabled(false);
    restore->Hint = kHintRestore;
    restore->Font.Bold = true;
    restore->Font.Height = -13;
    restore->OnClick = [this](TObject* s) { Button_R1Click(s); };
    Button_R[n - 1] = restore;

    Edit_M[n - 1] = Make<TTextBox>(TControlKind::Edit, "Edit_M" + number, TBounds{row.editLeft, row.editTop, 109, 22});
    Edit_M[n - 1]->OnUserEdit = [this](TObject* s) { Edit_M1UserEdit(s); };

    auto* menu = Make<TPopupMenu>("PopupMenu_R" + number);
    const std::string itemName = n == 1 ? "FajlTorlese" : "MenuItem" + std::to_string(n - 1);
    auto* item = Make<TMenuItem>(itemName, "Fájl törlése");
    item->OnClick = deleteHandlers[n - 1];
    menu->Items.push_back(item);
    restore->PopupMenu = menu;
    PopupMenu_R[n - 1] = menu;
  }

  Memo_SzovegSzerkeszto = Make<TTextBox>(TControlKind::Memo, "Memo_SzovegSzerkeszto", TBounds{16, 272, 649, 241});
  Memo_SzovegSzerkeszto->WordWrap = true;
  Memo_SzovegSzerkeszto->VerticalScrollBar = true;
  Memo_SzovegSzerkeszto->OnUserEdit = [this](TObject* s) { Memo_SzovegSzerkesztoUserEdit(s); };

  Label2 = Make<TLabel>("Label2", TBounds{15, 512, 97, 14}, "Szöveg szerkesztő:");
  Label2->Alignment = TAlignment::Right;

  Button_VagolapToSzovegSzerk =
      Make<TButton>("Button_VagolapToSzovegSzerk", TBounds{120, 516, 177, 19}, "Vágólap ---> Szöveg szerkesztő");
  Button_VagolapToSzovegSzerk->Hint =
      "A vágólap nézet szövegét a szöveg szerkesztőbe teszi; a szerkesztő eddigi szövege elvész.";
  Button_VagolapToSzovegSzerk->OnClick = [this](TObject* s) { Button_VagolapToSzovegSzerkClick(s); };

  Button_SzovegSzerkToVagolap =
      Make<TButton>("Button_SzovegSzerkToVagolap", TBounds{304, 516, 177, 19}, "Szöveg szerkesztő ---> Vágólap");
  Button_SzovegSzerkToVagolap->Hint = "A szöveg szerkesztő tartalmát egyszerű szövegként a vágólapra másolja.";
  Button_SzovegSzerkToVagolap->OnClick = [this](TObject* s) { Button_SzovegSzerkToVagolapClick(s); };

  Button_SovegSzerkTorles =
      Make<TButton>("Button_SovegSzerkTorles", TBounds{544, 516, 121, 19}, "Szöveg szerk. törlése");
  Button_SovegSzerkTorles->Hint = "Törli a szöveg szerkesztő tartalmát (a mentett fájlét is).";
  Button_SovegSzerkTorles->OnClick = [this](TObject* s) { Button_SovegSzerkTorlesClick(s); };

  Timer1 = Make<TTimer>("Timer1", 100);
  Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };

  // Runs only while something typed is not yet written.
  Timer_AutoMentes = Make<TTimer>("Timer_AutoMentes", AutoSaveTickMs, false);
  Timer_AutoMentes->OnTimer = [this](TObject* s) { Timer_AutoMentesTimer(s); };

  // Runs only while a conversion waits for the clipboard's text.
  Timer_Konvertalas = Make<TTimer>("Timer_Konvertalas", ConvertRetryMs, false);
  Timer_Konvertalas->OnTimer = [this](TObject* s) { Timer_KonvertalasTimer(s); };

  // Runs only while a slot file's save, restore or delete is on its way.
  Timer_Fajlmuveletek = Make<TTimer>("Timer_Fajlmuveletek", SlotJobTickMs, false);
  Timer_Fajlmuveletek->OnTimer = [this](TObject* s) { Timer_FajlmuveletekTimer(s); };
}

TControl* TForm1::FindControl(const std::string& name) const {
  for (TControl* control : FControls) {
    if (control->Name() == name) return control;
  }
  return nullptr;
}

void TForm1::HandleException(const std::exception& error) {
  FErrorBox.Show(ApplicationTitle(), ErrorBoxText(error.what()));
}

void TForm1::Create() {
  RunEvent([this] { FormCreate(); });
}

void TForm1::Destroy() {
  // The shut-down writes both the notes and the editor: nothing is left for the autosave.
  Timer_AutoMentes->SetEnabled(false);
  Timer_Konvertalas->SetEnabled(false);
  Timer_Fajlmuveletek->SetEnabled(false);
  FNotesUnsaved = false;
  FEditorUnsaved = false;
  RunEvent([this] { FormDestroy(); });
}

// ---- Start-up and shut-down -------------------------------------------------------------

void TForm1::FormCreate() {
  fisHotKey1->SetKey(kCtrlT);
  fisHotKey1->SetEnabled(true);
  RemoveLeftoverTemporaryFiles();
  LoadNotes();
  EnsureStorageFolder(kStorageFolderName);
  RefreshRestoreButtons();
  LoadEditorFile(*Memo_SzovegSzerkeszto);
}

void TForm1::FormDestroy() {
  // Slot files still being saved or restored end first, and their outcome too: a restore
  // clicked just before the window closed leaves its text on the clipboard, which outlives
  // the program where the system keeps it.
  FSlotJobs.RunFinished(std::chrono::milliseconds(-1));
  // The notes file failing (a read-only folder) must not also cost the scratch editor's
  // text: save the editor anyway. Either failure reaches the error box, both in one.
  std::string failures;
  try {
    SaveNotes();
  } catch (const std::exception& error) {
    // Whatever stops the notes (a full disk, no memory), the editor is still saved below and
    // the user is told.
    failures = error.what();
  }
  // An empty editor that could not be saved loses no text; one that holds text must say so.
  if (!SaveEditorFile(*Memo_SzovegSzerkeszto) && !Memo_SzovegSzerkeszto->Text().empty()) {
    if (!failures.empty()) failures = ErrorBoxText(failures) + "\n";
    failures += "Unable to write to " + FileInUse(EditorFilePath());
  }
  if (!failures.empty()) throw Exception(failures);
}

void TForm1::RemoveLeftoverTemporaryFiles() {
  std::vector<std::string> paths;
  for (int n = 1; n <= kSlotCount; ++n) paths.push_back(SlotFilePath(SlotNumberText(n)));
  for (const std::string& path : {EditorFilePath(), NotesFileName()}) {
    paths.push_back(path);
    paths.push_back(SecondFileNameFor(path, FEnvironment.PathDelimiter()));
  }
  FFileSystem.RemoveLeftoverTemporaryFiles(paths);
}

// ---- Stored files -------------------------------------------------------------------------

std::string TForm1::StorageFolder() {
  const char delimiter = FEnvironment.PathDelimiter();
  return JoinPath(FolderOf(FEnvironment.ExecutablePath(), delimiter), kStorageFolderName, delimiter);
}

std::string TForm1::SlotFilePath(const std::string& number) {
  return JoinPath(StorageFolder(), kSlotFilePrefix + number + ".txt", FEnvironment.PathDelimiter());
}

std::string TForm1::EditorFilePath() {
  return JoinPath(StorageFolder(), kEditorFileName, FEnvironment.PathDelimiter());
}

std::string TForm1::NotesFileName() {
  return NotesFileNameFor(FEnvironment.ExecutablePath(), FEnvironment.PathDelimiter());
}

std::string TForm1::ApplicationTitle() { return ApplicationTitleFor(FEnvironment.ExecutablePath(), FEnvironment); }

std::string TForm1::FileInUse(const std::string& path) {
  if (FUnreadFiles.count(path) == 0) return path;
  return SecondFileNameFor(path, FEnvironment.PathDelimiter());
}

// A stored file (or its second file) exists but could not be read: it is never written from
// now on, and the user hears of it once. True when its second file now stands in for it.
bool TForm1::FileCouldNotBeRead(const std::string& path, const std::string& storedPath) {
  const bool secondFileTakesOver = path == storedPath;
  if (!FUnreadFiles.insert(path).second) return false;
  std::string message = FEnvironment.SystemText("Nem sikerült beolvasni ") + path +
                        FEnvironment.SystemText(" fájlt. A program nem írja felül");
  if (secondFileTakesOver) {
    message += FEnvironment.SystemText(", helyette ") + SecondFileNameFor(path, FEnvironment.PathDelimiter()) +
               FEnvironment.SystemText(" fájlba ment");
  }
  FErrorBox.Show(ApplicationTitle(), ErrorBoxText(message));
  return secondFileTakesOver;
}

void TForm1::EnsureStorageFolder(const std::string& folderName) {
  const char delimiter = FEnvironment.PathDelimiter();
  const std::string path = JoinPath(FolderOf(FEnvironment.ExecutablePath(), delimiter), folderName, delimiter);
  if (FFileSystem.DirectoryExists(path)) return;
  if (!FFileSystem.CreateDirectory(path)) {
    throw Exception(FEnvironment.SystemText("Nem sikerült létrehozni ") + path +
                    FEnvironment.SystemText(" alkönyvtárat"));
  }
}

// ---- Clipboard monitor --------------------------------------------------------------------

std::string TForm1::ReadClipboardText() {
  // Cut in place: the text can be megabytes, and a copy of what is kept would double it.
  std::string text = FClipboard.ReadText();
  text.resize(UpToFirstZero(text).size());
  return text;
}

void TForm1::Timer1Timer(TObject*) {
  FViewJobs.RunFinished();
  try {
    const std::uint64_t token = FClipboard.ChangeToken();
    // While the token stays, the clipboard still holds FClipboardText: reading it again
    // would only transfer the same bytes.
    const bool unchanged = FClipboardTextTokenValid && token == FClipboardTextToken;
    if (unchanged && FClipboardTextSeen) return;

    if (!unchanged) {
      FClipboardTextSeen = false;
      FClipboardText = TSharedText(ReadClipboardText());
      FClipboardTextToken = token;
      FClipboardTextTokenValid = true;
    }
    FClipboardTextSeen = FClipboardText == FLastClipboardText;
    if (FClipboardTextSeen) return;
    FLastClipboardText = FClipboardText;
    FClipboardTextSeen = true;
    // The view shows the clipboard as it is now; it can have changed since the first read.
    if (FClipboard.ChangeToken() == token) {
      ShowClipboardText(FClipboardText);
    } else {
      Memo_Vagolap->Clear();
      ShowClipboardText(TSharedText(ReadClipboardText()));
    }
  } catch (const EClipboardError&) {
    // Held by another program, or its text still on the way: the next tick tries again.
  }
}

void TForm1::ShowClipboardText(const TSharedText& text) {
  const auto lineOf = [](const std::string& clipboardText) {
    std::string line;
    line.reserve(clipboardText.size() + 2);
    line += clipboardText;
    line += "\r\n";
    return line;
  };
  const auto show = [this](std::string line) {
    Memo_Vagolap->Clear();
    Memo_Vagolap->SetText(std::move(line));
    SetClipboardChanged(!FClipboardText.empty());
  };
  if (text.Str().size() < ViewJobBytes) {
    show(lineOf(text.Str()));
    return;
  }
  // The view's line is made on the view's thread; meanwhile the view and the indicator stay
  // as they were, so an M click saves what the view shows. The line goes in only when
  // nothing has changed the view since, and no newer text is on its way.
  auto line = std::make_shared<std::string>();
  FViewJobs.Post(
      [text, line, lineOf] {
        try {
          *line = lineOf(text.Str());
        } catch (const std::bad_alloc&) {
          // No memory for the line: the view keeps what it showed.
        }
      },
      [this, line, show, generation = ++FViewJobGeneration, changes = Memo_Vagolap->Changes()] {
        if (line->empty() || generation != FViewJobGeneration || Memo_Vagolap->Changes() != changes) return;
        try {
          show(std::move(*line));
        } catch (const EClipboardError&) {
          // The clipboard is held: the indicator waits for the next poll.
        }
      });
  FViewJobs.RunFinished(std::chrono::milliseconds(ViewJobWaitMs));
}

bool TForm1::ClipboardSettled() {
  try {
    return FClipboardTextTokenValid && FClipboardTextSeen && FClipboard.ChangeToken() == FClipboardTextToken &&
           FViewJobs.Empty();
  } catch (const EClipboardError&) {
    return false;
  }
}

void TForm1::SetClipboardChanged(bool changed) {
  if (!changed) {
    const std::uint64_t token = FClipboard.ChangeToken();
    // While the token stays, the clipboard still holds FClipboardText: a text of hundreds of
    // megabytes is not transferred again just to be marked as seen.
    if (!FClipboardTextTokenValid || token != FClipboardTextToken) {
      FClipboardText = TSharedText(ReadClipboardText());
      FClipboardTextToken = token;
      FClipboardTextTokenValid = true;
    }
    FLastClipboardText = FClipboardText;
    FClipboardTextSeen = true;
  }
  Shape_ValtozottAVagolap->SetFillColor(changed ? clLime : clWhite);
  for (TButton* button : Button_M) button->SetEnabled(changed);
}

void TForm1::ClipboardHoldsOwnText(TSharedText text) {
  FClipboardText = std::move(text);
  FClipboardTextToken = FClipboard.ChangeToken();
  FClipboardTextTokenValid = true;
  SetClipboardChanged(false);
}

void TForm1::Memo_VagolapChange(TObject*) { SetClipboardChanged(true); }

void TForm1::Button_TorlesClick(TObject*) {
  ++FClipboardActions;
  FClipboard.Clear();
  Memo_Vagolap->Clear();
}

// ---- Plain-text conversion ----------------------------------------------------------------

void TForm1::fisHotKey1HotKey(TObject*) { Convert({}); }

void TForm1::cbHKEnabledClick(TObject*) { fisHotKey1->SetEnabled(cbHKEnabled->Checked()); }

void TForm1::ConvertRequested(const TConvertAnswer& answer) {
  // The check box switches the hot key, and with it every other way of asking for Ctrl+T.
  if (!fisHotKey1->Enabled()) {
    answer(TConvertOutcome::SwitchedOff, {});
    return;
  }
  Convert(answer);
}

void TForm1::Convert(const TConvertAnswer& answer) {
  FWaitingConversions.push_back(answer);
  if (FWaitingConversions.size() > 1) return;  // behind one that waits for the clipboard
  FConvertTicksLeft = ConvertRetryTicks;
  RunWaitingConversions();
}

void TForm1::Timer_KonvertalasTimer(TObject*) { RunWaitingConversions(); }

void TForm1::RunWaitingConversions() {
  while (!FWaitingConversions.empty()) {
    const TConvertAnswer answer = FWaitingConversions.front();
    try {
      // Read before the view is cleared: when another program holds the clipboard, the
      // error box tells so and the view keeps showing the text that is still on it.
      const std::string text = ReadClipboardText();
      Memo_Vagolap->Clear();
      Memo_Vagolap->AppendLine(text);
      ++FClipboardActions;
      FClipboard.SetText(Memo_Vagolap->SharedText());
    } catch (const EClipboardBusy& busy) {
      if (FConvertTicksLeft-- > 0) {
        Timer_Konvertalas->SetEnabled(true);
        return;
      }
      // Waited long enough: every waiting request gets the one answer, the user one box.
      const std::deque<TConvertAnswer> failed = std::exchange(FWaitingConversions, {});
      Timer_Konvertalas->SetEnabled(false);
      for (const TConvertAnswer& each : failed) {
        if (each) each(TConvertOutcome::Failed, busy.what());
      }
      HandleException(busy);
      return;
    } catch (const std::exception& error) {
      FWaitingConversions.pop_front();
      if (answer) answer(TConvertOutcome::Failed, error.what());
      HandleException(error);
      continue;
    }
    FWaitingConversions.pop_front();
    if (answer) answer(TConvertOutcome::Converted, {});
  }
  Timer_Konvertalas->SetEnabled(false);
}

// ---- Slots --------------------------------------------------------------------------------

std::string TForm1::SlotFileNameOf(TObject* sender, const std::array<TButton*, kSlotCount>& family) {
  const auto* component = dynamic_cast<TComponent*>(sender);
  for (int n = 1; n <= kSlotCount; ++n) {
    if (component && component->Name() == family[n - 1]->Name()) return SlotFilePath(SlotNumberText(n));
  }
  // A sender from outside the family finds no number, and the name stays bare.
  return JoinPath(StorageFolder(), kSlotFilePrefix, FEnvironment.PathDelimiter());
}

void TForm1::StartSlotJob(std::function<void()> work, std::function<void()> done) {
  FSlotJobs.Post(std::move(work), std::move(done));
  if (!FSlotJobs.RunFinished(FSlotJobWait)) Timer_Fajlmuveletek->SetEnabled(true);
}

void TForm1::Timer_FajlmuveletekTimer(TObject*) {
  if (FSlotJobs.RunFinished()) Timer_Fajlmuveletek->SetEnabled(false);
}

void TForm1::Button_M1Click(TObject* sender) {
  const std::string path = SlotFileNameOf(sender, Button_M);
  auto saved = std::make_shared<bool>(false);
  StartSlotJob(
      [&fileSystem = FFileSystem, path, text = Memo_Vagolap->TextLater(), saved] {
        try {
          fileSystem.WriteFile(path, text());
          *saved = true;
        } catch (const EFileError&) {
          // A failed save leaves the indicator green so that the user can try again.
        } catch (const std::bad_alloc&) {
          // No memory for the text's copy: the same, the earlier file is whole.
        }
      },
      [this, saved, viewChanges = Memo_Vagolap->Changes()] {
        try {
          // A newer text shown meanwhile keeps its green indicator: it was not saved.
          if (*saved && Memo_Vagolap->Changes() == viewChanges) SetClipboardChanged(false);
        } catch (const EClipboardError&) {
          // Saved, but the clipboard is held and cannot be marked as seen: the next poll does it.
        }
        RefreshRestoreButtons();
      });
}

void TForm1::Button_R1Click(TObject* sender) {
  const std::string path = SlotFileNameOf(sender, Button_R);
  // The file's text is made ready on the slot thread, where a copy of megabytes into fresh
  // memory costs the window nothing: the view's text, and the clipboard's as a read would give it.
  struct TRead {
    bool Done = false;
    std::string Text;
    TSharedText OnClipboard;
  };
  auto read = std::make_shared<TRead>();
  const TClipboardMoment clicked = ClipboardNow();
  StartSlotJob(
      [&fileSystem = FFileSystem, path, read] {
        try {
          read->Text = NormalizeLineBreaks(fileSystem.ReadFile(path));
          read->OnClipboard = TSharedText(std::string(UpToFirstZero(read->Text)));
          read->Done = true;
        } catch (const EFileError&) {
          // A slot file deleted meanwhile: its button goes grey at the next refresh; nothing to report.
        } catch (const std::bad_alloc&) {
          // A file too large to take in: nothing is restored, as for a file that cannot be read.
        }
      },
      [this, read, clicked] {
        // What the user did on the clipboard after the click, here or in another program,
        // stays: the restore was asked for before it.
        if (!read->Done || ClipboardChangedSince(clicked)) return;
        try {
          Memo_Vagolap->SetText(std::move(read->Text));
          FClipboard.SetText(Memo_Vagolap->SharedText());
          ClipboardHoldsOwnText(std::move(read->OnClipboard));
        } catch (const EClipboardError&) {
          // A clipboard held by another program: the view shows the slot, the next click tries again.
        }
      });
}

TForm1::TClipboardMoment TForm1::ClipboardNow() {
  TClipboardMoment now;
  now.Action = ++FClipboardActions;
  try {
    now.Token = FClipboard.ChangeToken();
    now.Known = FClipboardTextTokenValid && now.Token == FClipboardTextToken;
    if (now.Known) now.Text = FClipboardText;
  } catch (const EClipboardError&) {
    // No token to be had: nothing to tell a later change by.
  }
  return now;
}

bool TForm1::ClipboardChangedSince(const TClipboardMoment& then) {
  if (FClipboardActions != then.Action) return true;
  try {
    // A token that moved promises nothing (some systems move it at every look): the text
    // tells, where the window knew the text of that moment.
    if (!then.Known || FClipboard.ChangeToken() == then.Token) return false;
    return !(TSharedText(ReadClipboardText()) == then.Text);
  } catch (const EClipboardError&) {
    // Held, or a new text still on its way from another program: that program came later.
    return true;
  }
}

void TForm1::RefreshRestoreButtons() {
  for (int n = 1; n <= kSlotCount; ++n) {
    Button_R[n - 1]->SetEnabled(FFileSystem.FileExists(SlotFilePath(SlotNumberText(n))));
  }
}

void TForm1::DeleteSlotFile(const std::string& number) {
  // Through the slot jobs, so that it comes after a save of the same file clicked before it.
  StartSlotJob(
      [&fileSystem = FFileSystem, path = SlotFilePath(number)] {
        try {
          if (fileSystem.FileExists(path)) fileSystem.DeleteFile(path);
        } catch (const EFileError&) {
          // Deleted meanwhile or held by another program: the button shows what is there.
        }
      },
      [this] { RefreshRestoreButtons(); });
}

void TForm1::FajlTorleseClick(TObject*) { DeleteSlotFile("01"); }
void TForm1::MenuItem1Click(TObject*) { DeleteSlotFile("02"); }
void TForm1::MenuItem2Click(TObject*) { DeleteSlotFile("03"); }
void TForm1::MenuItem3Click(TObject*) { DeleteSlotFile("04"); }
void TForm1::MenuItem4Click(TObject*) { DeleteSlotFile("05"); }
void TForm1::MenuItem5Click(TObject*) { DeleteSlotFile("06"); }
void TForm1::MenuItem6Click(TObject*) { DeleteSlotFile("07"); }
void TForm1::MenuItem7Click(TObject*) { DeleteSlotFile("08"); }
void TForm1::MenuItem8Click(TObject*) { DeleteSlotFile("09"); }
void TForm1::MenuItem9Click(TObject*) { DeleteSlotFile("10"); }
void TForm1::MenuItem10Click(TObject*) { DeleteSlotFile("11"); }
void TForm1::MenuItem11Click(TObject*) { DeleteSlotFile("12"); }
void TForm1::MenuItem12Click(TObject*) { DeleteSlotFile("13"); }
void TForm1::MenuItem13Click(TObject*) { DeleteSlotFile("14"); }
void TForm1::MenuItem14Click(TObject*) { DeleteSlotFile("15"); }
void TForm1::MenuItem15Click(TObject*) { DeleteSlotFile("16"); }
void TForm1::MenuItem16Click(TObject*) { DeleteSlotFile("17"); }
void TForm1::MenuItem17Click(TObject*) { DeleteSlotFile("18"); }
void TForm1::MenuItem18Click(TObject*) { DeleteSlotFile("19"); }
void TForm1::MenuItem19Click(TObject*) { DeleteSlotFile("20"); }

// ---- Notes --------------------------------------------------------------------------------

void TForm1::LoadNotes() {
  std::vector<std::string> keys;
  for (int n = 1; n <= kSlotCount; ++n) keys.push_back("Edit_M" + std::to_string(n));
  std::vector<std::string> notes(kSlotCount);
  for (;;) {
    const std::string fileName = FileInUse(NotesFileName());
    if (FUnreadFiles.count(fileName)) break;
    try {
      notes = FProfile.ReadStrings(fileName, "Megjegyzes", keys, "", 2048);
      break;
    } catch (const EFileError&) {
      if (!FileCouldNotBeRead(fileName, NotesFileName())) break;
    }
  }
  for (int n = 1; n <= kSlotCount; ++n) Edit_M[n - 1]->SetText(notes[n - 1]);
}

void TForm1::SaveNotes() {
  const std::string fileName = FileInUse(NotesFileName());
  // The date first, then the twenty notes in order: one write of the file that leaves it as
  // these writes made one after the other would.
  std::vector<TProfileEntry> entries{{"Date", "Date", FClock.ShortDate(FClock.Now())}};
  for (int n = 1; n <= kSlotCount; ++n) {
    entries.push_back({"Megjegyzes", "Edit_M" + std::to_string(n), Edit_M[n - 1]->Text()});
  }
  if (FUnreadFiles.count(fileName) || !FProfile.WriteStrings(fileName, entries)) {
    throw EFileError("Unable to write to " + fileName);
  }
}

// ---- Date stamps --------------------------------------------------------------------------

void TForm1::PutStampOnClipboard(TStamp kind) {
  ++FClipboardActions;
  try {
    Memo_Vagolap->Clear();
    const TDateTime now = FClock.Now();  // one reading: date and time of one instant
    switch (kind) {
      case TStamp::Date: Memo_Vagolap->SetText(DateStamp(now)); break;
      case TStamp::DateTime: Memo_Vagolap->SetText(DateTimeStamp(now)); break;
      case TStamp::BracketedDate: Memo_Vagolap->SetText(BracketedDateStamp(now)); break;
    }
    FClipboard.SetText(Memo_Vagolap->SharedText());
    SetClipboardChanged(false);
  } catch (const EClipboardError&) {
    // Held by another program: the view shows the stamp, another click puts it there.
  }
}

void TForm1::Button_DatumotAVagolapraClick(TObject*) { PutStampOnClipboard(TStamp::Date); }
void TForm1::Button_DatumotIdotAVagolapraClick(TObject*) { PutStampOnClipboard(TStamp::DateTime); }
void TForm1::Button_DatumotZarojelbenAVagolapraClick(TObject*) { PutStampOnClipboard(TStamp::BracketedDate); }

// ---- Scratch editor -----------------------------------------------------------------------

bool TForm1::SaveEditorFile(TTextBox& box) {
  const std::string path = FileInUse(EditorFilePath());
  if (FUnreadFiles.count(path)) return false;
  FEditorWriter.Settle(path);  // an older text written in the background never lands after this
  try {
    box.SaveToFile(FFileSystem, path);
    return true;
  } catch (const EFileError&) {
    // A missing or read-only folder, a full disk: the earlier file stays whole.
    return false;
  }
}

void TForm1::LoadEditorFile(TTextBox& box) {
  for (;;) {
    const std::string path = FileInUse(EditorFilePath());
    if (FUnreadFiles.count(path)) return;
    FEditorWriter.Settle(path);
    try {
      box.LoadFromFile(FFileSystem, path);
      return;
    } catch (const EFileNotFound&) {
      // No editor file yet: the box keeps its text.
      return;
    } catch (const EFileError&) {
      if (!FileCouldNotBeRead(path, EditorFilePath())) return;
    } catch (const std::bad_alloc&) {
      // Too large to load: as unreadable as a file without permission.
      if (!FileCouldNotBeRead(path, EditorFilePath())) return;
    }
  }
}

void TForm1::Button_VagolapToSzovegSzerkClick(TObject*) {
  SaveEditorFile(*Memo_Vagolap);
  LoadEditorFile(*Memo_SzovegSzerkeszto);
}

void TForm1::Button_SzovegSzerkToVagolapClick(TObject*) {
  ++FClipboardActions;
  SaveEditorFile(*Memo_SzovegSzerkeszto);
  LoadEditorFile(*Memo_Vagolap);
  try {
    FClipboard.SetText(Memo_Vagolap->SharedText());
    SetClipboardChanged(true);
  } catch (const EClipboardError&) {
    // Held by another program: the view shows the text, another click puts it there.
  }
}

void TForm1::Button_SovegSzerkTorlesClick(TObject*) {
  Memo_SzovegSzerkeszto->Clear();
  SaveEditorFile(*Memo_SzovegSzerkeszto);
}

// ---- Autosave ------------------------------------------------------------------------------

void TForm1::Edit_M1UserEdit(TObject*) {
  FNotesUnsaved = true;
  TypingGoesOn();
}

void TForm1::Memo_SzovegSzerkesztoUserEdit(TObject*) {
  FEditorUnsaved = true;
  TypingGoesOn();
}

void TForm1::TypingGoesOn() {
  FTypedThisTick = true;
  if (!Timer_AutoMentes->Enabled()) {
    FTicksOfTyping = 0;
    Timer_AutoMentes->SetEnabled(true);
  }
}

void TForm1::Timer_AutoMentesTimer(TObject*) {
  const std::string editorPath = FileInUse(EditorFilePath());
  if (FEditorWriter.TakeFailure(editorPath)) {
    FEditorUnsaved = true;
    FTicksUntilRetry = AutoSaveRetryTicks;
  }
  if (!HasUnsavedTyping()) {
    // Only a write on its way kept the timer going.
    if (!FEditorWriter.Pending(editorPath)) Timer_AutoMentes->SetEnabled(false);
    return;
  }
  if (FTicksUntilRetry > 0) {
    --FTicksUntilRetry;
    return;
  }
  // Still typing: wait for a pause, but not for ever.
  if (FTypedThisTick && FTicksOfTyping < AutoSaveLongestTypingTicks) {
    FTypedThisTick = false;
    ++FTicksOfTyping;
    return;
  }
  SaveTypedText(true);
}

void TForm1::SaveTypedText(bool editorInBackground) {
  Timer_AutoMentes->SetEnabled(false);
  FTypedThisTick = false;
  FTicksOfTyping = 0;
  if (std::exchange(FNotesUnsaved, false)) {
    try {
      SaveNotes();
    } catch (const EFileError&) {
      // Tried again with the next save; the shut-down shows the error.
      FNotesUnsaved = true;
    }
  }
  const std::string editorPath = FileInUse(EditorFilePath());
  if (!editorInBackground) FEditorWriter.Settle(editorPath);
  // A background write that failed left the earlier file: the text is still to be written.
  if (FEditorWriter.TakeFailure(editorPath)) FEditorUnsaved = true;
  if (!std::exchange(FEditorUnsaved, false)) {
    // Nothing typed into the editor since its last write.
  } else if (!editorInBackground) {
    if (!SaveEditorFile(*Memo_SzovegSzerkeszto)) FEditorUnsaved = true;
  } else if (FUnreadFiles.count(editorPath)) {
    FEditorUnsaved = true;  // as SaveEditorFile: a file that could not be read is never replaced
  } else {
    FEditorWriter.Write(editorPath, Memo_SzovegSzerkeszto->TextLater());
  }
  if (HasUnsavedTyping()) FTicksUntilRetry = AutoSaveRetryTicks;
  if (HasUnsavedTyping() || FEditorWriter.Pending(editorPath)) Timer_AutoMentes->SetEnabled(true);
}

void TForm1::FinishBackgroundWrites() {
  FEditorWriter.Settle(FileInUse(EditorFilePath()));
  FSlotJobs.Settle();
}

}  // namespace kavirel
