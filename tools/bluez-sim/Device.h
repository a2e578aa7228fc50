#pragma once
// One simulated remote device as BlueZ shows it: its Device1 object (made on
// the first advertisement the adapter hears, or from storage), its link, and
// its GATT objects, which stay exported after a disconnection as with BlueZ's
// default GATT cache.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DeviceModel.h"
#include "Glib.h"
#include "ObjectTree.h"

namespace bluezsim {

class Adapter;

// A BlueZ error: name and text.
struct Failure {
    std::string name;
    std::string text;
};

// One write as the device received it: "request" or "command", and the bytes.
struct Written {
    std::string type;
    Bytes value;
};

// How a test answers a call it held: an error, or success (with the bytes a
// held read returns; none: the stored value).
struct Answer {
    std::optional<Failure> failure;
    std::optional<Bytes> value;
};

class Device {
public:
    Device(Adapter& adapter, DeviceModel model);
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device();

    const DeviceModel& model() const { return model_; }
    const std::string& address() const { return model_.address; }
    std::string path() const;
    bool exported() const { return exported_; }
    bool temporary() const { return temporary_; }
    bool linked() const { return linked_; }
    bool busy() const { return linked_ || static_cast<bool>(connecting_); }

    // Radio: whether the device advertises now, and when it next will.
    bool advertising() const;
    void setInRange(bool on) { inRange_ = on; }
    std::int64_t due = 0;         // monotonic ms of its next advertisement
    std::int64_t lastSeen = 0;    // monotonic ms of the last one the adapter reported
    unsigned advertisements = 0;  // sent while the adapter listened, reported or not

    // One advertisement that passed the discovery filter.
    void report(bool filtered, bool duplicates);
    // Discovery stopped: RSSI and TxPower are no longer known.
    void forgetRssi();
    // Known from storage: an object without advertisement data.
    void exportStored();
    // The object and its GATT objects go (removal, adapter gone).
    void unexport();

    // The link goes down from the remote side (out of range, the strip's own choice).
    void dropLink();
    // The adapter powers off: the link and any attempt end.
    void adapterOff();
    void clientGone(const std::string& client);

    // Switches for tests.
    void refuseConnections(std::optional<Failure> failure) { refuse_ = std::move(failure); }
    void delayConnections(unsigned ms) { connectDelayMs_ = ms; }
    void delayReplies(unsigned ms) { replyDelayMs_ = ms; }
    // ServicesResolved turns true before the GATT objects are exported, as
    // BlueZ has been seen doing after an aborted attempt.
    void resolveEarly(bool on) { resolveEarly_ = on; }
    bool failNext(const std::string& uuid, const std::string& operation, Failure failure);
    // The device's GATT objects go, as when BlueZ replaces a changed table:
    // services before their characteristics, or the other way round. Replies
    // still owed come as they would; the next link exports the table again.
    bool removeGatt(bool servicesFirst);
    bool notify(const std::string& uuid, const Bytes& value);  // false: no such characteristic
    const std::vector<Written>* writes(const std::string& uuid) const;
    void clearWrites();
    Peripheral* peripheral() const { return peripheral_.get(); }

    // The GATT table grown at run time. Each returns the new object's path,
    // or an empty one with `error` set. Objects added while the services are
    // resolved appear at once, as after a service-changed indication; else
    // with the next resolution. Removals take the objects away at once.
    std::string addService(const std::string& uuid, bool primary, std::string& error);
    std::string addCharacteristic(const std::string& servicePath, const std::string& uuid,
                                  std::vector<std::string> flags, Bytes value, std::string& error);
    std::string addDescriptor(const std::string& characteristicPath, const std::string& uuid,
                              std::vector<std::string> flags, Bytes value, std::string& error);
    // `kind` is "service", "characteristic" or "descriptor"; false: no such object.
    bool removeAttribute(const std::string& objectPath, const std::string& kind);

    // Calls of these operations ("Connect", "ReadValue", "WriteValue",
    // "StartNotify") that reach the device wait for a test's answer; each is
    // announced with the control interface's Held signal. What BlueZ answers
    // itself (not connected, forbidden by the flags) is not held.
    void hold(std::set<std::string> operations) { holds_ = std::move(operations); }
    // The operation of the call held under `id`, if this device holds it.
    std::optional<std::string> heldOperation(std::uint32_t id) const;
    void answer(std::uint32_t id, const Answer& answer);

private:
    struct Service;
    struct Characteristic;
    struct Descriptor {
        std::string uuid;
        std::uint16_t handle;
        std::vector<std::string> flags;
        Bytes value;
        Characteristic* owner;
        bool exported = false;
        bool writing = false;  // a write waits for its response
        bool has(const char* flag) const;
        bool configuration() const;  // the client configuration, which BlueZ writes itself
    };
    struct Characteristic {
        CharacteristicModel model;
        Service* service = nullptr;
        std::optional<Bytes> value;
        std::set<std::string> sessions;  // clients with a notify session
        std::set<std::string> starting;  // clients whose StartNotify waits
        bool exported = false;
        bool notifying = false;
        bool writing = false;  // a write request waits for its response
        std::vector<Written> log;
        std::map<std::string, Failure> failNext;  // by operation
        int acquiredFd = -1;
        guint acquiredWatch = 0;
        std::vector<std::unique_ptr<Descriptor>> descriptors;  // in handle order
        bool has(const char* flag) const;
    };
    struct Service {
        std::string uuid;
        std::uint16_t handle;
        bool primary = true;
        bool exported = false;
        std::vector<std::unique_ptr<Characteristic>> characteristics;  // in handle order
    };
    using Done = std::function<void(Reply&, const Answer&)>;
    struct Pending {
        Reply reply;
        const void* object;  // the characteristic or descriptor it concerns
        Done done;
        std::string operation;  // held: what the test answers; empty: answered after the delay
    };

    std::vector<Interface> deviceInterfaces(bool withAdvertisement);
    void onDeviceCall(Call& call);
    void onCharacteristicCall(Characteristic& c, Call& call);
    void onDescriptorCall(Descriptor& d, Call& call);
    void connect(Call& call);
    void disconnect(Call& call);
    void linkUp();
    void resolved();
    void linkDown();
    // Exports what is not exported yet, parents first.
    void exportGatt();
    void exportService(Service& s);
    void exportCharacteristic(Characteristic& c);
    void exportDescriptor(Descriptor& d);
    std::string pathOf(const Service& s) const;
    std::string pathOf(const Characteristic& c) const;
    std::string pathOf(const Descriptor& d) const;
    std::vector<Characteristic*> characteristics() const;
    Characteristic& addCharacteristic(Service& s, CharacteristicModel model);
    Descriptor& addDescriptor(Characteristic& c, const std::string& uuid, std::vector<std::string> flags, Bytes value,
                              std::uint16_t handle);
    // Whatever the device owes about an object that goes is answered as a failure.
    void dropPending(const void* object);
    void removeCharacteristic(Characteristic& c);
    void unexportObject(const std::string& objectPath);
    // Once resolved, Device1's UUIDs are the GATT services, the hidden ones included.
    void updateGattUuids();
    void readDescriptor(Descriptor& d, Call& call);
    void writeDescriptor(Descriptor& d, Call& call);
    void write(Characteristic& c, Call& call);
    void read(Characteristic& c, Call& call);
    void startNotify(Characteristic& c, Call& call);
    void stopNotify(Characteristic& c, Call& call);
    void acquireWrite(Characteristic& c, Call& call);
    void release(Characteristic& c);
    // The device receives a write; returns what it sends back.
    std::vector<Notification> deliver(Characteristic& c, const std::string& type, const Bytes& value);
    void send(const std::string& uuid, const Bytes& value);
    void armNotifications();
    // Answers a GATT request after the reply delay, unless the link goes first.
    void later(Reply reply, const void* object, Done done);
    // Holds it for a test instead when `operation` is held; false when not.
    bool held(Reply& reply, const void* object, const char* operation, const std::string& objectPath,
              const Bytes& value, Done& done);
    void announce(std::uint32_t id, const char* operation, const std::string& objectPath, const Bytes& value);
    std::optional<Failure> takeFailure(Characteristic& c, const std::string& operation);
    Characteristic* find(const std::string& uuid);
    std::string displayName() const;
    void print(const std::string& line) const;
    void idleCheck();

    Adapter& adapter_;
    DeviceModel model_;
    std::unique_ptr<Peripheral> peripheral_;
    std::vector<std::unique_ptr<Service>> services_;  // the live table, in handle order
    std::uint32_t nextHandle_ = 1;                    // the first handle no object uses
    std::vector<std::string> gattPaths_;              // exported GATT objects, parents first
    std::set<std::string> uuids_;                     // the Device1 UUIDs
    bool exported_ = false;
    bool temporary_ = true;
    bool inRange_ = true;
    bool linked_ = false;
    bool servicesResolved_ = false;
    Reply connecting_;
    std::vector<Reply> disconnecting_;
    std::uint64_t attempt_ = 0;  // tells a stale link timer from the current one
    std::optional<Failure> refuse_;
    unsigned connectDelayMs_ = 0;
    unsigned replyDelayMs_ = 0;
    bool resolveEarly_ = false;
    unsigned reports_ = 0;
    std::optional<std::int16_t> lastRssi_;
    std::int64_t lastWrite_ = 0;
    std::map<std::uint32_t, Pending> pending_;  // by id, unique across devices
    std::set<std::string> holds_;
    std::uint32_t heldConnect_ = 0;  // the id of a held Connect
    Ticker idle_;
    Timers timers_;
};

}  // namespace bluezsim
