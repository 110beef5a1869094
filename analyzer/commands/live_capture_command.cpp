#include "commands/live_capture_command.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <signal.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>

#include "capture/headless_replay.h"
#include "capture/packet_process.h"
#include "capture/source_opening.h"
#include "capture/quarvel_handles.h"
#include "capture/rtpktdispatcher.h"

namespace AnalyzerProject {

const char* const kLiveCaptureUsage =
    "       analyzer --capture SOURCE [--capture SOURCE...] [--filter EXPR] --duration SECONDS\n"
    "                [--write FILE] [--report] [--user NAME --password PW]\n";

const char* const kLiveCaptureHelp =
    "  --capture SOURCE          Capture without a window from SOURCE, a local interface or\n"
    "                            rpcap://HOST[:PORT]/DEVICE of a capture server (repeat for\n"
    "                            more sources), for --duration SECONDS or until SIGINT or\n"
    "                            SIGTERM; then write the packets to --write FILE and print\n"
    "                            the report with --report. --filter EXPR is the capture filter\n"
    "                            of every source; --user and --password log in to capture\n"
    "                            servers (neither: null authentication). Exit code 1, with\n"
    "                            the reason, when a source cannot be opened or stops working.\n";

namespace {

// Set by the handler of SIGINT and SIGTERM: the capture ends as if its time were up.
volatile sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

// SIGINT and SIGTERM end the capture cleanly while it runs; the handlers before it come back.
class StopSignals {
public:
    StopSignals()
    {
        stopRequested = 0;
        struct sigaction action {};
        action.sa_handler = RequestStop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInt_);
        sigaction(SIGTERM, &action, &previousTerm_);
    }
    ~StopSignals()
    {
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

bool IsRemote(const std::string& source) { return source.rfind("rpcap://", 0) == 0; }

std::string LastError()
{
    char reason[PCAP_ERRBUF_SIZE + 256] = "";
    QvrGetLastError(reason, sizeof reason);
    return reason[0] ? reason : "it cannot be opened";
}

// A capture server that accepts and then says nothing would hold an opening in the capture
// library for ever; a script waits at most this long for one.
constexpr int kOpenLimitSeconds = 10;

// Opens every source of `session` on a worker, within the time limit. Empty, with the reason
// in `problem`, when a source does not open or its server does not answer in time.
std::vector<QuarvelModule> OpenWithinLimit(const CPacketCapture& session, std::string& problem)
{
    QEventLoop loop;
    QObject waiter; // queued calls to it go with it
    bool finished = false;
    const std::shared_ptr<SourceOpening> job = SourceOpening::Start(session, &waiter, [&] {
        finished = true;
        loop.quit();
    });
    if (!job) {
        problem = "the sources could not be opened";
        return {};
    }
    QTimer::singleShot(kOpenLimitSeconds * 1000, &waiter, [&] { loop.quit(); });
    if (!finished)
        loop.exec();
    std::vector<QuarvelModule> modules;
    if (finished)
        modules = job->TakeModules();
    // What was not taken is the worker's: it closes it when the capture library returns.
    job->Abandon();
    if (!finished)
        problem = "the capture server did not answer within " + std::to_string(kOpenLimitSeconds) + " s";
    else if (modules.empty())
        problem = job->Problem().empty() ? std::string("the sources could not be opened") : job->Problem();
    return modules;
}

std::string Joined(const std::vector<std::string>& sources)
{
    std::string text;
    for (const std::string& s : sources)
        text += (text.empty() ? "" : ", ") + s;
    return text;
}

} // namespace

bool ParseLiveCaptureArguments(int argc, char** argv, LiveCaptureOptions& options, std::string& problem)
{
    bool capture = false;
    for (int i = 1; i < argc; ++i)
        capture = capture || std::string_view(argv[i]) == "--capture";
    if (!capture)
        return false;
    bool userSet = false, passwordSet = false;
    for (int i = 1; i < argc && problem.empty(); ++i) {
        const std::string_view arg = argv[i];
        const bool takesValue = arg == "--capture" || arg == "--filter" || arg == "--duration" || arg == "--write" ||
                                arg == "--user" || arg == "--password";
        if (takesValue && i + 1 == argc) {
            problem = std::string(arg) + " needs a value";
            break;
        }
        if (arg == "--capture") {
            options.sources.emplace_back(argv[++i]);
        } else if (arg == "--filter") {
            options.filter = argv[++i];
        } else if (arg == "--write") {
            options.writeFile = argv[++i];
        } else if (arg == "--user") {
            options.user = argv[++i];
            userSet = true;
        } else if (arg == "--password") {
            options.password = argv[++i];
            passwordSet = true;
        } else if (arg == "--duration") {
            const std::string value = argv[++i];
            char* end = nullptr;
            const long seconds = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || seconds < 1 || seconds > 24L * 3600 * 365)
                problem = "--duration needs a number of seconds, not \"" + value + "\"";
            options.seconds = static_cast<int>(seconds);
        } else if (arg == "--report") {
            options.report = true;
        } else {
            problem = arg.starts_with('-') ? "unknown option with --capture: " + std::string(arg)
                                           : "--capture takes no FILE: " + std::string(arg);
        }
    }
    if (!problem.empty())
        return true;
    for (const std::string& source : options.sources)
        if (source.empty())
            problem = "--capture needs an interface or rpcap:// source";
    if (problem.empty() && options.seconds <= 0)
        problem = "--capture needs --duration SECONDS";
    if (problem.empty() && userSet != passwordSet)
        problem = "--user and --password go together";
    bool remote = false;
    for (const std::string& source : options.sources)
        remote = remote || IsRemote(source);
    if (problem.empty() && (userSet || passwordSet) && !remote)
        problem = "--user and --password go with an rpcap:// source";
    return true;
}

int RunLiveCapture(const LiveCaptureOptions& options, std::span<const PageModule> modules, const PagesSetup& setup,
                   std::FILE* out, std::FILE* err)
{
    std::mutex storeLock;
    CPacketCapture session;
    session.SetLock(&storeLock);
    session.SetStoreLimit(options.storeLimit);
    const bool nullAuthentication = options.user.empty() && options.password.empty();
    for (const std::string& source : options.sources) {
        pcap_rmtauth* auth = nullptr;
        if (IsRemote(source) && !nullAuthentication &&
            QvrCreateAuthInfo(RPCAP_RMTAUTH_PWD, options.user.c_str(), options.password.c_str(), &auth) != QVR_OK) {
            std::fprintf(err, "analyzer: out of memory\n");
            return 1;
        }
        session.AddInterface(source, auth);
    }
    // Each source opened here says why it cannot be; the session keeps them closed until
    // the capture starts, and opens them again then.
    std::string problem;
    std::vector<QuarvelModule> opened = OpenWithinLimit(session, problem);
    if (opened.empty()) {
        std::fprintf(err, "analyzer: cannot open %s\n", problem.c_str());
        return 1;
    }
    if (!session.Open(std::move(opened))) {
        std::fprintf(err, "analyzer: cannot open %s\n", Joined(options.sources).c_str());
        return 1;
    }
    for (int i = 0; i < session.InterfaceCount() && !options.filter.empty(); ++i) {
        std::string whyNot;
        if (!session.SetInterfaceFilter(i, options.filter, &whyNot)) {
            std::fprintf(err, "analyzer: the filter \"%s\" cannot be used on %s: %s\n", options.filter.c_str(),
                         session.InterfaceName(i).c_str(), whyNot.empty() ? LastError().c_str() : whyNot.c_str());
            return 1;
        }
    }

    AnalysisPages pages(modules);
    pages.SetSession(&session);
    if (setup)
        setup(pages);
    pages.ResetPages();

    const StopSignals stopSignals;
    std::vector<QuarvelModule> starting = OpenWithinLimit(session, problem);
    if (starting.empty()) {
        std::fprintf(err, "analyzer: cannot capture: %s\n", problem.c_str());
        return 1;
    }
    if (!session.StartCapture(false, &starting)) {
        std::fprintf(err, "analyzer: cannot capture: %s\n", session.SourceProblem().c_str());
        return 1;
    }
    std::fprintf(err, "analyzer: capturing on %s\n", Joined(options.sources).c_str());
    std::fflush(err);
    {
        // Live until the time is up, a signal comes or a source ends; then the sources stop
        // and the dispatcher catches up with the store and ends.
        CRealTimePacketDispatcher dispatcher(&session, &pages, 0, 100, 0, true);
        QEventLoop loop;
        QObject::connect(&dispatcher, &QThread::finished, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        QTimer watch;
        int endingSource = -1;
        std::string endingReason;
        QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
            if (!stopRequested && !session.EndedSource(endingSource, endingReason) &&
                clock.elapsed() < int64_t(options.seconds) * 1000)
                return;
            watch.stop();
            session.StopCapture();
            dispatcher.SetCountdown(kReplayCountdown);
        });
        watch.start(50);
        dispatcher.Resume();
        loop.exec();
        dispatcher.WaitFor();
    }
    session.StopCapture();
    pages.SetDeliveryEnded(true);

    int code = 0;
    int ended = -1;
    std::string reason;
    if (session.EndedSource(ended, reason)) {
        std::fprintf(err, "analyzer: the source %s stopped: %s\n", session.InterfaceName(ended).c_str(), reason.c_str());
        code = 1;
    }
    const uint32_t stored = session.PacketCount();
    if (!options.writeFile.empty()) {
        const std::atomic<bool> abandon{false};
        if (const int error = session.WriteStored(options.writeFile.c_str(), stored, nullptr, abandon); error != 0) {
            std::fprintf(err, "analyzer: cannot write %s: %s\n", options.writeFile.c_str(), std::strerror(error));
            code = 1;
        }
    }
    if (options.report) {
        std::fprintf(out, "[Capture]\nsources\t%s\npackets\t%u\nmisses\t%d\n", Joined(options.sources).c_str(), stored,
                     session.MissCount());
        pages.WriteReport(out);
    }
    if (std::fflush(out) != 0)
        code = 1;
    return code;
}

} // namespace AnalyzerProject
