#include "capture/file_mapping.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace AnalyzerProject {

namespace {

// The mappings the fault handler knows, in a fixed table it reads without locks. A slot is
// taken by writing its end, then its begin; it is given back by clearing its begin first.
constexpr int kSlots = 64;
struct Slot {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> changed{false};
};
Slot slots[kSlots];
std::mutex slotLock; // for taking and giving back slots, never in the handler
struct sigaction previous {};
uintptr_t pageSize = 4096;
bool installed = false;

void OnBusError(int signal, siginfo_t* info, void* context)
{
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
        const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        const uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= end)
            continue;
        // The file ends before this page now: zeros from here to the end of the mapping,
        // so that the read that faulted, and every later one, goes on.
        const uintptr_t page = address & ~(pageSize - 1);
        if (mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                 0) == MAP_FAILED)
            break;
        slot.changed.store(true, std::memory_order_release);
        return;
    }
    // Not ours: what was there before decides.
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // The default action: the fault repeats on return and ends the program as it would have.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
}

int TakeSlot(const uint8_t* base, size_t length)
{
    std::lock_guard guard(slotLock);
    if (!installed) {
        pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGBUS, &action, &previous) != 0)
            return -1;
        installed = true;
    }
    for (int i = 0; i < kSlots; ++i) {
        if (slots[i].begin.load(std::memory_order_relaxed) != 0)
            continue;
        slots[i].changed.store(false, std::memory_order_relaxed);
        slots[i].end.store(reinterpret_cast<uintptr_t>(base) + length, std::memory_order_release);
        slots[i].begin.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
        return i;
    }
    return -1;
}

void GiveSlot(int i)
{
    std::lock_guard guard(slotLock);
    slots[i].begin.store(0, std::memory_order_release);
    slots[i].end.store(0, std::memory_order_release);
}

constexpr uint32_t kMicro = 0xa1b2c3d4;
constexpr uint32_t kNano = 0xa1b23c4d;
constexpr size_t kFileHeader = 24;
constexpr size_t kRecordHeader = 16;
// How far a search walks past records the library did not deliver (a filter skipped
// them), and how many frames in a row may fail to be found before the rest are copied.
constexpr uint32_t kScanLimit = 1u << 16;
constexpr uint32_t kMaxMisses = 16;

uint32_t Swap(uint32_t v) { return __builtin_bswap32(v); }

} // namespace

FileMapping::~FileMapping()
{
    if (!base_)
        return;
    if (slot_ >= 0)
        GiveSlot(slot_);
    munmap(const_cast<uint8_t*>(base_), mapped_);
}

bool FileMapping::Open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) >= kFileHeader;
    uint32_t magic = 0;
    ok = ok && pread(fd, &magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic);
    if (ok) {
        swapped_ = magic == Swap(kMicro) || magic == Swap(kNano);
        const uint32_t native = swapped_ ? Swap(magic) : magic;
        nanoseconds_ = native == kNano;
        ok = native == kMicro || native == kNano;
    }
    void* at = MAP_FAILED;
    if (ok) {
        size_ = static_cast<size_t>(st.st_size);
        at = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    if (at == MAP_FAILED) {
        size_ = mapped_ = 0;
        return false;
    }
    base_ = static_cast<const uint8_t*>(at);
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = (size_ + page - 1) & ~(page - 1);
    slot_ = TakeSlot(base_, mapped_);
    if (slot_ < 0) { // without the handler a truncation could not be survived: no mapping
        munmap(at, mapped_);
        base_ = nullptr;
        size_ = mapped_ = 0;
        return false;
    }
    madvise(at, mapped_, MADV_SEQUENTIAL);
    next_ = kFileHeader;
    return true;
}

bool FileMapping::Changed() const
{
    return slot_ >= 0 && slots[slot_].changed.load(std::memory_order_acquire);
}

uint32_t FileMapping::Word(const uint8_t* p) const
{
    uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return swapped_ ? Swap(v) : v;
}

bool FileMapping::RecordAt(size_t at, uint32_t& sec, uint32_t& subsec, uint32_t& caplen) const
{
    if (at > size_ || size_ - at < kRecordHeader)
        return false;
    sec = Word(base_ + at);
    subsec = Word(base_ + at + 4);
    caplen = Word(base_ + at + 8);
    return caplen <= size_ - at - kRecordHeader;
}

const uint8_t* FileMapping::Locate(const QvrPacket& packet)
{
    if (!base_ || misses_ >= kMaxMisses || Changed())
        return nullptr;
    size_t at = next_;
    for (uint32_t walked = 0; walked < kScanLimit; ++walked) {
        uint32_t sec = 0, subsec = 0, caplen = 0;
        if (!RecordAt(at, sec, subsec, caplen))
            break;
        const uint32_t usec = nanoseconds_ ? subsec / 1000 : subsec;
        const uint8_t* frame = base_ + at + kRecordHeader;
        if (sec == static_cast<uint32_t>(packet.ts_sec) && usec == static_cast<uint32_t>(packet.ts_usec) &&
            caplen == packet.length && std::memcmp(frame, packet.data, caplen) == 0) {
            next_ = at + kRecordHeader + caplen;
            misses_ = 0;
            ++located_;
            locatedBytes_ += caplen;
            return frame;
        }
        at += kRecordHeader + caplen;
    }
    ++misses_;
    return nullptr;
}

} // namespace AnalyzerProject
