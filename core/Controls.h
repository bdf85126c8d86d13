// The window's controls as data: what the program reads and writes of each control.
// The front ends make one native widget per control, keep it in step through
// OnPropertyChanged and feed native events back through Click(), UserToggled() and
// MarkEditedByUser().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "SharedText.h"
#include <vector>

#include "Services.h"

namespace kavirel {

class TObject {
 public:
  virtual ~TObject() = default;
};
using TNotifyEvent = std::function<void(TObject* sender)>;

// Owns its child components and routes every error that leaves an event handler to the
// root owner, which shows the error box.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner, std::string name = {});
  const std::string& Name() const { return FName; }
  TComponent* Owner() const { return FOwner; }
  // Runs an event handler; an error that leaves it goes to HandleException of the root owner.
  void RunEvent(const std::function<void()>& handler);
  virtual void HandleException(const std::exception& error);

 private:
  TComponent* FOwner;
  std::string FName;
};

using TColor = std::uint32_t;  // 0xRRGGBB
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clBtnFace = 0xFF000000;  // "the system's button face": each front end picks it

struct TBounds {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};

struct TFontSpec {
  std::string Name = "Arial";
  int Height = -11;  // negative: character height in pixels at 96 dpi
  bool Bold = false;
};

enum class TControlKind { Button, CheckBox, Edit, Memo, Label, Shape };
enum class TProperty { Enabled, Checked, Text, FillColor };
enum class TAlignment { Left, Right };

class TMenuItem : public TComponent {
 public:
  TMenuItem(TComponent* owner, std::string name, std::string caption);
  const std::string Caption;  // UTF-8, shown through the platform's wide functions
  TNotifyEvent OnClick;
  void Click();
};

class TPopupMenu : public TComponent {
 public:
  TPopupMenu(TComponent* owner, std::string name);
  std::vector<TMenuItem*> Items;
};

class TControl : public TComponent {
 public:
  TControl(TComponent* owner, TControlKind kind, std::string name, TBounds bounds, std::string caption = {});

  const TControlKind Kind;
  TBounds Bounds;
  std::string Caption;  // UTF-8, shown through the platform's wide functions
  std::string Hint;     // UTF-8; empty: no tooltip
  TFontSpec Font;
  TColor Color = clBtnFace;
  TColor FontColor = clBlack;
  TAlignment Alignment = TAlignment::Left;
  bool ReadOnly = false;
  bool WordWrap = false;
  bool VerticalScrollBar = false;
  TPopupMenu* PopupMenu = nullptr;
  // The menu a right click opens: none while the control is disabled, as a disabled control
  // takes no clicks.
  TPopupMenu* ActivePopupMenu() const { return FEnabled ? PopupMenu : nullptr; }

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);

  TNotifyEvent OnClick;
  // A click from the user. A disabled control takes none.
  void Click();

  // Set by the front end to keep its widget in step.
  std::function<void(TControl&, TProperty)> OnPropertyChanged;

 protected:
  void Changed(TProperty property);

 private:
  bool FEnabled = true;
};

class TButton : public TControl {
 public:
  TButton(TComponent* owner, std::string name, TBounds bounds, std::string caption);
};

class TLabel : public TControl {
 public:
  TLabel(TComponent* owner, std::string name, TBounds bounds, std::string caption);
};

class TCheckBox : public TControl {
 public:
  TCheckBox(TComponent* owner, std::string name, TBounds bounds, std::string caption);
  bool Checked() const { return FChecked; }
  void SetChecked(bool value);
  // The user toggled the box: it takes the new state, then the click event runs.
  void UserToggled(bool checked);

 private:
  bool FChecked = false;
};

// The round change indicator.
class TShape : public TControl {
 public:
  TShape(TComponent* owner, std::string name, TBounds bounds);
  TColor FillColor() const { return FFillColor; }
  void SetFillColor(TColor value);

 private:
  TColor FFillColor = clWhite;
};

// A one-line or multi-line text box. Its text is a byte string in the system's 8-bit code
// page with CR LF between lines, kept here exactly; the widget only shows it. For a box the
// user types into, the widget holds the newer text: the front end calls MarkEditedByUser on
// each edit and supplies FetchUserText, read only when the program asks for the text.
// A one-line box (TControlKind::Edit) never holds a line break: whatever text it is given or
// fetches goes through OneLineText (TextRules.h), and its front end shows a pasted line break
// the same way, so the box shows what is stored.
class TTextBox : public TControl {
 public:
  TTextBox(TComponent* owner, TControlKind kind, std::string name, TBounds bounds);

  const std::string& Text();
  // Replaces the whole text; nothing happens when it is equal byte for byte.
  void SetText(const std::string& text);
  // The same, taking the text's buffer: a text of megabytes read elsewhere is not copied.
  void SetText(std::string&& text);
  // Empties the box; runs no change event.
  void Clear();
  // The box then holds what it held, the text and CR LF. Line breaks inside are kept.
  void AppendLine(const std::string& text);
  // The text as a job that any thread may run, for a write that the window does not wait
  // for: a copy of the text, or for a box the user typed into, what FetchUserTextLater
  // takes from the widget, the conversion to bytes left to the job.
  std::function<std::string()> TextLater();
  // The text in the box's own buffer, for whoever keeps it while the box moves on.
  TSharedText SharedText();
  // Writes the whole text byte for byte; an empty box gives a 0-byte file.
  void SaveToFile(IFileSystem& fs, const std::string& path);
  // Reads the whole file, makes every lone CR and lone LF a CR LF, then sets the text.
  void LoadFromFile(IFileSystem& fs, const std::string& path);

  // Counts the changes of the text (a Clear too), so that work done elsewhere can tell whether
  // the box still holds what it started from.
  std::uint64_t Changes() const { return FChanges; }

  // Runs for every AppendLine, and for every SetText/LoadFromFile that changes the text.
  TNotifyEvent OnChange;

  // Runs on every edit the user makes in the box, as the front end reports it.
  TNotifyEvent OnUserEdit;

  // Front end side.
  std::function<std::string()> FetchUserText;
  std::function<std::function<std::string()>()> FetchUserTextLater;  // optional
  void MarkEditedByUser() {
    FEditedByUser = true;
    if (OnUserEdit) OnUserEdit(this);
  }

 private:
  void TextChanged(bool runChangeEvent);
  // Shared with the jobs of TextLater, which may run on other threads: every change makes a
  // new buffer, so a save of megabytes copies nothing here.
  std::shared_ptr<std::string> FText = std::make_shared<std::string>();
  bool FEditedByUser = false;
  std::uint64_t FChanges = 0;
};

// A timer: while enabled, its front end calls Tick every Interval milliseconds.
class TTimer : public TComponent {
 public:
  TTimer(TComponent* owner, std::string name, int intervalMs, bool enabled = true);
  const int Interval;
  bool Enabled() const { return FEnabled; }
  // Enabling a timer that runs already changes nothing: its next tick stays where it was.
  void SetEnabled(bool value);
  TNotifyEvent OnTimer;
  void Tick();

  // Set by the front end that drives the timer: runs when the timer is started or stopped.
  std::function<void(TTimer&)> OnEnabledChanged;

 private:
  bool FEnabled;
};

}  // namespace kavirel
