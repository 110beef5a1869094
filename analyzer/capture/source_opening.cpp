/*
 * Opens the capture modules for every interface of a session on a detached worker thread. Start
 * copies each source's name, promiscuous flag and authentication out of the session, so the worker
 * never reads the session. Run opens the sources in order and keeps all of them or none. Results
 * stay under lock_ until TakeModules takes them. Abandon stops the worker before its next open and
 * closes what it opened, and finished_ is posted to the receiver only while the job is not
 * abandoned.
 */
#include "capture/source_opening.h"

#include <QMetaObject>

#include <system_error>
#include <thread>

#include "capture/packet_process.h"

namespace AnalyzerProject {

namespace {
// Counts worker threads from just before their launch until they have dropped their job.
std::atomic<int> runningWorkers{0};

// A null auth, or a failed copy, gives an empty record; a null username or password is copied as
// an empty string.
AuthRecord CopyOf(const pcap_rmtauth* auth)
{
    pcap_rmtauth* copy = nullptr;
    if (auth && QvrCreateAuthInfo(auth->type, auth->username ? auth->username : "",
                                  auth->password ? auth->password : "", &copy) != QVR_OK)
        copy = nullptr;
    return AuthRecord(copy);
}
} // namespace

int SourceOpening::RunningWorkers() { return runningWorkers.load(std::memory_order_acquire); }

std::shared_ptr<SourceOpening> SourceOpening::Start(const CPacketCapture& session, QObject* receiver,
                                                    std::function<void()> finished)
{
    auto job = std::make_shared<SourceOpening>();
    for (int i = 0; i < session.InterfaceCount(); ++i)
        job->sources_.push_back({session.InterfaceName(i), session.SourcePromiscuous(i), CopyOf(session.SourceAuth(i))});
    job->receiver_ = receiver;
    job->finished_ = std::move(finished);
    runningWorkers.fetch_add(1, std::memory_order_acq_rel);
    try {
        // The thread owns a reference, so the job outlives a caller that drops it.
        std::thread([job]() mutable {
            job->Run();
            // Released before the decrement, so RunningWorkers reaches zero only once the worker
            // is done with the job.
            job.reset(); // what an abandoned job opened is closed here
            runningWorkers.fetch_sub(1, std::memory_order_acq_rel);
        }).detach();
    } catch (const std::system_error&) {
        runningWorkers.fetch_sub(1, std::memory_order_acq_rel);
        return nullptr;
    }
    return job;
}

void SourceOpening::Run()
{
    std::vector<QuarvelModule> opened;
    std::string problem;
    for (const Source& source : sources_) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            // Checked before each open; an open already under way is not interrupted.
            if (abandoned_)
                break; // the rest is not worth waiting for
        }
        opened.push_back(OpenModule(source.name.c_str(), source.promiscuous, source.auth.get()));
        if (!opened.back()) {
            char reason[PCAP_ERRBUF_SIZE + 256] = "";
            QvrGetLastError(reason, sizeof reason); // this thread's: the open just made
            problem = source.name + ": " + (reason[0] ? reason : "cannot be opened");
            opened.clear();
            break;
        }
    }
    // After a failure, or an early stop on abandonment, nothing partial is kept.
    if (opened.size() != sources_.size())
        opened.clear();
    const std::lock_guard<std::mutex> hold(lock_);
    problem_ = std::move(problem);
    done_ = true;
    if (abandoned_)
        return; // `opened` closes its modules
    modules_ = std::move(opened);
    // Posted under the lock: a caller that gives up (under the lock) is never posted to after.
    if (QObject* receiver = receiver_)
        QMetaObject::invokeMethod(receiver, finished_, Qt::QueuedConnection);
}

bool SourceOpening::Done() const
{
    const std::lock_guard<std::mutex> hold(lock_);
    return done_;
}

std::string SourceOpening::Problem() const
{
    const std::lock_guard<std::mutex> hold(lock_);
    return problem_;
}

std::vector<QuarvelModule> SourceOpening::TakeModules()
{
    const std::lock_guard<std::mutex> hold(lock_);
    // The move leaves modules_ empty, so a second call returns an empty vector.
    return std::move(modules_);
}

void SourceOpening::Abandon()
{
    std::vector<QuarvelModule> unused;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        abandoned_ = true;
        // `unused` is destroyed after the lock is released, so the modules close outside lock_.
        unused = std::move(modules_);
    }
}

} // namespace AnalyzerProject
