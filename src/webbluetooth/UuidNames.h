#pragma once
// GATT UUIDs as the page names them: lower-case 128-bit texts, 16- and
// 32-bit aliases on the Bluetooth Base UUID, and the registries' names.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

// "0000180d-0000-1000-8000-00805f9b34fb" for 0x180d.
std::string canonicalUuid(std::uint32_t alias);

// Whether `text` is a UUID in the one form the page's API hands over:
// 8-4-4-4-12 lower-case hexadecimal digits.
bool isCanonicalUuid(std::string_view text);

// The registries' names for the page's script, as one JSON object:
// {"service": {name: uuid}, "characteristic": {...}, "descriptor": {...}}.
std::string uuidNamesJson();

// Everything the page's script mirrors of the registries, as one JSON
// object: {"names": uuidNamesJson(), "gattBlocklist": text,
// "manufacturerBlocklist": text}.
std::string registriesJson();

}  // namespace orvane
