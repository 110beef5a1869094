#include "capture/pcapng_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace AnalyzerProject {

namespace {
constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescription = 0x00000001;
constexpr uint32_t kEnhancedPacket = 0x00000006;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionInterfaceName = 2;
constexpr uint32_t kSnapLength = 65535; // the sources' own
constexpr size_t kMaxName = 256;

uint32_t Padded(size_t size) { return static_cast<uint32_t>((size + 3) & ~size_t(3)); }
} // namespace

PcapngWriter::~PcapngWriter()
{
    if (file_)
        std::fclose(file_);
}

bool PcapngWriter::Fail()
{
    if (error_ == 0)
        error_ = errno != 0 ? errno : EIO;
    return false;
}

bool PcapngWriter::Put(const void* bytes, size_t size)
{
    if (error_ != 0)
        return false;
    errno = 0;
    if (size != 0 && std::fwrite(bytes, 1, size, file_) != size)
        return Fail();
    return true;
}

bool PcapngWriter::Open(const char* path)
{
    errno = 0;
    file_ = std::fopen(path, "wb");
    if (!file_)
        return Fail();
    // Byte order as this machine's; the section's length is not given (-1).
    const uint32_t length = 28;
    const struct {
        uint32_t type, length, magic;
        uint16_t major, minor;
        int64_t sectionLength;
    } header{kSectionHeader, length, kByteOrderMagic, 1, 0, -1};
    static_assert(sizeof header == 24);
    return Put(&header, sizeof header) && Put(&length, sizeof length);
}

bool PcapngWriter::AddInterface(int32_t linkType, const std::string& name)
{
    if (!file_)
        return false;
    const std::string shown = name.substr(0, kMaxName);
    const uint32_t options = shown.empty() ? 4 : 4 + Padded(shown.size()) + 4;
    const uint32_t length = 20 + options;
    const struct {
        uint32_t type, length;
        uint16_t linkType, reserved;
        uint32_t snapLength;
    } block{kInterfaceDescription, length, static_cast<uint16_t>(linkType), 0, kSnapLength};
    static_assert(sizeof block == 16);
    bool ok = Put(&block, sizeof block);
    if (!shown.empty()) {
        const uint16_t option[2] = {kOptionInterfaceName, static_cast<uint16_t>(shown.size())};
        const uint8_t zeros[4] = {};
        ok = ok && Put(option, sizeof option) && Put(shown.data(), shown.size()) &&
             Put(zeros, Padded(shown.size()) - shown.size());
    }
    const uint16_t end[2] = {kOptionEnd, 0};
    ok = ok && Put(end, sizeof end) && Put(&length, sizeof length);
    if (ok)
        ++interfaces_;
    return ok;
}

bool PcapngWriter::Write(uint32_t interface, const QvrPacket& packet)
{
    if (!file_ || interface >= interfaces_)
        return false;
    // The default resolution of an interface is microseconds. The seconds are unsigned in
    // the file, as in the classic format.
    const uint64_t stamp = static_cast<uint64_t>(static_cast<uint32_t>(packet.ts_sec)) * 1000000u +
                           static_cast<uint32_t>(packet.ts_usec);
    const uint32_t length = 32 + Padded(packet.length);
    const uint32_t block[7] = {kEnhancedPacket,
                               length,
                               interface,
                               static_cast<uint32_t>(stamp >> 32),
                               static_cast<uint32_t>(stamp & 0xFFFFFFFFu),
                               packet.length,
                               packet.length};
    const uint8_t zeros[4] = {};
    return Put(block, sizeof block) && Put(packet.data, packet.length) &&
           Put(zeros, Padded(packet.length) - packet.length) && Put(&length, sizeof length);
}

bool PcapngWriter::Close()
{
    if (!file_)
        return false;
    errno = 0;
    bool ok = error_ == 0;
    if (ok && (std::fflush(file_) != 0 || std::ferror(file_) || fsync(fileno(file_)) != 0))
        ok = Fail();
    errno = 0;
    if (std::fclose(file_) != 0 && ok)
        ok = Fail();
    file_ = nullptr;
    return ok;
}

} // namespace AnalyzerProject
