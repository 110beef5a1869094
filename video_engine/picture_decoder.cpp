#include "picture_decoder.h"

#include <cstring>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace videoengine {

PictureDecoder::~PictureDecoder()
{
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

bool PictureDecoder::open(AVCodecID codec, const AVCodecParameters* parameters)
{
    const AVCodec* decoder = avcodec_find_decoder(codec);
    if (!decoder)
        return false;
    context_ = avcodec_alloc_context3(decoder);
    frame_ = av_frame_alloc();
    if (!context_ || !frame_)
        return false;
    if (parameters && avcodec_parameters_to_context(context_, parameters) < 0)
        return false;
    context_->thread_count = 1;
    // Damaged pictures are still shown, concealed where data is missing.
    context_->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    return avcodec_open2(context_, decoder, nullptr) == 0;
}

void PictureDecoder::flush()
{
    if (context_)
        avcodec_flush_buffers(context_);
}

std::vector<uint8_t> packedYuv420(const AVFrame& frame)
{
    const int w = frame.width, h = frame.height;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> out(size_t(w) * h + 2 * size_t(cw) * ch);
    if (frame.format == AV_PIX_FMT_YUV420P || frame.format == AV_PIX_FMT_YUVJ420P) {
        uint8_t* d = out.data();
        for (int y = 0; y < h; ++y, d += w)
            std::memcpy(d, frame.data[0] + ptrdiff_t(y) * frame.linesize[0], w);
        for (int plane = 1; plane <= 2; ++plane)
            for (int y = 0; y < ch; ++y, d += cw)
                std::memcpy(d, frame.data[plane] + ptrdiff_t(y) * frame.linesize[plane], cw);
        return out;
    }
    SwsContext* sws = sws_getContext(w, h, AVPixelFormat(frame.format), w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    if (!sws)
        return {};
    uint8_t* planes[4] = {out.data(), out.data() + size_t(w) * h, out.data() + size_t(w) * h + size_t(cw) * ch,
                          nullptr};
    int strides[4] = {w, cw, cw, 0};
    sws_scale(sws, frame.data, frame.linesize, 0, h, planes, strides);
    sws_freeContext(sws);
    return out;
}

std::string md5Hex(const std::vector<uint8_t>& bytes)
{
    uint8_t digest[16];
    av_md5_sum(digest, bytes.data(), bytes.size());
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : digest) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

} // namespace videoengine
