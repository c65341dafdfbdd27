// The fake camera itself: it must stop promptly even while a client waits on a silent
// connection, so that no test hangs on its fixture, and it must not take an address a camera
// before it has left.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "fakes/fake_camera.h"

namespace zorv::test {
namespace {

TEST(FakeCamera, StopsPromptlyWithASilentConnectionOpen) {
    auto camera = std::make_unique<FakeCamera>();
    camera->AddFault({.fault = FakeFault::Silent});

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(80);
    ASSERT_EQ(inet_pton(AF_INET, camera->Ip().c_str(), &addr.sin_addr), 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string request = "GET /cgi-bin/reboot HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    for (int i = 0; i < 200 && camera->Requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(camera->Requests(), std::vector<std::string>{"/cgi-bin/reboot"});

    auto start = std::chrono::steady_clock::now();
    camera.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    // The client sees the connection closed without a reply.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);
    close(fd);
}

// Cameras come and go in a test: the address one has left is not taken by the cameras after
// it (the receiver it had may still be asking there), and it can be taken back.
TEST(FakeCamera, AnAddressLeftIsNotTakenByTheCamerasAfterIt) {
    std::string left;
    {
        FakeCamera first;
        left = first.Ip();
    }
    for (int i = 0; i < 300; ++i) {
        FakeCamera next;
        ASSERT_NE(next.Ip(), left) << "camera " << i + 1 << " after it";
    }
    FakeCamera back(left);
    EXPECT_EQ(back.Ip(), left);
}

}  // namespace
}  // namespace zorv::test
