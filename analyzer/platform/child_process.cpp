#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace AnalyzerProject {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChildNiceness = 10;

// Output and error of a child left as they are in this program.
constexpr int kInheritOutput = -2;

// The spawn's file actions: standard input from the null device, output and error to
// `outputFd` (the null device when it is -1, this program's own with kInheritOutput).
struct Spawn {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool ownGroup = false;
    explicit Spawn(int outputFd, bool inOwnGroup = false) : ownGroup(inOwnGroup)
    {
        posix_spawnattr_init(&attributes);
        if (ownGroup) {
            posix_spawnattr_setpgroup(&attributes, 0); // a group led by the child
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        }
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (outputFd == kInheritOutput) {
            // nothing to change
        } else if (outputFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
            posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
    }
    ~Spawn()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }

    pid_t Start(const QString& program, const QStringList& args) { return StartAs(program, program, args); }

    // With `name` as the child's argv[0].
    pid_t StartAs(const QString& program, const QString& name, const QStringList& args)
    {
        QByteArray path = program.toLocal8Bit();
        std::vector<QByteArray> texts{name.toLocal8Bit()};
        for (const QString& a : args)
            texts.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& t : texts)
            argv.push_back(t.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        // A bare name is looked up in PATH, as a shell would; paths are taken as they are.
        return posix_spawnp(&pid, path.constData(), &actions, &attributes, argv.data(), environ) == 0 ? pid : -1;
    }
};

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

// What RunChild does with a stopper, under the stopper's lock.
struct ChildStopperAccess {
    // The child of the run has started. If the stopper is being ended, the child's group
    // is told to end at once.
    static void Started(ChildStopper& stopper, pid_t pid)
    {
        std::lock_guard<std::mutex> locker(stopper.lock_);
        stopper.group_ = pid;
        if (stopper.ending_)
            kill(-pid, SIGTERM);
    }
    // The child has ended and is about to be reaped: its id is no longer ours to signal.
    static void Ended(ChildStopper& stopper)
    {
        std::lock_guard<std::mutex> locker(stopper.lock_);
        stopper.group_ = 0;
    }
    // True once the stopper was ended longer ago than the grace.
    static bool GraceOver(const ChildStopper& stopper)
    {
        std::lock_guard<std::mutex> locker(stopper.lock_);
        return stopper.ending_ && Clock::now() >= stopper.endAt_ + std::chrono::milliseconds(ChildStopper::kEndGraceMs);
    }
};

void ChildStopper::End()
{
    std::lock_guard<std::mutex> locker(lock_);
    if (!ending_) {
        ending_ = true;
        endAt_ = Clock::now();
    }
    if (group_ > 0)
        kill(-group_, SIGTERM);
}

bool ChildStopper::Ending() const
{
    std::lock_guard<std::mutex> locker(lock_);
    return ending_;
}

namespace {

// Waits for the child's end until `deadline` and kills it (its group with `stopper`) past
// that, or past the stopper's grace once it is being ended. The child is reaped only after
// the stopper has let go of its id. True if it was killed for the time limit.
bool Reap(pid_t pid, Clock::time_point deadline, ChildStopper* stopper = nullptr)
{
    const pid_t target = stopper ? -pid : pid;
    bool killed = false, timedOut = false;
    for (;;) {
        siginfo_t info{};
        const int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r == 0 && info.si_pid == pid)
            break; // ended, not reaped yet
        if (r < 0 && errno != EINTR)
            break;
        if (!killed && Clock::now() >= deadline) {
            kill(target, SIGKILL);
            killed = timedOut = true;
        } else if (!killed && stopper && ChildStopperAccess::GraceOver(*stopper)) {
            kill(target, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (stopper)
        ChildStopperAccess::Ended(*stopper);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return timedOut;
}

// The children StartChild started that have not been reaped, and the waits for them whose
// `ended` has not returned. Never destroyed: the waiting threads may outlive main.
struct StartedChildren {
    std::mutex lock;
    std::condition_variable changed;
    std::set<pid_t> running; // started, not reaped: safe to signal under `lock`
    size_t waits = 0;
};

StartedChildren& Started()
{
    static auto* children = new StartedChildren;
    return *children;
}

} // namespace

ChildOutcome RunChild(const QString& program, const QStringList& args, std::string* output, int timeLimitMs,
                      size_t readSize, ChildStopper* stopper)
{
    ChildOutcome outcome;
    if (stopper && stopper->Ending()) {
        outcome.started = outcome.ended = true; // ended before it began
        return outcome;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeLimitMs, 0));
    int fds[2] = {-1, -1};
    if (output && pipe2(fds, O_CLOEXEC) != 0)
        return outcome;
    Spawn spawn(output ? fds[1] : -1, stopper != nullptr);
    const pid_t pid = spawn.Start(program, args);
    if (output)
        close(fds[1]);
    if (pid < 0) {
        if (output)
            close(fds[0]);
        return outcome;
    }
    outcome.started = true;
    if (stopper)
        ChildStopperAccess::Started(*stopper, pid);
    const pid_t target = stopper ? -pid : pid;
    // The helpers yield to the window and to capture: on a busy machine a packet's tree may
    // come a little later, the list keeps moving.
    setpriority(PRIO_PROCESS, static_cast<id_t>(pid), kChildNiceness);
    if (output) {
        std::string piece(readSize, '\0');
        bool killed = false;
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            // With a stopper, a look at it every few milliseconds.
            const int wait = stopper ? std::min(RemainingMs(deadline), 10) : RemainingMs(deadline);
            const int ready = poll(&p, 1, wait);
            if (ready == 0 && RemainingMs(deadline) == 0) { // the time is up
                kill(target, SIGKILL);
                outcome.timedOut = true;
                break;
            }
            if (ready == 0) {
                // Ended and still there after the grace: what holds the pipe is killed.
                if (!killed && stopper && ChildStopperAccess::GraceOver(*stopper)) {
                    kill(target, SIGKILL);
                    killed = true;
                }
                continue;
            }
            if (ready < 0)
                continue; // interrupted by a signal
            const ssize_t n = read(fds[0], piece.data(), piece.size());
            if (n <= 0)
                break; // the child closed its end: it has ended
            output->append(piece.data(), static_cast<size_t>(n));
        }
        close(fds[0]);
    }
    outcome.timedOut = Reap(pid, outcome.timedOut ? Clock::now() : deadline, stopper) || outcome.timedOut;
    if (stopper && stopper->Ending())
        outcome.ended = true;
    return outcome;
}

bool ProbeChild(const QString& program)
{
    Spawn spawn(-1);
    const pid_t pid = spawn.Start(program, {});
    if (pid < 0)
        return false;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return true;
}

pid_t StartChild(const QString& program, const QStringList& argv, std::function<void(int status)> ended)
{
    Spawn spawn(kInheritOutput);
    const pid_t pid = argv.isEmpty() ? spawn.Start(program, {}) : spawn.StartAs(program, argv.front(), argv.mid(1));
    if (pid < 0)
        return -1;
    setpriority(PRIO_PROCESS, static_cast<id_t>(pid), kChildNiceness);
    StartedChildren& children = Started();
    {
        std::lock_guard<std::mutex> locker(children.lock);
        children.running.insert(pid);
        ++children.waits;
    }
    // Reaps the child (no zombie stays behind) and reports its end. The id leaves the
    // running set before the child is reaped, so that nobody signals a reused id.
    std::thread([pid, ended = std::move(ended), &children] {
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        {
            std::lock_guard<std::mutex> locker(children.lock);
            children.running.erase(pid);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (ended)
            ended(status);
        std::lock_guard<std::mutex> locker(children.lock);
        --children.waits;
        children.changed.notify_all();
    }).detach();
    return pid;
}

void EndStartedChildren(int graceMs)
{
    StartedChildren& children = Started();
    std::unique_lock<std::mutex> locker(children.lock);
    for (pid_t pid : children.running)
        kill(pid, SIGTERM);
    if (children.changed.wait_for(locker, std::chrono::milliseconds(std::max(graceMs, 0)),
                                  [&] { return children.waits == 0; }))
        return;
    for (pid_t pid : children.running)
        kill(pid, SIGKILL);
    // A killed child ends at once; what is left is its `ended`, bounded all the same.
    children.changed.wait_for(locker, std::chrono::seconds(5), [&] { return children.waits == 0; });
}

size_t StartedChildrenRunning()
{
    StartedChildren& children = Started();
    std::lock_guard<std::mutex> locker(children.lock);
    return children.waits;
}

} // namespace AnalyzerProject
