// Children started without waiting for them: the argument vector the child sees (its own
// name included), its priority, and the report of its end, whatever the end is.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/child_process.h"

using namespace AnalyzerProject;
using namespace std::chrono_literals;

namespace {

// The ends reported by the children's waiters.
struct Ends {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> statuses;

    std::function<void(int)> Sink()
    {
        // Notified under the lock: once the test sees the count, the waiter is done with us.
        return [this](int status) {
            std::lock_guard<std::mutex> g(lock);
            statuses.push_back(status);
            changed.notify_all();
        };
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, 30s, [&] { return statuses.size() >= count; });
    }
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(StartChild, ChildSeesItsArgumentVectorAndEndsOnItsOwn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string out = dir.filePath("cmdline").toStdString();
    Ends ends;
    // The shell copies its own argument vector (NUL-separated).
    const pid_t pid = StartChild(
        "/bin/sh", {"xxx", "-c", QString::fromStdString("cat /proc/$$/cmdline > '" + out + "'; exit 3"), "-f", "h263"},
        ends.Sink());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(ends.WaitFor(1));
    EXPECT_TRUE(WIFEXITED(ends.statuses[0]));
    EXPECT_EQ(WEXITSTATUS(ends.statuses[0]), 3);
    const std::string cmdline = ReadAll(out);
    EXPECT_EQ(cmdline.substr(0, 4), std::string("xxx\0", 4));
    EXPECT_NE(cmdline.find(std::string("\0-f\0h263\0", 9)), std::string::npos);
    // Reaped: no zombie is left.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
}

TEST(StartChild, ReturnsBeforeTheChildEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string gate = dir.filePath("gate").toStdString();
    Ends ends;
    // The child waits for a file that only appears after StartChild has returned.
    const pid_t pid = StartChild("/bin/sh",
                                 {"sh", "-c", QString::fromStdString("while [ ! -e '" + gate + "' ]; do sleep 0.01; done")},
                                 ends.Sink());
    ASSERT_GT(pid, 0);
    {
        std::lock_guard<std::mutex> g(ends.lock);
        EXPECT_TRUE(ends.statuses.empty());
    }
    // It runs at a lower priority than this program.
    errno = 0;
    const int childNice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    ASSERT_EQ(errno, 0);
    EXPECT_GT(childNice, getpriority(PRIO_PROCESS, 0));
    std::ofstream(gate).put('x');
    ASSERT_TRUE(ends.WaitFor(1));
    EXPECT_TRUE(WIFEXITED(ends.statuses[0]));
    EXPECT_EQ(WEXITSTATUS(ends.statuses[0]), 0);
}

TEST(StartChild, ACrashingChildIsReportedNotFelt)
{
    Ends ends;
    const pid_t pid = StartChild("/bin/sh", {"sh", "-c", "kill -SEGV $$"}, ends.Sink());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(ends.WaitFor(1));
    EXPECT_TRUE(WIFSIGNALED(ends.statuses[0]));
    EXPECT_EQ(WTERMSIG(ends.statuses[0]), SIGSEGV);
}

TEST(StartChild, MissingProgramIsNotStarted)
{
    bool called = false;
    EXPECT_EQ(StartChild("/nonexistent/corvane-none", {"x"}, [&](int) { called = true; }), -1);
    EXPECT_FALSE(called);
    // Without an argument vector the child's argv[0] is its path.
    Ends ends;
    ASSERT_GT(StartChild("/bin/true", {}, ends.Sink()), 0);
    ASSERT_TRUE(ends.WaitFor(1));
    EXPECT_EQ(WEXITSTATUS(ends.statuses[0]), 0);
}
