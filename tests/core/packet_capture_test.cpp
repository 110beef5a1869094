// The capture session: opening live and file sessions, the store, per-source settings,
// saving, and ending a file reader early.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "allocation_failures.h"
#include "capture_file.h"
#include "damaged_capture.h"
#include "loopback_net.h"
#include "needs_root.h"
#include "capture/packet_process.h"
#include "tiny_filesystem.h"

using namespace testsupport;
using AnalyzerProject::CPacketCapture;
using AnalyzerProject::PacketCaptureConf;
using AnalyzerProject::PacketCursor;

namespace {

Bytes numberedFrame(uint8_t n) { return udpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, {n, n, n}); }

// A capture file whose frame i carries the number i and the time i seconds.
struct NumberedFile {
    TempPath path;
    // Writes count frames, frame i with numberedFrame(i) at i seconds and 0 microseconds. For
    // example, NumberedFile(3) holds frames at seconds 0, 1 and 2, which is what storedSeconds
    // reads back once a session has stored them all.
    explicit NumberedFile(int count)
    {
        CaptureFileWriter writer(path.str());
        for (int i = 0; i < count; ++i)
            writer.add(numberedFrame(static_cast<uint8_t>(i)), static_cast<uint32_t>(i), 0);
    }
};

// Polls IsReading once a millisecond for at most ten seconds. The ASSERT only returns from this
// helper, so a reader still running at the deadline fails the test, but the caller goes on with
// whatever the store holds by then.
void waitForReader(const CPacketCapture& session)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (session.IsReading() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(session.IsReading());
}

// Collects ts_sec of every stored packet by index, 0 up to PacketCount() - 1. Comparing the result
// with a list checks both which packets were stored and their order.
std::vector<int32_t> storedSeconds(const CPacketCapture& session)
{
    std::vector<int32_t> seconds;
    for (uint32_t i = 0; i < session.PacketCount(); ++i)
        seconds.push_back(session.GetPacket(i)->ts_sec);
    return seconds;
}

// A file that ends in a damaged record: the packets before the damage are all stored, and
// the session says that the file is damaged once its reader has ended.
TEST(PacketCaptureOpen, ADamagedFileKeepsThePacketsBeforeTheDamageAndSaysSo)
{
    // Each kind of damage follows seven good records. SCOPED_TRACE prints the enum's number, so a
    // failure shows which case it came from.
    for (const Damage damage : {Damage::CutInFrame, Damage::CutInRecordHeader, Damage::InsaneLength}) {
        SCOPED_TRACE(static_cast<int>(damage));
        TempPath file;
        writeDamagedCapture(file.str(), 7, damage);
        CPacketCapture session;
        ASSERT_TRUE(session.Open(file.c_str(), nullptr));
        waitForReader(session);
        // FileDamaged is asked only after waitForReader, because the session reports damage once
        // its reader has ended.
        EXPECT_TRUE(session.FileDamaged());
        ASSERT_EQ(session.PacketCount(), 7u);
        for (uint32_t i = 0; i < 7; ++i) {
            const QvrPacket* p = session.GetPacket(i);
            // Good record i is expected at 1000 + i seconds, with the frame damagedGoodFrame(i)
            // returns.
            EXPECT_EQ(p->ts_sec, static_cast<int32_t>(1000 + i));
            EXPECT_EQ(Bytes(p->data, p->data + p->length), damagedGoodFrame(static_cast<int>(i)));
        }
    }
    // An undamaged file goes through the same Open and reader as a control: all three packets are
    // stored and FileDamaged stays false.
    NumberedFile whole(3);
    CPacketCapture session;
    ASSERT_TRUE(session.Open(whole.path.c_str(), nullptr));
    waitForReader(session);
    EXPECT_FALSE(session.FileDamaged());
    EXPECT_EQ(session.PacketCount(), 3u);
}

TEST(PacketCaptureOpen, FileSessionFillsTheStoreByItself)
{
    NumberedFile file(3);
    std::mutex lock;
    CPacketCapture session;
    session.SetLock(&lock);
    session.SetLock(nullptr); // changes nothing
    ASSERT_TRUE(session.Open(file.path.c_str(), nullptr));
    waitForReader(session);
    EXPECT_EQ(session.PacketCount(), 3u);
    EXPECT_EQ(storedSeconds(session), (std::vector<int32_t>{0, 1, 2}));
    // Index 3 equals PacketCount, one past the last packet, and gives nullptr.
    EXPECT_EQ(session.GetPacket(3), nullptr);
    EXPECT_TRUE(session.IsFileSession());
}

TEST(PacketCaptureOpen, FailuresLeaveNothingBehind)
{
    // With neither a file nor an interface, Open has no source and fails.
    CPacketCapture noSources;
    EXPECT_FALSE(noSources.Open(nullptr, nullptr));

    NumberedFile file(3);
    CPacketCapture badFilter;
    // The unbalanced parentheses keep the filter from compiling, so Open fails before any reader
    // starts and the store stays empty.
    EXPECT_FALSE(badFilter.Open(file.path.c_str(), "udp and ((("));
    EXPECT_FALSE(badFilter.IsReading());
    EXPECT_EQ(badFilter.PacketCount(), 0u);
    std::vector<QvrPacket*> all;
    EXPECT_FALSE(badFilter.SavePackets("/tmp/never-written.pcap", nullptr)); // no module remains

    CPacketCapture missing;
    EXPECT_FALSE(missing.Open("/nonexistent/file.pcap", nullptr));

    CPacketCapture noSuchDevice;
    // No device has this name. Open fails on it, and afterwards the session cannot save either.
    noSuchDevice.AddInterface("corvane-no-such-device0", nullptr);
    EXPECT_FALSE(noSuchDevice.Open(nullptr, nullptr));
    EXPECT_FALSE(noSuchDevice.SavePackets("/tmp/never-written.pcap", nullptr));
}

TEST(PacketCaptureOpen, FileFilterSelectsWhatIsStored)
{
    TempPath path;
    {
        CaptureFileWriter writer(path.str());
        writer.add(numberedFrame(1), 1);
        // Only the second of the three records is TCP, so the "tcp" filter stores the packet at
        // second 2 alone.
        writer.add(tcpFrame({10, 0, 0, 1}, 80, {10, 0, 0, 2}, 3000, textBytes("x")), 2);
        writer.add(numberedFrame(3), 3);
    }
    CPacketCapture session;
    ASSERT_TRUE(session.Open(path.c_str(), "tcp"));
    waitForReader(session);
    EXPECT_EQ(storedSeconds(session), (std::vector<int32_t>{2}));
}

TEST(PacketCaptureStore, FailedCopyDropsOnePacketAndKeepsOrder)
{
    NumberedFile file(5);
    CPacketCapture session;
    // The next packet copy into the store is made to fail, which drops the frame at second 0. The
    // remaining four keep their order. The count is set back to 0 after the reader ends because it
    // is static and outlives this session.
    AnalyzerProject::PacketStore::FailNextMakes(1);
    ASSERT_TRUE(session.Open(file.path.c_str(), nullptr));
    waitForReader(session);
    AnalyzerProject::PacketStore::FailNextMakes(0);
    EXPECT_EQ(storedSeconds(session), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(PacketCaptureStore, CursorWalksForwardOnly)
{
    NumberedFile file(5);
    CPacketCapture session;
    ASSERT_TRUE(session.Open(file.path.c_str(), nullptr));
    waitForReader(session);
    // The cursor begins at the start of the store. Fetching index 2 through it moves cursor.index
    // to 2.
    PacketCursor cursor = session.FirstPacket();
    EXPECT_EQ(session.GetPacketFrom(2, cursor, 0)->ts_sec, 2);
    EXPECT_EQ(cursor.index, 2u);
    // Index 1 lies behind the cursor and index 5 lies past the five stored packets. Both give
    // nullptr, and neither moves the cursor, as the next check shows.
    EXPECT_EQ(session.GetPacketFrom(1, cursor, 2), nullptr); // behind the cursor
    EXPECT_EQ(session.GetPacketFrom(5, cursor, 2), nullptr); // past the store
    EXPECT_EQ(cursor.index, 2u);
    EXPECT_EQ(session.GetPacketFrom(4, cursor, 2)->ts_sec, 4);
    // ClearPackets empties the store, so even index 0 is gone afterwards.
    session.ClearPackets();
    EXPECT_EQ(session.PacketCount(), 0u);
    EXPECT_EQ(session.GetPacket(0), nullptr);
}

// Reads a saved file with libpcap and returns each record's seconds and captured bytes in file
// order. If the file cannot be opened, it records a failure and returns an empty list, so callers'
// size checks fail instead of dereferencing a null handle.
std::vector<std::pair<long, Bytes>> readBack(const std::string& path)
{
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(path.c_str(), errbuf);
    EXPECT_NE(p, nullptr) << errbuf;
    std::vector<std::pair<long, Bytes>> records;
    pcap_pkthdr* h;
    const u_char* data;
    while (p && pcap_next_ex(p, &h, &data) == 1)
        records.push_back({h->ts.tv_sec, Bytes(data, data + h->caplen)});
    if (p)
        pcap_close(p);
    return records;
}

// A record with more than 999,999 microseconds is stored, and saved, a second later with the
// rest.
TEST(PacketCaptureSave, MicrosecondsBeyondASecondAreCarriedIntoTheSeconds)
{
    TempPath file;
    {
        CaptureFileWriter writer(file.str());
        // 1,500,000 microseconds at 100 seconds is stored as 101 seconds and 500,000 microseconds.
        // 999,999 at 200 seconds is the largest count left as it is.
        writer.add(numberedFrame(0), 100, 1500000);
        writer.add(numberedFrame(1), 200, 999999);
    }
    CPacketCapture session;
    ASSERT_TRUE(session.Open(file.c_str(), nullptr));
    waitForReader(session);
    ASSERT_EQ(session.PacketCount(), 2u);
    EXPECT_EQ(session.GetPacket(0)->ts_sec, 101);
    EXPECT_EQ(session.GetPacket(0)->ts_usec, 500000);
    EXPECT_EQ(session.GetPacket(1)->ts_sec, 200);
    EXPECT_EQ(session.GetPacket(1)->ts_usec, 999999);

    TempPath saved;
    // Saving writes the carried time too, so the first saved record reads back as 101 s and
    // 500,000 µs.
    ASSERT_TRUE(session.SavePackets(saved.c_str(), nullptr));
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(saved.c_str(), errbuf);
    ASSERT_NE(p, nullptr) << errbuf;
    pcap_pkthdr* h;
    const u_char* data;
    ASSERT_EQ(pcap_next_ex(p, &h, &data), 1);
    EXPECT_EQ(h->ts.tv_sec, 101);
    EXPECT_EQ(h->ts.tv_usec, 500000);
    pcap_close(p);
}

TEST(PacketCaptureSave, AllPacketsOrTheSelectionInSelectionOrder)
{
    NumberedFile file(4);
    CPacketCapture session;
    ASSERT_TRUE(session.Open(file.path.c_str(), nullptr));
    waitForReader(session);

    TempPath all, selected;
    // A null selection saves every stored packet in store order.
    ASSERT_TRUE(session.SavePackets(all.c_str(), nullptr));
    const auto everything = readBack(all.str());
    ASSERT_EQ(everything.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(everything[i].first, i);
        EXPECT_EQ(everything[i].second, numberedFrame(static_cast<uint8_t>(i)));
    }

    // The selection lists packet 3 before packet 1. The saved file follows that order, not the
    // store's, so its records carry seconds 3 and then 1.
    const std::vector<const QvrPacket*> selection = {session.GetPacket(3), session.GetPacket(1)};
    ASSERT_TRUE(session.SavePackets(selected.c_str(), &selection));
    const auto two = readBack(selected.str());
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].first, 3);
    EXPECT_EQ(two[1].first, 1);

    // A null path fails, and so does a path inside a folder that does not exist.
    EXPECT_FALSE(session.SavePackets(nullptr, nullptr));
    EXPECT_FALSE(session.SavePackets("/nonexistent-dir/out.pcap", nullptr));
    CPacketCapture neverOpened;
    // An interface was added but Open was never called, so there is nothing to save.
    neverOpened.AddInterface("lo", nullptr);
    EXPECT_FALSE(neverOpened.SavePackets(selected.c_str(), nullptr));
}

// A save that does not fit reports failure and leaves nothing under the chosen name: no
// truncated capture, and a file that was there before stays as it was.
TEST(PacketCaptureSave, AFullDiskFailsTheSaveAndLeavesNoPartialFile)
{
    // The small filesystem cannot take all 300 frames with their 1000-byte payloads, while two of
    // them fit, as the last step shows.
    TinyFilesystem disk(64);
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempPath big;
    {
        CaptureFileWriter writer(big.str());
        for (int i = 0; i < 300; ++i)
            writer.add(udpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, Bytes(1000, static_cast<uint8_t>(i))),
                       static_cast<uint32_t>(i), 0);
    }
    CPacketCapture session;
    ASSERT_TRUE(session.Open(big.c_str(), nullptr));
    waitForReader(session);
    ASSERT_EQ(session.PacketCount(), 300u);

    const std::string fresh = disk.Path("fresh.pcap");
    EXPECT_FALSE(session.SavePackets(fresh.c_str(), nullptr));
    // After the failed save the filesystem is empty: neither the chosen name nor any other file
    // was left behind.
    EXPECT_TRUE(disk.Entries().isEmpty()) << disk.Entries().join(",").toStdString();

    const std::string existing = disk.Path("existing.pcap");
    {
        // The earlier file holds exactly 14 bytes.
        FILE* f = std::fopen(existing.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("what was there", f);
        std::fclose(f);
    }
    std::vector<const QvrPacket*> selection;
    for (uint32_t i = 0; i < session.PacketCount(); ++i)
        selection.push_back(session.GetPacket(i));
    // Saving every packet over it fails. The folder still lists only that file, and reading up to
    // 63 bytes returns just its original 14.
    EXPECT_FALSE(session.SavePackets(existing.c_str(), &selection));
    EXPECT_EQ(disk.Entries(), QStringList{"existing.pcap"});
    char text[64] = {};
    FILE* f = std::fopen(existing.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fread(text, 1, sizeof text - 1, f), 14u);
    std::fclose(f);
    EXPECT_STREQ(text, "what was there");

    // What fits is saved whole.
    const std::vector<const QvrPacket*> two = {session.GetPacket(0), session.GetPacket(1)};
    const std::string small = disk.Path("small.pcap");
    ASSERT_TRUE(session.SavePackets(small.c_str(), &two));
    EXPECT_EQ(readBack(small).size(), 2u);
}

TEST(PacketCaptureSources, PerSourceSettingsOnAFileSession)
{
    NumberedFile file(1);
    CPacketCapture session;
    ASSERT_TRUE(session.Open(file.path.c_str(), nullptr));
    // A file session has no live source 0. Setting its filter answers true yet leaves the caller's
    // string untouched, while the promiscuous setting and the configuration lookup answer false.
    EXPECT_TRUE(session.SetInterfaceFilter(0, "udp")); // no such live source: nothing changes
    std::string filter = "unchanged";
    session.GetInterfaceFilter(0, filter);
    EXPECT_EQ(filter, "unchanged");
    EXPECT_FALSE(session.SetInterfacePromiscuous(0, 1));
    PacketCaptureConf conf;
    EXPECT_FALSE(session.GetInterfaceConf(0, conf));
}

TEST(PacketCaptureSources, PerSourceSettingsOnALiveSession)
{
    // A live capture on the loopback device needs root.
    SKIP_UNLESS_ROOT();
    CPacketCapture session;
    // Adding "lo" twice gives two separate sources with separate settings. Source 0 is later set
    // promiscuous while source 1 stays at 0.
    session.AddInterface("lo", nullptr);
    session.AddInterface("lo", nullptr);
    EXPECT_TRUE(session.HasInterface("lo"));
    EXPECT_FALSE(session.HasInterface("lo0"));
    EXPECT_EQ(session.InterfaceCount(), 2);
    EXPECT_EQ(session.InterfaceName(1), "lo");
    ASSERT_TRUE(session.Open(nullptr, nullptr));

    // There is no source 5, so setting its filter fails.
    EXPECT_FALSE(session.SetInterfaceFilter(5, "udp"));
    EXPECT_TRUE(session.SetInterfaceFilter(1, "udp port 5060"));
    std::string whyNot;
    // "udp port" has no number and does not compile. Its reason goes into whyNot, and FilterError
    // gives the same text without changing anything: the filter stays "udp port 5060".
    EXPECT_FALSE(session.SetInterfaceFilter(1, "udp port", &whyNot));
    EXPECT_FALSE(whyNot.empty());
    EXPECT_EQ(session.FilterError(1, "udp port"), whyNot);
    EXPECT_EQ(session.FilterError(1, "udp port 5060"), "");
    std::string filter;
    session.GetInterfaceFilter(1, filter);
    EXPECT_EQ(filter, "udp port 5060");

    EXPECT_TRUE(session.SetInterfacePromiscuous(0, 1));
    PacketCaptureConf conf;
    ASSERT_TRUE(session.GetInterfaceConf(0, conf));
    EXPECT_EQ(conf.promiscuous, 1);
    std::vector<PacketCaptureConf> confs;
    session.GetConfs(confs);
    ASSERT_EQ(confs.size(), 2u);
    EXPECT_EQ(confs[1].promiscuous, 0);
}

TEST(PacketCaptureLive, StartEmptiesTheStoreUnlessAskedToKeepIt)
{
    SKIP_UNLESS_ROOT();
    CPacketCapture session;
    session.AddInterface("lo", nullptr);
    ASSERT_TRUE(session.Open(nullptr, nullptr));
    // The filter lets through only port 9, so no real traffic mixes with the ten packets stored by
    // hand.
    ASSERT_TRUE(session.SetInterfaceFilter(0, "udp port 9")); // nothing arrives there
    Bytes frame = numberedFrame(1);
    QvrPacket packet{1, 0, frame.data(), static_cast<uint32_t>(frame.size()), nullptr, nullptr};
    // StorePacket is static and is given the session as its second argument. Ten calls put ten
    // copies of the hand-made packet in the store.
    for (int i = 0; i < 10; ++i)
        CPacketCapture::StorePacket(&packet, &session);
    // StartCapture(true) keeps the ten packets through a start and stop, and StartCapture(false)
    // empties the store.
    EXPECT_TRUE(session.StartCapture(true));
    session.StopCapture();
    EXPECT_EQ(session.PacketCount(), 10u);
    EXPECT_TRUE(session.StartCapture(false));
    EXPECT_EQ(session.PacketCount(), 0u);
    // A source that refuses to start (here: it runs already) fails the whole start, and
    // nothing is left running.
    EXPECT_FALSE(session.StartCapture(true));
    // Once the refused start has failed, a new start succeeds, which shows that nothing was left
    // running.
    EXPECT_TRUE(session.StartCapture(true));
    session.StopCapture();
}

// A capture filter with a typo is refused with libpcap's reason before the source is
// touched: the running source goes on with the filter it had. Datagrams to the other port
// are sent first, so once the wanted ones are stored, any other would have been too.
TEST(PacketCaptureLive, AFilterThatDoesNotCompileLeavesTheRunningSourceAsItWas)
{
    SKIP_UNLESS_ROOT();
    // Each sink has its own port, and only wanted's port is in the filter.
    UdpSink wanted, other;
    const std::string good = "udp port " + std::to_string(wanted.port());
    CPacketCapture session;
    session.AddInterface("lo", nullptr);
    ASSERT_TRUE(session.Open(nullptr, nullptr));
    ASSERT_TRUE(session.SetInterfaceFilter(0, good));
    ASSERT_TRUE(session.StartCapture(false));

    std::string whyNot;
    // "banana" is no port, and libpcap's reason names it. The shown filter is still the good one.
    EXPECT_FALSE(session.SetInterfaceFilter(0, "udp port banana", &whyNot));
    EXPECT_NE(whyNot.find("banana"), std::string::npos) << whyNot;
    std::string shown;
    session.GetInterfaceFilter(0, shown);
    EXPECT_EQ(shown, good);

    UdpSender sender;
    ASSERT_TRUE(sender.send(other.port(), textBytes("other"), 3));
    ASSERT_TRUE(sender.send(wanted.port(), textBytes("wanted"), 3));
    // Waits up to five seconds for three packets. The check afterwards must find exactly three, so
    // none of the earlier datagrams to the other port were stored.
    EXPECT_TRUE(waitUntil([&] { return session.PacketCount() >= 3; }, std::chrono::seconds(5)));
    session.StopCapture();
    ASSERT_EQ(session.PacketCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const QvrPacket* p = session.GetPacket(i);
        ASSERT_GE(p->length, 14u + 20u + 8u);
        // This assumes a 14-byte link header and a 20-byte IPv4 header without options. The UDP
        // destination port then sits big-endian at bytes 36 and 37; port 5060, for example, would
        // be 0x13 0xC4.
        const uint16_t port = static_cast<uint16_t>(p->data[14 + 20 + 2] << 8 | p->data[14 + 20 + 3]);
        EXPECT_EQ(port, wanted.port());
    }
}

// Destroying a session while its reader is still in the file must not wait for the end
// of the file: the read is interrupted. The file comes through a pipe, so how far it was
// read shows in what could be written into the pipe before the reader closed it.
TEST(PacketCaptureFileReader, DestructionMidFileEndsTheReadEarly)
{
    TempPath path;
    // 600,000 records make the file far larger than a pipe buffer, so the reader cannot finish it
    // before the session is destroyed.
    const int frames = 600000;
    {
        CaptureFileWriter writer(path.str());
        const Bytes frame = numberedFrame(7);
        for (int i = 0; i < frames; ++i)
            writer.add(frame, static_cast<uint32_t>(i));
    }
    const std::string fifo = path.str() + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    off_t fileSize = 0, written = 0;
    // The pump copies the file into the fifo in 4096-byte chunks and counts in written only the
    // bytes the pipe accepted.
    std::thread pump([&] {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE); // a closed pipe answers EPIPE instead
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // Opening a fifo for writing blocks until a reader opens it, so this waits for Open on the
        // other end.
        const int out = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        // The file size comes from seeking to the end, then the read position goes back to the
        // start.
        fileSize = lseek(in, 0, SEEK_END);
        lseek(in, 0, SEEK_SET);
        char chunk[4096];
        bool open = true;
        for (ssize_t n; open && (n = read(in, chunk, sizeof chunk)) > 0;) {
            for (ssize_t at = 0; open && at < n;) {
                const ssize_t sent = write(out, chunk + at, static_cast<size_t>(n - at));
                // A write returning 0 or -1 (EPIPE once the reader has closed the pipe) ends the
                // copy. A partial write continues from the offset at.
                open = sent > 0;
                at += open ? sent : 0;
                written += open ? sent : 0;
            }
        }
        // If the reader is still there, closing the pipe gives it end of file.
        close(out);
        close(in);
    });
    uint32_t storedAtDestruction = 0;
    {
        // The block ends while the reader is still inside the file, so the destructor runs
        // mid-read.
        CPacketCapture early;
        const bool opened = early.Open(fifo.c_str(), nullptr);
        EXPECT_TRUE(opened);
        // Waits until at least one packet is stored, so the reader has surely started on the
        // records.
        while (opened && early.PacketCount() == 0)
            std::this_thread::yield();
        storedAtDestruction = early.PacketCount();
    }
    // The join comes after destruction, because the pump only stops once the pipe's reader is gone
    // or the file has been copied.
    pump.join();
    unlink(fifo.c_str());
    EXPECT_LT(storedAtDestruction, static_cast<uint32_t>(frames));
    // Fewer bytes written than the file holds shows the read was stopped before the end of the
    // file.
    EXPECT_LT(written, fileSize) << "destruction waited for the whole file";
}

} // namespace
