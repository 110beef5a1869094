// One capture session: the sources of one analysis (interfaces, or one capture file), a
// dispatch module per source whose handler copies every decoded packet into the session,
// and the packet store that every page reads by index, in arrival order.
#pragma once

#include <pcap/pcap.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "capture/hep/hep_listener.h"
#include "capture/hep/hep_sender.h"
#include "capture/file_mapping.h"
#include "capture/packet_store.h"
#include "capture/quarvel_handles.h"

namespace AnalyzerProject {

struct PacketCaptureConf {
    int32_t promiscuous = 0;
};

// A position in the store, for walks that visit many packets in order.
struct PacketCursor {
    uint32_t index = 0;
};

class CPacketCapture {
public:
    CPacketCapture() = default;
    CPacketCapture(const CPacketCapture&) = delete;
    CPacketCapture& operator=(const CPacketCapture&) = delete;
    ~CPacketCapture();

    // Sources. The session takes ownership of `auth` (null for none).
    void AddInterface(const std::string& name, pcap_rmtauth* auth);
    bool HasInterface(const std::string& name) const;
    int InterfaceCount() const { return static_cast<int>(names.size()); }
    std::string InterfaceName(int i) const;

    // The lock that guards the store (the analysis window's); null changes nothing.
    void SetLock(std::mutex* lock);

    // A null file name opens the interface sources (idle until StartCapture); a file name
    // opens that capture file, with an optional filter, and starts reading it at once.
    bool Open(const char* fileName, const char* filter);
    // Opens the interface sources with modules opened elsewhere (SourceOpening): one per
    // source, in source order. False (and nothing kept) when they do not fit.
    bool Open(std::vector<QuarvelModule> opened);
    // True when a source is on a remote capture server, whose opening has no time limit.
    bool HasRemoteSource() const;
    // What a source is opened with: its promiscuous flag and credentials (null for none).
    int32_t SourcePromiscuous(int i) const;
    const pcap_rmtauth* SourceAuth(int i) const;

    // Starts every source's capture thread; false (and nothing left running) when a source
    // is missing or refuses to start (SourceProblem says why). Interface sources are closed
    // while the session does not capture, so that the system buffers nothing for them: each
    // Start opens every source again (with its filter and promiscuous flag) and each Stop
    // closes it, and a capture holds only what arrived after its Start. `opened` (when
    // given) are the sources opened elsewhere (SourceOpening, for remote servers that may
    // not answer), one per source in source order; without it they are opened here.
    bool StartCapture(bool keepPackets, std::vector<QuarvelModule>* opened = nullptr);
    void StopCapture();
    // Why the last StartCapture failed, naming the source: the capture library's or the
    // connection's reason. Empty when it started.
    std::string SourceProblem() const { return sourceProblem; }
    // True once a source's capture thread ended on its own since the last Start (a remote
    // server gone, an interface that disappeared): which one (the first), and the capture
    // library's reason. The other sources go on until StopCapture. Read from any thread.
    bool EndedSource(int& source, std::string& reason) const;
    // Called once per capture when a source ends on its own, on that source's capture
    // thread, without the store lock: it must only pass the news on. Set while no source
    // delivers.
    std::function<void()> sourceEndedNotice;

    // Compiles `expression` for source i's link type before anything is touched: a filter
    // that does not compile leaves the source (running or not) and its filter as they were,
    // and `whyNot` (when given) gets libpcap's reason. A good filter replaces the source's
    // module with a fresh, idle one that has it; the old one stays until the fresh one is
    // ready.
    bool SetInterfaceFilter(int i, const std::string& expression, std::string* whyNot = nullptr);
    // Why `expression` does not compile for source i's link type; empty when it does (or
    // when there is no such live source).
    std::string FilterError(int i, const std::string& expression) const;
    void GetInterfaceFilter(int i, std::string& out) const;
    bool SetInterfacePromiscuous(int i, int32_t flag);
    bool GetInterfaceConf(int i, PacketCaptureConf& out) const;
    void GetConfs(std::vector<PacketCaptureConf>& out) const;

    // The store. Pointers handed out stay valid until the store is cleared.
    uint32_t PacketCount() const;
    const QvrPacket* GetPacket(uint32_t n) const;
    // Up to `count` stored packets from packet index `first` into `out`, under one hold of
    // the lock; answers how many there were.
    uint32_t GetPackets(uint32_t first, uint32_t count, const QvrPacket** out) const;
    PacketCursor FirstPacket() const { return {}; }
    const QvrPacket* GetPacketFrom(uint32_t n, PacketCursor& cursor, uint32_t cursorIndex) const;
    // Every stored packet (no selection) or the selected ones in selection order. The file
    // is written beside its name and renamed into place once every write, the flush and
    // the sync succeeded: a failed save leaves no partial file under the name (and an
    // existing file there untouched). Without a selection this is WriteStored over the
    // packets stored when it begins; a selection from sources of different link types is
    // written as the rows those packets have in the store.
    bool SavePackets(const char* fileName, const std::vector<const QvrPacket*>* selection) const;
    // The save of stored packets that the window runs on a worker while the sources may
    // still append: the first `count` stored packets, or (with `rows`) the stored packets
    // at those packet indexes in that order (indexes from `count` on are skipped). The
    // store is read a batch of pointers at a time under the lock and written outside it,
    // since stored packets never move; the store must not be cleared meanwhile, nor may
    // anything else write through this session. When the packets came from sources of one
    // link type the file is a classic libpcap file of that type; when their link types
    // differ it is a pcapng file with one interface per source, every packet on its own.
    // The file goes beside `fileName` and is renamed into place only when all went well.
    // `written` (when given) counts the packets written so far. Answers 0, the system
    // error number of the step that failed (EIO when the system gave none), or ECANCELED
    // once `abandon` is set (nothing is left under the name then).
    int WriteStored(const char* fileName, uint32_t count, const std::vector<uint32_t>* rows,
                    const std::atomic<bool>& abandon, std::atomic<uint32_t>* written = nullptr) const;
    // Empties the store; a full store (see StoreFull) takes packets again.
    // The snapshot a display filter replays: the first `count` stored packets written to
    // `fileName` (a file the caller made) as a capture file. Meant for a worker thread while
    // the sources may still append: the store is read a batch of pointers at a time under
    // the lock and written outside it, since stored packets never move. Nothing else may
    // save through this session meanwhile, nor may the store be cleared. Answers 0, or the
    // system error number of the step that failed (EIO when the system gave none), or
    // ECANCELED once `abandon` is set.
    int SaveSnapshot(const char* fileName, uint32_t count, const std::atomic<bool>& abandon) const;
    // True when the first `count` stored packets came from sources of different link types.
    // Such a snapshot cannot be read back through the capture library, which takes one
    // link type per file; a display filter over them uses OpenFiltered instead.
    bool MixedLinkTypes(uint32_t count) const;
    // Opens this (new, empty) session on the packets among the first `count` of `from`
    // that match the capture filter `expression`, compiled for each packet's source link
    // type: private copies in `from`'s order, each with its source, as a capture file
    // session that has already been read. Meant for a worker while `from`'s sources may
    // still append (its store must not be cleared meanwhile). Answers 0, kFilterRefused
    // when the expression does not compile for a link type of those packets, ENOMEM, or
    // ECANCELED once `abandon` is set.
    static constexpr int kFilterRefused = -1;
    int OpenFiltered(const CPacketCapture& from, uint32_t count, const std::string& expression,
                     const std::atomic<bool>& abandon);
    void ClearPackets();

    // The store's limit: live packets are stored while what the store holds stays within
    // `bytes` (StoredBytes); 0, the value a session starts with, for none. Set it while no
    // source delivers. A capture file's reader is not limited: the file is already on disk.
    void SetStoreLimit(uint64_t bytes);
    uint64_t StoreLimit() const;
    // What the store holds, in bytes: the sum of StoredSize over the stored packets whose
    // frames it copied. A capture file's frames that lie in its mapping are not counted
    // here (they are the file's own pages, not heap): MappedBytes counts those.
    uint64_t StoredBytes() const;
    // A copied packet's share of the store: its frame, its record, its source number and
    // its header nodes as if its chain were its own (packets share equal chains, so the
    // store holds at most this much).
    static uint64_t StoredSize(const QvrPacket& packet);
    // The frame bytes of stored packets that lie in the capture file's mapping.
    uint64_t MappedBytes() const;
    // What the store's blocks really take on the heap now (records, copied frames, chains);
    // for a capture file only once it is read (the reader grows the blocks without the lock).
    uint64_t StoreHeapBytes() const;
    // True once the capture file shrank while mapped: the frames that lay in the vanished
    // part read as zeros from then on (see FileMapping).
    bool FileChanged() const { return mapping && mapping->Changed(); }
    // Frames of a capture file are stored where they lie in the file (mapped read-only)
    // unless this is switched off before Open; every frame is then copied.
    void SetMapFiles(bool on) { mapFiles = on; }
    // What sessions made from now on start with (true unless changed): the report and the
    // window compare both ways in the tests.
    static void SetMapFilesByDefault(bool on) { mapFilesByDefault.store(on, std::memory_order_relaxed); }
    // True once a live packet did not fit under the limit. From then on nothing more is
    // stored (a packet is stored whole or not at all) until the store is emptied; the
    // packets that arrive meanwhile are counted in DroppedAtLimit. Read from any thread.
    bool StoreFull() const { return storeFull.load(std::memory_order_acquire); }
    uint64_t DroppedAtLimit() const { return droppedAtLimit.load(std::memory_order_relaxed); }
    // Called once when the store becomes full, on the capture thread whose packet did not
    // fit, without the store lock: it must only pass the news on (no widget, no wait for
    // the capture's end). Set while no source delivers.
    std::function<void()> storeFullNotice;

    // Opens the sources as ones whose frames this program makes itself (HEP listeners)
    // rather than a capture library module: every source has `linkType`, and the sources'
    // own threads store their frames through StoreMade, within the store limit like live
    // packets. False when there are no sources.
    bool OpenMade(int32_t linkType);
    // Called with every live packet as it arrives, before the store takes it (or does not,
    // when full): how a HEP sender sees the capture. On the capture threads, so it must
    // never wait. Set while no source delivers.
    std::function<void(const QvrPacket&)> liveTap;
    // Stores a copy of a made frame of source `source` (as a module's handler would).
    void StoreMade(QvrPacket* packet, uint16_t source) { Store(packet, source); }
    // The same for a HEP packet's frame, keeping the capture agent ID it came with.
    void StoreMade(QvrPacket* packet, uint16_t source, uint32_t agentId) { Store(packet, source, &agentId); }
    // The capture agent ID kept with a stored packet (see StoreMade); false when none was.
    bool HepAgentOf(const QvrPacket* stored, uint32_t& agentId) const;

    // HEP sources ("hep://ADDRESS:PORT", "hep+tcp://ADDRESS:PORT"): a session whose sources
    // are all HEP listeners opens without capture library modules (Open with no file name);
    // each listener binds its address at StartCapture and closes at StopCapture. A source's
    // credentials record, when given, holds the password its packets must carry.
    bool HasHepSources() const;
    // Over all HEP sources since the session was opened: packets received, and those
    // refused (malformed, or without the password).
    uint64_t HepPackets() const;
    uint64_t HepErrors() const;
    // Sends what the live sources capture to a HEP collector (see HepSender) from each
    // StartCapture to its StopCapture, with `isSip` telling SIP payloads; null options stop
    // doing so. Set while no source delivers. What was sent, dropped and failed is counted
    // over the session's captures.
    void SetHepSending(const HepSenderOptions* options, HepSender::SipTest isSip = nullptr);
    bool HepSending() const { return hepSending != nullptr; }
    HepSenderCounters HepSent() const { return hepSender.Counters(); }
    // Why the last StartCapture could not bind a HEP source; empty when it could.
    std::string HepProblem() const { return hepProblem; }

    bool IsFileSession() const { return fileMode; }
    // The data link type (libpcap's DLT value) of each open source: the capture file's
    // one, or one per interface in interface order; empty before Open. Which source a
    // stored packet came from is SourceOf.
    std::vector<int32_t> LinkTypes() const;
    // True while the file reader thread still reads.
    bool IsReading() const { return readerRunning.load(std::memory_order_acquire); }
    // True once the file reader stopped at a damaged record (the file cut short in a
    // record, a record length beyond any sane size): the packets before it are stored, and
    // the rest of the file could not be read. False while the reader still reads.
    bool FileDamaged() const { return fileDamaged.load(std::memory_order_acquire); }
    // The decoder's drops for lack of memory, over all modules.
    int32_t MissCount() const;

    // Handler on every module: stores a private copy of the packet. Always answers 0.
    // `session` is the session; the packet is taken as one of source 0.
    static int32_t StorePacket(QvrPacket* packet, void* session);
    // The source number that a stored packet came from (0 for a capture file), or -1 when
    // `n` is not below PacketCount.
    int SourceOf(uint32_t n) const;
    // The link type of source i as it was opened, or -1 before Open.
    int32_t SourceLinkType(int i) const;
    // Source i's dispatch module (null before Open or out of range), for measurements.
    Quarvel* SourceModule(int i) const
    {
        return i >= 0 && i < static_cast<int>(modules.size()) ? modules[i].get() : nullptr;
    }

private:
    // What a module's handler is given: the session and the module's source number, so
    // that a packet is stored with the source (and so the link type) it came from.
    struct SourceTag {
        CPacketCapture* session;
        uint16_t source;
    };
    static int32_t StoreFromSource(QvrPacket* packet, void* tag);
    // End handler of every interface module (`tag` its SourceTag).
    static void SourceEnded(const char* reason, void* tag);
    // Gives an opened module of source i the store's packet handler and the end handler.
    bool AttachSource(Quarvel* module, int i) const;
    // The sources opened afresh for a Start (see StartCapture); false with sourceProblem.
    bool Reopen(std::vector<QuarvelModule>* opened);
    std::string sourceProblem;
    bool sourcesRunning = false; // the interface modules capture (from Start to Stop)
    mutable std::mutex endLock; // guards endedSource and endReason
    int endedSource = -1;
    std::string endReason;
    int32_t Store(QvrPacket* packet, uint16_t source, const uint32_t* agentId = nullptr);
    // Up to `count` stored packets from `first` and their sources, under one hold of the lock.
    uint32_t GetStored(uint32_t first, uint32_t count, const QvrPacket** out, uint16_t* sources) const;
    // Present[i]: a packet of source i is among the first `count`.
    std::vector<bool> SourcesAmong(uint32_t count) const;
    int WriteClassic(const char* path, Quarvel* module, int32_t linkType, const std::vector<uint32_t>* rows, uint32_t count,
                     const std::atomic<bool>& abandon, std::atomic<uint32_t>* written) const;
    int WriteMixed(const char* path, const std::vector<int>& interfaceOf, const std::vector<uint32_t>* rows,
                   uint32_t count, const std::atomic<bool>& abandon, std::atomic<uint32_t>* written) const;
    // The packets of a save: the first `count`, or those at `rows`. `visit` gets a batch of
    // packets and their sources at a time and answers 0 to go on; the walk answers the
    // first non-zero answer, or ECANCELED once `abandon` is set.
    int WalkStored(uint32_t count, const std::vector<uint32_t>* rows, const std::atomic<bool>& abandon,
                   const std::function<int(const QvrPacket* const*, const uint16_t*, uint32_t)>& visit) const;
    // Writes the packets of a save to `path` as they are: 0 or the error number.
    int WriteStoredTo(const char* path, uint32_t count, const std::vector<uint32_t>* rows,
                      const std::atomic<bool>& abandon, std::atomic<uint32_t>* written) const;
    QuarvelModule CreateModule(int i) const;
    void EndFileReader();
    std::mutex& Lock() const { return storeLock ? *storeLock : ownLock; }

    std::vector<std::string> names;
    std::vector<std::string> filters;
    std::vector<AuthRecord> auths;
    std::vector<QuarvelModule> modules;
    std::vector<PacketCaptureConf> confs;
    std::vector<std::unique_ptr<HepListener>> hepListeners; // per source of a HEP session
    std::string hepProblem;
    std::unique_ptr<HepSenderOptions> hepSending; // what SetHepSending set
    HepSender::SipTest hepIsSip;
    HepSender hepSender;
    std::atomic<bool> hepSenderOn{false}; // read by the capture threads
    std::unordered_map<const QvrPacket*, uint32_t> hepAgents; // stored copy -> agent ID, under the lock
    bool OpenHep();
    bool StartHep();

    std::vector<std::unique_ptr<SourceTag>> tags; // per source; stable for the handlers
    std::vector<int32_t> sourceLinkTypes;          // per source, from Open on
    PacketStore packets;            // in arrival order; the count under the lock
    std::deque<uint16_t> sources;   // the source of each stored packet, under the lock
    // Per source, the packet index of its first stored packet (UINT32_MAX while none), so
    // that a save knows at once which sources its packets came from. Under the lock.
    std::vector<uint32_t> firstOfSource;
    uint64_t storedBytes = 0;       // what `packets` holds (StoredSize), under the lock
    uint64_t mappedBytes = 0;       // frames in `mapping`, under the lock
    uint64_t storeLimit = 0;        // under the lock; 0 for none
    std::atomic<bool> storeFull{false};
    std::atomic<uint64_t> droppedAtLimit{0};
    // Records the file reader has made but not yet published: it publishes them a batch at
    // a time, so that it does not take the store lock a million times a second and starve
    // the threads that read the store. Touched by the reader thread only.
    uint32_t readerBatch = 0;
    uint64_t readerBatchBytes = 0;
    uint64_t readerBatchMapped = 0;
    static constexpr uint32_t kReaderBatch = 256;
    // The capture file mapped, while the session lives: stored frames point into it.
    std::unique_ptr<FileMapping> mapping;
    std::vector<std::unique_ptr<FileMapping>> earlierMappings; // of an earlier Open, kept likewise
    static inline std::atomic<bool> mapFilesByDefault{true};
    bool mapFiles = mapFilesByDefault.load(std::memory_order_relaxed);
    void StoreReaderBatch();
    std::mutex* storeLock = nullptr;
    mutable std::mutex ownLock;

    std::thread readerThread;
    std::atomic<bool> readerRunning{false};
    std::atomic<bool> abandonReading{false};
    std::atomic<bool> fileDamaged{false};
    QuarvelModule fileModule;
    bool fileMode = false;
};

} // namespace AnalyzerProject
