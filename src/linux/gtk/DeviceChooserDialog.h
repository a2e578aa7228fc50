#pragma once
// The Bluetooth device chooser as a message dialog on the window: the page's
// host asks, the devices heard so far are listed live (name or kind, signal
// strength), and the user connects to one or cancels. What stops the search
// (no adapter, Bluetooth off, ...) is said in place of the list.

#include <adwaita.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeviceChooser.h"
#include "GRef.h"
#include "WeakPtr.h"

namespace orvane {

class DeviceChooserDialog final : public DeviceChooser {
public:
    // Dialogs on `parent`, which must outlive this. `appName` names the app
    // where a text needs it; empty: GLib's application name.
    explicit DeviceChooserDialog(GtkWindow* parent, std::string appName = {});
    // Takes an open dialog down, as close() does.
    ~DeviceChooserDialog() override;
    DeviceChooserDialog(const DeviceChooserDialog&) = delete;
    DeviceChooserDialog& operator=(const DeviceChooserDialog&) = delete;

    // Opening again while open ends the dialog before without a callback.
    // The list and status given while no dialog was open show in the new
    // one; a dialog's end (answered or closed) clears them.
    void open(const std::string& host, std::function<void(const std::string& key)> chosen,
              std::function<void()> cancelled) override;
    void update(const std::vector<ChooserDevice>& devices) override;
    void setStatus(ChooserStatus status) override;
    void close() override;

    // The dialog on screen, if any (tests answer it through its widgets).
    GtkWindow* window() const;

private:
    struct Row;
    struct Shown;
    void showRows();
    void showStatus();
    void selectionChanged();
    void activated(GtkListBoxRow* row);
    void responded(const char* response);
    // The dialog goes now; `answer` runs from the main loop a moment later.
    void finish(std::function<void()> answer);
    void answerNow();
    void dropLeaving();
    void takeDown();
    const Row* selected() const;

    GtkWindow* parent_;
    std::string appName_;
    std::vector<ChooserDevice> devices_;
    ChooserStatus status_ = ChooserStatus::scanning;
    std::function<void(const std::string&)> chosen_;
    std::function<void()> cancelled_;
    std::unique_ptr<Shown> shown_;
    // An answer given, waiting for its moment, and the dialog it came from.
    std::function<void()> answer_;
    guint answerSource_ = 0;
    GPtr<GtkWidget> leaving_;
    // Last: gone first, so no callback reaches a half-destroyed owner.
    WeakPtrFactory<DeviceChooserDialog> weak_{this};
};

}  // namespace orvane
