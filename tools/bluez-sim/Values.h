/*
 * Inline helpers that wrap C++ values as GVariants of the D-Bus types BlueZ properties use, each
 * adopted into a VariantPtr, plus UUID normalisation and extraction of byte arrays.
 */
#pragma once
// Property values in the D-Bus types BlueZ uses.

#include <cstdint>
#include <map>
#include <string>

#include "Glib.h"
#include "Peripheral.h"

namespace bluezsim {

inline VariantPtr text(const std::string& s) { return VariantPtr::adopt(g_variant_new_string(s.c_str())); }
inline VariantPtr objectPath(const std::string& s) { return VariantPtr::adopt(g_variant_new_object_path(s.c_str())); }
inline VariantPtr boolean(bool b) { return VariantPtr::adopt(g_variant_new_boolean(b)); }
inline VariantPtr int16(std::int16_t n) { return VariantPtr::adopt(g_variant_new_int16(n)); }
inline VariantPtr uint16(std::uint16_t n) { return VariantPtr::adopt(g_variant_new_uint16(n)); }
inline VariantPtr uint32(std::uint32_t n) { return VariantPtr::adopt(g_variant_new_uint32(n)); }
inline VariantPtr byte(std::uint8_t n) { return VariantPtr::adopt(g_variant_new_byte(n)); }

inline GVariant* newBytes(const Bytes& b) {
    // Copies the bytes with an element size of 1, so an empty vector gives an empty ay. The result
    // is a floating reference, which a builder's "v" slot consumes directly.
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, b.data(), b.size(), 1);
}
inline VariantPtr bytes(const Bytes& b) { return VariantPtr::adopt(newBytes(b)); }

template <typename Strings>
VariantPtr strings(const Strings& list) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (auto& s : list) g_variant_builder_add(&b, "s", s.c_str());
    return VariantPtr::adopt(g_variant_builder_end(&b));
}
inline VariantPtr paths(const std::vector<std::string>& list) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("ao"));
    for (auto& s : list) g_variant_builder_add(&b, "o", s.c_str());
    return VariantPtr::adopt(g_variant_builder_end(&b));
}
inline VariantPtr manufacturerData(const std::map<std::uint16_t, Bytes>& data) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{qv}"));
    // Uses newBytes rather than bytes because the "v" slot takes the floating variant itself. The
    // map iterates in ascending key order, so company ids come out sorted.
    for (auto& [id, value] : data) g_variant_builder_add(&b, "{qv}", id, newBytes(value));
    return VariantPtr::adopt(g_variant_builder_end(&b));
}
inline VariantPtr serviceData(const std::map<std::string, Bytes>& data) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    for (auto& [uuid, value] : data) g_variant_builder_add(&b, "{sv}", uuid.c_str(), newBytes(value));
    return VariantPtr::adopt(g_variant_builder_end(&b));
}

// A UUID in the 128-bit lower-case form BlueZ shows and compares: 16- and
// 32-bit ones are on the Bluetooth base UUID. Empty when it is not a UUID.
inline std::string fullUuid(const std::string& uuid) {
    // Lower-cases first so the result compares equal however the caller wrote it. "180F" becomes
    // "0000180f-0000-1000-8000-00805f9b34fb", eight hex digits get only the base suffix, "2a"
    // matches neither length and is not a valid UUID string, so it returns empty.
    std::string u = uuid;
    for (auto& ch : u) ch = char(g_ascii_tolower(ch));
    auto hex = [](const std::string& s) {
        for (char ch : s)
            if (!g_ascii_isxdigit(ch)) return false;
        return true;
    };
    if (u.size() == 4 && hex(u)) return "0000" + u + "-0000-1000-8000-00805f9b34fb";
    if (u.size() == 8 && hex(u)) return u + "-0000-1000-8000-00805f9b34fb";
    if (g_uuid_string_is_valid(u.c_str())) return u;
    return {};
}

inline Bytes bytesOf(GVariant* ay) {
    gsize n = 0;
    // The caller must pass an ay variant; the element size of 1 matches the byte type, and the
    // bytes are copied out into the returned vector.
    auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(ay, &n, 1));
    return {data, data + n};
}

}  // namespace bluezsim
