#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "core/conversion_logger.h"
#include "core/file_writing.h"
#include "core/work_folder.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace calvoro;
using namespace calvoro::testing;

namespace {

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A child process that makes a work folder with a file in it, reports it through a pipe and
// then either waits for its parent to close the pipe or is killed.
struct Owner {
    pid_t pid = -1;
    int toChild = -1;
    fs::path folder;

    explicit Owner(const fs::path& parent) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(up[0]);
            ::close(down[1]);
            std::optional<WorkFolder> work;
            work.emplace(parent);
            writeFile(work->path() / "part", std::string(1000, 'x'));
            const std::string name = work->path().string();
            if (::write(up[1], name.data(), name.size()) < 0) ::_exit(1);
            ::close(up[1]);
            char c;
            while (::read(down[0], &c, 1) > 0) {
            }
            ::_exit(0);  // no destructors: as if killed
        }
        ::close(up[1]);
        ::close(down[0]);
        toChild = down[1];
        char buffer[4096];
        std::string name;
        for (ssize_t n; (n = ::read(up[0], buffer, sizeof buffer)) > 0;) name.append(buffer, static_cast<size_t>(n));
        ::close(up[0]);
        folder = name;
    }
    void kill(int signal) {
        ::kill(pid, signal);
        ::waitpid(pid, nullptr, 0);
        ::close(toChild);
    }
};

// The state folder, and so the record, of this test alone: other tests' work is recorded too.
class StateHome {
public:
    explicit StateHome(const fs::path& folder) {
        if (const char* now = std::getenv("XDG_STATE_HOME")) saved_ = now;
        ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
    }
    ~StateHome() {
        if (saved_)
            ::setenv("XDG_STATE_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }

private:
    std::optional<std::string> saved_;
};

// A start's sweep, and then what follows, in a child whose address space is bounded, with a
// temporary folder of its own: a sweep reading or listing without end ends the child, not the
// machine. The child's wait status; 0 when it ran through.
int startInChild(const fs::path& temporary, const std::function<void()>& then = {}) {
    const pid_t child = ::fork();
    if (child == 0) {
        long kilobytes = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) kilobytes = std::stol(line.substr(7));
        const rlimit limit{static_cast<rlim_t>(kilobytes) * 1024 + (256u << 20), RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &limit);
        ::setenv("TMPDIR", temporary.c_str(), 1);
        try {
            WorkFolder::removeAbandonedEverywhere();
            if (then) then();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    return status;
}

// Another process swapping two names in a folder for as long as it lives, as the given user
// when one is given; made once it has swapped them once.
class Exchanger {
public:
    Exchanger(const fs::path& a, const fs::path& b, std::optional<uid_t> user = std::nullopt) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(1);
            const auto swap = [&] { return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0; };
            if (!swap() || ::write(ready[1], "x", 1) != 1) ::_exit(1);
            ::close(ready[1]);
            for (;;) swap();
        }
        ::close(ready[1]);
        char c;
        swapping_ = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~Exchanger() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Exchanger(const Exchanger&) = delete;
    Exchanger& operator=(const Exchanger&) = delete;

    bool swapping() const { return swapping_; }

private:
    pid_t pid_ = -1;
    bool swapping_ = false;
};

// Lets another user reach folder: every folder above it is passed through, none listed.
void openTheWayTo(const fs::path& folder) {
    std::error_code ec;
    for (fs::path at = folder; at.has_relative_path(); at = at.parent_path())
        fs::permissions(at, fs::perms::others_exec, fs::perm_options::add, ec);
}

void makeFolder(const fs::path& folder, uid_t owner = ::geteuid()) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all);
    ASSERT_EQ(::lchown(folder.c_str(), owner, owner), 0);
}

}  // namespace

TEST(WorkFolder, IsPrivateAndGoesWithEverythingInIt) {
    TempDir dir;
    fs::path kept;
    {
        WorkFolder work(dir / "made" / "here");
        kept = work.path();
        struct stat st {};
        ASSERT_EQ(::stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(kept.parent_path(), dir / "made" / "here");
        EXPECT_TRUE(WorkFolder::isWorkFolderName(kept.filename().string()));
        EXPECT_EQ(kept.filename().string()[0], '.') << "hidden in an output folder";
        writeFile(kept / "sub" / "file", std::string("x"));
    }
    EXPECT_FALSE(fs::exists(kept));
    writeFile(dir / "plain", std::string("x"));
    EXPECT_THROW(WorkFolder(dir / "plain"), fs::filesystem_error);

    // The user moves the folder that holds it while the work goes on: it still goes, from there.
    fs::create_directories(dir / "before");
    {
        WorkFolder work(dir / "before");
        writeFile(work.path() / "part", std::string("x"));
        fs::rename(dir / "before", dir / "after");
    }
    EXPECT_TRUE(fs::is_empty(dir / "after"));
}

// Where a job made its work folder outside the temporary folder is recorded, so that the next
// start sweeps there too, whichever folder its own work then uses; a folder with no work
// folder left is forgotten, and only folders whose owner is gone are removed.
TEST(WorkFolder, EveryStartSweepsTheFoldersWhereWorkWasMade) {
    TempDir dir;
    // A state folder of its own: other tests' work is recorded too.
    const std::string saved = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    Owner killed(dir / "pictures"), alive(dir / "pictures"), done(dir / "music");
    killed.kill(SIGKILL);
    done.kill(SIGTERM);
    writeFile(dir / "pictures" / "output.txt", std::string("a result"));
    // A folder inside a work folder, and the temporary folder itself, need no record.
    { WorkFolder inside(alive.folder); }
    { WorkFolder temporary(WorkFolder::temporaryDirectory()); }
    const auto recorded = [] { return readText(WorkFolder::recordFile()); };
    EXPECT_EQ(recorded(), (dir / "pictures").string() + "\n" + (dir / "music").string() + "\n");
    const auto record = fs::status(WorkFolder::recordFile()).permissions();
    EXPECT_EQ(record & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    WorkFolder::removeAbandonedEverywhere();
    EXPECT_FALSE(fs::exists(killed.folder));
    EXPECT_FALSE(fs::exists(done.folder));
    EXPECT_TRUE(fs::exists(alive.folder / "part")) << "its owner still runs";
    EXPECT_EQ(recorded(), (dir / "pictures").string() + "\n") << "the folder with a live job's work is kept";
    alive.kill(SIGTERM);
    WorkFolder::removeAbandonedEverywhere();
    EXPECT_EQ(names(dir / "pictures"), std::vector<std::string>{"output.txt"});
    EXPECT_EQ(recorded(), "");
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
}

// A tree as deep as an unpacked archive's names make it goes with its folder when the process
// has few descriptors to spare: one folder is held open at a time, not one per level.
TEST(WorkFolder, GoesWithATreeAsDeepAsAPathHoldsOnFewDescriptors) {
    TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            WorkFolder work(dir.path());
            std::string deep;
            for (int i = 0; i < 900; ++i) deep += "d/";
            fs::create_directories(work.path() / deep);
            writeFile(work.path() / deep / "f", std::string("x"));
            writeFile(work.path() / "top", std::string("x"));
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = 64;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WorkFolder, OnlyTheFoldersOfDeadProcessesAreRemoved) {
    TempDir dir;
    Owner killed(dir.path()), alive(dir.path());
    ASSERT_TRUE(fs::exists(killed.folder / "part"));
    ASSERT_TRUE(fs::exists(alive.folder / "part"));
    writeFile(dir / ".calvoro-work-unrelated-file", std::string("not a folder"));
    writeFile(dir / "output.txt", std::string("a result"));
    killed.kill(SIGKILL);

    // The first work folder of this process in that folder clears what the killed one left.
    {
        WorkFolder mine(dir.path());
        EXPECT_FALSE(fs::exists(killed.folder));
        EXPECT_TRUE(fs::exists(alive.folder / "part")) << "its owner still runs";
        EXPECT_EQ(WorkFolder::removeAbandoned(dir.path()), 0) << "this process's own folder is in use too";
        EXPECT_TRUE(fs::exists(mine.path()));
    }
    alive.kill(SIGTERM);
    EXPECT_EQ(WorkFolder::removeAbandoned(dir.path()), 1);
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{".calvoro-work-unrelated-file", "output.txt"}));
}

// Another local user's folder named as a work folder, whose folder they keep swapping for a
// link to the user's documents, is not the sweep's to enter: its files and the user's stay.
TEST(WorkFolder, AnotherUsersWorkFolderIsLeftWholeWhileTheySwapALinkIn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const uid_t other = 65534;
    TempDir dir;
    openTheWayTo(dir.path());
    writeFile(dir / "docs" / "victim.txt", std::string("the user's own"));
    const fs::path theirs = dir / ".calvoro-work-x";
    makeFolder(theirs / "sub", other);
    makeFolder(theirs, other);
    writeFile(theirs / "sub" / "victim.txt", std::string("theirs"));
    ASSERT_EQ(::chown((theirs / "sub" / "victim.txt").c_str(), other, other), 0);
    fs::create_symlink(dir / "docs", theirs / "link");
    ASSERT_EQ(::lchown((theirs / "link").c_str(), other, other), 0);
    {
        const Exchanger swapper(theirs / "sub", theirs / "link", other);
        ASSERT_TRUE(swapper.swapping());
        for (int i = 0; i < 100; ++i) WorkFolder::removeAbandoned(dir.path());
    }
    EXPECT_TRUE(fs::exists(dir / "docs" / "victim.txt"));
    const fs::path real = fs::is_symlink(theirs / "sub") ? theirs / "link" : theirs / "sub";
    EXPECT_TRUE(fs::exists(real / "victim.txt")) << "their file";
}

// The user's own leftover whose folder another process keeps swapping for a link to the user's
// documents: the tree goes through descriptors, so the link goes as a link and what it points
// at stays, however the swaps fall.
TEST(WorkFolder, AFolderSwappedForALinkWhileItsTreeGoesLeadsTheRemovalNowhere) {
    TempDir dir;
    openTheWayTo(dir.path());
    const std::optional<uid_t> other = ::geteuid() == 0 ? std::optional<uid_t>(65534) : std::nullopt;
    for (int i = 0; i < 20; ++i) writeFile(dir / "docs" / ("f" + std::to_string(i)), std::string("the user's own"));
    for (int round = 0; round < 30; ++round) {
        const fs::path leftover = dir / (".calvoro-work-" + std::to_string(round));
        makeFolder(leftover / "sub");
        makeFolder(leftover);
        for (int i = 0; i < 20; ++i) writeFile(leftover / "sub" / ("f" + std::to_string(i)), std::string("work"));
        fs::create_symlink(dir / "docs", leftover / "link");
        const Exchanger swapper(leftover / "sub", leftover / "link", other);
        ASSERT_TRUE(swapper.swapping());
        WorkFolder::removeAbandoned(dir.path());
    }
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(fs::exists(dir / "docs" / ("f" + std::to_string(i)))) << i;
    // With nothing swapping, what a swap left goes too.
    WorkFolder::removeAbandoned(dir.path());
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"docs"});
}

// A record damaged by a power cut or an edit, or replaced by a link, never stops a start nor
// makes it write anywhere else: bad lines are dropped and the record mended, a link or a file
// with another name is set aside, and no read goes past a bound.
TEST(WorkFolder, ADamagedRecordNeverStopsAStartAndIsMended) {
    TempDir dir;
    const StateHome state(dir / "state");
    fs::create_directories(dir / "tmp");
    const fs::path record = WorkFolder::recordFile();
    Owner killed(dir / "pictures"), alive(dir / "music");
    killed.kill(SIGKILL);
    const std::string music = (dir / "music").string();
    std::string text = (dir / "pictures").string() + std::string(1, '\0') + "x\n" + "relative/folder\n" + music +
                       "/../music\n" + "/with\ttab\n" + "/" + std::string(5000, 'a') + "\n";
    for (int i = 0; i < 1000; ++i) text += music + "\n";
    writeFile(record, text);
    fs::resize_file(record, 100u << 20);  // zeros, as a power cut leaves them
    EXPECT_EQ(startInChild(dir / "tmp"), 0);
    EXPECT_EQ(fs::file_size(record), music.size() + 1);
    EXPECT_EQ(readText(record).substr(0, 4096), music + "\n");
    EXPECT_TRUE(fs::exists(alive.folder / "part"));

    const fs::path aside = record.parent_path() / "work-folders.set-aside";
    fs::remove(record);
    fs::create_symlink("/dev/zero", record);
    EXPECT_EQ(startInChild(dir / "tmp"), 0);
    EXPECT_EQ(fs::read_symlink(aside), "/dev/zero");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(record)));

    // A job recording its folder writes the record, not what a link or another name leads to.
    writeFile(dir / "notes.txt", std::string("the user's notes\n"));
    for (const bool hard : {false, true}) {
        fs::remove(aside);
        fs::remove(record);
        hard ? fs::create_hard_link(dir / "notes.txt", record) : fs::create_symlink(dir / "notes.txt", record);
        EXPECT_EQ(startInChild(dir / "tmp", [&] { WorkFolder work(dir / "music"); }), 0);
        EXPECT_EQ(readText(dir / "notes.txt"), "the user's notes\n") << hard;
        EXPECT_TRUE(fs::exists(fs::symlink_status(aside))) << hard;
        EXPECT_EQ(readText(record), music + "\n") << hard;
    }
    fs::remove(aside);
    fs::remove(record);
    fs::create_symlink(dir / "notes.txt", record);
    WorkFolder::removeAbandonedEverywhere();
    const auto entries = ConversionLogger::shared().entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
        return entry.level == ConversionLogger::Level::warning && entry.detail == aside.string();
    })) << "the log says where it went";
    alive.kill(SIGTERM);
}

// A record of twenty thousand lines naming one large folder costs a start one look at that
// folder, not one a line.
TEST(WorkFolder, ARecordNamingAFolderOverAndOverCostsOneLookAtIt) {
    TempDir dir;
    const StateHome state(dir / "state");
    const fs::path big = dir / "big";
    fs::create_directories(big);
    for (int i = 0; i < 2000; ++i) writeFile(big / ("entry-" + std::to_string(i)), std::string());
    std::string text;
    for (int i = 0; i < 20000; ++i) text += big.string() + "\n";
    writeFile(WorkFolder::recordFile(), text);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Each opening closed again: the same event twice in a row would be counted once.
    ASSERT_GE(::inotify_add_watch(watch, big.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    WorkFolder::removeAbandonedEverywhere();
    int looks = 0;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_Q_OVERFLOW)
                looks += 100000;
            else if (event->len == 0 && (event->mask & IN_OPEN))
                ++looks;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    ::close(watch);
    EXPECT_LE(looks, 8);
    EXPECT_EQ(readText(WorkFolder::recordFile()), "") << "a folder with no work folder left is forgotten";
}

// A start removing a large leftover holds no lock that a job making its work folder outside the
// temporary folder takes: the sweeping start is stopped part-way and the record is free.
TEST(WorkFolder, AStartRemovingLeftoversHoldsNoLockAJobWaitsOn) {
    TempDir dir;
    const StateHome state(dir / "state");
    fs::create_directories(dir / "tmp");
    for (int files = 5000; files <= 80000; files *= 4) {
        Owner killed(dir / "output");
        for (int i = 0; i < files; ++i) writeFile(killed.folder / "many" / std::to_string(i), std::string());
        killed.kill(SIGKILL);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(::inotify_add_watch(watch, (killed.folder / "many").c_str(), IN_DELETE), 0);
        const pid_t sweeper = ::fork();
        if (sweeper == 0) {
            ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
            WorkFolder::removeAbandonedEverywhere();
            ::_exit(0);
        }
        // The first removal in the leftover, or the sweep's end when it had none.
        const int ended = static_cast<int>(::syscall(SYS_pidfd_open, sweeper, 0));
        pollfd waits[2] = {{watch, POLLIN, 0}, {ended, POLLIN, 0}};
        ASSERT_GT(::poll(waits, ended >= 0 ? 2 : 1, -1), 0);
        ::kill(sweeper, SIGSTOP);
        int status = 0;
        ::waitpid(sweeper, &status, WUNTRACED);
        std::error_code ec;
        const bool partWay = WIFSTOPPED(status) && !fs::is_empty(killed.folder / "many", ec) && !ec;
        const int record = ::open(WorkFolder::recordFile().c_str(), O_RDONLY | O_CLOEXEC);
        const bool free = record >= 0 && ::flock(record, LOCK_EX | LOCK_NB) == 0;
        if (record >= 0) ::close(record);
        ::kill(sweeper, SIGCONT);
        ::waitpid(sweeper, &status, 0);
        ::close(watch);
        if (ended >= 0) ::close(ended);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_FALSE(fs::exists(killed.folder));
        if (partWay) {
            EXPECT_TRUE(free) << "the record stays locked while the leftover goes";
            return;
        }
    }
    GTEST_SKIP() << "the sweep was never caught part-way";
}

TEST(Publishing, NeverReplacesAndTakesTheNextFreeName) {
    TempDir dir;
    writeFile(dir / "report.pdf", std::string("someone else's"));
    writeFile(dir / "mine", std::string("ours"));
    errno = 0;
    EXPECT_FALSE(files::renameNoReplace(dir / "mine", dir / "report.pdf"));
    EXPECT_EQ(errno, EEXIST);

    EXPECT_EQ(files::publish(dir / "mine", dir.path(), "report", "pdf"), dir / "report (1).pdf");
    EXPECT_EQ(readText(dir / "report.pdf"), "someone else's");
    EXPECT_EQ(readText(dir / "report (1).pdf"), "ours");
    EXPECT_FALSE(fs::exists(dir / "mine"));

    // Folders move whole, and never onto another folder, even an empty one.
    fs::create_directories(dir / "pages");
    fs::create_directories(dir / "staged");
    writeFile(dir / "staged" / "page_001.png", std::string("p"));
    EXPECT_EQ(files::publish(dir / "staged", dir.path(), "pages", ""), dir / "pages (1)");
    EXPECT_TRUE(fs::is_empty(dir / "pages"));
    EXPECT_EQ(readText(dir / "pages (1)" / "page_001.png"), "p");

    EXPECT_THROW(files::publish(dir / "missing", dir.path(), "x", "txt"), fs::filesystem_error);
}
