/*
 * Simulates a BlueZ controller on an object tree: plug exports the Adapter1 object with its
 * properties, a property setter and method dispatch, then re-exports remembered devices under it.
 * StartDiscovery and StopDiscovery keep one session per D-Bus sender, each with an optional
 * filter; while discovering, a 10 ms ticker reports each device as its advertising interval comes
 * due, through those filters. A 500 ms sweeper unexports temporary devices not heard for too long,
 * and the remembered addresses are written whole to a file, one per line. Powering off and
 * unplugging take devices down before the adapter's own state changes.
 */
#include "Adapter.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "Interfaces.h"
#include "Values.h"

namespace bluezsim {
namespace {

// The error BlueZ-style replies use for any bad property write or discovery filter.
constexpr const char* INVALID = "org.bluez.Error.InvalidArguments";
constexpr const char* INVALID_TEXT = "Invalid arguments in method call";
// Period of the advertising ticker; device due times are honoured to this granularity.
constexpr unsigned TICK_MS = 10;

}  // namespace

// g_get_monotonic_time gives microseconds; every due time and lastSeen here is in milliseconds.
std::int64_t monotonicMs() { return g_get_monotonic_time() / 1000; }

// Every set criterion must pass: a bredr transport rejects all, UUIDs need any overlap with the
// advertised ones, RSSI is a minimum, and Pattern is a prefix of the address or of the name, e.g.
// "ihoment" matches "ihoment_H617C".
bool Adapter::Filter::matches(const Device& device) const {
    if (transport == "bredr") return false;  // every simulated device is LE only
    if (!uuids.empty()) {
        const auto& advertised = device.model().uuids;
        if (std::none_of(advertised.begin(), advertised.end(), [&](auto& u) { return uuids.count(u) != 0; }))
            return false;
    }
    if (rssi && device.model().rssi < *rssi) return false;
    if (!pattern.empty() && device.address().rfind(pattern, 0) != 0 && device.model().name.rfind(pattern, 0) != 0)
        return false;
    return true;
}

Adapter::Adapter(ObjectTree& tree, const Settings& settings) : tree_(tree), settings_(settings) {
    // Devices come from the catalogue before storage is loaded; storedAtStart_ is the snapshot
    // reset returns to.
    for (auto& model : catalogue(settings_)) devices_.push_back(std::make_unique<Device>(*this, std::move(model)));
    loadStorage();
    storedAtStart_ = stored_;
    // The sweeper runs from construction on, plugged or not; it only touches exported devices.
    sweeper_.start(500, [this] { sweep(); });
}

Adapter::~Adapter() = default;

void Adapter::plug(const std::string& name) {
    // A second plug while plugged does nothing, so the path cannot change under clients.
    if (plugged_) return;
    path_ = "/org/bluez/" + name;
    plugged_ = true;
    powered_ = true;
    discovering_ = false;
    Props props = startProps();
    // Returns an empty pair on success or an error name and text; Powered goes through setPowered
    // so links drop, the other writable properties are only stored in the tree, and any other
    // property is InvalidArguments.
    auto setter = [this](const std::string& prop, GVariant* value) -> std::pair<std::string, std::string> {
        if (prop == "Powered") {
            setPowered(g_variant_get_boolean(value));
            return {};
        }
        if (prop == "Alias" || prop == "Discoverable" || prop == "Pairable" || prop == "DiscoverableTimeout" ||
            prop == "PairableTimeout") {
            tree_.update(path_, ADAPTER, {{prop, VariantPtr::retain(value)}});
            return {};
        }
        return {INVALID, INVALID_TEXT};
    };
    Props advertising{{"ActiveInstances", byte(0)},
                      {"SupportedInstances", byte(5)},
                      {"SupportedIncludes", strings(std::vector<std::string>{"tx-power", "appearance", "local-name"})}};
    std::vector<Interface> interfaces;
    interfaces.push_back(Interface{ADAPTER, std::move(props), [this](Call& call) { onCall(call); }, setter});
    interfaces.push_back(Interface{GATT_MANAGER, {}, {}, {}});
    interfaces.push_back(Interface{ADVERTISING_MANAGER, std::move(advertising), {}, {}});
    tree_.add(path_, std::move(interfaces));
    // Stored devices are exported only after the adapter object exists, as their paths lie under
    // it.
    for (auto& d : devices_)
        if (stored_.count(d->address())) d->exportStored();
}

Props Adapter::startProps() const {
    return {
        {"Address", text(ADAPTER_ADDRESS)},
        {"AddressType", text("public")},
        {"Name", text("bluez-sim")},
        {"Alias", text("bluez-sim")},
        {"Class", uint32(0x6c010c)},
        {"Powered", boolean(true)},
        {"Discoverable", boolean(false)},
        {"DiscoverableTimeout", uint32(180)},
        {"Pairable", boolean(false)},
        {"PairableTimeout", uint32(0)},
        {"Discovering", boolean(false)},
        {"UUIDs", strings(std::vector<std::string>{"00001800-0000-1000-8000-00805f9b34fb",
                                                   "00001801-0000-1000-8000-00805f9b34fb"})},
        {"Modalias", text("usb:v1D6Bp0246d0542")},
        {"Roles", strings(std::vector<std::string>{"central", "peripheral"})},
    };
}

void Adapter::unplug() {
    // Sessions and filters are cleared without a Discovering change, since the adapter object
    // itself goes.
    if (!plugged_) return;
    sessions_.clear();
    filters_.clear();
    advertising_.stop();
    discovering_ = false;
    // Devices first, as BlueZ tears them down before the adapter.
    for (auto& d : devices_) d->unexport();
    tree_.remove(path_);
    plugged_ = false;
}

void Adapter::setPowered(bool on) {
    // Nothing happens when unplugged or already in that state; powering on only flips the property
    // and exports no devices.
    if (!plugged_ || on == powered_) return;
    if (on) {
        powered_ = true;
        tree_.update(path_, ADAPTER, {{"Powered", boolean(true)}});
        return;
    }
    // Links go down first, then the adapter reports the change, ends every
    // discovery session and forgets the devices it only saw advertising.
    for (auto& d : devices_) d->adapterOff();
    powered_ = false;
    Props changes{{"Powered", boolean(false)}};
    // Discovering is reported off in the same update only if it was on.
    if (discovering_) changes["Discovering"] = boolean(false);
    discovering_ = false;
    advertising_.stop();
    sessions_.clear();
    filters_.clear();
    tree_.update(path_, ADAPTER, changes);
    // Temporary devices go only after the adapter has reported the change.
    for (auto& d : devices_)
        if (d->exported() && d->temporary()) d->unexport();
}

void Adapter::onCall(Call& call) {
    if (call.method == "StartDiscovery") return startDiscovery(call);
    if (call.method == "StopDiscovery") return stopDiscovery(call);
    if (call.method == "SetDiscoveryFilter") return setDiscoveryFilter(call);
    if (call.method == "RemoveDevice") return removeDevice(call);
    // Answers with the fixed list of filter keys setDiscoveryFilter accepts; any method not listed
    // here is NotSupported.
    if (call.method == "GetDiscoveryFilters") {
        VariantPtr keys = strings(std::vector<std::string>{"UUIDs", "RSSI", "Pathloss", "Transport", "DuplicateData",
                                                           "Discoverable", "Pattern"});
        return call.reply.ok(g_variant_new("(@as)", keys.get()));
    }
    call.reply.fail("org.bluez.Error.NotSupported", "Operation is not supported");
}

void Adapter::startDiscovery(Call& call) {
    // NotReady while unpowered; a sender that already has a session gets InProgress.
    if (!powered()) return call.reply.fail("org.bluez.Error.NotReady", "Resource Not Ready");
    if (!sessions_.insert(call.sender).second)
        return call.reply.fail("org.bluez.Error.InProgress", "Operation already in progress");
    call.reply.ok();
    // A second client joins a running discovery without restarting the ticker or the due times.
    if (discovering_) return;
    discovering_ = true;
    tree_.update(path_, ADAPTER, {{"Discovering", boolean(true)}});
    // Spread the first advertisements over one interval, the first one at once.
    const auto now = monotonicMs();
    std::size_t i = 0;
    for (auto& d : devices_) {
        const unsigned interval = d->model().intervalMs ? d->model().intervalMs : settings_.intervalMs;
        // Offsets i*37 modulo the interval: with 100 ms, the first four devices are due at 0, 37,
        // 74 and 11 ms; max(1u, ...) avoids a modulo by zero.
        d->due = now + std::int64_t((i++ * 37) % std::max(1u, interval));
    }
    advertising_.start(TICK_MS, [this] { tick(); });
}

void Adapter::stopDiscovery(Call& call) {
    // A sender with no session gets Failed; scanning stops only when the last session ends.
    if (!sessions_.erase(call.sender)) return call.reply.fail("org.bluez.Error.Failed", "No discovery started");
    call.reply.ok();
    if (sessions_.empty() && discovering_) stopScanning();
}

void Adapter::stopScanning() {
    discovering_ = false;
    advertising_.stop();
    tree_.update(path_, ADAPTER, {{"Discovering", boolean(false)}});
    // BlueZ no longer knows the signal strength once it stops listening, and
    // forgets devices that could never be connected.
    for (auto& d : devices_) d->forgetRssi();
    for (auto& d : devices_)
        if (d->exported() && d->temporary() && !d->model().connectable) d->unexport();
}

void Adapter::setDiscoveryFilter(Call& call) {
    // The first argument is the filter dict; an empty one is a reset, not an error.
    VariantPtr dict = VariantPtr::adopt(g_variant_get_child_value(call.params, 0));
    if (g_variant_n_children(dict.get()) == 0) {
        filters_.erase(call.sender);  // an empty filter removes the client's filter
        return call.reply.ok();
    }
    Filter f;
    bool pathloss = false;
    GVariantIter iter;
    g_variant_iter_init(&iter, dict.get());
    const gchar* key;
    GVariant* raw;
    // Each key must have its expected type; an unknown key or wrong type fails the whole call, and
    // the client's earlier filter stays, since the new one is stored only at the end.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &raw)) {
        VariantPtr value = VariantPtr::adopt(raw);
        const std::string k = key;
        auto is = [&](const char* type) { return g_variant_is_of_type(value.get(), G_VARIANT_TYPE(type)); };
        bool ok = true;
        if (k == "UUIDs" && is("as")) {
            gsize n = 0;
            g_autofree const gchar** list = g_variant_get_strv(value.get(), &n);
            for (gsize i = 0; i < n && ok; ++i) {
                // An empty result from fullUuid marks a string that is no UUID.
                std::string full = fullUuid(list[i]);
                ok = !full.empty();
                f.uuids.insert(full);
            }
        } else if (k == "RSSI" && is("n")) {
            f.rssi = g_variant_get_int16(value.get());
        } else if (k == "Pathloss" && is("q")) {
            // Pathloss is accepted but only noted, to reject it together with RSSI below.
            pathloss = true;
        } else if (k == "Transport" && is("s")) {
            f.transport = g_variant_get_string(value.get(), nullptr);
            ok = f.transport == "auto" || f.transport == "le" || f.transport == "bredr";
        } else if (k == "DuplicateData" && is("b")) {
            f.duplicates = g_variant_get_boolean(value.get());
        } else if (k == "Discoverable" && is("b")) {
        } else if (k == "Pattern" && is("s")) {
            f.pattern = g_variant_get_string(value.get(), nullptr);
        } else {
            ok = false;
        }
        if (!ok) return call.reply.fail(INVALID, INVALID_TEXT);
    }
    if (pathloss && f.rssi) return call.reply.fail(INVALID, INVALID_TEXT);
    filters_[call.sender] = std::move(f);
    call.reply.ok();
}

void Adapter::removeDevice(Call& call) {
    const gchar* target = nullptr;
    // The object path is borrowed from params, valid for this call only.
    g_variant_get(call.params, "(&o)", &target);
    for (auto& d : devices_) {
        // Only exported devices can be removed by path; the device stays in the world and can be
        // found again.
        if (!d->exported() || d->path() != target) continue;
        d->dropLink();
        d->unexport();
        // The storage file is rewritten only when the address was remembered.
        if (stored_.erase(d->address())) saveStorage();
        return call.reply.ok();
    }
    call.reply.fail("org.bluez.Error.DoesNotExist", "Does Not Exist");
}

void Adapter::tick() {
    if (!powered() || !discovering_) return;
    const auto now = monotonicMs();
    bool filtered = false;
    bool duplicates = false;
    // Filtering applies once any session has a filter; duplicate reporting is on if any filter
    // asks for it.
    for (auto& client : sessions_) {
        auto it = filters_.find(client);
        if (it == filters_.end()) continue;
        filtered = true;
        duplicates = duplicates || it->second.duplicates;
    }
    for (auto& d : devices_) {
        if (!d->advertising() || now < d->due) continue;
        const unsigned interval = d->model().intervalMs ? d->model().intervalMs : settings_.intervalMs;
        // Keeps the cadence unless behind by a whole interval: due 1000, interval 100, now 1005
        // gives 1100, but now 1250 gives 1350.
        d->due = d->due + interval <= now ? now + interval : d->due + interval;
        // Counted at each due advertisement, whether or not any client wants it.
        ++d->advertisements;
        bool wanted = false;
        if (filtered) {
            for (auto& client : sessions_) {
                auto it = filters_.find(client);
                // A session without a filter takes every due device; otherwise it needs its filter
                // to match.
                wanted = wanted || it == filters_.end() || it->second.matches(*d);
            }
        } else {
            // Unfiltered discovery only reports devices that say they are discoverable.
            wanted = d->exported() || d->model().discoverable;
        }
        if (wanted) d->report(filtered, duplicates);
    }
}

void Adapter::sweep() {
    // The seconds are widened before multiplying so a large setting cannot overflow.
    const auto limit = std::int64_t(settings_.temporarySeconds) * 1000;
    const auto now = monotonicMs();
    for (auto& d : devices_)
        if (d->exported() && d->temporary() && !d->busy() && now - d->lastSeen > limit) d->unexport();
}

void Adapter::remember(const std::string& address) {
    // The file is rewritten only for a new address.
    if (stored_.insert(address).second) saveStorage();
}

void Adapter::clientGone(const std::string& client) {
    filters_.erase(client);
    // Scanning stops only if the departed client held the last session.
    if (sessions_.erase(client) && sessions_.empty() && discovering_) stopScanning();
    for (auto& d : devices_) d->clientGone(client);
}

Device* Adapter::device(const std::string& address) {
    for (auto& d : devices_)
        if (g_ascii_strcasecmp(d->address().c_str(), address.c_str()) == 0) return d.get();
    return nullptr;
}

Device* Adapter::deviceOf(const std::string& objectPath) {
    for (auto& d : devices_) {
        const std::string p = d->path();
        // The "/" keeps a device from claiming another whose path only starts with its own.
        if (objectPath == p || objectPath.rfind(p + "/", 0) == 0) return d.get();
    }
    return nullptr;
}

std::vector<Device*> Adapter::devices() const {
    std::vector<Device*> all;
    for (auto& d : devices_) all.push_back(d.get());
    return all;
}

bool Adapter::addDevice(DeviceModel model) {
    // A taken address is judged case-insensitively, as device() matches it.
    if (device(model.address)) return false;
    devices_.push_back(std::make_unique<Device>(*this, std::move(model)));
    // Due now, so the next tick of a running discovery reports it.
    devices_.back()->due = monotonicMs();  // heard with the next tick of a discovery
    return true;
}

bool Adapter::removeDevice(const std::string& address) {
    Device* d = device(address);
    if (!d) return false;
    d->dropLink();
    d->unexport();
    if (stored_.erase(d->address())) saveStorage();
    // d dangles after this erase, so nothing uses it afterwards.
    std::erase_if(devices_, [d](auto& each) { return each.get() == d; });
    return true;
}

void Adapter::reset(bool running) {
    sessions_.clear();
    filters_.clear();
    advertising_.stop();
    discovering_ = false;
    for (auto& d : devices_) {
        d->dropLink();
        d->unexport();
    }
    devices_.clear();
    for (auto& model : catalogue(settings_)) devices_.push_back(std::make_unique<Device>(*this, std::move(model)));
    // Flood indices restart at 1.
    floodFirst_ = 1;
    // Storage is rewritten only when it differs from the start.
    if (stored_ != storedAtStart_) {
        stored_ = storedAtStart_;
        saveStorage();
    }
    // When the service does not run, the adapter object is left as it is.
    if (!running) return;
    // An unplugged adapter or one under another name is recreated as hci0.
    if (!plugged_ || path_ != "/org/bluez/hci0") {
        unplug();
        plug("hci0");
        return;
    }
    // The same adapter object with its first settings: clients keep it.
    powered_ = true;
    Props changes;
    for (auto& [name, value] : startProps())
        if (!(tree_.get(path_, ADAPTER, name) == value)) changes[name] = value;
    if (!changes.empty()) tree_.update(path_, ADAPTER, changes);
    for (auto& d : devices_)
        if (stored_.count(d->address())) d->exportStored();
}

void Adapter::rotate(unsigned count, unsigned intervalMs) {
    // New indices follow the old ones: floodFirst_ 1 with count 100 becomes 101, giving devices
    // 101 to 200; past 24 bits the range restarts at 1.
    floodFirst_ += count;
    if (floodFirst_ + count > 0xffffff) floodFirst_ = 1;  // addresses have 24 bits for the index
    flood(count, intervalMs);
}

void Adapter::flood(unsigned count, unsigned intervalMs) {
    for (auto& d : devices_)
        if (d->model().flood) d->unexport();
    std::erase_if(devices_, [](auto& d) { return d->model().flood; });
    const auto now = monotonicMs();
    for (unsigned i = floodFirst_; i < floodFirst_ + count; ++i) {
        auto d = std::make_unique<Device>(*this, floodDevice(i, intervalMs));
        // Due times spread as i*7 modulo the interval, with max(1u, ...) against a zero interval.
        d->due = now + std::int64_t((i * 7) % std::max(1u, intervalMs));
        devices_.push_back(std::move(d));
    }
}

void Adapter::loadStorage() {
    if (settings_.storage.empty()) return;
    // No storage path, or a file that cannot be opened, leaves nothing remembered; blank lines are
    // skipped.
    std::ifstream in(settings_.storage);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) stored_.insert(line);
}

void Adapter::saveStorage() const {
    if (settings_.storage.empty()) return;
    std::ostringstream out;
    for (auto& address : stored_) out << address << '\n';
    const std::string text = out.str();
    // Replaced whole, so a crash never leaves half a list.
    g_file_set_contents(settings_.storage.c_str(), text.c_str(), gssize(text.size()), nullptr);
}

}  // namespace bluezsim
