#include "check_mode.h"

namespace videoengine {

std::unique_ptr<InputSource> openEngineInput(const EngineOptions& options, PictureDecoder& decoder)
{
    OpenError error = OpenError::None;
    std::unique_ptr<InputSource> source = openInput(options.input, options.forcedFormat, error);
    const std::string& name = options.input;
    switch (error) {
    case OpenError::None: break;
    case OpenError::CannotOpen: reportOpenError("%s: Error while opening file\n", name); return nullptr;
    case OpenError::UnknownFormat: reportOpenError("%s: Unknown format\n", name); return nullptr;
    case OpenError::BadHeader: reportOpenError("%s: Error while parsing header\n", name); return nullptr;
    case OpenError::NoStreamInfo:
        std::fprintf(stderr, "%s: could not find codec parameters\n", name.c_str());
        return nullptr;
    }
    if (!decoder.open(source->codecId(), source->codecParameters())) {
        std::fprintf(stderr, "%s: could not open codecs\n", name.c_str());
        return nullptr;
    }
    return source;
}

double ptsSeconds(int64_t pts, AVRational timeBase)
{
    return pts == AV_NOPTS_VALUE ? 0.0 : double(pts) * timeBase.num / timeBase.den;
}

int runCheck(const EngineOptions& options, FILE* out)
{
    PictureDecoder decoder;
    std::unique_ptr<InputSource> source = openEngineInput(options, decoder);
    if (!source)
        return 1;
    const AVRational tb = source->timeBase();
    AVPacket* packet = av_packet_alloc();
    uint64_t count = 0;
    auto onPicture = [&](const AVFrame& frame, int64_t pts) {
        const std::vector<uint8_t> yuv = packedYuv420(frame);
        std::fprintf(out, "%llu %.3f %dx%d %s\n", static_cast<unsigned long long>(count), ptsSeconds(pts, tb) * 1000.0,
                     frame.width, frame.height, md5Hex(yuv).c_str());
        ++count;
    };
    for (;;) {
        const int r = source->read(packet);
        if (r < 0)
            break; // the end, or a read error: what was read is listed
        decoder.decode(packet, onPicture);
        av_packet_unref(packet);
    }
    decoder.decode(nullptr, onPicture);
    av_packet_free(&packet);
    if (count == 0) {
        std::fprintf(stderr, "%s: could not find codec parameters\n", options.input.c_str());
        return 1;
    }
    std::fprintf(out, "pictures: %llu\n", static_cast<unsigned long long>(count));
    return 0;
}

} // namespace videoengine
