// Web Bluetooth's permissions on disk: kept across a restart, private, and
// never lost to a file the store can't read.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "PermissionFile.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The one origin every test grants and looks up devices under.
constexpr const char* kSite = "https://light.example";

// Reads the whole file into a string; a file that can't be opened gives an empty string.
std::string contents(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

class PermissionFileTest : public testing::Test {
protected:
    void TearDown() override { fs::remove_all(dir); }
    // Named by process id so that parallel test runs get separate folders; TearDown removes it
    // with everything under it.
    fs::path dir = fs::temp_directory_path() / ("orvane-permissions-" + std::to_string(::getpid()));
    // Two levels below a folder no test creates up front, so the store must create the parent
    // folders itself.
    fs::path file = dir / "data" / "bluetooth-permissions.json";
    std::vector<std::string> logged;
    // Collects each logged line; the tests count them to check that only trouble gets logged.
    std::function<void(const std::string&)> log = [this](const std::string& line) { logged.push_back(line); };
};

TEST_F(PermissionFileTest, ChoicesOutliveARestartInAPrivateFile) {
    std::string id;
    {
        auto store = openPermissionFile(file, log);
        EXPECT_TRUE(store->devices(kSite).empty());
        id = store->allow(kSite, "dev-1", "Light", {"0000180d-0000-1000-8000-00805f9b34fb"}, {}).id;
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Masks off the file-type bits, leaving only the permission bits, which must be owner read and
    // write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto again = openPermissionFile(file, log);
    ASSERT_EQ(again->devices(kSite).size(), 1u);
    EXPECT_EQ(again->devices(kSite)[0].id, id);
    EXPECT_TRUE(logged.empty());
}

TEST_F(PermissionFileTest, AFileItCantReadIsKeptAsideNotOverwritten) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{\"format\": 9, \"from\": \"a later version\"}";
    auto store = openPermissionFile(file, log);
    EXPECT_TRUE(store->devices(kSite).empty());
    fs::path aside = file;
    aside += ".unreadable";
    EXPECT_EQ(contents(aside), "{\"format\": 9, \"from\": \"a later version\"}");
    ASSERT_EQ(logged.size(), 1u);
    store->allow(kSite, "dev-1", "Light", {}, {});
    EXPECT_NE(contents(file).find("dev-1"), std::string::npos);
    EXPECT_EQ(contents(aside), "{\"format\": 9, \"from\": \"a later version\"}");
}

TEST_F(PermissionFileTest, ASaveThatFailsIsLoggedAndTheChoiceStillHolds) {
    fs::create_directories(dir);
    // A plain file named "data" blocks the folder the store needs, so every save fails.
    std::ofstream(dir / "data") << "a file where the folder should be";
    auto store = openPermissionFile(file, log);
    const auto id = store->allow(kSite, "dev-1", "Light", {}, {}).id;
    // The grant still answers from memory although it was never written.
    EXPECT_TRUE(store->byId(kSite, id));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("not saved"), std::string::npos) << logged[0];
}

}  // namespace
}  // namespace orvane
