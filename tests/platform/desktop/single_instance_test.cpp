/*
 * Tests SingleInstance: the first start on a socket path becomes primary and listens, and later
 * starts forward an InstanceMessage of URLs, files and a show-window flag to it. Primary-side
 * calls run on the main thread through qtmain::runOnMain; the second start runs on a std::async
 * thread so that it can wait while the primary is paused. A "<path>.lock" file is held with flock
 * while the primary owns the path.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>

#include "platform/desktop/single_instance.h"
#include "platform/qt/main_thread.h"
#include "support/test_support.h"

using namespace calvoro;
using namespace calvoro::testing;
using desktop::InstanceMessage;
using desktop::SingleInstance;

namespace {

// A socket file whose process has gone: bound, never listened on, closed.
void leaveStaleSocket(const std::string& path) {
    // Binding creates the socket file; closing without unlinking leaves it behind with nobody
    // listening, as after a killed process.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short, so the zeroed last byte keeps the path terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

}  // namespace

TEST(SingleInstance, LaterStartsHandTheirArgumentsToTheFirst) {
    TempDir dir;
    const std::string path = (dir / "calvoro.socket").string();
    std::optional<SingleInstance> first;
    std::vector<InstanceMessage> received;
    std::promise<void> arrived;
    qtmain::runOnMain([&] {
        first.emplace(path);
        first->setReceiver([&](const InstanceMessage& m) {
            received.push_back(m);
            // The promise is set only on the first message, since a second set_value would throw.
            if (received.size() == 1) arrived.set_value();
        });
        EXPECT_EQ(first->claimOrForward({}), SingleInstance::Role::primary);
    });
    ASSERT_TRUE(first->isListening());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Group and other permission bits must all be zero.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is for its user only";

    // While its application object is replaced the first takes nothing, and a later start waits
    // to be elected rather than take the socket over; once it listens again, the start hands over.
    qtmain::runOnMain([&] { ASSERT_TRUE(first->pauseListening()); });
    EXPECT_FALSE(first->isListening());
    const int election = ::open((path + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(election, 0);
    // While paused, the first still holds the lock, so a non-blocking exclusive flock fails.
    EXPECT_NE(::flock(election, LOCK_EX | LOCK_NB), 0) << "a later start could be elected meanwhile";
    ::close(election);
    // A file name with a non-UTF-8 byte and a newline checks that arbitrary path bytes survive
    // forwarding.
    InstanceMessage message{{"calvoro://convert?src=/a%20b.png&fmt=jpeg"}, {"/x/\xFF odd\nname.png", "/y.png"}, true};
    auto handing = std::async(std::launch::async, [&] {
        SingleInstance second(path);
        const auto role = second.claimOrForward(message);
        EXPECT_FALSE(second.isListening());
        return role;
    });
    qtmain::runOnMain([&] { first->resumeListening(); });
    EXPECT_TRUE(first->isListening());
    EXPECT_EQ(handing.get(), SingleInstance::Role::forwarded);
    ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    qtmain::runOnMain([&] {
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].urls, message.urls);
        EXPECT_EQ(received[0].files, message.files);
        EXPECT_TRUE(received[0].showWindow);
        // Destroyed on the main thread, where it was created.
        first.reset();
    });
}

TEST(SingleInstance, AStaleSocketFromAKilledInstanceDoesNotBlockTheNextStart) {
    TempDir dir;
    const std::string path = (dir / "calvoro.socket").string();
    leaveStaleSocket(path);
    qtmain::runOnMain([&] {
        SingleInstance instance(path);
        EXPECT_EQ(instance.claimOrForward({}), SingleInstance::Role::primary);
        EXPECT_TRUE(instance.isListening());
    });
}
