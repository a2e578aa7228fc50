#pragma once
// The Web Bluetooth registries: the standard names of GATT UUIDs and the
// blocklists of what a page may never reach. The texts are compiled in from
// resources/webbluetooth; the parsers refuse a text with any line they do not
// understand, so that a changed format can never read as an empty list.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Bytes.h"

namespace orvane {

namespace registry {
std::string_view services();
std::string_view characteristics();
std::string_view descriptors();
std::string_view gattBlocklist();
std::string_view manufacturerBlocklist();
}  // namespace registry

// Name -> lower-case 128-bit UUID text.
using NameTable = std::map<std::string, std::string, std::less<>>;

// Lines "name uuid"; '#' starts a comment line. Names are as the page spells
// them; UUIDs come out lower-case.
std::optional<NameTable> parseNameTable(std::string_view text);

// What the GATT blocklist forbids for one UUID.
enum class Block { exclude, excludeReads, excludeWrites };

class GattBlocklist {
public:
    // Lines "uuid" (exclude) or "uuid exclude-reads|exclude-writes".
    static std::optional<GattBlocklist> parse(std::string_view text);
    // The compiled-in list (parsed once).
    static const GattBlocklist& standard();

    // Each takes a lower-case 128-bit UUID text.
    bool excluded(std::string_view uuid) const { return everything_ || is(uuid, Block::exclude); }
    bool readsExcluded(std::string_view uuid) const { return excluded(uuid) || is(uuid, Block::excludeReads); }
    bool writesExcluded(std::string_view uuid) const { return excluded(uuid) || is(uuid, Block::excludeWrites); }
    const std::map<std::string, Block, std::less<>>& entries() const { return entries_; }

private:
    bool is(std::string_view uuid, Block block) const;
    std::map<std::string, Block, std::less<>> entries_;
    // Set when the compiled-in text failed to parse: nothing may be reached
    // rather than everything.
    bool everything_ = false;
};

// One manufacturer-data entry: data of `company` whose first bytes, masked,
// equal `prefix` is never shown to a page nor matched for it.
struct ManufacturerBlock {
    std::uint16_t company = 0;
    Bytes prefix;
    Bytes mask;
};

class ManufacturerBlocklist {
public:
    // Lines "manufacturer <company, hex> advdata-<prefix, hex>/<mask, hex>".
    static std::optional<ManufacturerBlocklist> parse(std::string_view text);
    static const ManufacturerBlocklist& standard();

    bool blocked(std::uint16_t company, const Bytes& data) const;
    const std::vector<ManufacturerBlock>& entries() const { return entries_; }

private:
    std::vector<ManufacturerBlock> entries_;
    bool everything_ = false;
};

}  // namespace orvane
