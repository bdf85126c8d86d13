#include "X11Clipboard.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xfixes.h>

#include <QGuiApplication>
#include <QMimeData>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "XcbReply.h"

namespace kavirel {

using Selection = X11SelectionReader::Selection;
using Outcome = X11SelectionReader::Outcome;

namespace {

const QString kPlainText = QStringLiteral("text/plain");

// The program's own text as Qt offers it to other programs: plain-text bytes, so that the
// text reaches them exactly as stored (bytes that are not UTF-8, from a slot file of an 8-bit
// system, included) and a text of megabytes is held once, not again as UTF-16. Qt sends a
// QByteArray; the copy into one cost a third of a second per 100 MB on the user-interface
// thread at every restore. A large text is copied on a thread of its own from the program's
// shared buffer instead; a program that asks before the copy is done waits for it.
class TextOffer : public QMimeData {
 public:
  explicit TextOffer(TSharedText text) {
    if (text.Str().size() < kCopyAsideFrom) {
      FBytes = Bytes(text);
      return;
    }
    std::promise<QByteArray> copy;
    FCopy = copy.get_future();
    try {
      // Detached: a copy that nobody waits for any more must not hold up the window that
      // drops this offer.
      std::thread([text = std::move(text), copy = std::move(copy)]() mutable { copy.set_value(Bytes(text)); }).detach();
    } catch (const std::system_error&) {
      FCopy = {};
      FBytes = Bytes(text);
    }
  }
  QStringList formats() const override { return {kPlainText}; }
  bool hasFormat(const QString& type) const override { return type == kPlainText; }

 protected:
  QVariant retrieveData(const QString& type, QMetaType) const override {
    if (type != kPlainText) return {};
    if (FCopy.valid()) FBytes = FCopy.get();
    return FBytes;
  }

 private:
  static constexpr std::size_t kCopyAsideFrom = std::size_t{1} << 20;
  static QByteArray Bytes(const TSharedText& text) {
    return QByteArray(text.Str().data(), static_cast<qsizetype>(text.Str().size()));
  }
  mutable std::future<QByteArray> FCopy;
  mutable QByteArray FBytes;
};

}  // namespace

X11Clipboard::X11Clipboard() {
  // The reader's thread tells of a finished clipboard read through a descriptor that the
  // window's event loop watches; nothing else of the window is touched from that thread.
  FFinishedDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FFinishedDescriptor >= 0) {
    FFinishedNotifier = std::make_unique<QSocketNotifier>(FFinishedDescriptor, QSocketNotifier::Read);
    QObject::connect(FFinishedNotifier.get(), &QSocketNotifier::activated, FFinishedNotifier.get(), [this] {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto ignored = ::read(FFinishedDescriptor, &count, sizeof count);
      if (OnReadFinished) OnReadFinished();
    });
  }
  FReader = std::make_unique<X11SelectionReader>([this](Selection selection) {
    if (selection != X11SelectionReader::kClipboard || FFinishedDescriptor < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(FFinishedDescriptor, &one, sizeof one);
  });

  FConnection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(FConnection)) return;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
  FWindow = xcb_generate_id(FConnection);
  xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, FWindow, screen->root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  FClipboardAtom = Intern("CLIPBOARD");

  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(FConnection, &xcb_xfixes_id);
  if (xfixes && xfixes->present) {
    XcbReply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        FConnection, xcb_xfixes_query_version(FConnection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr));
    FXFixesEventBase = xfixes->first_event;
    FHaveXFixes = version != nullptr;
    // PRIMARY's owner changes too: they tell a finished PRIMARY read from a stale one. They
    // change with every selection made anywhere, so they never wake the poll.
    for (xcb_atom_t selection : {FClipboardAtom, xcb_atom_t{XCB_ATOM_PRIMARY}}) {
      xcb_xfixes_select_selection_input(FConnection, FWindow, selection,
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                            XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                            XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
  }
  xcb_flush(FConnection);
}

X11Clipboard::~X11Clipboard() {
  FReader.reset();  // its thread ends here, before the descriptor it writes to goes
  FFinishedNotifier.reset();
  if (FFinishedDescriptor >= 0) ::close(FFinishedDescriptor);
  if (FConnection) xcb_disconnect(FConnection);
}

bool X11Clipboard::Connected() const { return FConnection && !xcb_connection_has_error(FConnection); }

xcb_atom_t X11Clipboard::Intern(const char* name) {
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      FConnection, xcb_intern_atom(FConnection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

void X11Clipboard::Consider(xcb_generic_event_t* event) {
  const int type = event->response_type & 0x7F;
  if (!FHaveXFixes || type != FXFixesEventBase + static_cast<int>(XCB_XFIXES_SELECTION_NOTIFY)) return;
  // Another owner, or none: a read of the one before is of no use any more.
  const xcb_atom_t selection = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event)->selection;
  if (selection == FClipboardAtom) {
    FReader->Drop(X11SelectionReader::kClipboard);
    ++FClipboardOwnerChanges;
    MoveToken();
  } else if (selection == XCB_ATOM_PRIMARY) {
    FReader->Drop(X11SelectionReader::kPrimary);
    ++FPrimaryToken;
  }
}

void X11Clipboard::MoveToken() {
  ++FToken;
  if (OnTokenMoved) OnTokenMoved();
}

int X11Clipboard::EventDescriptor() const { return Connected() ? xcb_get_file_descriptor(FConnection) : -1; }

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
  if (!Connected() || !FHaveXFixes) {
    MoveToken();  // without owner-change events every poll must read
    return FToken;
  }
  DrainEvents();
  return FToken;
}

xcb_window_t X11Clipboard::OwnerOf(xcb_atom_t selection) {
  XcbReply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(FConnection, xcb_get_selection_owner(FConnection, selection), nullptr));
  if (!owner) throw EClipboardError();
  return owner->owner;
}

bool X11Clipboard::OwnedByQt(xcb_window_t owner, QClipboard::Mode mode) {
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

// Round trips may pull owner-change events into xcb's queue, where the descriptor no longer
// shows them: a read looks at them before it returns, whatever the outcome.
struct X11Clipboard::DrainAtEnd {
  X11Clipboard* clipboard;
  ~DrainAtEnd() { clipboard->DrainEvents(); }
};

std::string X11Clipboard::ReadText() { return Read(X11SelectionReader::kClipboard); }

std::string X11Clipboard::ReadPrimaryText() { return Read(X11SelectionReader::kPrimary); }

std::string X11Clipboard::Read(Selection selection) {
  if (!Connected()) throw EClipboardError();
  DrainAtEnd drainAtEnd{this};
  const bool clipboard = selection == X11SelectionReader::kClipboard;
  const xcb_window_t owner = OwnerOf(clipboard ? FClipboardAtom : xcb_atom_t{XCB_ATOM_PRIMARY});
  // An ownership change that happened before the answer is in the queue now.
  DrainEvents();
  if (owner == XCB_WINDOW_NONE) return {};
  // The server's word, not Qt's: Qt learns that another program took a selection only when
  // it gets to that event, and until then would fetch the new owner's text itself, waiting
  // as long as that owner makes it wait. And while Qt's window is the owner, Qt answers
  // requests from the event loop this read runs in; Qt has the text at hand.
  const QClipboard::Mode mode = clipboard ? QClipboard::Clipboard : QClipboard::Selection;
  if (OwnedByQt(owner, mode)) return OwnText(mode);

  // Without owner-change events one ownership cannot be told from the next: then every
  // outcome is handed out once, and the next read asks the owner again.
  const X11SelectionReader::Key key{FHaveXFixes ? (clipboard ? FClipboardOwnerChanges : FPrimaryToken) : 0, owner};
  std::string text;
  switch (FReader->Read(selection, key, kFirstWait, FHaveXFixes, text)) {
    case Outcome::Text: return text;
    case Outcome::NoText: return {};  // a picture only, say: an empty text, not an error
    case Outcome::TooLarge:
      if (clipboard && FTooLargeToken != FToken) {
        FTooLargeToken = FToken;
        if (OnTextTooLarge) OnTextTooLarge();
      }
      throw EClipboardError();
    case Outcome::Running: throw EClipboardBusy();
    case Outcome::Failed: break;
  }
  throw EClipboardError();
}

std::string X11Clipboard::OwnText(QClipboard::Mode mode) {
  // What Qt offers for us: what SetText put there, or what a text box copied (Ctrl+C in the
  // view or the editor), both as the bytes other programs get.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode);
  if (!data || !data->hasFormat(kPlainText)) return {};
  const QByteArray bytes = data->data(kPlainText);
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void X11Clipboard::SetText(const TSharedText& text) {
  QGuiApplication::clipboard()->setMimeData(new TextOffer(text), QClipboard::Clipboard);
  MoveToken();
  if (Connected()) DrainEvents();
}

void X11Clipboard::WhenSet(std::function<void(bool held)> done) {
  bool held = false;
  try {
    held = Connected() && OwnedByQt(OwnerOf(FClipboardAtom), QClipboard::Clipboard);
  } catch (const EClipboardError&) {
  }
  done(held);
}

void X11Clipboard::Clear() {
  if (!Connected()) throw EClipboardError();
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard->ownsClipboard()) clipboard->clear(QClipboard::Clipboard);
  // Whoever owns the selection now, nobody does afterwards. The server's own time is used
  // so that the request can never be older than the current owner's.
  xcb_set_selection_owner(FConnection, XCB_WINDOW_NONE, FClipboardAtom, XCB_CURRENT_TIME);
  XcbReply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(FConnection, xcb_get_selection_owner(FConnection, FClipboardAtom), nullptr));
  MoveToken();
  DrainEvents();
  if (!owner || owner->owner != XCB_WINDOW_NONE) throw EClipboardError();
}

}  // namespace kavirel
