/*
 * Tests FolderAccess, the process-wide record of folders the user allowed writing into, stored as
 * bookmarks under Calvoro.folderBookmarks in the settings. A fixture clears that key and reloads
 * the access object before and after each test so that grants do not carry over. The tests cover
 * which paths an allowed folder covers and how stored keys are matched. They check that withAccess
 * runs its callable only for covered paths and lets exceptions through, and that a folder replaced
 * at its path grants nothing. They also cover malformed stored data, sorting, revocation and
 * folder names that are not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/folder_access.h"
#include "core/settings_store.h"
#include "support/test_support.h"

using calvoro::FolderAccess;
using calvoro::SettingsStore;
using calvoro::testing::TempDir;

namespace {

// Each test gets an empty settings file (the store is process-wide, its file set by the environment).
class FolderAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings are isolated first so that the removal and reload act on this test's own file.
        calvoro::testing::isolateSettings();
        SettingsStore::shared().remove("Calvoro.folderBookmarks");
        // Reloading makes the shared object drop any grants it read before the key was cleared.
        FolderAccess::shared().reloadForTesting();
        // "a" and "ab" share a string prefix, which lets the tests show that coverage goes by
        // whole path components.
        std::filesystem::create_directories(dir_ / "a" / "x");
        std::filesystem::create_directories(dir_ / "ab" / "c");
    }
    void TearDown() override {
        SettingsStore::shared().remove("Calvoro.folderBookmarks");
        FolderAccess::shared().reloadForTesting();
    }
    TempDir dir_;
};

}  // namespace

TEST_F(FolderAccessTest, AFolderCoversItselfAndBelowButNotASiblingWithALongerName) {
    auto& access = FolderAccess::shared();
    EXPECT_FALSE(access.canWrite(dir_ / "a"));
    ASSERT_TRUE(access.authorize(dir_ / "a"));
    EXPECT_TRUE(access.canWrite(dir_ / "a"));
    EXPECT_TRUE(access.canWrite(dir_ / "a" / "x" / "y.txt"));
    EXPECT_FALSE(access.canWrite(dir_ / "ab" / "c"));
    // authorizedRoot gives the canonical path of the allowed folder that covers the given path.
    EXPECT_EQ(access.authorizedRoot(dir_ / "a" / "x"), std::filesystem::canonical(dir_ / "a").parent_path() / "a");
    std::filesystem::create_directory_symlink(dir_ / "a", dir_ / "link");
    // A path reached through a link to the allowed folder is resolved before the check, so it is
    // covered too.
    EXPECT_TRUE(access.canWrite(dir_ / "link" / "x"));
}

TEST_F(FolderAccessTest, StoredKeyWithTrailingSlashMatchesItsFolder) {
    // The trailing slash makes the stored key differ as a string from the folder's path, yet it
    // must still match.
    auto key = (dir_ / "a").string() + "/";
    SettingsStore::Value dict = SettingsStore::Value::object();
    dict[key] = SettingsStore::dataToValue(FolderAccess::makeBookmark(dir_ / "a"));
    SettingsStore::shared().set("Calvoro.folderBookmarks", dict);
    auto& access = FolderAccess::shared();
    access.reloadForTesting();
    EXPECT_TRUE(access.canWrite(dir_ / "a" / "x"));
    bool ran = false;
    // withAccess returns an optional holding the callable's result. Here it must hold true, and
    // the callable must have run.
    auto result = access.withAccess(dir_ / "a" / "x", [&] { return ran = true; });
    EXPECT_TRUE(result && *result && ran);
}

TEST_F(FolderAccessTest, WithAccessRunsOnlyWhenCoveredAndPassesErrorsThrough) {
    auto& access = FolderAccess::shared();
    bool ran = false;
    // For an uncovered path, the optional is empty and the callable is never called.
    EXPECT_FALSE(access.withAccess(dir_ / "a", [&] { return ran = true; }));
    EXPECT_FALSE(ran);
    access.authorize(dir_ / "a");
    EXPECT_THROW(access.withAccess(dir_ / "a", []() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ(access.withAccess(dir_ / "a", [] { return 7; }), 7);
}

TEST_F(FolderAccessTest, AFolderReplacedAtItsPathGrantsNothingAndAVanishedOneIsForgotten) {
    auto& access = FolderAccess::shared();
    access.authorize(dir_ / "a");
    // The stored value is compared as text, so any rewrite of the entry would show.
    const auto stored = [] { return SettingsStore::shared().value("Calvoro.folderBookmarks")->dump(); };
    const auto before = stored();
    // The allowed folder renamed away and a link to another folder put in its place: the path
    // still looks covered, but the folder is not the one the user allowed.
    std::filesystem::rename(dir_ / "a", dir_ / "old");
    std::filesystem::create_directory_symlink(dir_ / "ab", dir_ / "a");
    bool ran = false;
    // Both the replaced path and the folder the link now points to are refused.
    EXPECT_FALSE(access.withAccess(dir_ / "a", [&] { return ran = true; }));
    EXPECT_FALSE(access.withAccess(dir_ / "ab" / "c", [&] { return ran = true; }));
    EXPECT_FALSE(ran);
    // A new folder of the same name is not the allowed one either.
    std::filesystem::remove(dir_ / "a");
    std::filesystem::create_directory(dir_ / "a");
    EXPECT_FALSE(access.withAccess(dir_ / "a", [&] { return ran = true; }));
    EXPECT_FALSE(ran);
    // The user's own entry is kept as it was made, never turned to the new folder.
    EXPECT_EQ(stored(), before);
    access.reloadForTesting();
    // After a reload the entry is still listed even though its path now names a different folder.
    EXPECT_EQ(access.authorizedPaths().size(), 1u);
    // An allowed link turned to another folder does not take the allowance with it.
    std::filesystem::create_directory_symlink(dir_ / "old", dir_ / "link");
    ASSERT_TRUE(access.authorize(dir_ / "link"));
    EXPECT_EQ(access.withAccess(dir_ / "link", [] { return 1; }), 1);
    std::filesystem::remove(dir_ / "link");
    std::filesystem::create_directory_symlink(dir_ / "ab", dir_ / "link");
    EXPECT_FALSE(access.withAccess(dir_ / "link" / "c", [&] { return ran = true; }));
    EXPECT_FALSE(ran);
    // The link's grant is revoked so it does not count in the checks that follow.
    access.revoke((dir_ / "link").string());
    // The allowed folder back in its place is allowed again.
    std::filesystem::remove(dir_ / "a");
    std::filesystem::rename(dir_ / "old", dir_ / "a");
    // With the original folder back at its path, the grant applies again: it follows that folder,
    // not the name.
    EXPECT_EQ(access.withAccess(dir_ / "a", [] { return 1; }), 1);
    std::filesystem::remove_all(dir_ / "a");
    EXPECT_FALSE(access.withAccess(dir_ / "a", [] { return 1; }));
    // Once the folder is gone, access is refused and the entry is dropped from the list.
    EXPECT_TRUE(access.authorizedPaths().empty());
}

TEST_F(FolderAccessTest, StoredDictionaryWithAWrongValueTypeLoadsAsEmpty) {
    SettingsStore::Value dict = SettingsStore::Value::object();
    dict[(dir_ / "a").string()] = SettingsStore::dataToValue(FolderAccess::makeBookmark(dir_ / "a"));
    // A single value of the wrong type makes the whole stored dictionary load as empty, including
    // the valid entry beside it.
    dict[(dir_ / "ab").string()] = "not data";
    SettingsStore::shared().set("Calvoro.folderBookmarks", dict);
    FolderAccess::shared().reloadForTesting();
    EXPECT_TRUE(FolderAccess::shared().authorizedPaths().empty());
}

TEST_F(FolderAccessTest, AuthorizedPathsAreSortedAndRevocable) {
    auto& access = FolderAccess::shared();
    access.authorize(dir_ / "ab");
    access.authorize(dir_ / "a");
    auto paths = access.authorizedPaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_LT(paths[0], paths[1]);
    access.revoke(paths[0]);
    EXPECT_EQ(access.authorizedPaths().size(), 1u);
    access.reloadForTesting();
    // The revocation was saved, so it survives a reload.
    EXPECT_EQ(access.authorizedPaths().size(), 1u);
}

TEST_F(FolderAccessTest, AFolderWhoseNameIsNotUTF8IsAllowedAndStaysAllowed) {
    // A folder name whose bytes are not valid UTF-8.
    const auto folder = dir_ / "caf\xE9";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(FolderAccess::shared().authorize(folder));
    const auto bookmark = FolderAccess::makeBookmark(folder);
    const auto resolved = FolderAccess::resolveBookmark(bookmark);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->url, std::filesystem::canonical(folder));
    EXPECT_FALSE(resolved->stale);
    // Flushing the settings and reading them back makes the grant come from storage rather than
    // from memory.
    SettingsStore::shared().flush();
    SettingsStore::shared().reload();
    FolderAccess::shared().reloadForTesting();
    EXPECT_TRUE(FolderAccess::shared().canWrite(folder / "out.png"));
}
