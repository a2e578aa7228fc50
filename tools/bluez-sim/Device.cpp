/*
 * Simulates one Bluetooth LE peripheral as BlueZ shows it: a Device1 object with GATT service,
 * characteristic and descriptor objects beneath it. Advertising reports export and refresh the
 * device object; Connect arms a timer or a held call that raises the link, and resolved then
 * exports the GATT tree and arms notification sessions. Reads, writes and StartNotify park their
 * reply in pending_ through later or held, until a timer or a test's answer runs the Done
 * callback. attempt_ rises whenever the link changes, so timers from an earlier attempt do
 * nothing.
 */
#include "Device.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Adapter.h"
#include "Interfaces.h"
#include "Values.h"

namespace bluezsim {
namespace {

constexpr const char* FAILED = "org.bluez.Error.Failed";
constexpr const char* NOT_SUPPORTED_TEXT = "Operation is not supported";
constexpr std::uint16_t MTU = 23;  // the default ATT MTU: 20-byte values

// Formats a prefix and a 16-bit handle as four lower-case hex digits: prefix service with handle
// 12 gives service000c.
std::string hex4(const char* prefix, std::uint16_t handle) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%04x", prefix, unsigned(handle));
    return text;
}

// Replaces every colon with a dash, the form of the default alias.
std::string dashed(std::string address) {
    std::replace(address.begin(), address.end(), ':', '-');
    return address;
}

// Expands a 16-bit UUID given as four hex characters onto the Bluetooth base UUID: 2902 gives
// 00002902-0000-1000-8000-00805f9b34fb.
std::string shortToFull(const char* id) { return std::string("0000") + id + "-0000-1000-8000-00805f9b34fb"; }

// Looks key up in an a{sv} options dictionary; the result is null when the key is absent.
VariantPtr option(GVariant* options, const char* key) {
    return VariantPtr::adopt(g_variant_lookup_value(options, key, nullptr));
}

bool contains(const std::vector<std::string>& flags, const char* flag) {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// A write's options as BlueZ checks them; an error text when they are wrong.
std::optional<Failure> badOffset(GVariant* options) {
    // An offset, when given, must be a uint16 equal to zero; a wrongly typed or nonzero offset
    // gives InvalidArguments, and no offset key passes.
    if (VariantPtr offset = option(options, "offset"))
        if (!g_variant_is_of_type(offset.get(), G_VARIANT_TYPE_UINT16) || g_variant_get_uint16(offset.get()))
            return Failure{"org.bluez.Error.InvalidArguments", "Invalid offset"};
    return std::nullopt;
}

}  // namespace

bool Device::Characteristic::has(const char* flag) const { return contains(model.flags, flag); }
bool Device::Descriptor::has(const char* flag) const { return contains(flags, flag); }
// A descriptor is the client configuration when its UUID is the expanded 2902.
bool Device::Descriptor::configuration() const { return uuid == shortToFull("2902"); }

Device::Device(Adapter& adapter, DeviceModel model) : adapter_(adapter), model_(std::move(model)) {
    // The behaviour, when the model supplies a factory, is created once per Device.
    if (model_.behaviour) peripheral_ = model_.behaviour();
    // From here on the live table is services_, which tests may change.
    for (auto& sm : std::exchange(model_.services, {})) {
        // The model's services are moved out, leaving model_.services empty, and nextHandle_ is
        // pushed past every handle seen so that handles added at run time never reuse modelled
        // ones.
        auto service = std::make_unique<Service>();
        service->uuid = sm.uuid;
        service->handle = sm.handle;
        nextHandle_ = std::max<std::uint32_t>(nextHandle_, sm.handle + 1u);
        for (auto& cm : sm.characteristics) addCharacteristic(*service, cm);
        services_.push_back(std::move(service));
    }
}

// Unlike release, this only removes each watch and closes the kept socket end, with no property
// update.
Device::~Device() {
    for (auto* c : characteristics()) {
        if (c->acquiredWatch) g_source_remove(c->acquiredWatch);
        if (c->acquiredFd >= 0) close(c->acquiredFd);
    }
}

// Flattens every service's characteristics in table order; the pointers stay valid only until a
// characteristic is removed.
std::vector<Device::Characteristic*> Device::characteristics() const {
    std::vector<Characteristic*> all;
    for (auto& s : services_)
        for (auto& c : s->characteristics) all.push_back(c.get());
    return all;
}

Device::Characteristic& Device::addCharacteristic(Service& s, CharacteristicModel model) {
    auto c = std::make_unique<Characteristic>();
    c->model = std::move(model);
    c->value = c->model.value;
    c->service = &s;
    // A characteristic uses its model handle and the one after, so nextHandle_ reaches at least
    // handle + 2; at 0x10 that is 0x12, and 0x13 once a client configuration takes 0x12.
    nextHandle_ = std::max<std::uint32_t>(nextHandle_, c->model.handle + 2u);
    // A characteristic that notifies has its client configuration right after its value.
    if (c->has("notify") || c->has("indicate"))
        addDescriptor(*c, shortToFull("2902"), {"read", "write"}, {0x00, 0x00}, std::uint16_t(c->model.handle + 2));
    s.characteristics.push_back(std::move(c));
    return *s.characteristics.back();
}

Device::Descriptor& Device::addDescriptor(Characteristic& c, const std::string& uuid, std::vector<std::string> flags,
                                          Bytes value, std::uint16_t handle) {
    c.descriptors.push_back(
        std::make_unique<Descriptor>(Descriptor{uuid, handle, std::move(flags), std::move(value), &c}));
    nextHandle_ = std::max<std::uint32_t>(nextHandle_, handle + 1u);
    return *c.descriptors.back();
}

// Paths nest by handle, such as service000c, then char000d, then desc000f, so a characteristic's
// path contains its service's path.
std::string Device::pathOf(const Service& s) const { return path() + "/" + hex4("service", s.handle); }
std::string Device::pathOf(const Characteristic& c) const {
    return pathOf(*c.service) + "/" + hex4("char", c.model.handle);
}
std::string Device::pathOf(const Descriptor& d) const { return pathOf(*d.owner) + "/" + hex4("desc", d.handle); }

std::string Device::path() const {
    std::string p = adapter_.path() + "/dev_" + model_.address;
    // Colons of the address become underscores, since D-Bus object paths allow none.
    std::replace(p.begin(), p.end(), ':', '_');
    return p;
}

bool Device::advertising() const {
    // A peripheral with its one link in use stops advertising.
    return inRange_ && !(linked_ && model_.connectable);
}

std::string Device::displayName() const { return model_.name.empty() ? model_.address : model_.name; }

// Prints only for devices with a behaviour and only when the adapter is not quiet; each line is
// flushed at once.
void Device::print(const std::string& line) const {
    if (adapter_.settings().quiet || !peripheral_) return;
    std::printf("%s: %s\n", displayName().c_str(), line.c_str());
    std::fflush(stdout);
}

// Device1 ------------------------------------------------------------------

std::vector<Interface> Device::deviceInterfaces(bool withAdvertisement) {
    // Pairing-related flags always start false. RSSI, TxPower, manufacturer and service data are
    // included only for a device first seen by a scan, not for one exported from the stored list.
    Props p;
    p["Address"] = text(model_.address);
    p["AddressType"] = text(model_.addressType);
    if (!model_.name.empty()) p["Name"] = text(model_.name);
    // Without a name BlueZ shows the address with dashes as the alias.
    p["Alias"] = text(model_.name.empty() ? dashed(model_.address) : model_.name);
    if (model_.appearance) p["Appearance"] = uint16(*model_.appearance);
    p["Paired"] = boolean(false);
    p["Bonded"] = boolean(false);
    p["Trusted"] = boolean(false);
    p["Blocked"] = boolean(false);
    p["LegacyPairing"] = boolean(false);
    p["Connected"] = boolean(linked_);
    p["ServicesResolved"] = boolean(servicesResolved_);
    // UUIDs come from uuids_, which scans fill from the model and service resolution replaces with
    // the GATT services.
    p["UUIDs"] = strings(uuids_);
    p["Adapter"] = objectPath(adapter_.path());
    if (withAdvertisement) {
        if (lastRssi_) p["RSSI"] = int16(*lastRssi_);
        if (model_.txPower) p["TxPower"] = int16(*model_.txPower);
        if (!model_.manufacturerData.empty()) p["ManufacturerData"] = manufacturerData(model_.manufacturerData);
        if (!model_.serviceData.empty()) p["ServiceData"] = serviceData(model_.serviceData);
    }
    // Method calls go to onDeviceCall. The setter accepts only Alias, Trusted and Blocked, writing
    // the value straight into the tree, and answers any other property with InvalidArguments; an
    // empty pair means success.
    Interface device{DEVICE, std::move(p), [this](Call& call) { onDeviceCall(call); },
                     [this](const std::string& name, GVariant* value) -> std::pair<std::string, std::string> {
                         if (name == "Alias") {
                             std::string alias = g_variant_get_string(value, nullptr);
                             // Setting an empty alias restores the default: the name, or the
                             // dashed address.
                             if (alias.empty()) alias = model_.name.empty() ? dashed(model_.address) : model_.name;
                             adapter_.tree().update(path(), DEVICE, {{"Alias", text(alias)}});
                             return {};
                         }
                         if (name == "Trusted" || name == "Blocked") {
                             adapter_.tree().update(path(), DEVICE, {{name, boolean(g_variant_get_boolean(value))}});
                             return {};
                         }
                         return {"org.bluez.Error.InvalidArguments", "Invalid arguments in method call"};
                     }};
    std::vector<Interface> list;
    list.push_back(std::move(device));
    return list;
}

// Records one advertisement. The first report exports the device object; later ones send only the
// properties that changed, while duplicates forces manufacturer and service data out every time.
void Device::report(bool filtered, bool duplicates) {
    static constexpr int JITTER[] = {0, -2, 1, -1, 2, -3, 3};
    ++reports_;
    // reports_ rises before indexing, so the first report uses -2: a model RSSI of -60 is reported
    // as -62, the next as -59, and the offsets repeat every seven reports.
    const auto rssi = std::int16_t(model_.rssi + JITTER[reports_ % 7]);
    lastSeen = monotonicMs();
    for (auto& uuid : model_.uuids) uuids_.insert(uuid);
    if (!exported_) {
        // First report: the object appears with everything this report carried.
        lastRssi_ = rssi;
        temporary_ = true;
        exported_ = true;
        adapter_.tree().add(path(), deviceInterfaces(true));
        return;
    }
    // Outside filtered discovery RSSI goes out only after a move of 8 or more, or when none is
    // known after forgetRssi: from -62, a new -59 stays quiet and a new -70 is sent.
    ObjectTree& tree = adapter_.tree();
    const std::string p = path();
    Props changes;
    // Filtered discovery reports RSSI on every advertisement, else on a real change.
    if (filtered || !lastRssi_ || std::abs(rssi - *lastRssi_) >= 8) {
        changes["RSSI"] = int16(rssi);
        lastRssi_ = rssi;
    }
    // TxPower and Name are each added once, when the tree lacks them; Alias follows a newly learnt
    // name.
    if (model_.txPower && !tree.get(p, DEVICE, "TxPower")) changes["TxPower"] = int16(*model_.txPower);
    if (!model_.manufacturerData.empty()) {
        VariantPtr md = manufacturerData(model_.manufacturerData);
        // Data is compared with what the tree holds, so repeating the same bytes emits nothing
        // unless duplicates are wanted.
        if (duplicates || !(tree.get(p, DEVICE, "ManufacturerData") == md)) changes["ManufacturerData"] = md;
    }
    if (!model_.serviceData.empty()) {
        VariantPtr sd = serviceData(model_.serviceData);
        if (duplicates || !(tree.get(p, DEVICE, "ServiceData") == sd)) changes["ServiceData"] = sd;
    }
    VariantPtr uuids = strings(uuids_);
    if (!(tree.get(p, DEVICE, "UUIDs") == uuids)) changes["UUIDs"] = uuids;
    if (!model_.name.empty() && !tree.get(p, DEVICE, "Name")) {
        changes["Name"] = text(model_.name);
        changes["Alias"] = text(model_.name);
    }
    if (!changes.empty()) tree.update(p, DEVICE, changes);
}

// Drops RSSI and TxPower from the exported object while the object itself stays.
void Device::forgetRssi() {
    if (!exported_) return;
    std::vector<std::string> gone;
    if (lastRssi_) gone.emplace_back("RSSI");
    if (adapter_.tree().get(path(), DEVICE, "TxPower")) gone.emplace_back("TxPower");
    lastRssi_.reset();
    if (!gone.empty()) adapter_.tree().update(path(), DEVICE, {}, gone);
}

// Exports a known device without advertisement data; it is not temporary, and RSSI stays unknown
// until the next report.
void Device::exportStored() {
    if (exported_) return;
    temporary_ = false;
    exported_ = true;
    lastRssi_.reset();
    adapter_.tree().add(path(), deviceInterfaces(false));
}

// Removes the device and its GATT objects from the tree, first failing every waiting reply and
// completing pending disconnects.
void Device::unexport() {
    if (!exported_) return;
    // The objects go without a Connected change, as when the adapter disappears.
    ++attempt_;
    // Raising attempt_ first makes every connect, disconnect and resolve timer already scheduled
    // do nothing when it fires.
    if (connecting_) std::exchange(connecting_, Reply()).fail(FAILED, "le-connection-abort-by-local");
    for (auto& [id, pending] : pending_) pending.reply.fail(FAILED, "Operation failed");
    pending_.clear();
    for (auto& r : disconnecting_) r.ok();
    disconnecting_.clear();
    const bool wasLinked = linked_;
    linked_ = servicesResolved_ = false;
    idle_.stop();
    // Characteristic state returns to the model: sockets released, sessions and starts dropped,
    // value reset; failNext and the write log are kept.
    for (auto* c : characteristics()) {
        release(*c);
        c->sessions.clear();
        c->starting.clear();
        c->notifying = c->writing = false;
        c->value = c->model.value;
        for (auto& d : c->descriptors) d->writing = false;
    }
    // Children before their parents.
    std::for_each(gattPaths_.rbegin(), gattPaths_.rend(), [this](const std::string& p) { adapter_.tree().remove(p); });
    gattPaths_.clear();
    // Clearing the exported flags lets the next resolve export every object again.
    for (auto& sv : services_) {
        sv->exported = false;
        for (auto& c : sv->characteristics) {
            c->exported = false;
            for (auto& d : c->descriptors) d->exported = false;
        }
    }
    adapter_.tree().remove(path());
    exported_ = false;
    uuids_.clear();
    lastRssi_.reset();
    if (wasLinked) print("disconnected");
}

// CancelPairing reports that nothing exists to cancel, and every other Device1 method is
// unsupported.
void Device::onDeviceCall(Call& call) {
    if (call.method == "Connect") return connect(call);
    if (call.method == "Disconnect") return disconnect(call);
    if (call.method == "CancelPairing") return call.reply.fail("org.bluez.Error.DoesNotExist", "Does Not Exist");
    call.reply.fail("org.bluez.Error.NotSupported", NOT_SUPPORTED_TEXT);
}

// The link ------------------------------------------------------------------

void Device::connect(Call& call) {
    // Connect needs a powered adapter; an existing link succeeds at once and a second attempt
    // while one is under way is refused.
    if (!adapter_.powered()) return call.reply.fail("org.bluez.Error.NotReady", "Resource Not Ready");
    if (linked_) return call.reply.ok();
    if (connecting_) return call.reply.fail(FAILED, "Operation already in progress");
    // The reply waits in connecting_ until the attempt ends; the id taken here is compared when
    // the timer fires, so a cancel or drop in between wins.
    connecting_ = std::move(call.reply);
    const auto id = ++attempt_;
    heldConnect_ = 0;
    if (holds_.count("Connect")) {
        // The test decides when and how the attempt ends; a cancel or a drop ends it first.
        heldConnect_ = adapter_.nextCall();
        // The Held signal carries heldConnect_ as its id and no value; answer later completes or
        // fails the attempt.
        return announce(heldConnect_, "Connect", path(), {});
    }
    // The delay is the per-device one if set, else connectMs; an unreachable device without a
    // refusal waits at least absentMs, so with connectMs 100 and absentMs 5000 it fails after
    // 5000.
    unsigned ms = connectDelayMs_ ? connectDelayMs_ : adapter_.settings().connectMs;
    const bool reachable = inRange_ && model_.connectable;
    if (!reachable && !refuse_) ms = std::max(ms, adapter_.settings().absentMs);
    timers_.after(ms, [this, id] {
        if (id != attempt_ || !connecting_) return;
        // The refusal is checked when the timer fires, so a RefuseConnections sent during the wait
        // still applies, and it wins over reachability.
        if (refuse_) return std::exchange(connecting_, Reply()).fail(refuse_->name, refuse_->text);
        // The controller gives up on a device it never heard.
        if (!inRange_ || !model_.connectable)
            return std::exchange(connecting_, Reply()).fail(FAILED, "le-connection-abort-by-local");
        linkUp();
    });
}

// Disconnect while connecting cancels the attempt; without a link it succeeds at once.
void Device::disconnect(Call& call) {
    if (connecting_) {
        // Cancelling an attempt: the attempt fails, the cancel succeeds.
        ++attempt_;
        std::exchange(connecting_, Reply()).fail(FAILED, "br-connection-canceled");
        return call.reply.ok();
    }
    if (!linked_) return call.reply.ok();
    // Several Disconnect calls may wait together; only the first schedules the timer, and linkDown
    // answers all of them.
    disconnecting_.push_back(std::move(call.reply));
    if (disconnecting_.size() > 1) return;
    // linkDown raises attempt_, so if the link came down another way first, this timer finds a
    // different id and does nothing.
    const auto id = attempt_;
    timers_.after(adapter_.settings().disconnectMs, [this, id] {
        if (id == attempt_) linkDown();
    });
}

// The device is remembered by the adapter and is no longer temporary once a link comes up.
void Device::linkUp() {
    linked_ = true;
    temporary_ = false;
    adapter_.remember(model_.address);
    Reply reply = std::exchange(connecting_, Reply());
    // Connected changes before the Connect reply is sent, so a client sees the property ahead of
    // the reply.
    adapter_.tree().update(path(), DEVICE, {{"Connected", boolean(true)}});
    // BlueZ answers Connect when the link is up, before the services are known.
    reply.ok();
    print("connected");
    // The idle clock starts at link-up; when idleSeconds is set, the check runs every 250 ms.
    lastWrite_ = monotonicMs();
    if (adapter_.settings().idleSeconds) idle_.start(250, [this] { idleCheck(); });
    const auto id = attempt_;
    // Services resolve resolveMs later, unless the link went down or was replaced in between.
    timers_.after(adapter_.settings().resolveMs, [this, id] {
        if (id == attempt_ && linked_) resolved();
    });
}

// With resolveEarly on and nothing exported yet, ServicesResolved turns true one resolveMs before
// the GATT objects appear, and this path leaves UUIDs unchanged.
void Device::resolved() {
    if (gattPaths_.empty() && resolveEarly_) {
        servicesResolved_ = true;
        adapter_.tree().update(path(), DEVICE, {{"ServicesResolved", boolean(true)}});
        const auto id = attempt_;
        timers_.after(adapter_.settings().resolveMs, [this, id] {
            if (id != attempt_ || !linked_) return;
            exportGatt();
            armNotifications();
        });
        return;
    }
    // A cached table is kept; what was added while the link was down appears now.
    exportGatt();
    updateGattUuids();
    servicesResolved_ = true;
    adapter_.tree().update(path(), DEVICE, {{"ServicesResolved", boolean(true)}});
    armNotifications();
}

// The set holds the expanded 1800 and 1801 plus every service UUID; it replaces the advertised
// UUIDs and is sent only when it differs.
void Device::updateGattUuids() {
    std::set<std::string> gatt{shortToFull("1800"), shortToFull("1801")};
    for (auto& sv : services_) gatt.insert(sv->uuid);
    if (gatt == uuids_) return;
    uuids_ = gatt;
    adapter_.tree().update(path(), DEVICE, {{"UUIDs", strings(uuids_)}});
}

// Pending operations fail, write and start marks clear and acquired sockets close, while notify
// sessions and Notifying are left as they were.
void Device::linkDown() {
    if (!linked_) return;
    ++attempt_;
    linked_ = false;
    const bool wasResolved = std::exchange(servicesResolved_, false);
    for (auto& [id, pending] : pending_) pending.reply.fail(FAILED, "Operation failed");
    pending_.clear();
    for (auto* c : characteristics()) {
        c->writing = false;
        c->starting.clear();
        release(*c);
        for (auto& d : c->descriptors) d->writing = false;
    }
    idle_.stop();
    // ServicesResolved goes false only if it was true, in the same change as Connected.
    Props changes{{"Connected", boolean(false)}};
    if (wasResolved) changes["ServicesResolved"] = boolean(false);
    adapter_.tree().update(path(), DEVICE, changes);
    for (auto& r : disconnecting_) r.ok();
    disconnecting_.clear();
    due = monotonicMs();  // advertising again at once
    print("disconnected");
}

// A pending attempt fails with br-connection-canceled; otherwise the link goes down.
void Device::dropLink() {
    if (connecting_) {
        ++attempt_;
        std::exchange(connecting_, Reply()).fail(FAILED, "br-connection-canceled");
        return;
    }
    linkDown();
}

// A pending attempt fails with le-connection-abort-by-local and any link goes down; linkDown
// returns at once when there is none.
void Device::adapterOff() {
    if (connecting_) {
        ++attempt_;
        std::exchange(connecting_, Reply()).fail(FAILED, "le-connection-abort-by-local");
    }
    linkDown();
}

// limit is in milliseconds: idleSeconds 30 gives 30000, so a link with no write for 30 s drops at
// the next 250 ms check; zero disables the check.
void Device::idleCheck() {
    const auto limit = std::int64_t(adapter_.settings().idleSeconds) * 1000;
    if (linked_ && limit && monotonicMs() - lastWrite_ >= limit) {
        print("dropping the idle link");
        linkDown();
    }
}

// When a client leaves the bus its sessions and pending starts go; Notifying turns false only when
// the last session on a characteristic is gone.
void Device::clientGone(const std::string& client) {
    for (auto* c : characteristics()) {
        c->starting.erase(client);
        if (c->sessions.erase(client) && c->sessions.empty() && c->notifying) {
            c->notifying = false;
            adapter_.tree().update(pathOf(*c), CHARACTERISTIC, {{"Notifying", boolean(false)}});
        }
    }
}

// GATT ---------------------------------------------------------------------

void Device::exportGatt() {
    // Parents are exported before children and each export appends to gattPaths_, so the list runs
    // parents first; objects already exported are skipped.
    for (auto& sv : services_) {
        exportService(*sv);
        for (auto& c : sv->characteristics) {
            exportCharacteristic(*c);
            for (auto& d : c->descriptors) exportDescriptor(*d);
        }
    }
}

void Device::exportService(Service& sv) {
    if (sv.exported) return;
    Props sp{{"UUID", text(sv.uuid)},
             {"Device", objectPath(path())},
             {"Primary", boolean(sv.primary)},
             {"Includes", paths({})}};
    const std::string p = pathOf(sv);
    // A service has no method handler or setter, and Includes is always an empty list.
    adapter_.tree().add(p, {Interface{SERVICE, std::move(sp), {}, {}}});
    gattPaths_.push_back(p);
    sv.exported = true;
}

void Device::exportCharacteristic(Characteristic& c) {
    if (c.exported) return;
    const std::string p = pathOf(c);
    Props cp{{"UUID", text(c.model.uuid)},
             {"Service", objectPath(pathOf(*c.service))},
             {"Flags", strings(c.model.flags)},
             {"MTU", uint16(MTU)}};
    // Value appears only when the characteristic has one, Notifying only for notify or indicate,
    // and each Acquired property only with its flag.
    if (c.value) cp["Value"] = bytes(*c.value);
    if (c.has("notify") || c.has("indicate")) cp["Notifying"] = boolean(c.notifying);
    if (c.has("write-without-response")) cp["WriteAcquired"] = boolean(false);
    if (c.has("notify")) cp["NotifyAcquired"] = boolean(false);
    Characteristic* target = &c;
    // The handler keeps a raw pointer; removeCharacteristic unexports the object before the
    // characteristic is destroyed.
    adapter_.tree().add(
        p,
        {Interface{
            CHARACTERISTIC, std::move(cp), [this, target](Call& call) { onCharacteristicCall(*target, call); }, {}}});
    gattPaths_.push_back(p);
    c.exported = true;
}

void Device::exportDescriptor(Descriptor& d) {
    if (d.exported) return;
    const std::string p = pathOf(d);
    Props dp{{"UUID", text(d.uuid)},
             {"Characteristic", objectPath(pathOf(*d.owner))},
             {"Value", bytes(d.value)},
             {"Flags", strings(d.flags)}};
    Descriptor* target = &d;
    adapter_.tree().add(
        p, {Interface{DESCRIPTOR, std::move(dp), [this, target](Call& call) { onDescriptorCall(*target, call); }, {}}});
    gattPaths_.push_back(p);
    d.exported = true;
}

// Descriptor paths also contain /char, so servicesFirst removes all services, then characteristics
// and descriptors in export order; otherwise the reverse of export order takes children first.
bool Device::removeGatt(bool servicesFirst) {
    if (gattPaths_.empty()) return false;
    // gattPaths_ lists parents first; within a service, a characteristic before its descriptor.
    std::vector<std::string> order;
    if (servicesFirst) {
        for (auto& p : gattPaths_)
            if (p.find("/char") == std::string::npos) order.push_back(p);
        for (auto& p : gattPaths_)
            if (p.find("/char") != std::string::npos) order.push_back(p);
    } else {
        order.assign(gattPaths_.rbegin(), gattPaths_.rend());
    }
    for (auto& p : order) adapter_.tree().remove(p);
    gattPaths_.clear();
    // Sessions are dropped here, unlike in linkDown, so a later resolve exports the objects with
    // notifications off.
    for (auto& sv : services_) {
        sv->exported = false;
        for (auto& c : sv->characteristics) {
            release(*c);
            c->sessions.clear();
            c->starting.clear();
            c->notifying = false;
            c->exported = false;
            for (auto& d : c->descriptors) d->exported = false;
        }
    }
    return true;
}

// The table grown at run time -------------------------------------------------

std::string Device::addService(const std::string& uuid, bool primary, std::string& error) {
    // Handles are 16-bit while nextHandle_ is wider, so running past 0xffff can be detected.
    if (nextHandle_ > 0xffff) {
        error = "No handles left";
        return {};
    }
    auto sv = std::make_unique<Service>();
    sv->uuid = uuid;
    sv->handle = std::uint16_t(nextHandle_++);
    sv->primary = primary;
    services_.push_back(std::move(sv));
    Service& added = *services_.back();
    // A service added while resolved appears at once and updates UUIDs; otherwise it is exported
    // at the next resolve.
    if (linked_ && servicesResolved_) {
        exportService(added);
        updateGattUuids();
    }
    return pathOf(added);
}

std::string Device::addCharacteristic(const std::string& servicePath, const std::string& uuid,
                                      std::vector<std::string> flags, Bytes value, std::string& error) {
    Service* sv = nullptr;
    for (auto& s : services_)
        if (pathOf(*s) == servicePath) sv = s.get();
    if (!sv) {
        error = "No service " + servicePath;
        return {};
    }
    // The declaration, the value and perhaps the client configuration.
    if (nextHandle_ + 2 > 0xffff) {
        error = "No handles left";
        return {};
    }
    // The overload takes nextHandle_ as the model handle and raises nextHandle_ by two, or three
    // with a client configuration: from 0x20 it becomes 0x22 or 0x23.
    Characteristic& c = addCharacteristic(
        *sv, CharacteristicModel{uuid, std::uint16_t(nextHandle_), std::move(flags), std::move(value)});
    // Exported at once only while resolved and when its service is already visible.
    if (linked_ && servicesResolved_ && sv->exported) {
        exportCharacteristic(c);
        for (auto& d : c.descriptors) exportDescriptor(*d);
    }
    return pathOf(c);
}

std::string Device::addDescriptor(const std::string& characteristicPath, const std::string& uuid,
                                  std::vector<std::string> flags, Bytes value, std::string& error) {
    Characteristic* owner = nullptr;
    for (auto* c : characteristics())
        if (pathOf(*c) == characteristicPath) owner = c;
    if (!owner) {
        error = "No characteristic " + characteristicPath;
        return {};
    }
    // Only a second descriptor with the client configuration UUID is refused; other repeated UUIDs
    // are accepted.
    for (auto& d : owner->descriptors)
        if (d->configuration() && d->uuid == uuid) {
            error = "The characteristic has its client configuration already";
            return {};
        }
    if (nextHandle_ > 0xffff) {
        error = "No handles left";
        return {};
    }
    Descriptor& d = addDescriptor(*owner, uuid, std::move(flags), std::move(value), std::uint16_t(nextHandle_));
    if (linked_ && servicesResolved_ && owner->exported) exportDescriptor(d);
    return pathOf(d);
}

// The reply is moved out and the entry erased before fail runs, so pending_ holds no finished
// entry while failing.
void Device::dropPending(const void* object) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.object != object) {
            ++it;
            continue;
        }
        Reply reply = std::move(it->second.reply);
        it = pending_.erase(it);
        reply.fail(FAILED, "Operation failed");
    }
}

// The tree is touched only for paths this device exported.
void Device::unexportObject(const std::string& objectPath) {
    if (std::find(gattPaths_.begin(), gattPaths_.end(), objectPath) == gattPaths_.end()) return;
    adapter_.tree().remove(objectPath);
    std::erase(gattPaths_, objectPath);
}

// Descriptors go before their characteristic; erase_if destroys the characteristic, so c must not
// be used afterwards.
void Device::removeCharacteristic(Characteristic& c) {
    for (auto& d : c.descriptors) {
        dropPending(d.get());
        unexportObject(pathOf(*d));
    }
    dropPending(&c);
    release(c);
    unexportObject(pathOf(c));
    std::erase_if(c.service->characteristics, [&](auto& each) { return each.get() == &c; });
}

// kind limits the match, so a path of another kind is not removed. Each branch returns right after
// erasing, since the loops' iterators are then invalid.
bool Device::removeAttribute(const std::string& objectPath, const std::string& kind) {
    for (auto& sv : services_) {
        if (kind == "service" && pathOf(*sv) == objectPath) {
            while (!sv->characteristics.empty()) removeCharacteristic(*sv->characteristics.back());
            unexportObject(objectPath);
            Service* gone = sv.get();
            // The service's characteristics are removed from the back until none is left, before
            // the service itself is erased.
            std::erase_if(services_, [gone](auto& each) { return each.get() == gone; });
            if (linked_ && servicesResolved_) updateGattUuids();
            return true;
        }
        for (auto& c : sv->characteristics) {
            if (kind == "characteristic" && pathOf(*c) == objectPath) {
                removeCharacteristic(*c);
                return true;
            }
            for (auto& d : c->descriptors)
                if (kind == "descriptor" && pathOf(*d) == objectPath) {
                    Descriptor* gone = d.get();
                    dropPending(gone);
                    unexportObject(objectPath);
                    std::erase_if(c->descriptors, [gone](auto& each) { return each.get() == gone; });
                    return true;
                }
        }
    }
    return false;
}

// Any method other than these five is NotSupported.
void Device::onCharacteristicCall(Characteristic& c, Call& call) {
    if (call.method == "WriteValue") return write(c, call);
    if (call.method == "ReadValue") return read(c, call);
    if (call.method == "StartNotify") return startNotify(c, call);
    if (call.method == "StopNotify") return stopNotify(c, call);
    if (call.method == "AcquireWrite") return acquireWrite(c, call);
    call.reply.fail("org.bluez.Error.NotSupported", NOT_SUPPORTED_TEXT);
}

// Completes the reply with an empty Answer after replyDelayMs_; if the entry was dropped first,
// the timer finds nothing. Entries made here have no operation name, so a test's answer cannot
// reach them.
void Device::later(Reply reply, const void* object, Done done) {
    const auto id = adapter_.nextCall();
    pending_.emplace(id, Pending{std::move(reply), object, std::move(done), {}});
    timers_.after(replyDelayMs_, [this, id] {
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        Pending p = std::move(it->second);
        pending_.erase(it);
        p.done(p.reply, Answer{});
    });
}

// On success reply and done are moved out, so the caller must return; the Held signal carries the
// id, address, operation, path and value.
bool Device::held(Reply& reply, const void* object, const char* operation, const std::string& objectPath,
                  const Bytes& value, Done& done) {
    if (!holds_.count(operation)) return false;
    const auto id = adapter_.nextCall();
    pending_.emplace(id, Pending{std::move(reply), object, std::move(done), operation});
    announce(id, operation, objectPath, value);
    return true;
}

void Device::announce(std::uint32_t id, const char* operation, const std::string& objectPath, const Bytes& value) {
    adapter_.tree().emit(
        CONTROL_PATH, CONTROL, "Held",
        g_variant_new("(usso@ay)", id, model_.address.c_str(), operation, objectPath.c_str(), newBytes(value)));
}

std::optional<std::string> Device::heldOperation(std::uint32_t id) const {
    // heldConnect_ is zero when no connect is held, so id zero never matches it.
    if (id && id == heldConnect_ && connecting_) return "Connect";
    auto it = pending_.find(id);
    if (it == pending_.end() || it->second.operation.empty()) return std::nullopt;
    return it->second.operation;
}

void Device::answer(std::uint32_t id, const Answer& answer) {
    // A held connect ends here: a failure fails the attempt, otherwise the link comes up.
    if (id && id == heldConnect_ && connecting_) {
        heldConnect_ = 0;
        if (answer.failure) return std::exchange(connecting_, Reply()).fail(answer.failure->name, answer.failure->text);
        return linkUp();
    }
    auto it = pending_.find(id);
    // Unknown ids and timer-driven entries are ignored.
    if (it == pending_.end() || it->second.operation.empty()) return;
    Pending p = std::move(it->second);
    pending_.erase(it);
    p.done(p.reply, answer);
}

// Consumes the armed failure, so it applies to one call only.
std::optional<Failure> Device::takeFailure(Characteristic& c, const std::string& operation) {
    auto it = c.failNext.find(operation);
    if (it == c.failNext.end()) return std::nullopt;
    Failure f = std::move(it->second);
    c.failNext.erase(it);
    return f;
}

// Checks run in order (link, acquired socket, a write in progress, option types, offset), and the
// first that fails answers.
void Device::write(Characteristic& c, Call& call) {
    if (!linked_) return call.reply.fail(FAILED, "Not connected");
    if (c.acquiredFd >= 0) return call.reply.fail("org.bluez.Error.NotPermitted", "Write acquired");
    if (c.writing) return call.reply.fail("org.bluez.Error.InProgress", "In Progress");
    VariantPtr value = VariantPtr::adopt(g_variant_get_child_value(call.params, 0));
    VariantPtr options = VariantPtr::adopt(g_variant_get_child_value(call.params, 1));
    std::string type;
    // type, if given, must be a string naming request, command or reliable.
    if (VariantPtr t = option(options.get(), "type")) {
        if (!g_variant_is_of_type(t.get(), G_VARIANT_TYPE_STRING))
            return call.reply.fail("org.bluez.Error.InvalidArguments", "Invalid arguments in method call");
        type = g_variant_get_string(t.get(), nullptr);
        if (type != "request" && type != "command" && type != "reliable")
            return call.reply.fail("org.bluez.Error.InvalidArguments", "Invalid arguments in method call");
    }
    if (auto bad = badOffset(options.get())) return call.reply.fail(bad->name, bad->text);
    // Without a type BlueZ prefers a command when the characteristic allows one.
    if (type.empty()) type = c.has("write-without-response") ? "command" : "request";
    // A reliable write is handled as a plain request.
    if (type == "reliable") type = "request";
    Bytes data = bytesOf(value.get());
    Characteristic* target = &c;

    if (type == "command") {
        // A command carries at most MTU - 3 = 20 bytes; longer ones fail at once.
        if (data.size() > MTU - 3u) return call.reply.fail(FAILED, "Failed to initiate write");
        // Answered once queued; the device gets it afterwards.
        Done done = [this, target, data](Reply& reply, const Answer& answer) {
            if (answer.failure) return reply.fail(answer.failure->name, answer.failure->text);
            reply.ok();
            if (target->has("write-without-response"))
                for (auto& n : deliver(*target, "command", data)) send(n.uuid, n.value);
        };
        // Only a characteristic allowing commands can have its command held; without the flag a
        // command is still answered but never delivered.
        if (c.has("write-without-response") && held(call.reply, target, "WriteValue", pathOf(c), data, done)) return;
        // An armed write failure replaces the success; otherwise the command completes at once,
        // without later's delay.
        if (auto failure = takeFailure(c, "write")) return call.reply.fail(failure->name, failure->text);
        return done(call.reply, Answer{});
    }
    // writing blocks another request until done runs, however the call ends.
    c.writing = true;
    // What the flags forbid is refused as usual, never held.
    const bool holding = c.has("write") && holds_.count("WriteValue") != 0;
    // While holding, an armed failure stays for a later write and the test's answer decides.
    auto failure = holding ? std::nullopt : takeFailure(c, "write");
    // Inside done the test's failure comes first, then the armed failure, then the write flag.
    Done done = [this, target, data, failure](Reply& reply, const Answer& answer) {
        target->writing = false;
        if (answer.failure) return reply.fail(answer.failure->name, answer.failure->text);
        if (failure) return reply.fail(failure->name, failure->text);
        if (!target->has("write")) return reply.fail("org.bluez.Error.NotPermitted", "Write not permitted");
        // The device acts on the write before its response reaches the central.
        std::vector<Notification> out = deliver(*target, "request", data);
        // Without a behaviour Value follows the write; with one, Value changes only through
        // notifications.
        if (!peripheral_) adapter_.tree().update(pathOf(*target), CHARACTERISTIC, {{"Value", bytes(data)}});
        reply.ok();
        for (auto& n : out) send(n.uuid, n.value);
    };
    if (holding && held(call.reply, target, "WriteValue", pathOf(c), data, done)) return;
    later(std::move(call.reply), target, std::move(done));
}

// Each delivered write is logged and resets the idle clock. A behaviour's description is compared
// before and after, and printed only when the write changed it.
std::vector<Notification> Device::deliver(Characteristic& c, const std::string& type, const Bytes& value) {
    c.log.push_back({type, value});
    lastWrite_ = monotonicMs();
    // A device without behaviour keeps what it was sent, for the next read.
    if (!peripheral_) {
        c.value = value;
        return {};
    }
    const std::string before = peripheral_->describe(false);
    std::vector<Notification> out = peripheral_->written(c.model.uuid, value);
    if (peripheral_->describe(false) != before) print(peripheral_->describe(adapter_.settings().colour));
    return out;
}

// The characteristic is found by UUID, so the first one with that UUID receives the value.
void Device::send(const std::string& uuid, const Bytes& value) {
    Characteristic* c = find(uuid);
    // Nothing goes out before the central enabled notifications on this link.
    if (!c || !linked_ || !c->notifying || c->sessions.empty() || !c->exported) return;
    c->value = value;
    adapter_.tree().update(pathOf(*c), CHARACTERISTIC, {{"Value", bytes(value)}});
}

void Device::read(Characteristic& c, Call& call) {
    if (!linked_) return call.reply.fail(FAILED, "Not connected");
    if (!c.has("read")) return call.reply.fail("org.bluez.Error.NotPermitted", "Read not permitted");
    Characteristic* target = &c;
    Done done = [this, target](Reply& reply, const Answer& answer) {
        if (answer.failure) return reply.fail(answer.failure->name, answer.failure->text);
        // An answer's bytes win, else the stored value, else empty bytes; the result becomes the
        // new Value.
        Bytes v = answer.value ? *answer.value : target->value.value_or(Bytes{});
        target->value = v;
        adapter_.tree().update(pathOf(*target), CHARACTERISTIC, {{"Value", bytes(v)}});
        reply.ok(g_variant_new("(@ay)", newBytes(v)));
    };
    if (held(call.reply, target, "ReadValue", pathOf(c), {}, done)) return;
    // A held read is answered by the test, so an armed read failure applies only to reads that are
    // not held.
    if (auto failure = takeFailure(c, "read"))
        done = [failure](Reply& reply, const Answer&) { reply.fail(failure->name, failure->text); };
    later(std::move(call.reply), target, std::move(done));
}

void Device::startNotify(Characteristic& c, Call& call) {
    const std::string client = call.sender;
    // Sessions are per sender: a client with a session succeeds again, one still starting gets
    // InProgress.
    if (c.sessions.count(client)) return call.reply.ok();
    if (c.starting.count(client)) return call.reply.fail("org.bluez.Error.InProgress", "In Progress");
    if (!c.has("notify") && !c.has("indicate"))
        return call.reply.fail("org.bluez.Error.NotSupported", NOT_SUPPORTED_TEXT);
    if (!linked_) {
        // BlueZ accepts the session now and enables it on the next connection.
        if (auto failure = takeFailure(c, "notify")) return call.reply.fail(failure->name, failure->text);
        c.sessions.insert(client);
        return call.reply.ok();
    }
    // The client counts as starting until done runs, which blocks parallel starts and lets
    // clientGone drop it.
    c.starting.insert(client);
    Characteristic* target = &c;
    Done done = [this, target, client](Reply& reply, const Answer& answer) {
        target->starting.erase(client);
        if (answer.failure) return reply.fail(answer.failure->name, answer.failure->text);
        target->sessions.insert(client);
        // Notifying is raised once, by the first session.
        if (!target->notifying) {
            target->notifying = true;
            adapter_.tree().update(pathOf(*target), CHARACTERISTIC, {{"Notifying", boolean(true)}});
        }
        reply.ok();
    };
    if (held(call.reply, target, "StartNotify", pathOf(c), {}, done)) return;
    // An armed failure replaces done, clearing the starting mark and failing without a session.
    if (auto failure = takeFailure(c, "notify"))
        done = [target, client, failure](Reply& reply, const Answer&) {
            target->starting.erase(client);
            reply.fail(failure->name, failure->text);
        };
    later(std::move(call.reply), target, std::move(done));
}

// Fails when the sender had no session; Notifying goes false with the last session.
void Device::stopNotify(Characteristic& c, Call& call) {
    if (!c.sessions.erase(call.sender)) return call.reply.fail(FAILED, "No notify session started");
    if (c.sessions.empty() && c.notifying) {
        c.notifying = false;
        adapter_.tree().update(pathOf(c), CHARACTERISTIC, {{"Notifying", boolean(false)}});
    }
    call.reply.ok();
}

// Descriptors: BlueZ knows nothing of their permissions; the device answers.

void Device::onDescriptorCall(Descriptor& d, Call& call) {
    if (call.method == "ReadValue") return readDescriptor(d, call);
    if (call.method == "WriteValue") return writeDescriptor(d, call);
    call.reply.fail("org.bluez.Error.NotSupported", NOT_SUPPORTED_TEXT);
}

// Permission is checked inside done, after the delay; only a readable descriptor's read can be
// held.
void Device::readDescriptor(Descriptor& d, Call& call) {
    if (!linked_) return call.reply.fail(FAILED, "Not connected");
    Descriptor* target = &d;
    Done done = [this, target](Reply& reply, const Answer& answer) {
        if (answer.failure) return reply.fail(answer.failure->name, answer.failure->text);
        if (!target->has("read")) return reply.fail("org.bluez.Error.NotPermitted", "Read not permitted");
        Bytes v = answer.value ? *answer.value : target->value;
        // Unless the test answered with bytes, the client configuration reads from its owner: 01
        // 00 while notifying with notify, 02 00 with indicate only, 00 00 otherwise.
        if (target->configuration() && !answer.value) {
            const Characteristic& c = *target->owner;
            v = {std::uint8_t(c.notifying ? (c.has("notify") ? 0x01 : 0x02) : 0x00), 0x00};
        }
        target->value = v;
        adapter_.tree().update(pathOf(*target), DESCRIPTOR, {{"Value", bytes(v)}});
        reply.ok(g_variant_new("(@ay)", newBytes(v)));
    };
    if (d.has("read") && held(call.reply, target, "ReadValue", pathOf(d), {}, done)) return;
    later(std::move(call.reply), target, std::move(done));
}

void Device::writeDescriptor(Descriptor& d, Call& call) {
    if (!linked_) return call.reply.fail(FAILED, "Not connected");
    // StartNotify and StopNotify are the way to the client configuration.
    if (d.configuration()) return call.reply.fail("org.bluez.Error.NotPermitted", "Write not permitted");
    if (d.writing) return call.reply.fail("org.bluez.Error.InProgress", "In Progress");
    VariantPtr value = VariantPtr::adopt(g_variant_get_child_value(call.params, 0));
    VariantPtr options = VariantPtr::adopt(g_variant_get_child_value(call.params, 1));
    // The offset check matches write; no type option is read.
    if (auto bad = badOffset(options.get())) return call.reply.fail(bad->name, bad->text);
    Bytes data = bytesOf(value.get());
    d.writing = true;
    Descriptor* target = &d;
    Done done = [this, target, data](Reply& reply, const Answer& answer) {
        target->writing = false;
        if (answer.failure) return reply.fail(answer.failure->name, answer.failure->text);
        if (!target->has("write")) return reply.fail("org.bluez.Error.NotPermitted", "Write not permitted");
        target->value = data;
        adapter_.tree().update(pathOf(*target), DESCRIPTOR, {{"Value", bytes(data)}});
        reply.ok();
    };
    // Only writable descriptors are held; others fail in done after the reply delay.
    if (d.has("write") && held(call.reply, target, "WriteValue", pathOf(d), data, done)) return;
    later(std::move(call.reply), target, std::move(done));
}

// Run after resolve: each characteristic with sessions but Notifying false, such as sessions
// accepted while unlinked, turns Notifying true.
void Device::armNotifications() {
    for (auto* c : characteristics())
        if (!c->sessions.empty() && !c->notifying) {
            c->notifying = true;
            adapter_.tree().update(pathOf(*c), CHARACTERISTIC, {{"Notifying", boolean(true)}});
        }
}

// Hands the caller one end of a nonblocking seqpacket socket pair for write commands; the other
// end stays in acquiredFd and is watched on the main loop.
void Device::acquireWrite(Characteristic& c, Call& call) {
    if (!linked_) return call.reply.fail(FAILED, "Not connected");
    if (c.acquiredFd >= 0) return call.reply.fail("org.bluez.Error.NotPermitted", "Write acquired");
    if (!c.has("write-without-response")) return call.reply.fail("org.bluez.Error.NotSupported", NOT_SUPPORTED_TEXT);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        return call.reply.fail(FAILED, "Operation failed");
    c.acquiredFd = ends[0];
    Characteristic* target = &c;
    // One datagram is one write command, as bluetoothd reads them.
    auto onData = [](gint fd, GIOCondition condition, gpointer data) -> gboolean {
        // The watch data pairs the device and the characteristic; the destroy notify frees it when
        // the source is removed.
        auto* self = static_cast<std::pair<Device*, Characteristic*>*>(data);
        Device* device = self->first;
        Characteristic* ch = self->second;
        std::uint8_t buffer[512];
        bool any = false;
        // Drains every queued datagram of up to 512 bytes; recv returns -1 once the nonblocking
        // socket is empty and 0 when the peer closed.
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            any = true;
            for (auto& note : device->deliver(*ch, "command", Bytes(buffer, buffer + n)))
                device->send(note.uuid, note.value);
            if (ch->acquiredFd != fd) return G_SOURCE_REMOVE;  // the link went meanwhile
        }
        // A hangup or error with no data means the caller closed its end; acquiredWatch is cleared
        // first so release does not remove the source that is running.
        if (!any && (condition & (G_IO_HUP | G_IO_ERR))) {
            ch->acquiredWatch = 0;  // this source ends by returning
            device->release(*ch);
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    };
    c.acquiredWatch =
        g_unix_fd_add_full(G_PRIORITY_DEFAULT, ends[0], GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onData,
                           new std::pair<Device*, Characteristic*>(this, target),
                           [](gpointer data) { delete static_cast<std::pair<Device*, Characteristic*>*>(data); });
    adapter_.tree().update(pathOf(c), CHARACTERISTIC, {{"WriteAcquired", boolean(true)}});
    // The h value 0 indexes the single attached fd, ends[1]; MTU goes out as the write size.
    call.reply.okWithFd(g_variant_new("(hq)", 0, MTU), ends[1]);
}

// The watch is removed before the close, so no callback sees a closed fd; WriteAcquired then goes
// false.
void Device::release(Characteristic& c) {
    if (c.acquiredFd < 0) return;
    if (c.acquiredWatch) g_source_remove(c.acquiredWatch);
    c.acquiredWatch = 0;
    close(c.acquiredFd);
    c.acquiredFd = -1;
    adapter_.tree().update(pathOf(c), CHARACTERISTIC, {{"WriteAcquired", boolean(false)}});
}

// Switches -----------------------------------------------------------------

Device::Characteristic* Device::find(const std::string& uuid) {
    // UUIDs compare without regard to case; the first match in table order wins.
    for (auto* c : characteristics())
        if (g_ascii_strcasecmp(c->model.uuid.c_str(), uuid.c_str()) == 0) return c;
    return nullptr;
}

bool Device::failNext(const std::string& uuid, const std::string& operation, Failure failure) {
    Characteristic* c = find(uuid);
    if (!c) return false;
    // A second FailNext for the same operation replaces the first.
    c->failNext[operation] = std::move(failure);
    return true;
}

// Returns true whenever the UUID exists, even when send drops the value because notifications are
// off.
bool Device::notify(const std::string& uuid, const Bytes& value) {
    if (!find(uuid)) return false;
    send(uuid, value);
    return true;
}

// The returned pointer stays valid until the characteristic is removed.
const std::vector<Written>* Device::writes(const std::string& uuid) const {
    for (auto* c : characteristics())
        if (g_ascii_strcasecmp(c->model.uuid.c_str(), uuid.c_str()) == 0) return &c->log;
    return nullptr;
}

void Device::clearWrites() {
    for (auto* c : characteristics()) c->log.clear();
}

}  // namespace bluezsim
