// Where the engine's compressed pictures come from. A capture file (libpcap or pcapng
// format, from a file or standard input) gives the H.263 pictures of one RTP stream,
// depacketized and stamped with their RTP timestamps; its frames are decoded by the frame
// decoder (capture_reader.h), so the stream plays on any link layer and inside any tunnel
// the decoder knows. Any other input is opened with libavformat (with the forced format
// when one was given, e.g. a raw "h263" elementary stream).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "h263_rtp.h"

namespace videoengine {

class InputSource {
public:
    virtual ~InputSource() = default;
    virtual AVCodecID codecId() const = 0;
    // Stream parameters for the decoder; null when the codec needs none.
    virtual const AVCodecParameters* codecParameters() const { return nullptr; }
    // Units of the packets' pts.
    virtual AVRational timeBase() const = 0;
    // Seconds from the first picture to the last; negative when not known.
    virtual double duration() const = 0;
    // The next compressed picture: 0, AVERROR_EOF at the end, another negative value on a
    // read error.
    virtual int read(AVPacket* packet) = 0;
    // Goes to the last intra picture at or before `seconds` (from the first picture).
    virtual int seek(double seconds) = 0;
};

// Why an input could not be opened; the engine turns each into its message.
enum class OpenError {
    None,
    CannotOpen,      // the file cannot be read
    UnknownFormat,   // neither a capture file nor a format libavformat recognises
    BadHeader,       // a capture file whose file header is damaged
    NoStreamInfo,    // opened, but no H.263 stream (capture) or no stream parameters
};

// Which RTP stream of a capture is played: the first packet with payload type 34 names
// it (its SSRC, payload type and the destination port of its innermost UDP header, inside
// any tunnel). A capture without payload type 34
// takes the first stream of a dynamic payload type (96 to 127) whose packet starts an
// H.263 picture in the RFC 4629 format. Every later packet of the same SSRC, type and
// destination port belongs to it; all other packets are ignored.
struct StreamKey {
    uint32_t ssrc = 0;
    uint8_t payloadType = 0;
    uint16_t destinationPort = 0;
};

// `name` is a path, or "-" / "pipe:" for standard input. `forcedFormat` is the name given
// with -f (may be empty); it is used only for inputs that are not capture files.
std::unique_ptr<InputSource> openInput(const std::string& name, const std::string& forcedFormat, OpenError& error);

// The capture reader's findings, for the tests.
struct CaptureStreamSummary {
    StreamKey key;
    H263Packing packing = H263Packing::Rfc2190;
    uint64_t packets = 0;
    uint64_t pictureStarts = 0;
};
bool summarizeCapture(const std::string& path, CaptureStreamSummary& out);

} // namespace videoengine
