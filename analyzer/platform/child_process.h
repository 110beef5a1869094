// Child processes of the program: started from an argument list, never through a shell,
// with posix_spawn rather than a fork. A fork copies the page tables of the whole process
// and stalls every thread while it does; with millions of packets in memory that is a
// visible freeze of the window each time the dissector runs. posix_spawn starts the child
// without copying anything.
#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace AnalyzerProject {

struct ChildOutcome {
    bool started = false;  // false: the program could not be started
    bool timedOut = false; // killed after the time limit
    bool ended = false;    // ended through its ChildStopper
};

// How another thread ends a child that RunChild runs, by its process id. A child run with
// a stopper leads a process group of its own, so that what it starts itself (a shell's
// commands) ends with it. End sends the group SIGTERM at once and returns; the thread in
// RunChild sends SIGKILL when the group has not ended after kEndGraceMs, reaps the child
// and returns. A stopper ended before its run starts ends that run at its start. One run
// at a time per stopper; End may come from any thread, any number of times.
class ChildStopper {
public:
    static constexpr int kEndGraceMs = 300;

    void End();
    bool Ending() const;

private:
    friend struct ChildStopperAccess;
    mutable std::mutex lock_;
    pid_t group_ = 0; // the running child's process group, 0 when none runs
    bool ending_ = false;
    std::chrono::steady_clock::time_point endAt_{};
};

// Runs `program` with `args`, standard input the null device. With `output`, standard
// output and standard error both go to a pipe read in pieces of at most `readSize` bytes
// while the child runs (so it never blocks on a full pipe), until it has ended and nothing
// is left; without, both go to the null device. A child still running after `timeLimitMs`
// is killed; what it wrote until then is kept. With `stopper`, another thread may end the
// child early (see ChildStopper); the outcome then says `ended`.
ChildOutcome RunChild(const QString& program, const QStringList& args, std::string* output, int timeLimitMs,
                      size_t readSize = 20480, ChildStopper* stopper = nullptr);

// Starts `program` without arguments and ends it at once: can it be started?
bool ProbeChild(const QString& program);

// Starts `program` and returns at once, without waiting for it. `argv` is the whole
// argument vector the child sees, argv[0] (the name it calls itself) included; an empty
// one gives the program's path as argv[0] and no arguments. Standard input is the null
// device, standard output and error are this program's. The child runs at the helpers'
// lower priority. A thread of its own waits for the child's end, whatever it is (exit,
// crash, kill), and then calls `ended`, when given, with the wait status. Answers the
// child's process id, or -1 when it could not be started (`ended` is then never called).
pid_t StartChild(const QString& program, const QStringList& argv, std::function<void(int status)> ended = {});

// Ends every child started by StartChild that still runs (SIGTERM, then SIGKILL for those
// still there after `graceMs`) and waits until each one's `ended` has returned. For the
// program's exit: nothing it started outlives it.
void EndStartedChildren(int graceMs = ChildStopper::kEndGraceMs);
// Children started by StartChild whose `ended` has not returned yet.
size_t StartedChildrenRunning();

} // namespace AnalyzerProject
