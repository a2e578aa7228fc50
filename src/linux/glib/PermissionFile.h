#pragma once
// Web Bluetooth's permissions on disk: one small file in the app's data
// folder, read at start and replaced whole (atomically, and flushed to the
// disk) after each change, so that a crash or a full disk leaves the last
// good copy.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "PermissionStore.h"

namespace orvane {

// The store backed by `file`. A file this store cannot read is kept beside
// it as "<name>.unreadable" (never overwritten unread) and the store starts
// empty; `log` hears of it, and of a save that failed.
std::shared_ptr<PermissionStore> openPermissionFile(const std::filesystem::path& file,
                                                    std::function<void(const std::string&)> log);

}  // namespace orvane
