#include "capture/reassembly/sip_message_cutter.h"

#include <algorithm>
#include <cstring>

namespace AnalyzerProject {

namespace {

bool IsUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool IsAlpha(uint8_t c) { return IsUpper(c) || (c >= 'a' && c <= 'z'); }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
// Bytes of a URI: anything visible (UTF-8 too), no space or control.
bool IsUriByte(uint8_t c) { return c > 0x20 && c != 0x7F; }
uint8_t Lower(uint8_t c) { return IsUpper(c) ? static_cast<uint8_t>(c - 'A' + 'a') : c; }

constexpr size_t kMaxMethod = 32;

// The end of a start line at `i`: LF, or CR LF.
StartLine MatchLineEnd(const uint8_t* p, size_t i, size_t limit, StartLine more)
{
    if (i >= limit)
        return more;
    if (p[i] == '\n')
        return StartLine::Yes;
    if (p[i] != '\r')
        return StartLine::No;
    if (i + 1 >= limit)
        return more;
    return p[i + 1] == '\n' ? StartLine::Yes : StartLine::No;
}

// "SIP/2.0 " followed by three digits and an optional reason phrase.
StartLine MatchStatusLine(const uint8_t* p, size_t limit, StartLine more)
{
    static constexpr char kVersion[] = "SIP/2.0 ";
    size_t i = 0;
    for (; kVersion[i]; ++i) {
        if (i >= limit)
            return more;
        if (p[i] != static_cast<uint8_t>(kVersion[i]))
            return StartLine::No;
    }
    for (int digit = 0; digit < 3; ++digit, ++i) {
        if (i >= limit)
            return more;
        if (!IsDigit(p[i]))
            return StartLine::No;
    }
    if (i >= limit)
        return more;
    if (p[i] == ' ') {
        for (++i; i < limit; ++i) {
            const uint8_t c = p[i];
            if (c == '\r' || c == '\n')
                break;
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                return StartLine::No;
        }
    }
    return MatchLineEnd(p, i, limit, more);
}

// "METHOD scheme:rest SIP/2.0", the method in capitals.
StartLine MatchRequestLine(const uint8_t* p, size_t limit, StartLine more)
{
    size_t i = 0;
    for (; i < limit && (IsUpper(p[i]) || (i > 0 && (IsDigit(p[i]) || p[i] == '-' || p[i] == '_'))); ++i)
        if (i >= kMaxMethod)
            return StartLine::No;
    if (i >= limit)
        return more;
    if (i == 0 || p[i] != ' ')
        return StartLine::No;
    ++i;
    // The scheme: a letter, then letters, digits, '+', '-' or '.', then ':'.
    const size_t scheme = i;
    for (; i < limit && p[i] != ':'; ++i) {
        const uint8_t c = p[i];
        if (!(IsAlpha(c) || (i > scheme && (IsDigit(c) || c == '+' || c == '-' || c == '.'))))
            return StartLine::No;
    }
    if (i >= limit)
        return more;
    if (i == scheme)
        return StartLine::No;
    ++i;
    const size_t rest = i;
    for (; i < limit && IsUriByte(p[i]); ++i) {
    }
    if (i >= limit)
        return more;
    if (i == rest || p[i] != ' ')
        return StartLine::No;
    ++i;
    static constexpr char kVersion[] = "SIP/2.0";
    for (size_t k = 0; kVersion[k]; ++k, ++i) {
        if (i >= limit)
            return more;
        if (p[i] != static_cast<uint8_t>(kVersion[k]))
            return StartLine::No;
    }
    return MatchLineEnd(p, i, limit, more);
}

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t'; }

bool NameIs(const uint8_t* name, size_t length, const char* lowered)
{
    size_t i = 0;
    for (; i < length && lowered[i]; ++i)
        if (Lower(name[i]) != static_cast<uint8_t>(lowered[i]))
            return false;
    return i == length && !lowered[i];
}

} // namespace

StartLine MatchStartLine(const uint8_t* bytes, size_t length)
{
    const size_t limit = std::min(length, SipMessageCutter::kMaxStartLine);
    // Running out of bytes means "wait" only while the line could still fit.
    const StartLine more = length >= SipMessageCutter::kMaxStartLine ? StartLine::No : StartLine::NeedMore;
    if (limit == 0)
        return more;
    const StartLine status = MatchStatusLine(bytes, limit, more);
    if (status != StartLine::No)
        return status;
    return MatchRequestLine(bytes, limit, more);
}

size_t ContentLength(const uint8_t* bytes, size_t length)
{
    // Header lines start after the start line; a line starting with a blank continues the
    // one before it.
    const uint8_t* end = bytes + length;
    const uint8_t* line = static_cast<const uint8_t*>(std::memchr(bytes, '\n', length));
    while (line && ++line < end) {
        const uint8_t* lf = static_cast<const uint8_t*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        const uint8_t* lineEnd = lf ? lf : end;
        if (!IsBlank(*line)) {
            const uint8_t* colon = static_cast<const uint8_t*>(std::memchr(line, ':', static_cast<size_t>(lineEnd - line)));
            if (colon) {
                const uint8_t* nameEnd = colon;
                while (nameEnd > line && IsBlank(nameEnd[-1]))
                    --nameEnd;
                const size_t nameLength = static_cast<size_t>(nameEnd - line);
                if (NameIs(line, nameLength, "content-length") || NameIs(line, nameLength, "l")) {
                    const uint8_t* v = colon + 1;
                    while (v < lineEnd && IsBlank(*v))
                        ++v;
                    size_t value = 0;
                    for (; v < lineEnd && IsDigit(*v); ++v) {
                        value = value * 10 + static_cast<size_t>(*v - '0');
                        if (value > kMaxContentLength)
                            return kMaxContentLength;
                    }
                    return value;
                }
            }
        }
        line = lf;
    }
    return 0;
}

void SipMessageCutter::Push(const uint8_t* bytes, size_t length, PayloadStore& store,
                            std::vector<ReassembledPayload>& completed)
{
    if (length == 0)
        return;
    if (buffer_.empty()) {
        // Straight from the segment; only an unfinished message or line is copied.
        const size_t used = Cut(bytes, length, store, completed);
        buffer_.assign(bytes + used, bytes + length);
    } else {
        buffer_.insert(buffer_.end(), bytes, bytes + length);
        const size_t used = Cut(buffer_.data(), buffer_.size(), store, completed);
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used));
    }
    if (buffer_.empty() && buffer_.capacity() > 64 * 1024)
        std::vector<uint8_t>().swap(buffer_); // a big message went: give its room back
}

size_t SipMessageCutter::Cut(const uint8_t* data, size_t size, PayloadStore& store,
                             std::vector<ReassembledPayload>& completed)
{
    size_t pos = 0;
    for (;;) {
        switch (mode_) {
        case Mode::SkipBytes: {
            const size_t dropped = std::min(skip_, size - pos);
            pos += dropped;
            skip_ -= dropped;
            if (skip_ > 0)
                return pos;
            mode_ = Mode::Boundary;
            break;
        }
        case Mode::SkipLine: {
            const void* lf = std::memchr(data + pos, '\n', size - pos);
            if (!lf)
                return size;
            pos = static_cast<size_t>(static_cast<const uint8_t*>(lf) - data) + 1;
            mode_ = Mode::Boundary;
            break;
        }
        case Mode::Boundary:
            // Keep-alives (CR LF CR LF pings, CR LF pongs) and blank lines.
            while (pos < size && (data[pos] == '\r' || data[pos] == '\n'))
                ++pos;
            if (pos == size)
                return pos;
            switch (MatchStartLine(data + pos, size - pos)) {
            case StartLine::No: mode_ = Mode::SkipLine; break;
            case StartLine::NeedMore: return pos;
            case StartLine::Yes:
                mode_ = Mode::Headers;
                scanned_ = 0;
                break;
            }
            break;
        case Mode::Headers: {
            const uint8_t* message = data + pos;
            const size_t have = size - pos;
            size_t headersEnd = 0;
            size_t i = scanned_;
            while (i < have) {
                const void* found = std::memchr(message + i, '\n', have - i);
                if (!found) {
                    i = have;
                    break;
                }
                const size_t lf = static_cast<size_t>(static_cast<const uint8_t*>(found) - message);
                if (lf + 1 >= have) {
                    i = lf; // look at this LF again with the next bytes
                    break;
                }
                if (message[lf + 1] == '\n') {
                    headersEnd = lf + 2;
                    break;
                }
                if (message[lf + 1] == '\r') {
                    if (lf + 2 >= have) {
                        i = lf;
                        break;
                    }
                    if (message[lf + 2] == '\n') {
                        headersEnd = lf + 3;
                        break;
                    }
                }
                i = lf + 1;
            }
            if (headersEnd == 0) {
                scanned_ = i;
                if (have <= kMaxMessage)
                    return pos;
                // Headers that do not fit: dropped, and what follows is searched for the
                // next start line.
                scanned_ = 0;
                mode_ = data[size - 1] == '\n' ? Mode::Boundary : Mode::SkipLine;
                return size;
            }
            scanned_ = 0;
            need_ = headersEnd + ContentLength(message, headersEnd);
            if (need_ > kMaxMessage) {
                skip_ = need_; // counted from the message's first byte, at `pos`
                mode_ = Mode::SkipBytes;
            } else {
                mode_ = Mode::Body;
            }
            break;
        }
        case Mode::Body:
            if (size - pos < need_)
                return pos;
            completed.push_back(
                {store.Keep(data + pos, need_), static_cast<uint32_t>(need_), ReassembledKind::TcpMessage});
            pos += need_;
            mode_ = Mode::Boundary;
            break;
        }
    }
}

void SipMessageCutter::Gap()
{
    buffer_.clear();
    mode_ = Mode::Boundary;
    scanned_ = need_ = skip_ = 0;
}

void SipMessageCutter::Reset()
{
    Gap();
    std::vector<uint8_t>().swap(buffer_);
}

} // namespace AnalyzerProject
