// The video decoder (libavcodec), and what is done with its pictures: the packed planar
// 4:2:0 copy the window shows and the MD5 the check mode prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace videoengine {

class PictureDecoder {
public:
    PictureDecoder() = default;
    ~PictureDecoder();
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // False when no decoder for `codec` could be opened.
    bool open(AVCodecID codec, const AVCodecParameters* parameters);
    // Decodes one compressed picture (null: drain at the end); every finished picture
    // is handed to `onPicture` with its pts (the packet's, in the packet's units).
    template <typename F>
    void decode(const AVPacket* packet, F&& onPicture)
    {
        if (avcodec_send_packet(context_, packet) < 0 && packet)
            return; // a picture the decoder refuses: nothing comes of it
        while (avcodec_receive_frame(context_, frame_) == 0) {
            const int64_t pts = frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp
                                                                               : frame_->pts;
            onPicture(*frame_, pts);
            av_frame_unref(frame_);
        }
    }
    void flush();
    AVCodecContext* context() const { return context_; }

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
};

// The picture as planar Y, U, V (4:2:0, 8 bits), rows without padding, one after the other:
// what a "rawvideo" yuv420p frame of FFmpeg holds. Other pixel formats are converted.
std::vector<uint8_t> packedYuv420(const AVFrame& frame);
std::string md5Hex(const std::vector<uint8_t>& bytes);

} // namespace videoengine
