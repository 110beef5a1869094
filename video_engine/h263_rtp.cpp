#include "h263_rtp.h"

#include <algorithm>
#include <cstring>

namespace videoengine {

namespace {

class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), bits_(size * 8) {}
    bool has(size_t n) const { return pos_ + n <= bits_; }
    uint32_t get(unsigned n)
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++pos_)
            v = (v << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
        return v;
    }

private:
    const uint8_t* data_;
    size_t bits_;
    size_t pos_ = 0;
};

// Appends payload bits to a picture. RFC 2190 splits a picture anywhere, even inside a
// byte: the end bits (EBIT) of one packet and the start bits (SBIT) of the next belong
// to the same byte, so a partly filled last byte is held back until the next payload
// completes it.
class PictureWriter {
public:
    explicit PictureWriter(std::vector<uint8_t>& out) : out_(out) {}

    // Data bytes [data, data + size) whose first `sbit` and last `ebit` bits are not part
    // of the picture.
    void append(const uint8_t* data, size_t size, unsigned sbit, unsigned ebit, bool gap)
    {
        if (size == 0)
            return;
        if (size == 1 && sbit + ebit >= 8)
            return; // a byte of no bits
        if (gap || (partialBits_ && sbit != partialBits_) || (!partialBits_ && sbit)) {
            // Not the continuation of what came before: close the byte in hand (zero
            // bits, as stuffing before a start code) and drop the odd first bits.
            flush();
            if (sbit) {
                ++data;
                --size;
            }
        } else if (partialBits_) {
            partial_ |= data[0] & (0xFF >> sbit);
            out_.push_back(partial_);
            partial_ = 0;
            partialBits_ = 0;
            ++data;
            --size;
        }
        if (size == 0)
            return;
        if (ebit) {
            out_.insert(out_.end(), data, data + size - 1);
            partial_ = static_cast<uint8_t>(data[size - 1] & (0xFF << ebit));
            partialBits_ = 8 - ebit;
        } else {
            out_.insert(out_.end(), data, data + size);
        }
    }

    void appendBytes(const uint8_t* data, size_t size)
    {
        flush();
        out_.insert(out_.end(), data, data + size);
    }

    void flush()
    {
        if (partialBits_)
            out_.push_back(partial_);
        partial_ = 0;
        partialBits_ = 0;
    }

private:
    std::vector<uint8_t>& out_;
    uint8_t partial_ = 0;
    unsigned partialBits_ = 0;
};

// Appends one RFC 2190 payload; false when its header does not fit.
bool appendRfc2190(PictureWriter& w, const uint8_t* p, size_t size, bool gap)
{
    if (size < 4)
        return false;
    const bool f = p[0] & 0x80;
    const bool pb = p[0] & 0x40;
    const size_t header = !f ? 4 : !pb ? 8 : 12; // modes A, B, C
    if (size <= header)
        return false;
    const unsigned sbit = (p[0] >> 3) & 7;
    const unsigned ebit = p[0] & 7;
    w.append(p + header, size - header, sbit, ebit, gap);
    return true;
}

// Appends one RFC 4629 payload; false when its header does not fit.
bool appendRfc4629(PictureWriter& w, const uint8_t* p, size_t size, bool gap)
{
    if (size < 2)
        return false;
    const bool startCode = p[0] & 0x04;
    const bool vrc = p[0] & 0x02;
    const size_t plen = ((p[0] & 0x01) << 5) | (p[1] >> 3);
    size_t header = 2 + (vrc ? 1 : 0) + plen;
    if (size < header)
        return false;
    (void)gap; // every packet of this format starts at a byte boundary
    if (startCode) {
        static const uint8_t zeros[2] = {0, 0};
        w.appendBytes(zeros, 2);
    }
    w.appendBytes(p + header, size - header);
    return true;
}

} // namespace

bool parseRtpPacket(const uint8_t* data, size_t size, RtpPacketView& out)
{
    if (size < 12 || (data[0] >> 6) != 2)
        return false;
    size_t header = 12 + 4 * (data[0] & 0x0F);
    if (size < header)
        return false;
    if (data[0] & 0x10) { // header extension
        if (size < header + 4)
            return false;
        header += 4 + 4 * ((size_t(data[header + 2]) << 8) | data[header + 3]);
        if (size < header)
            return false;
    }
    size_t padding = 0;
    if (data[0] & 0x20) {
        padding = data[size - 1];
        if (padding == 0 || header + padding > size)
            return false;
    }
    out.payloadType = data[1] & 0x7F;
    out.marker = data[1] & 0x80;
    out.sequence = static_cast<uint16_t>((data[2] << 8) | data[3]);
    out.timestamp = (uint32_t(data[4]) << 24) | (uint32_t(data[5]) << 16) | (uint32_t(data[6]) << 8) | data[7];
    out.ssrc = (uint32_t(data[8]) << 24) | (uint32_t(data[9]) << 16) | (uint32_t(data[10]) << 8) | data[11];
    out.payload = data + header;
    out.payloadSize = size - header - padding;
    return true;
}

H263Packing packingOfPayload(uint8_t payloadType, const uint8_t* p, size_t size)
{
    if (payloadType != kPayloadTypeH263)
        return H263Packing::Rfc4629;
    if (size >= 3 && !(p[0] & 0xF8)) {
        const unsigned src = (p[1] >> 5) & 7;
        const unsigned reserved = ((p[1] & 0x01) << 3) | (p[2] >> 5);
        if ((src == 0 || src >= 6) && reserved)
            return H263Packing::Rfc4629;
    }
    return H263Packing::Rfc2190;
}

bool readPictureHeader(const uint8_t* bits, size_t size, bool& intra)
{
    BitReader r(bits, size);
    if (!r.has(22 + 8 + 8 + 1) || r.get(22) != 0x20)
        return false;
    r.get(8); // temporal reference
    if (r.get(2) != 2)  // PTYPE starts with 1, 0
        return false;
    r.get(3); // split screen, document camera, freeze picture release
    const uint32_t format = r.get(3);
    intra = false;
    if (format >= 1 && format <= 5) {
        intra = r.get(1) == 0;
    } else if (format == 7) { // PLUSPTYPE
        if (!r.has(3))
            return true;
        const uint32_t ufep = r.get(3);
        if (ufep == 1) {
            if (!r.has(18))
                return true;
            r.get(18);
        }
        if (!r.has(3))
            return true;
        const uint32_t type = r.get(3);
        intra = type == 0 || type == 4; // I or EI
    }
    return true;
}

bool payloadStartsPicture(H263Packing packing, const uint8_t* p, size_t size, bool& intra)
{
    if (packing == H263Packing::Rfc2190) {
        if (size < 4)
            return false;
        const size_t header = !(p[0] & 0x80) ? 4 : !(p[0] & 0x40) ? 8 : 12;
        if (size <= header || (p[0] & 0x38))
            return false;
        return readPictureHeader(p + header, size - header, intra);
    }
    if (size < 2 || !(p[0] & 0x04))
        return false;
    const size_t header = 2 + ((p[0] & 0x02) ? 1 : 0) + (((p[0] & 0x01) << 5) | (p[1] >> 3));
    if (size < header + 3)
        return false;
    uint8_t head[16] = {0, 0};
    const size_t n = std::min<size_t>(sizeof head - 2, size - header);
    std::memcpy(head + 2, p + header, n);
    return readPictureHeader(head, n + 2, intra);
}

bool isFillerPayload(const uint8_t* payload, size_t size)
{
    if (size == 0)
        return false;
    for (size_t i = 0; i < size; ++i)
        if (payload[i] != 0xF0)
            return false;
    return true;
}

void joinPayloads(H263Packing packing, const std::vector<const std::vector<uint8_t>*>& payloads,
                  const std::vector<bool>& gapBefore, CodedPicture& picture)
{
    PictureWriter w(picture.bits);
    bool gap = false;
    for (size_t i = 0; i < payloads.size(); ++i) {
        const std::vector<uint8_t>& p = *payloads[i];
        gap = gap || (i < gapBefore.size() && gapBefore[i]);
        if (isFillerPayload(p.data(), p.size())) {
            gap = true;
            picture.complete = false;
            continue;
        }
        const bool ok = packing == H263Packing::Rfc2190 ? appendRfc2190(w, p.data(), p.size(), gap)
                                                        : appendRfc4629(w, p.data(), p.size(), gap);
        if (!ok) {
            gap = true;
            picture.complete = false;
            continue;
        }
        if (gap)
            picture.complete = false;
        gap = false;
    }
    w.flush();
    bool intra = false;
    picture.startsPicture = readPictureHeader(picture.bits.data(), picture.bits.size(), intra);
    picture.intra = picture.startsPicture && intra;
}

void PictureAssembler::push(const RtpPacketView& packet, std::vector<CodedPicture>& out)
{
    if (haveLast_ && !open_) {
        // A straggler of a picture already given out (reordered or duplicated): up to two
        // seconds behind is taken as such; a bigger step back is a new start of the clock.
        const int32_t behind = static_cast<int32_t>(lastTimestamp_ - packet.timestamp);
        if (behind >= 0 && behind <= int32_t(2 * kVideoClockRate))
            return;
    }
    if (open_ && packet.timestamp != timestamp_) {
        const int32_t behind = static_cast<int32_t>(timestamp_ - packet.timestamp);
        if (behind > 0 && behind <= int32_t(2 * kVideoClockRate))
            return; // late packet of an earlier picture
        emit(out);
        if (haveLast_ && packet.timestamp == lastTimestamp_)
            return;
    }
    if (!open_) {
        open_ = true;
        timestamp_ = packet.timestamp;
        parts_.clear();
    }
    for (const Part& part : parts_)
        if (part.sequence == packet.sequence)
            return; // duplicate
    parts_.push_back({packet.sequence, packet.marker,
                      std::vector<uint8_t>(packet.payload, packet.payload + packet.payloadSize)});
    if (packet.marker)
        emit(out);
}

void PictureAssembler::finish(std::vector<CodedPicture>& out)
{
    if (open_)
        emit(out);
}

void PictureAssembler::reset()
{
    parts_.clear();
    open_ = false;
    haveLast_ = false;
}

void PictureAssembler::emit(std::vector<CodedPicture>& out)
{
    open_ = false;
    if (parts_.empty())
        return;
    const uint16_t reference = parts_.front().sequence;
    std::stable_sort(parts_.begin(), parts_.end(), [reference](const Part& a, const Part& b) {
        return static_cast<int16_t>(a.sequence - reference) < static_cast<int16_t>(b.sequence - reference);
    });
    CodedPicture picture;
    picture.timestamp = timestamp_;
    picture.packets = static_cast<uint32_t>(parts_.size());
    std::vector<const std::vector<uint8_t>*> payloads;
    std::vector<bool> gaps;
    for (size_t i = 0; i < parts_.size(); ++i) {
        payloads.push_back(&parts_[i].payload);
        gaps.push_back(i > 0 && parts_[i].sequence != static_cast<uint16_t>(parts_[i - 1].sequence + 1));
    }
    joinPayloads(packing_, payloads, gaps, picture);
    if (!parts_.back().marker)
        picture.complete = false;
    haveLast_ = true;
    lastTimestamp_ = timestamp_;
    parts_.clear();
    if (!picture.bits.empty())
        out.push_back(std::move(picture));
}

} // namespace videoengine
