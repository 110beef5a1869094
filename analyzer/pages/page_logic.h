// One analysis page's logic, without widgets: what a delivered packet adds, what a reset
// clears, the page's counters and texts, and its section of the text report. The window's
// page view and the headless report read the same object, so the report is what the window
// shows. Everything here runs on the thread that owns the analysis (the user-interface
// thread); a stored packet handed to a page is read-only and stays valid until the reset.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "capture/reassembly/reassembled_payload.h"
#include "quarvel.h"

namespace AnalyzerProject {

class CPacketCapture;

// What a page's view hears of its logic, on the logic's thread, right when it happens.
class PageObserver {
public:
    virtual ~PageObserver() = default;
    // A packet was added. Called for every packet: a view coalesces to screen rate.
    virtual void PageChanged() = 0;
    // The page is about to be emptied: end whatever reads the page's data (sort workers,
    // players), and let go of rows taken from it.
    virtual void PageAboutToClear() = 0;
    // The page has been emptied.
    virtual void PageCleared() = 0;
};

class PageLogic {
public:
    virtual ~PageLogic() = default;

    // The page's title ("Packet Viewer"); the report writes it as the section heading.
    virtual const char* Title() const = 0;
    // The section's lines after its heading, as the window would show them now.
    virtual void WriteReport(std::FILE* out) const = 0;

    // The dispatcher target's entries: every delivered packet with what it completes (see
    // Completed), and the reset.
    void Deliver(const QvrPacket& packet, std::span<const ReassembledPayload> completed = {})
    {
        ++delivered_;
        completed_ = completed;
        AddPacket(packet);
        completed_ = {};
        if (observer_)
            observer_->PageChanged();
    }
    void Reset()
    {
        if (observer_)
            observer_->PageAboutToClear();
        Clear();
        delivered_ = 0;
        deliveryEnded_ = false;
        if (observer_)
            observer_->PageCleared();
    }
    // Packets delivered since the last reset.
    uint64_t Delivered() const { return delivered_; }

    // Whether the packets delivered so far are all there will be: a file's replay is over or
    // the capture stopped. The window tells it whenever that changes; a reset makes it false
    // again. A page whose texts depend on it (a call still ringing at the end of a capture
    // has failed) changes them, and its view hears of it (DeliveryEndedChanged).
    void SetDeliveryEnded(bool ended)
    {
        if (ended == deliveryEnded_)
            return;
        deliveryEnded_ = ended;
        if (DeliveryEndedChanged() && observer_)
            observer_->PageChanged();
    }
    bool DeliveryEnded() const { return deliveryEnded_; }

    // The session whose store the delivered packets belong to (the window's own, or the
    // filtered one during a display-filter replay). Set on the owning thread before a
    // replay of that session starts, while nothing else reads the page; pages that only
    // keep the packets they are handed ignore it.
    virtual void SetSession(const CPacketCapture*) {}

    // One observer: the page's view (or a test). Null detaches it.
    void SetObserver(PageObserver* observer) { observer_ = observer; }

protected:
    virtual void AddPacket(const QvrPacket& packet) = 0;
    // Inside AddPacket: the payloads the packet completes (UDP datagrams put back together
    // from IP fragments, SIP messages cut from TCP streams), numbered as this packet; empty
    // for most packets. The bytes stay valid until the next reset.
    std::span<const ReassembledPayload> Completed() const { return completed_; }
    virtual void Clear() = 0;
    // After SetDeliveryEnded changed DeliveryEnded(): true when the page's texts changed
    // with it (its view then hears PageChanged, as after a packet; views that count packets
    // by PageChanged belong to pages that answer false).
    virtual bool DeliveryEndedChanged() { return false; }

private:
    PageObserver* observer_ = nullptr;
    uint64_t delivered_ = 0;
    bool deliveryEnded_ = false;
    std::span<const ReassembledPayload> completed_;
};

} // namespace AnalyzerProject
