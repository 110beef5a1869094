#include "capture/packet_process.h"

#include "capture/hep/hep_frame.h"
#include "capture/hep/hep_listener.h"
#include "capture/pcapng_writer.h"
#include "platform/save_beside.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <functional>
#include <system_error>
#include <unordered_map>

namespace AnalyzerProject {

CPacketCapture::~CPacketCapture()
{
    EndFileReader();
    fileModule.reset();
    modules.clear(); // deleting a module stops its capture thread first
    hepListeners.clear(); // each stops its thread first
    ClearPackets();
    auths.clear();
}

void CPacketCapture::AddInterface(const std::string& name, pcap_rmtauth* auth)
{
    names.push_back(name);
    filters.emplace_back();
    auths.emplace_back(auth);
    confs.emplace_back();
    tags.push_back(std::make_unique<SourceTag>(SourceTag{this, static_cast<uint16_t>(tags.size())}));
}

bool CPacketCapture::HasInterface(const std::string& name) const
{
    for (const std::string& n : names)
        if (n == name)
            return true;
    return false;
}

std::string CPacketCapture::InterfaceName(int i) const
{
    return i >= 0 && i < InterfaceCount() ? names[i] : std::string();
}

void CPacketCapture::SetLock(std::mutex* lock)
{
    if (lock)
        storeLock = lock;
}

QuarvelModule CPacketCapture::CreateModule(int i) const
{
    QuarvelModule m = OpenModule(names[i].c_str(), confs[i].promiscuous, auths[i].get());
    if (m && !AttachSource(m.get(), i))
        m.reset();
    return m;
}

bool CPacketCapture::AttachSource(Quarvel* module, int i) const
{
    return QvrRegisterHandler(module, StoreFromSource, tags[i].get()) == QVR_OK &&
           QvrSetEndHandler(module, SourceEnded, tags[i].get()) == QVR_OK;
}

bool CPacketCapture::Open(const char* fileName, const char* filter)
{
    EndFileReader();
    fileModule.reset();
    if (!fileName) {
        if (names.empty())
            return false;
        if (HasHepSources())
            return OpenHep();
        std::vector<QuarvelModule> opened;
        for (int i = 0; i < InterfaceCount(); ++i) {
            opened.push_back(OpenModule(names[i].c_str(), confs[i].promiscuous, auths[i].get()));
            if (!opened.back())
                return false; // the modules opened so far go with `opened`
        }
        return Open(std::move(opened));
    }

    fileMode = true;
    const std::string source = std::string("file://") + fileName;
    QuarvelModule m = OpenModule(source.c_str(), 0, nullptr);
    if (!m)
        return false;
    if (filter && QvrSetFilter(m.get(), filter) != QVR_OK)
        return false;
    if (QvrRegisterHandler(m.get(), StorePacket, this) != QVR_OK)
        return false;
    fileModule = std::move(m);
    if (mapping)
        earlierMappings.push_back(std::move(mapping));
    if (mapFiles) {
        mapping = std::make_unique<FileMapping>();
        if (!mapping->Open(fileName))
            mapping.reset(); // not a classic capture file: its frames are copied
    }
    sourceLinkTypes.assign(1, -1);
    QvrGetLinkType(fileModule.get(), &sourceLinkTypes[0]);
    {
        std::lock_guard guard(Lock());
        firstOfSource.assign(1, UINT32_MAX);
    }
    abandonReading = false;
    fileDamaged = false;
    readerRunning = true;
    try {
        readerThread = std::thread([this] {
            // The module refuses when the file ends in a damaged record, after delivering
            // every packet before it; a read that was asked to end is not damage.
            const bool damaged = QvrStartDispatchOfflinePacket(fileModule.get()) == QVR_REFUSED &&
                                 !abandonReading.load(std::memory_order_acquire);
            StoreReaderBatch();
            fileDamaged.store(damaged, std::memory_order_release);
            readerRunning.store(false, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        readerRunning = false;
        fileModule.reset();
        return false;
    }
    return true;
}

bool CPacketCapture::Open(std::vector<QuarvelModule> opened)
{
    if (names.empty() || opened.size() != names.size())
        return false;
    for (size_t i = 0; i < opened.size(); ++i)
        if (!opened[i] || !AttachSource(opened[i].get(), static_cast<int>(i)))
            return false;
    modules = std::move(opened);
    sourceLinkTypes.assign(modules.size(), -1);
    for (size_t i = 0; i < modules.size(); ++i) {
        QvrGetLinkType(modules[i].get(), &sourceLinkTypes[i]);
        // Opening proved the source; capturing opens it again at Start. Left open, the
        // system would buffer what arrives meanwhile, and a capture would begin with it.
        QvrCloseSource(modules[i].get());
    }
    std::lock_guard guard(Lock());
    firstOfSource.assign(modules.size(), UINT32_MAX);
    return true;
}

bool CPacketCapture::HasHepSources() const
{
    for (const std::string& n : names)
        if (IsHepSourceName(n))
            return true;
    return false;
}

// Every source must be a HEP source that parses: a session does not mix them with
// interfaces, whose modules the capture library opens.
bool CPacketCapture::OpenHep()
{
    std::vector<std::unique_ptr<HepListener>> listeners;
    HepListenerOptions options;
    for (const std::string& n : names) {
        if (!ParseHepSourceName(n, options))
            return false;
        listeners.push_back(std::make_unique<HepListener>());
    }
    hepListeners = std::move(listeners);
    return OpenMade(kHepLinkType);
}

bool CPacketCapture::StartHep()
{
    hepProblem.clear();
    for (size_t i = 0; i < hepListeners.size(); ++i) {
        HepListenerOptions options;
        ParseHepSourceName(names[i], options);
        if (auths[i] && auths[i]->password)
            options.password = auths[i]->password;
        const auto source = static_cast<uint16_t>(i);
        auto store = [this, source](QvrPacket* p, const HepRecord& r) {
            if (r.hasAgent)
                StoreMade(p, source, r.agentId);
            else
                StoreMade(p, source);
        };
        if (!hepListeners[i]->Start(options, store, &hepProblem)) {
            StopCapture();
            return false;
        }
    }
    return true;
}

void CPacketCapture::SetHepSending(const HepSenderOptions* options, HepSender::SipTest isSip)
{
    hepSending = options ? std::make_unique<HepSenderOptions>(*options) : nullptr;
    hepIsSip = std::move(isSip);
}

bool CPacketCapture::HepAgentOf(const QvrPacket* stored, uint32_t& agentId) const
{
    std::lock_guard guard(Lock());
    const auto found = hepAgents.find(stored);
    if (found == hepAgents.end())
        return false;
    agentId = found->second;
    return true;
}

uint64_t CPacketCapture::HepPackets() const
{
    uint64_t total = 0;
    for (const std::unique_ptr<HepListener>& listener : hepListeners)
        total += listener->Counters().received;
    return total;
}

uint64_t CPacketCapture::HepErrors() const
{
    uint64_t total = 0;
    for (const std::unique_ptr<HepListener>& listener : hepListeners)
        total += listener->Counters().errors;
    return total;
}

bool CPacketCapture::OpenMade(int32_t linkType)
{
    if (names.empty())
        return false;
    sourceLinkTypes.assign(names.size(), linkType);
    std::lock_guard guard(Lock());
    firstOfSource.assign(names.size(), UINT32_MAX);
    return true;
}

bool CPacketCapture::HasRemoteSource() const
{
    for (const std::string& n : names)
        if (n.rfind("rpcap://", 0) == 0)
            return true;
    return false;
}

int32_t CPacketCapture::SourcePromiscuous(int i) const
{
    return i >= 0 && i < static_cast<int>(confs.size()) ? confs[i].promiscuous : 0;
}

const pcap_rmtauth* CPacketCapture::SourceAuth(int i) const
{
    return i >= 0 && i < static_cast<int>(auths.size()) ? auths[i].get() : nullptr;
}

// Ends the file reader early: stored copies stop at once, and the module's read loop is
// interrupted after the frame in progress. Nothing of the session is freed before the
// thread has ended.
void CPacketCapture::EndFileReader()
{
    if (!readerThread.joinable())
        return;
    abandonReading.store(true, std::memory_order_release);
    while (readerRunning.load(std::memory_order_acquire)) {
        QvrStopDispatch(fileModule.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    readerThread.join();
}

bool CPacketCapture::StartCapture(bool keepPackets, std::vector<QuarvelModule>* opened)
{
    if (!keepPackets)
        ClearPackets();
    // The sender first, so that it sees the capture's first packet; it never waits for its
    // collector (a TCP one is connected by its own thread).
    if (hepSending && !hepSenderOn.load(std::memory_order_relaxed))
        hepSenderOn.store(hepSender.Start(*hepSending, hepIsSip, &hepProblem), std::memory_order_release);
    if (!hepListeners.empty())
        return StartHep();
    // A start while capturing is refused, as a running source refuses it, and ends the
    // capture: nothing is left running.
    if (sourcesRunning) {
        sourceProblem = "The sources capture already.";
        StopCapture();
        return false;
    }
    // Every source is opened afresh: a capture holds only what arrives after its Start.
    if (!Reopen(opened))
        return false;
    // All sources or none: a capture that runs on some interfaces only would look like a
    // capture of all of them.
    bool started = !modules.empty();
    for (QuarvelModule& m : modules)
        started = started && m && QvrStartDispatch(m.get()) == QVR_OK;
    if (!started) {
        sourceProblem = "A source refused to start capturing.";
        StopCapture();
    }
    sourcesRunning = started;
    return started;
}

bool CPacketCapture::Reopen(std::vector<QuarvelModule>* opened)
{
    sourceProblem.clear();
    {
        const std::lock_guard<std::mutex> hold(endLock);
        endedSource = -1;
        endReason.clear();
    }
    if (opened && opened->size() != modules.size()) {
        sourceProblem = "The sources could not be opened.";
        return false;
    }
    std::vector<QuarvelModule> fresh(modules.size());
    for (size_t i = 0; i < modules.size(); ++i) {
        const int source = static_cast<int>(i);
        QuarvelModule m;
        if (opened) {
            m = std::move((*opened)[i]);
            if (m && !AttachSource(m.get(), source))
                m.reset();
        } else {
            m = CreateModule(source);
        }
        if (!m) {
            char reason[PCAP_ERRBUF_SIZE + 256] = "";
            if (!opened)
                QvrGetLastError(reason, sizeof reason);
            sourceProblem = names[i] + (reason[0] ? ": " + std::string(reason) : std::string(": cannot be opened"));
            return false;
        }
        int32_t linkType = -1;
        QvrGetLinkType(m.get(), &linkType);
        if (linkType != sourceLinkTypes[i]) {
            sourceProblem = names[i] + ": its link type changed since the analysis was opened";
            return false;
        }
        if (!filters[i].empty() && QvrSetFilter(m.get(), filters[i].c_str()) != QVR_OK) {
            sourceProblem = names[i] + ": its capture filter cannot be installed";
            return false;
        }
        fresh[i] = std::move(m);
    }
    modules = std::move(fresh); // the closed ones go
    return true;
}

void CPacketCapture::SourceEnded(const char* reason, void* tag)
{
    const auto* t = static_cast<const SourceTag*>(tag);
    CPacketCapture& session = *t->session;
    {
        const std::lock_guard<std::mutex> hold(session.endLock);
        if (session.endedSource >= 0)
            return; // the first source that ended is the one told
        session.endedSource = t->source;
        session.endReason = reason && *reason ? reason : "the capture library gave no reason";
    }
    if (session.sourceEndedNotice)
        session.sourceEndedNotice();
}

bool CPacketCapture::EndedSource(int& source, std::string& reason) const
{
    const std::lock_guard<std::mutex> hold(endLock);
    if (endedSource < 0)
        return false;
    source = endedSource;
    reason = endReason;
    return true;
}

void CPacketCapture::StopCapture()
{
    // Once the capture threads have ended (below), what they queued is sent and the sender ends.
    struct EndSending {
        CPacketCapture& session;
        ~EndSending()
        {
            if (session.hepSenderOn.exchange(false, std::memory_order_acq_rel))
                session.hepSender.Stop();
        }
    } endSending{*this};
    for (std::unique_ptr<HepListener>& listener : hepListeners)
        if (listener)
            listener->Stop();
    // Stopped, each source is closed: nothing is captured or buffered until the next Start.
    sourcesRunning = false;
    for (QuarvelModule& m : modules)
        if (m) {
            QvrStopDispatch(m.get());
            QvrCloseSource(m.get());
        }
}

bool CPacketCapture::SetInterfaceFilter(int i, const std::string& expression, std::string* whyNot)
{
    if (i < 0 || i >= static_cast<int>(modules.size()))
        return fileMode;
    // The libraries only say that a filter was refused; the reason comes from compiling it
    // here, the way the driver will.
    if (std::string reason = FilterError(i, expression); !reason.empty()) {
        if (whyNot)
            *whyNot = std::move(reason);
        return false;
    }
    QuarvelModule fresh = CreateModule(i);
    if (!fresh || QvrSetFilter(fresh.get(), expression.c_str()) != QVR_OK)
        return false;
    QvrCloseSource(fresh.get()); // opened again at Start
    modules[i] = std::move(fresh);
    filters[i] = expression;
    return true;
}

std::string CPacketCapture::FilterError(int i, const std::string& expression) const
{
    int32_t linkType = 0;
    if (i < 0 || i >= static_cast<int>(modules.size()) || !modules[i] ||
        QvrGetLinkType(modules[i].get(), &linkType) != QVR_OK)
        return {};
    // The same mask as the driver's: the interface's own when it has one, else unknown.
    bpf_u_int32 net = 0, mask = PCAP_NETMASK_UNKNOWN;
    char errbuf[PCAP_ERRBUF_SIZE];
    if (pcap_lookupnet(names[i].c_str(), &net, &mask, errbuf) != 0)
        mask = PCAP_NETMASK_UNKNOWN;
    std::unique_ptr<pcap_t, decltype(&pcap_close)> dead(pcap_open_dead(linkType, 65535), &pcap_close);
    if (!dead)
        return {};
    bpf_program program{};
    if (pcap_compile(dead.get(), &program, expression.c_str(), 1, mask) != 0)
        return pcap_geterr(dead.get());
    pcap_freecode(&program);
    return {};
}

void CPacketCapture::GetInterfaceFilter(int i, std::string& out) const
{
    if (i >= 0 && i < static_cast<int>(modules.size()))
        out = filters[i];
}

bool CPacketCapture::SetInterfacePromiscuous(int i, int32_t flag)
{
    if (i < 0 || i >= static_cast<int>(modules.size()))
        return false;
    confs[i].promiscuous = flag;
    modules[i].reset();
    modules[i] = CreateModule(i);
    if (modules[i]) {
        QvrSetFilter(modules[i].get(), filters[i].c_str());
        QvrCloseSource(modules[i].get()); // opened again at Start
    }
    return true;
}

bool CPacketCapture::GetInterfaceConf(int i, PacketCaptureConf& out) const
{
    if (i < 0 || i >= static_cast<int>(modules.size()))
        return false;
    out = confs[i];
    return true;
}

void CPacketCapture::GetConfs(std::vector<PacketCaptureConf>& out) const { out = confs; }

uint32_t CPacketCapture::PacketCount() const
{
    std::lock_guard guard(Lock());
    return static_cast<uint32_t>(packets.size());
}

const QvrPacket* CPacketCapture::GetPacket(uint32_t n) const
{
    std::lock_guard guard(Lock());
    return n < packets.size() ? packets[n] : nullptr;
}

uint32_t CPacketCapture::GetPackets(uint32_t first, uint32_t count, const QvrPacket** out) const
{
    std::lock_guard guard(Lock());
    if (first >= packets.size())
        return 0;
    const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(packets.size()) - first);
    packets.CopyOut(first, n, out);
    return n;
}

const QvrPacket* CPacketCapture::GetPacketFrom(uint32_t n, PacketCursor& cursor, uint32_t cursorIndex) const
{
    std::lock_guard guard(Lock());
    if (n < cursorIndex || n >= packets.size())
        return nullptr;
    cursor.index = n;
    return packets[n];
}

bool CPacketCapture::SavePackets(const char* fileName, const std::vector<const QvrPacket*>* selection) const
{
    if (!fileName)
        return false;
    if (!selection) {
        const std::atomic<bool> never{false};
        return WriteStored(fileName, PacketCount(), nullptr, never) == 0;
    }
    const bool oneLinkType = std::adjacent_find(sourceLinkTypes.begin(), sourceLinkTypes.end(),
                                                std::not_equal_to<>()) == sourceLinkTypes.end();
    if (!oneLinkType) {
        // Which source each selected packet came from is known by its place in the store:
        // found by a walk of the store, then written as those rows.
        std::unordered_map<const QvrPacket*, uint32_t> rowOf;
        for (const QvrPacket* p : *selection)
            rowOf.emplace(p, UINT32_MAX);
        const uint32_t count = PacketCount();
        const std::atomic<bool> never{false};
        uint32_t at = 0;
        WalkStored(count, nullptr, never, [&](const QvrPacket* const* batch, const uint16_t*, uint32_t n) {
            for (uint32_t k = 0; k < n; ++k, ++at)
                if (auto found = rowOf.find(batch[k]); found != rowOf.end())
                    found->second = at;
            return 0;
        });
        std::vector<uint32_t> rows;
        for (const QvrPacket* p : *selection)
            if (const uint32_t row = rowOf[p]; row != UINT32_MAX)
                rows.push_back(row);
        return WriteStored(fileName, count, &rows, never) == 0;
    }
    Quarvel* m = fileMode ? fileModule.get() : (modules.empty() ? nullptr : modules.front().get());
    if (!m)
        return false;
    SaveBeside target(fileName);
    if (!target.Ready() || QvrOpenDumpFile(m, target.TemporaryName()) != QVR_OK)
        return false;
    bool written = true;
    for (const QvrPacket* p : *selection)
        written = written && QvrWriteDumpFile(m, p) == QVR_OK;
    // The close flushes and syncs: a full disk shows up there at the latest.
    const bool closed = QvrCloseDumpFile(m) == QVR_OK;
    return written && closed && target.Commit();
}

int CPacketCapture::SourceOf(uint32_t n) const
{
    std::lock_guard guard(Lock());
    return n < sources.size() ? sources[n] : -1;
}

int32_t CPacketCapture::SourceLinkType(int i) const
{
    return i >= 0 && i < static_cast<int>(sourceLinkTypes.size()) ? sourceLinkTypes[i] : -1;
}

uint32_t CPacketCapture::GetStored(uint32_t first, uint32_t count, const QvrPacket** out, uint16_t* from) const
{
    std::lock_guard guard(Lock());
    if (first >= packets.size())
        return 0;
    const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(packets.size()) - first);
    packets.CopyOut(first, n, out);
    std::copy_n(sources.begin() + first, n, from);
    return n;
}

int CPacketCapture::WalkStored(uint32_t count, const std::vector<uint32_t>* rows, const std::atomic<bool>& abandon,
                               const std::function<int(const QvrPacket* const*, const uint16_t*, uint32_t)>& visit) const
{
    constexpr uint32_t kBatch = 1024;
    const QvrPacket* batch[kBatch];
    uint16_t from[kBatch];
    if (!rows) {
        for (uint32_t at = 0; at < count;) {
            if (abandon.load(std::memory_order_relaxed))
                return ECANCELED;
            const uint32_t n = GetStored(at, std::min(kBatch, count - at), batch, from);
            if (n == 0)
                break; // the store holds fewer than asked for
            if (const int error = visit(batch, from, n))
                return error;
            at += n;
        }
        return 0;
    }
    for (size_t at = 0; at < rows->size();) {
        if (abandon.load(std::memory_order_relaxed))
            return ECANCELED;
        uint32_t n = 0;
        {
            std::lock_guard guard(Lock());
            const uint32_t limit = std::min<uint32_t>(count, static_cast<uint32_t>(packets.size()));
            for (; at < rows->size() && n < kBatch; ++at) {
                const uint32_t row = (*rows)[at];
                if (row < limit) {
                    batch[n] = packets[row];
                    from[n++] = sources[row];
                }
            }
        }
        if (n != 0)
            if (const int error = visit(batch, from, n))
                return error;
    }
    return 0;
}

int CPacketCapture::WriteStored(const char* fileName, uint32_t count, const std::vector<uint32_t>* rows,
                                const std::atomic<bool>& abandon, std::atomic<uint32_t>* written) const
{
    if (!fileName)
        return EINVAL;
    SaveBeside target(fileName);
    if (!target.Ready())
        return target.Error() != 0 ? target.Error() : EIO;
    if (const int error = WriteStoredTo(target.TemporaryName(), count, rows, abandon, written))
        return error; // the temporary file goes with `target`
    if (!target.Commit())
        return target.Error() != 0 ? target.Error() : EIO;
    return 0;
}

int CPacketCapture::WriteStoredTo(const char* path, uint32_t count, const std::vector<uint32_t>* rows,
                                  const std::atomic<bool>& abandon, std::atomic<uint32_t>* written) const
{
    // The sources the packets came from: at once for the first `count`, by a walk of the
    // rows otherwise.
    std::vector<bool> present(sourceLinkTypes.size(), false);
    if (!rows) {
        present = SourcesAmong(count);
    } else {
        const std::atomic<bool> never{false};
        WalkStored(count, rows, never, [&](const QvrPacket* const*, const uint16_t* from, uint32_t n) {
            for (uint32_t k = 0; k < n; ++k)
                if (from[k] < present.size())
                    present[from[k]] = true;
            return 0;
        });
    }
    // One interface per source present; the classic format while they share a link type.
    std::vector<int> interfaceOf(present.size(), -1);
    int firstPresent = -1, interfaces = 0;
    bool oneLinkType = true;
    for (size_t i = 0; i < present.size(); ++i) {
        if (!present[i])
            continue;
        if (firstPresent < 0)
            firstPresent = static_cast<int>(i);
        oneLinkType = oneLinkType && sourceLinkTypes[i] == sourceLinkTypes[firstPresent];
        interfaceOf[i] = interfaces++;
    }
    if (!oneLinkType)
        return WriteMixed(path, interfaceOf, rows, count, abandon, written);
    // A capture file's own module, else the module of the source the packets came from
    // (the first source when there are none), whose link type the file gets. A session
    // of filtered copies has no module: the file is written with the copies' link type.
    Quarvel* m = nullptr;
    if (fileMode)
        m = fileModule.get();
    else if (!modules.empty())
        m = modules[firstPresent < 0 || firstPresent >= static_cast<int>(modules.size()) ? 0 : firstPresent].get();
    const int32_t linkType = SourceLinkType(firstPresent < 0 ? 0 : firstPresent);
    if (!m && linkType < 0)
        return EINVAL;
    return WriteClassic(path, m, linkType, rows, count, abandon, written);
}

std::vector<bool> CPacketCapture::SourcesAmong(uint32_t count) const
{
    std::vector<bool> present(sourceLinkTypes.size(), false);
    std::lock_guard guard(Lock());
    for (size_t i = 0; i < firstOfSource.size() && i < present.size(); ++i)
        present[i] = firstOfSource[i] < count;
    return present;
}

bool CPacketCapture::MixedLinkTypes(uint32_t count) const
{
    const std::vector<bool> present = SourcesAmong(count);
    int32_t seen = -1;
    for (size_t i = 0; i < present.size(); ++i) {
        if (!present[i])
            continue;
        if (seen >= 0 && sourceLinkTypes[i] != seen)
            return true;
        seen = sourceLinkTypes[i];
    }
    return false;
}

int CPacketCapture::WriteClassic(const char* path, Quarvel* m, int32_t linkType, const std::vector<uint32_t>* rows,
                                 uint32_t count, const std::atomic<bool>& abandon, std::atomic<uint32_t>* written) const
{
    // The libraries answer status codes only: the reason is the system's error number
    // right after the step that failed.
    auto failure = [] { return errno != 0 ? errno : EIO; };
    // Without a module: the same file, written through the capture library here.
    std::unique_ptr<pcap_t, decltype(&pcap_close)> dead(m ? nullptr : pcap_open_dead(linkType, 65535), &pcap_close);
    pcap_dumper_t* dumper = nullptr;
    errno = 0;
    if (m ? QvrOpenDumpFile(m, path) != QVR_OK : !dead || !(dumper = pcap_dump_open(dead.get(), path)))
        return failure();
    auto put = [&](const QvrPacket* p) {
        if (m)
            return QvrWriteDumpFile(m, p) == QVR_OK;
        pcap_pkthdr header{};
        header.ts.tv_sec = static_cast<uint32_t>(p->ts_sec);
        header.ts.tv_usec = p->ts_usec;
        header.caplen = header.len = p->length;
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, p->data);
        return !ferror(pcap_dump_file(dumper));
    };
    uint32_t done = 0;
    int error = WalkStored(count, rows, abandon, [&](const QvrPacket* const* batch, const uint16_t*, uint32_t n) {
        for (uint32_t k = 0; k < n; ++k) {
            errno = 0;
            if (!put(batch[k]))
                return failure();
        }
        done += n;
        if (written)
            written->store(done, std::memory_order_relaxed);
        return 0;
    });
    // The close flushes and syncs: a full disk shows up there at the latest.
    errno = 0;
    bool closed = true;
    if (m) {
        closed = QvrCloseDumpFile(m) == QVR_OK;
    } else {
        FILE* file = pcap_dump_file(dumper);
        closed = pcap_dump_flush(dumper) == 0 && !ferror(file) && fsync(fileno(file)) == 0;
        pcap_dump_close(dumper);
    }
    if (!closed && !error)
        error = failure();
    return error;
}

int CPacketCapture::OpenFiltered(const CPacketCapture& from, uint32_t count, const std::string& expression,
                                 const std::atomic<bool>& abandon)
{
    fileMode = true;
    sourceLinkTypes = from.sourceLinkTypes;
    const std::vector<bool> present = from.SourcesAmong(count);
    // The expression compiled for each source's link type, as a capture file of it would
    // compile it (no local network: the mask is unknown).
    struct Program {
        bpf_program code{};
        bool compiled = false;
        ~Program()
        {
            if (compiled)
                pcap_freecode(&code);
        }
    };
    std::vector<Program> programs(present.size());
    for (size_t i = 0; i < present.size(); ++i) {
        if (!present[i])
            continue;
        std::unique_ptr<pcap_t, decltype(&pcap_close)> dead(pcap_open_dead(sourceLinkTypes[i], 65535), &pcap_close);
        if (!dead)
            return ENOMEM;
        if (pcap_compile(dead.get(), &programs[i].code, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0)
            return kFilterRefused;
        programs[i].compiled = true;
    }
    // The copies are made straight into this session's (still empty and unread) store,
    // and published at the end.
    std::vector<uint16_t> keptFrom;
    uint64_t bytes = 0;
    auto release = [&] { packets.Unmake(); };
    const int error = from.WalkStored(count, nullptr, abandon, [&](const QvrPacket* const* batch, const uint16_t* src, uint32_t n) {
        for (uint32_t k = 0; k < n; ++k) {
            const QvrPacket& p = *batch[k];
            if (src[k] >= programs.size() || !programs[src[k]].compiled)
                continue;
            pcap_pkthdr header{};
            header.caplen = header.len = p.length;
            if (pcap_offline_filter(&programs[src[k]].code, &header, p.data) == 0)
                continue;
            if (!packets.Make(p, nullptr))
                return ENOMEM;
            bytes += StoredSize(p);
            keptFrom.push_back(src[k]);
        }
        return 0;
    });
    if (error != 0) {
        release();
        return error;
    }
    std::lock_guard guard(Lock());
    firstOfSource.assign(sourceLinkTypes.size(), UINT32_MAX);
    for (size_t k = 0; k < keptFrom.size(); ++k)
        if (firstOfSource[keptFrom[k]] == UINT32_MAX)
            firstOfSource[keptFrom[k]] = static_cast<uint32_t>(packets.size() + k);
    packets.Publish(static_cast<uint32_t>(keptFrom.size()));
    sources.insert(sources.end(), keptFrom.begin(), keptFrom.end());
    storedBytes += bytes;
    return 0;
}

int CPacketCapture::WriteMixed(const char* path, const std::vector<int>& interfaceOf, const std::vector<uint32_t>* rows,
                               uint32_t count, const std::atomic<bool>& abandon, std::atomic<uint32_t>* written) const
{
    PcapngWriter file;
    bool ok = file.Open(path);
    for (size_t i = 0; ok && i < interfaceOf.size(); ++i)
        if (interfaceOf[i] >= 0)
            ok = file.AddInterface(sourceLinkTypes[i], fileMode ? std::string() : names[i]);
    uint32_t done = 0;
    int error = !ok ? file.Error() : WalkStored(count, rows, abandon,
                                                [&](const QvrPacket* const* batch, const uint16_t* from, uint32_t n) {
        for (uint32_t k = 0; k < n; ++k)
            if (!file.Write(static_cast<uint32_t>(interfaceOf[from[k]]), *batch[k]))
                return file.Error() != 0 ? file.Error() : EIO;
        done += n;
        if (written)
            written->store(done, std::memory_order_relaxed);
        return 0;
    });
    if (!file.Close() && !error)
        error = file.Error() != 0 ? file.Error() : EIO;
    return error;
}

int CPacketCapture::SaveSnapshot(const char* fileName, uint32_t count, const std::atomic<bool>& abandon) const
{
    if (!fileName)
        return EINVAL;
    return WriteStoredTo(fileName, count, nullptr, abandon, nullptr);
}

std::vector<int32_t> CPacketCapture::LinkTypes() const
{
    std::vector<int32_t> types;
    int32_t type = 0;
    if (fileMode && !fileModule)
        return sourceLinkTypes; // filtered copies: their sources' link types
    if (fileMode) {
        if (fileModule && QvrGetLinkType(fileModule.get(), &type) == QVR_OK)
            types.push_back(type);
        return types;
    }
    if (modules.empty())
        return sourceLinkTypes; // made frames: their sources' link type
    for (const QuarvelModule& m : modules)
        if (m && QvrGetLinkType(m.get(), &type) == QVR_OK)
            types.push_back(type);
    return types;
}

void CPacketCapture::ClearPackets()
{
    // Only while no source delivers and no one walks the store: the records go at once.
    std::lock_guard guard(Lock());
    packets.Clear();
    sources.clear();
    hepAgents.clear();
    std::fill(firstOfSource.begin(), firstOfSource.end(), UINT32_MAX);
    storedBytes = 0;
    mappedBytes = 0;
    storeFull.store(false, std::memory_order_release);
    droppedAtLimit.store(0, std::memory_order_relaxed);
}

void CPacketCapture::SetStoreLimit(uint64_t bytes)
{
    std::lock_guard guard(Lock());
    storeLimit = bytes;
}

uint64_t CPacketCapture::StoreLimit() const
{
    std::lock_guard guard(Lock());
    return storeLimit;
}

uint64_t CPacketCapture::StoredBytes() const
{
    std::lock_guard guard(Lock());
    return storedBytes;
}

uint64_t CPacketCapture::MappedBytes() const
{
    std::lock_guard guard(Lock());
    return mappedBytes;
}

uint64_t CPacketCapture::StoreHeapBytes() const
{
    std::lock_guard guard(Lock());
    return packets.HeapBytes() + sources.size() * sizeof(uint16_t);
}

// Records, frames and chains live in large blocks (no allocator share per packet).
uint64_t CPacketCapture::StoredSize(const QvrPacket& packet)
{
    uint64_t nodes = 0;
    for (const HeaderNode* n = packet.head; n; n = n->next)
        ++nodes;
    return packet.length + sizeof(QvrPacket) + sizeof(uint16_t) + nodes * sizeof(HeaderNode);
}

int32_t CPacketCapture::MissCount() const
{
    int32_t total = 0, count = 0;
    if (fileModule && QvrGetPacketMissCount(fileModule.get(), &count) == QVR_OK)
        total += count;
    for (const QuarvelModule& m : modules)
        if (m && QvrGetPacketMissCount(m.get(), &count) == QVR_OK)
            total += count;
    return total;
}

void CPacketCapture::StoreReaderBatch()
{
    std::lock_guard guard(Lock());
    if (abandonReading.load(std::memory_order_relaxed)) {
        packets.Unmake();
    } else {
        if (readerBatch != 0 && !firstOfSource.empty() && firstOfSource[0] == UINT32_MAX)
            firstOfSource[0] = static_cast<uint32_t>(packets.size());
        packets.Publish(readerBatch);
        sources.insert(sources.end(), readerBatch, uint16_t{0});
        storedBytes += readerBatchBytes;
        mappedBytes += readerBatchMapped;
    }
    readerBatch = 0;
    readerBatchBytes = readerBatchMapped = 0;
}

int32_t CPacketCapture::StorePacket(QvrPacket* packet, void* user)
{
    return static_cast<CPacketCapture*>(user)->Store(packet, 0);
}

int32_t CPacketCapture::StoreFromSource(QvrPacket* packet, void* user)
{
    const auto* tag = static_cast<const SourceTag*>(user);
    return tag->session->Store(packet, tag->source);
}

int32_t CPacketCapture::Store(QvrPacket* packet, uint16_t source, const uint32_t* agentId)
{
    CPacketCapture* session = this;
    if (session->abandonReading.load(std::memory_order_relaxed))
        return 0;
    if (!session->fileMode && session->liveTap)
        session->liveTap(*packet);
    if (!session->fileMode && session->hepSenderOn.load(std::memory_order_acquire))
        session->hepSender.Offer(*packet);
    // A full store takes nothing more: no copy is made.
    if (!session->fileMode && session->storeFull.load(std::memory_order_acquire)) {
        session->droppedAtLimit.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    if (session->fileMode) { // the file reader: a batch at a time
        // The file reader is the store's only writer: its records are made outside the
        // lock, below the published count's reach, and published a batch at a time.
        const uint8_t* inFile = session->mapping ? session->mapping->Locate(*packet) : nullptr;
        if (!session->packets.Make(*packet, inFile))
            return 0; // dropped: nothing to store
        ++session->readerBatch;
        if (inFile)
            session->readerBatchMapped += packet->length;
        else
            session->readerBatchBytes += StoredSize(*packet);
        if (session->readerBatch >= kReaderBatch)
            session->StoreReaderBatch();
        return 0;
    }
    const uint64_t size = StoredSize(*packet);
    bool becameFull = false;
    {
        // Several capture threads append: whether a packet fits is decided with the append,
        // under the lock, so the store never grows past the limit.
        std::lock_guard guard(session->Lock());
        const bool fits = !session->storeFull.load(std::memory_order_relaxed) &&
                          (session->storeLimit == 0 || session->storedBytes + size <= session->storeLimit);
        const QvrPacket* copy = fits ? session->packets.Make(*packet, nullptr) : nullptr;
        if (fits && !copy)
            return 0; // dropped: nothing to store
        if (fits) {
            if (source < session->firstOfSource.size() && session->firstOfSource[source] == UINT32_MAX)
                session->firstOfSource[source] = static_cast<uint32_t>(session->packets.size());
            session->packets.Publish(1);
            session->sources.push_back(source);
            session->storedBytes += size;
            if (agentId)
                session->hepAgents.emplace(copy, *agentId);
            return 0;
        }
        becameFull = !session->storeFull.exchange(true, std::memory_order_acq_rel);
    }
    session->droppedAtLimit.fetch_add(1, std::memory_order_relaxed);
    if (becameFull && session->storeFullNotice)
        session->storeFullNotice();
    return 0;
}

} // namespace AnalyzerProject
