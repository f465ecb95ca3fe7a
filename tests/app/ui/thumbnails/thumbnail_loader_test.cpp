/*
 * Tests ThumbnailLoader with a fake generator, then the real thumbnail sources. The loader tests
 * check that a file's key is its path with its modification time, and that a file is generated
 * once while in flight and then served from the cache. They also check that failures aren't
 * cached, that a deleted context gets no answer, and that the cache keeps at most cacheLimit
 * entries. The source tests point XDG_CACHE_HOME at a temporary folder, write desktop thumbnails
 * there and run generate on images, PDFs, video and other files, including a forked child under a
 * bounded address space. Requests are made through onMain and answers read back through
 * onMainValue.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QImage>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/ui/thumbnails/thumbnail_loader.h"
#include "app/ui/thumbnails/thumbnail_sources.h"
#include "app/ui/ui_test_support.h"
#include "platform/media/media_fixtures.h"
#include "support/pdf_objects.h"
#include "support/test_support.h"

namespace calvoro {
namespace {

using testing::onMain;
using testing::onMainValue;
using testing::TempDir;
using testing::waitUntil;
using Answer = std::optional<std::optional<QImage>>;

// A generator that counts its runs and, when gated, holds each run until released.
struct FakeGenerator {
    // Counted as each run starts, before the gate, so a held run is already counted.
    std::atomic<int> runs{0};
    std::atomic<bool> succeed{true};
    std::mutex mutex;
    std::condition_variable released;
    // Guarded by mutex; while it is false, each run waits on released.
    bool open = true;

    // The returned generator captures this, so the FakeGenerator must outlive the loader that uses
    // it. It makes a red image pixels wide and pixels / 2 tall, or nothing when succeed is false.
    ThumbnailLoader::Generator function() {
        return [this](const std::filesystem::path&, int pixels) -> std::optional<QImage> {
            ++runs;
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return open; });
            if (!succeed) return std::nullopt;
            QImage image(pixels, pixels / 2, QImage::Format_RGBA8888);
            image.fill(Qt::red);
            return image;
        };
    }
    // Sets the gate under the lock, then wakes every waiting run, so opening it lets held runs
    // finish.
    void gate(bool isOpen) {
        {
            std::lock_guard lock(mutex);
            open = isOpen;
        }
        released.notify_all();
    }
};

// Asks the loader on the main thread and keeps the answer once it arrives.
struct Request {
    // Shared with the callback, which keeps its own copy, so the slot stays valid when the Request
    // is moved, as std::vector does when it grows.
    std::shared_ptr<Answer> answer = std::make_shared<Answer>();
    Request(ThumbnailLoader* loader, const std::filesystem::path& file, QObject* context) {
        auto slot = answer;
        // The callback stores an image or nullopt, and either one sets the outer optional, marking
        // the request answered.
        onMain([&] { loader->thumbnail(file, context, [slot](std::optional<QImage> image) { *slot = std::move(image); }); });
    }
    bool answered() const {
        // Reads the slot through onMainValue, on the main thread.
        return onMainValue<bool>([a = answer] { return a->has_value(); });
    }
};

class ThumbnailLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        onMain([&] {
            context = std::make_unique<QObject>();
            // The loader and its context are made on the main thread, where every request is made.
            loader = std::make_unique<ThumbnailLoader>(generator.function());
        });
        file = dir / "photo.png";
        // The file must exist for key to read its modification time; the fake generator ignores
        // the path, so the content doesn't matter.
        testing::writeFile(file, std::string("not really a picture"));
    }
    void TearDown() override {
        // Opens the gate first so no run is left waiting when the loader is destroyed.
        generator.gate(true);
        onMain([&] {
            loader.reset();
            context.reset();
        });
    }

    FakeGenerator generator;
    TempDir dir;
    std::filesystem::path file;
    std::unique_ptr<QObject> context;
    std::unique_ptr<ThumbnailLoader> loader;
};

TEST_F(ThumbnailLoaderTest, SecondCallWhileGeneratingGetsNothingAndCachedImageIsReusedWithoutGenerating) {
    // With the gate closed, the first run starts and holds, leaving the file in flight.
    generator.gate(false);
    Request first(loader.get(), file, context.get());
    ASSERT_TRUE(waitUntil([&] { return generator.runs.load() == 1; }));
    EXPECT_FALSE(first.answered());

    Request second(loader.get(), file, context.get());
    ASSERT_TRUE(second.answered()) << "an in-flight file answers at once";
    // The answer is given, with the outer optional set, but it holds no image.
    EXPECT_FALSE(second.answer->value().has_value());

    // The second caller hears when the picture is in the cache.
    auto made = std::make_shared<QStringList>();
    // Connected only after the second request got its empty answer; made must then report the
    // file's path once the held run completes.
    onMain([&] { QObject::connect(loader.get(), &ThumbnailLoader::made, context.get(), [made](const QString& f) { *made << f; }); });
    generator.gate(true);
    ASSERT_TRUE(waitUntil([&] { return first.answer->has_value(); }));
    EXPECT_EQ(onMainValue<QStringList>([&] { return *made; }), QStringList{QString::fromStdString(file.string())});
    ASSERT_TRUE(first.answer->value().has_value());
    // The fake leaves the ratio at QImage's default of 1 and makes the width equal the pixels it
    // was given, so these show that the loader asked for 72 pixels and set the ratio to 2.
    EXPECT_EQ(first.answer->value()->devicePixelRatio(), 2.0);
    EXPECT_EQ(first.answer->value()->width(), 72);

    Request third(loader.get(), file, context.get());
    ASSERT_TRUE(third.answered()) << "a cached picture answers at once";
    EXPECT_TRUE(third.answer->value().has_value());
    // Still one run: the third request was served from the cache.
    EXPECT_EQ(generator.runs.load(), 1);
    EXPECT_FALSE(onMainValue<bool>([&] { return loader->isInFlight(ThumbnailLoader::key(file)); }));
}

TEST_F(ThumbnailLoaderTest, TouchedFileIsGeneratedAgain) {
    Request first(loader.get(), file, context.get());
    ASSERT_TRUE(waitUntil([&] { return first.answer->has_value(); }));
    const QString before = ThumbnailLoader::key(file);

    // Setting both times to 1'000'000'000 seconds changes the modification time, so the key
    // changes and the cached picture no longer matches.
    struct utimbuf times {1'000'000'000, 1'000'000'000};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
    EXPECT_NE(ThumbnailLoader::key(file), before);

    Request second(loader.get(), file, context.get());
    ASSERT_TRUE(waitUntil([&] { return second.answer->has_value(); }));
    EXPECT_TRUE(second.answer->value().has_value());
    EXPECT_EQ(generator.runs.load(), 2);
}

TEST_F(ThumbnailLoaderTest, FailureCachesNothingLeavesNoKeyInFlightAndIsRetried) {
    // Every run returns nothing while succeed is false.
    generator.succeed = false;
    Request first(loader.get(), file, context.get());
    ASSERT_TRUE(waitUntil([&] { return first.answer->has_value(); }));
    EXPECT_FALSE(first.answer->value().has_value());
    EXPECT_FALSE(onMainValue<bool>([&] { return loader->isInFlight(ThumbnailLoader::key(file)); }));
    // A failed run leaves the cache empty, so the second request below generates again.
    EXPECT_EQ(onMainValue<int>([&] { return static_cast<int>(loader->cache().count()); }), 0);

    generator.succeed = true;
    Request second(loader.get(), file, context.get());
    ASSERT_TRUE(waitUntil([&] { return second.answer->has_value(); }));
    EXPECT_TRUE(second.answer->value().has_value());
    EXPECT_EQ(generator.runs.load(), 2);
}

TEST_F(ThumbnailLoaderTest, GoneContextGetsNoAnswerButThePictureIsStillCached) {
    generator.gate(false);
    auto answer = std::make_shared<bool>(false);
    onMain([&] {
        // row is a child of context and is deleted before the gated run ends, so the loader must
        // drop the answer meant for it.
        auto* row = new QObject(context.get());
        loader->thumbnail(file, row, [answer](std::optional<QImage>) { *answer = true; });
        delete row;
    });
    generator.gate(true);
    ASSERT_TRUE(waitUntil([&] { return loader->cache().contains(ThumbnailLoader::key(file)); }));
    EXPECT_FALSE(onMainValue<bool>([&] { return *answer; }));
}

TEST_F(ThumbnailLoaderTest, KeyIsPathAndModificationTimeWithZeroWhenUnreadable) {
    // A tv_nsec of 250'000'000 is a quarter second, which the key writes as .25 after the seconds.
    struct timespec times[2] = {{1'700'000'000, 250'000'000}, {1'700'000'000, 250'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(ThumbnailLoader::key(file), QString::fromStdString(file.string() + "#1700000000.25"));
    EXPECT_EQ(ThumbnailLoader::key(dir / "missing.png"), QString::fromStdString((dir / "missing.png").string() + "#0.0"));
}

TEST_F(ThumbnailLoaderTest, KeepsTheNewest512) {
    std::vector<std::filesystem::path> files;
    // Makes cacheLimit + 1 files, one more than the cache keeps.
    for (int i = 0; i <= ThumbnailLoader::cacheLimit; ++i) {
        files.push_back(dir / ("f" + std::to_string(i) + ".png"));
        testing::writeFile(files.back(), std::string("x"));
    }
    std::vector<Request> requests;
    for (const auto& f : files) requests.emplace_back(loader.get(), f, context.get());
    // 513 runs means each of the cacheLimit + 1 files was generated once.
    ASSERT_TRUE(waitUntil([&] { return requests.back().answer->has_value() && generator.runs.load() == 513; }));
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& r : requests)
            if (!r.answer->has_value()) return false;
        return true;
    }));
    EXPECT_EQ(onMainValue<int>([&] { return static_cast<int>(loader->cache().count()); }), 512);
    // The last file asked for is still kept after the cache is trimmed to 512.
    EXPECT_TRUE(onMainValue<bool>([&] { return loader->cache().contains(ThumbnailLoader::key(files.back())); }));
}

// The real sources: the desktop's thumbnail cache, then the file itself.
class ThumbnailSourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old value is saved so TearDown can restore it, or unset the variable if there was
        // none.
        const char* old = std::getenv("XDG_CACHE_HOME");
        saved = old ? std::optional<std::string>(old) : std::nullopt;
        // generate finds desktop thumbnails under this folder, as the tests below rely on, so the
        // user's own cache plays no part.
        setenv("XDG_CACHE_HOME", cacheHome.path().c_str(), 1);
    }
    void TearDown() override {
        if (saved) setenv("XDG_CACHE_HOME", saved->c_str(), 1);
        else unsetenv("XDG_CACHE_HOME");
    }
    void writeDesktopThumbnail(const std::filesystem::path& file, const std::string& folder, QColor colour, long mtime) {
        const std::string uri = thumbnails::fileURI(file);
        // Named as in the freedesktop.org thumbnail layout: the hex MD5 of the file's URI, plus
        // .png.
        const auto name = QCryptographicHash::hash(QByteArray::fromStdString(uri), QCryptographicHash::Md5).toHex() + ".png";
        std::filesystem::create_directories(cacheHome.path() / "thumbnails" / folder);
        QImage image(128, 64, QImage::Format_RGBA8888);
        image.fill(colour);
        // Thumb::URI and Thumb::MTime are the PNG text entries a cached thumbnail carries; MTime
        // is what gets compared with the file's time.
        image.setText("Thumb::URI", QString::fromStdString(uri));
        image.setText("Thumb::MTime", QString::number(mtime));
        ASSERT_TRUE(image.save(QString::fromStdString((cacheHome.path() / "thumbnails" / folder).string()) + "/" + name));
    }
    static long mtimeOf(const std::filesystem::path& file) {
        // Zero-initialised, so a failed stat gives 0; only whole seconds are returned.
        struct stat info {};
        ::stat(file.c_str(), &info);
        return info.st_mtim.tv_sec;
    }

    TempDir cacheHome;
    TempDir dir;
    std::optional<std::string> saved;
};

TEST_F(ThumbnailSourcesTest, FileURIEscapesAsTheDesktopDoes) {
    // Spaces, [, ], # and % are percent-encoded, and ü is written as its two UTF-8 bytes.
    EXPECT_EQ(thumbnails::fileURI("/home/a b/ü[1]#%.png"), "file:///home/a%20b/%C3%BC%5B1%5D%23%25.png");
    // Every character here is left as it is.
    EXPECT_EQ(thumbnails::fileURI("/tmp/x-y_z~(1)+,;=@.jpg"), "file:///tmp/x-y_z~(1)+,;=@.jpg");
}

TEST(ThumbnailKeys, NamesThatAreNotUTF8AndDifferOnlyThereKeepTheirOwnPictures) {
    TempDir dir;
    testing::writeFile(dir / "caf\xE9.png", std::string("a"));
    testing::writeFile(dir / "caf\xE8.png", std::string("b"));
    // The two names differ only in one byte that is not valid UTF-8, so a key that lost that byte
    // would merge them.
    EXPECT_NE(ThumbnailLoader::key(dir / "caf\xE9.png"), ThumbnailLoader::key(dir / "caf\xE8.png"));
    // The raw byte is percent-encoded as it is, not replaced.
    EXPECT_EQ(thumbnails::fileURI("/tmp/caf\xE9.png"), "file:///tmp/caf%E9.png");
}

TEST_F(ThumbnailSourcesTest, DesktopCacheIsUsedOnlyWhileItMatchesTheFile) {
    const auto file = dir / "doc.txt";
    testing::writeFile(file, std::string("hello"));
    // A 128 × 64 thumbnail whose MTime matches the file.
    writeDesktopThumbnail(file, "normal", Qt::blue, mtimeOf(file));
    auto image = thumbnails::generate(file, 72);
    ASSERT_TRUE(image.has_value()) << "a text file gets its picture only from the desktop's cache";
    EXPECT_EQ(image->width(), 72);
    // Scaled to 72 wide, keeping its 2:1 shape.
    EXPECT_EQ(image->height(), 36);
    EXPECT_EQ(QColor(image->pixel(10, 10)), QColor(Qt::blue));

    // Rewritten with an MTime 5 seconds older than the file's.
    writeDesktopThumbnail(file, "normal", Qt::blue, mtimeOf(file) - 5);
    EXPECT_FALSE(thumbnails::cachedByDesktop(file, 72).has_value()) << "a stale thumbnail is ignored";
    EXPECT_FALSE(thumbnails::generate(file, 72).has_value());
}

TEST_F(ThumbnailSourcesTest, ImagesAndPDFsAreRenderedAndOtherFilesGetNothing) {
    const auto png = dir / "wide.png";
    QImage picture(400, 200, QImage::Format_RGB32);
    picture.fill(QColor(0, 200, 0));
    ASSERT_TRUE(picture.save(QString::fromStdString(png.string())));
    auto image = thumbnails::generate(png, 72);
    ASSERT_TRUE(image.has_value());
    // 400 × 200 fitted to 72 keeps its shape: 72 × 36.
    EXPECT_EQ(image->size(), QSize(72, 36));
    EXPECT_EQ(QColor(image->pixel(36, 18)).green(), 200);

    const auto small = dir / "small.png";
    ASSERT_TRUE(picture.scaled(20, 10).save(QString::fromStdString(small.string())));
    EXPECT_EQ(thumbnails::generate(small, 72)->size(), QSize(20, 10)) << "small pictures are not blown up";

    const auto pdf = dir / "page.pdf";
    testing::writeFile(pdf, testing::pdfFromObjects({"<< /Type /Catalog /Pages 2 0 R >>",
                                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 400] >>"}));
    // The page's MediaBox is 200 × 400, so it fits 72 as 36 × 72, and the blank page renders
    // white.
    auto page = thumbnails::generate(pdf, 72);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->size(), QSize(36, 72));
    EXPECT_EQ(QColor(page->pixel(18, 36)), QColor(Qt::white));

    const auto text = dir / "notes.txt";
    testing::writeFile(text, std::string("plain"));
    EXPECT_FALSE(thumbnails::generate(text, 72).has_value());
    // A .png whose content isn't an image also gets nothing.
    const auto broken = dir / "broken.png";
    testing::writeFile(broken, std::string("not a png"));
    EXPECT_FALSE(thumbnails::generate(broken, 72).has_value());
}

// A large PNG is decoded at about the thumbnail's size, and so is a GIF whose screen states a
// large picture around a one-pixel frame, from its frame alone: a child process makes both
// thumbnails with its address space bounded to 300 MB past what it already holds, where either
// picture whole would take 576 MB.
TEST_F(ThumbnailSourcesTest, LargePicturesAndGifScreensAreDecodedSmall) {
    const int side = 12000;
    const auto png = dir / "large.png";
    QImage grey(side, side, QImage::Format_Grayscale8);
    grey.fill(128);
    // Quality 0 asks Qt for its most compressed PNG.
    ASSERT_TRUE(grey.save(QString::fromStdString(png.string()), "PNG", 0));
    // Drops the pixels before the fork.
    grey = QImage();
    // side's low and high byte.
    const uint8_t lo = side & 0xFF, hi = side >> 8;
    testing::writeFile(dir / "screen.gif", std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', lo, hi, lo, hi, 0, 0, 0, ',', 0, 0, 0, 0,
                                                               1, 0, 1, 0, 0x80, 255, 0, 0, 0, 0, 255, 2, 2, 0x44, 0x01, 0, ';'});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        // The first field of /proc/self/statm is the process's total size in pages.
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t bound = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t(300) << 20);
        const rlimit limit{bound, bound};
        // From here the child's allocations fail once its address space passes the bound.
        setrlimit(RLIMIT_AS, &limit);
        const auto small = thumbnails::generate(png, 72);
        // Passes only at 72 × 72 for the square picture, with its grey of 128 kept.
        const bool pngShown = small && small->size() == QSize(72, 72) && qGray(small->pixel(36, 36)) == 128;
        // The red frame in the top left corner, the rest of the screen transparent.
        const auto screen = thumbnails::generate(dir / "screen.gif", 72);
        const QColor corner = screen ? screen->pixelColor(0, 0) : QColor();
        const bool gifShown = screen && screen->size() == QSize(72, 72) && corner.alpha() > 0 && corner.red() > 200 &&
                              corner.green() < 50 && screen->pixelColor(36, 36).alpha() == 0;
        // _exit leaves without running the test framework's exit handlers in the child; the exit
        // status alone carries the result.
        _exit(pngShown && gifShown ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child that crashed or was killed fails here, not as a nonzero status.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ThumbnailSourcesTest, VideoShowsItsFirstFrame) {
    ASSERT_TRUE(testing::peerInstalled("ffmpeg"));
    const auto video = dir / "clip.mp4";
    // ffmpeg's lavfi colour source makes a one-second red 320 × 240 clip.
    testing::media::ffmpeg("-f lavfi -i color=c=red:s=320x240:d=1 -pix_fmt yuv420p " + testing::shellQuote(video.string()));
    auto image = thumbnails::generate(video, 72);
    ASSERT_TRUE(image.has_value());
    // 320 × 240 fitted to 72 is 72 × 54.
    EXPECT_EQ(image->size(), QSize(72, 54));
    EXPECT_GT(QColor(image->pixel(36, 27)).red(), 200);
}

}  // namespace
}  // namespace calvoro
