// corvane-gencap's call endings, digits and RTCP, read back by tshark: the message sequence
// of every ending, RFC 4733 events and SIP INFO digits, and RTCP reports whose figures are
// those of the RTP packets in the same capture. Without these options the generator writes
// the very bytes it always wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture_file.h"

using namespace testsupport;

namespace {

struct Output {
    int status = -1;
    std::string text;
};

Output run(const std::string& command)
{
    Output out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.text.append(buffer, n);
    const int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

Output gencap(const std::string& output, const std::string& args)
{
    return run(std::string(GENCAP_PATH) + " " + quoted(output) + " " + args + " 2>/dev/null");
}

uint64_t reportedPackets(const Output& out)
{
    const size_t at = out.text.rfind(": ");
    return at == std::string::npos ? 0 : std::stoull(out.text.substr(at + 2));
}

using Row = std::vector<std::string>;

std::vector<std::string> split(const std::string& s, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (!s.empty() && s.back() == separator)
        parts.push_back({});
    return parts;
}

// tshark's fields of the packets that match `filter`, one row per packet.
std::vector<Row> fields(const std::string& file, const std::string& filter, const std::vector<std::string>& names)
{
    std::string command = "tshark -r " + quoted(file) + " -o rtcp.show_roundtrip_calculation:TRUE -T fields -E separator='|'";
    if (!filter.empty())
        command += " -Y " + quoted(filter);
    for (const std::string& n : names)
        command += " -e " + n;
    const Output out = run(command + " 2>/dev/null");
    EXPECT_EQ(out.status, 0) << command;
    std::vector<Row> rows;
    for (const std::string& line : split(out.text, '\n')) {
        if (line.empty())
            continue;
        Row row = split(line, '|');
        row.resize(names.size());
        rows.push_back(row);
    }
    return rows;
}

uint64_t number(const std::string& s) { return s.empty() ? 0 : std::stoull(s, nullptr, 0); }

// "1718870400.512345000" in microseconds, without a detour through floating point.
uint64_t epochMicros(const std::string& s)
{
    const size_t dot = s.find('.');
    const uint64_t seconds = std::stoull(s.substr(0, dot));
    std::string fraction = dot == std::string::npos ? "" : s.substr(dot + 1);
    fraction.resize(6, '0');
    return seconds * 1'000'000 + std::stoull(fraction);
}

uint64_t fnv1a(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    uint64_t h = 0xcbf29ce484222325ull;
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
        h ^= static_cast<uint8_t>(*it);
        h *= 0x100000001b3ull;
    }
    return h;
}

uint64_t frameCount(const std::string& file) { return fields(file, "", {"frame.number"}).size(); }

// ---------------------------------------------------------------------------------------

struct KnownBytes {
    const char* args;
    uint64_t hash;
};

TEST(GencapCalls, WithoutTheNewOptionsTheBytesStayAsTheyWere)
{
    // Hashes of these captures as the generator wrote them before it knew endings, digits
    // and RTCP: tests and benchmarks elsewhere depend on them.
    const KnownBytes cases[] = {
        {"--calls 6 --duration 2 --seed 5", 0xf767d90380fff108ull},
        {"--calls 12 --seed 7 --proxies", 0xc4d8e2a676a00d1eull},
        {"--calls 10 --seed 9 --real-audio", 0xb53729068d43a02full},
        {"--calls 6 --seed 3 --loss 5 --jitter 30 --duplicate 2 --reorder 3", 0x5883d3232e127c6aull},
    };
    for (const KnownBytes& c : cases) {
        TempPath file;
        ASSERT_EQ(gencap(file.str(), c.args).status, 0) << c.args;
        EXPECT_EQ(fnv1a(file.str()), c.hash) << c.args;
    }
}

// The messages of one call as tshark reads them: a request by its method, a response by
// status and the method of its CSeq; a BYE with the Q.850 Reason as "BYE+Q850".
std::map<std::string, std::vector<std::string>> sequencesByCall(const std::string& file,
                                                                 std::vector<std::string>& order)
{
    std::map<std::string, std::vector<std::string>> calls;
    for (const Row& r : fields(file, "sip", {"sip.Call-ID", "sip.Method", "sip.Status-Code", "sip.CSeq.method",
                                             "sip.Reason"})) {
        if (!calls.count(r[0]))
            order.push_back(r[0]);
        std::string token = !r[1].empty() ? r[1] : r[2] + "/" + r[3];
        if (!r[4].empty())
            token += r[4] == "Q.850;cause=16;text=\"Normal call clearing\"" ? "+Q850" : "+" + r[4];
        calls[r[0]].push_back(token);
    }
    return calls;
}

TEST(GencapCalls, EveryEndingHasItsMessageSequence)
{
    const std::map<std::string, std::vector<std::string>> endings = {
        {"answered", {"INVITE", "100/INVITE", "180/INVITE", "200/INVITE", "ACK", "BYE", "200/BYE"}},
        {"answered, Q.850 BYE", {"INVITE", "100/INVITE", "180/INVITE", "200/INVITE", "ACK", "BYE+Q850", "200/BYE"}},
        {"busy", {"INVITE", "100/INVITE", "180/INVITE", "486/INVITE", "ACK"}},
        {"cancelled",
         {"INVITE", "100/INVITE", "180/INVITE", "CANCEL", "200/CANCEL", "487/INVITE", "ACK"}},
        {"unanswered", {"INVITE", "100/INVITE", "180/INVITE"}},
        {"timed out", {"INVITE", "100/INVITE", "180/INVITE", "408/INVITE", "ACK"}},
    };
    // The plan is the same with and without proxies; only the signalling's path differs.
    for (const char* args : {"--calls 14 --seed 5 --endings --duration 1",
                             "--calls 14 --seed 5 --endings --duration 1 --proxies"}) {
        SCOPED_TRACE(args);
        TempPath file;
        const Output out = gencap(file.str(), args);
        ASSERT_EQ(out.status, 0);
        EXPECT_EQ(frameCount(file.str()), reportedPackets(out));
        std::vector<std::string> order;
        const auto calls = sequencesByCall(file.str(), order);
        EXPECT_EQ(calls.size(), 14u);
        std::map<std::string, int> seen;
        for (const std::string& id : order) {
            std::string kind;
            for (const auto& [name, sequence] : endings)
                if (calls.at(id) == sequence)
                    kind = name;
            EXPECT_FALSE(kind.empty()) << id;
            ++seen[kind];
        }
        for (const auto& [name, sequence] : endings)
            EXPECT_GT(seen[name], 0) << name;
        // Media flows in answered calls only: two audio streams each, video beside some.
        std::set<std::string> audio;
        for (const Row& r : fields(file.str(), "rtp and rtp.p_type != 34", {"rtp.ssrc", "udp.srcport"}))
            audio.insert(r[0] + " " + r[1]);
        EXPECT_EQ(audio.size(), 2u * static_cast<size_t>(seen["answered"] + seen["answered, Q.850 BYE"]));
    }
}

TEST(GencapCalls, DigitsTravelAsTelephoneEventsOrSipInfo)
{
    for (const char* args : {"--calls 8 --seed 4 --dtmf --duration 4", "--calls 8 --seed 4 --dtmf --duration 4 --proxies"}) {
        SCOPED_TRACE(args);
        TempPath file;
        const Output out = gencap(file.str(), args);
        ASSERT_EQ(out.status, 0);
        EXPECT_EQ(frameCount(file.str()), reportedPackets(out));

        // Every RTP packet of the audio streams, in capture order.
        struct Packet {
            uint64_t time, sequence, timestamp;
            int payloadType;
            bool marker;
            std::string event, end, duration;
        };
        std::map<std::string, std::vector<Packet>> streams;
        // Streams by SSRC and ports: two calls may draw the same SSRC.
        for (const Row& r : fields(file.str(), "rtp and rtp.p_type != 34",
                                   {"rtp.ssrc", "frame.time_epoch", "rtp.seq", "rtp.timestamp", "rtp.p_type",
                                    "rtp.marker", "rtpevent.event_id", "rtpevent.end_of_event", "rtpevent.duration",
                                    "udp.srcport", "udp.dstport"}))
            streams[r[0] + " " + r[9] + ">" + r[10]].push_back({epochMicros(r[1]), number(r[2]), number(r[3]), static_cast<int>(number(r[4])),
                                     r[5] == "1" || r[5] == "True", r[6], r[7], r[8]});
        int events = 0, streamsWithEvents = 0;
        for (const auto& [ssrc, packets] : streams) {
            bool any = false;
            for (size_t i = 0; i < packets.size(); ++i) {
                // One sequence space: the events take their numbers from the audio's.
                if (i > 0) {
                    EXPECT_EQ(packets[i].sequence, (packets[i - 1].sequence + 1) & 0xFFFF) << ssrc;
                }
                if (packets[i].payloadType != 101)
                    continue;
                // An event: its packets in a row (the audio pauses), 50 ms apart, with one
                // timestamp, the marker on the first, growing durations and three ends.
                size_t j = i;
                while (j < packets.size() && packets[j].payloadType == 101 && packets[j].timestamp == packets[i].timestamp)
                    ++j;
                const size_t n = j - i;
                ASSERT_GE(n, 4u) << ssrc;
                ++events;
                any = true;
                for (size_t k = i; k < j; ++k) {
                    EXPECT_EQ(packets[k].marker, k == i);
                    EXPECT_EQ(packets[k].event, packets[i].event);
                    const bool end = k + 3 >= j;
                    EXPECT_EQ(packets[k].end, end ? "1" : "0") << ssrc << " " << k;
                    const uint64_t duration = number(packets[k].duration);
                    EXPECT_EQ(duration, 400 * std::min<uint64_t>(k - i + 1, n - 2));
                    if (k > i) {
                        const uint64_t gap = packets[k].time - packets[k - 1].time;
                        EXPECT_GE(gap, 48'500u);
                        EXPECT_LE(gap, 51'500u);
                    }
                }
                EXPECT_LE(number(packets[i].event), 11u);
                // The audio goes on after the event, its clock past the event's end.
                if (j < packets.size()) {
                    EXPECT_GT(packets[j].timestamp, packets[i].timestamp + number(packets[j - 1].duration));
                }
                i = j - 1;
            }
            streamsWithEvents += any;
        }
        EXPECT_GE(events, 4);
        EXPECT_GE(streamsWithEvents, 2);

        // INFO digits: each request answered 200, bodies of both kinds, CSeq counting on.
        const auto infos = fields(file.str(), "sip.Method == \"INFO\"",
                                  {"sip.Call-ID", "sip.CSeq.seq", "sip.Content-Type", "udp.payload"});
        std::set<std::string> types;
        for (const Row& r : infos) {
            types.insert(r[2]);
            std::string payload;
            for (size_t k = 0; k + 1 < r[3].size(); k += 2)
                payload += static_cast<char>(std::stoi(r[3].substr(k, 2), nullptr, 16));
            const std::string body = payload.substr(payload.find("\r\n\r\n") + 4);
            if (r[2] == "application/dtmf-relay") {
                ASSERT_EQ(body.size(), std::string("Signal=5\r\nDuration=160\r\n").size()) << body;
                EXPECT_EQ(body.substr(0, 7), "Signal=");
                EXPECT_NE(std::string("0123456789*#").find(body[7]), std::string::npos);
                EXPECT_EQ(body.substr(8), "\r\nDuration=160\r\n");
            } else {
                EXPECT_EQ(r[2], "application/dtmf");
                ASSERT_EQ(body.size(), 1u);
                EXPECT_NE(std::string("0123456789*#").find(body[0]), std::string::npos);
            }
        }
        EXPECT_EQ(types, (std::set<std::string>{"application/dtmf", "application/dtmf-relay"}));
        const auto oks = fields(file.str(), "sip.Status-Code == 200 and sip.CSeq.method == \"INFO\"",
                                {"sip.Call-ID", "sip.CSeq.seq"});
        EXPECT_EQ(oks.size(), infos.size());
        std::vector<std::string> order;
        const auto calls = sequencesByCall(file.str(), order);
        for (const auto& [id, sequence] : calls) {
            size_t info = 0;
            for (const std::string& token : sequence)
                info += token == "INFO";
            if (!info)
                continue;
            // INFO, 200 in turn between the ACK and the BYE.
            const auto ack = std::find(sequence.begin(), sequence.end(), "ACK");
            ASSERT_NE(ack, sequence.end());
            for (size_t k = 0; k < info; ++k) {
                EXPECT_EQ(*(ack + 1 + 2 * static_cast<long>(k)), "INFO");
                EXPECT_EQ(*(ack + 2 + 2 * static_cast<long>(k)), "200/INFO");
            }
            EXPECT_EQ(*(ack + 1 + 2 * static_cast<long>(info)), "BYE");
        }
    }
}

struct RtcpCase {
    const char* args;
    bool lossy;
    bool attribute; // a call names its RTCP ports with a=rtcp
};

TEST(GencapCalls, RtcpReportsWhatTheCaptureHolds)
{
    const RtcpCase cases[] = {
        {"--calls 6 --seed 5 --rtcp --duration 12", false, true},
        {"--calls 6 --seed 5 --rtcp --duration 12 --loss 5 --jitter 10", true, true},
        {"--calls 10 --seed 4 --rtcp --dtmf --endings --proxies --duration 6", false, true},
    };
    for (const RtcpCase& c : cases) {
        SCOPED_TRACE(c.args);
        TempPath file;
        const Output out = gencap(file.str(), c.args);
        ASSERT_EQ(out.status, 0);
        EXPECT_EQ(frameCount(file.str()), reportedPackets(out));

        // RTP and RTCP in one pass, in capture order.
        const auto rows = fields(file.str(), "rtp or rtcp",
                                 {"frame.time_epoch", "rtp.ssrc", "rtp.seq", "rtp.timestamp", "rtp.p_type", "udp.length",
                                  "rtcp.pt", "rtcp.senderssrc", "rtcp.timestamp.ntp.msw", "rtcp.timestamp.ntp.lsw",
                                  "rtcp.sender.packetcount", "rtcp.sender.octetcount", "rtcp.ssrc.identifier",
                                  "rtcp.ssrc.fraction", "rtcp.ssrc.cum_nr", "rtcp.ssrc.ext_high", "rtcp.ssrc.jitter",
                                  "rtcp.ssrc.lsr", "rtcp.roundtrip-delay", "rtcp.sdes.text", "udp.srcport",
                                  "udp.dstport", "ip.src", "ipv6.src", "ip.dst", "ipv6.dst"});
        struct Received {
            bool any = false;
            uint64_t base = 0, maxSeq = 0, cycles = 0, received = 0;
            uint64_t sentPackets = 0, sentOctets = 0;
            bool haveTransit = false;
            uint32_t lastTransit = 0;
            double jitter = 0;
        };
        // Streams by SSRC and sending address: two calls may draw the same SSRC.
        std::map<std::string, Received> bySsrc;
        std::map<std::string, uint64_t> lastSr;            // per RTCP sender (address, port): middle of its last NTP
        std::map<std::string, std::set<uint64_t>> allSrs;  // and of all its SRs so far
        std::map<std::string, std::pair<int64_t, int64_t>> prior; // per reporter: expected, received
        std::map<std::string, std::vector<int64_t>> roundTrips; // per direction of the RTCP flow
        std::set<uint64_t> reportPorts;
        size_t reports = 0, withLsr = 0, latest = 0;
        for (const Row& r : rows) {
            const uint64_t time = epochMicros(r[0]);
            const std::string source = r[22] + r[23], destination = r[24] + r[25];
            if (!r[1].empty()) {
                Received& s = bySsrc[r[1] + "@" + source];
                const uint64_t seq = number(r[2]);
                ++s.sentPackets;
                s.sentOctets += number(r[5]) - 8 - 12;
                if (!s.any) {
                    s.any = true;
                    s.base = s.maxSeq = seq;
                } else if (((seq - s.maxSeq) & 0xFFFF) < 0x8000) {
                    if (seq < s.maxSeq)
                        s.cycles += 0x10000;
                    s.maxSeq = seq;
                }
                ++s.received;
                if (number(r[4]) != 101) {
                    const uint32_t transit = static_cast<uint32_t>(time / 125) - static_cast<uint32_t>(number(r[3]));
                    if (s.haveTransit)
                        s.jitter += (std::abs(static_cast<double>(static_cast<int32_t>(transit - s.lastTransit))) - s.jitter) / 16;
                    s.haveTransit = true;
                    s.lastTransit = transit;
                }
                continue;
            }
            ++reports;
            EXPECT_EQ(r[6], "200,202");
            const std::string sender = r[7] + "@" + source;
            ASSERT_TRUE(bySsrc.count(sender)) << "a report before its stream";
            // The sender's NTP time is the capture time.
            EXPECT_EQ(number(r[8]) - 2'208'988'800ull, time / 1'000'000);
            EXPECT_NEAR(static_cast<double>(number(r[9])) * 1e6 / 4294967296.0, static_cast<double>(time % 1'000'000), 1.0);
            const Received& own = bySsrc[sender];
            if (c.lossy) {
                EXPECT_GE(number(r[10]), own.sentPackets);
            } else {
                EXPECT_EQ(number(r[10]), own.sentPackets);
                EXPECT_EQ(number(r[11]), own.sentOctets);
            }
            EXPECT_NE(r[19].find('@'), std::string::npos) << r[19];
            reportPorts.insert(number(r[20]));
            // The report block's SSRC, then the CNAME chunk's (the sender's).
            const std::vector<std::string> identifiers = split(r[12], ',');
            ASSERT_EQ(identifiers.size(), 2u) << r[12];
            EXPECT_EQ(identifiers[1], r[7]);
            const std::string about = identifiers[0] + "@" + destination;
            ASSERT_TRUE(bySsrc.count(about));
            const Received& heard = bySsrc[about];
            const int64_t expected = static_cast<int64_t>(heard.cycles + heard.maxSeq - heard.base + 1);
            const int64_t lost = expected - static_cast<int64_t>(heard.received);
            EXPECT_EQ(static_cast<int64_t>(number(r[14])), lost);
            EXPECT_EQ(number(r[15]), heard.cycles + heard.maxSeq);
            auto& [expectedPrior, receivedPrior] = prior[sender];
            const int64_t expectedInterval = expected - expectedPrior;
            const int64_t lostInterval = expectedInterval - (static_cast<int64_t>(heard.received) - receivedPrior);
            expectedPrior = expected;
            receivedPrior = static_cast<int64_t>(heard.received);
            const uint64_t fraction = expectedInterval <= 0 || lostInterval <= 0 ? 0 : (lostInterval << 8) / expectedInterval;
            EXPECT_EQ(number(r[13]), fraction);
            if (!c.lossy) {
                EXPECT_EQ(number(r[13]), 0u);
            }
            EXPECT_NEAR(static_cast<double>(number(r[16])), heard.jitter, 1.0);
            // LSR names an SR the other side sent; tshark works out the delay when it is
            // the latest one it saw from there.
            const std::string self = source + ":" + r[20], peer = destination + ":" + r[21];
            const uint64_t lsr = number(r[17]);
            if (lsr != 0) {
                ++withLsr;
                EXPECT_TRUE(allSrs[peer].count(lsr)) << "an LSR that names no SR";
                if (lastSr[peer] == lsr) {
                    ++latest;
                    ASSERT_FALSE(r[18].empty()) << "no roundtrip where the LSR names the latest SR";
                    roundTrips[self + ">" + peer].push_back(std::stoll(r[18]));
                }
            } else {
                EXPECT_TRUE(r[18].empty());
            }
            const uint64_t middle = (number(r[8]) & 0xFFFF) << 16 | number(r[9]) >> 16;
            lastSr[self] = middle;
            allSrs[self].insert(middle);
        }
        EXPECT_GT(reports, 10u);
        EXPECT_GT(withLsr, reports / 3);
        EXPECT_GT(latest, withLsr / 2);
        // Each call has one network delay, 5 to 60 ms, in every report of both directions.
        for (const auto& [flow, delays] : roundTrips) {
            for (int64_t d : delays) {
                EXPECT_GE(d, 4) << flow;
                EXPECT_LE(d, 61) << flow;
                EXPECT_LE(std::abs(d - delays.front()), 1) << flow;
            }
        }
        if (c.lossy) {
            uint64_t lossyReports = 0;
            for (const Row& r : rows)
                lossyReports += r[1].empty() && number(r[13]) > 0;
            EXPECT_GT(lossyReports, 0u);
        }
        // a=rtcp moves the reports of that call to the ports it names.
        std::set<uint64_t> named;
        for (const Row& r : fields(file.str(), "sdp.media_attr contains \"rtcp:\"", {"sdp.media_attr"}))
            for (const std::string& attribute : split(r[0], ','))
                if (attribute.rfind("rtcp:", 0) == 0)
                    named.insert(number(attribute.substr(5)));
        EXPECT_EQ(!named.empty(), c.attribute);
        for (uint64_t port : named) {
            EXPECT_TRUE(reportPorts.count(port)) << port;
        }
    }
}

} // namespace
