// The program as the desktop starts it: cold hand-offs in background mode, later starts handing
// over to the running one, a stale socket, and activation by the session bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "app/entry/desktop/bus_traffic.h"
#include "core/handoff_url.h"
#include "core/work_folder.h"
#include "desktop_test_support.h"
#include "platform/media/media_fixtures.h"

using namespace calvoro;
using namespace calvoro::testing;
namespace fs = std::filesystem;

namespace {

// A user of its own: runtime folder, settings and a session bus that is not there.
class HandOffProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir_ / "runtime");
        fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directory(dir_ / "config");
        fs::create_directory(dir_ / "files");
    }

    std::vector<std::string> environment(const std::string& bus = "") const {
        return {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
                "CALVORO_CONFIG_DIR=" + (dir_ / "config").string(),
                "DBUS_SESSION_BUS_ADDRESS=" + (bus.empty() ? "unix:path=" + (dir_ / "no-bus").string() : bus)};
    }

    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments, const std::string& log,
                                        const std::vector<std::string>& extraEnvironment = {}) {
        std::vector<std::string> argv{CALVORO_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto variables = environment();
        variables.insert(variables.end(), extraEnvironment.begin(), extraEnvironment.end());
        return std::make_unique<ChildProcess>(argv, variables, dir_ / log);
    }

    fs::path file(const std::string& name) const { return dir_ / "files" / name; }
    std::string convertURL(const std::string& name, const std::string& format) const {
        return *HandoffURL::convert(file(name).string(), format);
    }
    std::string log(const std::string& name) const { return fs::exists(dir_ / name) ? readText(dir_ / name) : ""; }

    // A session bus that starts the program for the automation actions, as the installed service
    // file does.
    std::unique_ptr<PrivateBus> activatingBus(const std::vector<std::string>& extraEnvironment = {}) {
        fs::create_directories(dir_ / "services");
        std::string exec = "/usr/bin/env";
        auto variables = environment();
        variables.insert(variables.end(), extraEnvironment.begin(), extraEnvironment.end());
        for (const auto& variable : variables) {
            if (variable.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) continue;
            exec += " " + variable;
        }
        exec += " " + std::string(CALVORO_BINARY) + " --dbus-service";
        writeFile(dir_ / "services" / "app.calvoro.Calvoro.service",
                  "[D-BUS Service]\nName=app.calvoro.Calvoro\nExec=" + exec + "\n");
        return std::make_unique<PrivateBus>(dir_ / "services");
    }

    TempDir dir_;
};

QDBusMessage convertFileCall(const QString& name, const QByteArray& contents, const QString& format) {
    QDBusMessage message = QDBusMessage::createMethodCall("app.calvoro.Calvoro", "/app/calvoro/Calvoro",
                                                          "app.calvoro.Intents", "ConvertFile");
    message.setArguments({name, contents, format});
    return message;
}

// Both calls sent at once on one connection, so that the bus hands both to the program it starts
// for the first, however long a reply then takes to read.
std::pair<QDBusMessage, QDBusMessage> callTogether(QDBusConnection& client, const QDBusMessage& first, const QDBusMessage& second) {
    QDBusPendingCall one = client.asyncCall(first, 300000);
    QDBusPendingCall two = client.asyncCall(second, 120000);
    one.waitForFinished();
    two.waitForFinished();
    return {one.reply(), two.reply()};
}

// A socket that takes connections and never answers: an instance that hangs.
class SilentInstance {
public:
    explicit SilentInstance(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
    }
    ~SilentInstance() { ::close(fd_); }
    SilentInstance(const SilentInstance&) = delete;
    SilentInstance& operator=(const SilentInstance&) = delete;

private:
    int fd_;
};

}  // namespace

TEST_F(HandOffProcesses, ColdHandOffConvertsBesideTheSourceWithoutAWindowAndQuits) {
    writeFile(file("My Table & co.csv"), "a,b\n1,2\n");
    // A page printed to PDF needs the documents module, and so a change of application object.
    writeFile(file("page.html"), "<h1>Page</h1><p>Printed beside.</p>");
    auto program = start({convertURL("My Table & co.csv", "json"), convertURL("page.html", "pdf")}, "cold.log");
    EXPECT_EQ(program->wait(), 0) << log("cold.log");
    EXPECT_TRUE(fs::is_regular_file(file("My Table & co.json")));
    EXPECT_NE(log("cold.log").find("[OK] [Files] Files: My Table & co.json"), std::string::npos) << log("cold.log");
    EXPECT_NE(log("cold.log").find("[OK] [Files] Files: page.pdf"), std::string::npos) << log("cold.log");
    const auto text = run("pdftotext " + file("page.pdf").string() + " -");
    EXPECT_NE(text.output.find("Printed beside."), std::string::npos) << text.output;
}

namespace {

// What lies under a folder, hidden items and folders' contents included, by path.
std::vector<std::string> everythingUnder(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        found.push_back(fs::relative(it->path(), folder).string());
    std::sort(found.begin(), found.end());
    return found;
}

// A letter long enough that its print is still under way when the program is stopped.
fs::path longLetter(const fs::path& folder) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "Dear reader, this is paragraph " + std::to_string(i) + " of a long letter.\n\n";
    writeFile(folder / "letter.md", text);
    const auto made = run("cd " + shellQuote(folder.string()) + " && pandoc letter.md -o letter.docx && rm letter.md");
    EXPECT_EQ(made.status, 0) << made.output;
    return folder / "letter.docx";
}

// Whether a document's print has begun: the page it loads is written under one of the folders.
bool printing(const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
        const auto under = everythingUnder(folder);
        if (std::any_of(under.begin(), under.end(), [](const std::string& p) { return p.find("Calvoro_") != std::string::npos; }))
            return true;
    }
    return false;
}

}  // namespace

// Stopped by a signal at any moment of a document's print, or quit as its window shows (as by
// Ctrl+Q), a program serving a hand-off, in the background or with the window, cancels the job,
// says so, and leaves nothing in the temporary folder nor beside the file; a signal still ends
// the program as that signal does.
TEST_F(HandOffProcesses, AHandOffStoppedOrQuitCancelsItsJobAndLeavesNothingBehind) {
    ASSERT_TRUE(peerInstalled("pandoc"));
    longLetter(dir_ / "files");
    const fs::path tmp = dir_ / "tmp";
    const auto printingHere = [&] { return printing({tmp, dir_ / "files"}); };
    enum class Stop { signal, signalToWindow, quitAsTheWindowShows };
    struct Moment {
        std::string name;
        Stop stop;
        std::function<bool(const std::string& log)> reached;
    };
    const std::vector<Moment> moments{
        {"a signal as the job starts", Stop::signal, [](const std::string& log) { return log.find("Starting: DOCX") != std::string::npos; }},
        {"a signal while the letter prints", Stop::signal, [&](const std::string&) { return printingHere(); }},
        {"a signal to the window's instance while it prints", Stop::signalToWindow, [&](const std::string&) { return printingHere(); }},
        {"a quit as the window shows while it prints", Stop::quitAsTheWindowShows, [&](const std::string&) { return printingHere(); }},
    };
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.name);
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        const std::string logName = "stopped-" + std::to_string(&moment - moments.data()) + ".log";
        std::vector<std::string> environment{"TMPDIR=" + tmp.string()};
        // The window quits once it has drawn its first frame.
        if (moment.stop == Stop::quitAsTheWindowShows) environment.push_back("CALVORO_REPORT_FIRST_FRAME=quit");
        std::unique_ptr<ChildProcess> window;
        if (moment.stop == Stop::signalToWindow) {
            window = start({}, logName, environment);
            ASSERT_TRUE(waitUntil([&] { return log(logName).find("Calvoro initialized") != std::string::npos; })) << log(logName);
        }
        auto program = start({convertURL("letter.docx", "pdf")}, window ? "handoff.log" : logName, environment);
        ChildProcess& stopped = window ? *window : *program;
        ASSERT_TRUE(waitUntil([&] { return moment.reached(log(logName)); })) << log(logName);
        if (moment.stop == Stop::quitAsTheWindowShows) {
            EXPECT_EQ(start({}, "shows.log")->wait(), 0);
            EXPECT_EQ(stopped.wait(), 0) << log(logName);
        } else {
            stopped.kill(SIGTERM);
            EXPECT_EQ(stopped.wait(), -1) << "it did not end by the signal\n" << log(logName);
        }
        EXPECT_NE(log(logName).find("[Files] Files: letter.docx \u2014 The operation was cancelled."), std::string::npos) << log(logName);
        EXPECT_EQ(everythingUnder(tmp), std::vector<std::string>{});
        EXPECT_EQ(everythingUnder(dir_ / "files"), std::vector<std::string>{"letter.docx"});
        program->wait();
    }
}

// A program killed during a hand-off leaves its work folder beside the user's file, with every
// file the print wrote in it; the next start sweeps it, though its own work is elsewhere.
TEST_F(HandOffProcesses, AWorkFolderLeftBesideTheFileByAKilledProgramGoesAtTheNextStart) {
    ASSERT_TRUE(peerInstalled("pandoc"));
    longLetter(dir_ / "files");
    const fs::path tmp = dir_ / "tmp";
    fs::create_directories(tmp);
    const std::vector<std::string> privateState{"XDG_STATE_HOME=" + (dir_ / "state").string(), "TMPDIR=" + tmp.string()};
    auto killed = start({convertURL("letter.docx", "pdf")}, "killed.log", privateState);
    // Killed once the print has begun.
    ASSERT_TRUE(waitUntil([&] { return printing({tmp, dir_ / "files"}); })) << log("killed.log");
    killed->kill(SIGKILL);
    killed->wait();
    const auto beside = everythingUnder(dir_ / "files");
    ASSERT_TRUE(std::any_of(beside.begin(), beside.end(), [](const std::string& p) { return WorkFolder::isWorkFolderName(p); }));

    fs::create_directories(dir_ / "elsewhere");
    writeFile(dir_ / "elsewhere" / "t.csv", "a\n1\n");
    auto next = start({*HandoffURL::convert((dir_ / "elsewhere" / "t.csv").string(), "json")}, "next.log", privateState);
    EXPECT_EQ(next->wait(), 0) << log("next.log");
    EXPECT_TRUE(fs::is_regular_file(dir_ / "elsewhere" / "t.json"));
    EXPECT_EQ(everythingUnder(dir_ / "files"), std::vector<std::string>{"letter.docx"});
    EXPECT_EQ(everythingUnder(tmp), std::vector<std::string>{});
}

TEST_F(HandOffProcesses, AColdStartWithALinkItCannotServeSaysWhyAndDoesNotStayAroundUnseen) {
    // A broken escape is still a link: never a file name, never a window.
    const std::vector<std::pair<std::string, std::string>> links{
        {"calvoro://convert?src=/nothing/here.png&fmt=jpeg",
         "[WARN] [Files] Files: ignored a link to a file that does not exist \u2014 /nothing/here.png"},
        {"calvoro://convert?src=%ZZ&fmt=png", "[WARN] [Files] Files: ignored a malformed link \u2014 calvoro://convert?src=%ZZ&fmt=png"},
    };
    auto program = start({links[0].first, links[1].first}, "cold.log");
    EXPECT_EQ(program->wait(std::chrono::seconds(30)), 0);
    for (const auto& [link, why] : links) EXPECT_NE(log("cold.log").find(why), std::string::npos) << link << "\n" << log("cold.log");
    EXPECT_EQ(log("cold.log").find("Added:"), std::string::npos) << log("cold.log");
}

TEST_F(HandOffProcesses, AHandOffAfterTheFirstIsDoneGoesToTheRunningInstance) {
    writeFile(file("a.csv"), "a\n1\n");
    writeFile(file("b.csv"), "b\n2\n");
    auto first = start({convertURL("a.csv", "json")}, "first.log");
    // The first has done its work and waits out its idle time.
    ASSERT_TRUE(waitUntil([&] { return log("first.log").find("Files: a.json") != std::string::npos; })) << log("first.log");
    auto second = start({convertURL("b.csv", "json")}, "second.log");
    EXPECT_EQ(second->wait(), 0);
    EXPECT_EQ(log("second.log").find("Files:"), std::string::npos) << "the second start converted itself";
    EXPECT_EQ(first->wait(), 0);
    EXPECT_NE(log("first.log").find("Files: b.json"), std::string::npos) << log("first.log");
    EXPECT_TRUE(fs::is_regular_file(file("b.json")));
}

TEST_F(HandOffProcesses, AWindowInstanceServesHandOffsAndKeepsRunningAndItsStaleSocketIsCleared) {
    writeFile(file("t.csv"), "a,b\n1,2\n");
    auto window = start({}, "window.log");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(dir_ / "runtime" / "calvoro.socket"); }));
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "runtime" / "calvoro.socket").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    auto handOff = start({convertURL("t.csv", "html")}, "handoff.log");
    EXPECT_EQ(handOff->wait(), 0);
    ASSERT_TRUE(waitUntil([&] { return log("window.log").find("Files: t.html") != std::string::npos; }));
    // That a hand-off never starts a window program's idle countdown is held in-process, where
    // the countdown can be seen (DesktopSession tests).
    EXPECT_TRUE(window->running());

    window->kill(SIGKILL);
    window->wait();
    ASSERT_TRUE(fs::exists(dir_ / "runtime" / "calvoro.socket"));
    auto next = start({convertURL("t.csv", "tsv")}, "next.log");
    EXPECT_EQ(next->wait(), 0) << log("next.log");
    EXPECT_TRUE(fs::is_regular_file(file("t.tsv")));
}

TEST_F(HandOffProcesses, OpenWithFilesReachTheWindowsJobListAlsoFromALaterStart) {
    writeFile(file("one.csv"), "a\n1\n");
    writeFile(file("two words.csv"), "a\n1\n");
    auto window = start({file("one.csv").string()}, "window.log");
    ASSERT_TRUE(waitUntil([&] { return log("window.log").find("Added: one.csv (CSV)") != std::string::npos; }))
        << log("window.log");
    auto later = start({"file://" + (dir_ / "files").string() + "/two%20words.csv"}, "later.log");
    EXPECT_EQ(later->wait(), 0) << log("later.log");
    EXPECT_TRUE(waitUntil([&] { return log("window.log").find("Added: two words.csv (CSV)") != std::string::npos; }))
        << log("window.log");
    // Seed files of a later start are handed over too; those that are not there are not.
    writeFile(file("three.csv"), "a\n1\n");
    auto seeding = start({"--seed-files", file("three.csv").string(), file("missing.csv").string()}, "seeding.log");
    EXPECT_EQ(seeding->wait(), 0) << log("seeding.log");
    // The start that hands them over says which were not there.
    EXPECT_NE(log("seeding.log").find("Not found: " + file("missing.csv").string() + "\n"), std::string::npos) << log("seeding.log");
    EXPECT_TRUE(waitUntil([&] { return log("window.log").find("Added: three.csv (CSV)") != std::string::npos; }))
        << log("window.log");
    // Open With of a path that is not there makes no job, and the window says it is missing.
    writeFile(file("photo.csv"), "a\n1\n");
    auto missing = start({file("photo.csv").string(), file("doesnotexist.png").string()}, "missing.log");
    EXPECT_EQ(missing->wait(), 0) << log("missing.log");
    EXPECT_TRUE(waitUntil([&] {
        return log("window.log").find("[WARN] [Files] Not found: doesnotexist.png") != std::string::npos;
    })) << log("window.log");
    EXPECT_NE(log("window.log").find("Added: photo.csv (CSV)"), std::string::npos) << log("window.log");
    EXPECT_EQ(log("window.log").find("Unsupported file skipped: doesnotexist.png"), std::string::npos);
    EXPECT_EQ(log("window.log").find("Added: doesnotexist.png"), std::string::npos);
    EXPECT_EQ(log("window.log").find("missing.csv"), std::string::npos);
    // The picker hands its file to the window's list without compressing anything.
    auto picker = start({*HandoffURL::compress(file("one.csv").string(), std::nullopt, true)}, "picker.log");
    EXPECT_EQ(picker->wait(), 0);
    EXPECT_TRUE(waitUntil([&] { return log("window.log").find("Skipping duplicate: one.csv") != std::string::npos; }))
        << log("window.log");
    EXPECT_TRUE(window->running());
}

TEST_F(HandOffProcesses, AColdCompressPickerBringsTheWindowAndStays) {
    makePNG(file("photo.png"));
    // The window reports its first frame once drawn.
    auto program = start({*HandoffURL::compress(file("photo.png").string(), "tiny", true)}, "picker.log", {"CALVORO_REPORT_FIRST_FRAME=1"});
    ASSERT_TRUE(waitUntil([&] { return log("picker.log").find("Added: photo.png (PNG)") != std::string::npos; }))
        << log("picker.log");
    EXPECT_TRUE(waitUntil([&] { return log("picker.log").find("first frame: ") != std::string::npos; })) << log("picker.log");
    // The window is up for the user, and nothing compressed. That the idle countdown of its
    // background start ends without ending the program is held in-process (DesktopSession tests).
    EXPECT_TRUE(program->running());
    EXPECT_EQ(log("picker.log").find("Files compress"), std::string::npos);
}

// A quit while the compress sheet measures a scan ends the program at once, though the picture's
// encoders cannot be interrupted: measuring it would take the program many times past the
// processor time it is given here, which would end it by a signal.
TEST_F(HandOffProcesses, AQuitWhileThePickerMeasuresAPictureEndsTheProgramAndLeavesNothing) {
    media::ffmpeg("-f lavfi -i testsrc2=size=4000x3000,noise=alls=24:allf=u -frames:v 1 " + shellQuote(file("scan.png").string()));
    const fs::path tmp = dir_ / "tmp";
    fs::create_directories(tmp);
    std::vector<std::string> variables = environment();
    // The window quits once it has drawn its first frame, with the sheet measuring.
    variables.insert(variables.end(), {"TMPDIR=" + tmp.string(), "CALVORO_REPORT_FIRST_FRAME=quit"});
    ChildProcess program({"/bin/sh", "-c", "ulimit -t 8; exec \"$0\" \"$@\"", CALVORO_BINARY,
                          *HandoffURL::compress(file("scan.png").string(), std::nullopt, true)},
                         variables, dir_ / "picker.log");
    EXPECT_EQ(program.wait(), 0) << log("picker.log");
    EXPECT_NE(log("picker.log").find("first frame: "), std::string::npos) << log("picker.log");
    EXPECT_EQ(everythingUnder(tmp), std::vector<std::string>{});
    EXPECT_EQ(everythingUnder(dir_ / "files"), std::vector<std::string>{"scan.png"});
}

TEST_F(HandOffProcesses, FilesThatCannotBeHandedOverAreNamedAndTheStartFails) {
    SilentInstance hung(dir_ / "runtime" / "calvoro.socket");
    writeFile(file("a.csv"), "a\n1\n");
    auto later = start({"--seed-files", file("a.csv").string()}, "later.log");
    EXPECT_EQ(later->wait(std::chrono::seconds(30)), 1) << log("later.log");
    EXPECT_NE(log("later.log").find("Calvoro is running but did not answer; these files were not added:\n  " + file("a.csv").string()),
              std::string::npos)
        << log("later.log");
}

TEST_F(HandOffProcesses, TheSessionBusStartsTheProgramForAnIntentAndItQuitsWhenIdle) {
    // The dynamic loader logs every file the activated program loads.
    auto activating = activatingBus({"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + (dir_ / "ld").string()});
    const PrivateBus& bus = *activating;
    auto r = run(onBus(bus, "gdbus call --session --dest app.calvoro.Calvoro --object-path /app/calvoro/Calvoro "
                            "--method app.calvoro.Intents.ConvertFile t.csv \"[byte 0x61, 0x2c, 0x62, 0x0a, 0x31, 0x2c, 0x32, 0x0a]\" html"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("'t.html'"), std::string::npos) << r.output;
    // A table converted for the bus builds no window: none of the pictures a window draws are read.
    std::string loaded;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        if (entry.path().filename().string().rfind("ld.", 0) == 0) loaded += readText(entry.path());
    ASSERT_NE(loaded.find("libcalvoro_desktop_session"), std::string::npos) << "no loader log captured";
    for (const char* drawing : {"libQt6Svg", "/imageformats/"}) EXPECT_EQ(loaded.find(drawing), std::string::npos) << drawing;
    // Nor does it load Qt Gui or Qt Widgets: the process runs under a plain application object.
    auto owner = [&] {
        return run(onBus(bus, "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                              "--method org.freedesktop.DBus.GetConnectionUnixProcessID app.calvoro.Calvoro")).output;
    };
    const std::string served = owner();
    const auto pid = served.find("uint32 ");
    ASSERT_NE(pid, std::string::npos) << served;
    const fs::path maps = "/proc/" + std::to_string(std::stoul(served.substr(pid + 7))) + "/maps";
    const std::string mapped = readText(maps);
    ASSERT_NE(mapped.find("libQt6Core"), std::string::npos) << maps;
    for (const char* library : {"libQt6Widgets", "libQt6Gui"}) EXPECT_EQ(mapped.find(library), std::string::npos) << library;
    // A document printed to PDF needs them: the same process changes its application object and
    // serves it, and the table sent with it, whether that comes before, during or after the change.
    {
        QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "documents");
        const auto [reply, beside] = callTogether(client, convertFileCall("notes.html", "<h1>Notes</h1><p>Printed <em>here</em>.</p>", "pdf"),
                                                  convertFileCall("u.csv", "a\n1\n", "html"));
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorName().toStdString() << ": " << reply.errorMessage().toStdString();
        ASSERT_EQ(beside.type(), QDBusMessage::ReplyMessage) << beside.errorMessage().toStdString();
        EXPECT_EQ(beside.arguments()[0].toString(), "u.html");
        EXPECT_EQ(reply.arguments()[0].toString(), "notes.pdf");
        writeFile(dir_ / "notes.pdf", reply.arguments()[1].toByteArray().toStdString());
        const auto text = run("pdftotext " + (dir_ / "notes.pdf").string() + " -");
        EXPECT_EQ(text.status, 0) << text.output;
        EXPECT_NE(text.output.find("Printed here."), std::string::npos) << text.output;
        // And a table after it, as before.
        const auto table = client.call(convertFileCall("t.csv", "a\n1\n", "html"), QDBus::Block, 120000);
        ASSERT_EQ(table.type(), QDBusMessage::ReplyMessage) << table.errorMessage().toStdString();
        EXPECT_EQ(table.arguments()[0].toString(), "t.html");
    }
    QDBusConnection::disconnectFromBus("documents");
    EXPECT_EQ(owner(), served) << "the program ended and was started again";
    EXPECT_NE(readText(maps).find("libQt6Widgets"), std::string::npos);
    // The activated program leaves the bus once it has nothing more to do.
    auto owned = [&] {
        return run(onBus(bus, "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                              "--method org.freedesktop.DBus.NameHasOwner app.calvoro.Calvoro")).output;
    };
    EXPECT_TRUE(waitUntil([&] { return owned().find("false") != std::string::npos; }));
}

// Stopped by a signal while it prints a document for the bus, the service answers the call as
// cancelled, leaves nothing in the temporary folder, and leaves the bus.
TEST_F(HandOffProcesses, ABusCallStoppedByASignalIsAnsweredAsCancelledAndLeavesNothing) {
    ASSERT_TRUE(peerInstalled("pandoc"));
    const fs::path letter = longLetter(dir_ / "files");
    const fs::path tmp = dir_ / "tmp";
    fs::create_directories(tmp);
    auto bus = activatingBus({"TMPDIR=" + tmp.string()});
    const auto ask = [&](const std::string& method) {
        return run(onBus(*bus, "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                               "--method org.freedesktop.DBus." + method + " app.calvoro.Calvoro")).output;
    };
    {
        QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "stopped");
        const auto bytes = readFile(letter);
        const QByteArray contents(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        QDBusPendingCall call = client.asyncCall(convertFileCall("letter.docx", contents, "pdf"), 300000);
        ASSERT_TRUE(waitUntil([&] { return printing({tmp}); })) << everythingUnder(tmp).size();
        const std::string served = ask("GetConnectionUnixProcessID");
        const auto pid = served.find("uint32 ");
        ASSERT_NE(pid, std::string::npos) << served;
        ::kill(static_cast<pid_t>(std::stoul(served.substr(pid + 7))), SIGTERM);
        call.waitForFinished();
        EXPECT_EQ(call.reply().type(), QDBusMessage::ErrorMessage);
        EXPECT_TRUE(call.reply().errorMessage().contains("cancelled")) << call.reply().errorMessage().toStdString();
    }
    QDBusConnection::disconnectFromBus("stopped");
    EXPECT_TRUE(waitUntil([&] { return ask("NameHasOwner").find("false") != std::string::npos; }));
    EXPECT_EQ(everythingUnder(tmp), std::vector<std::string>{});
}

TEST_F(HandOffProcesses, AResultTooLargeForOneReplyIsRefusedAndTheProgramServesTheNextCall) {
    auto bus = activatingBus();
    {
        QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "large");
        ASSERT_TRUE(client.isConnected());
        // A table whose HTML is larger than a D-Bus array may be: fourteen times its size.
        std::string rows = "a,b\n";
        rows.reserve(5u << 20);
        while (rows.size() < (5u << 20)) rows += ",\n";
        const auto [refused, next] = callTogether(client, convertFileCall("big.csv", QByteArray::fromStdString(rows), "html"),
                                                  convertFileCall("t.csv", "a\n1\n", "html"));
        EXPECT_EQ(refused.errorName(), "org.freedesktop.DBus.Error.LimitsExceeded") << refused.errorMessage().toStdString();
        EXPECT_TRUE(refused.errorMessage().contains("\u201Cbig.html\u201D is too large to return")) << refused.errorMessage().toStdString();
        EXPECT_TRUE(refused.errorMessage().contains("ConvertFileInPlace"));
        ASSERT_EQ(next.type(), QDBusMessage::ReplyMessage) << next.errorMessage().toStdString();
        EXPECT_TRUE(next.arguments()[1].toByteArray().contains("<table"));
        EXPECT_EQ(next.service(), refused.service()) << "the program ended and was started again";
    }
    QDBusConnection::disconnectFromBus("large");
}

TEST_F(HandOffProcesses, AProgramStartedByALargeFirstCallServesItAndTheNextOnes) {
    auto bus = activatingBus();
    {
        QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "first");
        ASSERT_TRUE(client.isConnected());
        holdReceivedUpTo(client, std::uint64_t{1} << 30);
        // The call that starts the program is as large as a message may carry: the bus hands it
        // over ahead of the answer to the program's request for the name.
        const int size = (64 << 20) - 2048;
        const auto [large, next] = callTogether(client, convertFileCall("in.txt", QByteArray(size, 'a'), "html"),
                                                convertFileCall("t.csv", "a\n1\n", "html"));
        ASSERT_EQ(large.type(), QDBusMessage::ReplyMessage) << large.errorName().toStdString() << ": " << large.errorMessage().toStdString();
        EXPECT_EQ(large.arguments()[0].toString(), "in.html");
        EXPECT_GT(large.arguments()[1].toByteArray().size(), size);
        ASSERT_EQ(next.type(), QDBusMessage::ReplyMessage) << next.errorName().toStdString() << ": " << next.errorMessage().toStdString();
        EXPECT_EQ(next.arguments()[0].toString(), "t.html");
        EXPECT_FALSE(large.service().isEmpty());
        EXPECT_EQ(next.service(), large.service());
    }
    QDBusConnection::disconnectFromBus("first");
}

TEST_F(HandOffProcesses, TheBusStartsAServiceBesideAWindowThatIsNotOnTheBus) {
    // The window holds the single-instance socket but serves another bus (here none): the
    // activated start serves the call itself rather than hand it to the window and leave.
    auto window = start({}, "window.log");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(dir_ / "runtime" / "calvoro.socket"); }));
    auto bus = activatingBus();
    {
        QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "beside");
        const auto reply = client.call(convertFileCall("t.csv", "a\n1\n", "html"), QDBus::Block, 120000);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.arguments()[0].toString(), "t.html");
    }
    QDBusConnection::disconnectFromBus("beside");
    EXPECT_TRUE(window->running());
}
