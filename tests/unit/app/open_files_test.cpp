// The open-file limit: at start the program raises its soft limit to the hard
// one, so that a large fleet is not cut short by a low default.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/open_files.hpp"

namespace tamrix::platform {
namespace {

// Puts the test process's limit back whatever the test did.
class KeepLimit {
public:
    KeepLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
    ~KeepLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    const rlimit& saved() const { return saved_; }

private:
    rlimit saved_{};
};

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
    KeepLimit keep;
    const rlim_t hard = keep.saved().rlim_max;
    if (hard == RLIM_INFINITY || hard < 512) GTEST_SKIP() << "needs a finite hard limit of at least 512";
    // A low soft limit below the hard one, as a login shell may give.
    rlimit low{256, hard};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    const auto raised = raiseOpenFileLimit();
    ASSERT_TRUE(raised.ok()) << raised.error().message();
    ASSERT_TRUE(raised->has_value());
    EXPECT_EQ((*raised)->soft, hard);
    EXPECT_EQ((*raised)->hard, hard);

    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, hard) << "the process's own limit";
    const auto read = openFileLimit();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->soft, hard);
}

TEST(OpenFileLimit, ALimitAlreadyAtTheHardOneStaysAsItIs) {
    KeepLimit keep;
    const rlim_t hard = keep.saved().rlim_max;
    if (hard == RLIM_INFINITY) GTEST_SKIP() << "needs a finite hard limit";
    rlimit full{hard, hard};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &full), 0);
    const auto raised = raiseOpenFileLimit();
    ASSERT_TRUE(raised.ok()) << raised.error().message();
    ASSERT_TRUE(raised->has_value());
    EXPECT_EQ((*raised)->soft, hard);
    EXPECT_EQ((*raised)->hard, hard);
}

}  // namespace
}  // namespace tamrix::platform
