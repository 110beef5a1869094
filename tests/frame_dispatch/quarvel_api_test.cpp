// The Quarvel interface: handler registration and walk, dispatch states, packet copies,
// filters, capture files, authentication records and bad input.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "allocation_failures.h"
#include "decoded_capture.h"

using namespace testsupport;

namespace {

// The logging handlers below record each call by the packet's length, which is how the tests name
// which of these frames a handler received.
const Bytes kUdpFrame = ethernet(kEtherIpv4, ipv4(17, udp(5060, 5060, textBytes("OPTIONS sip:a SIP/2.0\r\n"))));
const Bytes kTcpFrame = ethernet(kEtherIpv4, ipv4(6, tcp(80, 1234, textBytes("HTTP/1.1 200 OK\r\n"))));

// A capture file of `frames` and a module opened on it.
struct FileModule {
    // The capture file path; the destructor body deletes the module before this member is
    // destroyed.
    TempPath file;
    Quarvel* module = nullptr;
    // Frame i is written with seconds 100 + i and microseconds 1, so the default three-frame file
    // carries 100, 101 and 102, which the offline-read and duplicate tests check.
    explicit FileModule(const std::vector<Bytes>& frames = {kUdpFrame, kTcpFrame, kUdpFrame})
    {
        {
            // The inner block ends the writer's life before QvrCreateQuarvel opens the same path.
            CaptureFileWriter writer(file.str());
            for (size_t i = 0; i < frames.size(); ++i)
                writer.add(frames[i], static_cast<uint32_t>(100 + i), 1);
        }
        // A failure is recorded, but construction goes on with module still null, and the
        // destructor then skips deletion.
        EXPECT_EQ(QvrCreateQuarvel(file.source().c_str(), 0, nullptr, &module), QVR_OK);
    }
    ~FileModule()
    {
        // Only a created module is deleted; tests that create modules themselves delete them
        // directly.
        if (module)
            QvrDeleteQuarvel(module);
    }
};

// Handlers that log their calls as "<tag><packet length>" and answer a fixed result.
struct CallLog {
    std::vector<std::string> calls;
};
// Each Tag and Result pair is a separate function, so its address identifies one handler kind for
// QvrUnregisterHandler, and naming the same pair twice yields the same address.
template <char Tag, int32_t Result>
int32_t logging(QvrPacket* p, void* user)
{
    static_cast<CallLog*>(user)->calls.push_back(std::string(1, Tag) + std::to_string(p->length));
    return Result;
}
// Builds the entry the logging handler would write for frame, so L('a', f) for a 31-byte f is
// "a31".
std::string L(char tag, const Bytes& frame) { return std::string(1, tag) + std::to_string(frame.size()); }

// The walk stops at the first handler returning 1: 'a' returns 0 and 'b' returns 2, so both go on,
// 'c' returns 1, 'd' is never called, and the log holds exactly three entries.
TEST(QuarvelHandlers, WalkInRegistrationOrderUntilOneAnswersOne)
{
    {
        FileModule f({kUdpFrame});
        CallLog log;
        QvrRegisterHandler(f.module, logging<'a', 0>, &log);
        QvrRegisterHandler(f.module, logging<'b', 2>, &log); // any result but 1 goes on
        QvrRegisterHandler(f.module, logging<'c', 1>, &log);
        QvrRegisterHandler(f.module, logging<'d', 0>, &log);
        ASSERT_EQ(QvrStartDispatchOfflinePacket(f.module), QVR_OK);
        EXPECT_EQ(log.calls, (std::vector<std::string>{L('a', kUdpFrame), L('b', kUdpFrame), L('c', kUdpFrame)}));
    }
    {
        FileModule f({kUdpFrame});
        CallLog log;
        QvrRegisterHandler(f.module, logging<'a', 0>, &log);
        QvrRegisterHandler(f.module, logging<'a', 0>, &log); // twice: called twice
        QvrStartDispatchOfflinePacket(f.module);
        // Neither entry returns 1, so the walk reaches both.
        EXPECT_EQ(log.calls.size(), 2u);
    }
}

TEST(QuarvelHandlers, UnregisterRemovesTheEarliestMatchingEntry)
{
    FileModule f({kUdpFrame});
    CallLog first, second;
    // An empty list refuses removal, while a non-empty list answers QVR_OK even when the function
    // is absent, as the 'z' call shows.
    EXPECT_EQ(QvrUnregisterHandler(f.module, logging<'a', 0>), QVR_REFUSED); // empty list
    QvrRegisterHandler(f.module, logging<'a', 0>, &first);
    QvrRegisterHandler(f.module, logging<'b', 0>, &first);
    QvrRegisterHandler(f.module, logging<'a', 0>, &second);
    EXPECT_EQ(QvrUnregisterHandler(f.module, logging<'z', 0>), QVR_OK); // never registered
    // Two entries share logging<'a', 0>; only the earlier one, carrying &first, goes, so after the
    // walk first holds only the 'b' call and second still gets its 'a' call.
    EXPECT_EQ(QvrUnregisterHandler(f.module, logging<'a', 0>), QVR_OK);
    QvrStartDispatchOfflinePacket(f.module);
    EXPECT_EQ(first.calls, (std::vector<std::string>{L('b', kUdpFrame)}));
    EXPECT_EQ(second.calls, (std::vector<std::string>{L('a', kUdpFrame)}));
}

TEST(QuarvelHandlers, ListStaysWholeAfterRemovingItsLastEntry)
{
    FileModule f({kUdpFrame});
    CallLog log;
    QvrRegisterHandler(f.module, logging<'a', 0>, &log);
    QvrRegisterHandler(f.module, logging<'b', 0>, &log);
    QvrUnregisterHandler(f.module, logging<'b', 0>); // the tail
    // Removing the last entry must leave the list's end at a live entry, so the 'c' registered now
    // is walked after 'a'.
    QvrRegisterHandler(f.module, logging<'c', 0>, &log);
    QvrStartDispatchOfflinePacket(f.module);
    EXPECT_EQ(log.calls, (std::vector<std::string>{L('a', kUdpFrame), L('c', kUdpFrame)}));

    // Once QvrCleanHandler has emptied the list, unregistering answers QVR_REFUSED, as for a list
    // never filled.
    EXPECT_EQ(QvrCleanHandler(f.module), QVR_OK);
    EXPECT_EQ(QvrUnregisterHandler(f.module, logging<'a', 0>), QVR_REFUSED);
}

TEST(QuarvelDispatch, StatesAndRefusalsWhileDispatching)
{
    FileModule f;
    CallLog log;
    EXPECT_EQ(QvrStopDispatch(f.module), QVR_NOT_RUNNING);
    // QvrStartDispatch returns with the module left running, so the calls that follow see it as
    // running until QvrStopDispatch.
    ASSERT_EQ(QvrStartDispatch(f.module), QVR_OK);
    EXPECT_EQ(QvrStartDispatch(f.module), QVR_ALREADY_RUNNING);
    // While running, neither the handler list nor the filter may change; each such call answers
    // QVR_BUSY.
    EXPECT_EQ(QvrRegisterHandler(f.module, logging<'a', 0>, &log), QVR_BUSY);
    EXPECT_EQ(QvrUnregisterHandler(f.module, logging<'a', 0>), QVR_BUSY);
    EXPECT_EQ(QvrCleanHandler(f.module), QVR_BUSY);
    EXPECT_EQ(QvrSetFilter(f.module, "udp"), QVR_BUSY);
    EXPECT_EQ(QvrStopDispatch(f.module), QVR_OK);
    EXPECT_EQ(QvrStopDispatch(f.module), QVR_NOT_RUNNING);
    // After the stop the list accepts registrations again.
    EXPECT_EQ(QvrRegisterHandler(f.module, logging<'a', 0>, &log), QVR_OK);
}

TEST(QuarvelDispatch, OfflineReadRunsEveryFrameOnTheCallingThread)
{
    FileModule f;
    struct Seen {
        std::vector<int32_t> seconds;
        std::vector<std::thread::id> threads;
    } seen;
    QvrRegisterHandler(
        f.module,
        [](QvrPacket* p, void* user) -> int32_t {
            auto* s = static_cast<Seen*>(user);
            s->seconds.push_back(p->ts_sec);
            s->threads.push_back(std::this_thread::get_id());
            return 0;
        },
        &seen);
    // The offline read is synchronous: every handler call for all three frames happens on the
    // calling thread before this returns, with the seconds FileModule wrote.
    ASSERT_EQ(QvrStartDispatchOfflinePacket(f.module), QVR_OK);
    EXPECT_EQ(seen.seconds, (std::vector<int32_t>{100, 101, 102}));
    for (auto id : seen.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(QuarvelDispatch, StopEndsAnOfflineReadOnAnotherThreadEarly)
{
    // Enough frames that the read is still going when the stop arrives from this thread; EXPECT_LT
    // then shows it ended before the last frame.
    const size_t frames = 200000;
    FileModule f(std::vector<Bytes>(frames, kUdpFrame));
    // Atomic because the reader thread increments it while this thread polls it.
    std::atomic<size_t> seen{0};
    QvrRegisterHandler(
        f.module,
        [](QvrPacket*, void* user) -> int32_t {
            ++*static_cast<std::atomic<size_t>*>(user);
            return 0;
        },
        &seen);
    // An offline read ended by QvrStopDispatch still reports QVR_OK.
    std::thread reader([&] { EXPECT_EQ(QvrStartDispatchOfflinePacket(f.module), QVR_OK); });
    // Waiting for the first handler call makes sure the read is under way; otherwise the stop
    // could come first and answer QVR_NOT_RUNNING.
    while (seen == 0)
        std::this_thread::yield();
    EXPECT_EQ(QvrStopDispatch(f.module), QVR_OK);
    reader.join();
    EXPECT_LT(seen.load(), frames);
    EXPECT_EQ(QvrStopDispatch(f.module), QVR_NOT_RUNNING); // the read is over
}

// The packet a handler receives is on loan, so the copy must hold its own record, data and header
// nodes; the addresses of the loaned record, its data and each node are kept to show the copy
// shares none of them.
TEST(QuarvelPackets, DuplicateIsAnEqualPrivateCopy)
{
    FileModule f({kTcpFrame});
    struct Copies {
        QvrPacket* copy = nullptr;
        std::vector<NodeView> chain;
        std::vector<const void*> loanAddresses;
    } c;
    QvrRegisterHandler(
        f.module,
        [](QvrPacket* p, void* user) -> int32_t {
            auto* c = static_cast<Copies*>(user);
            EXPECT_EQ(QvrPacketDuplicate(&c->copy, p), QVR_OK);
            c->chain = chainOf(*p);
            c->loanAddresses = {p, p->data};
            for (HeaderNode* n = p->head; n; n = n->next)
                c->loanAddresses.push_back(n);
            return 0;
        },
        &c);
    QvrStartDispatchOfflinePacket(f.module);
    ASSERT_NE(c.copy, nullptr);
    // The copy is read after the offline read has returned, so its bytes, the timestamps from
    // FileModule (100 s, 1 µs) and its header chain must live in the copy itself.
    EXPECT_EQ(Bytes(c.copy->data, c.copy->data + c.copy->length), kTcpFrame);
    EXPECT_EQ(c.copy->ts_sec, 100);
    EXPECT_EQ(c.copy->ts_usec, 1);
    EXPECT_EQ(chainOf(*c.copy), c.chain);
    // tail must point at the copy's own last node, the TCP payload node, which ends the chain.
    EXPECT_EQ(c.copy->tail->kind, HN_TCP_DATA);
    EXPECT_EQ(c.copy->tail->next, nullptr);
    std::vector<const void*> copyAddresses = {c.copy, c.copy->data};
    for (HeaderNode* n = c.copy->head; n; n = n->next)
        copyAddresses.push_back(n);
    for (const void* a : copyAddresses)
        EXPECT_EQ(std::count(c.loanAddresses.begin(), c.loanAddresses.end(), a), 0);
    // The caller frees the copy with QvrDeletePacket.
    EXPECT_EQ(QvrDeletePacket(c.copy), QVR_OK);
}

TEST(QuarvelPackets, DuplicateRefusesEmptyRecordsAndFailsCleanly)
{
    uint8_t byte = 1;
    // Fields in order: seconds, microseconds, data, length, head, tail; a zero length is refused
    // even with valid data.
    QvrPacket empty{1, 2, &byte, 0, nullptr, nullptr};
    // A non-null marker that no refused or failing call may overwrite.
    QvrPacket* out = reinterpret_cast<QvrPacket*>(0x1);
    EXPECT_EQ(QvrPacketDuplicate(&out, &empty), QVR_INVALID_ARG);
    // Null data with a length of 4 is refused as well.
    QvrPacket noData{1, 2, nullptr, 4, nullptr, nullptr};
    EXPECT_EQ(QvrPacketDuplicate(&out, &noData), QVR_INVALID_ARG);
    EXPECT_EQ(QvrPacketDuplicate(nullptr, &empty), QVR_INVALID_ARG);
    EXPECT_EQ(QvrPacketDuplicate(&out, nullptr), QVR_INVALID_ARG);
    EXPECT_EQ(QvrDeletePacket(nullptr), QVR_INVALID_ARG);

    QvrPacket bare{1, 2, &byte, 1, nullptr, nullptr}; // no chain at all
    // Makes the next copy fail; out keeps its marker, and the attempt after it succeeds.
    quarvel::testing::failPacketCopies(1);
    EXPECT_EQ(QvrPacketDuplicate(&out, &bare), QVR_NO_MEMORY);
    EXPECT_EQ(out, reinterpret_cast<QvrPacket*>(0x1));
    ASSERT_EQ(QvrPacketDuplicate(&out, &bare), QVR_OK);
    // A packet with no header chain copies to a record whose head and tail are both null, with its
    // one data byte intact.
    EXPECT_EQ(out->head, nullptr);
    EXPECT_EQ(out->tail, nullptr);
    EXPECT_EQ(out->data[0], 1);
    EXPECT_EQ(QvrDeletePacket(out), QVR_OK);
}

TEST(QuarvelFilter, FailedExpressionKeepsThePreviousFilter)
{
    FileModule f;
    CallLog log;
    QvrRegisterHandler(f.module, logging<'a', 0>, &log);
    EXPECT_EQ(QvrSetFilter(f.module, "tcp"), QVR_OK);
    // A malformed expression is refused and "tcp" stays in force, so of the default UDP, TCP, UDP
    // file only the TCP frame reaches the handler; a null expression is an argument error, not a
    // refusal.
    EXPECT_EQ(QvrSetFilter(f.module, "tcp and ((("), QVR_REFUSED);
    EXPECT_EQ(QvrSetFilter(f.module, nullptr), QVR_INVALID_ARG);
    QvrStartDispatchOfflinePacket(f.module);
    EXPECT_EQ(log.calls, (std::vector<std::string>{L('a', kTcpFrame)}));
}

// Reads a capture file back through libpcap rather than through the module, so the dump writer is
// checked on its own; if the open fails, it records a test failure and returns no records.
std::vector<std::pair<pcap_pkthdr, Bytes>> readRecords(const std::string& path)
{
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(path.c_str(), errbuf);
    EXPECT_NE(p, nullptr) << errbuf;
    std::vector<std::pair<pcap_pkthdr, Bytes>> records;
    if (!p)
        return records;
    pcap_pkthdr* h;
    const u_char* data;
    // pcap_next_ex returns 1 for each record read, and end of file or an error stops the loop;
    // each record keeps caplen bytes.
    while (pcap_next_ex(p, &h, &data) == 1)
        records.push_back({*h, Bytes(data, data + h->caplen)});
    pcap_close(p);
    return records;
}

TEST(QuarvelDumpFile, WritesRecordsWithTheirTimeAndLength)
{
    FileModule f;
    TempPath first, second;
    uint8_t bytes[60];
    for (int i = 0; i < 60; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    QvrPacket packet{1700000000, 123456, bytes, 60, nullptr, nullptr};

    // Writing or closing with no dump file open is refused.
    EXPECT_EQ(QvrWriteDumpFile(f.module, &packet), QVR_REFUSED); // nothing open yet
    EXPECT_EQ(QvrCloseDumpFile(f.module), QVR_REFUSED);
    ASSERT_EQ(QvrOpenDumpFile(f.module, first.c_str()), QVR_OK);
    EXPECT_EQ(QvrWriteDumpFile(f.module, &packet), QVR_OK);
    // The first file therefore keeps one record and the second gets the next two.
    ASSERT_EQ(QvrOpenDumpFile(f.module, second.c_str()), QVR_OK); // closes the first file
    // The second file's records carry one second more, which the last check reads back.
    packet.ts_sec += 1;
    EXPECT_EQ(QvrWriteDumpFile(f.module, &packet), QVR_OK);
    EXPECT_EQ(QvrWriteDumpFile(f.module, &packet), QVR_OK);
    EXPECT_EQ(QvrCloseDumpFile(f.module), QVR_OK);
    // An unwritable path is refused; no file is open at this point.
    EXPECT_EQ(QvrOpenDumpFile(f.module, "/nonexistent-dir/x.pcap"), QVR_REFUSED);

    const auto a = readRecords(first.str());
    const auto b = readRecords(second.str());
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 2u);
    // Both the captured and the original length equal the packet's 60 bytes, and seconds and
    // microseconds are kept as given.
    EXPECT_EQ(a[0].first.caplen, 60u);
    EXPECT_EQ(a[0].first.len, 60u);
    EXPECT_EQ(a[0].first.ts.tv_sec, 1700000000);
    EXPECT_EQ(a[0].first.ts.tv_usec, 123456);
    EXPECT_EQ(a[0].second, Bytes(bytes, bytes + 60));
    EXPECT_EQ(b[1].first.ts.tv_sec, 1700000001);
}

TEST(QuarvelAuth, OnlyPasswordRecordsAreBuilt)
{
    // Marker: a non-password type answers QVR_OK without touching the out pointer.
    pcap_rmtauth* auth = reinterpret_cast<pcap_rmtauth*>(0x1);
    EXPECT_EQ(QvrCreateAuthInfo(0, "u", "p", &auth), QVR_OK);
    EXPECT_EQ(auth, reinterpret_cast<pcap_rmtauth*>(0x1));
    std::string user = "operator", password = "secret";
    ASSERT_EQ(QvrCreateAuthInfo(RPCAP_RMTAUTH_PWD, user.c_str(), password.c_str(), &auth), QVR_OK);
    // Changing the caller's strings after creation does not reach the record, so it holds its own
    // copies.
    user[0] = password[0] = 'X'; // the record keeps its own copies
    EXPECT_EQ(auth->type, RPCAP_RMTAUTH_PWD);
    EXPECT_STREQ(auth->username, "operator");
    EXPECT_STREQ(auth->password, "secret");
    EXPECT_EQ(QvrDeleteAuthInfo(auth), QVR_OK);
    // A null user name is refused; deleting a null record also answers QVR_REFUSED rather than
    // QVR_INVALID_ARG.
    EXPECT_EQ(QvrCreateAuthInfo(RPCAP_RMTAUTH_PWD, nullptr, "p", &auth), QVR_REFUSED);
    EXPECT_EQ(QvrDeleteAuthInfo(nullptr), QVR_REFUSED);
}

TEST(QuarvelBadInput, EveryEntryAnswersWithItsStatus)
{
    Quarvel* m = nullptr;
    int32_t value = 0;
    uint8_t byte = 0;
    // Each entry point given a null module or list pointer answers QVR_INVALID_ARG.
    EXPECT_EQ(QvrCreateQuarvel(nullptr, 0, nullptr, &m), QVR_INVALID_ARG);
    EXPECT_EQ(QvrDeleteQuarvel(nullptr), QVR_INVALID_ARG);
    EXPECT_EQ(QvrRegisterHandler(nullptr, logging<'a', 0>, nullptr), QVR_INVALID_ARG);
    EXPECT_EQ(QvrUnregisterHandler(nullptr, logging<'a', 0>), QVR_INVALID_ARG);
    EXPECT_EQ(QvrCleanHandler(nullptr), QVR_INVALID_ARG);
    EXPECT_EQ(QvrStartDispatch(nullptr), QVR_INVALID_ARG);
    EXPECT_EQ(QvrStopDispatch(nullptr), QVR_INVALID_ARG);
    EXPECT_EQ(QvrStartDispatchOfflinePacket(nullptr), QVR_INVALID_ARG);
    EXPECT_EQ(QvrSetFilter(nullptr, "udp"), QVR_INVALID_ARG);
    EXPECT_EQ(QvrSendPacket(nullptr, &byte, 1), QVR_INVALID_ARG);
    EXPECT_EQ(QvrGetLinkType(nullptr, &value), QVR_INVALID_ARG);
    EXPECT_EQ(QvrGetPacketMissCount(nullptr, &value), QVR_INVALID_ARG);
    EXPECT_EQ(QvrOpenDumpFile(nullptr, "/tmp/x"), QVR_INVALID_ARG);
    EXPECT_EQ(QvrWriteDumpFile(nullptr, nullptr), QVR_INVALID_ARG);
    EXPECT_EQ(QvrCloseDumpFile(nullptr), QVR_INVALID_ARG);
    EXPECT_EQ(QvrGetAllNIC(nullptr), QVR_INVALID_ARG);
    EXPECT_EQ(QvrFreeAllNIC(nullptr), QVR_INVALID_ARG);
    EXPECT_EQ(QvrGetRemoteAllNIC(nullptr, "2002", nullptr, nullptr), QVR_INVALID_ARG);

    // With a valid module, null pointers and a zero length are argument errors too.
    FileModule f;
    EXPECT_EQ(QvrRegisterHandler(f.module, nullptr, nullptr), QVR_INVALID_ARG);
    EXPECT_EQ(QvrSendPacket(f.module, nullptr, 1), QVR_INVALID_ARG);
    EXPECT_EQ(QvrSendPacket(f.module, &byte, 0), QVR_INVALID_ARG);
    EXPECT_EQ(QvrGetLinkType(f.module, nullptr), QVR_INVALID_ARG);
    EXPECT_EQ(QvrGetPacketMissCount(f.module, nullptr), QVR_INVALID_ARG);
    EXPECT_EQ(QvrOpenDumpFile(f.module, nullptr), QVR_INVALID_ARG);
    EXPECT_EQ(QvrWriteDumpFile(f.module, nullptr), QVR_INVALID_ARG);
    // A well-formed send on a module that reads a file is refused.
    EXPECT_EQ(QvrSendPacket(f.module, kUdpFrame.data(), static_cast<uint32_t>(kUdpFrame.size())), QVR_REFUSED);
    // The file module reports link type 1 and no missed packets.
    EXPECT_EQ(QvrGetLinkType(f.module, &value), QVR_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(QvrGetPacketMissCount(f.module, &value), QVR_OK);
    EXPECT_EQ(value, 0);
}

TEST(QuarvelBadInput, CaptureFilesThatCannotBeReadWhole)
{
    Quarvel* m = nullptr;
    // Neither a missing file nor an unknown interface name yields a module, and m stays null.
    EXPECT_EQ(QvrCreateQuarvel("file:///nonexistent/none.pcap", 0, nullptr, &m), QVR_REFUSED);
    EXPECT_EQ(QvrCreateQuarvel("no-such-interface0", 0, nullptr, &m), QVR_REFUSED);
    EXPECT_EQ(m, nullptr);

    TempPath text;
    std::ofstream(text.str()) << "this is not a capture file, just some text\n";
    // A text file, like the six-byte file below, fails at creation rather than at dispatch.
    EXPECT_EQ(QvrCreateQuarvel(text.source().c_str(), 0, nullptr, &m), QVR_REFUSED);

    TempPath headerOnly;
    std::ofstream(headerOnly.str(), std::ios::binary).write("\xd4\xc3\xb2\xa1\x02\x00", 6);
    EXPECT_EQ(QvrCreateQuarvel(headerOnly.source().c_str(), 0, nullptr, &m), QVR_REFUSED);

    // Two whole records, then one cut off in its frame: the whole ones arrive, and the read
    // says that it could not go on.
    TempPath truncated;
    {
        CaptureFileWriter writer(truncated.str());
        writer.add(kUdpFrame);
        writer.add(kTcpFrame);
        // The record header's two length fields claim 100 bytes but only 30 follow, so the file
        // ends inside that frame.
        const uint32_t header[4] = {1, 2, 100, 100};
        writer.raw(Bytes(reinterpret_cast<const uint8_t*>(header), reinterpret_cast<const uint8_t*>(header) + 16));
        writer.raw(filler(30));
    }
    // Creation succeeds because the file opens; the cut-off record is met only during the read.
    ASSERT_EQ(QvrCreateQuarvel(truncated.source().c_str(), 0, nullptr, &m), QVR_OK);
    CallLog log;
    QvrRegisterHandler(m, logging<'a', 0>, &log);
    // The read delivers the two whole records and then answers QVR_REFUSED.
    EXPECT_EQ(QvrStartDispatchOfflinePacket(m), QVR_REFUSED);
    EXPECT_EQ(log.calls, (std::vector<std::string>{L('a', kUdpFrame), L('a', kTcpFrame)}));
    QvrDeleteQuarvel(m);

    // A record length beyond any sane size ends the read the same way; the record behind
    // it is never reached.
    TempPath insane;
    {
        CaptureFileWriter writer(insane.str());
        writer.add(kUdpFrame);
        // Both length fields carry this value while only 64 filler bytes follow; the read stops at
        // this record, so the TCP record written after the filler is never delivered.
        const uint32_t header[4] = {1, 2, 0x7ffffff0u, 0x7ffffff0u};
        writer.raw(Bytes(reinterpret_cast<const uint8_t*>(header), reinterpret_cast<const uint8_t*>(header) + 16));
        writer.raw(filler(64));
        writer.add(kTcpFrame);
    }
    ASSERT_EQ(QvrCreateQuarvel(insane.source().c_str(), 0, nullptr, &m), QVR_OK);
    CallLog insaneLog;
    QvrRegisterHandler(m, logging<'a', 0>, &insaneLog);
    EXPECT_EQ(QvrStartDispatchOfflinePacket(m), QVR_REFUSED);
    EXPECT_EQ(insaneLog.calls, (std::vector<std::string>{L('a', kUdpFrame)}));
    QvrDeleteQuarvel(m);

    // A file that ends right after a whole record is read whole.
    TempPath whole;
    {
        CaptureFileWriter writer(whole.str());
        writer.add(kUdpFrame);
    }
    ASSERT_EQ(QvrCreateQuarvel(whole.source().c_str(), 0, nullptr, &m), QVR_OK);
    // A file ending on a record boundary counts as a complete read and answers QVR_OK.
    EXPECT_EQ(QvrStartDispatchOfflinePacket(m), QVR_OK);
    QvrDeleteQuarvel(m);
}

} // namespace
