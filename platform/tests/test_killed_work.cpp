// The test support that watches processes: a process that ends while its
// /proc files are read is gone, never an exception out of the test that looks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "platform_testing/killed_work.h"

namespace platform {
namespace {

TEST(KilledWork, AProcessThatEndsWhileItIsReadIsGone) {
    testing::ForkedChild child([] {
        for (;;) ::pause();
    });
    ASSERT_GT(child.pid(), 0);
    const std::string folder = "/proc/" + std::to_string(child.pid());
    std::optional<testing::ProcessInfo> seen;
    ASSERT_TRUE(testing::waitUntil(std::chrono::seconds(60), [&] {
        for (const auto& p : testing::childrenOf(::getpid())) {
            if (p.pid == child.pid()) seen = p;
        }
        return seen.has_value();
    }));
    EXPECT_TRUE(testing::stillRuns(*seen));
    EXPECT_NE(testing::describe(seen).find(std::to_string(child.pid())), std::string::npos);

    // Opened while it runs, read once it is reaped: the read fails (ESRCH).
    const int cmdline = ::open((folder + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    const int stat = ::open((folder + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(cmdline, 0);
    ASSERT_GE(stat, 0);
    child.kill();
    EXPECT_FALSE(testing::readWhole(cmdline).has_value());
    EXPECT_FALSE(testing::readWhole(stat).has_value());
    ::close(cmdline);
    ::close(stat);
    // Its number may be taken again at once: its start time tells the later one apart.
    EXPECT_FALSE(testing::stillRuns(*seen));
}

// A child that throws ends there, instead of running the test program's other
// tests a second time in its copy of the process.
TEST(KilledWork, AChildThatThrowsEndsThere) {
    testing::ForkedChild child([] { throw std::runtime_error("thrown in the child"); });
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(testing::waitUntil(std::chrono::seconds(60), [&] {
        const auto self = testing::processInfo(child.pid(), false);
        return !self || self->state == 'Z';
    }));
    const int status = child.kill();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 70);
}

}  // namespace
}  // namespace platform
