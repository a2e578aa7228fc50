/*
 * Builds GATT UUID texts from 16- or 32-bit aliases and checks the one lower-case form the page
 * hands over. It also turns the compiled-in name tables and blocklist texts into the JSON that the
 * page's script reads.
 */
#include "UuidNames.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "Registry.h"

namespace orvane {

std::string canonicalUuid(std::uint32_t alias) {
    // 36 characters plus the terminating NUL; %08x fills the whole first group, so 0x12345678
    // gives "12345678-0000-1000-8000-00805f9b34fb".
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-1000-8000-00805f9b34fb", static_cast<unsigned>(alias));
    return text;
}

bool isCanonicalUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // Upper-case hex digits are refused here, whereas the registry parser accepts them and
        // lower-cases them.
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string uuidNamesJson() {
    nlohmann::json names = nlohmann::json::object();
    const std::pair<const char*, std::string_view> tables[] = {{"service", registry::services()},
                                                               {"characteristic", registry::characteristics()},
                                                               {"descriptor", registry::descriptors()}};
    // A table that failed to parse leaves its kind without names: the page
    // then gets a TypeError for a name, never a wrong UUID.
    for (const auto& [kind, text] : tables) {
        const auto table = parseNameTable(text);
        names[kind] = table ? nlohmann::json(*table) : nlohmann::json::object();
    }
    return names.dump();
}

std::string registriesJson() {
    // The names object is parsed back from its own text so it nests as JSON; the two blocklists go
    // in as their raw texts, as strings.
    return nlohmann::json{{"names", nlohmann::json::parse(uuidNamesJson())},
                          {"gattBlocklist", registry::gattBlocklist()},
                          {"manufacturerBlocklist", registry::manufacturerBlocklist()}}
        .dump();
}

}  // namespace orvane
