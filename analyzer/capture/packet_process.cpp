#include "capture/packet_process.h"

#include "platform/save_beside.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>

namespace AnalyzerProject {

CPacketCapture::~CPacketCapture()
{
    EndFileReader();
    fileModule.reset();
    modules.clear(); // deleting a module stops its capture thread first
    ClearPackets();
    auths.clear();
}

void CPacketCapture::AddInterface(const std::string& name, pcap_rmtauth* auth)
{
    names.push_back(name);
    filters.emplace_back();
    auths.emplace_back(auth);
    confs.emplace_back();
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
    if (m && QvrRegisterHandler(m.get(), StorePacket, const_cast<CPacketCapture*>(this)) != QVR_OK)
        m.reset();
    return m;
}

bool CPacketCapture::Open(const char* fileName, const char* filter)
{
    EndFileReader();
    fileModule.reset();
    if (!fileName) {
        if (names.empty())
            return false;
        std::vector<QuarvelModule> opened;
        for (int i = 0; i < InterfaceCount(); ++i) {
            opened.push_back(CreateModule(i));
            if (!opened.back())
                return false; // the modules opened so far go with `opened`
        }
        modules = std::move(opened);
        return true;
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

bool CPacketCapture::StartCapture(bool keepPackets)
{
    if (!keepPackets)
        ClearPackets();
    // All sources or none: a capture that runs on some interfaces only would look like a
    // capture of all of them.
    bool started = !modules.empty();
    for (QuarvelModule& m : modules)
        started = started && m && QvrStartDispatch(m.get()) == QVR_OK;
    if (!started)
        StopCapture();
    return started;
}

void CPacketCapture::StopCapture()
{
    for (QuarvelModule& m : modules)
        if (m)
            QvrStopDispatch(m.get());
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
    if (modules[i])
        QvrSetFilter(modules[i].get(), filters[i].c_str());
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
    std::copy_n(packets.begin() + first, n, out);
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
    Quarvel* m = fileMode ? fileModule.get() : (modules.empty() ? nullptr : modules.front().get());
    if (!m)
        return false;
    SaveBeside target(fileName);
    if (!target.Ready() || QvrOpenDumpFile(m, target.TemporaryName()) != QVR_OK)
        return false;
    bool written = true;
    if (selection) {
        for (const QvrPacket* p : *selection)
            written = written && QvrWriteDumpFile(m, p) == QVR_OK;
    } else {
        std::lock_guard guard(Lock());
        for (const QvrPacket* p : packets)
            written = written && QvrWriteDumpFile(m, p) == QVR_OK;
    }
    // The close flushes and syncs: a full disk shows up there at the latest.
    const bool closed = QvrCloseDumpFile(m) == QVR_OK;
    return written && closed && target.Commit();
}

int CPacketCapture::SaveSnapshot(const char* fileName, uint32_t count, const std::atomic<bool>& abandon) const
{
    Quarvel* m = fileMode ? fileModule.get() : (modules.empty() ? nullptr : modules.front().get());
    if (!fileName || !m)
        return EINVAL;
    // The libraries answer status codes only: the reason is the system's error number
    // right after the step that failed.
    auto failure = [] { return errno != 0 ? errno : EIO; };
    errno = 0;
    if (QvrOpenDumpFile(m, fileName) != QVR_OK)
        return failure();
    int error = 0;
    constexpr uint32_t kBatch = 1024;
    const QvrPacket* batch[kBatch];
    for (uint32_t at = 0; at < count && !error;) {
        if (abandon.load(std::memory_order_relaxed)) {
            error = ECANCELED;
            break;
        }
        const uint32_t n = GetPackets(at, std::min(kBatch, count - at), batch);
        if (n == 0)
            break; // the store holds fewer than asked for
        for (uint32_t k = 0; k < n && !error; ++k) {
            errno = 0;
            if (QvrWriteDumpFile(m, batch[k]) != QVR_OK)
                error = failure();
        }
        at += n;
    }
    // The close flushes and syncs: a full disk shows up there at the latest.
    errno = 0;
    if (QvrCloseDumpFile(m) != QVR_OK && !error)
        error = failure();
    return error;
}

std::vector<int32_t> CPacketCapture::LinkTypes() const
{
    std::vector<int32_t> types;
    int32_t type = 0;
    if (fileMode) {
        if (fileModule && QvrGetLinkType(fileModule.get(), &type) == QVR_OK)
            types.push_back(type);
        return types;
    }
    for (const QuarvelModule& m : modules)
        if (m && QvrGetLinkType(m.get(), &type) == QVR_OK)
            types.push_back(type);
    return types;
}

void CPacketCapture::ClearPackets()
{
    std::deque<QvrPacket*> released;
    {
        std::lock_guard guard(Lock());
        released.swap(packets);
        storedBytes = 0;
        storeFull.store(false, std::memory_order_release);
        droppedAtLimit.store(0, std::memory_order_relaxed);
    }
    for (QvrPacket* p : released)
        QvrDeletePacket(p);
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

// A copy is three kinds of allocation (the record, the frame, one per header node), each
// with the allocator's bookkeeping, plus its pointer in the store.
uint64_t CPacketCapture::StoredSize(const QvrPacket& packet)
{
    constexpr uint64_t kAllocation = 16; // what the allocator keeps beside each block
    uint64_t nodes = 0;
    for (const HeaderNode* n = packet.head; n; n = n->next)
        ++nodes;
    return packet.length + sizeof(QvrPacket) + sizeof(QvrPacket*) + nodes * sizeof(HeaderNode) +
           (2 + nodes) * kAllocation;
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
    if (abandonReading.load(std::memory_order_relaxed)) {
        for (QvrPacket* p : readerBatch)
            QvrDeletePacket(p);
    } else {
        uint64_t bytes = 0;
        for (const QvrPacket* p : readerBatch)
            bytes += StoredSize(*p);
        std::lock_guard guard(Lock());
        packets.insert(packets.end(), readerBatch.begin(), readerBatch.end());
        storedBytes += bytes;
    }
    readerBatch.clear();
}

int32_t CPacketCapture::StorePacket(QvrPacket* packet, void* user)
{
    auto* session = static_cast<CPacketCapture*>(user);
    if (session->abandonReading.load(std::memory_order_relaxed))
        return 0;
    // A full store takes nothing more: no copy is made.
    if (!session->fileMode && session->storeFull.load(std::memory_order_acquire)) {
        session->droppedAtLimit.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    QvrPacket* copy = nullptr;
    if (QvrPacketDuplicate(&copy, packet) != QVR_OK)
        return 0; // dropped: nothing to store
    if (session->fileMode) { // the file reader: a batch at a time
        session->readerBatch.push_back(copy);
        if (session->readerBatch.size() >= kReaderBatch)
            session->StoreReaderBatch();
        return 0;
    }
    const uint64_t size = StoredSize(*copy);
    bool becameFull = false;
    {
        // Several capture threads append: whether a packet fits is decided with the append,
        // under the lock, so the store never grows past the limit.
        std::lock_guard guard(session->Lock());
        const bool fits = !session->storeFull.load(std::memory_order_relaxed) &&
                          (session->storeLimit == 0 || session->storedBytes + size <= session->storeLimit);
        if (fits) {
            session->packets.push_back(copy);
            session->storedBytes += size;
            return 0;
        }
        becameFull = !session->storeFull.exchange(true, std::memory_order_acq_rel);
    }
    QvrDeletePacket(copy);
    session->droppedAtLimit.fetch_add(1, std::memory_order_relaxed);
    if (becameFull && session->storeFullNotice)
        session->storeFullNotice();
    return 0;
}

} // namespace AnalyzerProject
