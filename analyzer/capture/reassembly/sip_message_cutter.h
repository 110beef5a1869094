// Cuts SIP messages from one direction of a TCP connection, given its bytes in stream order.
// Between messages, CR and LF bytes (keep-alive pings and pongs) are skipped and any line
// that is not a start line is dropped: that is how the stream resynchronises after a gap or
// when the capture starts in the middle of a message. A message is its start line, its
// headers up to the blank line (CR LF CR LF, or bare LF LF) and Content-Length body bytes
// (compact "l:" too; none without the header). Only an unfinished message or start line is
// buffered, at most kMaxMessage bytes (plus the segment in hand): the headers of a message
// that does not fit are dropped and its body skipped without being kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/reassembly/payload_store.h"
#include "capture/reassembly/reassembled_payload.h"

namespace AnalyzerProject {

class SipMessageCutter {
public:
    static constexpr size_t kMaxMessage = 256 * 1024; // start line, headers and body
    static constexpr size_t kMaxStartLine = 8 * 1024;

    // The next `length` bytes of the stream; every message they complete is kept in
    // `store` and added to `completed`.
    void Push(const uint8_t* bytes, size_t length, PayloadStore& store, std::vector<ReassembledPayload>& completed);
    // Bytes of the stream are missing before the next Push: the unfinished message goes,
    // and the next message is looked for at the next start line.
    void Gap();
    // Back to the state of a new stream (which starts at a message or resynchronises).
    void Reset();
    // Bytes held for an unfinished message or start line.
    size_t Buffered() const { return buffer_.size(); }

private:
    enum class Mode : uint8_t {
        Boundary,  // between messages: skipping CR LF, looking at the next line
        SkipLine,  // dropping the rest of a line that is no start line
        SkipBytes, // dropping the rest of a message too big to keep
        Headers,   // a start line was seen; looking for the blank line
        Body,      // the headers are complete; waiting for `need_` bytes in all
    };

    // Consumes from `data` what it can decide on (skipped bytes, whole messages) and
    // returns how many bytes that was; what remains is an unfinished message or line,
    // which then starts the next call's data.
    size_t Cut(const uint8_t* data, size_t size, PayloadStore& store, std::vector<ReassembledPayload>& completed);

    std::vector<uint8_t> buffer_; // the unfinished message or start line, from its first byte
    Mode mode_ = Mode::Boundary;
    size_t scanned_ = 0;  // Headers: message bytes searched for the blank line
    size_t need_ = 0;     // Body: the length of the whole message
    size_t skip_ = 0;     // SkipBytes: bytes still to drop
};

enum class StartLine : uint8_t { Yes, No, NeedMore };

// Whether `bytes` begin with a SIP request line ("METHOD scheme:uri SIP/2.0") or status
// line ("SIP/2.0 200 reason") ended by LF (CR LF or bare LF); NeedMore while the bytes end
// before the line does and still fit one.
StartLine MatchStartLine(const uint8_t* bytes, size_t length);

// The Content-Length of the header section `bytes` (from the start line to the blank line),
// by the full or compact name in any case; 0 without one. Larger values than
// kMaxContentLength give kMaxContentLength (the rest of the stream is skipped).
constexpr size_t kMaxContentLength = size_t{1} << 48;
size_t ContentLength(const uint8_t* bytes, size_t length);

} // namespace AnalyzerProject
