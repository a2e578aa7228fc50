/*
 * Opens a PermissionStore backed by one file. The store's save callback writes the whole text to
 * the file in a single replacement, with mode 0600. At open, the file's current contents are
 * loaded into the store. A file that exists but fails to load is renamed to "<name>.unreadable".
 * If that rename fails, a shared flag turns off and every later save is skipped.
 */
#include "PermissionFile.h"

#include <glib.h>

#include <system_error>

namespace orvane {

std::shared_ptr<PermissionStore> openPermissionFile(const std::filesystem::path& file,
                                                    std::function<void(const std::string&)> log) {
    // Off while an unreadable file could not be moved aside: it is never
    // overwritten unread.
    auto writable = std::make_shared<bool>(true);
    // The flag is shared through a shared_ptr so that setting it after the lambda has been moved
    // into the store still reaches the copy the store calls.
    auto save = [file, log, writable](const std::string& text) {
        if (!*writable) return;
        std::error_code ignored;
        std::filesystem::create_directories(file.parent_path(), ignored);
        GError* error = nullptr;
        // Private: the list says which devices the user owns.
        if (!g_file_set_contents_full(
                file.c_str(), text.data(), static_cast<gssize>(text.size()),
                static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE), 0600,
                &error)) {
            // `error` is set whenever the write returns false, so its message can be read here.
            if (log) log(std::string("Orvane: the Bluetooth permissions were not saved: ").append(error->message));
            g_error_free(error);
        }
    };
    auto store = std::make_shared<PermissionStore>(std::move(save), [] { return randomDeviceId(); });
    gchar* contents = nullptr;
    gsize length = 0;
    // A missing or unreadable file leaves the store empty and still writable.
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) return store;
    // The contents are passed with their length, not as a C string.
    const bool read = store->load(std::string_view(contents, length));
    g_free(contents);
    if (!read) {
        std::filesystem::path aside = file;
        aside += ".unreadable";
        std::error_code error;
        // Renaming moves the bad file out of the way, so the next save cannot replace it unread.
        std::filesystem::rename(file, aside, error);
        *writable = !error;
        if (log)
            log("Orvane: the Bluetooth permissions in " + file.string() + " could not be read" +
                (error ? "; it is left as it is, and nothing is saved over it" : "; kept as " + aside.string()));
    }
    return store;
}

}  // namespace orvane
