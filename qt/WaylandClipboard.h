// The clipboard of a Wayland desktop, through the compositor's data control.
//
// On a Wayland desktop Kavirel's window is an X11 window (through Xwayland), but the clipboard
// that the user's programs share is the compositor's: KWin hands it to Xwayland only while an
// X11 window is active, and wlroots refuses X11 programs the clipboard while no X11 window has
// the focus. A data-control client reads and sets the compositor's clipboard whatever has the
// focus, which is what a clipboard utility needs.
//
// Everything Wayland happens on a connection and a thread of the clipboard's own; the window's
// thread never waits for the compositor or another program. A read starts a transfer on that
// thread and waits for it at most kFirstWait; a transfer still running counts as a clipboard
// held by another program (the poll tries again, and is woken when it ends). Our own text is
// served to its readers from that thread too, each reader's pipe written as it drains.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DataControl.h"
#include "DesktopClipboard.h"

class QObject;
struct wl_display;

namespace kavirel {

class WaylandClipboard : public DesktopClipboard, private DataControlEvents {
 public:
  // How long a read that has just begun is waited for, as on X11.
  static constexpr std::chrono::milliseconds kFirstWait{50};
  // How long the start waits for the compositor's list of globals before it takes the X11
  // selections instead.
  static constexpr std::chrono::milliseconds kConnectWait{3000};
  // The types our text is offered in: the Wayland programs' and the names X11 programs ask
  // for through the compositor's Xwayland bridge.
  static const std::array<const char*, 5> kOfferedTypes;

  // The compositor's clipboard, or nullptr where no Wayland display answers or the compositor
  // offers no data control.
  static std::unique_ptr<WaylandClipboard> Connect();
  ~WaylandClipboard() override;
  WaylandClipboard(const WaylandClipboard&) = delete;
  WaylandClipboard& operator=(const WaylandClipboard&) = delete;

  std::string ReadText() override;
  std::string ReadPrimaryText() override;
  void SetText(const TSharedText& text) override;
  void Clear() override;
  std::uint64_t ChangeToken() override;
  int EventDescriptor() const override { return -1; }
  void WhenSet(std::function<void(bool held)> done) override;

 private:
  enum class Outcome { Running, Text, NoText, TooLarge, Failed };
  // What the window's thread knows of a selection (under FMutex).
  struct Published {
    std::uint64_t generation = 0;  // moves with each new selection
    bool text = false;             // it offers a text type
    // Our own text, from SetText until the compositor says another program took the selection.
    bool own = false;
    std::uint64_t ownSet = 0;
    TSharedText ownText;
  };
  // A read the window's thread wants, and how far it has come (under FMutex).
  struct Wanted {
    bool active = false;
    std::uint64_t generation = 0;
    Outcome outcome = Outcome::Running;
    std::string text;
  };
  // A request of the window's thread for the clipboard's thread (under FMutex).
  struct Command {
    enum { Set, Clear, Confirm } kind = Set;
    DataSelection selection = kClipboardSelection;
    std::uint64_t set = 0;
    TSharedText text;
    std::function<void(bool)> done;
  };
  // One transfer from another program (the clipboard's thread only).
  struct Transfer {
    bool active = false;
    std::uint64_t generation = 0;
    int fd = -1;
    bool latin1 = false;
    std::string bytes;
  };
  // One reader of our text (the clipboard's thread only).
  struct Writer {
    int fd = -1;
    TSharedText text;
    std::size_t written = 0;
  };
  // Another program's offer: its best text type, if it has one.
  struct Offer {
    int rank = -1;  // of the type in kReadTypes; -1: no text type
    std::string type;
  };
  struct Source {
    int selection = kClipboardSelection;
    std::uint64_t set = 0;
    TSharedText text;
  };
  struct Sync;

  WaylandClipboard();
  bool Start();
  std::string Read(DataSelection selection);
  void Discard(std::string& text);
  void MoveToken();
  void Wake();
  void Post(std::function<void()> call);

  // The clipboard's thread.
  void Run();
  bool Bind();
  void Apply(std::deque<Command>& commands);
  void Follow(int selection);
  void TakeBytes(int selection);
  void Finish(int selection, Outcome outcome);
  void Abandon(Transfer& transfer);
  void Serve(Writer& writer);
  void Synced(Sync* sync);
  void OfferMade(DataOffer* offer) override;
  void OfferType(DataOffer* offer, const char* mimeType) override;
  void SelectionChanged(DataSelection selection, DataOffer* offer) override;
  void DeviceFinished() override;
  void SendRequested(DataSource* source, const char* mimeType, int fd) override;
  void SourceCancelled(DataSource* source) override;

  // The window's thread.
  std::unique_ptr<QObject> FContext;  // posted calls run on the window's thread through it
  std::uint64_t FToken = 1;
  std::uint64_t FSeenChanges = 0;
  std::uint64_t FTooLargeToken = 0;
  std::uint64_t FSets = 0;

  // Shared, under FMutex.
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FReady = false;  // the start has ended, well or not
  bool FBroken = true;  // no connection, or it broke
  bool FQuit = false;
  bool FHasPrimary = false;
  std::uint64_t FClipboardChanges = 0;  // moves the change token
  std::array<Published, 2> FPublished;
  std::array<Wanted, 2> FWanted;
  std::deque<Command> FCommands;
  std::vector<std::string> FDiscarded;  // large texts for the clipboard's thread to give back
  int FWakeDescriptor = -1;

  // The clipboard's thread only.
  wl_display* FDisplay = nullptr;
  std::unique_ptr<DataControl> FControl;
  std::map<DataOffer*, Offer> FOffers;
  std::array<DataOffer*, 2> FSelections{};
  std::map<DataSource*, Source> FSources;
  std::array<Transfer, 2> FTransfers;
  std::vector<Writer> FWriters;
  std::vector<std::unique_ptr<Sync>> FSyncs;
  std::thread FThread;
};

}  // namespace kavirel
