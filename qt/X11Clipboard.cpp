#include "X11Clipboard.h"

#include <poll.h>
#include <xcb/xfixes.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "EditMenuTexts.h"

namespace kavirel {

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

std::string Latin1ToUtf8(const std::string& latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

class TextEditingGuard : public QObject {
 public:
  TextEditingGuard(X11Clipboard& clipboard, QObject* parent) : QObject(parent), FClipboard(clipboard) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ContextMenu && type != QEvent::MouseButtonRelease) return false;
    // A plain-text editor gets its mouse events and its context menu through its viewport.
    QObject* target = watched;
    auto* memo = watched->parent() ? qobject_cast<QPlainTextEdit*>(watched->parent()) : nullptr;
    if (memo && memo->viewport() == watched) target = memo;
    if (!Editable(target)) return false;
    if (type == QEvent::KeyPress) {
      if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) return false;
      PasteInto(target);
      return true;
    }
    if (type == QEvent::MouseButtonRelease) {
      // The toolkit pastes PRIMARY when the middle button comes up; on an editor's frame
      // (outside its viewport) it does nothing, and neither do we.
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::MiddleButton || !QGuiApplication::clipboard()->supportsSelection()) return false;
      if (qobject_cast<QPlainTextEdit*>(watched)) return false;
      PasteSelectionAt(target, mouse->position().toPoint());
      return true;
    }
    ShowMenu(target, static_cast<QContextMenuEvent*>(event)->globalPos());
    return true;
  }

 private:
  static bool Editable(QObject* object) {
    if (auto* memo = qobject_cast<QPlainTextEdit*>(object)) return !memo->isReadOnly();
    if (auto* edit = qobject_cast<QLineEdit*>(object)) return !edit->isReadOnly();
    return false;
  }

  // The clipboard's (or PRIMARY's) text, or nothing when another program holds it.
  bool ReadText(QString& text, bool primary = false) {
    try {
      const std::string bytes = primary ? FClipboard.ReadPrimaryText() : FClipboard.ReadText();
      text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  void PasteInto(QObject* target) {
    QString text;
    if (!ReadText(text)) return;
    if (auto* memo = qobject_cast<QPlainTextEdit*>(target)) {
      memo->insertPlainText(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(target); edit && (!text.isEmpty() || edit->hasSelectedText())) {
      edit->insert(text);
    }
  }

  // A middle-click paste as the toolkit does it: the click places the cursor (a line edit
  // has done so on the press) and drops any selection, then PRIMARY's text goes in there.
  // When PRIMARY's owner does not answer the cursor still moves, and nothing is pasted.
  void PasteSelectionAt(QObject* target, QPoint inViewport) {
    auto* memo = qobject_cast<QPlainTextEdit*>(target);
    auto* edit = qobject_cast<QLineEdit*>(target);
    if (memo) {
      memo->setTextCursor(memo->cursorForPosition(inViewport));
    } else {
      edit->deselect();
    }
    QString text;
    if (!ReadText(text, true) || text.isEmpty()) return;
    if (memo) {
      memo->insertPlainText(text);
      memo->ensureCursorVisible();
    } else {
      edit->insert(text);
    }
  }

  // The toolkit's usual editing menu, built here because the toolkit's own asks QClipboard
  // whether there is anything to paste.
  void ShowMenu(QObject* target, QPoint at) {
    auto* memo = qobject_cast<QPlainTextEdit*>(target);
    auto* edit = qobject_cast<QLineEdit*>(target);
    QWidget* widget = memo ? static_cast<QWidget*>(memo) : edit;
    const bool selection = memo ? memo->textCursor().hasSelection() : edit->hasSelectedText();
    const bool empty = memo ? memo->document()->isEmpty() : edit->text().isEmpty();
    QString text;
    const bool canPaste = ReadText(text) && !text.isEmpty();

    QMenu menu(widget);
    auto add = [&](const QString& caption, QKeySequence::StandardKey key, bool enabled, auto&& action) {
      QAction* item = menu.addAction(caption);
      item->setShortcut(QKeySequence(key));
      item->setEnabled(enabled);
      QObject::connect(item, &QAction::triggered, widget, action);
    };
    add(EditMenuText::Undo(), QKeySequence::Undo,
        memo ? memo->document()->isUndoAvailable() : edit->isUndoAvailable(),
        [memo, edit] { memo ? memo->undo() : edit->undo(); });
    add(EditMenuText::Redo(), QKeySequence::Redo,
        memo ? memo->document()->isRedoAvailable() : edit->isRedoAvailable(),
        [memo, edit] { memo ? memo->redo() : edit->redo(); });
    menu.addSeparator();
    add(EditMenuText::Cut(), QKeySequence::Cut, selection, [memo, edit] { memo ? memo->cut() : edit->cut(); });
    add(EditMenuText::Copy(), QKeySequence::Copy, selection, [memo, edit] { memo ? memo->copy() : edit->copy(); });
    add(EditMenuText::Paste(), QKeySequence::Paste, canPaste, [this, target] { PasteInto(target); });
    add(EditMenuText::Delete(), QKeySequence::UnknownKey, selection,
        [memo, edit] { memo ? memo->textCursor().removeSelectedText() : edit->del(); });
    menu.addSeparator();
    add(EditMenuText::SelectAll(), QKeySequence::SelectAll, !empty,
        [memo, edit] { memo ? memo->selectAll() : edit->selectAll(); });
    menu.exec(at);
  }

  X11Clipboard& FClipboard;
};

X11Clipboard::X11Clipboard() {
  if (auto* application = QCoreApplication::instance()) {
    FGuard = new TextEditingGuard(*this, application);
    application->installEventFilter(FGuard);
  }
  FConnection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(FConnection)) return;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
  FWindow = xcb_generate_id(FConnection);
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, FWindow, screen->root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  FClipboard.atom = Intern("CLIPBOARD");
  FClipboard.property = Intern("KAVIREL_CLIPBOARD");
  FClipboard.mode = QClipboard::Clipboard;
  FPrimary.atom = XCB_ATOM_PRIMARY;
  FPrimary.property = Intern("KAVIREL_PRIMARY");
  FPrimary.mode = QClipboard::Selection;
  FUtf8String = Intern("UTF8_STRING");
  FIncr = Intern("INCR");

  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(FConnection, &xcb_xfixes_id);
  if (xfixes && xfixes->present) {
    XcbReply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        FConnection, xcb_xfixes_query_version(FConnection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr));
    FXFixesEventBase = xfixes->first_event;
    FHaveXFixes = version != nullptr;
    // The clipboard's owner changes only: PRIMARY changes with every selection made anywhere
    // and must not wake the poll.
    xcb_xfixes_select_selection_input(FConnection, FWindow, FClipboard.atom,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  }
  xcb_flush(FConnection);
}

X11Clipboard::~X11Clipboard() {
  delete FGuard;
  if (FConnection) xcb_disconnect(FConnection);
}

xcb_atom_t X11Clipboard::Intern(const char* name) {
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      FConnection, xcb_intern_atom(FConnection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

void X11Clipboard::Consider(xcb_generic_event_t* event) {
  const int type = event->response_type & 0x7F;
  if (FHaveXFixes && type == FXFixesEventBase + static_cast<int>(XCB_XFIXES_SELECTION_NOTIFY)) {
    if (reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event)->selection != FClipboard.atom) return;
    MoveToken();  // another owner, or none
    FClipboard.silentOwner = 0;
  } else if (type == XCB_SELECTION_NOTIFY) {
    // A late answer to a request that timed out: the owner is back. Only the clipboard's
    // moves the token; a late PRIMARY answer belongs to a middle-click that is long over.
    const xcb_atom_t selection = reinterpret_cast<xcb_selection_notify_event_t*>(event)->selection;
    if (selection == FClipboard.atom && FClipboard.silentOwner) {
      MoveToken();
      FClipboard.silentOwner = 0;
    } else if (selection == FPrimary.atom) {
      FPrimary.silentOwner = 0;
    }
  }
}

void X11Clipboard::OwnerIsSilent(Selection& selection, xcb_window_t owner) {
  selection.silentOwner = owner;
  selection.silentSince = std::chrono::steady_clock::now();
  throw EClipboardError();
}

void X11Clipboard::MoveToken() {
  ++FToken;
  if (OnTokenMoved) OnTokenMoved();
}

int X11Clipboard::EventDescriptor() const {
  return FConnection && !xcb_connection_has_error(FConnection) ? xcb_get_file_descriptor(FConnection) : -1;
}

void X11Clipboard::DrainEvents() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) {
    Consider(event);
    std::free(event);
  }
}

std::uint64_t X11Clipboard::ChangeToken() {
  // Qt hears that another program took the clipboard from us on its own connection, often
  // after our XFixes event has already moved the token; a read in between still got our
  // own old text, and with the token settled the new text would never be read. So a change
  // in Qt's idea of who owns the clipboard moves the token as well.
  const bool ownedByUs = QGuiApplication::clipboard()->ownsClipboard();
  if (ownedByUs != FOwnedByUs) {
    FOwnedByUs = ownedByUs;
    MoveToken();
  }
  if (!FConnection || xcb_connection_has_error(FConnection) || !FHaveXFixes) {
    MoveToken();  // without owner-change events every poll must read
    return FToken;
  }
  DrainEvents();
  return FToken;
}

xcb_generic_event_t* X11Clipboard::WaitFor(const Selection& selection, std::uint8_t responseType, xcb_atom_t atom,
                                           std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) {
      const std::uint8_t type = event->response_type & 0x7F;
      if (type == responseType && responseType == XCB_SELECTION_NOTIFY) {
        auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        // The target tells this answer from a late one to an earlier request.
        if (notify->requestor == FWindow && notify->selection == selection.atom && notify->target == atom) {
          return event;
        }
      } else if (type == responseType && responseType == XCB_PROPERTY_NOTIFY) {
        auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (notify->window == FWindow && notify->atom == atom && notify->state == XCB_PROPERTY_NEW_VALUE) {
          return event;
        }
      } else {
        Consider(event);
      }
      std::free(event);
    }
    if (xcb_connection_has_error(FConnection)) return nullptr;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return nullptr;
    pollfd fd{xcb_get_file_descriptor(FConnection), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
}

X11Clipboard::Conversion X11Clipboard::Convert(Selection& selection, xcb_window_t owner, xcb_atom_t target,
                                               std::string& bytes, xcb_atom_t& type) {
  using clock = std::chrono::steady_clock;
  const xcb_atom_t property = selection.property;
  xcb_delete_property(FConnection, FWindow, property);
  xcb_convert_selection(FConnection, FWindow, selection.atom, target, property, XCB_CURRENT_TIME);
  xcb_flush(FConnection);
  std::unique_ptr<xcb_generic_event_t, FreeDeleter> answer(
      WaitFor(selection, XCB_SELECTION_NOTIFY, target, clock::now() + kAnswerTimeout));
  if (!answer) OwnerIsSilent(selection, owner);
  if (reinterpret_cast<xcb_selection_notify_event_t*>(answer.get())->property == XCB_ATOM_NONE) {
    return Conversion::Refused;
  }

  auto readProperty = [&](std::string& into, xcb_atom_t& gotType) {
    // Read in pieces so that a large text is not asked for in one request beyond the
    // server's maximum request length.
    std::uint32_t offset = 0;
    for (;;) {
      XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
          FConnection, xcb_get_property(FConnection, 0, FWindow, property, XCB_GET_PROPERTY_TYPE_ANY,
                                        offset, 1 << 20),
          nullptr));
      if (!reply) throw EClipboardError();
      gotType = reply->type;
      const int length = xcb_get_property_value_length(reply.get());
      if (offset == 0 && reply->bytes_after > 0) into.reserve(into.size() + static_cast<std::size_t>(length) + reply->bytes_after);
      into.append(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(length));
      offset += static_cast<std::uint32_t>(length) / 4;
      if (reply->bytes_after == 0) break;
    }
    xcb_delete_property(FConnection, FWindow, property);
    xcb_flush(FConnection);
  };

  bytes.clear();
  readProperty(bytes, type);
  if (type != FIncr) return Conversion::Done;

  // Incremental transfer: the owner sends the text in chunks, each announced by a new
  // value of the property; an empty chunk ends it. The INCR value is the owner's guess of
  // the size: room for it up front spares copying a large text over and over as it grows
  // (pages never written cost no memory, and an absurd guess is not believed).
  std::uint32_t announced = 0;
  if (bytes.size() >= sizeof announced) std::memcpy(&announced, bytes.data(), sizeof announced);
  bytes.clear();
  bytes.reserve(std::min<std::size_t>(announced, kLargestSizeBelieved));
  for (;;) {
    std::unique_ptr<xcb_generic_event_t, FreeDeleter> chunk(
        WaitFor(selection, XCB_PROPERTY_NOTIFY, property, clock::now() + kAnswerTimeout));
    if (!chunk) OwnerIsSilent(selection, owner);
    std::string piece;
    xcb_atom_t pieceType = XCB_ATOM_NONE;
    readProperty(piece, pieceType);
    if (piece.empty()) break;
    type = pieceType;
    bytes += piece;
  }
  return Conversion::Done;
}

xcb_window_t X11Clipboard::OwnerOf(const Selection& selection) {
  XcbReply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(FConnection, xcb_get_selection_owner(FConnection, selection.atom), nullptr));
  if (!owner) throw EClipboardError();
  return owner->owner;
}

bool X11Clipboard::OwnedByQt(xcb_window_t owner, QClipboard::Mode mode) const {
  // Every resource a client creates carries its connection's resource-id base in the bits
  // outside the server's resource-id mask, so the owner window tells whose it is.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return mode == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection();
  }
  const xcb_setup_t* setup = xcb_get_setup(x11->connection());
  return (owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

std::string X11Clipboard::ReadFrom(Selection& selection, xcb_window_t owner) {
  DrainEvents();
  if (selection.silentOwner == owner &&
      std::chrono::steady_clock::now() - selection.silentSince < kSilentOwnerRetry) {
    throw EClipboardError();
  }

  selection.silentOwner = 0;
  std::string bytes;
  xcb_atom_t type = XCB_ATOM_NONE;
  if (Convert(selection, owner, FUtf8String, bytes, type) == Conversion::Done) return bytes;
  if (Convert(selection, owner, XCB_ATOM_STRING, bytes, type) == Conversion::Done) return Latin1ToUtf8(bytes);
  // The owner offers no text form (a picture only): that is an empty text, not an error.
  return {};
}

// Round trips may pull owner-change events into xcb's queue, where the descriptor no longer
// shows them: a read looks at them before it returns, whatever the outcome.
struct X11Clipboard::DrainAtEnd {
  X11Clipboard* clipboard;
  ~DrainAtEnd() { clipboard->DrainEvents(); }
};

std::string X11Clipboard::ReadText() { return Read(FClipboard); }

std::string X11Clipboard::ReadPrimaryText() { return Read(FPrimary); }

std::string X11Clipboard::Read(Selection& selection) {
  if (!FConnection || xcb_connection_has_error(FConnection)) throw EClipboardError();
  DrainAtEnd drainAtEnd{this};
  const xcb_window_t owner = OwnerOf(selection);
  if (owner == XCB_WINDOW_NONE) return {};
  // The server's word, not Qt's: Qt learns that another program took a selection only when
  // it gets to that event, and until then would fetch the new owner's text itself, waiting
  // as long as that owner makes it wait. And while Qt's window is the owner, Qt answers
  // requests from the event loop this read runs in, so asking over our connection could
  // only time out; Qt has the text at hand.
  if (OwnedByQt(owner, selection.mode)) return OwnText(selection.mode);
  return ReadFrom(selection, owner);
}

std::string X11Clipboard::OwnText(QClipboard::Mode mode) {
  // What Qt offers for us: what SetText put there, or what a text box copied (Ctrl+C in the
  // view or the editor), both as the bytes other programs get.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode);
  if (!data || !data->hasFormat(QStringLiteral("text/plain"))) return {};
  const QByteArray bytes = data->data(QStringLiteral("text/plain"));
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void X11Clipboard::RefuseWhileOwnerIsSilent() {
  // An owner that does not answer is how X11 shows a clipboard another program holds: no
  // operation goes through until it answers or somebody else takes the clipboard.
  if (!FClipboard.silentOwner || !FConnection) return;
  DrainEvents();
  if (!FClipboard.silentOwner) return;
  XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
      FConnection, xcb_get_selection_owner(FConnection, FClipboard.atom), nullptr));
  if (owner && owner->owner == FClipboard.silentOwner) throw EClipboardError();
  FClipboard.silentOwner = 0;
}

void X11Clipboard::SetText(const std::string& text) {
  RefuseWhileOwnerIsSilent();
  // Given as plain-text bytes, the text reaches other programs exactly as stored (bytes that
  // are not UTF-8, from a slot file of an 8-bit system, included), and a text of megabytes is
  // held once, not again as UTF-16.
  auto* data = new QMimeData;
  data->setData(QStringLiteral("text/plain"), QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
  MoveToken();
  DrainEvents();
}

void X11Clipboard::Clear() {
  if (!FConnection || xcb_connection_has_error(FConnection)) throw EClipboardError();
  RefuseWhileOwnerIsSilent();
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard->ownsClipboard()) clipboard->clear(QClipboard::Clipboard);
  // Whoever owns the selection now, nobody does afterwards. The server's own time is used
  // so that the request can never be older than the current owner's.
  xcb_set_selection_owner(FConnection, XCB_WINDOW_NONE, FClipboard.atom, XCB_CURRENT_TIME);
  XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
      FConnection, xcb_get_selection_owner(FConnection, FClipboard.atom), nullptr));
  MoveToken();
  DrainEvents();
  if (!owner || owner->owner != XCB_WINDOW_NONE) throw EClipboardError();
}

}  // namespace kavirel
