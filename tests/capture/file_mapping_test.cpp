// A capture file's frames are stored where they lie in the file: for classic libpcap files
// of either byte order and time precision the stored frames point into the mapping and are
// what a copy would hold (bytes, times, chains); a pcapng file is copied; the report is the
// same byte for byte either way; and a file cut short or rewritten under the analysis does
// not bring it down.
#include <gtest/gtest.h>

#include <pcap/pcap.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/packet_process.h"
#include "capture/pcapng_writer.h"
#include "capture_file.h"
#include "commands/headless_commands.h"
#include "frame_builder.h"
#include "pages/page_logic.h"
#include "pages/page_module.h"
#include "pages/page_table.h"

using namespace AnalyzerProject;
using namespace testsupport;

namespace {

std::string Sample(const char* name)
{
    return QFileInfo(QString(__FILE__)).dir().absoluteFilePath(QString("../../samples/") + name).toStdString();
}

struct Frame {
    uint32_t sec = 0;
    uint32_t usec = 0;
    std::vector<uint8_t> bytes;
};

std::vector<Frame> ReadFrames(const std::string& path)
{
    std::vector<Frame> frames;
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(path.c_str(), errbuf);
    if (!p)
        return frames;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(p, &header, &data) == 1)
        frames.push_back({static_cast<uint32_t>(header->ts.tv_sec), static_cast<uint32_t>(header->ts.tv_usec),
                          std::vector<uint8_t>(data, data + header->caplen)});
    pcap_close(p);
    return frames;
}

enum class Format { Micro, MicroSwapped, Nano, NanoSwapped, Pcapng };

void Put32(std::FILE* f, uint32_t v, bool swapped)
{
    if (swapped)
        v = __builtin_bswap32(v);
    std::fwrite(&v, sizeof v, 1, f);
}

// `frames` written in `format` (Ethernet). Nanosecond files get sub-microsecond digits that
// a reader at microsecond precision drops.
void Write(const std::string& path, const std::vector<Frame>& frames, Format format)
{
    if (format == Format::Pcapng) {
        PcapngWriter w;
        ASSERT_TRUE(w.Open(path.c_str()));
        ASSERT_TRUE(w.AddInterface(1, "eth0"));
        for (const Frame& f : frames) {
            QvrPacket p{static_cast<int32_t>(f.sec), static_cast<int32_t>(f.usec), const_cast<uint8_t*>(f.bytes.data()),
                        static_cast<uint32_t>(f.bytes.size()), nullptr, nullptr};
            ASSERT_TRUE(w.Write(0, p));
        }
        ASSERT_TRUE(w.Close());
        return;
    }
    const bool swapped = format == Format::MicroSwapped || format == Format::NanoSwapped;
    const bool nano = format == Format::Nano || format == Format::NanoSwapped;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    Put32(f, nano ? 0xa1b23c4d : 0xa1b2c3d4, swapped);
    const uint16_t version[2] = {swapped ? uint16_t{0x0200} : uint16_t{2}, swapped ? uint16_t{0x0400} : uint16_t{4}};
    std::fwrite(version, sizeof version, 1, f);
    Put32(f, 0, swapped);
    Put32(f, 0, swapped);
    Put32(f, 65535, swapped);
    Put32(f, 1, swapped);
    for (const Frame& fr : frames) {
        Put32(f, fr.sec, swapped);
        Put32(f, nano ? fr.usec * 1000 + 789 : fr.usec, swapped);
        Put32(f, static_cast<uint32_t>(fr.bytes.size()), swapped);
        Put32(f, static_cast<uint32_t>(fr.bytes.size()), swapped);
        std::fwrite(fr.bytes.data(), 1, fr.bytes.size(), f);
    }
    std::fclose(f);
}

void ReadAll(CPacketCapture& session, const std::string& path, bool mapped, const char* filter = nullptr)
{
    session.SetMapFiles(mapped);
    ASSERT_TRUE(session.Open(path.c_str(), filter));
    while (session.IsReading())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::string Chain(const QvrPacket& p)
{
    std::string text;
    for (const HeaderNode* n = p.head; n; n = n->next)
        text += std::to_string(n->kind) + "/" + std::to_string(n->offset) + "/" + std::to_string(n->length) + " ";
    return text;
}

std::string Report(const std::string& capture, bool mapped)
{
    CPacketCapture::SetMapFilesByDefault(mapped);
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    const int code = WriteCaptureReport(capture, StandardPageModules(), nullptr, out, stderr);
    std::fclose(out);
    CPacketCapture::SetMapFilesByDefault(true);
    std::string report(text, size);
    std::free(text);
    EXPECT_EQ(code, 0);
    return report;
}

struct FormatCase {
    const char* name;
    Format format;
    bool mapped; // frames expected in the mapping
};

const FormatCase kFormats[] = {
    {"microseconds", Format::Micro, true},
    {"microseconds, other byte order", Format::MicroSwapped, true},
    {"nanoseconds", Format::Nano, true},
    {"nanoseconds, other byte order", Format::NanoSwapped, true},
    {"pcapng", Format::Pcapng, false},
};

} // namespace

// Every stored frame is what a copy holds; classic files' frames lie in the mapping.
TEST(FileMapping, StoredFramesAreTheFileFramesInEveryFormat)
{
    const std::vector<Frame> frames = ReadFrames(Sample("sip-calls.pcap"));
    ASSERT_GT(frames.size(), 10u);
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.name);
        TempPath path;
        Write(path.str(), frames, c.format);
        CPacketCapture mapped, copied;
        ReadAll(mapped, path.str(), true);
        ReadAll(copied, path.str(), false);
        ASSERT_EQ(mapped.PacketCount(), frames.size());
        ASSERT_EQ(copied.PacketCount(), frames.size());
        uint64_t bytes = 0;
        for (uint32_t i = 0; i < frames.size(); ++i) {
            const QvrPacket* m = mapped.GetPacket(i);
            const QvrPacket* k = copied.GetPacket(i);
            ASSERT_EQ(m->length, k->length) << i;
            EXPECT_EQ(std::memcmp(m->data, k->data, m->length), 0) << i;
            EXPECT_EQ(m->ts_sec, k->ts_sec) << i;
            EXPECT_EQ(m->ts_usec, k->ts_usec) << i;
            EXPECT_EQ(static_cast<uint32_t>(m->ts_usec), frames[i].usec) << i;
            EXPECT_EQ(Chain(*m), Chain(*k)) << i;
            EXPECT_NE(m->data, k->data);
            bytes += m->length;
        }
        EXPECT_EQ(mapped.MappedBytes(), c.mapped ? bytes : 0u);
        EXPECT_EQ(copied.MappedBytes(), 0u);
        // A mapped frame is not the store's heap; a copied one is.
        EXPECT_LT(mapped.StoredBytes() + (c.mapped ? bytes : 0u), copied.StoredBytes() + 1 + (c.mapped ? bytes : 0u));
        EXPECT_EQ(mapped.StoredBytes() == copied.StoredBytes(), !c.mapped);
    }
}

// With a capture filter the library skips records: the ones delivered are still found.
TEST(FileMapping, FilteredFramesAreFoundPastTheSkippedOnes)
{
    const std::string sample = Sample("sip-calls.pcap");
    CPacketCapture mapped, copied;
    ReadAll(mapped, sample, true, "udp port 5060");
    ReadAll(copied, sample, false, "udp port 5060");
    ASSERT_GT(copied.PacketCount(), 0u);
    ASSERT_LT(copied.PacketCount(), ReadFrames(sample).size());
    ASSERT_EQ(mapped.PacketCount(), copied.PacketCount());
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < copied.PacketCount(); ++i) {
        ASSERT_EQ(mapped.GetPacket(i)->length, copied.GetPacket(i)->length);
        EXPECT_EQ(std::memcmp(mapped.GetPacket(i)->data, copied.GetPacket(i)->data, copied.GetPacket(i)->length), 0);
        bytes += copied.GetPacket(i)->length;
    }
    EXPECT_EQ(mapped.MappedBytes(), bytes);
}

// The report over mapped frames is the report over copies, for the samples and for the
// sample in every format.
TEST(FileMapping, ReportIsTheSameMappedOrCopied)
{
    std::vector<std::string> captures = {Sample("sip-calls.pcap"), Sample("sip-call-ipv6.pcap")};
    std::vector<std::unique_ptr<TempPath>> written;
    const std::vector<Frame> frames = ReadFrames(Sample("sip-calls.pcap"));
    for (const FormatCase& c : kFormats) {
        written.push_back(std::make_unique<TempPath>(c.format == Format::Pcapng ? ".pcapng" : ".pcap"));
        Write(written.back()->str(), frames, c.format);
        captures.push_back(written.back()->str());
    }
    for (const std::string& capture : captures) {
        SCOPED_TRACE(capture);
        const std::string copied = Report(capture, false);
        const std::string mapped = Report(capture, true);
        // The file name differs from copy to copy only in the written captures' names.
        EXPECT_GT(copied.size(), 1000u);
        EXPECT_EQ(mapped, copied);
    }
}

struct ChangeCase {
    const char* name;
    bool rewrite; // written anew (cut to nothing, then other bytes) rather than cut short
};

// A file cut short, or written anew, after the session read it: the store keeps its packets,
// every frame can still be read (the vanished part reads as zeros) and a save still works.
TEST(FileMapping, AFileChangedUnderTheSessionDoesNotBringItDown)
{
    const ChangeCase cases[] = {{"cut short", false}, {"written anew", true}};
    std::vector<Frame> frames = ReadFrames(Sample("sip-calls.pcap"));
    // Enough frames for several pages of file.
    for (const std::vector<Frame> once = frames; frames.size() < 4000;)
        frames.insert(frames.end(), once.begin(), once.end());
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempPath path;
        Write(path.str(), frames, Format::Micro);
        CPacketCapture session;
        ReadAll(session, path.str(), true);
        ASSERT_EQ(session.PacketCount(), frames.size());
        ASSERT_GT(session.MappedBytes(), 0u);
        const QvrPacket* first = session.GetPacket(0);
        const std::vector<uint8_t> firstBytes(first->data, first->data + first->length);

        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, c.rewrite ? 0 : 8192), 0);
        if (c.rewrite) {
            const std::vector<uint8_t> other(20000, 0x5a);
            ASSERT_EQ(write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
        }
        ::close(fd);

        // Every stored frame is read through; none brings the process down.
        uint64_t sum = 0;
        for (uint32_t i = 0; i < session.PacketCount(); ++i) {
            const QvrPacket* p = session.GetPacket(i);
            for (uint32_t b = 0; b < p->length; ++b)
                sum += p->data[b];
        }
        EXPECT_GT(sum, 0u);
        EXPECT_EQ(session.PacketCount(), frames.size());
        EXPECT_TRUE(session.FileChanged());
        if (!c.rewrite) // the first page is still in the file
            EXPECT_EQ(std::vector<uint8_t>(first->data, first->data + first->length), firstBytes);
        TempPath saved;
        EXPECT_TRUE(session.SavePackets(saved.c_str(), nullptr));
        EXPECT_EQ(ReadFrames(saved.str()).size(), frames.size());
    }
}

// The report of a file cut short while it is being read: no crash, the packets read stay.
TEST(FileMapping, AFileCutShortWhileTheReportReadsItIsReported)
{
    std::vector<Frame> frames = ReadFrames(Sample("sip-calls.pcap"));
    for (const std::vector<Frame> once = frames; frames.size() < 50000;)
        frames.insert(frames.end(), once.begin(), once.end());
    TempPath path;
    Write(path.str(), frames, Format::Micro);
    std::thread cutter([&] {
        // Whenever it lands (before, during or after the reading), the report goes on.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        truncate(path.c_str(), 100000);
    });
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    WriteCaptureReport(path.str(), StandardPageModules(), nullptr, out, stderr);
    std::fclose(out);
    cutter.join();
    const std::string report(text, size);
    std::free(text);
    EXPECT_NE(report.find("[Capture]"), std::string::npos);
    EXPECT_NE(report.find("packets\t"), std::string::npos);
}

namespace {

// A page that cuts the capture file short when it is handed its first packet, after the
// file was mapped: the pages after it and the report's printing meet the missing bytes.
std::string cutPath;

class CutterPage : public PageLogic {
public:
    const char* Title() const override { return "Cutter"; }
    void WriteReport(std::FILE* out) const override { std::fprintf(out, "cut\t%d\n", cut_ ? 1 : 0); }

protected:
    void AddPacket(const QvrPacket&) override
    {
        if (!cut_)
            cut_ = truncate(cutPath.c_str(), 8192) == 0;
    }
    void Clear() override {}

private:
    bool cut_ = false;
};

} // namespace

// A file cut short at a known point of the report: the report is whole, and a warning says
// that the file changed under it.
TEST(FileMapping, AReportOverAFileCutShortUnderItWarnsAndGoesOn)
{
    std::vector<Frame> frames = ReadFrames(Sample("sip-calls.pcap"));
    for (const std::vector<Frame> once = frames; frames.size() < 20000;)
        frames.insert(frames.end(), once.begin(), once.end());
    TempPath path;
    Write(path.str(), frames, Format::Micro);
    cutPath = path.str();
    std::vector<PageModule> modules = {
        {"Cutter", "cutter", [](AnalysisContext&) -> std::unique_ptr<PageLogic> { return std::make_unique<CutterPage>(); },
         nullptr}};
    for (const PageModule& m : StandardPageModules())
        modules.push_back(m);
    for (const PageThreads threads : {PageThreads::One, PageThreads::Two}) {
        SCOPED_TRACE(threads == PageThreads::One ? "one thread" : "two threads");
        Write(path.str(), frames, Format::Micro);
        char* text = nullptr;
        size_t size = 0;
        char* warnings = nullptr;
        size_t warningsSize = 0;
        std::FILE* out = open_memstream(&text, &size);
        std::FILE* err = open_memstream(&warnings, &warningsSize);
        WriteCaptureReport(path.str(), modules, nullptr, out, err, {threads});
        std::fclose(out);
        std::fclose(err);
        const std::string report(text, size), told(warnings, warningsSize);
        std::free(text);
        std::free(warnings);
        EXPECT_NE(report.find("cut\t1"), std::string::npos) << report.substr(0, 400);
        EXPECT_NE(report.find("[Packet Viewer]"), std::string::npos);
        EXPECT_NE(told.find("was cut short or changed on disk while it was open"), std::string::npos) << told;
    }
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
