// Saving the store while its sources append: a save takes the packet count under the store
// lock and writes the packets outside it, so appends go on meanwhile; and packets from
// sources of different link types are saved each with its own link type (pcapng, one
// interface per source), while a store of one link type keeps the classic format.
#include <gtest/gtest.h>

#include <pcap/pcap.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/packet_process.h"
#include "capture_file.h"
#include "encapsulation_builder.h"
#include "frame_builder.h"
#include "platform/child_process.h"

using namespace AnalyzerProject;
using namespace testsupport;

namespace {

using Clock = std::chrono::steady_clock;

Bytes Datagram(int i) { return udpFrame({10, 0, 0, 1}, 4000, {10, 0, 0, 2}, 5060, textBytes("packet " + std::to_string(i))); }

// Stores `frame` as a source's capture thread would.
void Append(CPacketCapture& session, Bytes frame, int i)
{
    QvrPacket packet{1000 + i / 1000, i % 1000 * 1000, frame.data(), static_cast<uint32_t>(frame.size()), nullptr,
                     nullptr};
    CPacketCapture::StorePacket(&packet, &session);
}

struct ReadBack {
    int linkType = -1;
    uint32_t packets = 0;
    bool whole = false; // read to its end without an error
};

ReadBack ReadWithLibpcap(const std::string& path)
{
    ReadBack r;
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(path.c_str(), errbuf);
    if (!p)
        return r;
    r.linkType = pcap_datalink(p);
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int result = 0;
    while ((result = pcap_next_ex(p, &header, &data)) == 1)
        ++r.packets;
    r.whole = result == PCAP_ERROR_BREAK;
    pcap_close(p);
    return r;
}

uint32_t FirstWord(const std::string& path)
{
    uint32_t word = 0;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        if (std::fread(&word, sizeof word, 1, f) != 1)
            word = 0;
        std::fclose(f);
    }
    return word;
}

// tshark's interface and protocol chain per frame, "<interface id> <protocols>" (a file of
// the classic format has no interface ids: its lines are the chain alone).
std::vector<std::string> TsharkFrames(const std::string& path)
{
    std::string listing;
    const ChildOutcome run = RunChild("/usr/bin/tshark",
                                      {"-r", QString::fromStdString(path), "-T", "fields", "-E", "separator=/s", "-e",
                                       "frame.interface_id", "-e", "frame.protocols"},
                                      &listing, 60000);
    if (!run.started)
        return {"tshark did not start"};
    // Its warnings share the output: keep the frame lines only.
    std::vector<std::string> frames;
    for (const QString& line : QString::fromStdString(listing).split('\n'))
        if (line.contains(":udp"))
            frames.push_back(line.trimmed().toStdString());
    return frames;
}

// A live session whose one source is a capture file: opened like an interface, no root.
class StoreSaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CaptureFileWriter writer(source.str());
        writer.add(Datagram(0));
        writer.close();
        session.AddInterface(source.source(), nullptr);
        session.SetLock(&lock);
        ASSERT_TRUE(session.Open(nullptr, nullptr));
    }

    TempPath source, saved;
    std::mutex lock;
    CPacketCapture session;
};

// An appender measures its longest wait for the store while a save of 200,000 stored
// packets runs: it goes on appending throughout, its longest wait far below the save's
// duration, and the file holds exactly the packets counted when the save began.
TEST_F(StoreSaveTest, ASaveOfManyPacketsDoesNotHoldAppendsForItsDuration)
{
    constexpr int kStored = 200000;
    for (int i = 0; i < kStored; ++i)
        Append(session, Datagram(i), i);
    const uint32_t counted = session.PacketCount();
    ASSERT_EQ(counted, static_cast<uint32_t>(kStored));

    std::atomic<bool> saving{true};
    std::atomic<bool> started{false};
    Clock::duration longest{};
    uint64_t appended = 0;
    std::thread appender([&] {
        const Bytes frame = Datagram(-1);
        started = true;
        while (saving.load()) {
            const Clock::time_point before = Clock::now();
            Append(session, frame, kStored);
            longest = std::max(longest, Clock::now() - before);
            ++appended;
        }
    });
    while (!started.load())
        std::this_thread::yield();
    const std::atomic<bool> never{false};
    std::atomic<uint32_t> written{0};
    const Clock::time_point begin = Clock::now();
    const int result = session.WriteStored(saved.c_str(), counted, nullptr, never, &written);
    const Clock::duration took = Clock::now() - begin;
    saving = false;
    appender.join();

    ASSERT_EQ(result, 0);
    EXPECT_EQ(written.load(), counted);
    EXPECT_GT(appended, 0u);
    EXPECT_EQ(session.PacketCount(), counted + appended);
    EXPECT_LT(longest * 4, took) << "longest wait " << std::chrono::duration<double, std::milli>(longest).count()
                                 << " ms, save " << std::chrono::duration<double, std::milli>(took).count() << " ms";
    const ReadBack back = ReadWithLibpcap(saved.str());
    EXPECT_EQ(back.linkType, DLT_EN10MB);
    EXPECT_EQ(back.packets, counted);
    EXPECT_TRUE(back.whole);
}

// A save given up half way leaves nothing under the name.
TEST_F(StoreSaveTest, AnAbandonedSaveLeavesNoFile)
{
    for (int i = 0; i < 5000; ++i)
        Append(session, Datagram(i), i);
    std::remove(saved.c_str());
    const std::atomic<bool> abandon{true};
    EXPECT_EQ(session.WriteStored(saved.c_str(), session.PacketCount(), nullptr, abandon), ECANCELED);
    EXPECT_EQ(FirstWord(saved.str()), 0u);
    std::FILE* f = std::fopen(saved.c_str(), "rb");
    EXPECT_EQ(f, nullptr);
    if (f)
        std::fclose(f);
}

// Two sources of a live session, each a capture file opened like an interface, with the
// link types of the case; the session captures both and is saved.
struct MixCase {
    const char* name;
    int secondLinkType;
    bool pcapng; // what the save writes
};

class MixedLinkTypes : public ::testing::TestWithParam<MixCase> {};

constexpr int kFirstFrames = 3;
constexpr int kSecondFrames = 2;

TEST_P(MixedLinkTypes, EachFrameIsSavedWithItsSourcesLinkType)
{
    const MixCase& c = GetParam();
    TempPath ethernetFile, secondFile, all, rows;
    {
        CaptureFileWriter writer(ethernetFile.str(), DLT_EN10MB);
        for (int i = 0; i < kFirstFrames; ++i)
            writer.add(Datagram(i), 100 + i);
        CaptureFileWriter second(secondFile.str(), static_cast<uint32_t>(c.secondLinkType));
        for (int i = 0; i < kSecondFrames; ++i) {
            const Bytes ip = ipv4(17, udp(4000, 5060, textBytes("cooked " + std::to_string(i))));
            second.add(c.secondLinkType == DLT_LINUX_SLL ? encap::sll(kEtherIpv4, ip) : Datagram(10 + i), 200 + i);
        }
    }
    std::mutex lock;
    CPacketCapture session;
    session.AddInterface(ethernetFile.source(), nullptr);
    session.AddInterface(secondFile.source(), nullptr);
    session.SetLock(&lock);
    ASSERT_TRUE(session.Open(nullptr, nullptr));
    EXPECT_EQ(session.SourceLinkType(0), DLT_EN10MB);
    EXPECT_EQ(session.SourceLinkType(1), c.secondLinkType);
    ASSERT_TRUE(session.StartCapture(false));
    for (int wait = 0; wait < 1000 && session.PacketCount() < kFirstFrames + kSecondFrames; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    session.StopCapture();
    ASSERT_EQ(session.PacketCount(), static_cast<uint32_t>(kFirstFrames + kSecondFrames));

    // Every stored packet, and two rows: the first packet of each source, the second source's first.
    ASSERT_TRUE(session.SavePackets(all.c_str(), nullptr));
    std::vector<uint32_t> picked;
    for (int source : {1, 0})
        for (uint32_t n = 0; n < session.PacketCount(); ++n)
            if (session.SourceOf(n) == source) {
                picked.push_back(n);
                break;
            }
    ASSERT_EQ(picked.size(), 2u);
    const std::atomic<bool> never{false};
    ASSERT_EQ(session.WriteStored(rows.c_str(), session.PacketCount(), &picked, never), 0);
    // The same two as a selection of stored packets (how the players save theirs).
    TempPath selected;
    const std::vector<const QvrPacket*> selection{session.GetPacket(picked[0]), session.GetPacket(picked[1])};
    ASSERT_TRUE(session.SavePackets(selected.c_str(), &selection));

    const uint32_t pcapngMagic = 0x0A0D0D0A, classicMagic = 0xA1B2C3D4;
    for (const TempPath* file : {&all, &rows, &selected})
        EXPECT_EQ(FirstWord(file->str()), c.pcapng ? pcapngMagic : classicMagic) << file->str();

    // tshark decodes every frame with its own link layer, on its source's interface.
    const std::string ethernetChain = "eth:ethertype:ip:udp:data";
    const std::string secondChain = c.secondLinkType == DLT_LINUX_SLL ? "sll:ethertype:ip:udp:data" : ethernetChain;
    std::map<std::string, int> seen;
    for (const std::string& frame : TsharkFrames(all.str()))
        ++seen[frame];
    std::map<std::string, int> expected;
    if (c.pcapng) {
        expected["0 " + ethernetChain] = kFirstFrames;
        expected["1 " + secondChain] = kSecondFrames;
    } else {
        expected[ethernetChain] = kFirstFrames + kSecondFrames;
    }
    EXPECT_EQ(seen, expected);
    // The rows in their order, each on its source's interface (numbered in source order).
    const std::vector<std::string> expectedRows = c.pcapng ? std::vector<std::string>{"1 " + secondChain, "0 " + ethernetChain}
                                                           : std::vector<std::string>{ethernetChain, ethernetChain};
    EXPECT_EQ(TsharkFrames(rows.str()), expectedRows);
    EXPECT_EQ(TsharkFrames(selected.str()), expectedRows);

    // The program's own reader (libpcap) opens what was written.
    const ReadBack back = ReadWithLibpcap(all.str());
    EXPECT_EQ(back.linkType, DLT_EN10MB);
    if (!c.pcapng) {
        EXPECT_EQ(back.packets, static_cast<uint32_t>(kFirstFrames + kSecondFrames));
        EXPECT_TRUE(back.whole);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, MixedLinkTypes,
                         ::testing::Values(MixCase{"EthernetAndCooked", DLT_LINUX_SLL, true},
                                           MixCase{"BothEthernet", DLT_EN10MB, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
