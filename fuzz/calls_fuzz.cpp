// The Calls page behind the SIP and RTP pages on any frames: the input is a run of records
// (two bytes of frame length, one byte of milliseconds since the previous frame, then the
// Ethernet frame), each decoded by the real decoder and delivered as a stored copy to the
// three pages in table order, as the window does. Then every cell, call, plot, frame list,
// the report and the JSON are read, and the pages are reset for the next input.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "calls/calls_logic.h"
#include "capture/quarvel_handles.h"
#include "quarvel_module.h"
#include "rtp/rtp_spy_logic.h"
#include "sip/sip_viewer_logic.h"

using namespace AnalyzerProject;

namespace {

struct Pages {
    Pages()
    {
        context.callFacts.wanted = true;
        context.rtpStreamFacts = &RtpSpyLogic::StreamFacts;
    }
    AnalysisContext context;
    SipViewerLogic sip{context.sdpEndpoints, &context.callFacts};
    RtpSpyLogic rtp{context.sdpEndpoints, &context.jitterBufferUs, &context.callFacts};
    CallsLogic calls{context};
    std::vector<PacketCopy> stored; // the pages point into these until the reset
};

Pages& ThePages()
{
    static Pages* pages = new Pages;
    return *pages;
}

int32_t Deliver(QvrPacket* packet, void*)
{
    QvrPacket* copy = nullptr;
    if (QvrPacketDuplicate(&copy, packet) != QVR_OK)
        return 0;
    Pages& pages = ThePages();
    pages.stored.emplace_back(copy);
    pages.sip.Deliver(*copy);
    pages.rtp.Deliver(*copy);
    pages.calls.Deliver(*copy);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quarvel* module = [] {
        auto* m = new Quarvel;
        m->linkType = 1;
        QvrRegisterHandler(m, Deliver, nullptr);
        return m;
    }();
    Pages& pages = ThePages();
    TsmTime time{1700000000, 0};
    size_t at = 0;
    while (at + 3 <= size) {
        const size_t length = std::min<size_t>(static_cast<size_t>(data[at] << 8 | data[at + 1]), size - at - 3);
        time.usec += static_cast<int32_t>(data[at + 2]) * 1000;
        if (time.usec >= 1000000) {
            time.sec += time.usec / 1000000;
            time.usec %= 1000000;
        }
        at += 3;
        std::unique_ptr<uint8_t[]> frame(new uint8_t[length ? length : 1]);
        if (length)
            std::memcpy(frame.get(), data + at, length);
        at += length;
        const uint32_t frameLength = static_cast<uint32_t>(length);
        quarvel::onFrame(&time, &frameLength, frame.get(), module);
    }

    CallsLogic& calls = pages.calls;
    calls.SetCaptureEnded(size % 2 == 0);
    for (size_t row = 0; row < calls.RowCount(); ++row) {
        for (int column = 0; column < CallsLogic::kColumnCount; ++column)
            calls.CellText(row, column);
        const Call& call = calls.RowCall(row);
        for (size_t s = 0; s < call.streams.size(); ++s)
            calls.StreamPlot(row, s);
        calls.CallFrames(row);
        calls.Matches(row, "a");
        calls.FindCall(call.callId);
    }
    if (std::FILE* null = std::fopen("/dev/null", "w")) {
        calls.WriteReport(null);
        calls.WriteJson(null);
        std::fclose(null);
    }
    pages.sip.Reset();
    pages.rtp.Reset();
    pages.calls.Reset();
    pages.stored.clear();
    return 0;
}
