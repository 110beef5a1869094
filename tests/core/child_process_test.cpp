// Children started without waiting for them: the argument vector the child sees (its own
// name included), its priority, and the report of its end, whatever the end is. Children
// run to their end and ended early from another thread, and the children ended at exit.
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
#include <thread>
#include <vector>

#include <signal.h>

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

// True while process `pid` runs (a zombie has ended).
bool Runs(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The pid a child wrote into `path`, once it is there.
pid_t PidIn(const std::string& path)
{
    pid_t pid = 0;
    WaitUntil([&] {
        std::istringstream in(ReadAll(path));
        return static_cast<bool>(in >> pid) && pid > 0;
    });
    return pid;
}

} // namespace

// A stopper ends the child from another thread, together with what the child started
// (its process group), and RunChild returns with what it had collected.
TEST(RunChild, StopperEndsTheChildAndWhatItStarted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string pidFile = dir.filePath("sleep").toStdString();
    ChildStopper stopper;
    ChildOutcome outcome;
    std::string output;
    std::thread run([&] {
        outcome = RunChild("/bin/sh",
                           {"-c", QString::fromStdString("echo going; sleep 60 & echo $! > '" + pidFile + "'; wait")},
                           &output, 60000, 20480, &stopper);
    });
    const pid_t sleeper = PidIn(pidFile);
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(Runs(sleeper));
    stopper.End();
    run.join();
    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.ended);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(output, "going\n");
    EXPECT_TRUE(WaitUntil([&] { return !Runs(sleeper); }));
}

// A child that does not end when told is killed after the grace.
TEST(RunChild, ChildIgnoringTheEndIsKilledAfterTheGrace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string pidFile = dir.filePath("pid").toStdString();
    ChildStopper stopper;
    ChildOutcome outcome;
    std::thread run([&] {
        outcome = RunChild("/bin/sh",
                           {"-c", QString::fromStdString("trap '' TERM; echo $$ > '" + pidFile +
                                                         "'; while :; do sleep 0.05; done")},
                           nullptr, 60000, 20480, &stopper);
    });
    const pid_t child = PidIn(pidFile);
    ASSERT_GT(child, 0);
    stopper.End();
    stopper.End(); // any number of times
    run.join();
    EXPECT_TRUE(outcome.ended);
    EXPECT_FALSE(Runs(child));
}

// A stopper ended before the run starts nothing.
TEST(RunChild, StopperEndedBeforeTheRunStartsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string mark = dir.filePath("ran").toStdString();
    ChildStopper stopper;
    stopper.End();
    const ChildOutcome outcome =
        RunChild("/bin/sh", {"-c", QString::fromStdString("touch '" + mark + "'")}, nullptr, 10000, 20480, &stopper);
    EXPECT_TRUE(outcome.ended);
    EXPECT_NE(access(mark.c_str(), F_OK), 0);
}

// Without a stopper's End the child runs to its end as before.
TEST(RunChild, StopperNotEndedLeavesTheRunAlone)
{
    ChildStopper stopper;
    std::string output;
    const ChildOutcome outcome = RunChild("/bin/sh", {"-c", "echo done"}, &output, 10000, 20480, &stopper);
    EXPECT_TRUE(outcome.started);
    EXPECT_FALSE(outcome.ended);
    EXPECT_EQ(output, "done\n");
}

// At exit, the children StartChild started are ended and their ends reported.
TEST(StartChild, EndStartedChildrenEndsThemAll)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string ready = dir.filePath("ready").toStdString();
    Ends ends;
    const pid_t quiet = StartChild("/bin/sh", {"sh", "-c", "exec sleep 60"}, ends.Sink());
    // One that does not end when told, once it is under way.
    const pid_t stubborn = StartChild(
        "/bin/sh", {"sh", "-c", QString::fromStdString("trap '' TERM; echo $$ > '" + ready + "'; while :; do sleep 0.05; done")},
        ends.Sink());
    ASSERT_GT(quiet, 0);
    ASSERT_GT(stubborn, 0);
    ASSERT_EQ(PidIn(ready), stubborn);
    EXPECT_GE(StartedChildrenRunning(), 2u);
    EndStartedChildren(200);
    EXPECT_EQ(StartedChildrenRunning(), 0u);
    ASSERT_TRUE(ends.WaitFor(2));
    EXPECT_FALSE(Runs(quiet));
    EXPECT_FALSE(Runs(stubborn));
}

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
