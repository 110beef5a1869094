// Saving one call from the command line, against independent readings of the same file:
//   --save-call        tshark reads back exactly the call's SIP messages (by Call-ID) and the
//                      RTP of its streams, in capture order, and nothing but RTCP beside them;
//   --save-call-audio  the stereo WAV's left channel is the caller's stream as --save-audio
//                      writes it alone, the right channel the callee's, each placed by its
//                      first packet's capture time as tshark reads it;
// and the refusals (an unknown Call-ID, an unreadable file, missing arguments).
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_command.h"

using testsupport::RunCommand;

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

struct Outcome {
    int code = -1;
    std::string out;
};
Outcome Analyzer(const std::string& args)
{
    Outcome run;
    const std::string marker = "\n#exit:";
    run.out = RunCommand(std::string(ANALYZER_PROGRAM) + " " + args + " 2>&1; echo '" + marker.substr(1) + "'$?");
    const size_t at = run.out.rfind("#exit:");
    if (at != std::string::npos) {
        run.code = std::stoi(run.out.substr(at + 6));
        run.out.erase(at);
    }
    return run;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// "address:port" or "[v6]:port" into tshark's filter on the destination.
std::string DestinationFilter(const std::string& endpoint)
{
    const size_t colon = endpoint.rfind(':');
    std::string address = endpoint.substr(0, colon);
    const std::string port = endpoint.substr(colon + 1);
    const bool v6 = address.front() == '[';
    if (v6)
        address = address.substr(1, address.size() - 2);
    return std::string("(") + (v6 ? "ipv6.dst==" : "ip.dst==") + address + " && udp.dstport==" + port + ")";
}

// Microseconds since 1970 of tshark's frame.time_epoch text ("1718870400.500000000").
int64_t EpochUs(const std::string& text)
{
    const size_t dot = text.find('.');
    const int64_t seconds = std::stoll(text.substr(0, dot));
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    fraction.resize(6, '0');
    return seconds * 1000000 + std::stoll(fraction);
}

std::vector<int16_t> WavSamples(const std::string& path, int& channels)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    channels = 0;
    if (bytes.size() < 44 || std::string(bytes.data(), 4) != "RIFF")
        return {};
    channels = static_cast<uint8_t>(bytes[22]) | (static_cast<uint8_t>(bytes[23]) << 8);
    // The data chunk, wherever it is.
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = static_cast<uint8_t>(bytes[at + 4]) | (static_cast<uint8_t>(bytes[at + 5]) << 8) |
                              (static_cast<uint8_t>(bytes[at + 6]) << 16) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 7])) << 24);
        if (std::string(bytes.data() + at, 4) == "data") {
            std::vector<int16_t> samples(std::min<size_t>(size, bytes.size() - at - 8) / 2);
            std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

class SaveOneCall : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir();
        capture = Folder() + "/calls.pcap";
        // Jitter beyond the buffer now and then: late packets become silence in both readings.
        RunCommand(std::string(GENCAP_PROGRAM) + " " + Quote(capture) +
                   " --calls 8 --duration 3 --seed 12 --endings --dtmf --rtcp --jitter 130 --loss 2 >/dev/null");
        const Outcome json = Analyzer("--calls --json " + Quote(capture));
        ASSERT_EQ(json.code, 0) << json.out;
        calls = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).array();
    }
    static void TearDownTestSuite() { delete folder; }

    // Calls with a stream in each direction.
    static std::vector<QJsonObject> TwoWayCalls()
    {
        std::vector<QJsonObject> found;
        for (const QJsonValue& value : calls) {
            const QJsonArray streams = value.toObject()["streams"].toArray();
            bool out = false, back = false;
            for (const QJsonValue& s : streams) {
                out |= s.toObject()["direction"].toString() == "caller->callee";
                back |= s.toObject()["direction"].toString() == "callee->caller";
            }
            if (out && back)
                found.push_back(value.toObject());
        }
        return found;
    }

    static inline QTemporaryDir* folder = nullptr;
    static std::string Folder() { return folder->path().toStdString(); }
    static inline std::string capture;
    static inline QJsonArray calls;
};

TEST_F(SaveOneCall, PacketsAreExactlyTheCallsSignallingMediaAndRtcp)
{
    ASSERT_GE(calls.size(), 6);
    const std::vector<QJsonObject> twoWay = TwoWayCalls();
    ASSERT_GE(twoWay.size(), 2u);
    // A call with media, and one without (cancelled or rejected) when there is one.
    std::vector<QJsonObject> chosen = {twoWay[0], twoWay[1]};
    for (const QJsonValue& value : calls)
        if (value.toObject()["streams"].toArray().isEmpty()) {
            chosen.push_back(value.toObject());
            break;
        }
    for (const QJsonObject& call : chosen) {
        const std::string id = call["callId"].toString().toStdString();
        const std::string saved = Folder() + "/call.pcap";
        const Outcome run = Analyzer("--save-call " + Quote(capture) + " " + Quote(id) + " " + Quote(saved));
        ASSERT_EQ(run.code, 0) << run.out;

        std::string media = "sip.Call-ID==\"" + id + "\"";
        for (const QJsonValue& s : call["streams"].toArray())
            media += " || " + DestinationFilter(s.toObject()["destination"].toString().toStdString());
        const std::string fields = " -T fields -e frame.time_epoch -e ip.src -e ipv6.src -e udp.srcport 2>/dev/null";
        // The original's frames of the call, and the saved file's frames that are SIP or RTP.
        const std::string expected = RunCommand("tshark -r " + Quote(capture) + " -Y '" + media + "'" + fields);
        const std::string savedMedia = RunCommand("tshark -r " + Quote(saved) + " -Y '" + media + "'" + fields);
        EXPECT_FALSE(expected.empty()) << id;
        EXPECT_EQ(savedMedia, expected) << id;
        // Every other saved frame is RTCP, and a call without media has none.
        const std::string others = RunCommand("tshark -r " + Quote(saved) + " -o rtcp.heuristic_rtcp:TRUE -Y '!(" +
                                              media + ") && !rtcp' 2>/dev/null | wc -l");
        EXPECT_EQ(std::stoi(others), 0) << id;
        const std::string rtcp = RunCommand("tshark -r " + Quote(saved) + " -o rtcp.heuristic_rtcp:TRUE -Y '!(" +
                                            media + ") && rtcp' 2>/dev/null | wc -l");
        if (call["streams"].toArray().isEmpty())
            EXPECT_EQ(std::stoi(rtcp), 0) << id;
        else
            EXPECT_GT(std::stoi(rtcp), 0) << id;
    }
}

TEST_F(SaveOneCall, StereoAudioIsBothDirectionsOnOneTimeline)
{
    const std::string mono = Folder() + "/mono";
    std::filesystem::create_directories(mono);
    const Outcome each = Analyzer("--save-audio " + Quote(capture) + " " + Quote(mono));
    ASSERT_EQ(each.code, 0) << each.out;
    int checked = 0;
    for (const QJsonObject& call : TwoWayCalls()) {
        const std::string id = call["callId"].toString().toStdString();
        // Per side: its first audio stream's mono WAV and first packet time (tshark).
        std::vector<int16_t> side[2];
        int64_t first[2] = {0, 0};
        bool found[2] = {false, false};
        for (const QJsonValue& value : call["streams"].toArray()) {
            const QJsonObject s = value.toObject();
            const int at = s["direction"].toString() == "caller->callee" ? 0 : 1;
            const std::string codec = s["codec"].toString().toStdString();
            if (found[at] || (codec != "PCMU" && codec != "PCMA" && codec != "GSM" && codec != "G729"))
                continue;
            std::string destination = s["destination"].toString().toStdString();
            char ssrc[16];
            std::snprintf(ssrc, sizeof ssrc, "%08x", static_cast<uint32_t>(s["ssrc"].toDouble()));
            std::string name = destination;
            for (const char* drop : {"[", "]"})
                for (size_t p; (p = name.find(drop)) != std::string::npos;)
                    name.erase(p, 1);
            name.replace(name.rfind(':'), 1, "_");
            for (char& c : name)
                if (c == ':')
                    c = '_';
            const std::string path = mono + "/" + name + "_" + ssrc + ".wav";
            int channels = 0;
            side[at] = WavSamples(path, channels);
            ASSERT_EQ(channels, 1) << path;
            const std::string time = RunCommand("tshark -r " + Quote(capture) + " -Y '" + DestinationFilter(destination) +
                                                "' -T fields -e frame.time_epoch 2>/dev/null | head -1");
            ASSERT_FALSE(time.empty()) << destination;
            first[at] = EpochUs(time);
            found[at] = true;
        }
        if (!found[0] || !found[1])
            continue;
        const std::string wav = Folder() + "/call.wav";
        const Outcome run = Analyzer("--save-call-audio " + Quote(capture) + " " + Quote(id) + " " + Quote(wav));
        ASSERT_EQ(run.code, 0) << run.out;
        int channels = 0;
        const std::vector<int16_t> stereo = WavSamples(wav, channels);
        ASSERT_EQ(channels, 2);
        const int64_t start = std::min(first[0], first[1]);
        for (int at = 0; at < 2; ++at) {
            const size_t offset = static_cast<size_t>((first[at] - start) * 8000 / 1000000);
            ASSERT_LE(offset + side[at].size(), stereo.size() / 2) << id;
            size_t differing = 0;
            for (size_t i = 0; i < stereo.size() / 2; ++i) {
                const int16_t expected =
                    i >= offset && i - offset < side[at].size() ? side[at][i - offset] : int16_t{0};
                differing += stereo[2 * i + static_cast<size_t>(at)] != expected;
            }
            EXPECT_EQ(differing, 0u) << id << (at == 0 ? " left" : " right");
        }
        ++checked;
    }
    EXPECT_GE(checked, 2);
}

TEST_F(SaveOneCall, RefusalsSayWhyWithCodes)
{
    const struct {
        std::string args;
        int code;
        std::string text;
    } cases[] = {
        {"--save-call " + Quote(capture) + " no-such-call@nowhere " + Quote(Folder() + "/x.pcap"), 1,
         "no call with the Call-ID no-such-call@nowhere"},
        {"--save-call-audio " + Quote(capture) + " no-such-call@nowhere " + Quote(Folder() + "/x.wav"), 1,
         "no call with the Call-ID"},
        {"--save-call /no/such/file.pcap some-id " + Quote(Folder() + "/x.pcap"), 1, "no such file"},
        {"--save-call " + Quote(capture) + " some-id", 2, "--save-call needs FILE CALL-ID OUT"},
        {"--save-call --jitter 10 " + Quote(capture) + " some-id x.pcap", 2, "--jitter goes with"},
    };
    for (const auto& c : cases) {
        const Outcome run = Analyzer(c.args);
        EXPECT_EQ(run.code, c.code) << c.args << "\n" << run.out;
        EXPECT_NE(run.out.find(c.text), std::string::npos) << c.args << "\n" << run.out;
        EXPECT_EQ(Lines(run.out).size(), c.code == 2 ? 2u : 1u) << run.out;
    }
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/x.pcap"));
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/x.wav"));
}

} // namespace
