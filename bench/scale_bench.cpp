// The whole program's report on a capture of tens of millions of packets: "analyzer
// --report" as a process of its own (output to the null device), its wall time (best of
// ROUNDS) and its peak resident memory beyond the capture file, per packet; against
// tshark's SIP, RTP and protocol summaries of the same file, as scripts/report-bench runs
// them. tshark takes minutes and gigabytes over such a file, so its time is measured once
// and kept beside the capture (CAPTURE.tshark-seconds); delete that file to measure again.
// Last lines: "scale-resident: <bytes per packet>" and "scale: <our time / tshark's>".
#include <pcap/pcap.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct ChildRun {
    double seconds = 0;
    long peakKb = 0; // the child's peak resident set
    bool ok = false;
};

// Runs `argv` with standard output and error on the null device; its wall time and peak
// resident memory.
ChildRun Run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "scale: cannot start %s\n", argv[0]);
        return run;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKb = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

uint64_t CountRecords(const char* path)
{
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(path, errbuf);
    if (!p) {
        std::fprintf(stderr, "scale: %s\n", errbuf);
        std::exit(1);
    }
    uint64_t count = 0;
    pcap_pkthdr* header;
    const u_char* bytes;
    while (pcap_next_ex(p, &header, &bytes) == 1)
        ++count;
    pcap_close(p);
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: scale_bench ANALYZER CAPTURE.pcap [rounds]\n");
        return 2;
    }
    const std::string analyzer = argv[1];
    const std::string capture = argv[2];
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
    struct stat info{};
    if (stat(capture.c_str(), &info) != 0) {
        std::fprintf(stderr, "scale: no such file: %s\n", capture.c_str());
        return 1;
    }
    const uint64_t packets = CountRecords(capture.c_str()); // also warms the file's cache
    const double fileBytes = static_cast<double>(info.st_size);

    ChildRun best;
    long peakKb = 0;
    for (int i = 0; i < rounds; ++i) {
        const ChildRun run = Run({analyzer, "--report", capture});
        if (!run.ok) {
            std::fprintf(stderr, "scale: analyzer --report failed on %s\n", capture.c_str());
            return 1;
        }
        std::printf("round %d: analyzer --report %.3f s, peak resident %.0f MB\n", i + 1, run.seconds,
                    run.peakKb / 1024.0);
        if (!best.ok || run.seconds < best.seconds)
            best = run;
        peakKb = std::max(peakKb, run.peakKb);
    }

    const std::string cache = capture + ".tshark-seconds";
    double tshark = 0;
    if (std::ifstream in(cache); !(in >> tshark) || tshark <= 0) {
        std::printf("tshark: measuring once over %llu packets (minutes); kept in %s\n",
                    static_cast<unsigned long long>(packets), cache.c_str());
        std::fflush(stdout);
        const ChildRun run = Run({"tshark", "-n", "-q", "-r", capture, "-z", "sip,stat", "-z", "rtp,streams", "-z",
                                  "io,phs"});
        if (!run.ok) {
            std::fprintf(stderr, "scale: tshark failed on %s\n", capture.c_str());
            return 1;
        }
        tshark = run.seconds;
        std::ofstream(cache) << tshark << "\n";
        std::printf("tshark: %.3f s, peak resident %.0f MB\n", tshark, run.peakKb / 1024.0);
    } else {
        std::printf("tshark: %.3f s (measured before, kept in %s)\n", tshark, cache.c_str());
    }

    const double residentBeyond = (static_cast<double>(peakKb) * 1024.0 - fileBytes) / static_cast<double>(packets);
    std::printf("capture    %s (%llu packets, %.0f MB)\n", capture.c_str(), static_cast<unsigned long long>(packets),
                fileBytes / 1e6);
    std::printf("analyzer   %.3f s (--report, best of %d), peak resident %.0f MB (worst)\n", best.seconds, rounds,
                peakKb / 1024.0);
    std::printf("scale-resident: %.1f\n", residentBeyond);
    std::printf("scale: %.3f\n", best.seconds / tshark);
    return 0;
}
