/*
 * Parses the compiled-in registry texts into lookup structures. All three parsers share one line
 * splitter and refuse the whole text on the first line they cannot read; the GATT and name tables
 * also refuse a repeated key. Each blocklist's standard() parses its text once, on the first call,
 * and falls back to a list that blocks everything if that parse fails. Lookups then go through
 * excluded, readsExcluded and writesExcluded in the header, or through blocked here.
 */
#include "Registry.h"

#include "Hex.h"

namespace orvane {
namespace {

// Each meaningful line of a registry text, split at spaces; blank and
// comment lines are left out.
std::vector<std::vector<std::string_view>> lines(std::string_view text) {
    std::vector<std::vector<std::string_view>> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // A line may end in "\r\n"; the carriage return is dropped before splitting so the last
        // word never carries it.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only a '#' in the very first column marks a comment line.
        if (line.starts_with('#')) continue;
        std::vector<std::string_view> words;
        while (!line.empty()) {
            const auto space = line.find(' ');
            // A space at position 0 means a leading or doubled space and yields no word, so "a  b"
            // gives two words and a line of only spaces gives none and is dropped below.
            if (space != 0) words.push_back(line.substr(0, space));
            line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        }
        if (!words.empty()) out.push_back(std::move(words));
    }
    return out;
}

// A 128-bit UUID text in either case, lower-cased; nothing for anything else.
std::optional<std::string> longUuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // Each digit is re-emitted from its value, which lower-cases A-F: "0000180D-..." becomes
        // "0000180d-...". Any character hexDigit rejects (a negative value) fails the whole text.
        if (hyphen ? text[i] != '-' : hexDigit(text[i]) < 0) return std::nullopt;
        out += hyphen ? '-' : "0123456789abcdef"[hexDigit(text[i])];
    }
    return out;
}

std::optional<Bytes> strictHex(std::string_view text) {
    // An empty or odd-length text is refused rather than padded; "0a1B" gives the bytes 0x0a,
    // 0x1b.
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

}  // namespace

std::optional<NameTable> parseNameTable(std::string_view text) {
    NameTable table;
    for (const auto& words : lines(text)) {
        // Exactly two words, name then UUID; a repeated name fails the whole table rather than
        // letting one line win.
        const auto uuid = words.size() == 2 ? longUuid(words[1]) : std::nullopt;
        if (!uuid || !table.emplace(std::string(words[0]), *uuid).second) return std::nullopt;
    }
    return table;
}

std::optional<GattBlocklist> GattBlocklist::parse(std::string_view text) {
    GattBlocklist list;
    for (const auto& words : lines(text)) {
        // lines() never returns an empty word list, so words[0] exists; three or more words fail.
        const auto uuid = words.size() <= 2 ? longUuid(words[0]) : std::nullopt;
        if (!uuid) return std::nullopt;
        Block block = Block::exclude;
        if (words.size() == 2) {
            if (words[1] == "exclude-reads") block = Block::excludeReads;
            else if (words[1] == "exclude-writes") block = Block::excludeWrites;
            else return std::nullopt;
        }
        // A UUID listed twice fails the parse, even when both lines give the same rule.
        if (!list.entries_.emplace(*uuid, block).second) return std::nullopt;
    }
    return list;
}

bool GattBlocklist::is(std::string_view uuid, Block block) const {
    const auto found = entries_.find(uuid);
    // Matches the exact kind only: an excludeReads entry does not make excluded() true, and
    // readsExcluded adds the exclude case itself.
    return found != entries_.end() && found->second == block;
}

const GattBlocklist& GattBlocklist::standard() {
    // The compiled-in text is checked by the tests; should it ever fail to
    // parse, nothing may be reached rather than everything.
    static const GattBlocklist list = [] {
        auto parsed = parse(registry::gattBlocklist());
        if (parsed) return *parsed;
        GattBlocklist all;
        all.everything_ = true;
        return all;
    }();
    return list;
}

std::optional<ManufacturerBlocklist> ManufacturerBlocklist::parse(std::string_view text) {
    ManufacturerBlocklist list;
    for (const auto& words : lines(text)) {
        if (words.size() != 3 || words[0] != "manufacturer" || !words[2].starts_with("advdata-")) return std::nullopt;
        // The company is up to four hex digits, left-padded with zeros so strictHex yields two
        // bytes read big-endian: "4c" becomes "004c", bytes 0x00 0x4c, company 0x004c. Five or
        // more digits fail.
        const auto company = words[1].size() <= 4
                                 ? strictHex(std::string(4 - words[1].size(), '0') + std::string(words[1]))
                                 : std::nullopt;
        const std::string_view data = words[2].substr(8);
        const auto slash = data.find('/');
        if (!company || slash == std::string_view::npos) return std::nullopt;
        auto prefix = strictHex(data.substr(0, slash));
        auto mask = strictHex(data.substr(slash + 1));
        // Prefix and mask must both be non-empty and of equal length, since blocked() reads the
        // mask at each of the prefix's positions.
        if (!prefix || !mask || prefix->size() != mask->size()) return std::nullopt;
        list.entries_.push_back(
            {static_cast<std::uint16_t>((*company)[0] << 8 | (*company)[1]), std::move(*prefix), std::move(*mask)});
    }
    return list;
}

const ManufacturerBlocklist& ManufacturerBlocklist::standard() {
    // Same fallback as the GATT list: a text that fails to parse gives a list whose blocked() is
    // true for every company and every piece of data.
    static const ManufacturerBlocklist list = [] {
        auto parsed = parse(registry::manufacturerBlocklist());
        if (parsed) return *parsed;
        ManufacturerBlocklist all;
        all.everything_ = true;
        return all;
    }();
    return list;
}

bool ManufacturerBlocklist::blocked(std::uint16_t company, const Bytes& data) const {
    if (everything_) return true;
    for (const auto& entry : entries_) {
        // Data shorter than an entry's prefix never matches that entry.
        if (entry.company != company || data.size() < entry.prefix.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < entry.prefix.size() && same; ++i)
            same = (data[i] & entry.mask[i]) == (entry.prefix[i] & entry.mask[i]);
        if (same) return true;
    }
    return false;
}

}  // namespace orvane
