// Characteristic writes and reads, notification changes, value events, and
// descriptors.

#include "AdapterWords.h"
#include "Bluetooth.h"
#include "MessageFields.h"

namespace orvane {

using nlohmann::json;

// Turns page requests into GATT operations on a linked device and matches the stack's
// confirmations back to the requests. write, read and the descriptor operations go through submit.
// submit sends an operation at once or queues it in unsent to keep the page's order and to wait
// for room for writes without response. isReadyToSendWriteWithoutResponse drains that queue. An
// operation that expects an answer is first recorded by await in a per-device, per-attribute
// queue. confirm takes the oldest request from that queue and replies or fails. notify and
// descriptors skip unsent and await directly. didUpdateValue forwards pushed values as "value"
// events.
void Bluetooth::write(const json& message, Request req) {
    const auto found = characteristic(message);
    if (!found) return fail(req, words::gattDisconnected);
    auto bytes = fromHex(textField(message, "data"));
    if (!bytes) return fail(req, words::badData);
    const auto& [peripheral, target] = *found;
    // A missing or false response flag means a write without response.
    const Kind kind = flagField(message, "response") ? Kind::writeWithResponse : Kind::writeWithoutResponse;
    submit(*peripheral,
           {.kind = kind, .characteristic = target, .descriptor = nullptr, .bytes = std::move(*bytes), .req = req});
}

void Bluetooth::read(const json& message, Request req) {
    const auto found = characteristic(message);
    if (!found) return fail(req, words::gattDisconnected);
    const auto& [peripheral, target] = *found;
    submit(*peripheral, {.kind = Kind::read, .characteristic = target, .descriptor = nullptr, .bytes = {}, .req = req});
}

void Bluetooth::readDescriptor(const json& message, Request req) {
    const auto found = descriptor(message);
    if (!found) return fail(req, words::gattDisconnected);
    const auto& [peripheral, target] = *found;
    submit(*peripheral,
           {.kind = Kind::readDescriptor, .characteristic = nullptr, .descriptor = target, .bytes = {}, .req = req});
}

void Bluetooth::writeDescriptor(const json& message, Request req) {
    const auto found = descriptor(message);
    if (!found) return fail(req, words::gattDisconnected);
    auto bytes = fromHex(textField(message, "data"));
    if (!bytes) return fail(req, words::badData);
    const auto& [peripheral, target] = *found;
    submit(*peripheral, {.kind = Kind::writeDescriptor,
                         .characteristic = nullptr,
                         .descriptor = target,
                         .bytes = std::move(*bytes),
                         .req = req});
}

void Bluetooth::submit(Peripheral& peripheral, Unsent operation) {
    // Nothing overtakes an operation already queued for the device, so that
    // the device gets them in the page's order ("colour", then "off"); and a
    // write without response is never handed over while the stack cannot take it.
    const Uuid u = peripheral.identifier();
    const auto queued = unsent.find(u);
    const bool behindOthers = queued != unsent.end() && !queued->second.empty();
    // Once one operation waits, every later one waits behind it, whatever its kind. Example: a
    // queued write without response makes a following read queue too.
    if (behindOthers || (operation.kind == Kind::writeWithoutResponse && !peripheral.canSendWriteWithoutResponse())) {
        unsent[u].push_back(std::move(operation));
        return;
    }
    handOver(peripheral, operation);
}

void Bluetooth::handOver(Peripheral& peripheral, Unsent& operation) {
    const Uuid u = peripheral.identifier();
    switch (operation.kind) {
    case Kind::writeWithoutResponse:
        peripheral.writeValue(operation.bytes, operation.characteristic, WriteType::withoutResponse);
        // A write without response is answered with an empty object as soon as it is handed over;
        // the stack sends no confirmation that could report an error.
        return reply(operation.req, json::object());
    case Kind::writeWithResponse:
        // The request is recorded before the stack is called, so the queue entry is there whenever
        // the confirmation arrives.
        await(writesWaiting, u, operation.characteristic, operation.req);
        return peripheral.writeValue(operation.bytes, operation.characteristic, WriteType::withResponse);
    case Kind::read:
        await(readsWaiting, u, operation.characteristic, operation.req);
        return peripheral.readValue(operation.characteristic);
    case Kind::readDescriptor:
        await(descriptorReadsWaiting, u, operation.descriptor, operation.req);
        return peripheral.readDescriptor(operation.descriptor);
    case Kind::writeDescriptor:
        await(descriptorWritesWaiting, u, operation.descriptor, operation.req);
        return peripheral.writeDescriptor(operation.bytes, operation.descriptor);
    }
}

void Bluetooth::await(Waiting& waiting, const Uuid& device, std::shared_ptr<const void> attribute, Request req) {
    // The raw pointer is the key. Holding the shared_ptr in the entry keeps the attribute alive,
    // so its address cannot be reused by another attribute while requests wait. Only the first
    // holder is stored.
    auto& entry = waiting[device][attribute.get()];
    if (!entry.attribute) entry.attribute = std::move(attribute);
    entry.reqs.push_back(req);
}

void Bluetooth::notify(const json& message, Request req) {
    const auto found = characteristic(message);
    if (!found) return fail(req, words::gattDisconnected);
    const auto& [peripheral, target] = *found;
    // notify is not queued behind unsent operations; it goes to the stack at once.
    await(notifyWaiting, peripheral->identifier(), target, req);
    peripheral->setNotifyValue(flagField(message, "on"), target);
}

void Bluetooth::descriptors(const json& message, Request req) {
    const auto found = characteristic(message);
    if (!found) return fail(req, words::gattDisconnected);
    const auto& [peripheral, target] = *found;
    await(descriptorsWaiting, peripheral->identifier(), target, req);
    peripheral->discoverDescriptors(target);
}

void Bluetooth::isReadyToSendWriteWithoutResponse(Peripheral& peripheral) {
    const Uuid u = peripheral.identifier();
    for (;;) {
        const auto queued = unsent.find(u);
        if (queued == unsent.end()) return;
        if (queued->second.empty()) {
            unsent.erase(queued);
            return;
        }
        // Only a write without response needs room for writes without response.
        const bool needsRoom = queued->second.front().kind == Kind::writeWithoutResponse;
        // A read or a write with response at the head is handed over without waiting for room. The
        // loop then goes on, so several operations can leave in one callback.
        if (needsRoom && !peripheral.canSendWriteWithoutResponse()) return;  // the next ready callback resumes
        Unsent next = std::move(queued->second.front());
        queued->second.pop_front();
        handOver(peripheral, next);
    }
}

void Bluetooth::didWriteValue(Peripheral& peripheral, Characteristic& characteristic,
                              const std::optional<BluetoothError>& error) {
    confirm(writesWaiting, peripheral, &characteristic, error);
}

void Bluetooth::didUpdateNotificationState(Peripheral& peripheral, Characteristic& characteristic,
                                           const std::optional<BluetoothError>& error) {
    confirm(notifyWaiting, peripheral, &characteristic, error);
}

void Bluetooth::didReadValue(Peripheral& peripheral, Characteristic& characteristic, const Bytes& value,
                             const std::optional<BluetoothError>& error) {
    confirm(readsWaiting, peripheral, &characteristic, error, {{"data", hex(value)}});
}

void Bluetooth::didDiscoverDescriptors(Peripheral& peripheral, Characteristic& characteristic,
                                       const std::optional<BluetoothError>& error) {
    json uuids = json::array();
    if (!error)
        for (const auto& found : characteristic.descriptors()) uuids.push_back(full(found->uuid()));
    confirm(descriptorsWaiting, peripheral, &characteristic, error, {{"descriptors", std::move(uuids)}});
}

void Bluetooth::didReadDescriptor(Peripheral& peripheral, Descriptor& descriptor, const Bytes& value,
                                  const std::optional<BluetoothError>& error) {
    confirm(descriptorReadsWaiting, peripheral, &descriptor, error, {{"data", hex(value)}});
}

void Bluetooth::didWriteDescriptor(Peripheral& peripheral, Descriptor& descriptor,
                                   const std::optional<BluetoothError>& error) {
    confirm(descriptorWritesWaiting, peripheral, &descriptor, error);
}

void Bluetooth::confirm(Waiting& waiting, Peripheral& peripheral, const void* attribute,
                        const std::optional<BluetoothError>& error, json fields) {
    // Matched by attribute and arrival order: the stack confirms in call order.
    const auto device = waiting.find(peripheral.identifier());
    if (device == waiting.end()) return;
    const auto entry = device->second.find(attribute);
    // A confirmation with no waiting request, for example after dropped has cleared the tables, is
    // ignored.
    if (entry == device->second.end() || entry->second.reqs.empty()) return;
    const Request req = entry->second.reqs.front();
    entry->second.reqs.pop_front();
    // Emptied entries go, so that a long link does not collect them.
    if (entry->second.reqs.empty()) device->second.erase(entry);
    if (device->second.empty()) waiting.erase(device);
    if (error) fail(req, failureText(error->kind));
    else reply(req, std::move(fields));
}

void Bluetooth::didUpdateValue(Peripheral& peripheral, Characteristic& characteristic,
                               const std::optional<BluetoothError>& error) {
    if (error) return;
    const Uuid u = peripheral.identifier();
    // Values for a device that is no longer linked are dropped, as are values with no value or no
    // owning service.
    if (!linked.contains(u)) return;
    const auto value = characteristic.value();
    const auto service = characteristic.service();
    if (!value || !service || !send) return;
    emit({{"t", "value"},
          {"id", u.text()},
          {"svc", full(service->uuid())},
          {"chr", full(characteristic.uuid())},
          {"data", hex(*value)}});
}

}  // namespace orvane
