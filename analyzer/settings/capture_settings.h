// The capture section of the settings file "analyzer.ini": section "[capture]", key
// "store_limit_mb", the limit of a live capture's store in megabytes (MiB, 1048576 bytes) of
// stored frames and their records. A missing or invalid value (anything but a whole number
// from 1 up, written in digits only) means the default: 80 % of the machine's physical
// memory less what the program already uses when the setting is read, so that at least a
// fifth of the memory stays free for everything else.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

#include "settings/named_filters.h"

namespace AnalyzerProject {

struct CaptureSettings {
    static constexpr const char* kSection = "capture";
    static constexpr const char* kStoreLimitKey = "store_limit_mb";
    static constexpr uint64_t kMegabyte = 1024 * 1024;
    // The smallest default, whatever the machine says.
    static constexpr uint64_t kMinimumDefaultMb = 64;

    // The value of a "store_limit_mb" line: a whole number of megabytes, 1 or more, that
    // still counts in bytes; nothing for anything else.
    static std::optional<uint64_t> ParseStoreLimitMb(std::string_view value)
    {
        if (value.empty() || value.size() > 13) // 13 digits stay below 2^64 bytes
            return std::nullopt;
        uint64_t mb = 0;
        for (char c : value) {
            if (c < '0' || c > '9')
                return std::nullopt;
            mb = mb * 10 + static_cast<uint64_t>(c - '0');
        }
        if (mb == 0)
            return std::nullopt;
        return mb;
    }

    // 80 % of `physicalBytes` less `usedBytes`, in whole megabytes, at least
    // kMinimumDefaultMb.
    static uint64_t DefaultStoreLimitMb(uint64_t physicalBytes, uint64_t usedBytes);
    // The same for this machine and this process (its resident size now).
    static uint64_t DefaultStoreLimitMb();

    // The setting in `text`, or the default.
    static uint64_t StoreLimitMb(const IniText& text);
    // The setting in the settings file, or the default.
    static uint64_t ReadStoreLimitMb(const QString& path = NamedFilters::DefaultPath());

    // Key "ask_unsaved" of the same section: whether a window asks before it discards
    // packets of a live capture that were never saved (a new capture, a close, the quit).
    // On unless the value is "0".
    static constexpr const char* kAskUnsavedKey = "ask_unsaved";
    static bool AskUnsaved(const IniText& text);
    static bool ReadAskUnsaved(const QString& path = NamedFilters::DefaultPath());
    // False when the file cannot be written; `error` (when given) gets the system's reason.
    static bool WriteAskUnsaved(bool ask, const QString& path = NamedFilters::DefaultPath(),
                                QString* error = nullptr);
};

} // namespace AnalyzerProject
