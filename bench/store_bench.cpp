// What a capture session's store costs beyond the capture file: a file read into a session
// (mapped frames, or copies with --copies), or into the separate copies the store once made
// (--separate: one allocation per packet and a pointer each), then the resident memory
// beyond the file's size per packet.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include "bench_support.h"
#include "capture/packet_process.h"
#include "capture/quarvel_handles.h"
#include "platform/memory_tuning.h"

using namespace AnalyzerProject;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: store_bench FILE [--copies|--separate]\n");
        return 2;
    }
    const char* path = argv[1];
    const char* mode = argc > 2 ? argv[2] : "";
    TuneAllocatorForPacketStore();
    struct stat st {};
    if (stat(path, &st) != 0)
        return 1;
    const long before = benchsupport::ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    uint64_t count = 0, heap = 0, mapped = 0;
    CPacketCapture session;
    std::deque<QvrPacket*> separate;
    std::deque<uint16_t> sources;
    if (std::strcmp(mode, "--separate") == 0) {
        const QuarvelModule module = OpenModule((std::string("file://") + path).c_str(), 0, nullptr);
        struct Keep {
            std::deque<QvrPacket*>* packets;
            std::deque<uint16_t>* sources;
        } keep{&separate, &sources};
        auto store = [](QvrPacket* packet, void* user) -> int32_t {
            QvrPacket* copy = nullptr;
            if (QvrPacketDuplicate(&copy, packet) == QVR_OK) {
                static_cast<Keep*>(user)->packets->push_back(copy);
                static_cast<Keep*>(user)->sources->push_back(0);
            }
            return 0;
        };
        if (!module || QvrRegisterHandler(module.get(), store, &keep) != QVR_OK ||
            QvrStartDispatchOfflinePacket(module.get()) != QVR_OK)
            return 1;
        count = separate.size();
    } else {
        session.SetMapFiles(std::strcmp(mode, "--copies") != 0);
        if (!session.Open(path, nullptr))
            return 1;
        while (session.IsReading())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        count = session.PacketCount();
        heap = session.StoreHeapBytes();
        mapped = session.MappedBytes();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long after = benchsupport::ResidentBytes();
    const double beyond = static_cast<double>(after - before) - static_cast<double>(st.st_size);
    std::printf("mode\t%s\npackets\t%llu\nfile bytes/packet\t%.1f\nresident bytes/packet\t%.1f\n"
                "beyond the file bytes/packet\t%.1f\nstore heap bytes/packet\t%.1f\nmapped frames bytes\t%llu\n"
                "seconds\t%.2f\n",
                *mode ? mode : "--mapped", static_cast<unsigned long long>(count),
                static_cast<double>(st.st_size) / count, static_cast<double>(after - before) / count, beyond / count,
                static_cast<double>(heap) / count, static_cast<unsigned long long>(mapped), seconds);
    for (QvrPacket* p : separate)
        QvrDeletePacket(p);
    return 0;
}
