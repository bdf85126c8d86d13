/*
 * Builds the Qt window for a TForm1. The constructor makes one widget per control through
 * MakeWidget (MakeView for the read-only memo), records it in FWidgets and hooks the control's
 * OnPropertyChanged to Sync, which copies later changes of enabled state, check, fill colour or
 * text into the widget. User actions flow the other way through the control's Click, UserToggled
 * and MarkEditedByUser, and text boxes hand their widget's text back through FetchUserText. The
 * form's timers are driven by QTimers that start and stop with each TTimer's Enabled. Text crosses
 * between the boxes' bytes with CR LF and the widgets' UTF-16 through BytesToDisplay and
 * DisplayToBytes.
 */
#include "FormWindow.h"

#include "ClipboardView.h"
#include "ScratchEditor.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QValidator>
#include <algorithm>

#include "TextRules.h"
#include "Utf16Bytes.h"

namespace kavirel {

namespace {

// Takes red from bits 16 to 23, green from bits 8 to 15 and blue from the low byte, so 0x00FF8000
// gives (255, 128, 0).
QColor ToQColor(TColor color) { return QColor((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF); }

QString Caption(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Height is negated into the pixel size, so a Height of -11 gives an 11 px font.
QFont FontOf(const TFontSpec& wanted) {
  QFont font(QString::fromStdString(wanted.Name));
  font.setPixelSize(-wanted.Height);
  font.setBold(wanted.Bold);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

// The round change indicator: a circle with a black outline and the fill colour.
class IndicatorWidget : public QWidget {
 public:
  explicit IndicatorWidget(QWidget* parent) : QWidget(parent) {}
  void SetFill(TColor color) {
    FFill = color;
    update();
  }
  TColor Fill() const { return FFill; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(ToQColor(FFill));
    // The circle uses the smaller side less one pixel and starts at 0.5, so the one-pixel
    // antialiased outline falls on whole pixels; a 13 by 13 widget gets a 12 px circle.
    const int side = std::min(width(), height()) - 1;
    painter.drawEllipse(QRectF(0.5, 0.5, side, side));
  }

 private:
  TColor FFill = clWhite;
};

// CR counts as well as LF, since a pasted or dropped text may carry either, and so do the two
// Unicode separators a text document may put in.
bool IsWidgetLineBreak(QChar c) {
  return c == u'\r' || c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// Keeps a note's widget to the one-line box's rule whichever way a line break comes in
// (pasted, dropped, from an input method), so the widget shows what the note holds and
// what comes back after a restart. The line break characters a text widget knows are
// taken as DisplayToBytes takes them. Qt forgets the edit's undo history when a validator
// changes the text, which happens only when a line break came in.
class OneLineValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // Returns Acceptable in every case: a text without breaks is left as it is, and one with breaks
  // is rewritten in place rather than refused, so a paste is never dropped.
  State validate(QString& input, int& position) const override {
    if (std::none_of(input.cbegin(), input.cend(), IsWidgetLineBreak)) return Acceptable;
    // The QString's UTF-16 units are copied out so OneLineText can work on them; the separators
    // become LF first, leaving only CR and LF for it to handle.
    std::u16string text(reinterpret_cast<const char16_t*>(input.constData()), static_cast<std::size_t>(input.size()));
    for (char16_t& c : text) {
      if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u'\n';
    }
    // A negative cursor is clamped to 0 before the cast to size_t, where it would wrap to a huge
    // index; OneLineText moves the cursor to match the rewritten text, and it is handed back to
    // the edit.
    std::size_t cursor = static_cast<std::size_t>(std::max(position, 0));
    const std::u16string line = OneLineText<char16_t>(text, &cursor);
    input = QString(reinterpret_cast<const QChar*>(line.data()), static_cast<qsizetype>(line.size()));
    position = static_cast<int>(cursor);
    return Acceptable;
  }
};

}  // namespace

QString BytesToDisplay(std::string_view bytes) {
  // Every byte is kept (Utf16Bytes.h): one that is not UTF-8 shows as a lone surrogate and
  // comes back from DisplayToBytes as itself, however the text around it is edited. Every
  // CR LF, lone CR and lone LF shows as one line break. One pass straight into the string:
  // the boxes can hold tens of megabytes, and each extra copy of a UTF-16 text costs twice
  // its size again.
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  // The string is allocated at one unit per input byte and then cut to the count BytesToUtf16
  // returns; the four bytes 'a' CR LF 'b' leave three units.
  text.truncate(
      static_cast<qsizetype>(BytesToUtf16(bytes, reinterpret_cast<char16_t*>(text.data()), TLineBreaks::Widget)));
  return text;
}

std::string DisplayToBytes(const QString& text) {
  // The widget's line breaks (LF, and the line and paragraph separators a text document
  // uses) become CR LF in the same pass.
  return Utf16ToBytes(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.constData()), static_cast<std::size_t>(text.size())),
      TLineBreaks::Widget);
}

// FCanvas is a fixed-size child the size of the form's client area, so controls keep their form
// coordinates and the scroll bars appear when the window is made smaller than the form.
FormWindow::FormWindow(TForm1& form, ITextBoxObserver* observer)
    : FForm(form), FCanvas(new QWidget), FObserver(observer) {
  setWindowTitle(QString::fromUtf8(TForm1::Caption));
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(11);
  font.setStyleHint(QFont::SansSerif);
  FCanvas->setFont(font);
  FCanvas->setObjectName(QStringLiteral("Form1"));
  FCanvas->setFixedSize(TForm1::ClientWidth, TForm1::ClientHeight);
  // Each widget is placed at its control's Bounds on the canvas; a control with a Hint gets this
  // window as event filter, so eventFilter can show its tooltip with the form's own hide pause.
  for (TControl* control : form.Controls()) {
    QWidget* widget = MakeWidget(*control);
    widget->setObjectName(QString::fromStdString(control->Name()));
    widget->setGeometry(control->Bounds.Left, control->Bounds.Top, control->Bounds.Width, control->Bounds.Height);
    widget->setEnabled(control->Enabled());
    if (!control->Hint.empty()) {
      widget->setToolTip(Caption(control->Hint));
      widget->installEventFilter(this);
      FHinted[widget] = control;
    }
    FWidgets[control] = widget;
    // Sync is hooked only after the widget is stored in FWidgets, because Sync looks the widget up
    // there and ignores controls it cannot find.
    control->OnPropertyChanged = [this](TControl& c, TProperty p) { Sync(c, p); };
  }
  setWidget(FCanvas);
  resize(TForm1::ClientWidth, TForm1::ClientHeight);

  // The autosave's timer runs while the program has something typed to save.
  auto* autoSave = new QTimer(this);
  autoSave->setInterval(form.Timer_AutoMentes->Interval);
  // The unsaved flag is read before Tick and again after it, so the observer hears AutoSaved only
  // when this tick cleared the typing; without an observer or an editor widget nothing is
  // reported, but Tick still runs.
  QObject::connect(autoSave, &QTimer::timeout, this, [this, &form] {
    QWidget* editor = WidgetFor(*form.Memo_SzovegSzerkeszto);
    const bool unsaved = FObserver && editor && form.HasUnsavedTyping();
    if (unsaved) FObserver->AutoSaveTicking(*editor);
    form.Timer_AutoMentes->Tick();
    if (unsaved && !form.HasUnsavedTyping()) FObserver->AutoSaved(*editor);
  });
  // The QTimer follows the TTimer's Enabled through this callback; only the form starts and stops
  // it, and this window never does so by itself.
  form.Timer_AutoMentes->OnEnabledChanged = [autoSave](TTimer& timer) {
    if (timer.Enabled()) {
      autoSave->start();
    } else {
      autoSave->stop();
    }
  };

  // The conversion's timer runs while a Ctrl+T waits for the clipboard's text, the slot
  // files' while a save, restore or delete is on its way.
  for (TTimer* occasional : {form.Timer_Konvertalas, form.Timer_Fajlmuveletek}) {
    auto* timer = new QTimer(this);
    timer->setInterval(occasional->Interval);
    QObject::connect(timer, &QTimer::timeout, this, [occasional] { occasional->Tick(); });
    occasional->OnEnabledChanged = [timer](TTimer& changed) {
      if (changed.Enabled()) {
        timer->start();
      } else {
        timer->stop();
      }
    };
  }
}

FormWindow::~FormWindow() = default;

QWidget* FormWindow::WidgetFor(const TControl& control) const {
  auto found = FWidgets.find(&control);
  return found == FWidgets.end() ? nullptr : found->second;
}

// Widgets are made with FCanvas as parent, which deletes them with itself; each connection uses
// the widget as context, so it ends with that widget.
QWidget* FormWindow::MakeWidget(TControl& control) {
  switch (control.Kind) {
    case TControlKind::Button: {
      auto* button = new QPushButton(Caption(control.Caption), FCanvas);
      button->setFont(FontOf(control.Font));
      button->setFocusPolicy(Qt::StrongFocus);
      QObject::connect(button, &QPushButton::clicked, button, [&control] { control.Click(); });
      if (control.PopupMenu) {
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(button, &QWidget::customContextMenuRequested, button, [&control, button](QPoint at) {
          // The popup is asked for at every right-click and built afresh as a menu on the stack,
          // so it may differ from one click to the next and nothing is kept after exec returns; a
          // null popup shows no menu.
          TPopupMenu* popup = control.ActivePopupMenu();
          if (!popup) return;
          QMenu menu(button);
          for (TMenuItem* item : popup->Items) {
            QAction* action = menu.addAction(Caption(item->Caption));
            action->setObjectName(QString::fromStdString(item->Name()));
            QObject::connect(action, &QAction::triggered, button, [item] { item->Click(); });
          }
          menu.setObjectName(QString::fromStdString(popup->Name()));
          menu.exec(button->mapToGlobal(at));
        });
      }
      return button;
    }
    case TControlKind::CheckBox: {
      auto& checkBox = static_cast<TCheckBox&>(control);
      auto* box = new QCheckBox(Caption(control.Caption), FCanvas);
      box->setChecked(checkBox.Checked());
      // clicked is emitted only for the user's clicks, not by setChecked, so a check that Sync
      // sets does not come back as a user toggle.
      QObject::connect(box, &QCheckBox::clicked, box, [&checkBox](bool checked) { checkBox.UserToggled(checked); });
      return box;
    }
    case TControlKind::Label: {
      auto* label = new QLabel(Caption(control.Caption), FCanvas);
      label->setAlignment((control.Alignment == TAlignment::Right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
      return label;
    }
    case TControlKind::Shape: {
      auto* indicator = new IndicatorWidget(FCanvas);
      indicator->SetFill(static_cast<TShape&>(control).FillColor());
      return indicator;
    }
    case TControlKind::Edit: {
      auto& box = static_cast<TTextBox&>(control);
      auto* edit = new QLineEdit(FCanvas);
      edit->setValidator(new OneLineValidator(edit));
      edit->setText(BytesToDisplay(box.Text()));
      // textEdited, unlike textChanged, is not emitted by setText, so Sync's text never marks the
      // box as edited by the user.
      box.FetchUserText = [edit] { return DisplayToBytes(edit->text()); };
      QObject::connect(edit, &QLineEdit::textEdited, edit, [&box] { box.MarkEditedByUser(); });
      return edit;
    }
    case TControlKind::Memo: {
      auto& box = static_cast<TTextBox&>(control);
      // The one read-only box is the clipboard view, a widget of its own; the editor is the
      // one the user types into.
      if (control.ReadOnly) return MakeView(box);
      auto* memo = new ScratchMemo(FCanvas);
      memo->setLineWrapMode(control.WordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
      memo->setVerticalScrollBarPolicy(control.VerticalScrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
      memo->setHorizontalScrollBarPolicy(control.WordWrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
      // Only a box whose colour differs from clBtnFace gets its own base and text colours; the
      // others keep the style's palette.
      if (control.Color != clBtnFace) {
        QPalette palette = memo->palette();
        palette.setColor(QPalette::Base, ToQColor(control.Color));
        palette.setColor(QPalette::Text, ToQColor(control.FontColor));
        memo->setPalette(palette);
      }
      // The filler is owned by FEditors, keyed by the memo, while the memo holds a raw pointer to
      // it; Sync's Text case finds it there with at(), which throws for a memo that was not made
      // here.
      auto editor = std::make_unique<EditorFiller>(memo, control.WordWrap);
      EditorFiller* filler = editor.get();
      memo->Filler = filler;
      FEditors[memo] = std::move(editor);
      if (FObserver) {
        FObserver->BoxMade(*memo);
        // OnFilled is set before the first Fill, so the observer hears TextIn for the initial text
        // as well.
        filler->OnFilled = [this, memo](std::size_t bytes) { FObserver->TextIn(*memo, bytes); };
      }
      filler->Fill(box.Text());
      box.FetchUserText = [filler] { return filler->Text(); };
      box.FetchUserTextLater = [filler] { return filler->TextLater(); };
      // textChanged is emitted for changes made by code too; the check skips any change made while
      // signals are blocked, as Sync's are, so only typing marks the box.
      QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [&box, memo] {
        if (!memo->signalsBlocked()) box.MarkEditedByUser();
      });
      return memo;
    }
  }
  // A control kind without a case gets an empty placeholder widget, so the constructor's geometry
  // and bookkeeping still apply to it.
  return new QWidget(FCanvas);
}

// BoxMade is called before SetText, so the observer sees the widget before its first text, as it
// does for the editor.
QWidget* FormWindow::MakeView(TTextBox& box) {
  auto* view = new ClipboardView(FCanvas);
  view->setVerticalScrollBarPolicy(box.VerticalScrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
  if (box.Color != clBtnFace) {
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, ToQColor(box.Color));
    palette.setColor(QPalette::Text, ToQColor(box.FontColor));
    view->setPalette(palette);
  }
  if (FObserver) FObserver->BoxMade(*view);
  view->SetText(box.Text());
  return view;
}

void FormWindow::Sync(TControl& control, TProperty property) {
  QWidget* widget = WidgetFor(control);
  // A control that has no widget here is ignored.
  if (!widget) return;
  switch (property) {
    case TProperty::Enabled: widget->setEnabled(control.Enabled()); break;
    case TProperty::Checked:
      if (auto* box = qobject_cast<QCheckBox*>(widget)) box->setChecked(static_cast<TCheckBox&>(control).Checked());
      break;
    case TProperty::FillColor:
      static_cast<IndicatorWidget*>(widget)->SetFill(static_cast<TShape&>(control).FillColor());
      break;
    case TProperty::Text: {
      auto& box = static_cast<TTextBox&>(control);
      // The blocker keeps the widget's own change signals from reaching MarkEditedByUser while the
      // core's text goes in.
      const QSignalBlocker blocker(widget);
      if (auto* view = dynamic_cast<ClipboardView*>(widget)) {
        // The view takes the text at once, so TextSet and TextIn are reported together; the editor
        // reports TextIn later, through OnFilled, once its filler has finished.
        view->SetText(box.Text());
        if (FObserver) {
          FObserver->TextSet(*view, box.Text().size());
          FObserver->TextIn(*view, box.Text().size());
        }
      } else if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) {
        // TextSet is reported before Fill, because a large text is filled in the background and
        // its TextIn comes after.
        if (FObserver) FObserver->TextSet(*memo, box.Text().size());
        FEditors.at(memo)->Fill(box.Text());
      } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(BytesToDisplay(box.Text()));
      }
      break;
    }
  }
}

bool FormWindow::eventFilter(QObject* watched, QEvent* event) {
  // A tooltip event for a hinted widget is consumed here and shown with the form's hide pause;
  // every other event passes to the base filter.
  if (event->type() == QEvent::ToolTip) {
    auto found = FHinted.find(watched);
    if (found != FHinted.end()) {
      auto* help = static_cast<QHelpEvent*>(event);
      auto* widget = static_cast<QWidget*>(watched);
      QToolTip::showText(help->globalPos(), Caption(found->second->Hint), widget, QRect(), TForm1::HintHidePauseMs);
      return true;
    }
  }
  return QScrollArea::eventFilter(watched, event);
}

void FormWindow::ShowFirstTime() {
  // Centres the window on the primary screen's available area, which leaves out task bars; without
  // a screen, the window shows wherever the window system puts it.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->availableGeometry();
    move(desktop.center() - QPoint(width() / 2, height() / 2));
  }
  show();
}

void QtErrorBox::Show(const std::string& caption, const std::string& text) {
  // Does nothing while Silenced; otherwise it shows a modal critical box over the active window
  // and returns once that box is closed. Caption and text are decoded in the local 8-bit encoding,
  // unlike the controls' UTF-8 captions.
  if (Silenced) return;
  QMessageBox box(QMessageBox::Critical, QString::fromLocal8Bit(caption.data(), static_cast<qsizetype>(caption.size())),
                  QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setObjectName(QStringLiteral("ErrorBox"));
  box.exec();
}

}  // namespace kavirel
