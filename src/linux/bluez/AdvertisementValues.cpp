/*
 * Reads the Device1 properties of one device from the BluezObjects copy and turns them into an
 * AdvertisementData. Plain values go through the shared variant helpers. The two byte-valued
 * dictionaries, ManufacturerData and ServiceData, share byteEntries, and differ only in how each
 * key is read.
 */
#include "AdvertisementValues.h"

namespace orvane {
namespace {

// Each entry of an a{?v} whose value is bytes, by its key as `read` gives it.
template <typename Key, typename Read>
std::map<Key, Bytes> byteEntries(GVariant* dict, const char* type, Read read) {
    std::map<Key, Bytes> entries;
    // A missing property, or one of another type, gives an empty map rather than a failure.
    if (!dict || !g_variant_is_of_type(dict, G_VARIANT_TYPE(type))) return entries;
    const gsize count = g_variant_n_children(dict);
    for (gsize i = 0; i < count; ++i) {
        // Each child is a {key, variant} entry; the value is unwrapped from its variant before it
        // is read as bytes.
        const VariantPtr entry = VariantPtr::adopt(g_variant_get_child_value(dict, i));
        const VariantPtr boxed = VariantPtr::adopt(g_variant_get_child_value(entry.get(), 1));
        const VariantPtr value = VariantPtr::adopt(g_variant_get_variant(boxed.get()));
        auto bytes = bytesValue(value.get());
        auto key = read(VariantPtr::adopt(g_variant_get_child_value(entry.get(), 0)).get());
        // An entry whose value is not bytes, or whose key cannot be read, is dropped; a repeated
        // key keeps the last value.
        if (bytes && key) entries.insert_or_assign(std::move(*key), std::move(*bytes));
    }
    return entries;
}

}  // namespace

AdvertisementData advertisementOf(const BluezObjects& objects, std::string_view path) {
    AdvertisementData advertisement;
    const auto get = [&](const char* name) { return objects.get(path, deviceInterface, name); };
    advertisement.localName = stringValue(get("Name"));
    for (const std::string& text : stringsValue(get("UUIDs")))
        if (auto uuid = GattUuid::parse(text)) advertisement.serviceUuids.push_back(std::move(*uuid));
    advertisement.manufacturerData = byteEntries<std::uint16_t>(
        get("ManufacturerData"), "a{qv}",
        [](GVariant* key) -> std::optional<std::uint16_t> { return g_variant_get_uint16(key); });
    advertisement.serviceData = byteEntries<GattUuid>(
        get("ServiceData"), "a{sv}", [](GVariant* key) { return GattUuid::parse(g_variant_get_string(key, nullptr)); });
    if (const auto power = int16Value(get("TxPower"))) advertisement.txPower = *power;
    if (GVariant* appearance = get("Appearance"); appearance && g_variant_is_of_type(appearance, G_VARIANT_TYPE_UINT16))
        advertisement.appearance = g_variant_get_uint16(appearance);
    return advertisement;
}

}  // namespace orvane
