// zwlr_data_control_manager_v1 as DataControl: the generated client code, and nothing else.
#include <wayland-client.h>

#include <algorithm>

#include "DataControl.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace kavirel {

// The interface name under which the compositor announces this protocol's manager among its
// globals.
const char* const kWlrDataControlGlobal = "zwlr_data_control_manager_v1";

namespace {

// The opaque DataOffer and DataSource pointers are the protocol proxies themselves, cast both
// ways, so one offer or source keeps the same address on either side and can serve as a map key.
DataOffer* AsOffer(zwlr_data_control_offer_v1* offer) { return reinterpret_cast<DataOffer*>(offer); }
zwlr_data_control_offer_v1* Wlr(DataOffer* offer) { return reinterpret_cast<zwlr_data_control_offer_v1*>(offer); }
DataSource* AsSource(zwlr_data_control_source_v1* source) { return reinterpret_cast<DataSource*>(source); }
zwlr_data_control_source_v1* Wlr(DataSource* source) { return reinterpret_cast<zwlr_data_control_source_v1*>(source); }
// Every listener gets as its data pointer the DataControlEvents handed to BindWlrDataControl.
DataControlEvents& To(void* data) { return *static_cast<DataControlEvents*>(data); }

// An offer's single event, one call per MIME type it advertises, forwarded as OfferType.
const zwlr_data_control_offer_v1_listener kOfferListener = {
    [](void* data, zwlr_data_control_offer_v1* offer, const char* type) { To(data).OfferType(AsOffer(offer), type); },
};

const zwlr_data_control_device_v1_listener kDeviceListener = {
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
      // The listener is attached as soon as the offer appears, before OfferMade, so the offer's
      // type events that follow in the same dispatch are not lost.
      zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, data);
      To(data).OfferMade(AsOffer(offer));
    },
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
      // A null offer means the clipboard was emptied; it reaches SelectionChanged as nullptr.
      To(data).SelectionChanged(kClipboardSelection, offer ? AsOffer(offer) : nullptr);
    },
    [](void* data, zwlr_data_control_device_v1*) { To(data).DeviceFinished(); },
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
      To(data).SelectionChanged(kPrimarySelection, offer ? AsOffer(offer) : nullptr);
    },
};

// A source's events: a reader wants our text in a type, written to the given descriptor, or the
// source was replaced and is done.
const zwlr_data_control_source_v1_listener kSourceListener = {
    [](void* data, zwlr_data_control_source_v1* source, const char* type, int32_t fd) {
      To(data).SendRequested(AsSource(source), type, fd);
    },
    [](void* data, zwlr_data_control_source_v1* source) { To(data).SourceCancelled(AsSource(source)); },
};

class WlrDataControl : public DataControl {
 public:
  WlrDataControl(zwlr_data_control_manager_v1* manager, zwlr_data_control_device_v1* device, DataControlEvents& events)
      : FManager(manager), FDevice(device), FEvents(events) {
    zwlr_data_control_device_v1_add_listener(FDevice, &kDeviceListener, &FEvents);
  }
  // Only the device and manager are destroyed here; offers and sources still alive must be
  // destroyed through DestroyOffer and DestroySource first.
  ~WlrDataControl() override {
    zwlr_data_control_device_v1_destroy(FDevice);
    zwlr_data_control_manager_v1_destroy(FManager);
  }
  // True only if the bound version has set_primary_selection; a compositor announcing version 1
  // gives false.
  bool HasPrimary() const override {
    return zwlr_data_control_device_v1_get_version(FDevice) >=
           ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION_SINCE_VERSION;
  }
  DataSource* CreateSource() override {
    zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(FManager);
    zwlr_data_control_source_v1_add_listener(source, &kSourceListener, &FEvents);
    return AsSource(source);
  }
  void Offer(DataSource* source, const char* type) override { zwlr_data_control_source_v1_offer(Wlr(source), type); }
  void DestroySource(DataSource* source) override { zwlr_data_control_source_v1_destroy(Wlr(source)); }
  // A null source empties the chosen selection.
  void SetSelection(DataSelection selection, DataSource* source) override {
    if (selection == kPrimarySelection) {
      zwlr_data_control_device_v1_set_primary_selection(FDevice, source ? Wlr(source) : nullptr);
    } else {
      zwlr_data_control_device_v1_set_selection(FDevice, source ? Wlr(source) : nullptr);
    }
  }
  // The descriptor is sent to the offering program, which writes the data into it; the caller
  // keeps its own copy and must close it to see the end.
  void Receive(DataOffer* offer, const char* type, int fd) override {
    zwlr_data_control_offer_v1_receive(Wlr(offer), type, fd);
  }
  void DestroyOffer(DataOffer* offer) override { zwlr_data_control_offer_v1_destroy(Wlr(offer)); }

 private:
  zwlr_data_control_manager_v1* FManager;
  zwlr_data_control_device_v1* FDevice;
  DataControlEvents& FEvents;
};

}  // namespace

std::unique_ptr<DataControl> BindWlrDataControl(wl_registry* registry, std::uint32_t name, std::uint32_t version,
                                                wl_seat* seat, DataControlEvents& events) {
  auto* manager = static_cast<zwlr_data_control_manager_v1*>(
      wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, std::min<std::uint32_t>(version, 2)));
  return std::make_unique<WlrDataControl>(manager, zwlr_data_control_manager_v1_get_data_device(manager, seat), events);
}

}  // namespace kavirel
