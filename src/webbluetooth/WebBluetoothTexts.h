/*
 * Holds the fixed messages that Web Bluetooth's native side puts in its refusals, each sent next
 * to a DOMException name. It also declares bridgeRefusal, which turns one of the bridge's failure
 * texts into such a pair. The GATT handler picks a message for each check it makes, such as UUID
 * form, blocklist, permission, missing attribute, or bad or long value, while bridgeRefusal picks
 * one for failures the bridge reports.
 */
#pragma once
// What Web Bluetooth's native side answers the page with. Pages and their
// tests match on these words, so they follow the wording of the most widely
// used browser where it has one, and are never translated.

#include <string_view>
#include <utility>

namespace orvane::texts {

inline constexpr std::string_view noGesture = "Must be handling a user gesture to show a permission request.";
inline constexpr std::string_view chooserOpen = "A device chooser is already open for this page.";
inline constexpr std::string_view noChooser = "No device chooser is available.";
inline constexpr std::string_view cancelled = "User cancelled the requestDevice() chooser.";
inline constexpr std::string_view unknownDevice = "The device is not one this origin may use.";
inline constexpr std::string_view unknownRequest = "This Web Bluetooth request is not supported.";
// Sent with TypeError when isCanonicalUuid rejects a service, characteristic or descriptor UUID,
// before anything reaches the bridge.
inline constexpr std::string_view badUuid = "A UUID must be in its lower-case 128-bit form.";
inline constexpr std::string_view badData = "The value must be bytes.";
// The 512 written here must agree with kMaxValue in the GATT handler, which sends this text when a
// value decodes to more bytes than that.
inline constexpr std::string_view tooLong = "Value can't exceed 512 bytes.";
// Sent with SecurityError when a UUID is excluded outright; UUIDs excluded only for reads or only
// for writes get the two texts below.
inline constexpr std::string_view blocklisted = "The UUID is on the blocklist. https://goo.gl/4NeimX";
inline constexpr std::string_view readBlocklisted =
    "readValue() called on blocklisted object marked exclude-reads. https://goo.gl/4NeimX";
inline constexpr std::string_view writeBlocklisted =
    "writeValue() called on blocklisted object marked exclude-writes. https://goo.gl/4NeimX";
// Sent when the permission store says the origin's device may not use the service.
inline constexpr std::string_view serviceNotAllowed =
    "Origin is not allowed to access the service. Tip: Add the service UUID to 'optionalServices' in "
    "requestDevice() options. https://goo.gl/HxfxSQ";
// The plain "found in" forms are sent when the page named no UUID to filter by; the "matching
// UUID" forms are sent when it did.
inline constexpr std::string_view noServices = "No Services found in device.";
inline constexpr std::string_view noSuchService = "No Services matching UUID found in Device.";
inline constexpr std::string_view noCharacteristics = "No Characteristics found in service.";
inline constexpr std::string_view noSuchCharacteristic = "No Characteristics matching UUID found in Service.";
inline constexpr std::string_view noDescriptors = "No Descriptors found in Characteristic.";
inline constexpr std::string_view noSuchDescriptor = "No Descriptors matching UUID found in Characteristic.";
// bridgeRefusal gives this for both the bridge's disconnected words and the link-lost and
// not-connected failures.
inline constexpr std::string_view disconnected =
    "GATT Server is disconnected. Cannot perform GATT operations. (Re)connect first with `device.gatt.connect`.";
// bridgeRefusal's answer for every connect-time failure: no answer, out of range, cancelled,
// replaced, timed out, device gone.
inline constexpr std::string_view connectFailed = "Connection failed for unknown reason.";
inline constexpr std::string_view notPermitted = "GATT operation not permitted.";
inline constexpr std::string_view notSupported = "GATT operation not supported.";
inline constexpr std::string_view gone = "GATT attribute is no longer valid; get it again.";
// Sent for every adapter refusal, whatever its cause.
inline constexpr std::string_view noAdapter = "Bluetooth adapter not available.";
// The fallback for an invalid value and for any failure text bridgeRefusal does not recognise.
inline constexpr std::string_view failed = "GATT operation failed for unknown reason.";

}  // namespace orvane::texts

namespace orvane {

// The DOMException name and message for one of the bridge's failure texts.
std::pair<std::string_view, std::string_view> bridgeRefusal(std::string_view error);

}  // namespace orvane
