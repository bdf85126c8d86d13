/*
 * Keeps the window's controls as plain data and routes their events. An error thrown by an event
 * handler goes through RunEvent and then up the owner chain. A setter notifies the front end
 * through Changed only when the value really changes. TTextBox holds its text in a shared buffer
 * that each change replaces, so jobs and shared copies keep the text they took. It reads a user's
 * typing from the widget only when the program asks for the text.
 */
#include "Controls.h"

#include "TextRules.h"

namespace kavirel {

TComponent::TComponent(TComponent* owner, std::string name) : FOwner(owner), FName(std::move(name)) {}

// Only std::exception is caught here; anything else thrown propagates to the caller.
void TComponent::RunEvent(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    HandleException(error);
  }
}

// A root owner that does not override this drops the error.
void TComponent::HandleException(const std::exception& error) {
  // Only the root owner (the window) knows how to show an error; everything else forwards.
  if (FOwner) FOwner->HandleException(error);
}

TMenuItem::TMenuItem(TComponent* owner, std::string name, std::string caption)
    : TComponent(owner, std::move(name)), Caption(std::move(caption)) {}

void TMenuItem::Click() {
  if (OnClick) RunEvent([this] { OnClick(this); });
}

TPopupMenu::TPopupMenu(TComponent* owner, std::string name) : TComponent(owner, std::move(name)) {}

TControl::TControl(TComponent* owner, TControlKind kind, std::string name, TBounds bounds, std::string caption)
    : TComponent(owner, std::move(name)), Kind(kind), Bounds(bounds), Caption(std::move(caption)) {}

void TControl::SetEnabled(bool value) {
  // An equal value sends no OnPropertyChanged, so the front end does no widget work for a no-op.
  if (FEnabled == value) return;
  FEnabled = value;
  Changed(TProperty::Enabled);
}

void TControl::Click() {
  if (FEnabled && OnClick) RunEvent([this] { OnClick(this); });
}

void TControl::Changed(TProperty property) {
  if (OnPropertyChanged) OnPropertyChanged(*this, property);
}

TButton::TButton(TComponent* owner, std::string name, TBounds bounds, std::string caption)
    : TControl(owner, TControlKind::Button, std::move(name), bounds, std::move(caption)) {}

TLabel::TLabel(TComponent* owner, std::string name, TBounds bounds, std::string caption)
    : TControl(owner, TControlKind::Label, std::move(name), bounds, std::move(caption)) {}

TCheckBox::TCheckBox(TComponent* owner, std::string name, TBounds bounds, std::string caption)
    : TControl(owner, TControlKind::CheckBox, std::move(name), bounds, std::move(caption)) {}

void TCheckBox::SetChecked(bool value) {
  if (FChecked == value) return;
  FChecked = value;
  Changed(TProperty::Checked);
}

void TCheckBox::UserToggled(bool checked) {
  // The state is set before Click, so OnClick already sees the new Checked value.
  if (!Enabled()) return;
  SetChecked(checked);
  Click();
}

TShape::TShape(TComponent* owner, std::string name, TBounds bounds)
    : TControl(owner, TControlKind::Shape, std::move(name), bounds) {}

void TShape::SetFillColor(TColor value) {
  if (FFillColor == value) return;
  FFillColor = value;
  Changed(TProperty::FillColor);
}

TTextBox::TTextBox(TComponent* owner, TControlKind kind, std::string name, TBounds bounds)
    : TControl(owner, kind, std::move(name), bounds) {}

const std::string& TTextBox::Text() {
  // The widget is read only after an edit; later reads use the stored buffer until the next
  // MarkEditedByUser.
  if (FEditedByUser && FetchUserText) {
    std::string fetched = FetchUserText();
    if (Kind == TControlKind::Edit && HasLineBreak<char>(fetched)) fetched = OneLineText<char>(fetched);
    FText = std::make_shared<std::string>(std::move(fetched));
  }
  // Cleared even when FetchUserText is unset, in which case the stored text stands.
  FEditedByUser = false;
  return *FText;
}

void TTextBox::SetText(const std::string& text) {
  // An equal text costs no copy (a one-line box never holds the line break that would make
  // it differ from what it is given).
  if (Text() == text) return;
  // This copy goes through the rvalue overload, whose own Text() call no longer fetches.
  SetText(std::string(text));
}

void TTextBox::SetText(std::string&& text) {
  // The text converted by OneLineText has no break left, so the recursion stops after one step.
  if (Kind == TControlKind::Edit && HasLineBreak<char>(text)) {
    SetText(OneLineText<char>(text));
    return;
  }
  if (Text() == text) return;
  FText = std::make_shared<std::string>(std::move(text));
  TextChanged(true);
}

void TTextBox::Clear() {
  // A pending user edit is dropped without being fetched.
  FEditedByUser = false;
  FText = std::make_shared<std::string>();
  TextChanged(false);
}

void TTextBox::AppendLine(const std::string& text) {
  // A new buffer, so that a job of TextLater keeps the text it was given.
  auto next = std::make_shared<std::string>();
  // Text() runs first so that user typing is in FText before it is copied; the extra 2 bytes are
  // the CR LF.
  next->reserve(Text().size() + text.size() + 2);
  *next += *FText;
  *next += text;
  *next += "\r\n";
  // For a one-line box the appended CR LF goes through OneLineText too.
  if (Kind == TControlKind::Edit) *next = OneLineText<char>(*next);
  FText = std::move(next);
  TextChanged(true);
}

void TTextBox::SaveToFile(IFileSystem& fs, const std::string& path) { fs.WriteFile(path, Text()); }

std::function<std::string()> TTextBox::TextLater() {
  // The edited flag stays set here, so a later Text() still fetches from the widget.
  if (FEditedByUser && FetchUserTextLater) return FetchUserTextLater();
  // Called only to fold any user edit into FText before it is shared.
  Text();
  // The box's own buffer, shared: the box never changes a text that a job holds.
  return [text = std::shared_ptr<const std::string>(FText)] { return *text; };
}

TSharedText TTextBox::SharedText() {
  Text();
  return TSharedText(std::shared_ptr<const std::string>(FText));
}

void TTextBox::LoadFromFile(IFileSystem& fs, const std::string& path) {
  SetText(NormalizeLineBreaks(fs.ReadFile(path)));
}

void TTextBox::TextChanged(bool runChangeEvent) {
  // The count rises before the handlers run, so OnChange sees the new value.
  ++FChanges;
  Changed(TProperty::Text);
  // The change event runs inside the operation that changed the text, before it returns;
  // an error it raises goes to the caller.
  if (runChangeEvent && OnChange) OnChange(this);
}

TTimer::TTimer(TComponent* owner, std::string name, int intervalMs, bool enabled)
    : TComponent(owner, std::move(name)), Interval(intervalMs), FEnabled(enabled) {}

void TTimer::SetEnabled(bool value) {
  if (FEnabled == value) return;
  FEnabled = value;
  if (OnEnabledChanged) OnEnabledChanged(*this);
}

void TTimer::Tick() {
  // A tick that arrives after the timer was disabled is ignored.
  if (FEnabled && OnTimer) RunEvent([this] { OnTimer(this); });
}

}  // namespace kavirel
