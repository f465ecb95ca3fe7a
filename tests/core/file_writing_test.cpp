/*
 * Tests the file-writing helpers. writeAtomically replaces a target whole through a temporary, and
 * writeAll and writeNew report failures, including a full device and a write cut short by a file
 * size limit. AtomicFile and NewFile build a file in parts and keep it only when committed.
 * makeOutputFolder returns an empty result on success and otherwise a sentence naming the path
 * that blocks it. Each test works in its own TempDir and checks which directory entries remain.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/file_writing.h"
#include "support/test_support.h"

using namespace calvoro;
using namespace calvoro::testing;

TEST(FileWriting, AtomicWritesReplaceWholeAndLeaveNoTemporary) {
    TempDir dir;
    const auto target = dir / "out.bin";
    writeFile(target, "old contents that are longer");
    const std::string bytes = "new";
    // The new contents are shorter than the old. Reading back exactly "new" shows the file was
    // replaced whole rather than overwritten in place, which would leave the old tail.
    ASSERT_TRUE(files::writeAtomically(target, bytes.data(), bytes.size()));
    EXPECT_EQ(readText(target), "new");
    // A single entry means the temporary used for the write is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

    // A folder that does not exist: refused, nothing made.
    EXPECT_FALSE(files::writeAtomically(dir / "missing" / "x", bytes.data(), bytes.size()));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(FileWriting, FailuresAreReported) {
    TempDir dir;
    writeFile(dir / "taken", "x");
    const std::string bytes(4096, 'a');
    // O_EXCL on a name that exists must fail without touching the file.
    EXPECT_FALSE(files::writeAll(dir / "taken", bytes.data(), bytes.size(), O_CREAT | O_EXCL));
    EXPECT_EQ(readText(dir / "taken"), "x");
    // A full disk is a failure, not a short file reported as written.
    EXPECT_FALSE(files::writeAll("/dev/full", bytes.data(), bytes.size(), O_CREAT | O_TRUNC));

    // A new file is written in place; a name taken is refused and kept.
    ASSERT_TRUE(files::writeNew(dir / "new.bin", bytes.data(), bytes.size()));
    EXPECT_EQ(readText(dir / "new.bin"), bytes);
    EXPECT_FALSE(files::writeNew(dir / "taken", bytes.data(), bytes.size()));
    EXPECT_EQ(readText(dir / "taken"), "x");
    // A write the file system cuts short (here a child's file size limit) leaves no part of the file.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The 4096 bytes exceed the 1024-byte limit. Exit 0 means writeNew reported failure, the
        // expected outcome, and exit 1 means it claimed success.
        _exit(files::writeNew(dir / "cut.bin", bytes.data(), bytes.size()) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the cut write was reported as written";
    EXPECT_FALSE(std::filesystem::exists(dir / "cut.bin"));
}

TEST(FileWriting, AFileWrittenInPartsAppearsOnlyWhenCommitted) {
    TempDir dir;
    auto entries = [&] { return std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()); };
    {
        files::AtomicFile file(dir / "out.bin");
        EXPECT_TRUE(file.write("ab", 2));
        EXPECT_TRUE(file.write("cd", 2));
        // Parts go to some other name until commit, so the target does not exist yet.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
        // Committed under another name in the same folder.
        ASSERT_TRUE(file.commit(dir / "chosen.bin"));
    }
    EXPECT_EQ(readText(dir / "chosen.bin"), "abcd");
    // Only chosen.bin remains: out.bin was never made and no temporary is left.
    EXPECT_EQ(entries(), 1);
    {
        files::AtomicFile abandoned(dir / "other.bin");
        EXPECT_TRUE(abandoned.write("xyz", 3));
    }
    EXPECT_EQ(entries(), 1);  // not committed: nothing left behind
    // A folder that does not exist: every part and the commit fail.
    files::AtomicFile nowhere(dir / "missing" / "x");
    // Writes and the commit both report failure rather than creating the missing folder.
    EXPECT_FALSE(nowhere.write("a", 1));
    EXPECT_FALSE(nowhere.commit());

    // A new file in place: there at once, gone again unless committed, never over another.
    {
        files::NewFile file(dir / "new.bin");
        EXPECT_TRUE(file.write("ab", 2));
        // Unlike AtomicFile, NewFile writes under its final name at once.
        EXPECT_TRUE(std::filesystem::exists(dir / "new.bin"));
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(readText(dir / "new.bin"), "ab");
    {
        files::NewFile abandoned(dir / "given-up.bin");
        EXPECT_TRUE(abandoned.write("xyz", 3));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "given-up.bin"));
    {
        files::NewFile taken(dir / "chosen.bin");
        // The name is taken, so writing and committing fail and the existing contents stay "abcd".
        EXPECT_FALSE(taken.write("z", 1));
        EXPECT_FALSE(taken.commit());
    }
    EXPECT_EQ(readText(dir / "chosen.bin"), "abcd");
}

TEST(FileWriting, ANameAsLongAsTheFileSystemAllowsCanBeWrittenAtomically) {
    TempDir dir;
    // 251 characters plus ".png" makes a 255-byte name, the limit on common file systems. A
    // temporary name built by lengthening the target would not fit, so temporaryName must stay
    // short on its own.
    const auto target = dir / (std::string(251, 'n') + ".png");
    const std::string bytes = "whole";
    ASSERT_TRUE(files::writeAtomically(target, bytes.data(), bytes.size()));
    EXPECT_EQ(readText(target), "whole");
    EXPECT_LT(files::temporaryName().size(), 64u);
}

TEST(FileWriting, AnOutputFolderThatCannotBeMadeIsExplainedByName) {
    TempDir dir;
    // An empty result means success; missing parent folders are made too. A second call on the
    // now-existing folder also succeeds.
    ASSERT_FALSE(files::makeOutputFolder(dir / "new" / "nested"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "new" / "nested"));
    EXPECT_FALSE(files::makeOutputFolder(dir / "new" / "nested"));

    writeFile(dir / "f.txt", "x");
    // The link points at a target that is never created.
    std::filesystem::create_symlink(dir / "gone", dir / "dangl");
    const std::string d = dir.path().string();
    EXPECT_EQ(files::makeOutputFolder(""), "No output folder was given.");
    EXPECT_EQ(files::makeOutputFolder(dir / "f.txt"), "The output folder \u201C" + d + "/f.txt\u201D is a file, not a folder.");
    EXPECT_EQ(files::makeOutputFolder(dir / "f.txt" / "sub"),
              "The output folder \u201C" + d + "/f.txt/sub\u201D cannot be made: \u201C" + d + "/f.txt\u201D is a file, not a folder.");
    EXPECT_EQ(files::makeOutputFolder(dir / "dangl"),
              "The output folder \u201C" + d + "/dangl\u201D is a link to something that is no longer there.");
    EXPECT_EQ(files::makeOutputFolder(dir / "dangl" / "x"), "The output folder \u201C" + d + "/dangl/x\u201D cannot be made: \u201C" + d +
                                                                 "/dangl\u201D is a link to something that is no longer there.");
    // Checking the dangling link must not create its target.
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}
