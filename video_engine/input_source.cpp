#include "input_source.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>

#include "capture_reader.h"

namespace videoengine {

namespace {

bool sameStream(const StreamKey& key, const RtpPacketView& rtp, uint16_t dstPort)
{
    return rtp.ssrc == key.ssrc && rtp.payloadType == key.payloadType && dstPort == key.destinationPort;
}

// A capture file: read once through the frame decoder (twice when no packet of payload
// type 34 names the stream), keeping the RTP packets of the chosen stream. Reading and
// seeking then go through those packets without touching the file again.
class CaptureSource : public InputSource {
public:
    CaptureSource(std::string path, std::shared_ptr<std::string> memory)
        : path_(std::move(path)), memory_(std::move(memory))
    {
    }

    // Picks the stream, keeps its packets and indexes its pictures.
    OpenError scan()
    {
        // Bytes from standard input are handed to the decoder as a memory file.
        std::unique_ptr<MemoryCaptureFile> memoryFile;
        std::string path = path_;
        if (memory_) {
            memoryFile = std::make_unique<MemoryCaptureFile>(*memory_);
            if (!memoryFile->ok())
                return OpenError::CannotOpen;
            path = memoryFile->path();
            memory_.reset();
        }
        bool chosen = false;
        bool haveCandidate = false;
        StreamKey candidate;
        // First pass: payload type 34 picks itself; remember the first RFC 4629 candidate.
        const bool read = readCaptureDatagrams(path, [&](const UdpDatagram& datagram) {
            RtpPacketView rtp;
            if (!parseRtpPacket(datagram.payload, datagram.size, rtp))
                return;
            if (!chosen && rtp.payloadType == kPayloadTypeH263 && rtp.payloadSize >= 4) {
                key_ = {rtp.ssrc, rtp.payloadType, datagram.destinationPort};
                packing_ = packingOfPayload(rtp.payloadType, rtp.payload, rtp.payloadSize);
                chosen = true;
            }
            if (chosen) {
                if (sameStream(key_, rtp, datagram.destinationPort))
                    keep(datagram, rtp);
                return;
            }
            bool intra = false;
            if (!haveCandidate && rtp.payloadType >= 96 &&
                payloadStartsPicture(H263Packing::Rfc4629, rtp.payload, rtp.payloadSize, intra)) {
                candidate = {rtp.ssrc, rtp.payloadType, datagram.destinationPort};
                haveCandidate = true;
            }
        });
        if (!read)
            return OpenError::BadHeader;
        if (!chosen && haveCandidate) {
            key_ = candidate;
            packing_ = H263Packing::Rfc4629;
            chosen = true;
            const bool again = readCaptureDatagrams(path, [&](const UdpDatagram& datagram) {
                RtpPacketView rtp;
                if (parseRtpPacket(datagram.payload, datagram.size, rtp) &&
                    sameStream(key_, rtp, datagram.destinationPort))
                    keep(datagram, rtp);
            });
            if (!again)
                return OpenError::BadHeader;
        }
        if (!chosen)
            return OpenError::NoStreamInfo;
        bytes_.shrink_to_fit();
        packets_.shrink_to_fit();
        assembler_ = PictureAssembler(packing_);
        rewind(nullptr);
        return OpenError::None;
    }

    AVCodecID codecId() const override { return AV_CODEC_ID_H263; }
    AVRational timeBase() const override { return {1, int(kVideoClockRate)}; }
    double duration() const override { return double(maxOffset_) / kVideoClockRate; }

    int read(AVPacket* packet) override
    {
        while (ready_.empty()) {
            if (ended_)
                return AVERROR_EOF;
            std::vector<CodedPicture> out;
            if (next_ < packets_.size()) {
                const Kept& kept = packets_[next_++];
                RtpPacketView rtp;
                if (parseRtpPacket(bytes_.data() + kept.offset, kept.size, rtp))
                    assembler_.push(rtp, out);
            } else {
                assembler_.finish(out);
                ended_ = true;
            }
            for (CodedPicture& p : out) {
                const int64_t offset = unwrap(p.timestamp);
                if (offset >= dropBefore_)
                    ready_.push_back({offset, std::move(p)});
            }
        }
        Ready r = std::move(ready_.front());
        ready_.pop_front();
        if (av_new_packet(packet, int(r.picture.bits.size())) < 0)
            return AVERROR(ENOMEM);
        std::memcpy(packet->data, r.picture.bits.data(), r.picture.bits.size());
        packet->pts = packet->dts = r.offset;
        packet->stream_index = 0;
        if (r.picture.intra)
            packet->flags |= AV_PKT_FLAG_KEY;
        if (!r.picture.complete)
            packet->flags |= AV_PKT_FLAG_CORRUPT;
        return 0;
    }

    int seek(double seconds) override
    {
        const int64_t target = static_cast<int64_t>(seconds * kVideoClockRate);
        const Entry* best = index_.empty() ? nullptr : &index_.front();
        for (const Entry& e : index_) {
            if (e.offset > target)
                break;
            if (e.intra)
                best = &e;
        }
        rewind(best);
        return 0;
    }

    const StreamKey& key() const { return key_; }
    H263Packing packing() const { return packing_; }
    uint64_t packets() const { return packets_.size(); }
    uint64_t pictureStarts() const { return index_.size(); }

private:
    struct Entry {
        size_t packet;    // the stream's packets before the picture's first one
        uint32_t timestamp;
        int64_t offset;   // 90 kHz ticks from the stream's first packet
        bool intra;
    };
    struct Ready {
        int64_t offset;
        CodedPicture picture;
    };
    // One RTP packet of the stream: its bytes in `bytes_`.
    struct Kept {
        size_t offset;
        size_t size;
    };

    // Scan step for one packet of the stream.
    void keep(const UdpDatagram& datagram, const RtpPacketView& rtp)
    {
        if (packets_.empty()) {
            firstTimestamp_ = rtp.timestamp;
            lastTimestamp_ = rtp.timestamp;
            lastOffset_ = 0;
        }
        const int64_t offset = unwrap(rtp.timestamp);
        bool intra = false;
        if (payloadStartsPicture(packing_, rtp.payload, rtp.payloadSize, intra) &&
            (index_.empty() || index_.back().timestamp != rtp.timestamp))
            index_.push_back({packets_.size(), rtp.timestamp, offset, intra});
        if (offset > maxOffset_)
            maxOffset_ = offset;
        packets_.push_back({bytes_.size(), datagram.size});
        bytes_.insert(bytes_.end(), datagram.payload, datagram.payload + datagram.size);
    }

    int64_t unwrap(uint32_t timestamp)
    {
        lastOffset_ += static_cast<int32_t>(timestamp - lastTimestamp_);
        lastTimestamp_ = timestamp;
        return lastOffset_;
    }

    // Goes back to the first packet of `entry` (of the stream when null).
    void rewind(const Entry* entry)
    {
        next_ = entry ? entry->packet : 0;
        assembler_.reset();
        ready_.clear();
        ended_ = false;
        lastTimestamp_ = entry ? entry->timestamp : firstTimestamp_;
        lastOffset_ = entry ? entry->offset : 0;
        dropBefore_ = entry ? entry->offset : INT64_MIN;
    }

    std::string path_;
    std::shared_ptr<std::string> memory_;
    StreamKey key_;
    H263Packing packing_ = H263Packing::Rfc2190;
    PictureAssembler assembler_{H263Packing::Rfc2190};
    std::vector<uint8_t> bytes_;
    std::vector<Kept> packets_;
    size_t next_ = 0;
    std::vector<Entry> index_;
    std::deque<Ready> ready_;
    uint32_t firstTimestamp_ = 0;
    uint32_t lastTimestamp_ = 0;
    int64_t lastOffset_ = 0;
    int64_t maxOffset_ = 0;
    int64_t dropBefore_ = INT64_MIN;
    bool ended_ = false;
};

// Any other input, through libavformat.
class FormatSource : public InputSource {
public:
    ~FormatSource() override
    {
        avformat_close_input(&context_);
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
    }

    OpenError open(const std::string& name, const std::shared_ptr<std::string>& memory, const AVInputFormat* format)
    {
        context_ = avformat_alloc_context();
        if (!context_)
            return OpenError::CannotOpen;
        if (memory) {
            memory_ = memory;
            constexpr int kBufferSize = 65536;
            auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
            io_ = avio_alloc_context(buffer, kBufferSize, 0, this, &FormatSource::readMemory, nullptr,
                                     &FormatSource::seekMemory);
            if (!io_) {
                av_free(buffer);
                return OpenError::CannotOpen;
            }
            context_->pb = io_;
        }
        const int r = avformat_open_input(&context_, memory ? "pipe:" : name.c_str(), format, nullptr);
        if (r < 0) {
            context_ = nullptr; // freed by avformat_open_input
            if (r == AVERROR_INVALIDDATA)
                return OpenError::UnknownFormat;
            return OpenError::CannotOpen;
        }
        if (avformat_find_stream_info(context_, nullptr) < 0)
            return OpenError::NoStreamInfo;
        stream_ = av_find_best_stream(context_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream_ < 0)
            return OpenError::NoStreamInfo;
        const AVStream* st = context_->streams[stream_];
        if (st->codecpar->width <= 0 || st->codecpar->height <= 0)
            return OpenError::NoStreamInfo;
        start_ = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        return OpenError::None;
    }

    AVCodecID codecId() const override { return context_->streams[stream_]->codecpar->codec_id; }
    const AVCodecParameters* codecParameters() const override { return context_->streams[stream_]->codecpar; }
    AVRational timeBase() const override { return context_->streams[stream_]->time_base; }
    double duration() const override
    {
        return context_->duration > 0 ? double(context_->duration) / AV_TIME_BASE : -1.0;
    }

    int read(AVPacket* packet) override
    {
        for (;;) {
            const int r = av_read_frame(context_, packet);
            if (r < 0)
                return r == AVERROR_EOF || avio_feof(context_->pb) ? AVERROR_EOF : r;
            if (packet->stream_index == stream_) {
                if (packet->pts != AV_NOPTS_VALUE)
                    packet->pts -= start_;
                packet->dts = packet->pts;
                return 0;
            }
            av_packet_unref(packet);
        }
    }

    int seek(double seconds) override
    {
        const int64_t target = static_cast<int64_t>(seconds * AV_TIME_BASE) +
                               av_rescale_q(start_, timeBase(), AV_TIME_BASE_Q);
        return avformat_seek_file(context_, -1, INT64_MIN, target, INT64_MAX, 0);
    }

private:
    static int readMemory(void* opaque, uint8_t* buf, int size)
    {
        auto* self = static_cast<FormatSource*>(opaque);
        const std::string& m = *self->memory_;
        if (self->position_ >= m.size())
            return AVERROR_EOF;
        const size_t n = std::min(size_t(size), m.size() - self->position_);
        std::memcpy(buf, m.data() + self->position_, n);
        self->position_ += n;
        return int(n);
    }

    static int64_t seekMemory(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<FormatSource*>(opaque);
        const int64_t size = int64_t(self->memory_->size());
        if (whence & AVSEEK_SIZE)
            return size;
        int64_t to = offset;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: break;
        case SEEK_CUR: to += int64_t(self->position_); break;
        case SEEK_END: to += size; break;
        default: return -1;
        }
        if (to < 0 || to > size)
            return -1;
        self->position_ = size_t(to);
        return to;
    }

    AVFormatContext* context_ = nullptr;
    AVIOContext* io_ = nullptr;
    std::shared_ptr<std::string> memory_;
    size_t position_ = 0;
    int stream_ = -1;
    int64_t start_ = 0;
};

bool looksLikeCapture(const unsigned char* m, size_t n)
{
    if (n < 4)
        return false;
    const uint32_t magic = (uint32_t(m[0]) << 24) | (uint32_t(m[1]) << 16) | (uint32_t(m[2]) << 8) | m[3];
    return magic == 0xA1B2C3D4 || magic == 0xD4C3B2A1 || magic == 0xA1B23C4D || magic == 0x4D3CB2A1 ||
           magic == 0x0A0D0D0A; // pcap (micro- and nanosecond, either byte order), pcapng
}

} // namespace

std::unique_ptr<InputSource> openInput(const std::string& name, const std::string& forcedFormat, OpenError& error)
{
    error = OpenError::None;
    std::shared_ptr<std::string> memory;
    unsigned char magic[4] = {0};
    size_t magicSize = 0;
    if (name == "-" || name == "pipe:") {
        memory = std::make_shared<std::string>();
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
            memory->append(buffer, n);
        magicSize = std::min<size_t>(4, memory->size());
        std::memcpy(magic, memory->data(), magicSize);
    } else {
        FILE* f = name.empty() ? nullptr : std::fopen(name.c_str(), "rb");
        if (!f) {
            error = OpenError::CannotOpen;
            return nullptr;
        }
        magicSize = std::fread(magic, 1, 4, f);
        std::fclose(f);
    }
    if (looksLikeCapture(magic, magicSize)) {
        auto source = std::make_unique<CaptureSource>(name, std::move(memory));
        error = source->scan();
        if (error != OpenError::None)
            return nullptr;
        return source;
    }
    const AVInputFormat* format = nullptr;
    if (!forcedFormat.empty()) {
        format = av_find_input_format(forcedFormat.c_str());
        if (!format) {
            error = OpenError::UnknownFormat;
            return nullptr;
        }
    }
    auto source = std::make_unique<FormatSource>();
    error = source->open(name, memory, format);
    if (error != OpenError::None)
        return nullptr;
    return source;
}

bool summarizeCapture(const std::string& path, CaptureStreamSummary& out)
{
    CaptureSource source(path, nullptr);
    if (source.scan() != OpenError::None)
        return false;
    out.key = source.key();
    out.packing = source.packing();
    out.packets = source.packets();
    out.pictureStarts = source.pictureStarts();
    return true;
}

} // namespace videoengine
