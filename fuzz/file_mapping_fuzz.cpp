// A capture file read in place: whatever the file holds, the record walk that finds each
// frame the capture library delivered stays inside the mapping, and a frame it finds is
// the delivered one.
#include <pcap/pcap.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/file_mapping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("capture", 0);
    if (fd < 0)
        return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    AnalyzerProject::FileMapping mapping;
    const bool mapped = mapping.Open(path);
    char errbuf[PCAP_ERRBUF_SIZE];
    if (pcap_t* p = pcap_open_offline(path.c_str(), errbuf)) {
        pcap_pkthdr* header = nullptr;
        const u_char* bytes = nullptr;
        while (pcap_next_ex(p, &header, &bytes) == 1) {
            QvrPacket packet{static_cast<int32_t>(header->ts.tv_sec), static_cast<int32_t>(header->ts.tv_usec),
                             const_cast<uint8_t*>(bytes), header->caplen, nullptr, nullptr};
            const uint8_t* found = mapping.Locate(packet);
            if (found && (!mapped || std::memcmp(found, bytes, header->caplen) != 0))
                std::abort();
        }
        pcap_close(p);
    }
    close(fd);
    return 0;
}
