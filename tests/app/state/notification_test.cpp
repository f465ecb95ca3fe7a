// The end-of-batch notification, received by a notification service on the test's own bus.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "app/state/state_test_support.h"
#include "engine/heavy/test_fixtures.h"
#include "platform/desktop/notifications.h"

using namespace calvoro;
using namespace calvoro::testing;

namespace {

// Answers the notification interface on its own bus connection and records each Notify call in
// arrival order, so a test reads what the program posted by inspecting calls.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName, summary, body;
        QVariantMap hints;
    };
    std::vector<Call> calls;

public slots:
    // Advertises the body capability and nothing else.
    Q_SCRIPTABLE QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    // The unnamed parameters (the id to replace, the icon, the actions and the timeout) are
    // ignored; the returned id is the count after appending, so the first call gets 1 and the
    // second gets 2.
    Q_SCRIPTABLE uint Notify(const QString& appName, uint, const QString&, const QString& summary, const QString& body,
                             const QStringList&, const QVariantMap& hints, int) {
        calls.push_back({appName, summary, body, hints});
        return static_cast<uint>(calls.size());
    }
};

class Notifications : public StateTest {
protected:
    // The session bus is checked first, so a missing daemon fails here with its message instead of
    // as a registration error. The server then gets its own named connection, which makes the
    // program's calls really cross the bus. The seeds folder is created after the base SetUp
    // because it lives under the base fixture's dir.
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "no session bus: dbus-daemon did not start (scripts/setup installs it)";
        StateTest::SetUp();
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notification-server"));
        ASSERT_TRUE(bus->registerService("org.freedesktop.Notifications"));
        ASSERT_TRUE(bus->registerObject("/org/freedesktop/Notifications", &server, QDBusConnection::ExportScriptableSlots));
        std::filesystem::create_directories(dir / "seeds");
        png = ConversionTester::makeSeedPNG(dir / "seeds");
    }
    // bus stays null when SetUp stopped at the session-bus check, so the unregistering and
    // disconnecting run only for a server that was actually set up.
    void TearDown() override {
        StateTest::TearDown();
        if (bus) {
            bus->unregisterObject("/org/freedesktop/Notifications");
            bus->unregisterService("org.freedesktop.Notifications");
            QDBusConnection::disconnectFromBus("notification-server");
        }
    }
    // Each batch copies the seed PNG twice under a per-batch prefix, so files from several batches
    // in one test never collide. With withFailure it adds a third file holding non-image bytes,
    // whose conversion fails and gives the one failed file.
    void runBatch(const std::string& name, bool withFailure = false) {
        std::vector<std::filesystem::path> files{copyTo(png, name + "1.png"), copyTo(png, name + "2.png")};
        if (withFailure) {
            writeFile(dir / (name + "-bad.png"), std::string("garbage"));
            files.push_back(dir / (name + "-bad.png"));
        }
        model->addFiles(files);
        model->convertAll();
        // The batch must finish here before any test looks for the notification it ends with.
        ASSERT_TRUE(waitForBatch());
    }
    NotificationServer server;
    std::unique_ptr<QDBusConnection> bus;
    std::filesystem::path png;
};

}  // namespace

// A probe answering false makes the batch end while the program counts as being in the background,
// which is the case that posts.
TEST_F(Notifications, ABatchThatEndsInTheBackgroundIsAnnounced) {
    model->setApplicationActiveProbe([] { return false; });
    // Permission is asked only when a batch ends, not before.
    EXPECT_FALSE(model->notificationsRequested());
    runBatch("a");
    EXPECT_TRUE(model->notificationsRequested());
    // Notify arrives asynchronously over the bus, so the test polls for the first call.
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 1; }));
    EXPECT_EQ(server.calls[0].appName, "Calvoro");
    EXPECT_EQ(server.calls[0].summary, "Conversion complete");
    EXPECT_EQ(server.calls[0].body, "2 files converted");
    // The desktop-entry hint is what ties the notification to the program's desktop file.
    EXPECT_EQ(server.calls[0].hints.value("desktop-entry").toString(), "calvoro");

    // Permission was asked once; later batches post at once.
    runBatch("b", true);
    // Two good files and one bad one change the summary and make the body count both outcomes.
    ASSERT_TRUE(waitUntil([&] { return server.calls.size() == 2; }));
    EXPECT_EQ(server.calls[1].summary, "Conversion finished with errors");
    EXPECT_EQ(server.calls[1].body, QString::fromUtf8("2 files converted \u00B7 1 failed"));
}

// An active program neither posts nor asks permission, and an unconnected bus turns both calls
// into no-ops.
TEST_F(Notifications, NothingIsPostedWhileTheProgramIsActiveOrWithoutABus) {
    model->setApplicationActiveProbe([] { return true; });
    runBatch("c");
    // A ping through the bus, answered after anything sent before it.
    bool answered = false;
    desktop::Notifications::requestAuthorization([&](bool) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    // Because the ping's reply comes after anything sent earlier, an empty list here means nothing
    // was posted, not merely that nothing had arrived yet.
    EXPECT_TRUE(server.calls.empty());
    EXPECT_FALSE(model->notificationsRequested());

    bool granted = true;
    // On a connection that was never opened the callback runs before the call returns, with false,
    // which is why no wait is needed.
    desktop::Notifications::requestAuthorization([&](bool g) { granted = g; }, QDBusConnection("no-such-connection"));
    EXPECT_FALSE(granted);
    // Nothing is expected of this call beyond returning on the unconnected bus.
    desktop::Notifications::post("silent", "nothing", QDBusConnection("no-such-connection"));
}

#include "notification_test.moc"
