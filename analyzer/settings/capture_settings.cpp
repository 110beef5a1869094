#include "settings/capture_settings.h"

#include <unistd.h>

#include <cstdio>

namespace AnalyzerProject {

namespace {

// The program's resident size in bytes; 0 when the system does not say.
uint64_t ResidentBytes()
{
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    unsigned long long size = 0, resident = 0;
    const bool read = std::fscanf(statm, "%llu %llu", &size, &resident) == 2;
    std::fclose(statm);
    const long page = ::sysconf(_SC_PAGESIZE);
    return read && page > 0 ? resident * static_cast<uint64_t>(page) : 0;
}

} // namespace

uint64_t CaptureSettings::DefaultStoreLimitMb(uint64_t physicalBytes, uint64_t usedBytes)
{
    const uint64_t usable = physicalBytes / 5 * 4;
    const uint64_t mb = usable > usedBytes ? (usable - usedBytes) / kMegabyte : 0;
    return mb > kMinimumDefaultMb ? mb : kMinimumDefaultMb;
}

uint64_t CaptureSettings::DefaultStoreLimitMb()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    const uint64_t physical =
        pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
    return DefaultStoreLimitMb(physical, ResidentBytes());
}

uint64_t CaptureSettings::StoreLimitMb(const IniText& text)
{
    if (const std::optional<std::string> value = text.Value(kSection, kStoreLimitKey))
        if (const std::optional<uint64_t> mb = ParseStoreLimitMb(*value))
            return *mb;
    return DefaultStoreLimitMb();
}

uint64_t CaptureSettings::ReadStoreLimitMb(const QString& path) { return StoreLimitMb(NamedFilters(path).Contents()); }

bool CaptureSettings::AskUnsaved(const IniText& text)
{
    const std::optional<std::string> value = text.Value(kSection, kAskUnsavedKey);
    return !value || *value != "0";
}

bool CaptureSettings::ReadAskUnsaved(const QString& path) { return AskUnsaved(NamedFilters(path).Contents()); }

bool CaptureSettings::WriteAskUnsaved(bool ask, const QString& path, QString* error)
{
    return NamedFilters(path).SaveSetting(kSection, kAskUnsavedKey, ask ? "1" : "0", error);
}

} // namespace AnalyzerProject
