/*
 * Finds the per-user XDG folders and reads and writes INI-style key files through GLib's GKeyFile.
 * UserDefaults keeps only the raw text it read at load and parses it again on every lookup in the
 * "defaults" group, so a missing or malformed file shows up as absent values, not as an error. A
 * window frame is kept as width, height and maximized under a group named for the window. Loading
 * one rejects missing or implausible sizes, and saving merges into whatever the file already
 * holds. KeyFilePtr owns each GKeyFile handle and unrefs it.
 */
#include "KeyFile.h"

#include <glib.h>

#include <cstdlib>
#include <memory>

#include "Bundle.h"

namespace orvane {
namespace {

struct KeyFileUnref {
    void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileUnref>;

// Only an absolute value of the variable counts; an unset, empty or relative one falls back under
// the home folder. For example, with XDG_STATE_HOME unset, userStateDir() gives
// $HOME/.local/state/orvane.
std::filesystem::path xdgDir(const char* variable, const char* fallbackUnderHome) {
    // Read every time, not cached like GLib's, so that a test can point it elsewhere.
    const char* set = std::getenv(variable);
    if (set && *set == '/') return std::filesystem::path(set) / "orvane";
    return std::filesystem::path(g_get_home_dir()) / fallbackUnderHome / "orvane";
}

KeyFilePtr parse(const std::string& text) {
    KeyFilePtr file(g_key_file_new());
    // Text that is not valid key-file syntax gives null, and the new handle is unreffed when
    // `file` goes out of scope.
    if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) return nullptr;
    return file;
}

KeyFilePtr loadFile(const std::filesystem::path& path) {
    auto text = readFile(path);
    // A file that cannot be read and one that does not parse both come back as null.
    return text ? parse(*text) : nullptr;
}

constexpr const char* kDefaultsGroup = "defaults";

}  // namespace

std::filesystem::path userConfigDir() { return xdgDir("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path userStateDir() { return xdgDir("XDG_STATE_HOME", ".local/state"); }
std::filesystem::path userCacheDir() { return xdgDir("XDG_CACHE_HOME", ".cache"); }
std::filesystem::path userDataDir() { return xdgDir("XDG_DATA_HOME", ".local/share"); }

UserDefaults UserDefaults::load(const std::filesystem::path& file) {
    UserDefaults defaults;
    // Stays empty when the file cannot be read; every lookup then reports the key as absent.
    defaults.text_ = readFile(file);
    return defaults;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    if (!text_) return std::nullopt;
    auto file = parse(*text_);
    if (!file) return std::nullopt;
    // GLib returns a newly allocated string, freed here with g_free; it returns null when the
    // group or the key is missing.
    std::unique_ptr<char, decltype(&g_free)> value(
        g_key_file_get_string(file.get(), kDefaultsGroup, key.c_str(), nullptr), g_free);
    if (!value) return std::nullopt;
    return std::string(value.get());
}

bool UserDefaults::boolean(const std::string& key) const {
    if (!text_) return false;
    auto file = parse(*text_);
    if (!file) return false;
    GError* error = nullptr;
    // The error is set when the key is missing or its value is not a key-file boolean; the GError
    // must be freed.
    const bool value = g_key_file_get_boolean(file.get(), kDefaultsGroup, key.c_str(), &error);
    if (error) {
        g_error_free(error);
        return false;
    }
    return value;
}

std::optional<WindowFrame> loadWindowFrame(const std::string& name, const std::filesystem::path& file) {
    auto keys = loadFile(file);
    if (!keys) return std::nullopt;
    GError* error = nullptr;
    WindowFrame frame;
    frame.width = g_key_file_get_integer(keys.get(), name.c_str(), "width", &error);
    // Height is read only when width succeeded, because GLib must not be handed a GError that is
    // already set.
    if (!error) frame.height = g_key_file_get_integer(keys.get(), name.c_str(), "height", &error);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    // A missing or invalid "maximized" reads as false rather than rejecting the frame.
    frame.maximized = g_key_file_get_boolean(keys.get(), name.c_str(), "maximized", nullptr);
    // Beyond any screen, the file is damaged: the window opens at its default.
    constexpr int kLargest = 16384;
    // For example, a width of 0 or 20000 gives nullopt, and the window opens at its default size.
    if (frame.width <= 0 || frame.height <= 0 || frame.width > kLargest || frame.height > kLargest) return std::nullopt;
    return frame;
}

bool saveWindowFrame(const std::string& name, const WindowFrame& frame, const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    // Keep whatever else the file holds; start afresh only if it is unreadable.
    auto keys = loadFile(file);
    // Otherwise the other windows' groups already in the file are kept and only this group's three
    // keys change.
    if (!keys) keys.reset(g_key_file_new());
    g_key_file_set_integer(keys.get(), name.c_str(), "width", frame.width);
    g_key_file_set_integer(keys.get(), name.c_str(), "height", frame.height);
    g_key_file_set_boolean(keys.get(), name.c_str(), "maximized", frame.maximized);
    GError* error = nullptr;
    // Returns false on failure; the GError is freed either way.
    const bool saved = g_key_file_save_to_file(keys.get(), file.c_str(), &error);
    if (error) g_error_free(error);
    return saved;
}

}  // namespace orvane
