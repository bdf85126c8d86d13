// A compositor's data-control protocol, as WaylandClipboard speaks it: the requests it makes
// and the events it takes, whichever protocol of that family the compositor offers. Each
// protocol is one small file that makes the generated client code say these few things
// (WlrDataControl.cpp for zwlr_data_control_manager_v1); the clipboard knows no protocol.
#pragma once

#include <cstdint>
#include <memory>

struct wl_registry;
struct wl_seat;

namespace kavirel {

// Another client's data (an offer), and ours (a source): a protocol's objects, opaque here.
struct DataOffer;
struct DataSource;

enum DataSelection { kClipboardSelection = 0, kPrimarySelection = 1 };

// What the compositor tells, on the thread that dispatches the Wayland connection.
class DataControlEvents {
 public:
  virtual ~DataControlEvents() = default;
  // A new offer, whose types follow before it becomes a selection.
  virtual void OfferMade(DataOffer* offer) = 0;
  virtual void OfferType(DataOffer* offer, const char* mimeType) = 0;
  // The selection is now this offer (nullptr: empty).
  virtual void SelectionChanged(DataSelection selection, DataOffer* offer) = 0;
  // The compositor has withdrawn the device: no further selections will come.
  virtual void DeviceFinished() = 0;
  // A client asks for our data in this type, to be written to fd (ours to close).
  virtual void SendRequested(DataSource* source, const char* mimeType, int fd) = 0;
  // The source is no longer a selection; it is of no further use.
  virtual void SourceCancelled(DataSource* source) = 0;
};

// The requests. Destroying the binding destroys the device and the manager.
class DataControl {
 public:
  virtual ~DataControl() = default;
  // True when the compositor offers the PRIMARY selection too.
  virtual bool HasPrimary() const = 0;
  virtual DataSource* CreateSource() = 0;
  virtual void Offer(DataSource* source, const char* mimeType) = 0;
  virtual void DestroySource(DataSource* source) = 0;
  // source nullptr empties the selection.
  virtual void SetSelection(DataSelection selection, DataSource* source) = 0;
  virtual void Receive(DataOffer* offer, const char* mimeType, int fd) = 0;
  virtual void DestroyOffer(DataOffer* offer) = 0;
};

// zwlr_data_control_manager_v1 (wlroots, KWin): the global's interface name, and the binding
// for the global of that name and version on this seat; events go to `events`.
extern const char* const kWlrDataControlGlobal;
std::unique_ptr<DataControl> BindWlrDataControl(wl_registry* registry, std::uint32_t name, std::uint32_t version,
                                                wl_seat* seat, DataControlEvents& events);

}  // namespace kavirel
