/*
 * These tests cover in-place conversion: a source in an authorised folder is converted, and the
 * result is given its name beside the source, through a FakeEngine. SetUp gives each test a clean
 * set of folder authorisations, the folder "pictures" holding table.csv, and a private TMPDIR.
 * After a run, an empty tmp() shows that the work folder was removed. Each test reads
 * InPlaceConversion::convert's Outcome (converted, failed, needsAuthorization or collision), the
 * fake's dispatch count and the files left in each folder. TearDown restores TMPDIR and clears
 * authorisations again, so state set by one test does not reach the next.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "core/conversion_error.h"
#include "core/folder_access.h"
#include "core/settings_store.h"
#include "core/work_folder.h"
#include "engine/engine_test_support.h"
#include "engine/conversion_request.h"
#include "engine/in_place_conversion.h"

namespace fs = std::filesystem;
using namespace calvoro;
using namespace calvoro::testing;
using Kind = InPlaceConversion::Outcome::Kind;

namespace {

// Each test: an authorised folder holding table.csv, and a private temporary folder.
class InPlaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stored folder bookmarks are removed and FolderAccess reloaded, so only the folder
        // authorised below counts as allowed.
        isolateSettings();
        SettingsStore::shared().remove("Calvoro.folderBookmarks");
        FolderAccess::shared().reloadForTesting();
        fs::create_directories(folder());
        fs::create_directories(tmp());
        // The caller's TMPDIR is saved before being overwritten so TearDown can restore or unset
        // it.
        if (const char* t = std::getenv("TMPDIR")) savedTmp_ = t;
        setenv("TMPDIR", tmp().c_str(), 1);
        writeFile(source(), std::string("source bytes"));
        // Authorisation comes after the folder exists and holds the source.
        ASSERT_TRUE(FolderAccess::shared().authorize(folder()));
        // The default converter writes table.json into whatever folder the engine hands it and
        // returns that file.
        fake_.produce = [](const fs::path& out) {
            writeFile(out / "table.json", std::string("converted"));
            return out / "table.json";
        };
    }
    void TearDown() override {
        if (savedTmp_) setenv("TMPDIR", savedTmp_->c_str(), 1);
        else unsetenv("TMPDIR");
        SettingsStore::shared().remove("Calvoro.folderBookmarks");
        FolderAccess::shared().reloadForTesting();
    }
    fs::path folder() const { return dir_ / "pictures"; }
    fs::path tmp() const { return dir_ / "tmp"; }
    fs::path source() const { return folder() / "table.csv"; }
    fs::path destination() const { return folder() / "table.json"; }

    InPlaceConversion::Outcome convert(SupportedFormat to, bool replace, const fs::path& src) {
        // Passes the fake's collaborators, so no real converter runs unless a test calls
        // InPlaceConversion::convert without them.
        return InPlaceConversion::convert(src, to, replace, noProgress, fake_.collaborators());
    }
    InPlaceConversion::Outcome convert(SupportedFormat to, bool replace = false) { return convert(to, replace, source()); }

    // What lies in a folder, by name.
    static std::vector<std::string> names(const fs::path& f) {
        std::vector<std::string> out;
        // Names are sorted, so comparisons do not depend on directory iteration order.
        for (const auto& e : fs::directory_iterator(f)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    void expectSourceUntouchedAndNoWorkLeft() {
        EXPECT_EQ(readText(source()), "source bytes");
        // An empty tmp() means the per-run work folder was created and then removed.
        EXPECT_TRUE(names(tmp()).empty()) << "a Calvoro-inplace- folder was left behind";
    }

    TempDir dir_;
    FakeEngine fake_;
    std::optional<std::string> savedTmp_;
};

}  // namespace

TEST_F(InPlaceTest, ConvertsBesideTheSourceAndLogs) {
    LogCapture log;
    const auto outcome = convert(SupportedFormat::json);
    ASSERT_EQ(outcome.kind(), Kind::converted) << outcome.reason();
    EXPECT_EQ(outcome.url(), destination());
    EXPECT_EQ(readText(destination()), "converted");
    EXPECT_EQ(names(folder()), (std::vector<std::string>{"table.csv", "table.json"}));
    expectSourceUntouchedAndNoWorkLeft();
    const auto entries = log.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().message, "Converted in place");
    EXPECT_EQ(entries.back().category, "Files");
    EXPECT_EQ(entries.back().detail, "table.json");
}

TEST_F(InPlaceTest, RefusalsComeBeforeTheFileIsInspected) {
    // report.pdf does not exist, yet the answer is the refusal for a target that makes a folder of
    // files. The target is judged before the file is looked at.
    auto o = convert(SupportedFormat::pdfPagePng, false, folder() / "report.pdf");
    EXPECT_EQ(o.kind(), Kind::failed);
    EXPECT_EQ(o.reason(), SupportedFormat(SupportedFormat::pdfPagePng).displayName() +
                              " creates a folder of files \u2014 open it in Calvoro instead.");
    // notes.xyz does not exist either. The unknown extension alone is enough to refuse it.
    o = convert(SupportedFormat::png, false, folder() / "notes.xyz");
    EXPECT_EQ(o.reason(), "Calvoro doesn't recognise notes.xyz.");
    o = convert(SupportedFormat::mp3);
    EXPECT_EQ(o.reason(), "Can't convert CSV to MP3.");
    writeFile(folder() / "Song.M4A", std::string("audio"));
    // The source's extension already matches the target's kind, so the request is refused as a
    // no-op.
    o = convert(SupportedFormat::alac, false, folder() / "Song.M4A");
    EXPECT_EQ(o.kind(), Kind::failed);
    EXPECT_EQ(o.reason(), "Song.M4A is already " + SupportedFormat(SupportedFormat::alac).displayName() + ".");
    EXPECT_EQ(fake_.dispatchCalls, 0);
    expectSourceUntouchedAndNoWorkLeft();
}

TEST_F(InPlaceTest, AnUnauthorisedFolderNeedsAuthorisationAndNothingIsMade) {
    fs::create_directories(dir_ / "elsewhere");
    writeFile(dir_ / "elsewhere" / "table.csv", std::string("x"));
    const auto o = convert(SupportedFormat::json, false, dir_ / "elsewhere" / "table.csv");
    EXPECT_EQ(o.kind(), Kind::needsAuthorization);
    // The outcome names the folder that needs authorising, not the file.
    EXPECT_EQ(o.url(), dir_ / "elsewhere");
    EXPECT_EQ(fake_.dispatchCalls, 0);
    EXPECT_TRUE(names(tmp()).empty());
    // The allowed folder renamed away and a link to the other one put in its place: the link's
    // target was never allowed, and nothing is written there.
    const auto stored = SettingsStore::shared().value("Calvoro.folderBookmarks")->dump();
    fs::rename(folder(), dir_ / "renamed");
    fs::create_directory_symlink(dir_ / "elsewhere", folder());
    // Both modes, with and without replacing, must stop at authorisation once the path resolves
    // somewhere never allowed.
    for (bool replace : {false, true}) {
        const auto through = convert(SupportedFormat::json, replace);
        EXPECT_EQ(through.kind(), Kind::needsAuthorization);
        EXPECT_EQ(through.url(), folder());
    }
    EXPECT_EQ(fake_.dispatchCalls, 0);
    EXPECT_EQ(names(dir_ / "elsewhere"), std::vector<std::string>{"table.csv"});
    EXPECT_EQ(SettingsStore::shared().value("Calvoro.folderBookmarks")->dump(), stored);
}

TEST_F(InPlaceTest, AnExistingDestinationIsACollisionBeforeAnyWork) {
    // The destination already exists and replace is false, so the answer is a collision before any
    // dispatch.
    writeFile(destination(), std::string("older"));
    const auto o = convert(SupportedFormat::json);
    EXPECT_EQ(o.kind(), Kind::collision);
    EXPECT_EQ(o.url(), destination());
    EXPECT_EQ(readText(destination()), "older");
    EXPECT_EQ(fake_.dispatchCalls, 0);
    expectSourceUntouchedAndNoWorkLeft();
}

TEST_F(InPlaceTest, ReplacingIsDoneOnlyWhenAsked) {
    writeFile(destination(), std::string("older"));
    // With replace true, the older table.json is overwritten and no second file or staging copy is
    // left.
    const auto o = convert(SupportedFormat::json, true);
    ASSERT_EQ(o.kind(), Kind::converted) << o.reason();
    EXPECT_EQ(readText(destination()), "converted");
    EXPECT_EQ(names(folder()), (std::vector<std::string>{"table.csv", "table.json"}));
    expectSourceUntouchedAndNoWorkLeft();
}

TEST_F(InPlaceTest, ADestinationThatAppearsDuringTheConversionIsNeverOverwritten) {
    fake_.produce = [this](const fs::path& out) {
        // Another writer creates the destination while the converter runs. The final step must
        // notice this and report a collision instead of replacing that file.
        writeFile(destination(), std::string("another program's"));
        writeFile(out / "table.json", std::string("converted"));
        return out / "table.json";
    };
    const auto o = convert(SupportedFormat::json);
    EXPECT_EQ(o.kind(), Kind::collision);
    EXPECT_EQ(o.url(), destination());
    EXPECT_EQ(readText(destination()), "another program's");
    // Only the source and the other writer's file remain, so the converted output was not left
    // under a temporary name beside them.
    EXPECT_EQ(names(folder()), (std::vector<std::string>{"table.csv", "table.json"})) << "no staging file left";
    expectSourceUntouchedAndNoWorkLeft();
}

TEST_F(InPlaceTest, AnEngineFailureLeavesNoTraceBesideTheSource) {
    fake_.verdict = Validator::ValidationStatus::failed("First image failed to decode");
    const auto o = convert(SupportedFormat::json);
    EXPECT_EQ(o.kind(), Kind::failed);
    // A validation failure surfaces as the ConversionError's own text in the outcome's reason.
    EXPECT_EQ(o.reason(), "File appears corrupt: The converted file didn't come out valid (First image failed to decode). "
                          "The original is untouched.");
    EXPECT_EQ(names(folder()), std::vector<std::string>{"table.csv"});
    expectSourceUntouchedAndNoWorkLeft();

    fake_.verdict = Validator::ValidationStatus::passed();
    fake_.produce = [](const fs::path&) -> fs::path { throw ConversionError::conversionFailed(); };
    // A converter failure ends in the same cleanup; conversionFailed's text becomes the reason.
    EXPECT_EQ(convert(SupportedFormat::json).reason(), "Conversion failed unexpectedly.");
    expectSourceUntouchedAndNoWorkLeft();
}

TEST_F(InPlaceTest, ATemporaryFolderOnAnotherFileSystemStillLandsAtomically) {
    struct stat a {}, b {};
    const fs::path shm = "/dev/shm";
    // The test needs /dev/shm to exist, be writable, and sit on a different device (st_dev) from
    // the destination folder; otherwise it is skipped.
    if (::stat(shm.c_str(), &a) != 0 || ::stat(folder().c_str(), &b) != 0 || a.st_dev == b.st_dev || ::access(shm.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    TempDir marker;  // a unique name below /dev/shm
    // marker exists only to lend a unique name; the folder under /dev/shm is created and removed
    // by this test.
    const fs::path otherTmp = shm / ("calvoro-engine-test-" + marker.path().filename().string());
    fs::create_directories(otherTmp);
    setenv("TMPDIR", otherTmp.c_str(), 1);
    // The converter writes on the destination's file system, so that one rename, never a copy,
    // gives the output its name.
    dev_t writtenOn = 0;
    fake_.produce = [&writtenOn](const fs::path& out) {
        struct stat st {};
        EXPECT_EQ(::stat(out.c_str(), &st), 0);
        // writtenOn records the device of the folder the converter writes into. It must equal the
        // destination's device, not that of TMPDIR.
        writtenOn = st.st_dev;
        writeFile(out / "table.json", std::string("converted"));
        return out / "table.json";
    };
    const auto o = convert(SupportedFormat::json);
    ASSERT_EQ(o.kind(), Kind::converted) << o.reason();
    EXPECT_EQ(writtenOn, b.st_dev);
    // A work folder there is recorded, so that a start after a killed run sweeps it.
    EXPECT_NE(readText(WorkFolder::recordFile()).find(folder().string() + "\n"), std::string::npos);
    EXPECT_EQ(readText(destination()), "converted");
    EXPECT_EQ(names(folder()), (std::vector<std::string>{"table.csv", "table.json"}));
    EXPECT_TRUE(names(otherTmp).empty());
    // The folder under /dev/shm is removed here, and TearDown restores TMPDIR.
    fs::remove_all(otherTmp);
}

TEST_F(InPlaceTest, AnUnwritableTemporaryFolderIsAFailure) {
    // TMPDIR names a path that is then made a regular file, so no work folder can be created under
    // it. The failure comes before dispatch and its reason mentions the temporary folder.
    setenv("TMPDIR", (dir_ / "tmp" / "nope" ).c_str(), 1);
    writeFile(dir_ / "tmp" / "nope", std::string("a file, not a folder"));
    const auto o = convert(SupportedFormat::json);
    EXPECT_EQ(o.kind(), Kind::failed);
    EXPECT_NE(o.reason().find("temporary folder"), std::string::npos) << o.reason();
    EXPECT_EQ(fake_.dispatchCalls, 0);
}

TEST_F(InPlaceTest, ARealArchiveIsRepackedBesideItself) {
    ASSERT_TRUE(peerInstalled("zip"));
    ASSERT_TRUE(peerInstalled("bsdtar"));
    writeFile(folder() / "note.txt", std::string("inside"));
    // note.txt is deleted after zipping, so the folder holds only bundle.zip when the conversion
    // runs.
    ASSERT_EQ(run("cd " + shellQuote(folder().string()) + " && zip -q bundle.zip note.txt && rm note.txt").status, 0);
    const auto before = readFile(folder() / "bundle.zip");
    // No collaborators are passed, so the real router and archive converter run here.
    const auto o = InPlaceConversion::convert(folder() / "bundle.zip", SupportedFormat::tar, false);
    ASSERT_EQ(o.kind(), Kind::converted) << o.reason();
    EXPECT_EQ(o.url(), folder() / "bundle.tar");
    EXPECT_EQ(readFile(folder() / "bundle.zip"), before);
    EXPECT_NE(run("bsdtar -tf " + shellQuote(o.url().string())).output.find("note.txt"), std::string::npos);
    EXPECT_TRUE(names(tmp()).empty());
}

TEST_F(InPlaceTest, ALongNameKeepsItsNewExtensionWithinTheFileSystemsLimit) {
    // 251 bytes of stem: ".csv" fits, ".json" would make 256 bytes.
    const fs::path longSource = folder() / (std::string(251, 'n') + ".csv");
    writeFile(longSource, std::string("source bytes"));
    const auto outcome = convert(SupportedFormat::json, false, longSource);
    ASSERT_EQ(outcome.kind(), Kind::converted) << outcome.reason();
    // 251 bytes plus ".json" would be 256, so one byte of stem is dropped to fit the 255-byte name
    // limit.
    EXPECT_EQ(outcome.url(), folder() / (std::string(250, 'n') + ".json"));
    EXPECT_EQ(readText(outcome.url()), "converted");
    EXPECT_TRUE(names(tmp()).empty());
}

// The other destination that lives in the temporary folder: bytes in, bytes back.
TEST_F(InPlaceTest, BytesAreConvertedBesideTheirCopyInOneFolderAndNothingStays) {
    const std::string csv = "a,b\n1,2\n";
    const std::vector<uint8_t> contents(csv.begin(), csv.end());
    // The copy is named by the source's file name alone, t.csv, inside the work folder, even
    // though the request's source begins with "../".
    fake_.produce = [](const fs::path& out) {
        // The converter writes into the folder that holds the copy, not into one inside it.
        EXPECT_EQ(readText(out / "t.csv"), "a,b\n1,2\n");
        writeFile(out / "t.json", std::string("converted"));
        return out / "t.json";
    };
    auto request = [&](std::uint64_t maximumSize) {
        ConversionRequest r;
        r.source = "../t.csv";
        r.target = SupportedFormat::json;
        r.destination = BytesBack{contents, maximumSize};
        r.with = fake_.collaborators();
        return r;
    };
    // UINT64_MAX sets no practical size limit, so the converted bytes come back and the work
    // folder is removed.
    ConversionAnswer answer = ConversionEngine::convert(request(UINT64_MAX));
    ASSERT_FALSE(answer.refusal);
    EXPECT_EQ(answer.output.filename(), "t.json");
    EXPECT_EQ(std::string(answer.bytes.begin(), answer.bytes.end()), "converted");
    EXPECT_TRUE(names(tmp()).empty());

    // The converted content "converted" is 9 bytes, one over the limit of 8. The answer is a
    // tooLarge refusal that reports the size 9 and returns no bytes.
    answer = ConversionEngine::convert(request(8));
    ASSERT_TRUE(answer.refusal);
    EXPECT_EQ(answer.refusal->reason, ConversionRefusal::Reason::tooLarge);
    EXPECT_EQ(answer.refusal->size, 9u);
    EXPECT_TRUE(answer.bytes.empty());
    EXPECT_TRUE(names(tmp()).empty());
    // Both requests were dispatched, so the size limit is applied to the converted result after
    // conversion, not before.
    EXPECT_EQ(fake_.dispatchCalls, 2);
}
