// corvane-video on real H.263 calls from corvane-gencap --real-video: the pictures it
// lists are FFmpeg's pictures of the encoder's own elementary stream, at the RTP times;
// lost packets damage pictures without harm; garbage and bad arguments give the messages
// and exit codes; the window shows a picture and obeys q and Escape; the same call gives
// the same pictures on every link layer and inside every tunnel the frame decoder knows.
// Plus the payload formats on their own: the generator's RFC 2190 packetizer against
// FFmpeg's RTP muxer, and joining modes A, B, C and RFC 4629 back into the bitstream.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "capture_file.h"
#include "capture_reader.h"
#include "encapsulation_builder.h"
#include "h263_rfc2190.h"
#include "h263_rtp.h"
#include "input_source.h"
#include "picture_decoder.h"

namespace fs = std::filesystem;
using namespace videoengine;

namespace {

// Result of run(): status is the command's exit code, or -1 when the shell did not exit normally;
// out and err hold everything written to standard output and error.
struct Output {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& p)
{
    // Reads the file whole in binary mode; a missing or unreadable file gives an empty string.
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs a shell command in `cwd` and collects its standard output and error.
Output run(const std::string& command, const fs::path& cwd)
{
    // Both streams go to fixed files in cwd, so each run overwrites the previous run's output; the
    // result is read back before returning.
    const fs::path outFile = cwd / "run.out", errFile = cwd / "run.err";
    // The folder and the redirect targets are single-quoted here, but the command reaches the
    // shell as given, so callers quote their own paths with quote().
    const std::string line = "cd '" + cwd.string() + "' && " + command + " >'" + outFile.string() + "' 2>'" +
                             errFile.string() + "'";
    const int status = std::system(line.c_str());
    Output o;
    // A command ended by a signal has no exit code and is reported as -1.
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = slurp(outFile);
    o.err = slurp(errFile);
    return o;
}

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

struct Picture {
    double ms = 0;
    int width = 0, height = 0;
    std::string md5;
};

// The lines of --check: "<index> <ms> <W>x<H> <md5>", then "pictures: <N>".
std::vector<Picture> parseCheck(const std::string& text, long& declared)
{
    // declared stays -1 when no "pictures: " line appears; lines that do not scan as five fields
    // are skipped, and each scanned index must equal the count so far, so the listing has to
    // number pictures from 0 without gaps. For example "0 40.000 176x144 <hash>" gives a picture
    // at 40 ms of 176 by 144.
    std::vector<Picture> pictures;
    declared = -1;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("pictures: ", 0) == 0) {
            // Ten is the length of "pictures: "; std::stol throws if no number follows.
            declared = std::stol(line.substr(10));
            continue;
        }
        unsigned long index;
        Picture p;
        char md5[64] = {0};
        // %63s keeps the hash within the 64-byte buffer with its terminating zero.
        if (std::sscanf(line.c_str(), "%lu %lf %dx%d %63s", &index, &p.ms, &p.width, &p.height, md5) == 5) {
            EXPECT_EQ(index, pictures.size());
            p.md5 = md5;
            pictures.push_back(p);
        }
    }
    return pictures;
}

// FFmpeg's pictures of an elementary H.263 stream: its raw demuxer and h263 decoder.
std::vector<std::string> decodeElementary(const fs::path& es)
{
    // Returns an empty list when the file cannot be opened; the callers assert that it is not
    // empty.
    std::vector<std::string> md5s;
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, es.c_str(), av_find_input_format("h263"), nullptr) < 0)
        return md5s;
    // The stream's codec parameters come from this probe and are copied into the decoder context
    // before it is opened.
    avformat_find_stream_info(ctx, nullptr);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H263);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, ctx->streams[0]->codecpar);
    avcodec_open2(dec, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Hashes every frame the decoder has ready through packedYuv420 and md5Hex; draining after
    // each packet keeps the hashes in output order.
    auto drain = [&]() {
        while (avcodec_receive_frame(dec, frame) == 0) {
            md5s.push_back(md5Hex(packedYuv420(*frame)));
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(ctx, pkt) >= 0) {
        avcodec_send_packet(dec, pkt);
        av_packet_unref(pkt);
        drain();
    }
    // A null packet puts the decoder into draining mode, so the last drain returns the pictures it
    // still held back.
    avcodec_send_packet(dec, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&ctx);
    return md5s;
}

// The framemd5 hashes of the ffmpeg program for the same stream, when it is installed.
std::vector<std::string> ffmpegFrameMd5(const fs::path& es, const fs::path& cwd)
{
    // Called only when the ffmpeg program is installed; without it the output is empty and so is
    // the list.
    std::vector<std::string> md5s;
    const Output o = run("ffmpeg -v error -f h263 -i " + quote(es) + " -f framemd5 -pix_fmt yuv420p -", cwd);
    std::istringstream in(o.out);
    std::string line;
    // framemd5 lines starting with '#' are headers; in the other lines the hash is the last
    // comma-separated field, with its leading spaces removed.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.rfind(',');
        std::string h = line.substr(comma + 1);
        h.erase(0, h.find_first_not_of(' '));
        md5s.push_back(h);
    }
    return md5s;
}

// The link type of the generated captures; the encapsulation suite asserts it, and the hand-made
// captures are written with it.
constexpr uint32_t kLinkEthernet = 1;

// A frame of a capture and, when it carries one, where its UDP datagram lies (as the
// engine's capture reader finds it).
struct Frame {
    // payloadOffset and payloadSize locate the UDP payload inside bytes and, like port (the
    // destination port), mean something only when udp is true.
    uint32_t sec = 0, usec = 0;
    std::vector<uint8_t> bytes;
    bool udp = false;
    size_t payloadOffset = 0, payloadSize = 0;
    uint16_t port = 0;
};

bool readCapture(const fs::path& path, int& link, std::vector<Frame>& frames)
{
    // Each packet's bytes are copied into the Frame, and the payload offset is the distance from
    // the packet's start to the payload pointer the reader reports, so it indexes straight into
    // Frame::bytes.
    return videoengine::readCapture(path.string(), link, [&frames](const QvrPacket& packet) {
        Frame f;
        f.sec = uint32_t(packet.ts_sec);
        f.usec = uint32_t(packet.ts_usec);
        f.bytes.assign(packet.data, packet.data + packet.length);
        UdpDatagram datagram;
        if (udpDatagramOfPacket(packet, datagram)) {
            f.udp = true;
            f.payloadOffset = size_t(datagram.payload - packet.data);
            f.payloadSize = datagram.size;
            f.port = datagram.destinationPort;
        }
        frames.push_back(std::move(f));
    });
}

// Writes the frames in order with their own timestamps; link becomes the capture's link type.
void writeCapture(const fs::path& path, uint32_t link, const std::vector<Frame>& frames)
{
    testsupport::CaptureFileWriter writer(path.string(), link);
    for (const Frame& f : frames)
        writer.add(f.bytes, f.sec, f.usec);
}

// The RTP packet of a frame, when it has one.
bool rtpOf(const Frame& f, RtpPacketView& rtp)
{
    // Frames without a UDP datagram are rejected before any parsing; otherwise the datagram's
    // payload must parse as RTP.
    return f.udp && parseRtpPacket(f.bytes.data() + f.payloadOffset, f.payloadSize, rtp);
}

// A video stream is told apart by its SSRC together with its destination port, the two parts of
// the elementary stream file names.
struct StreamId {
    uint32_t ssrc = 0;
    uint16_t port = 0;
};

// The stream of an elementary stream file "<ssrc>-<port>.h263".
StreamId idOfName(const fs::path& es)
{
    // The part before the dash is the SSRC in hexadecimal and the rest the port in decimal:
    // "0000abcd-5004.h263" gives SSRC 0xabcd and port 5004.
    const std::string stem = es.stem().string();
    const size_t dash = stem.find('-');
    return {uint32_t(std::stoul(stem.substr(0, dash), nullptr, 16)), uint16_t(std::stoul(stem.substr(dash + 1)))};
}

// The packets of one stream, as the RTP page's player writes its stream to a file.
std::vector<Frame> streamFrames(const std::vector<Frame>& frames, StreamId id)
{
    // Keeps the capture order, which the tests rely on when they number pictures by the first
    // appearance of their timestamps.
    std::vector<Frame> out;
    for (const Frame& f : frames) {
        RtpPacketView rtp;
        // All three must match, so a packet with the same SSRC on a different port, or of another
        // payload type, is excluded.
        if (rtpOf(f, rtp) && rtp.payloadType == kPayloadTypeH263 && rtp.ssrc == id.ssrc && f.port == id.port)
            out.push_back(f);
    }
    return out;
}

// An Ethernet/IPv4/UDP frame around `payload`.
Frame udpFrame(const std::vector<uint8_t>& payload, uint32_t usec)
{
    // Addresses, ports and timestamp seconds are fixed and checksums are left zero; only the
    // payload and the microseconds change between frames.
    Frame f;
    std::vector<uint8_t>& b = f.bytes;
    b.assign(14, 0);
    b[12] = 0x08;
    // The IPv4 and UDP length fields are the only computed header values: a 100-byte payload gives
    // 128 and 108.
    const size_t ipLen = 20 + 8 + payload.size();
    const uint8_t ip[20] = {0x45, 0, uint8_t(ipLen >> 8), uint8_t(ipLen), 0, 0, 0, 0, 64, 17, 0, 0,
                            10, 0, 0, 1, 10, 0, 0, 2};
    b.insert(b.end(), ip, ip + 20);
    const size_t udpLen = 8 + payload.size();
    const uint8_t udp[8] = {0x27, 0x10, 0x27, 0x12, uint8_t(udpLen >> 8), uint8_t(udpLen), 0, 0};
    b.insert(b.end(), udp, udp + 8);
    b.insert(b.end(), payload.begin(), payload.end());
    // Frames written by one test share this second, so their order in time comes from usec alone.
    f.sec = 1700000000;
    f.usec = usec;
    return f;
}

std::vector<uint8_t> rtpPacket(uint8_t pt, bool marker, uint16_t seq, uint32_t ts, uint32_t ssrc,
                               const std::vector<uint8_t>& payload)
{
    // A 12-byte header with all fields big-endian; the marker shares its byte with the payload
    // type, so pt must stay below 128. For marker true and pt 34, byte 1 is 0xA2.
    std::vector<uint8_t> p = {0x80, uint8_t((marker ? 0x80 : 0) | pt), uint8_t(seq >> 8), uint8_t(seq),
                              uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts),
                              uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8), uint8_t(ssrc)};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// pictures[i] and mbInfo[i] belong together; an mbInfo entry is empty when the encoder attached no
// macroblock info to that packet.
struct EncodedStream {
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::vector<uint8_t>> mbInfo;
};

// A few pictures of a moving pattern from libavcodec's h263 encoder, with macroblock info.
EncodedStream encodePictures(int width, int height, int count, size_t maxPayload, bool withGobHeaders = false)
{
    // Setting mb_info to the payload size makes the encoder attach macroblock info for splits of
    // that size; with gop_size 10 most pictures are predicted, and the mode C test expects only
    // the first of its four to be intra.
    EncodedStream s;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H263);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = width;
    enc->height = height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = {1, 25};
    enc->gop_size = 10;
    enc->bit_rate = 800000;
    av_opt_set_int(enc->priv_data, "mb_info", int64_t(maxPayload), 0);
    // With withGobHeaders the encoder's ps option is also set, to half the payload size, so
    // pictures carry start codes inside them.
    if (withGobHeaders)
        av_opt_set_int(enc->priv_data, "ps", int64_t(maxPayload / 2), 0);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_EQ(avcodec_open2(enc, codec, nullptr), 0);
    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(frame, 0);
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&]() {
        while (avcodec_receive_packet(enc, pkt) == 0) {
            s.pictures.emplace_back(pkt->data, pkt->data + pkt->size);
            size_t n = 0;
            const uint8_t* info = av_packet_get_side_data(pkt, AV_PKT_DATA_H263_MB_INFO, &n);
            s.mbInfo.emplace_back(info, info ? info + n : info);
            av_packet_unref(pkt);
        }
    };
    std::mt19937 rng(7);
    for (int n = 0; n < count; ++n) {
        av_frame_make_writable(frame);
        // The luma is a diagonal ramp moving by 7 levels per picture, XORed with 0x40 on a
        // 16-pixel checkerboard whose phase flips each picture. At x=16, y=0, n=0 the ramp is 48
        // and the block parity odd, giving 112; at x=0, y=0 it is 0.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                frame->data[0][y * frame->linesize[0] + x] =
                    uint8_t(((x * 3 + y * 5 + n * 7) & 0xFF) ^ (((x / 16 + y / 16 + n) & 1) ? 0x40 : 0));
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x) {
                // Both chroma planes stay between 98 and 157 and shift with n, so the colours
                // change too.
                frame->data[1][y * frame->linesize[1] + x] = uint8_t(128 + ((x + n * 3) % 60) - 30);
                frame->data[2][y * frame->linesize[2] + x] = uint8_t(128 + ((y * 2 + n) % 60) - 30);
            }
        // pts counts pictures in the 1/25 time base.
        frame->pts = n;
        avcodec_send_frame(enc, frame);
        drain();
    }
    // A null frame flushes the encoder so every picture's packet is collected.
    avcodec_send_frame(enc, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    return s;
}

// AVIO write callback: each write lands as its own vector, which muxerPayloads reads as one RTP
// packet; returning size tells FFmpeg all bytes were taken.
int writeSink(void* opaque, uint8_t* buf, int size)
{
    static_cast<std::vector<std::vector<uint8_t>>*>(opaque)->emplace_back(buf, buf + size);
    return size;
}

// FFmpeg's RTP muxer (RFC 2190) on the same pictures: the RTP payloads of each picture.
std::vector<std::vector<std::vector<uint8_t>>> muxerPayloads(const EncodedStream& s, int width, int height,
                                                            size_t maxPayload)
{
    std::vector<std::vector<std::vector<uint8_t>>> result;
    AVFormatContext* mux = nullptr;
    avformat_alloc_output_context2(&mux, nullptr, "rtp", nullptr);
    AVStream* st = avformat_new_stream(mux, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_H263;
    st->codecpar->width = width;
    st->codecpar->height = height;
    st->time_base = {1, 25};
    std::vector<std::vector<uint8_t>> sink;
    // The buffer belongs to the AVIO context and is freed through io->buffer at the end, since the
    // context may replace it.
    auto* buffer = static_cast<unsigned char*>(av_malloc(maxPayload + 64));
    AVIOContext* io = avio_alloc_context(buffer, int(maxPayload + 64), 1, &sink, nullptr, &writeSink, nullptr);
    // A packet limit of the payload size plus the 12-byte RTP header makes the muxer split
    // pictures at the same payload size as the packetizer under test.
    io->max_packet_size = int(maxPayload + 12);
    mux->pb = io;
    AVDictionary* opts = nullptr;
    // rfc2190 selects the RFC 2190 payload format, and skip_rtcp keeps RTCP reports out of the
    // sink.
    av_dict_set(&opts, "rtpflags", "rfc2190+skip_rtcp", 0);
    EXPECT_EQ(avformat_write_header(mux, &opts), 0);
    av_dict_free(&opts);
    for (size_t i = 0; i < s.pictures.size(); ++i) {
        AVPacket* pkt = av_packet_alloc();
        av_new_packet(pkt, int(s.pictures[i].size()));
        std::memcpy(pkt->data, s.pictures[i].data(), s.pictures[i].size());
        if (!s.mbInfo[i].empty()) {
            uint8_t* side = av_packet_new_side_data(pkt, AV_PKT_DATA_H263_MB_INFO, s.mbInfo[i].size());
            std::memcpy(side, s.mbInfo[i].data(), s.mbInfo[i].size());
        }
        pkt->pts = pkt->dts = int64_t(i);
        // The sink is emptied before each picture and flushed after it, so it holds exactly that
        // picture's packets.
        sink.clear();
        av_write_frame(mux, pkt);
        avio_flush(io);
        av_packet_free(&pkt);
        std::vector<std::vector<uint8_t>> payloads;
        // Packets of 12 bytes or fewer and those whose second byte lies in 200 to 204, the RTCP
        // packet types, are left out; the 12-byte RTP header is stripped from the rest.
        for (const auto& rtp : sink)
            if (rtp.size() > 12 && !(rtp[1] >= 200 && rtp[1] <= 204))
                payloads.emplace_back(rtp.begin() + 12, rtp.end());
        result.push_back(payloads);
    }
    av_write_trailer(mux);
    av_freep(&io->buffer);
    avio_context_free(&io);
    avformat_free_context(mux);
    return result;
}

CodedPicture join(H263Packing packing, const std::vector<std::vector<uint8_t>>& payloads,
                  const std::vector<bool>& gaps = {})
{
    // joinPayloads gets pointers into payloads, valid for the duration of this call; gaps, empty
    // by default, is handed through unchanged.
    std::vector<const std::vector<uint8_t>*> ptrs;
    for (const auto& p : payloads)
        ptrs.push_back(&p);
    CodedPicture picture;
    joinPayloads(packing, ptrs, gaps, picture);
    return picture;
}

// The generated capture of many video calls, made once for all tests here.
class GeneratedCalls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process id in the folder name keeps parallel test processes apart.
        dir_ = fs::temp_directory_path() / ("corvane-video-test-" + std::to_string(getpid()));
        fs::create_directories(dir_ / "es");
        capture_ = dir_ / "calls.pcap";
        // The fixed seed makes the 24 calls the same on every run; --video-es also writes each
        // stream's elementary H.263 file into es, named by SSRC and port, as the reference for
        // decoding.
        const Output o = run(std::string(GENCAP_PATH) + " " + quote(capture_) +
                                 " --calls 24 --duration 3 --seed 5 --real-video --video-es " + quote(dir_ / "es"),
                             dir_);
        ASSERT_EQ(o.status, 0) << o.err;
        ASSERT_TRUE(readCapture(capture_, link_, frames_));
    }
    // Removes the folder with the capture, the elementary streams and every stream file the tests
    // wrote.
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // Writes the packets of the stream `ssrc` to their own capture file.
    static fs::path streamFile(StreamId id, const std::vector<Frame>& frames)
    {
        // The name is fixed by SSRC and port, e.g. SSRC 0xabcd on port 5004 gives
        // 0000abcd-5004.pcap, so writing the same stream again overwrites its earlier file; each
        // file is checked before the next write.
        char name[32];
        std::snprintf(name, sizeof name, "%08x-%u.pcap", id.ssrc, unsigned(id.port));
        const fs::path p = dir_ / name;
        writeCapture(p, uint32_t(link_), frames);
        return p;
    }

    // Runs the engine's --check on a file from the suite folder and returns its exit code and
    // listing.
    static Output check(const fs::path& file) { return run(std::string(VIDEO_PATH) + " --check " + quote(file), dir_); }

    // Shared by all tests of the suite: the capture is generated and read into frames_ once.
    static fs::path dir_;
    static fs::path capture_;
    static int link_;
    static std::vector<Frame> frames_;
};

fs::path GeneratedCalls::dir_;
fs::path GeneratedCalls::capture_;
int GeneratedCalls::link_ = 0;
std::vector<Frame> GeneratedCalls::frames_;


} // namespace

TEST(Rfc2190Packetizer, MatchesFfmpegRtpMuxer)
{
    // Two picture sizes, each encoded once without and once with GOB headers, all at a 600-byte
    // payload limit.
    for (const auto& [w, h] : {std::pair{176, 144}, std::pair{352, 288}}) {
        const size_t maxPayload = 600;
      for (bool gobHeaders : {false, true}) {
        const EncodedStream s = encodePictures(w, h, 12, maxPayload, gobHeaders);
        ASSERT_EQ(s.pictures.size(), 12u);
        const auto theirs = muxerPayloads(s, w, h, maxPayload);
        size_t modeA = 0, modeB = 0, compared = 0;
        for (size_t i = 0; i < s.pictures.size(); ++i) {
            const auto ours = gencap::packetizeRfc2190(s.pictures[i].data(), s.pictures[i].size(),
                                                       s.mbInfo[i].data(), s.mbInfo[i].size(), maxPayload);
            // The same number of packets and the same sizes per picture are required before any
            // bytes are compared.
            ASSERT_EQ(ours.size(), theirs[i].size()) << "picture " << i;
            for (size_t k = 0; k < ours.size(); ++k) {
                const auto& a = ours[k];
                const auto& b = theirs[i][k];
                ASSERT_EQ(a.size(), b.size());
                ASSERT_LE(a.size(), maxPayload);
                // The first bit tells mode B (8-byte header) from mode A (4-byte header); the
                // bytes after the header must always match the muxer's.
                const size_t header = (a[0] & 0x80) ? 8 : 4;
                (a[0] & 0x80) ? ++modeB : ++modeA;
                EXPECT_TRUE(std::equal(a.begin() + header, a.end(), b.begin() + header)) << i << "/" << k;
                // The muxer writes negative motion vector predictors over the header's
                // first bits (mode B): its header is taken only where all four are >= 0.
                auto bit = [&](size_t i) { return (a[i / 8] >> (7 - i % 8)) & 1; };
                const bool negative = header == 8 && (bit(36) || bit(43) || bit(50) || bit(57));
                // The whole header is compared only when no tested bit is set and the first bytes
                // agree; compared counts those packets.
                if (!negative && b[0] == a[0]) {
                    EXPECT_TRUE(std::equal(a.begin(), a.begin() + header, b.begin())) << i << "/" << k;
                    ++compared;
                }
            }
            // Joined again, the payloads give the picture back bit for bit.
            EXPECT_EQ(join(H263Packing::Rfc2190, ours).bits, s.pictures[i]) << "picture " << i;
        }
        // Both modes must occur, and more compared headers than there are mode A packets proves at
        // least one mode B header was compared.
        EXPECT_GT(modeA, 0u);
        EXPECT_GT(modeB, 0u) << "pictures should need splits inside GOBs";
        EXPECT_GT(compared, modeA);
      }
    }
}

TEST(H263Payloads, ModeCAndRfc4629JoinToTheSameBitstream)
{
    // Four 176 by 144 pictures with GOB headers, packetized at 500 bytes, so each picture has
    // start codes inside it.
    const EncodedStream s = encodePictures(176, 144, 4, 500, true);
    for (size_t i = 0; i < s.pictures.size(); ++i) {
        const auto modeAB = gencap::packetizeRfc2190(s.pictures[i].data(), s.pictures[i].size(),
                                                     s.mbInfo[i].data(), s.mbInfo[i].size(), 500);
        // Mode C: the mode B header with P set and four more bytes (DBQ, TRB, TR).
        std::vector<std::vector<uint8_t>> modeC;
        // Each mode B payload gets the 0x40 bit set and four zero bytes after its 8-byte header;
        // mode A payloads stay as they are, and the join must skip the added bytes.
        for (auto p : modeAB) {
            if (p[0] & 0x80) {
                p[0] |= 0x40;
                p.insert(p.begin() + 8, {0, 0, 0, 0});
            }
            modeC.push_back(p);
        }
        EXPECT_EQ(join(H263Packing::Rfc2190, modeC).bits, s.pictures[i]);

        // RFC 4629: split at the start codes (P set, the two zero bytes left out) and at a
        // byte in between (P clear).
        std::vector<std::vector<uint8_t>> rfc4629;
        const auto& pic = s.pictures[i];
        std::vector<size_t> cuts;
        // A cut is placed at every two zero bytes followed by a byte with its top bit set; the
        // picture size is added as the last cut, so each pair of neighbouring cuts bounds one
        // piece.
        for (size_t k = 0; k + 2 < pic.size(); ++k)
            if (pic[k] == 0 && pic[k + 1] == 0 && (pic[k + 2] & 0x80))
                cuts.push_back(k);
        cuts.push_back(pic.size());
        for (size_t c = 0; c + 1 < cuts.size(); ++c) {
            // Each piece drops its two zero bytes and is halved: for cuts at 0 and 400, the
            // payloads are pic[2..201) behind a 04 00 header and pic[201..400) behind 00 00.
            const size_t from = cuts[c] + 2, to = cuts[c + 1], mid = from + (to - from) / 2;
            rfc4629.push_back({0x04, 0x00});
            rfc4629.back().insert(rfc4629.back().end(), pic.begin() + from, pic.begin() + mid);
            rfc4629.push_back({0x00, 0x00});
            rfc4629.back().insert(rfc4629.back().end(), pic.begin() + mid, pic.begin() + to);
        }
        // At least two start codes besides the end, so at least one start code lies inside the
        // picture.
        ASSERT_GT(cuts.size(), 2u);
        const CodedPicture joined = join(H263Packing::Rfc4629, rfc4629);
        EXPECT_EQ(joined.bits, pic);
        EXPECT_TRUE(joined.startsPicture);
        // Only the first picture of the stream is intra.
        EXPECT_EQ(joined.intra, i == 0);
    }
}

TEST(H263Payloads, AssemblerOrdersDropsDuplicatesAndMarksGaps)
{
    // Picture 1 is cut at 300 bytes into at least four payloads; sequence numbers start at 65534
    // so they wrap to 0 after the second packet, the marker goes on the last, and all share
    // timestamp 9000.
    const EncodedStream s = encodePictures(176, 144, 2, 300);
    const auto parts = gencap::packetizeRfc2190(s.pictures[1].data(), s.pictures[1].size(), s.mbInfo[1].data(),
                                                s.mbInfo[1].size(), 300);
    ASSERT_GE(parts.size(), 4u);
    std::vector<std::vector<uint8_t>> rtps;
    for (size_t k = 0; k < parts.size(); ++k)
        rtps.push_back(rtpPacket(34, k + 1 == parts.size(), uint16_t(65534 + k), 9000, 1, parts[k]));
    // Each run uses a new assembler, pushes the packets in the given order and calls finish so a
    // picture still open is emitted.
    auto feed = [&](const std::vector<size_t>& order) {
        PictureAssembler a(H263Packing::Rfc2190);
        std::vector<CodedPicture> out;
        for (size_t k : order) {
            RtpPacketView v;
            EXPECT_TRUE(parseRtpPacket(rtps[k].data(), rtps[k].size(), v));
            a.push(v, out);
        }
        a.finish(out);
        return out;
    };
    std::vector<size_t> order;
    for (size_t k = 0; k < parts.size(); ++k)
        order.push_back(k);
    // With five parts the order is 1 0 2 3 4 after this swap, 1 0 2 2 3 4 after the duplicate and
    // 1 0 2 2 4 3 after the last swap, so packet 3 arrives after the marker.
    std::swap(order[0], order[1]);               // reordered, across the sequence wrap
    order.insert(order.begin() + 2, order[2]);   // a duplicate
    std::swap(order[order.size() - 1], order[order.size() - 2]); // the marker before its predecessor
    auto out = feed(order);
    // The marker packet ends the picture; the one after it is a straggler and dropped.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].complete);

    order.clear();
    for (size_t k = 0; k < parts.size(); ++k)
        order.push_back(k);
    // Here the order becomes 0 0 2 1 3 and on: the first packet doubled and two swapped, with
    // every packet present and the marker last, so the picture comes out whole and bit-exact.
    std::swap(order[1], order[2]);
    order.insert(order.begin(), order[0]);
    out = feed(order);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].complete);
    EXPECT_EQ(out[0].bits, s.pictures[1]);

    // Erasing position 2 of 0 0 2 1 3 … removes packet 2; the first packet is still there, so the
    // picture is incomplete but starts properly.
    order.erase(order.begin() + 2); // one lost inside
    out = feed(order);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].complete);
    EXPECT_TRUE(out[0].startsPicture);
}

TEST_F(GeneratedCalls, EveryVideoStreamDecodesAsFfmpegDecodesItsElementaryStream)
{
    std::set<std::pair<int, int>> sizes;
    std::set<long> rates;
    size_t streams = 0, multiPacketPictures = 0;
    // The framemd5 cross-check needs the ffmpeg program and is left out when it is not installed.
    const bool haveFfmpeg = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "es")) {
        const StreamId id = idOfName(entry.path());
        // The stream's packets from the whole capture, matched by the SSRC and port in the file
        // name.
        const std::vector<Frame> stream = streamFrames(frames_, id);
        ASSERT_FALSE(stream.empty());
        const fs::path file = streamFile(id, stream);

        // Packets per picture and the RTP timestamps, straight from the capture.
        std::map<uint32_t, int> packetsOf;
        std::vector<uint32_t> stamps;
        for (const Frame& f : stream) {
            RtpPacketView rtp;
            ASSERT_TRUE(rtpOf(f, rtp));
            // stamps lists each distinct RTP timestamp once, in order of first appearance, while
            // packetsOf counts the packets of each picture.
            if (packetsOf[rtp.timestamp]++ == 0)
                stamps.push_back(rtp.timestamp);
        }
        for (const auto& [ts, n] : packetsOf)
            multiPacketPictures += n > 1;

        const Output o = check(file);
        ASSERT_EQ(o.status, 0) << o.err;
        long declared = 0;
        const std::vector<Picture> got = parseCheck(o.out, declared);
        const std::vector<std::string> expected = decodeElementary(entry.path());
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(got.size(), expected.size()) << entry.path();
        EXPECT_EQ(declared, long(got.size()));
        // One listed picture per distinct RTP timestamp.
        ASSERT_EQ(stamps.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].md5, expected[i]) << entry.path() << " picture " << i;
            // Times are relative to the first picture on the 90 kHz clock, with unsigned
            // subtraction so a wrapping timestamp still gives a small positive difference: 3600
            // ticks later is 40 ms.
            EXPECT_NEAR(got[i].ms, double(uint32_t(stamps[i] - stamps[0])) / 90.0, 0.0015);
        }
        if (haveFfmpeg) {
            EXPECT_EQ(ffmpegFrameMd5(entry.path(), dir_), expected);
        }
        // Each stream contributes its size and, from its first two pictures, its rate: a 40 ms gap
        // rounds to 25 pictures per second.
        sizes.insert({got[0].width, got[0].height});
        if (got.size() > 1)
            rates.insert(std::lround(1000.0 / (got[1].ms - got[0].ms)));
        ++streams;
    }
    // The generated calls must cover both sizes and all four rates, and more than 20 pictures must
    // span several packets so splitting is exercised.
    EXPECT_GE(streams, 8u);
    EXPECT_EQ(sizes, (std::set<std::pair<int, int>>{{176, 144}, {352, 288}}));
    EXPECT_EQ(rates, (std::set<long>{10, 15, 25, 30}));
    EXPECT_GT(multiPacketPictures, 20u);
}

TEST_F(GeneratedCalls, WholeCaptureAndStandardInputPlayTheFirstVideoStream)
{
    // The first packet of payload type 34 in the file names the stream.
    StreamId first;
    // Stops at the first H.263 packet in capture order; its SSRC and port name the reference
    // elementary stream.
    for (const Frame& f : frames_) {
        RtpPacketView rtp;
        if (rtpOf(f, rtp) && rtp.payloadType == kPayloadTypeH263) {
            first = {rtp.ssrc, f.port};
            break;
        }
    }
    // The default SSRC of 0 is taken as no H.263 packet found.
    ASSERT_NE(first.ssrc, 0u);
    char name[32];
    std::snprintf(name, sizeof name, "%08x-%u.h263", first.ssrc, unsigned(first.port));
    const std::vector<std::string> expected = decodeElementary(dir_ / "es" / name);
    long declared = 0;
    const Output whole = check(capture_);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::vector<Picture> got = parseCheck(whole.out, declared);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].md5, expected[i]);
    // Reading the capture from standard input, with -f h263 given, must list exactly what the file
    // gives.
    const Output piped = run(std::string(VIDEO_PATH) + " --check -f h263 - < " + quote(capture_), dir_);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, whole.out);
    // A raw elementary stream is read through libavformat with the forced format.
    const Output raw = run(std::string(VIDEO_PATH) + " --check -f h263 " + quote(dir_ / "es" / name), dir_);
    EXPECT_EQ(raw.status, 0) << raw.err;
    // Only the picture count is compared for the raw stream.
    EXPECT_EQ(parseCheck(raw.out, declared).size(), expected.size());
}

TEST_F(GeneratedCalls, PacketLossInsideAPictureDamagesItWithoutHarm)
{
    // Any one elementary stream will do; the directory order picks it.
    const fs::path es = *fs::directory_iterator(dir_ / "es");
    const StreamId ssrc = idOfName(es);
    std::vector<Frame> stream = streamFrames(frames_, ssrc);
    const std::vector<std::string> expected = decodeElementary(es);
    // Drop the second packet of the first picture of three or more packets after the first.
    std::map<uint32_t, std::vector<size_t>> byStamp;
    std::vector<uint32_t> order;
    // byStamp collects the packet indexes of each picture, and order the timestamps as they first
    // appear.
    for (size_t i = 0; i < stream.size(); ++i) {
        RtpPacketView rtp;
        ASSERT_TRUE(rtpOf(stream[i], rtp));
        if (byStamp[rtp.timestamp].empty())
            order.push_back(rtp.timestamp);
        byStamp[rtp.timestamp].push_back(i);
    }
    size_t damaged = 0;
    // Picture 0 is skipped so the damaged picture has intact pictures before it; with three or
    // more packets, dropping the second keeps the first and the last.
    for (size_t p = 1; p < order.size(); ++p)
        if (byStamp[order[p]].size() >= 3) {
            damaged = p;
            break;
        }
    ASSERT_NE(damaged, 0u);
    stream.erase(stream.begin() + long(byStamp[order[damaged]][1]));
    long declared = 0;
    const Output o = check(streamFile(ssrc, stream));
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<Picture> got = parseCheck(o.out, declared);
    // The damaged picture is still listed, so the count stays the same; pictures before it must
    // match exactly, and later ones are not checked.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < damaged; ++i)
        EXPECT_EQ(got[i].md5, expected[i]);
    EXPECT_NE(got[damaged].md5, expected[damaged]);

    // Heavy loss everywhere (a quarter of the packets, marker packets included): still
    // no crash, and what decodes is listed.
    std::vector<Frame> lossy;
    // The fixed seed drops the same packets, about one in four, on every run.
    std::mt19937 rng(3);
    for (const Frame& f : streamFrames(frames_, ssrc))
        if (rng() % 4 != 0)
            lossy.push_back(f);
    const Output l = check(streamFile(ssrc, lossy));
    // Exit code 1 is accepted as well, as given when no codec parameters can be found; with 0 at
    // least one picture must be listed.
    EXPECT_TRUE(l.status == 0 || l.status == 1) << l.err;
    if (l.status == 0) {
        EXPECT_GT(parseCheck(l.out, declared).size(), 0u);
    }

    // Late packets that the RTP page replaced by 0xF0 filler payloads count as lost.
    std::vector<Frame> filled = streamFrames(frames_, ssrc);
    // Every ninth packet from the sixth on (indexes 5, 14, 23 …) keeps its 12-byte RTP header, but
    // everything after it becomes 0xF0, which must not stop the listing.
    for (size_t i = 5; i < filled.size(); i += 9) {
        std::vector<uint8_t>& b = filled[i].bytes;
        ASSERT_TRUE(filled[i].udp);
        std::fill(b.begin() + long(filled[i].payloadOffset) + 12, b.end(), 0xF0);
    }
    const Output fl = check(streamFile(ssrc, filled));
    EXPECT_EQ(fl.status, 0) << fl.err;
}

namespace {

namespace builders = testsupport;
namespace encap = testsupport::encap;
using builders::Bytes;

// A link layer, tags or a tunnel around an IP packet; `etherType` tells its version.
struct Encapsulation {
    // name becomes the test name suffix and the PrintTo text, linkType is written into the capture
    // header, and wrap turns an IP packet and its EtherType into the frame that is written.
    const char* name;
    uint32_t linkType;
    std::function<Bytes(const Bytes& ipPacket, uint16_t etherType)> wrap;
};

void PrintTo(const Encapsulation& e, std::ostream* os) { *os << e.name; }

// An outer packet from a tap to the collector that records the mirrored traffic.
Bytes tapPacket(uint8_t protocol, const Bytes& inner)
{
    // The outer packet of the IPv4 tunnels; inner is the tunnel's payload and protocol its IP
    // protocol number.
    return builders::ipv4(protocol, inner, {192, 0, 2, 1}, {192, 0, 2, 2});
}
Bytes tapPacket6(uint8_t protocol, const Bytes& inner)
{
    return builders::ipv6(protocol, inner, builders::ipv6FromText("2001:db8:ffff::1"),
                          builders::ipv6FromText("2001:db8:ffff::2"));
}

// The BSD loopback family of an IP version: AF_INET, or AF_INET6 as NetBSD/OpenBSD write it.
uint32_t loopbackFamily(uint16_t etherType) { return etherType == builders::kEtherIpv6 ? 24 : 2; }

// A UDP datagram to the VXLAN port carrying the IP packet in an Ethernet frame of its own
// EtherType.
Bytes vxlanDatagram(const Bytes& p, uint16_t t)
{
    return builders::udp(49152, encap::kVxlanPort, encap::vxlan(42, builders::ethernet(t, p)));
}

// Each entry rewrites the same IP packet. The tunnel entries put it, bare or in an Ethernet frame,
// inside an outer packet on an Ethernet link, so the engine has to look past the outer datagram to
// the inner one.
const Encapsulation kEncapsulations[] = {
    {"ethernet", 1, [](const Bytes& p, uint16_t t) { return builders::ethernet(t, p); }},
    {"vlan", 1, [](const Bytes& p, uint16_t t) { return encap::taggedEthernet({100}, t, p); }},
    {"qinq", 1, [](const Bytes& p, uint16_t t) { return encap::taggedEthernet({100, 200}, t, p, encap::kEtherQinQ); }},
    {"linux_cooked", 113, [](const Bytes& p, uint16_t t) { return encap::sll(t, p); }},
    {"linux_cooked_v2", 276, [](const Bytes& p, uint16_t t) { return encap::sll2(t, p); }},
    {"bsd_loopback", 0, [](const Bytes& p, uint16_t t) { return encap::loopback(loopbackFamily(t), p, false); }},
    {"openbsd_loopback", 108, [](const Bytes& p, uint16_t t) { return encap::loopback(loopbackFamily(t), p, true); }},
    {"raw_ip", 101, [](const Bytes& p, uint16_t) { return p; }},
    {"gre", 1,
     [](const Bytes& p, uint16_t t) { return builders::ethernet(builders::kEtherIpv4, tapPacket(47, encap::gre(t, p))); }},
    {"gre_checksum_key_sequence", 1,
     [](const Bytes& p, uint16_t t) {
         // GRE with the checksum, key and sequence flags set, so a longer GRE header comes before
         // the packet.
         return builders::ethernet(
             builders::kEtherIpv4,
             tapPacket(47, encap::gre(t, p, encap::kGreChecksum | encap::kGreKey | encap::kGreSequence)));
     }},
    {"gre_over_ipv6", 1,
     [](const Bytes& p, uint16_t t) { return builders::ethernet(builders::kEtherIpv6, tapPacket6(47, encap::gre(t, p))); }},
    {"gre_bridged", 1,
     [](const Bytes& p, uint16_t t) {
         // Bridged GRE carries a whole Ethernet frame instead of the bare packet.
         return builders::ethernet(builders::kEtherIpv4,
                                   tapPacket(47, encap::gre(encap::kGreBridging, builders::ethernet(t, p))));
     }},
    {"erspan_type_2", 1,
     [](const Bytes& p, uint16_t t) {
         // ERSPAN type II inside GRE with a sequence number, carrying an Ethernet frame.
         return builders::ethernet(
             builders::kEtherIpv4,
             tapPacket(47, encap::gre(encap::kGreErspan2, encap::erspan2(5, builders::ethernet(t, p)),
                                      encap::kGreSequence)));
     }},
    {"erspan_type_3", 1,
     [](const Bytes& p, uint16_t t) {
         return builders::ethernet(
             builders::kEtherIpv4,
             tapPacket(47, encap::gre(encap::kGreErspan3, encap::erspan3(5, builders::ethernet(t, p)),
                                      encap::kGreSequence)));
     }},
    {"erspan_type_3_subheader_tagged", 1,
     [](const Bytes& p, uint16_t t) {
         // ERSPAN type III with its extra flag set, and a VLAN tag on the mirrored frame as well.
         return builders::ethernet(
             builders::kEtherIpv4,
             tapPacket(47, encap::gre(encap::kGreErspan3, encap::erspan3(5, encap::taggedEthernet({7}, t, p), true),
                                      encap::kGreSequence)));
     }},
    {"vxlan", 1,
     [](const Bytes& p, uint16_t t) { return builders::ethernet(builders::kEtherIpv4, tapPacket(17, vxlanDatagram(p, t))); }},
    {"vxlan_over_ipv6", 1,
     [](const Bytes& p, uint16_t t) { return builders::ethernet(builders::kEtherIpv6, tapPacket6(17, vxlanDatagram(p, t))); }},
    {"vxlan_in_vlan", 1,
     [](const Bytes& p, uint16_t t) {
         // The outer tunnel frame is itself VLAN-tagged.
         return encap::taggedEthernet({11}, builders::kEtherIpv4, tapPacket(17, vxlanDatagram(p, t)));
     }},
};

// The IP packets of a generated call (Ethernet frames as the generator writes them).
struct IpPacket {
    // etherType is the IP version's EtherType from the generated frame; bytes is the IP packet cut
    // to its own length.
    uint32_t sec = 0, usec = 0;
    uint16_t etherType = 0;
    Bytes bytes;
};

// One generated video call and the engine's listing of its capture as generated.
struct GeneratedCall {
    // listing is the engine's --check output for the generated capture as it is, the output every
    // rewritten capture must reproduce.
    std::string name;
    std::vector<IpPacket> packets;
    std::string listing;
};

// The same video calls, over IPv4 and over IPv6, rewritten with each encapsulation.
class EncapsulatedVideoCall : public ::testing::TestWithParam<Encapsulation> {
protected:
    static void SetUpTestSuite()
    {
        // Generated once for the suite: the same 3 calls of 2 s with seed 5, once over IPv4 and
        // once with --ipv6.
        dir_ = fs::temp_directory_path() / ("corvane-video-encap-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        for (const bool ipv6 : {false, true}) {
            GeneratedCall call;
            call.name = ipv6 ? "ipv6" : "ipv4";
            const fs::path file = dir_ / (call.name + ".pcap");
            const Output o = run(std::string(GENCAP_PATH) + " " + quote(file) + " --calls 3 --duration 2 --seed 5" +
                                     " --real-video" + (ipv6 ? " --ipv6" : ""),
                                 dir_);
            ASSERT_EQ(o.status, 0) << o.err;
            int link = 0;
            std::vector<Frame> frames;
            ASSERT_TRUE(readCapture(file, link, frames));
            ASSERT_EQ(uint32_t(link), kLinkEthernet);
            uint16_t videoOver = 0;
            for (const Frame& f : frames) {
                ASSERT_GE(f.bytes.size(), 14u);
                const uint16_t type = uint16_t(f.bytes[12] << 8 | f.bytes[13]);
                // Frames of other EtherTypes are left out of the rewritten calls.
                if (type != builders::kEtherIpv4 && type != builders::kEtherIpv6)
                    continue;
                // The IP packet without the link's padding.
                Bytes ip(f.bytes.begin() + 14, f.bytes.end());
                // The IP length comes from the header: the IPv4 total length in bytes 2 and 3, or
                // the IPv6 payload length in bytes 4 and 5 plus its 40-byte header; an IPv6
                // payload length of 100 keeps 140 bytes.
                const size_t length = type == builders::kEtherIpv4 ? size_t(ip[2] << 8 | ip[3])
                                                                   : 40 + size_t(ip[4] << 8 | ip[5]);
                ASSERT_LE(length, ip.size());
                ip.resize(length);
                RtpPacketView rtp;
                // Records the IP version of the first H.263 packet, so the suite proves the video
                // really travels over the version asked for.
                if (!videoOver && rtpOf(f, rtp) && rtp.payloadType == kPayloadTypeH263)
                    videoOver = type;
                call.packets.push_back({f.sec, f.usec, type, std::move(ip)});
            }
            ASSERT_EQ(videoOver, ipv6 ? builders::kEtherIpv6 : builders::kEtherIpv4);
            const Output listing = run(std::string(VIDEO_PATH) + " --check " + quote(file), dir_);
            ASSERT_EQ(listing.status, 0) << listing.err;
            long declared = 0;
            // At least 20 listed pictures make the comparison meaningful.
            ASSERT_GE(parseCheck(listing.out, declared).size(), 20u);
            call.listing = listing.out;
            calls_.push_back(std::move(call));
        }
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static fs::path dir_;
    static std::vector<GeneratedCall> calls_;
};

fs::path EncapsulatedVideoCall::dir_;
std::vector<GeneratedCall> EncapsulatedVideoCall::calls_;

} // namespace

TEST_P(EncapsulatedVideoCall, ListsThePicturesOfThePlainCall)
{
    const Encapsulation& e = GetParam();
    ASSERT_EQ(calls_.size(), 2u);
    for (const GeneratedCall& call : calls_) {
        SCOPED_TRACE(call.name);
        const fs::path file = dir_ / (std::string(e.name) + "-" + call.name + ".pcap");
        {
            builders::CaptureFileWriter writer(file.string(), e.linkType);
            for (const IpPacket& p : call.packets)
                writer.add(e.wrap(p.bytes, p.etherType), p.sec, p.usec);
        }
        const Output o = run(std::string(VIDEO_PATH) + " --check " + quote(file), dir_);
        EXPECT_EQ(o.status, 0) << o.err;
        // The listing must match the plain capture's byte for byte, times included, since the
        // timestamps are kept.
        EXPECT_EQ(o.out, call.listing);
        // The same from standard input.
        const Output piped = run(std::string(VIDEO_PATH) + " --check - < " + quote(file), dir_);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out, call.listing);
    }
}

// Test names end with the encapsulation's name, such as .../vxlan.
INSTANTIATE_TEST_SUITE_P(Links, EncapsulatedVideoCall, ::testing::ValuesIn(kEncapsulations),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// A frame and the datagram the capture reader should find in it (none when `port` is 0).
struct DatagramCase {
    const char* name;
    Bytes frame;
    uint16_t port = 0;
    uint32_t wireLength = 0; // more than the frame: cut by the snapshot length
};

std::vector<DatagramCase> datagramCases(const Bytes& payload)
{
    using builders::operator+;
    // Every case carries the same payload from port 30000 to 40000, and a reader that finds a
    // datagram must give back exactly that payload and port.
    const Bytes udp = builders::udp(30000, 40000, payload);
    const Bytes ip = builders::ipv4(17, udp);
    const Bytes frame = builders::ethernet(builders::kEtherIpv4, ip);
    // A datagram is expected only where it is whole: ten zero bytes of link padding must not join
    // the payload and a set don't-fragment flag is fine, but a first fragment, a frame cut short
    // by the snapshot length, TCP and an empty UDP payload give none. An IPv6 atomic fragment
    // counts, a first IPv6 fragment does not, and in VXLAN the inner datagram wins over the outer
    // one.
    return {
        {"plain", frame, 40000},
        {"link_padding_left_out", frame + Bytes(10, 0), 40000},
        {"dont_fragment", builders::ethernet(builders::kEtherIpv4, encap::withFragmentWord(ip, 0x4000)), 40000},
        {"first_fragment", builders::ethernet(builders::kEtherIpv4, encap::withFragmentWord(ip, 0x2000))},
        {"cut_by_snapshot_length", Bytes(frame.begin(), frame.end() - 4), 0, uint32_t(frame.size())},
        {"ipv6", builders::ethernet(builders::kEtherIpv6, builders::ipv6(17, udp)), 40000},
        {"ipv6_atomic_fragment",
         builders::ethernet(builders::kEtherIpv6, builders::ipv6(44, builders::ipv6Fragment(17, 0, false) + udp)), 40000},
        {"ipv6_first_fragment",
         builders::ethernet(builders::kEtherIpv6, builders::ipv6(44, builders::ipv6Fragment(17, 0, true) + udp))},
        {"vxlan_inner_datagram",
         builders::ethernet(builders::kEtherIpv4,
                            tapPacket(17, builders::udp(49152, encap::kVxlanPort, encap::vxlan(42, frame)))),
         40000},
        {"tcp", builders::ethernet(builders::kEtherIpv4, builders::ipv4(6, builders::tcp(30000, 40000, payload)))},
        {"udp_without_payload", builders::ethernet(builders::kEtherIpv4, builders::ipv4(17, builders::udp(1, 40000, {})))},
    };
}

} // namespace

TEST(CaptureReader, FindsTheInnermostWholeUdpDatagram)
{
    // Payload bytes 0x80 to 0x93, all different, so an offset error shows in the comparison.
    Bytes payload(20);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(0x80 + i);
    for (const DatagramCase& c : datagramCases(payload)) {
        SCOPED_TRACE(c.name);
        builders::TempPath file;
        {
            builders::CaptureFileWriter writer(file.str(), kLinkEthernet);
            writer.add(c.frame, 1, 0, c.wireLength);
        }
        int link = 0;
        std::vector<Frame> frames;
        ASSERT_TRUE(readCapture(file.str(), link, frames));
        // Each case writes one frame, so at most one is read back.
        ASSERT_LE(frames.size(), 1u);
        const bool found = !frames.empty() && frames[0].udp;
        EXPECT_EQ(found, c.port != 0);
        // Cases with no expected datagram end here once the reader agreed.
        if (!found || !c.port)
            continue;
        EXPECT_EQ(frames[0].port, c.port);
        EXPECT_EQ(Bytes(frames[0].bytes.begin() + long(frames[0].payloadOffset),
                        frames[0].bytes.begin() + long(frames[0].payloadOffset + frames[0].payloadSize)),
                  payload);
    }
}

TEST(VideoEngineErrors, GarbagePayloadsGiveTheMessageAndExitCode1)
{
    const fs::path dir = fs::temp_directory_path() / ("corvane-video-garbage-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::mt19937 rng(11);
    std::vector<Frame> frames;
    // 200 random payloads of 100 to 999 bytes as H.263 RTP packets: a marker on every third,
    // timestamps 3000 apart every three packets, so packet 5 is a marker at 3000.
    for (int n = 0; n < 200; ++n) {
        std::vector<uint8_t> payload(100 + rng() % 900);
        for (auto& b : payload)
            b = uint8_t(rng());
        frames.push_back(udpFrame(rtpPacket(34, n % 3 == 2, uint16_t(n), 3000u * (n / 3), 77, payload),
                                  uint32_t(n * 1000)));
    }
    writeCapture(dir / "garbage.pcap", kLinkEthernet, frames);
    Output o = run(std::string(VIDEO_PATH) + " --check garbage.pcap", dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("garbage.pcap: could not find codec parameters\n"), std::string::npos) << o.err;
    // No listing is printed when the codec parameters cannot be found.
    EXPECT_EQ(o.out.find("pictures:"), std::string::npos);

    // A capture without any H.263 stream.
    writeCapture(dir / "none.pcap", kLinkEthernet, {udpFrame({1, 2, 3, 4}, 0)});
    o = run(std::string(VIDEO_PATH) + " --check none.pcap", dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("none.pcap: could not find codec parameters\n"), std::string::npos) << o.err;

    // Open errors also go to xx_dbg1.txt in the current folder, written anew.
    o = run(std::string(VIDEO_PATH) + " --check missing.pcap", dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(slurp(dir / "xx_dbg1.txt"), "missing.pcap: Error while opening file\n");
    std::ofstream(dir / "text.txt") << "this is neither a capture nor a video\n";
    o = run(std::string(VIDEO_PATH) + " --check text.txt", dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(slurp(dir / "xx_dbg1.txt"), "text.txt: Unknown format\n");
    // A six-byte file gives the header parsing error.
    std::ofstream(dir / "short.pcap", std::ios::binary) << std::string("\xd4\xc3\xb2\xa1\x02\x00", 6);
    o = run(std::string(VIDEO_PATH) + " --check short.pcap", dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(slurp(dir / "xx_dbg1.txt"), "short.pcap: Error while parsing header\n");
    fs::remove_all(dir);
}

TEST(VideoEngineErrors, BadOptions)
{
    // Runs in the temporary folder; none of the named files need to exist, since the option errors
    // come first.
    const fs::path dir = fs::temp_directory_path();
    Output o = run(std::string(VIDEO_PATH) + " -z 3 x.pcap", dir);
    EXPECT_EQ(o.status, 1);
    // Only the end of the message is matched, as something comes before the colon.
    EXPECT_NE(o.err.find(": unrecognized option '-z'\n"), std::string::npos) << o.err;
    o = run(std::string(VIDEO_PATH) + " x.pcap -x", dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(": missing argument for option '-x'\n"), std::string::npos) << o.err;
    o = run(std::string(VIDEO_PATH) + " -f nosuchformat x.pcap", dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Unknown input format: nosuchformat\n");
}

namespace {

// Looks the program up through the shell's command -v.
bool have(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0; }

pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, const fs::path& cwd)
{
    // In the child the environment is set, the folder changed, standard output and error sent to
    // /dev/null, and the program looked up on PATH; exit code 126 means the folder change failed,
    // 127 that the program could not be started.
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // argv points into the copies of args that the child got with fork, valid until execvp
        // replaces the process.
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits up to `seconds` for `pid`; its exit code, or -1 when it is still running.
int waitFor(pid_t pid, double seconds)
{
    // Polls every 50 ms without blocking; a death by signal gives 128 plus the signal number, so
    // SIGTERM gives 143.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// An X server of our own for the window tests.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        // Display numbers start at 90 plus the pid modulo 50, e.g. :135 for pid 12345, and go up
        // to 199; numbers with a socket or lock file are taken and skipped.
        for (int n = 90 + getpid() % 50; n < 200 && pid_ < 0; ++n) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            display_ = ":" + std::to_string(n);
            pid_ = spawn({"Xvfb", display_, "-screen", "0", "640x480x24", "-nolisten", "tcp"}, {},
                         fs::temp_directory_path());
            // Waits up to 100 rounds, about 5 s, for the server's socket; if Xvfb exits first, the
            // next display number is tried.
            for (int i = 0; i < 100; ++i) {
                if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
                    return;
                if (waitFor(pid_, 0.05) >= 0) {
                    pid_ = -1;
                    break;
                }
            }
        }
    }
    ~VirtualDisplay()
    {
        // Stops the server and waits up to 5 s for it.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitFor(pid_, 5);
        }
    }
    bool ok() const { return pid_ > 0; }
    const std::string& name() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Standard deviation of the grey levels of the whole screen.
double screenSpread(const std::string& display, const fs::path& dir)
{
    // ImageMagick grabs the root window as raw 8-bit grey bytes; -1 means the grab failed or gave
    // nothing.
    const Output o = run("DISPLAY=" + display + " import -window root -depth 8 gray:shot.gray", dir);
    const std::string bytes = slurp(dir / "shot.gray");
    if (o.status != 0 || bytes.empty())
        return -1;
    double sum = 0, sq = 0;
    for (unsigned char c : bytes) {
        sum += c;
        sq += double(c) * c;
    }
    const double n = double(bytes.size());
    // Variance as the mean of squares minus the square of the mean, clamped at 0 against rounding:
    // a half-black, half-white screen gives 127.5, one colour gives 0.
    return std::sqrt(std::max(0.0, sq / n - (sum / n) * (sum / n)));
}

std::vector<std::string> windows(const std::string& display, const fs::path& dir)
{
    // xdotool prints the id of each window with the engine's title, one per line; none found gives
    // an empty list.
    const Output o = run("DISPLAY=" + display + " xdotool search --name 'Corvane Video'", dir);
    std::vector<std::string> ids;
    std::istringstream in(o.out);
    std::string id;
    while (in >> id)
        ids.push_back(id);
    return ids;
}

} // namespace

TEST_F(GeneratedCalls, WindowShowsPicturesAndEndsOnQAndEscape)
{
    if (!have("Xvfb") || !have("xdotool") || !have("import"))
        GTEST_SKIP() << "Xvfb, xdotool and ImageMagick's import are needed";
    VirtualDisplay x;
    ASSERT_TRUE(x.ok());
    // What the X libraries keep until exit is not ours to judge in sanitizer builds.
    const std::map<std::string, std::string> env = {{"DISPLAY", x.name()}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    // The arguments the RTP page gives its engine; two engines on the same file.
    const pid_t first = spawn({VIDEO_PATH, "xxx", "-f", "h263", capture_.string()}, env, dir_);
    const pid_t second = spawn({VIDEO_PATH, "-x", "200", "-y", "150", "-f", "h263", capture_.string()}, env, dir_);
    std::vector<std::string> ids;
    // Polls up to 10 s for both windows, then leaves 1.5 s for pictures to appear.
    for (int i = 0; i < 100 && ids.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ids = windows(x.name(), dir_);
    }
    ASSERT_EQ(ids.size(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_GT(screenSpread(x.name(), dir_), 20.0) << "the screen should show pictures, not one colour";
    // Both engines must still be running while they show pictures.
    EXPECT_EQ(waitFor(first, 0.1), -1);
    EXPECT_EQ(waitFor(second, 0.1), -1);

    run("DISPLAY=" + x.name() + " xdotool key --window " + ids[0] + " q", dir_);
    run("DISPLAY=" + x.name() + " xdotool key --window " + ids[1] + " Escape", dir_);
    // Each engine gets 10 s to exit after its key; one still running is killed so no process
    // outlives the test, and the expectations then fail.
    const int a = waitFor(first, 10), b = waitFor(second, 10);
    if (a < 0)
        kill(first, SIGKILL), waitFor(first, 5);
    if (b < 0)
        kill(second, SIGKILL), waitFor(second, 5);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
}

TEST_F(GeneratedCalls, WindowStaysOnTheLastPictureAtTheEnd)
{
    if (!have("Xvfb") || !have("xdotool") || !have("import"))
        GTEST_SKIP() << "Xvfb, xdotool and ImageMagick's import are needed";
    // A short stream: its 3 s are over well before we look.
    const fs::path es = *fs::directory_iterator(dir_ / "es");
    const fs::path file = streamFile(idOfName(es), streamFrames(frames_, idOfName(es)));
    VirtualDisplay x;
    ASSERT_TRUE(x.ok());
    const pid_t engine =
        spawn({VIDEO_PATH, "-f", "h263", file.string()}, {{"DISPLAY", x.name()}, {"ASAN_OPTIONS", "detect_leaks=0"}}, dir_);
    std::vector<std::string> ids;
    for (int i = 0; i < 100 && ids.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ids = windows(x.name(), dir_);
    }
    ASSERT_EQ(ids.size(), 1u);
    // Five seconds, past the stream's end, before checking that the engine is still running and
    // the screen still shows a picture.
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    EXPECT_EQ(waitFor(engine, 0.1), -1) << "the engine keeps its window open at the end";
    EXPECT_GT(screenSpread(x.name(), dir_), 20.0);
    run("DISPLAY=" + x.name() + " xdotool key --window " + ids[0] + " q", dir_);
    // The q key must end it with exit code 0 within 10 s; otherwise it is killed.
    const int code = waitFor(engine, 10);
    if (code < 0)
        kill(engine, SIGKILL), waitFor(engine, 5);
    EXPECT_EQ(code, 0);
}
