/*
 * Tests of SettingsStore, a key-value store kept in a JSON file. A set is readable from the same
 * store at once, and after flush, or when the store is destroyed, a new store opened on the path
 * reads it too. Integer reads truncate numbers that fit in int64_t and give nothing for the rest.
 * A file that is not a readable JSON object is moved aside, and the store starts empty. Bytes that
 * are not UTF-8 come back unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/conversion_logger.h"
#include "core/settings_store.h"
#include "support/test_support.h"

using namespace calvoro;
using namespace calvoro::testing;

TEST(SettingsStore, BackgroundWritesReachTheFileInOrderAndReadsSeeThemAtOnce) {
    TempDir dir;
    {
        SettingsStore store(dir / "settings.json");
        // Each set in the loop below is checked before any flush, so reads must come from the
        // store's memory, not the file.
        store.writeInBackground();
        for (int i = 0; i <= 200; ++i) {
            store.set("counter", i);
            EXPECT_EQ(store.integerValue("counter"), i);
        }
        store.setData("blob", {1, 2, 3});
        // Removing a key that was never set must not throw or disturb the keys already set.
        store.remove("missing");
        store.flush();
        SettingsStore reader(dir / "settings.json");
        EXPECT_EQ(reader.integerValue("counter"), 200);
        EXPECT_EQ(reader.dataValue("blob"), (std::vector<uint8_t>{1, 2, 3}));
        // This value is set after the flush and never flushed, so only the store's destruction at
        // the end of this scope can put it in the file.
        store.set("last", "before the end");
    }
    // A store that goes away writes what it still holds.
    SettingsStore reader(dir / "settings.json");
    EXPECT_EQ(reader.stringValue("last"), "before the end");
}

TEST(SettingsStore, IntegersAreTruncatedNumbersThatFitAndNothingElse) {
    TempDir dir;
    SettingsStore store(dir / "settings.json");
    // 9223372036854775808.0 is 2^63, one past INT64_MAX, so it gives nothing, while -2^63 is
    // exactly INT64_MIN. The unsigned maximum and the string "12" are refused, not converted.
    const std::vector<std::pair<SettingsStore::Value, std::optional<int64_t>>> cases{
        {3.9, 3},
        {-3.9, -3},
        {-7, -7},
        {INT64_MAX, INT64_MAX},
        {-9223372036854775808.0, INT64_MIN},
        {9223372036854775808.0, std::nullopt},
        {1e300, std::nullopt},
        {-1e300, std::nullopt},
        {18446744073709551615u, std::nullopt},
        {"12", std::nullopt},
    };
    for (const auto& [stored, expected] : cases) {
        store.set("n", stored);
        // On failure, dump() prints the stored value, which shows the case that failed.
        EXPECT_EQ(store.integerValue("n"), expected) << stored.dump();
    }
}

TEST(SettingsStore, AnUnreadableFileIsMovedAsideAndTheStoreStartsEmpty) {
    TempDir dir;
    const auto file = dir / "settings.json";
    // The trailing comma makes this file invalid JSON.
    writeFile(file, std::string("{\"kept\": 1,}"));
    {
        SettingsStore store(file);
        ASSERT_TRUE(store.setAsideFile());
        EXPECT_FALSE(store.value("kept"));
        // The set-aside file keeps the broken bytes exactly as they were.
        EXPECT_EQ(readText(*store.setAsideFile()), "{\"kept\": 1,}");
        store.set("new", true);
    }
    SettingsStore again(file);
    EXPECT_FALSE(again.setAsideFile());
    EXPECT_EQ(again.boolValue("new"), true);
    // A file that is no object, or a folder in its place, is not settings either.
    writeFile(file, std::string("[1]"));
    again.reload();
    EXPECT_TRUE(again.setAsideFile());
    // Nor is one nested a million levels deep.
    writeFile(file, "{\"a\":" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}");
    again.reload();
    EXPECT_TRUE(again.setAsideFile());
    EXPECT_FALSE(again.value("a"));
    // Settings take kilobytes: a file of gigabytes is set aside unread, and says why.
    writeFile(file, std::string("{\"kept\": 1, \"pad\": \""));
    // This grows the file to 3 GiB (3 << 30 bytes) of zeros. The size check below shows that the
    // set-aside file kept all of it.
    std::filesystem::resize_file(file, std::uintmax_t(3) << 30);
    // Clearing the log makes the last entry belong to this reload.
    ConversionLogger::shared().clear();
    again.reload();
    ASSERT_TRUE(again.setAsideFile());
    EXPECT_EQ(std::filesystem::file_size(*again.setAsideFile()), std::uintmax_t(3) << 30);
    EXPECT_FALSE(again.value("kept"));
    ASSERT_FALSE(ConversionLogger::shared().entries().empty());
    // rfind with position 0 tests that the message starts with this text.
    EXPECT_EQ(ConversionLogger::shared().entries().back().message.rfind("Settings were larger than 16 MB and were reset", 0), 0u)
        << ConversionLogger::shared().entries().back().message;
    std::filesystem::remove(*again.setAsideFile());
    // This puts a folder where the settings file belongs.
    std::filesystem::create_directories(file);
    again.reload();
    ASSERT_TRUE(again.setAsideFile());
    EXPECT_TRUE(std::filesystem::is_directory(*again.setAsideFile()));
    EXPECT_FALSE(std::filesystem::exists(file));
    // A missing file is a first start, not a fault.
    again.reload();
    EXPECT_FALSE(again.setAsideFile());
}

TEST(SettingsStore, PathsThatAreNotUTF8AreSavedAndReadBackByteForByte) {
    TempDir dir;
    const auto file = dir / "settings.json";
    // The lone byte 0xE9 is not valid UTF-8.
    const std::string latin1 = "/media/usb/caf\xE9.png";
    {
        SettingsStore store(file);
        store.writeInBackground();
        store.set("recent", latin1);
        store.set(latin1, SettingsStore::Value::array({latin1, "plain"}));
        store.flush();
    }
    // The file is JSON any reader takes, with no temporary left beside it.
    const auto check = run("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(repr(d[\"recent\"]))' " +
                           shellQuote(file.string()));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output, "'/media/usb/caf\\udce9.png'\n");
    // Only settings.json is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    SettingsStore reader(file);
    EXPECT_FALSE(reader.setAsideFile());
    EXPECT_EQ(reader.stringValue("recent"), latin1);
    EXPECT_EQ(reader.value(latin1), SettingsStore::Value::array({latin1, "plain"}));
}
