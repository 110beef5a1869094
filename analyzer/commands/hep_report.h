// The report of a HEP collector run without a window: a listener on the source's address
// stores every HEP packet's frame into a session for a given number of seconds while a
// dispatcher hands the stored packets to the pages, as a live window would; then the pages
// hear that delivery has ended and every page's section is printed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "commands/headless_commands.h"

namespace AnalyzerProject {

// `source` is "hep://ADDRESS:PORT" or "hep+tcp://ADDRESS:PORT"; `password` (may be empty)
// is what every packet must carry. `storeLimit` bounds the store (0 for none). Once the
// listener is bound, "listening on SOURCE" goes to `err`, for whoever starts the senders.
// Answers the exit code: 0, or 1 with one line on `err` when the address cannot be bound.
int WriteHepReport(const std::string& source, const std::string& password, int seconds, uint64_t storeLimit,
                   std::span<const PageModule> modules, const PagesSetup& setup, std::FILE* out, std::FILE* err);

} // namespace AnalyzerProject

namespace AnalyzerProject {

// The analyzer as a HEP agent without a window: the SIP (and with `media` the announced
// RTP and RTCP) of the capture file `source`, or of what the interface `source` captures
// for `seconds`, sent as HEP3 to `collector` ("hep://ADDRESS:PORT" or "hep+tcp://..."),
// with `agentId` and `password` (empty for none). A file is read no faster than the
// packets go out; a live capture never waits for them (what the full queue cannot take is
// counted as dropped). Prints the counts ("HEP sent", "HEP dropped", "HEP failed") on
// `out`; answers 0, or 1 with one line on `err` when the source or the collector cannot
// be opened or some packets could not be sent.
int SendAsHep(const std::string& source, const std::string& collector, uint32_t agentId, const std::string& password,
              bool media, int seconds, std::FILE* out, std::FILE* err);

} // namespace AnalyzerProject
