// Opening a live session's sources on a worker thread. A remote source is opened through
// the capture library's remote protocol, which has no time limit of its own: a capture
// server that accepts the connection and then says nothing would hold the caller for as
// long as it likes. The window therefore opens such sources here, waits with a Cancel and
// a time limit, and may give the opening up at any time.
//
// The worker shares only the job with its caller: copies of the source names, promiscuous
// flags and credentials records, and the modules it opens. A job given up is left to its
// worker, which may stay blocked in the capture library; when it returns it closes what it
// opened and frees the job with the last reference. Nothing of the session it came from is
// touched after Start returns.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/quarvel_handles.h"

namespace AnalyzerProject {

class CPacketCapture;

class SourceOpening {
public:
    // Starts opening every source of `session` (not yet opened) on a worker. `finished` is
    // queued to `receiver`'s thread once the worker is done, unless the job was given up;
    // the caller gives it up or takes its modules before `receiver` goes. Null when the
    // worker cannot be started.
    static std::shared_ptr<SourceOpening> Start(const CPacketCapture& session, QObject* receiver,
                                                std::function<void()> finished);

    // True once the worker is done (with the modules in hand or with a failure).
    bool Done() const;
    // After Done: every source's module, in source order, or nothing when a source did not
    // open (the ones that did are closed).
    std::vector<QuarvelModule> TakeModules();
    // After Done without modules: the source that did not open and why ("name: reason").
    std::string Problem() const;
    // Leaves the job to its worker: nothing will be posted, and what it opens is closed when
    // it returns.
    void Abandon();

    // Workers of this process that have not returned yet, abandoned ones included.
    static int RunningWorkers();

    struct Source {
        std::string name;
        int32_t promiscuous = 0;
        AuthRecord auth; // a copy of the session's
    };

private:
    void Run();

    std::vector<Source> sources_; // set before the worker starts, read only by it
    mutable std::mutex lock_;
    bool done_ = false;
    bool abandoned_ = false;
    std::vector<QuarvelModule> modules_;
    std::string problem_;
    QObject* receiver_ = nullptr;
    std::function<void()> finished_;
};

} // namespace AnalyzerProject
