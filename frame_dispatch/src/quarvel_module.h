// The Quarvel module record, shared by the files of the library.
#pragma once

#include "handler_list.h"
#include "node_pool.h"
#include "quarvel.h"
#include "tessomat.h"

struct Quarvel {
    Tessomat* driver = nullptr;
    int32_t linkType = 0;
    int32_t missCount = 0;     // written only by the delivering thread
    bool dispatching = false;  // written only by the controlling thread
    corvane::HandlerList<QvrHandler> handlers;
    quarvel::NodePool nodes;   // the header nodes of the frame being decoded
    QvrEndHandler endHandler = nullptr; // changed only while idle
    void* endUser = nullptr;
};

namespace quarvel {

// The packet record of a frame, its time with the microseconds below one second (whole
// seconds of them carried into the seconds).
QvrPacket packetRecord(const TsmTime* time, const uint8_t* frame, uint32_t length);

// Frame entry for a frame captured whole: decodes it and walks the handlers.
int32_t onFrame(const TsmTime* time, const uint32_t* length, const uint8_t* frame, void* user);

// The driver hands its handlers a pointer to the captured length inside a pair of words
// whose second holds the frame's length on the wire (they differ for a frame cut short by
// the snapshot length).
constexpr int kDriverWireLengthWord = 1;

// Frame entry registered on the module's driver: like onFrame, with the wire length read
// from the word behind the captured length.
int32_t onDriverFrame(const TsmTime* time, const uint32_t* length, const uint8_t* frame, void* user);

// Decodes one frame into `packet` (whose chain is empty) and, when it decodes, hands it to
// the module's handlers. `wireLength` is the frame's length on the wire; above the packet's
// length, the frame was cut short by the snapshot length. The chain is empty again on
// return.
void decodeFrame(Quarvel* module, QvrPacket* packet, uint32_t wireLength);

void callHandlers(Quarvel* module, QvrPacket* packet);

// The driver's own status codes do not reach our callers: any failure is QVR_REFUSED.
inline int32_t fromDriver(int32_t driverStatus) { return driverStatus == TSM_OK ? QVR_OK : QVR_REFUSED; }

} // namespace quarvel
