// The central: the bus connection, org.bluez coming and going, the copy of
// its objects, the adapter state, scanning, and routing signals to devices.

#include "CentralBluez.h"

#include <algorithm>

#include "AdvertisementValues.h"
#include "BluezCall.h"
#include "DeviceIdentifier.h"
#include "PeripheralBluez.h"

namespace orvane {
namespace {

constexpr const char* objectManagerInterface = "org.freedesktop.DBus.ObjectManager";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

// The context of the callbacks the bus connection and the name watch own.
using Weak = std::weak_ptr<CentralBluez>;

// True only for a path strictly inside parent: "/org/bluez/hci0/dev_X" is under "/org/bluez/hci0",
// while "/org/bluez/hci01" and "/org/bluez/hci0" itself are not. An empty parent matches nothing,
// so while no adapter is chosen no device is under it.
bool under(const std::string& path, const std::string& parent) {
    return !parent.empty() && path.size() > parent.size() && path.compare(0, parent.size(), parent) == 0 &&
           path[parent.size()] == '/';
}

// "/org/bluez/hci0/dev_AA_…/service000e/char0013" -> "/org/bluez/hci0/dev_AA_…".
std::string devicePathOf(const std::string& path) {
    // The fifth slash ends the device part. A path with fewer slashes, such as the device or
    // adapter path itself, comes back whole.
    std::size_t slashes = 0;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (path[i] == '/' && ++slashes == 5) return path.substr(0, i);
    return path;
}

}  // namespace

// An empty busAddress option means the system bus. When no address can be found, the failure is
// reported through settle from the queue, so the delegate hears of it only after the constructor
// has returned.
CentralBluez::CentralBluez(MainQueue& queue, std::weak_ptr<CentralDelegate> delegate, BluezOptions options)
    : queue_(queue), delegate_(std::move(delegate)), options_(std::move(options)),
      cancellable_(adopt(g_cancellable_new())) {
    std::string address = options_.busAddress;
    if (address.empty()) {
        GErrorPtr error;
        GCharPtr system(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, ErrorOut(error)));
        if (system) address = system.get();
    }
    if (address.empty()) {
        busFailed_ = true;
        queue_.async([weak = Weak(weak_.weak())] {
            if (const auto self = weak.lock()) self->settle();
        });
        return;
    }
    // A connection of our own: when it closes, BlueZ ends our discovery and
    // notify sessions by itself.
    g_dbus_connection_new_for_address(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable_.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
            // The heap Weak passed as user data belongs to this callback and is freed on every
            // path out of it.
            const std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
            GErrorPtr error;
            GPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_finish(result, ErrorOut(error)));
            // Only the destructor cancels, and after it runs nothing of this object may be
            // touched.
            if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
            const auto self = weak->lock();
            if (!self) return;
            // A connection that cannot be made leaves the central unsupported for good.
            if (!connection) {
                self->busFailed_ = true;
                return self->settle();
            }
            self->connected(connection.release());
        },
        new Weak(weak_.weak()));
}

CentralBluez::~CentralBluez() {
    // Cancelling first means pending replies see the cancellation instead of reaching an object
    // being destroyed.
    g_cancellable_cancel(cancellable_.get());
    // peripherals_ holds weak pointers, so only peripherals that someone still holds are told.
    for (auto& [id, handed] : peripherals_)
        if (const auto peripheral = handed.lock()) peripheral->centralGone();
    // Without a connection, no subscription, watch or discovery was ever set up.
    if (!connection_) return;
    // It has no cancellable and no callback, so the call still goes out after the cancellation
    // above.
    if (scanning_ && !adapterPath_.empty())
        callBluez(connection_.get(), adapterPath_.c_str(), adapterInterface, "StopDiscovery", nullptr, nullptr, {});
    if (nameWatch_) g_bus_unwatch_name(nameWatch_);
    if (signalSubscription_) g_dbus_connection_signal_unsubscribe(connection_.get(), signalSubscription_);
    closedSignal_.disconnect();
    // Closing takes precedence over what is still queued, so the Disconnect
    // and StopDiscovery calls above are flushed first. The callback owns a
    // reference to the connection and nothing of this object.
    g_object_ref(connection_.get());  // handed to the flush callback
    g_dbus_connection_flush(
        connection_.get(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            // Adopts the reference taken before the flush; it is dropped when the callback ends,
            // after the close has been requested.
            GPtr<GDBusConnection> connection(G_DBUS_CONNECTION(source));
            g_dbus_connection_flush_finish(connection.get(), result, nullptr);
            g_dbus_connection_close(connection.get(), nullptr, nullptr, nullptr);
        },
        nullptr);
}

void CentralBluez::connected(GDBusConnection* connection) {
    connection_.reset(connection);
    // A closed bus must not end the process; the closed handler below reports it as unsupported
    // instead.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    closedSignal_ =
        connectWith(connection, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                        const auto self = static_cast<Weak*>(data)->lock();
                        if (!self) return;
                        // The bus itself went away: nothing will come back on it.
                        self->busFailed_ = true;
                        self->settle();
                    }),
                    Weak(weak_.weak()));
    // Every signal org.bluez sends; subscribed before the first GetManagedObjects
    // so that nothing falls between the two.
    signalSubscription_ = g_dbus_connection_signal_subscribe(
        connection, bluezName, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar* iface, const gchar* member, GVariant* params,
           gpointer data) {
            // Each signal reaches onSignal only while the central lives. The subscription owns its
            // Weak and frees it through the destroy notifier.
            if (const auto self = static_cast<Weak*>(data)->lock()) self->onSignal(path, iface, member, params);
        },
        new Weak(weak_.weak()), [](gpointer data) { delete static_cast<Weak*>(data); });
    // Watched, never started: a machine without Bluetooth has no bluetoothd.
    nameWatch_ = g_bus_watch_name_on_connection(
        connection, bluezName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            // GLib calls either the appeared or the vanished handler once at the start, so
            // ownerKnown_ becomes true whether or not bluetoothd is running.
            if (const auto self = static_cast<Weak*>(data)->lock()) self->ownerAppeared();
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
            if (const auto self = static_cast<Weak*>(data)->lock()) self->ownerVanished();
        },
        new Weak(weak_.weak()), [](gpointer data) { delete static_cast<Weak*>(data); });
}

// A new owner may answer differently from the last one. Earlier refusal and listing failures are
// therefore forgotten before the whole tree is fetched again.
void CentralBluez::ownerAppeared() {
    ownerKnown_ = true;
    owner_ = true;
    // A restarted bluetoothd exports its adapter a moment after taking the
    // name: the grace period lasts until the adapter is back.
    unauthorized_ = false;
    listFailed_ = false;
    fetch();
}

void CentralBluez::ownerVanished() {
    // Grace starts only when bluetoothd had been there and a state had already been reported. A
    // name that was never owned goes straight to unsupported.
    const bool wasThere = owner_;
    ownerKnown_ = true;
    owner_ = false;
    fetching_ = false;
    // Bumping fetchNumber_ makes any listing still on its way discard its reply.
    ++fetchNumber_;
    objects_.clear();
    if (wasThere && state_ != ManagerState::unknown) {
        // Most likely a restart of bluetoothd: resetting for a while first.
        inGrace_ = true;
        graceTimer_.cancel();
        // If the adapter is not back within restartGrace, grace ends and settle reports
        // unsupported. settle cancels this timer as soon as an adapter is chosen.
        graceTimer_ = queue_.after(options_.restartGrace, [weak = Weak(weak_.weak())] {
            const auto self = weak.lock();
            if (!self || !self->inGrace_) return;
            self->inGrace_ = false;
            self->settle();
        });
    }
    settle();
}

void CentralBluez::fetch() {
    // fetching_ is set before settle so that the state stays as it is until the listing answers.
    // number ties the reply to this request; a later fetch or a vanished owner makes it stale.
    fetching_ = true;
    const auto number = ++fetchNumber_;
    settle();
    listBluezObjects(connection_.get(), cancellable_.get(), [weak = Weak(weak_.weak()), number](CallReply& reply) {
        const auto self = weak.lock();
        if (!self || self->fetchNumber_ != number) return;
        self->fetching_ = false;
        if (reply.error) {
            if (reply.error->kind == BluezErrorKind::serviceGone) return;  // the name watch will say
            if (reply.error->kind == BluezErrorKind::accessDenied) self->unauthorized_ = true;
            else self->listFailed_ = true;  // BlueZ that cannot list its objects is of no use
            return self->settle();
        }
        // Child 0 of the reply tuple is the a{oa{sa{sv}}} of every object.
        self->fetched(reply.value.child(0).get());
    });
}

void CentralBluez::fetched(GVariant* managed) {
    objects_.reset(managed);
    // Devices known before (bluetoothd restarted) find their objects again.
    for (auto& [path, peripheral] : byPath_) peripheral->bind({});
    byPath_.clear();
    // Clearing byPath_ and adapterPath_ makes the next settle see a changed adapter. Example after
    // a restart: "" differs from "/org/bluez/hci0", so devices still held are rebound, and because
    // hadAdapter_ is true the state goes to resetting and then to poweredOn or poweredOff.
    adapterPath_.clear();
    settle();
}

// Adds the GATT objects of one device that the copy lacks, taken from a fresh listing, and leaves
// alone the objects it already has. It is skipped while a full fetch is on its way, since that
// replaces everything. fetching_ stays false, so signals keep applying meanwhile, and a full fetch
// started in between makes this reply stale. A failed listing is ignored.
void CentralBluez::refetch(const std::string& devicePath) {
    if (!connection_ || fetching_) return;
    const auto number = fetchNumber_;
    listBluezObjects(
        connection_.get(), cancellable_.get(), [weak = Weak(weak_.weak()), devicePath, number](CallReply& reply) {
            const auto self = weak.lock();
            if (!self || reply.error || self->fetchNumber_ != number) return;
            // Signals that came before this reply are older than it, so
            // objects it lists and the copy lacks are simply missing.
            BluezObjects fresh;
            fresh.reset(reply.value.child(0).get());
            const auto peripheral = self->owningPeripheral(devicePath);
            for (const char* iface : {serviceInterface, characteristicInterface, descriptorInterface})
                for (const std::string& path : fresh.withInterface(iface)) {
                    // Objects already in the copy keep their properties, which signals may have
                    // made newer than this listing.
                    if (!under(path, devicePath) || self->objects_.has(path, iface)) continue;
                    // Copied property by property through a{sv} of this interface.
                    GVariantBuilder props;
                    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
                    for (const char* name : {"UUID", "Device", "Service", "Characteristic", "Flags", "Primary"})
                        if (GVariant* value = fresh.get(path, iface, name))
                            g_variant_builder_add(&props, "{sv}", name, value);
                    GVariantBuilder entry;
                    g_variant_builder_init(&entry, G_VARIANT_TYPE("a{sa{sv}}"));
                    g_variant_builder_add(&entry, "{s@a{sv}}", iface, g_variant_builder_end(&props));
                    const VariantPtr added = VariantPtr::adopt(g_variant_builder_end(&entry));
                    // The outer loop adds services, then characteristics, then descriptors, so
                    // each owner is in the copy before its children are announced.
                    self->objects_.add(path, added.get());
                    if (peripheral) peripheral->gattAdded(path);
                }
        });
}

void CentralBluez::onSignal(const char* path, const char* iface, const char* member, GVariant* params) {
    // Before the first answer, and while a fresh copy is on its way, signals
    // are older than what the copy will hold.
    if (!owner_ || fetching_ || !path || !iface || !member) return;
    const std::string_view i(iface);
    const std::string_view m(member);
    // Only these three signals change the copy; anything else from org.bluez is ignored.
    if (i == objectManagerInterface && m == "InterfacesAdded") interfacesAdded(params);
    else if (i == objectManagerInterface && m == "InterfacesRemoved") interfacesRemoved(params);
    else if (i == propertiesInterface && m == "PropertiesChanged") propertiesChanged(path, params);
}

void CentralBluez::interfacesAdded(GVariant* params) {
    // A body of any other shape is dropped whole.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(oa{sa{sv}})"))) return;
    const std::string path = *stringValue(VariantPtr::adopt(g_variant_get_child_value(params, 0)).get());
    const VariantPtr interfaces = VariantPtr::adopt(g_variant_get_child_value(params, 1));
    objects_.add(path, interfaces.get());
    // A new adapter may be the one that settle now chooses.
    if (objects_.has(path, adapterInterface)) return settle();
    if (objects_.has(path, deviceInterface)) {
        // A device handed out before is back (it was forgotten, or bluetoothd
        // restarted): the same object again.
        const auto address = stringValue(objects_.get(path, deviceInterface, "Address"));
        // Only a device that someone still holds is bound at once; others get an object when they
        // are advertised or retrieved.
        if (address && under(path, adapterPath_) && handedOut(deviceIdentifier(adapterAddress_, *address)))
            peripheralAt(path);
        // With changed null, advertised reports the device only if it already carries an RSSI.
        return advertised(path, nullptr);
    }
    // New services and characteristics go to the bound peripheral of their device, which is found
    // by path.
    if (objects_.has(path, serviceInterface) || objects_.has(path, characteristicInterface))
        if (const auto peripheral = owningPeripheral(path)) peripheral->gattAdded(path);
}

void CentralBluez::interfacesRemoved(GVariant* params) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(oas)"))) return;
    const std::string path = *stringValue(VariantPtr::adopt(g_variant_get_child_value(params, 0)).get());
    const VariantPtr names = VariantPtr::adopt(g_variant_get_child_value(params, 1));
    // The object's interfaces are read before the removal, because afterwards they are gone from
    // the copy.
    const bool device = objects_.has(path, deviceInterface);
    const bool gatt = objects_.has(path, serviceInterface) || objects_.has(path, characteristicInterface) ||
                      objects_.has(path, descriptorInterface);
    objects_.remove(path, names.get());
    // Losing the chosen adapter makes settle pick another one or report that none is left.
    if (path == adapterPath_ && !objects_.has(path, adapterInterface)) return settle();
    if (device && !objects_.has(path, deviceInterface)) {
        const auto it = byPath_.find(path);
        if (it == byPath_.end()) return;
        const auto peripheral = it->second;
        // Only the path binding ends. peripherals_ keeps the object, so the same object is handed
        // out again if the device comes back.
        byPath_.erase(it);
        peripheral->deviceRemoved();
        return;
    }
    if (gatt)
        if (const auto peripheral = owningPeripheral(path)) peripheral->gattRemoved(path);
}

void CentralBluez::propertiesChanged(const std::string& path, GVariant* params) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    const std::string iface = *stringValue(VariantPtr::adopt(g_variant_get_child_value(params, 0)).get());
    const VariantPtr changed = VariantPtr::adopt(g_variant_get_child_value(params, 1));
    const VariantPtr invalidated = VariantPtr::adopt(g_variant_get_child_value(params, 2));
    // The copy is updated first so that everything below reads the new values.
    objects_.change(path, iface, changed.get(), invalidated.get());

    if (iface == adapterInterface) {
        // Only changes to the chosen adapter matter to the state.
        if (path == adapterPath_) settle();
    } else if (iface == deviceInterface) {
        const Weak weak(weak_.weak());
        if (const auto it = byPath_.find(path); it != byPath_.end()) {
            // The copied pointer keeps the peripheral alive even if its entry leaves byPath_
            // during the call.
            const auto peripheral = it->second;
            peripheral->deviceChanged(changed.get());
            // deviceChanged may reach the bridge, which may destroy the central; in that case
            // nothing of this object may be touched.
            if (weak.expired()) return;
        }
        advertised(path, changed.get());
    } else if (iface == characteristicInterface) {
        // A new characteristic value arrives as a changed Value. The lookup returns a new
        // reference, which is adopted below.
        if (GVariant* value = g_variant_lookup_value(changed.get(), "Value", G_VARIANT_TYPE_BYTESTRING)) {
            const VariantPtr owned = VariantPtr::adopt(value);
            if (const auto peripheral = owningPeripheral(path)) peripheral->valueChanged(path, owned.get());
        }
    }
}

void CentralBluez::advertised(const std::string& path, GVariant* changed) {
    // Reports are made only while scanning, and only for devices of the chosen adapter.
    if (!scanning_ || !under(path, adapterPath_)) return;
    GVariant* rssi = objects_.get(path, deviceInterface, "RSSI");
    if (changed) {
        // Only what an advertisement changes; RSSI dropped at the end of a
        // scan (invalidated, not changed) is not one.
        bool report = false;
        // A report is made when any of these keys is present in changed.
        for (const char* key : {"RSSI", "Name", "UUIDs", "ManufacturerData", "ServiceData", "TxPower"})
            report = report || VariantPtr::adopt(g_variant_lookup_value(changed, key, nullptr));
        if (!report) return;  // Connected, Paired, Trusted…: nothing was heard
    } else if (!rssi) {
        return;  // an object BlueZ remembered, not something it heard
    }
    // A device on a link does not advertise to us; its UUIDs now come from GATT.
    if (boolValue(objects_.get(path, deviceInterface, "Connected")) == true) return;
    const auto peripheral = peripheralAt(path);
    if (!peripheral) return;
    // Without duplicates, each identifier is reported once per scan: insert returns false for one
    // already seen.
    if (!allowDuplicates_ && !reportedThisScan_.insert(peripheral->identifier()).second) return;

    const AdvertisementData advertisement = advertisementOf(objects_, path);
    // A device without an RSSI is reported with rssiUnavailable.
    const int strength = int16Value(rssi).value_or(rssiUnavailable);
    tell([&](CentralDelegate& delegate, Central& central) {
        delegate.didDiscover(central, peripheral, advertisement, strength);
    });
}

// Returns the object already bound to path. Otherwise it binds a handed-out object with the same
// identifier, or makes a new one. It returns null when the path is not under the chosen adapter,
// the adapter address is unknown, or the device has no Address.
std::shared_ptr<PeripheralBluez> CentralBluez::peripheralAt(const std::string& path) {
    if (const auto it = byPath_.find(path); it != byPath_.end()) return it->second;
    if (!under(path, adapterPath_) || adapterAddress_.empty()) return nullptr;
    const auto address = stringValue(objects_.get(path, deviceInterface, "Address"));
    if (!address) return nullptr;
    const Uuid id = deviceIdentifier(adapterAddress_, *address);
    auto peripheral = handedOut(id);
    if (peripheral) {
        peripheral->bind(path);
    } else {
        peripheral = std::make_shared<PeripheralBluez>(Weak(weak_.weak()), id, path);
        peripherals_.insert_or_assign(id, peripheral);
        // Devices nobody holds any more (BlueZ removed the object and the
        // bridge forgot them) leave empty entries: swept as the map doubles.
        if (peripherals_.size() >= 2 * sweptSize_) {
            std::erase_if(peripherals_, [](const auto& entry) { return entry.second.expired(); });
            sweptSize_ = std::max<std::size_t>(peripherals_.size(), 64);
        }
    }
    byPath_.insert_or_assign(path, peripheral);
    return peripheral;
}

// Null both for an identifier never seen and for one whose object nobody holds any more.
std::shared_ptr<PeripheralBluez> CentralBluez::handedOut(const Uuid& id) const {
    const auto it = peripherals_.find(id);
    return it == peripherals_.end() ? nullptr : it->second.lock();
}

// Maps a service, characteristic or descriptor path to the bound peripheral of its device; null
// when that device is not bound.
std::shared_ptr<PeripheralBluez> CentralBluez::owningPeripheral(const std::string& path) const {
    const auto it = byPath_.find(devicePathOf(path));
    return it == byPath_.end() ? nullptr : it->second;
}

std::string CentralBluez::chooseAdapter() const {
    const auto adapters = objects_.withInterface(adapterInterface);
    // The current adapter is kept for as long as it exists, so another adapter appearing never
    // moves the central.
    if (std::find(adapters.begin(), adapters.end(), adapterPath_) != adapters.end()) return adapterPath_;
    // The first one (hci0 before hci1) that can be a central.
    for (const std::string& path : adapters) {
        GVariant* roles = objects_.get(path, adapterInterface, "Roles");
        const auto list = stringsValue(roles);
        // An adapter without a Roles property is taken as able to be a central.
        if (!roles || std::find(list.begin(), list.end(), "central") != list.end()) return path;
    }
    return {};
}

void CentralBluez::settle() {
    // The first matching case wins, in this order: a failed bus or listing, no word yet on the
    // name, no owner, a listing on its way, a refusal, and only then the adapter itself.
    ManagerState target = ManagerState::unknown;
    bool changedAdapter = false;
    if (busFailed_ || (owner_ && listFailed_)) {
        target = ManagerState::unsupported;
    } else if (!ownerKnown_) {
        target = ManagerState::unknown;
    } else if (!owner_) {
        target = inGrace_ ? ManagerState::resetting : ManagerState::unsupported;
    } else if (fetching_) {
        target = state_;  // resetting after a restart; otherwise no news yet
    } else if (unauthorized_) {
        target = ManagerState::unauthorized;
    } else {
        const std::string chosen = chooseAdapter();
        // A new adapter, or one whose address was not yet known, unbinds every device and rebinds
        // those still held under it. changedAdapter is true only when an adapter had been chosen
        // before, so the very first adapter is not reported as resetting.
        if (chosen != adapterPath_ || (!chosen.empty() && adapterAddress_.empty())) {
            changedAdapter = hadAdapter_;
            for (auto& [path, peripheral] : byPath_) peripheral->bind({});
            byPath_.clear();
            adapterPath_ = chosen;
            adapterAddress_ = stringValue(objects_.get(chosen, adapterInterface, "Address")).value_or("");
            hadAdapter_ = hadAdapter_ || !chosen.empty();
            // Devices handed out before find their objects under this adapter.
            for (const std::string& path : objects_.children(deviceInterface, "Adapter", adapterPath_))
                if (const auto address = stringValue(objects_.get(path, deviceInterface, "Address")))
                    if (handedOut(deviceIdentifier(adapterAddress_, *address))) peripheralAt(path);
        }
        // An adapter in place ends any grace period.
        if (!adapterPath_.empty()) {
            inGrace_ = false;
            graceTimer_.cancel();
        }
        // Example: during grace after a restart, before the adapter is exported again, the state
        // is resetting; once grace ends with still no adapter, it is unsupported.
        if (adapterPath_.empty()) target = inGrace_ ? ManagerState::resetting : ManagerState::unsupported;
        else if (boolValue(objects_.get(adapterPath_, adapterInterface, "Powered")) == true)
            target = ManagerState::poweredOn;
        else target = ManagerState::poweredOff;
    }
    const Weak weak(weak_.weak());
    // Switching from one adapter to another is reported as resetting and then as the new state.
    // The delegate may destroy the central in between, hence the check.
    if (changedAdapter && !adapterPath_.empty()) {
        setState(ManagerState::resetting);
        if (weak.expired()) return;
    }
    setState(target);
}

void CentralBluez::setState(ManagerState next) {
    // The same state is never reported twice, and unknown is never the first report.
    if (reported_ && next == state_) return;
    if (!reported_ && next == ManagerState::unknown) return;  // unknown until known
    const bool leavingOn = state_ == ManagerState::poweredOn && next != ManagerState::poweredOn;
    state_ = next;
    reported_ = true;
    // Leaving poweredOn ends the scan and tells every held peripheral that its adapter is gone.
    if (leavingOn) {
        ++timesOff_;
        // BlueZ ends discovery sessions and links with the adapter; so do the books.
        scanning_ = false;
        for (auto& [id, handed] : peripherals_)
            if (const auto peripheral = handed.lock()) peripheral->adapterLost();
    }
    tell([](CentralDelegate& delegate, Central& central) { delegate.didUpdateState(central); });
}

void CentralBluez::tell(const std::function<void(CentralDelegate&, Central&)>& callback) {
    // The delegate is held weakly; once it is gone, nothing is told.
    if (const auto delegate = delegate_.lock()) callback(*delegate, *this);
}

void CentralBluez::refused(const BluezError& error) {
    // Only the first access refusal counts; other errors are left to the caller.
    if (error.kind != BluezErrorKind::accessDenied || unauthorized_) return;
    unauthorized_ = true;
    settle();
}

void CentralBluez::scanForPeripherals(const ScanOptions& options) {
    // allowDuplicates_ is taken even when a scan is already running, so a repeated call changes
    // how the running scan reports.
    allowDuplicates_ = options.allowDuplicates;
    // Nothing starts unless the adapter is powered on.
    if (scanning_ || state_ != ManagerState::poweredOn) return;
    scanning_ = true;
    // A new scan reports every device again.
    reportedThisScan_.clear();
    startDiscovery();
}

void CentralBluez::startDiscovery() {
    // LE only, and every report: BlueZ 5.66 leaves duplicates out unless told.
    GVariantBuilder filter;
    g_variant_builder_init(&filter, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&filter, "{sv}", "Transport", g_variant_new_string("le"));
    g_variant_builder_add(&filter, "{sv}", "DuplicateData", g_variant_new_boolean(TRUE));
    // The adapter path is copied so that the reply can tell whether the adapter changed meanwhile.
    const std::string adapter = adapterPath_;
    // Both go out at once; BlueZ takes them in order.
    callBluez(connection_.get(), adapter.c_str(), adapterInterface, "SetDiscoveryFilter",
              g_variant_new("(@a{sv})", g_variant_builder_end(&filter)), cancellable_.get(),
              [weak = Weak(weak_.weak())](CallReply& reply) {
                  if (const auto self = weak.lock(); self && reply.error) self->refused(*reply.error);
              });
    callBluez(connection_.get(), adapter.c_str(), adapterInterface, "StartDiscovery", nullptr, cancellable_.get(),
              [weak = Weak(weak_.weak()), adapter](CallReply& reply) {
                  const auto self = weak.lock();
                  if (!self || !reply.error) return;
                  switch (reply.error->kind) {
                  case BluezErrorKind::inProgress: return;  // already ours
                  case BluezErrorKind::accessDenied: return self->refused(*reply.error);
                  default:
                      // Not scanning after all; the next state change starts it again.
                      if (self->adapterPath_ == adapter) self->scanning_ = false;
                  }
              });
}

void CentralBluez::stopScan() {
    if (!scanning_) return;
    scanning_ = false;
    // There is no callback: scanning_ is already false whatever the reply.
    if (connection_ && !adapterPath_.empty())
        callBluez(connection_.get(), adapterPath_.c_str(), adapterInterface, "StopDiscovery", nullptr, nullptr, {});
}

std::vector<std::shared_ptr<Peripheral>> CentralBluez::retrievePeripherals(const std::vector<Uuid>& identifiers) {
    std::vector<std::shared_ptr<Peripheral>> found;
    if (adapterPath_.empty()) return found;
    // Only devices that the copy lists under the chosen adapter can be found, and the result is
    // empty when no adapter is chosen. Each identifier is derived from the adapter address and the
    // device address.
    for (const std::string& path : objects_.children(deviceInterface, "Adapter", adapterPath_)) {
        const auto address = stringValue(objects_.get(path, deviceInterface, "Address"));
        if (!address) continue;
        const Uuid id = deviceIdentifier(adapterAddress_, *address);
        if (std::find(identifiers.begin(), identifiers.end(), id) == identifiers.end()) continue;
        // Each match is bound, so the result holds the same objects that scanning hands out.
        if (auto peripheral = peripheralAt(path)) found.push_back(std::move(peripheral));
    }
    return found;
}

void CentralBluez::connect(const std::shared_ptr<Peripheral>& peripheral) {
    const auto mine = peripheral ? handedOut(peripheral->identifier()) : nullptr;
    // Only the very object this central handed out is accepted; another Peripheral with the same
    // identifier is ignored.
    if (!mine || mine != peripheral) return;  // not one of ours
    mine->connect();
}

void CentralBluez::cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) {
    const auto mine = peripheral ? handedOut(peripheral->identifier()) : nullptr;
    if (!mine || mine != peripheral) return;
    mine->cancel();
}

CentralFactory makeCentralBluez(MainQueue& queue, BluezOptions options) {
    // The queue is captured by reference, so it must outlive the factory and every central it
    // makes. Each central gets its own copy of the options.
    return [&queue, options = std::move(options)](std::weak_ptr<CentralDelegate> delegate) -> std::unique_ptr<Central> {
        return std::make_unique<CentralBluez>(queue, std::move(delegate), options);
    };
}

}  // namespace orvane
