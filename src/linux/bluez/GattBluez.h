#pragma once
// A GATT service, characteristic and descriptor as BlueZ exports them
// (GattService1, GattCharacteristic1 and GattDescriptor1 objects). One object per BlueZ object path for as long
// as that object exists, so the bridge can keep and compare the pointers.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Peripheral.h"

namespace orvane {

class ServiceBluez final : public Service {
public:
    ServiceBluez(std::string path, GattUuid uuid) : path_(std::move(path)), uuid_(std::move(uuid)) {}

    GattUuid uuid() const override { return uuid_; }
    const std::vector<std::shared_ptr<Characteristic>>& characteristics() const override { return found_; }

    const std::string& path() const { return path_; }
    void setCharacteristics(std::vector<std::shared_ptr<Characteristic>> found) { found_ = std::move(found); }

private:
    std::string path_;
    GattUuid uuid_;
    std::vector<std::shared_ptr<Characteristic>> found_;
};

class CharacteristicBluez;

class DescriptorBluez final : public Descriptor {
public:
    DescriptorBluez(std::string path, GattUuid uuid, std::weak_ptr<CharacteristicBluez> characteristic)
        : path_(std::move(path)), uuid_(std::move(uuid)), characteristic_(std::move(characteristic)) {}

    GattUuid uuid() const override { return uuid_; }
    std::shared_ptr<Characteristic> characteristic() const override;
    std::optional<Bytes> value() const override { return value_; }

    const std::string& path() const { return path_; }
    // BlueZ removed the characteristic object: the two are no longer linked.
    void detach() { characteristic_.reset(); }
    bool belongsTo(const CharacteristicBluez* characteristic) const;
    void setValue(Bytes value) { value_ = std::move(value); }

    // The peripheral's books on the current link: reads and writes in call
    // order, the front one sent when `sent`. One at a time: BlueZ refuses a
    // second write while one is pending, and merges reads.
    struct Operation {
        bool write = false;
        Bytes value;
    };
    std::deque<Operation> operations;
    bool sent = false;

private:
    std::string path_;
    GattUuid uuid_;
    std::weak_ptr<CharacteristicBluez> characteristic_;
    std::optional<Bytes> value_;
};

class CharacteristicBluez final : public Characteristic {
public:
    CharacteristicBluez(std::string path, GattUuid uuid, std::uint32_t properties, std::weak_ptr<ServiceBluez> service)
        : path_(std::move(path)), uuid_(std::move(uuid)), properties_(properties), service_(std::move(service)) {}

    GattUuid uuid() const override { return uuid_; }
    std::uint32_t properties() const override { return properties_; }
    std::shared_ptr<Service> service() const override { return service_.lock(); }
    std::optional<Bytes> value() const override { return value_; }
    const std::vector<std::shared_ptr<Descriptor>>& descriptors() const override { return descriptors_; }

    const std::string& path() const { return path_; }
    // BlueZ removed the service object: the two are no longer linked.
    void detach() { service_.reset(); }
    void setValue(Bytes value) { value_ = std::move(value); }
    void setDescriptors(std::vector<std::shared_ptr<Descriptor>> found) { descriptors_ = std::move(found); }

    // The peripheral's books for this characteristic on the current link.
    enum class Kind { command, request, read };
    struct Operation {
        Kind kind;
        Bytes value;  // what a write sends
    };
    // Writes and reads not yet sent to BlueZ, in call order.
    std::deque<Operation> queued;
    // Sent and not yet answered. BlueZ refuses any write while a request is
    // unanswered ("In Progress"), but answers a command once it has queued
    // it: commands go out back to back; a request or a read waits for the
    // one before, and what follows it waits for its answer (a command would
    // otherwise reach the device before it).
    bool requestSent = false;
    bool readSent = false;
    int commandsSent = 0;
    // Value changes that came while a read was out: BlueZ reports the read's
    // own value as one, just before it answers the read.
    std::vector<Bytes> heldValues;
    // Notification changes in call order; the front one is in flight.
    std::deque<bool> notifyChanges;
    bool changingNotify = false;
    // Our notify session is on (or being started) on this link.
    bool notifying = false;
    // StartNotify was sent on this link, so a session may exist at BlueZ.
    bool mayHaveSession = false;

private:
    std::string path_;
    GattUuid uuid_;
    std::uint32_t properties_;
    std::weak_ptr<ServiceBluez> service_;
    std::optional<Bytes> value_;
    std::vector<std::shared_ptr<Descriptor>> descriptors_;
};

inline std::shared_ptr<Characteristic> DescriptorBluez::characteristic() const { return characteristic_.lock(); }

inline bool DescriptorBluez::belongsTo(const CharacteristicBluez* characteristic) const {
    return characteristic_.lock().get() == characteristic;
}

}  // namespace orvane
