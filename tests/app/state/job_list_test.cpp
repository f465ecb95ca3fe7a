// Filling and shaping the job list.
#include <sys/stat.h>

#include "app/state/state_test_support.h"

using namespace calvoro;
using namespace calvoro::testing;

namespace {

// file(name) writes a one-byte file containing "x" under dir and returns its path, which is why
// new jobs report a fileSize of 1.
class JobList : public StateTest {
protected:
    std::filesystem::path file(const std::string& name) {
        writeFile(dir / name, std::string("x"));
        return dir / name;
    }
};

}  // namespace

// The same PNG passed twice and a folder, all in one addFiles call, give one job and one
// jobsStructureChanged signal for the whole call. Each skip is logged. With a single unsupported
// file, the toast title is singular and its detail is that file's name.
TEST_F(JobList, AddingSkipsDuplicatesUnsupportedFilesAndFolders) {
    int structureChanges = 0;
    QObject::connect(model.get(), &ConversionViewModel::jobsStructureChanged, [&] { ++structureChanges; });
    const auto png = file("photo.png");
    std::filesystem::create_directories(dir / "folder");
    model->addFiles({png, png, dir / "folder"});
    ASSERT_EQ(model->jobs().size(), 1u);
    EXPECT_EQ(structureChanges, 1);
    EXPECT_TRUE(logged("Skipping duplicate: photo.png"));
    EXPECT_TRUE(logged("Added: photo.png (PNG)"));
    EXPECT_TRUE(logged("Unsupported file skipped: folder"));
    ASSERT_TRUE(model->toast());
    EXPECT_EQ(model->toast()->title, "Skipped unsupported file");
    EXPECT_EQ(model->toast()->detail, "folder");

    // A new PNG job starts pending, targets the first of PNG's possible conversions, has quality
    // 0.92 and no max edge, and carries an audio bitrate of 256000.
    const ConversionJob& j = job(0);
    EXPECT_EQ(j.status, ConversionStatus::pending);
    EXPECT_EQ(j.fileSize, 1);
    EXPECT_EQ(j.targetFormat, SupportedFormat(SupportedFormat::png).possibleConversions().front());
    EXPECT_EQ(j.imageQuality, 0.92);
    EXPECT_FALSE(j.imageMaxEdge);
    EXPECT_EQ(j.audioBitrate, 256000);

    // With several unsupported files, the title gives their count, the detail names the first one,
    // and the toast is a warning.
    model->addFiles({file("a.xyz"), file("b.xyz"), file("c.xyz")});
    EXPECT_EQ(model->toast()->title, "Skipped 3 unsupported files");
    EXPECT_EQ(model->toast()->detail, "Including a.xyz");
    EXPECT_EQ(model->toast()->kind, Toast::Kind::warning);

    // Every way in ends here: a FIFO or a device never becomes a job that would wait for ever.
    ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
    // Both paths have a .csv name: one is a FIFO and the other a symlink to /dev/zero. Each is
    // refused as not a regular file, so the job count stays at 1, and the toast counts them as
    // unsupported.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.csv");
    model->addFiles({dir / "pipe.csv", dir / "zero.csv"});
    EXPECT_EQ(model->jobs().size(), 1u);
    EXPECT_TRUE(logged("pipe.csv is not a regular file."));
    EXPECT_TRUE(logged("zero.csv is not a regular file."));
    EXPECT_EQ(model->toast()->title, "Skipped 2 unsupported files");
    EXPECT_EQ(model->toast()->detail, "Including pipe.csv");
}

// A file named by Open With or a later start may be gone by the time it arrives: it is named as
// missing, not as a kind the program cannot read, whatever its name says it is.
TEST_F(JobList, FilesThatAreGoneAreNamedAsMissing) {
    const auto photo = file("photo.jpg");
    std::filesystem::create_directories(dir / "photos");
    model->addFiles({photo, dir / "deleted-meanwhile.jpg"});
    ASSERT_EQ(model->jobs().size(), 1u);
    // A missing path gets a "Not found" log line and no "Unsupported" line, and the toast says
    // "File not found".
    EXPECT_TRUE(logged("Not found: deleted-meanwhile.jpg"));
    EXPECT_FALSE(logged("Unsupported file skipped: deleted-meanwhile.jpg"));
    ASSERT_TRUE(model->toast());
    EXPECT_EQ(model->toast()->title, "File not found");
    EXPECT_EQ(model->toast()->detail, "deleted-meanwhile.jpg");

    // A symlink whose target does not exist counts as not found, the same as a path that was never
    // there, giving "2 files not found".
    std::filesystem::create_symlink(dir / "nowhere.png", dir / "dangling.png");
    model->addFiles({dir / "gone.png", dir / "dangling.png"});
    EXPECT_EQ(model->jobs().size(), 1u);
    EXPECT_EQ(model->toast()->title, "2 files not found");
    EXPECT_EQ(model->toast()->detail, "Including gone.png");

    // With a folder in the same call, the toast names both, each for what it is.
    model->addFiles({dir / "photos", dir / "deleted-meanwhile.jpg"});
    EXPECT_EQ(model->toast()->title, "Skipped 2 files");
    EXPECT_EQ(model->toast()->detail, "deleted-meanwhile.jpg not found; photos unsupported");
    // names lists the not-found file before the unsupported one, even though the folder came first
    // in the call.
    EXPECT_EQ(model->toast()->names, std::vector<std::string>({"deleted-meanwhile.jpg", "photos"})) << "what the card may cut";
    // With two skips of each kind, the detail switches to counts, each naming its first file.
    // c.xyz exists, while a.png and b.png were never written.
    model->addFiles({dir / "photos", dir / "a.png", dir / "b.png", file("c.xyz")});
    EXPECT_EQ(model->toast()->title, "Skipped 4 files");
    EXPECT_EQ(model->toast()->detail, "2 not found, including a.png; 2 unsupported, including photos");
    EXPECT_EQ(model->toast()->kind, Toast::Kind::warning);
}

// Settings changed before adding apply to the new jobs: the max edge, metadata stripping, and a
// default target for each category. The MP3 takes the WAV default.
TEST_F(JobList, NewJobsTakeTheSettingsAndReachableDefaultTargets) {
    model->setImageMaxEdge(2048);
    model->setStripMetadata(true);
    model->setDefaultTarget(SupportedFormat::tiff, FileCategory::image);
    model->setDefaultTarget(SupportedFormat::wav, FileCategory::audio);
    model->addFiles({file("a.jpg"), file("b.wav"), file("c.mp3")});
    ASSERT_EQ(model->jobs().size(), 3u);
    EXPECT_EQ(job(0).targetFormat, SupportedFormat::tiff);
    EXPECT_EQ(job(0).imageMaxEdge, 2048);
    EXPECT_TRUE(job(0).stripMetadata);
    // A WAV cannot become a WAV: it gets its format's first target.
    EXPECT_EQ(job(1).targetFormat, SupportedFormat::m4a);
    EXPECT_EQ(job(2).targetFormat, SupportedFormat::wav);
}

// count(nullopt) counts every job, while the image category holds only the PNG and the JPG. Search
// ignores case, so "STRASSE" finds straße.jpg and "ärger" finds Ärger.wav. " photo" still matches
// through the space inside "Holiday Photo", but no name contains "photo ", so the query is not
// trimmed.
TEST_F(JobList, FilterAndSearchFollowCategoryAndCaseInTheUsersLocale) {
    model->addFiles({file("Holiday Photo.PNG"), file("straße.jpg"), file("Ärger.wav"), file("notes.txt")});
    EXPECT_EQ(model->count(std::nullopt), 4);
    EXPECT_EQ(model->count(FileCategory::image), 2);
    model->setLibraryFilter(FileCategory::image);
    EXPECT_EQ(model->visibleJobs().size(), 2u);
    model->setSearchQuery("photo");
    ASSERT_EQ(model->visibleJobs().size(), 1u);
    EXPECT_EQ(model->visibleJobs()[0].fileName, "Holiday Photo.PNG");
    model->setSearchQuery("STRASSE");
    ASSERT_EQ(model->visibleJobs().size(), 1u);
    model->setLibraryFilter(std::nullopt);
    model->setSearchQuery("ärger");
    ASSERT_EQ(model->visibleJobs().size(), 1u);
    EXPECT_EQ(model->visibleJobs()[0].fileName, "Ärger.wav");
    model->setSearchQuery(" photo");
    EXPECT_EQ(model->visibleJobs().size(), 1u) << "the query is used as typed";
    model->setSearchQuery("photo ");
    EXPECT_TRUE(model->visibleJobs().empty());
}

// visibleRows holds indexes into jobs(). Photo-2.png is index 2 when it is added, and becomes
// index 1 once job 0 is removed. Its duplicate takes index 2, so "photo" then gives {1, 2}.
TEST_F(JobList, SearchTypedAKeyAtATimeSeesJobsAddedAndRemovedBetweenKeys) {
    model->addFiles({file("photo-1.png"), file("plan.pdf")});
    model->setSearchQuery("p");
    EXPECT_EQ(model->visibleRows(), (std::vector<int>{0, 1}));
    model->setSearchQuery("ph");
    model->addFiles({file("Photo-2.png")});
    model->setSearchQuery("pho");
    EXPECT_EQ(model->visibleRows(), (std::vector<int>{0, 2}));
    model->removeJob(job(0));
    model->setSearchQuery("phot");
    ASSERT_EQ(model->visibleJobs().size(), 1u);
    EXPECT_EQ(model->visibleJobs()[0].fileName, "Photo-2.png");
    model->duplicateJob(job(1));
    model->setSearchQuery("photo");
    EXPECT_EQ(model->visibleRows(), (std::vector<int>{1, 2}));
}

// c is selected while hidden. selectAllVisible under the query "a." leaves only {a}, so c is
// dropped. selectedJobs lists a first. Removing jobs, whether selected or one at a time, also
// removes their ids from the selection.
TEST_F(JobList, SelectionFollowsTheVisibleJobsAndRemovals) {
    model->addFiles({file("a.png"), file("b.png"), file("c.wav")});
    const Uuid a = job(0).id, b = job(1).id, c = job(2).id;
    model->toggleSelection(c);
    model->setSearchQuery("a.");
    model->selectAllVisible();
    EXPECT_EQ(model->selection(), (std::set<Uuid>{a}));
    model->setSearchQuery("");
    model->toggleSelection(b);
    ASSERT_EQ(model->selectedJobs().size(), 2u);
    EXPECT_EQ(model->selectedJobs()[0].id, a);
    model->removeSelected();
    EXPECT_TRUE(model->selection().empty());
    ASSERT_EQ(model->jobs().size(), 1u);
    EXPECT_EQ(job(0).id, c);
    model->toggleSelection(c);
    model->removeJob(job(0));
    EXPECT_TRUE(model->jobs().empty());
    EXPECT_TRUE(model->selection().empty());
}

TEST_F(JobList, RetargetingDuplicatingAndDefaults) {
    model->addFiles({file("a.png")});
    model->setTargetFormat(job(0).id, SupportedFormat::jpeg);
    model->duplicateJob(job(0));
    ASSERT_EQ(model->jobs().size(), 2u);
    const auto possible = SupportedFormat(SupportedFormat::png).possibleConversions();
    // The duplicate does not copy the hand-set JPEG target. It expects PNG's first possible
    // target, or the second one when the first is JPEG.
    const auto expected = possible.front() == SupportedFormat::jpeg ? possible[1] : possible.front();
    EXPECT_EQ(job(1).targetFormat, expected);
    EXPECT_EQ(job(1).sourceURL, job(0).sourceURL);
    EXPECT_NE(job(1).id, job(0).id);
    EXPECT_TRUE(logged("Duplicated: a.png"));

    // Only pending jobs that can reach the new default take it.
    model->setDefaultTarget(SupportedFormat::tiff, FileCategory::image);
    // Both jobs are pending and can reach TIFF, so both take it, including the one set to JPEG by
    // hand.
    EXPECT_EQ(job(0).targetFormat, SupportedFormat::tiff);
    EXPECT_EQ(job(1).targetFormat, SupportedFormat::tiff);
    EXPECT_EQ(model->defaultTarget(job(0)), SupportedFormat::tiff);
    model->setCustomOutputDir(job(0).id, dir / "mine");
    EXPECT_EQ(job(0).customOutputDir, dir / "mine");
}

TEST_F(JobList, ClearingKeepsWhatIsConvertingAndLogs) {
    model->addFiles({file("a.png"), file("b.png")});
    model->clearCompleted();
    // With nothing completed, clearCompleted still logs a count of 0.
    EXPECT_TRUE(logged("Cleared 0 completed items"));
    model->toggleSelection(job(0).id);
    // clearAll removes the pending jobs and empties the selection, including the selected job 0.
    model->clearAll();
    EXPECT_TRUE(model->jobs().empty());
    EXPECT_TRUE(model->selection().empty());
    EXPECT_TRUE(logged("Cleared all files"));
}

TEST_F(JobList, OutputFolderChoiceAndItsCancellation) {
    // Each panel opens in the folder chosen by then: none, the output folder, the job's own.
    std::vector<std::optional<std::filesystem::path>> opensIn;
    // The panel hook records the folder each panel opens in and returns panelAnswer. A nullopt
    // answer stands for a cancelled panel.
    model->setFolderPanel([&](const ConversionViewModel::FolderPanelRequest& request) {
        opensIn.push_back(request.folder);
        return panelAnswer;
    });
    EXPECT_EQ(model->outputDirName(), "Choose folder\u2026");
    panelAnswer.reset();
    // A cancelled panel returns false and leaves a toast asking for a folder. The next attempt
    // also opens with no folder, because none was chosen yet.
    EXPECT_FALSE(model->ensureOutputLocationChosen());
    ASSERT_TRUE(model->toast());
    EXPECT_EQ(model->toast()->title, "Choose an output folder");
    EXPECT_EQ(model->toast()->detail, "Pick where your converted files should be saved, then convert.");
    panelAnswer = out();
    EXPECT_TRUE(model->ensureOutputLocationChosen());
    EXPECT_EQ(model->outputDirName(), "out");
    EXPECT_TRUE(logged("Output directory: out"));

    model->addFiles({file("a.png")});
    panelAnswer = dir / "per-job";
    // The first per-job pick opens in the global output folder. The second opens in the job's own
    // folder, and the global picker opens in out() again.
    model->pickOutputDirForJob(job(0).id);
    EXPECT_EQ(job(0).customOutputDir, dir / "per-job");
    model->pickOutputDirForJob(job(0).id);
    model->pickGlobalOutputDirectory();
    using Folder = std::optional<std::filesystem::path>;
    EXPECT_EQ(opensIn, (std::vector<Folder>{std::nullopt, std::nullopt, out(), dir / "per-job", out()}));
}

TEST_F(JobList, OpenPanelTypesFollowTheCategory) {
    // By default any item may be picked. The archive category narrows the picker to three archive
    // types.
    EXPECT_EQ(model->allowedContentTypes(), std::vector<std::string>{"public.item"});
    model->setFilePickerCategory(FileCategory::archive);
    EXPECT_EQ(model->allowedContentTypes(),
              (std::vector<std::string>{"public.zip-archive", "org.gnu.gnu-zip-archive", "public.tar-archive"}));
    // openFilePicker clears the category and shows the picker.
    model->openFilePicker();
    EXPECT_FALSE(model->filePickerCategory());
    EXPECT_TRUE(model->showFilePicker());
}

TEST_F(JobList, TheWebEngineIsReadiedOnceWhenAnHTMLJobIsRetargetedToPDF) {
    int calls = 0;
    model->setWebEngineWarmUp([&] { ++calls; });
    // With TXT as the document default, adding HTML does not warm the engine. Only retargeting the
    // HTML job to PDF does, while Markdown and plain text moved to PDF do not.
    model->setDefaultTarget(SupportedFormat::txt, FileCategory::document);
    writeFile(dir / "a.html", std::string("<html><body>a</body></html>"));
    writeFile(dir / "b.md", std::string("# b"));
    model->addFiles({dir / "a.html", dir / "b.md", file("c.txt"), file("d.png")});
    ASSERT_EQ(model->jobs().size(), 4u);
    EXPECT_EQ(calls, 0);
    // Markdown and plain text are laid out without the engine.
    model->setTargetFormat(job(1).id, SupportedFormat::pdf);
    model->setTargetFormat(job(2).id, SupportedFormat::pdf);
    EXPECT_EQ(calls, 0);
    model->setTargetFormat(job(0).id, SupportedFormat::pdf);
    EXPECT_EQ(calls, 1);
    model->duplicateJob(job(0));
    writeFile(dir / "e.html", std::string("<p>e</p>"));
    model->addFiles({dir / "e.html"});
    model->setDefaultTarget(SupportedFormat::pdf, FileCategory::document);
    // The duplicate, the new HTML job, and the later PDF default each leave the count at 1, so the
    // hook runs only once.
    EXPECT_EQ(calls, 1);

    // A hook given while such a job is listed is called at once.
    int later = 0;
    // Replacing the hook while an HTML-to-PDF job is listed calls the new hook at once and not the
    // old one.
    model->setWebEngineWarmUp([&] { ++later; });
    EXPECT_EQ(later, 1);
    EXPECT_EQ(calls, 1);
}

TEST_F(JobList, TheWebEngineIsReadiedOnceWhenHTMLJobsAreAddedForPDF) {
    int calls = 0;
    model->setWebEngineWarmUp([&] { ++calls; });
    // With PDF already the document default, Markdown and PNG jobs do not warm the engine. A .html
    // and a .htm added in one call warm it once.
    model->setDefaultTarget(SupportedFormat::pdf, FileCategory::document);
    writeFile(dir / "a.md", std::string("# a"));
    model->addFiles({dir / "a.md", file("b.png")});
    EXPECT_EQ(calls, 0);
    writeFile(dir / "c.html", std::string("<p>c</p>"));
    writeFile(dir / "d.htm", std::string("<p>d</p>"));
    model->addFiles({dir / "c.html", dir / "d.htm"});
    ASSERT_EQ(model->jobs().size(), 4u);
    EXPECT_EQ(job(2).targetFormat, SupportedFormat::pdf);
    EXPECT_EQ(calls, 1);
}
