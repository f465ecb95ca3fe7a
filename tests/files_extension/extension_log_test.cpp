/*
 * Tests ExtensionLogFile, which appends time-stamped lines to the first usable path in a list of
 * candidates, and ExtensionLog::candidates, which builds that list from environment variables.
 * linesOf and messageOf read a log back and check the "[stamp] " prefix character by character.
 * ScopedEnvironment changes variables for one test and puts the old values back when it is
 * destroyed. The cases cover emptying an old log on the first line, the 0600 mode of a new file,
 * falling back past a symlink or FIFO, keeping a fallback once chosen, recreating a removed log,
 * retrying when no place is writable, and lines from two threads staying whole.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <optional>
#include <sstream>
#include <thread>

#include "files_extension/extension_log.h"
#include "support/test_support.h"

using namespace calvoro;
using calvoro::testing::readText;
using calvoro::testing::TempDir;
using calvoro::testing::writeFile;

namespace {

std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(readText(file));
    // getline drops each newline, and a last line without one is still collected.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The message of a line "[YYYY-MM-DDTHH:MM:SSZ] message"; nothing when the stamp is malformed.
std::optional<std::string> messageOf(const std::string& line) {
    const std::string shape = "[0000-00-00T00:00:00Z] ";
    // A line shorter than the stamp cannot hold one, so nothing is returned.
    if (line.size() < shape.size()) return std::nullopt;
    for (size_t i = 0; i < shape.size(); ++i) {
        // A '0' in the shape accepts any digit and every other character must match exactly; the
        // cast to unsigned char keeps isdigit defined for bytes above 127.
        const bool fits = shape[i] == '0' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
        if (!fits) return std::nullopt;
    }
    return line.substr(shape.size());
}

}  // namespace

TEST(ExtensionLogFile, FirstLineEmptiesTheFileOwnerOnly) {
    TempDir dir;
    // Stale content from an earlier run must be gone after the first append.
    writeFile(dir / "kxext.log", std::string("left from an earlier run\n"));
    ExtensionLogFile log({dir / "kxext.log"});
    log.append("menu built: 1 item(s), 5 format(s)");
    auto lines = linesOf(dir / "kxext.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(messageOf(lines[0]), "menu built: 1 item(s), 5 format(s)") << lines[0];

    TempDir fresh;
    ExtensionLogFile created({fresh / "kxext.log"});
    // An embedded newline gets no stamp of its own, so the second physical line is the bare "b".
    created.append("a\nb");  // one stamp, two physical lines
    struct stat st {};
    ASSERT_EQ(::stat((fresh / "kxext.log").c_str(), &st), 0);
    // A file the log creates is readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    lines = linesOf(fresh / "kxext.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(messageOf(lines[0]), "a");
    EXPECT_EQ(lines[1], "b");
}

TEST(ExtensionLogFile, FallsBackWithoutFollowingLinksAndStaysThere) {
    TempDir dir;
    writeFile(dir / "victim", std::string("keep\n"));
    // The first candidate is a symlink to another file, which the log must not write through.
    std::filesystem::create_symlink(dir / "victim", dir / "linked.log");
    std::filesystem::create_directory(dir / "cache");
    ExtensionLogFile log({dir / "linked.log", dir / "cache" / "kxext.log"});
    log.append("one");
    EXPECT_EQ(readText(dir / "victim"), "keep\n");
    EXPECT_EQ(linesOf(dir / "cache" / "kxext.log").size(), 1u);

    // Once chosen, the fallback keeps the lines even when the first place becomes usable.
    std::filesystem::remove(dir / "linked.log");
    // linked.log is gone now, yet the log keeps to the cache file and does not create the first
    // path again.
    log.append("two");
    EXPECT_FALSE(std::filesystem::exists(dir / "linked.log"));
    EXPECT_EQ(linesOf(dir / "cache" / "kxext.log").size(), 2u);

    // A log removed while running comes back with the next line.
    std::filesystem::remove(dir / "cache" / "kxext.log");
    // A removed log is created again, holding only the line appended after the removal.
    log.append("three");
    auto lines = linesOf(dir / "cache" / "kxext.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(messageOf(lines[0]), "three");
}

TEST(ExtensionLogFile, NowhereToWriteRetriesEachLine) {
    TempDir dir;
    writeFile(dir / "plain", std::string(""));
    // Under a regular file and in a missing folder nobody, not even root, can create a file.
    ExtensionLogFile log({dir / "plain" / "kxext.log", dir / "missing" / "deeper" / "kxext.log"});
    log.append("lost");
    std::filesystem::create_directories(dir / "missing" / "deeper");
    // The candidates are tried again on each append: "lost" is kept nowhere, and "kept" is the
    // only line once the folder exists.
    log.append("kept");
    auto lines = linesOf(dir / "missing" / "deeper" / "kxext.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(messageOf(lines[0]), "kept");
}

TEST(ExtensionLogFile, RefusesAFifoUnderItsName) {
    TempDir dir;
    // Opening a FIFO for writing blocks until a reader appears, so this test finishes only if the
    // log skips it and uses the cache file.
    ASSERT_EQ(::mkfifo((dir / "kxext.log").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "cache");
    ExtensionLogFile log({dir / "kxext.log", dir / "cache" / "kxext.log"});
    log.append("not blocked");
    EXPECT_EQ(linesOf(dir / "cache" / "kxext.log").size(), 1u);
}

TEST(ExtensionLogFile, LinesFromSeveralThreadsStayWhole) {
    TempDir dir;
    ExtensionLogFile log({dir / "kxext.log"});
    // Two threads each append 200 lines of 300 bytes; all 400 lines must parse, and each message
    // must be entirely a's or entirely b's.
    const std::string a(300, 'a'), b(300, 'b');
    std::thread first([&] { for (int i = 0; i < 200; ++i) log.append(a); });
    std::thread second([&] { for (int i = 0; i < 200; ++i) log.append(b); });
    first.join();
    second.join();
    auto lines = linesOf(dir / "kxext.log");
    ASSERT_EQ(lines.size(), 400u);
    for (const auto& line : lines) {
        auto message = messageOf(line);
        ASSERT_TRUE(message) << line;
        EXPECT_TRUE(*message == a || *message == b);
    }
}

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    // The old value is saved before the change, and a null value unsets the variable.
    void set(const char* name, const char* value) {
        remember(name);
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        // Each saved variable gets its old value back, or is unset if it was absent before the
        // test.
        for (const auto& [name, value] : saved_) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

private:
    void remember(const char* name) {
        // Only the first save per name is kept, so setting a name twice still restores the value
        // from before the test.
        for (const auto& entry : saved_)
            if (entry.first == name) return;
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(ExtensionLog, RuntimeFolderThenCacheFolder) {
    ScopedEnvironment env;
    env.set("XDG_RUNTIME_DIR", "/run/user/1234");
    env.set("XDG_CACHE_HOME", "/home/u/.cache");
    // The runtime folder comes first and the cache folder second.
    EXPECT_EQ(ExtensionLog::candidates(), (std::vector<std::filesystem::path>{"/run/user/1234/kxext.log", "/home/u/.cache/kxext.log"}));
    env.set("XDG_RUNTIME_DIR", nullptr);
    env.set("XDG_CACHE_HOME", "relative");
    env.set("HOME", "/home/u");
    // Without XDG_RUNTIME_DIR, and with a relative XDG_CACHE_HOME, the list holds only the cache
    // folder under HOME.
    EXPECT_EQ(ExtensionLog::candidates(), (std::vector<std::filesystem::path>{"/home/u/.cache/kxext.log"}));
}
