// The Tessomat interface on capture files: the handler walk, dispatch states, filters,
// capture file writing, authentication records and bad input.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "capture_file.h"
#include "loopback_net.h"
#include "tessomat.h"

using namespace testsupport;

namespace {

// FileSource writes these three frames in this order, and the lengths handlers report are checked
// against their sizes. Only kUdp travels between ports 5060, so it is the only frame that "udp
// port 5060" lets through in the filter test.
const Bytes kUdp = udpFrame({10, 0, 0, 1}, 5060, {10, 0, 0, 2}, 5060, textBytes("INVITE sip:b SIP/2.0\r\n"));
const Bytes kTcp = tcpFrame({10, 0, 0, 1}, 80, {10, 0, 0, 2}, 3000, textBytes("GET / HTTP/1.1\r\n"));
const Bytes kArp = ethernet(kEtherArp, arpRequest({10, 0, 0, 1}, {10, 0, 0, 9}));

// One handler call as the Recorder saw it: the tag of the handler, the frame's time, the first
// length word, and the thread the call ran on.
struct Frame {
    char handler;
    int32_t sec, usec;
    uint32_t length;
    std::thread::id thread;
};

// The mutex matters because in TessomatDispatch the handlers run on the capture thread while the
// test polls size(). Tests read frames directly only after dispatch has returned or been stopped.
struct Recorder {
    std::mutex lock;
    std::vector<Frame> frames;
    size_t size()
    {
        std::lock_guard g(lock);
        return frames.size();
    }
};

// Tag names the handler so the order of calls can be checked. Result is what the handler answers:
// answering 1 keeps handlers registered after it from seeing the frame.
template <char Tag, int32_t Result>
int32_t record(const TsmTime* t, const uint32_t* length, const uint8_t*, void* user)
{
    auto* r = static_cast<Recorder*>(user);
    std::lock_guard g(r->lock);
    // Only length[0], the captured length, is kept here; the wire length behind it is read only by
    // the cut-frame test.
    r->frames.push_back({Tag, t->sec, t->usec, *length, std::this_thread::get_id()});
    return Result;
}

// Writes the frames to a temporary capture file and opens it as the module's source. Frame i gets
// time 10+i seconds and i microseconds, so kArp (i = 2) carries 12 s and 2 µs.
struct FileSource {
    TempPath file;
    Tessomat* module = nullptr;
    explicit FileSource(const std::vector<Bytes>& frames = {kUdp, kTcp, kArp})
    {
        {
            CaptureFileWriter writer(file.str());
            for (size_t i = 0; i < frames.size(); ++i)
                writer.add(frames[i], static_cast<uint32_t>(10 + i), static_cast<uint32_t>(i));
        }
        // EXPECT rather than ASSERT because this is a constructor. On failure, module stays
        // nullptr and the destructor skips the delete.
        EXPECT_EQ(TsmCreateTessomat(file.source().c_str(), 0, nullptr, &module), TSM_OK);
    }
    ~FileSource()
    {
        if (module)
            TsmDeleteTessomat(module);
    }
};

// Two handlers over three frames give six calls, alternating a, b for each frame, and entry i
// belongs to frame i/2. For example, i = 5 is 'b' on kArp at 12 s and 2 µs. Offline dispatch
// returns only after delivering on the calling thread, so the size can be checked at once.
TEST(TessomatOffline, EveryHandlerSeesEveryFrameInFileOrderOnTheCallingThread)
{
    FileSource s;
    Recorder r;
    TsmRegisterHandler(s.module, record<'a', 0>, &r);
    TsmRegisterHandler(s.module, record<'b', 0>, &r);
    ASSERT_EQ(TsmStartDispatchOfflinePacket(s.module), TSM_OK);
    ASSERT_EQ(r.frames.size(), 6u);
    const Bytes* expected[] = {&kUdp, &kTcp, &kArp};
    for (size_t i = 0; i < 6; ++i) {
        const Frame& f = r.frames[i];
        EXPECT_EQ(f.handler, i % 2 ? 'b' : 'a');
        EXPECT_EQ(f.sec, static_cast<int32_t>(10 + i / 2));
        EXPECT_EQ(f.usec, static_cast<int32_t>(i / 2));
        EXPECT_EQ(f.length, expected[i / 2]->size());
        EXPECT_EQ(f.thread, std::this_thread::get_id());
    }
    int32_t linkType = 0;
    EXPECT_EQ(TsmGetLinkType(s.module, &linkType), TSM_OK);
    EXPECT_EQ(linkType, DLT_EN10MB);
}

// With one frame, 'a' answers 1 and 'b', registered after it, is never called.
TEST(TessomatOffline, HandlerAnsweringOneEndsTheWalk)
{
    FileSource s({kUdp});
    Recorder r;
    TsmRegisterHandler(s.module, record<'a', 1>, &r);
    TsmRegisterHandler(s.module, record<'b', 0>, &r);
    TsmStartDispatchOfflinePacket(s.module);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].handler, 'a');
}

// A frame cut short by the snapshot length: the handler's length is what was captured, and
// the word right behind it holds the length on the wire, which the dispatch library's
// decoder judges length fields by.
TEST(TessomatOffline, CutFramesGiveTheCapturedLengthAndTheWireLengthBehindIt)
{
    TempPath file;
    {
        CaptureFileWriter writer(file.str(), 1, 200);
        // Only the first 50 bytes are stored, but the last argument records the full kUdp size as
        // the wire length.
        writer.add(Bytes(kUdp.begin(), kUdp.begin() + 50), 1, 0, static_cast<uint32_t>(kUdp.size()));
        writer.add(kTcp, 2, 0);
    }
    Tessomat* m = nullptr;
    ASSERT_EQ(TsmCreateTessomat(file.source().c_str(), 0, nullptr, &m), TSM_OK);
    std::vector<std::pair<uint32_t, uint32_t>> lengths;
    // length points at two words: the captured length, then the wire length.
    TsmRegisterHandler(
        m,
        [](const TsmTime*, const uint32_t* length, const uint8_t*, void* user) -> int32_t {
            static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(user)->emplace_back(length[0], length[1]);
            return 0;
        },
        &lengths);
    EXPECT_EQ(TsmStartDispatchOfflinePacket(m), TSM_OK);
    TsmDeleteTessomat(m);
    // The cut frame gives (50, full size), and the whole TCP frame gives its size twice.
    EXPECT_EQ(lengths, (std::vector<std::pair<uint32_t, uint32_t>>{
                           {50u, static_cast<uint32_t>(kUdp.size())},
                           {static_cast<uint32_t>(kTcp.size()), static_cast<uint32_t>(kTcp.size())}}));
}

// A file that cannot be read to its end: every frame before the damage is delivered, and
// the read answers that it could not go on.
TEST(TessomatOffline, ADamagedFileDeliversWhatComesBeforeTheDamageAndIsRefused)
{
    TempPath file;
    {
        CaptureFileWriter writer(file.str());
        writer.add(kUdp, 1, 0);
        writer.add(kTcp, 2, 0);
        // A record header of time 3 s, 0 µs that announces 100 captured and 100 wire bytes,
        // followed by only 30 bytes, so the third frame cannot be read in full.
        const uint32_t header[4] = {3, 0, 100, 100};
        writer.raw(Bytes(reinterpret_cast<const uint8_t*>(header), reinterpret_cast<const uint8_t*>(header) + 16));
        writer.raw(filler(30));
    }
    Tessomat* m = nullptr;
    ASSERT_EQ(TsmCreateTessomat(file.source().c_str(), 0, nullptr, &m), TSM_OK);
    Recorder r;
    TsmRegisterHandler(m, record<'a', 0>, &r);
    // TSM_REFUSED comes back even though the two whole frames before the damage were handed to the
    // handler.
    EXPECT_EQ(TsmStartDispatchOfflinePacket(m), TSM_REFUSED);
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[1].length, kTcp.size());
    TsmDeleteTessomat(m);
}

// The list starts empty, so unregistering is refused. It then holds a, b, a. Unregistering 'z',
// which is not in the non-empty list, still answers TSM_OK. The two removals of 'a' take the
// earlier entry first and then the tail, leaving b, and 'c' is appended after it. After
// TsmCleanHandler the list is empty again, so unregistering 'b' is refused.
TEST(TessomatHandlers, RegistrationRules)
{
    FileSource s({kUdp});
    Recorder r;
    EXPECT_EQ(TsmUnregisterHandler(s.module, record<'a', 0>), TSM_REFUSED);
    TsmRegisterHandler(s.module, record<'a', 0>, &r);
    TsmRegisterHandler(s.module, record<'b', 0>, &r);
    TsmRegisterHandler(s.module, record<'a', 0>, &r);
    EXPECT_EQ(TsmUnregisterHandler(s.module, record<'z', 0>), TSM_OK);
    EXPECT_EQ(TsmUnregisterHandler(s.module, record<'a', 0>), TSM_OK); // the earlier one
    EXPECT_EQ(TsmUnregisterHandler(s.module, record<'a', 0>), TSM_OK); // the tail
    TsmRegisterHandler(s.module, record<'c', 0>, &r);
    TsmStartDispatchOfflinePacket(s.module);
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[0].handler, 'b');
    EXPECT_EQ(r.frames[1].handler, 'c');
    EXPECT_EQ(TsmCleanHandler(s.module), TSM_OK);
    EXPECT_EQ(TsmUnregisterHandler(s.module, record<'b', 0>), TSM_REFUSED);
}

// While the capture thread runs, a second start, an offline dispatch, every handler change and a
// filter change are all turned away. Once stopped, the module accepts registration again.
TEST(TessomatDispatch, CaptureThreadDeliversAndStopsOnRequest)
{
    FileSource s;
    Recorder r;
    TsmRegisterHandler(s.module, record<'a', 0>, &r);
    EXPECT_EQ(TsmStopDispatch(s.module), TSM_NOT_RUNNING);
    ASSERT_EQ(TsmStartDispatch(s.module), TSM_OK);
    EXPECT_EQ(TsmStartDispatch(s.module), TSM_ALREADY_RUNNING);
    EXPECT_EQ(TsmStartDispatchOfflinePacket(s.module), TSM_ALREADY_RUNNING);
    EXPECT_EQ(TsmRegisterHandler(s.module, record<'b', 0>, &r), TSM_BUSY);
    EXPECT_EQ(TsmUnregisterHandler(s.module, record<'a', 0>), TSM_BUSY);
    EXPECT_EQ(TsmCleanHandler(s.module), TSM_BUSY);
    EXPECT_EQ(TsmSetFilter(s.module, "udp"), TSM_BUSY);
    // The size is polled through the locked size(), since the capture thread is still pushing
    // frames.
    EXPECT_TRUE(waitUntil([&] { return r.size() >= 3; }, std::chrono::seconds(5)));
    EXPECT_EQ(TsmStopDispatch(s.module), TSM_OK);
    // The file holds three frames, so exactly three calls arrive before the stop.
    ASSERT_EQ(r.frames.size(), 3u);
    EXPECT_NE(r.frames[0].thread, std::this_thread::get_id());
    EXPECT_EQ(TsmStopDispatch(s.module), TSM_NOT_RUNNING);
    EXPECT_EQ(TsmRegisterHandler(s.module, record<'b', 0>, &r), TSM_OK);
}

// Neither the expression that fails to compile nor the null one replaces "udp port 5060", so only
// kUdp reaches the handler.
TEST(TessomatFilter, ExpressionThatDoesNotCompileKeepsThePreviousFilter)
{
    FileSource s;
    Recorder r;
    TsmRegisterHandler(s.module, record<'a', 0>, &r);
    EXPECT_EQ(TsmSetFilter(s.module, "udp port 5060"), TSM_OK);
    EXPECT_EQ(TsmSetFilter(s.module, "udp port"), TSM_BAD_FILTER);
    EXPECT_EQ(TsmSetFilter(s.module, nullptr), TSM_INVALID_ARG);
    TsmStartDispatchOfflinePacket(s.module);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].length, kUdp.size());
}

// Writing or closing before a dump file is open is refused. A null frame is refused while one is
// open. Opening a second file closes the first, which libpcap then reads back. TsmWriteDumpFile
// takes seconds, microseconds, length and data, in that order.
TEST(TessomatDumpFile, RecordsReadBackWithBothLengthsAndTheirTime)
{
    FileSource s;
    TempPath first, second;
    const Bytes frame = filler(60, 0x42);
    EXPECT_EQ(TsmWriteDumpFile(s.module, 1, 2, 60, frame.data()), TSM_REFUSED);
    EXPECT_EQ(TsmCloseDumpFile(s.module), TSM_REFUSED);
    ASSERT_EQ(TsmOpenDumpFile(s.module, first.c_str()), TSM_OK);
    EXPECT_EQ(TsmWriteDumpFile(s.module, 1234, 5678, 60, frame.data()), TSM_OK);
    EXPECT_EQ(TsmWriteDumpFile(s.module, 1, 2, 60, nullptr), TSM_REFUSED);
    ASSERT_EQ(TsmOpenDumpFile(s.module, second.c_str()), TSM_OK); // closes the first
    EXPECT_EQ(TsmCloseDumpFile(s.module), TSM_OK);

    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(first.c_str(), errbuf);
    ASSERT_NE(p, nullptr) << errbuf;
    EXPECT_EQ(pcap_datalink(p), DLT_EN10MB);
    // The dump file's header carries the Ethernet link type and a snapshot length of 65535.
    EXPECT_EQ(pcap_snapshot(p), 65535);
    pcap_pkthdr* h;
    const u_char* data;
    ASSERT_EQ(pcap_next_ex(p, &h, &data), 1);
    EXPECT_EQ(h->caplen, 60u);
    EXPECT_EQ(h->len, 60u);
    EXPECT_EQ(h->ts.tv_sec, 1234);
    EXPECT_EQ(h->ts.tv_usec, 5678);
    EXPECT_EQ(Bytes(data, data + 60), frame);
    // Exactly one record was written, with both lengths equal to the 60 bytes given.
    EXPECT_NE(pcap_next_ex(p, &h, &data), 1);
    pcap_close(p);
}

TEST(TessomatAuth, RecordsOfTypeOneOnly)
{
    // The pointer is only compared, never dereferenced. It shows that a call with type 0 answers
    // TSM_OK and leaves the out-pointer as it was.
    pcap_rmtauth* auth = reinterpret_cast<pcap_rmtauth*>(0x1);
    EXPECT_EQ(TsmCreateAuthInfo(0, "u", "p", &auth), TSM_OK);
    EXPECT_EQ(auth, reinterpret_cast<pcap_rmtauth*>(0x1));
    EXPECT_EQ(TsmCreateAuthInfo(1, nullptr, "p", &auth), TSM_INVALID_ARG);
    EXPECT_EQ(TsmCreateAuthInfo(1, "u", nullptr, &auth), TSM_INVALID_ARG);
    EXPECT_EQ(TsmCreateAuthInfo(1, "u", "p", nullptr), TSM_INVALID_ARG);
    ASSERT_EQ(TsmCreateAuthInfo(1, "user", "pass", &auth), TSM_OK);
    EXPECT_STREQ(auth->username, "user");
    EXPECT_STREQ(auth->password, "pass");
    EXPECT_EQ(TsmDeleteAuthInfo(auth), TSM_OK);
    EXPECT_EQ(TsmDeleteAuthInfo(nullptr), TSM_INVALID_ARG);
}

// Every call given a null module, list or required pointer answers TSM_INVALID_ARG. A source that
// cannot be opened answers TSM_REFUSED.
TEST(TessomatBadInput, NullArgumentsAndUnreadableSources)
{
    Tessomat* m = nullptr;
    int32_t linkType;
    pcap_if* list = nullptr;
    const uint8_t byte = 0;
    EXPECT_EQ(TsmCreateTessomat(nullptr, 0, nullptr, &m), TSM_INVALID_ARG);
    EXPECT_EQ(TsmCreateTessomat("file:///no/such/file.pcap", 0, nullptr, &m), TSM_REFUSED);
    EXPECT_EQ(TsmDeleteTessomat(nullptr), TSM_INVALID_ARG);
    EXPECT_EQ(TsmRegisterHandler(nullptr, record<'a', 0>, nullptr), TSM_INVALID_ARG);
    EXPECT_EQ(TsmUnregisterHandler(nullptr, record<'a', 0>), TSM_INVALID_ARG);
    EXPECT_EQ(TsmCleanHandler(nullptr), TSM_INVALID_ARG);
    EXPECT_EQ(TsmStartDispatch(nullptr), TSM_INVALID_ARG);
    EXPECT_EQ(TsmStopDispatch(nullptr), TSM_INVALID_ARG);
    EXPECT_EQ(TsmStartDispatchOfflinePacket(nullptr), TSM_INVALID_ARG);
    EXPECT_EQ(TsmSetFilter(nullptr, ""), TSM_INVALID_ARG);
    EXPECT_EQ(TsmSendPacket(nullptr, &byte, 1), TSM_INVALID_ARG);
    EXPECT_EQ(TsmGetLinkType(nullptr, &linkType), TSM_INVALID_ARG);
    EXPECT_EQ(TsmOpenDumpFile(nullptr, "/tmp/x"), TSM_INVALID_ARG);
    EXPECT_EQ(TsmWriteDumpFile(nullptr, 0, 0, 1, &byte), TSM_INVALID_ARG);
    EXPECT_EQ(TsmCloseDumpFile(nullptr), TSM_INVALID_ARG);
    EXPECT_EQ(TsmGetAllNIC(nullptr), TSM_INVALID_ARG);
    EXPECT_EQ(TsmFreeAllNIC(nullptr), TSM_INVALID_ARG);
    EXPECT_EQ(TsmGetRemoteAllNIC(nullptr, "2002", nullptr, &list), TSM_INVALID_ARG);

    FileSource s;
    EXPECT_EQ(TsmRegisterHandler(s.module, nullptr, nullptr), TSM_INVALID_ARG);
    EXPECT_EQ(TsmSendPacket(s.module, nullptr, 1), TSM_INVALID_ARG);
    // A length of zero or below is refused just like a null buffer.
    EXPECT_EQ(TsmSendPacket(s.module, &byte, 0), TSM_INVALID_ARG);
    EXPECT_EQ(TsmSendPacket(s.module, &byte, -5), TSM_INVALID_ARG);
    EXPECT_EQ(TsmGetLinkType(s.module, nullptr), TSM_INVALID_ARG);
    EXPECT_EQ(TsmOpenDumpFile(s.module, nullptr), TSM_INVALID_ARG);
}

// An end handler that does nothing; only the answers to setting it are checked.
void noEnd(const char*, void*) {}

// Closing is refused while dispatching. Once closed, the source stays closed and cannot dispatch,
// yet its link type, the dump file and setting an end handler still work.
TEST(TessomatCloseSource, AClosedSourceKeepsItsLinkTypeAndDumpFileButNoLongerDispatches)
{
    FileSource s;
    EXPECT_EQ(TsmCloseSource(nullptr), TSM_INVALID_ARG);
    ASSERT_EQ(TsmStartDispatch(s.module), TSM_OK);
    EXPECT_EQ(TsmCloseSource(s.module), TSM_BUSY);
    EXPECT_EQ(TsmSetEndHandler(s.module, noEnd, nullptr), TSM_BUSY);
    EXPECT_EQ(TsmStopDispatch(s.module), TSM_OK);

    EXPECT_EQ(TsmCloseSource(s.module), TSM_OK);
    EXPECT_EQ(TsmCloseSource(s.module), TSM_OK); // once closed, it stays so
    EXPECT_EQ(TsmStartDispatch(s.module), TSM_REFUSED);
    int32_t linkType = -1;
    EXPECT_EQ(TsmGetLinkType(s.module, &linkType), TSM_OK);
    EXPECT_EQ(linkType, DLT_EN10MB);
    TempPath out;
    const Bytes frame = filler(60, 0x17);
    ASSERT_EQ(TsmOpenDumpFile(s.module, out.c_str()), TSM_OK);
    EXPECT_EQ(TsmWriteDumpFile(s.module, 7, 8, 60, frame.data()), TSM_OK);
    EXPECT_EQ(TsmCloseDumpFile(s.module), TSM_OK);
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(out.c_str(), errbuf);
    ASSERT_NE(p, nullptr) << errbuf;
    // The dump file written after the close still carries the Ethernet link type.
    EXPECT_EQ(pcap_datalink(p), DLT_EN10MB);
    pcap_close(p);
    EXPECT_EQ(TsmSetEndHandler(nullptr, noEnd, nullptr), TSM_INVALID_ARG);
    EXPECT_EQ(TsmSetEndHandler(s.module, noEnd, nullptr), TSM_OK);
    // A null end handler is accepted as well.
    EXPECT_EQ(TsmSetEndHandler(s.module, nullptr, nullptr), TSM_OK);
}

// The reason of the calling thread's last failure, and "" once a call succeeded.
TEST(TessomatLastError, TheCaptureLibrarysReasonOfTheLastFailure)
{
    // "untouched" would show through if a refused call wrote into the buffer. A null buffer or a
    // zero size is refused.
    char text[PCAP_ERRBUF_SIZE] = "untouched";
    EXPECT_EQ(TsmGetLastError(nullptr, sizeof text), TSM_INVALID_ARG);
    EXPECT_EQ(TsmGetLastError(text, 0), TSM_INVALID_ARG);
    Tessomat* m = nullptr;
    // The interface name does not exist, so creating the module is refused and the reason names
    // it.
    EXPECT_EQ(TsmCreateTessomat("corvane-no-such-interface", 0, nullptr, &m), TSM_REFUSED);
    ASSERT_EQ(TsmGetLastError(text, sizeof text), TSM_OK);
    EXPECT_NE(std::string(text).find("corvane-no-such-interface"), std::string::npos) << text;
    // A 5-byte buffer gets the first 4 characters of the reason plus the terminator.
    char cut[5];
    ASSERT_EQ(TsmGetLastError(cut, sizeof cut), TSM_OK);
    EXPECT_EQ(std::string(cut), std::string(text).substr(0, 4));
    std::string otherThread = "unset";
    // A fresh thread has had no failure, so it reads "".
    std::thread([&] {
        char own[PCAP_ERRBUF_SIZE];
        TsmGetLastError(own, sizeof own);
        otherThread = own;
    }).join();
    EXPECT_EQ(otherThread, ""); // each thread has its own
    EXPECT_EQ(TsmCreateTessomat("file:///no/such/file.pcap", 0, nullptr, &m), TSM_REFUSED);
    ASSERT_EQ(TsmGetLastError(text, sizeof text), TSM_OK);
    EXPECT_NE(std::string(text).find("/no/such/file.pcap"), std::string::npos) << text;
    // A successful TsmCreateTessomat clears this thread's reason back to "".
    FileSource s;
    ASSERT_EQ(TsmGetLastError(text, sizeof text), TSM_OK);
    EXPECT_EQ(std::string(text), "");
}

// Expects the host's loopback interface to be named "lo".
TEST(TessomatDevices, LocalListNamesLoopback)
{
    pcap_if* list = nullptr;
    ASSERT_EQ(TsmGetAllNIC(&list), TSM_OK);
    bool loopback = false;
    for (pcap_if* d = list; d; d = d->next)
        loopback |= std::string(d->name) == "lo";
    EXPECT_TRUE(loopback);
    EXPECT_EQ(TsmFreeAllNIC(list), TSM_OK);
}

} // namespace
