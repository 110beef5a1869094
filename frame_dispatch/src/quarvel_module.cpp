// Module lifecycle, handler list, dispatch control and filters.
#include <new>

#include "quarvel_module.h"

namespace {

constexpr corvane::HandlerStatus kHandlerStatus{QVR_OK, QVR_INVALID_ARG, QVR_BUSY, QVR_NO_MEMORY, QVR_REFUSED};

// The driver's end of a capture thread, passed on to the module's own end handler.
void onDriverEnd(const char* reason, void* user)
{
    auto* m = static_cast<Quarvel*>(user);
    if (m->endHandler)
        m->endHandler(reason, m->endUser);
}

} // namespace

extern "C" {

int32_t QvrCreateQuarvel(const char* source, int32_t promiscuous, pcap_rmtauth* auth, Quarvel** out)
{
    if (!source || !out)
        return QVR_INVALID_ARG;
    auto* m = new (std::nothrow) Quarvel;
    if (!m)
        return QVR_NO_MEMORY;
    if (TsmCreateTessomat(source, promiscuous, auth, &m->driver) != TSM_OK) {
        delete m;
        return QVR_REFUSED;
    }
    if (TsmRegisterHandler(m->driver, quarvel::onDriverFrame, m) != TSM_OK ||
        TsmSetEndHandler(m->driver, onDriverEnd, m) != TSM_OK) {
        TsmDeleteTessomat(m->driver);
        delete m;
        return QVR_REFUSED;
    }
    TsmGetLinkType(m->driver, &m->linkType);
    *out = m;
    return QVR_OK;
}

int32_t QvrDeleteQuarvel(Quarvel* m)
{
    if (!m)
        return QVR_INVALID_ARG;
    TsmDeleteTessomat(m->driver); // stops the capture thread first
    m->handlers.clear();
    delete m;
    return QVR_OK;
}

int32_t QvrRegisterHandler(Quarvel* m, QvrHandler function, void* user)
{
    return corvane::registerHandler(m, function, user, kHandlerStatus);
}

int32_t QvrUnregisterHandler(Quarvel* m, QvrHandler function)
{
    return corvane::unregisterHandler(m, function, kHandlerStatus);
}

int32_t QvrCleanHandler(Quarvel* m)
{
    return corvane::cleanHandlers(m, kHandlerStatus);
}

int32_t QvrStartDispatch(Quarvel* m)
{
    if (!m)
        return QVR_INVALID_ARG;
    if (m->dispatching)
        return QVR_ALREADY_RUNNING;
    if (TsmStartDispatch(m->driver) != TSM_OK)
        return QVR_REFUSED;
    m->dispatching = true;
    return QVR_OK;
}

int32_t QvrStopDispatch(Quarvel* m)
{
    if (!m)
        return QVR_INVALID_ARG;
    if (!m->dispatching) // unless an offline read runs on another thread, which this ends early
        return TsmStopDispatch(m->driver) == TSM_OK ? QVR_OK : QVR_NOT_RUNNING;
    if (TsmStopDispatch(m->driver) != TSM_OK)
        return QVR_REFUSED;
    m->dispatching = false;
    return QVR_OK;
}

// QVR_REFUSED also when the file could not be read to its end: the frames before the damage
// have reached the handlers all the same.
int32_t QvrStartDispatchOfflinePacket(Quarvel* m)
{
    if (!m)
        return QVR_INVALID_ARG;
    return quarvel::fromDriver(TsmStartDispatchOfflinePacket(m->driver));
}

int32_t QvrSetEndHandler(Quarvel* m, QvrEndHandler function, void* user)
{
    if (!m)
        return QVR_INVALID_ARG;
    if (m->dispatching)
        return QVR_BUSY;
    m->endHandler = function;
    m->endUser = function ? user : nullptr;
    return QVR_OK;
}

int32_t QvrCloseSource(Quarvel* m)
{
    if (!m)
        return QVR_INVALID_ARG;
    if (m->dispatching)
        return QVR_BUSY;
    return quarvel::fromDriver(TsmCloseSource(m->driver));
}

int32_t QvrSetFilter(Quarvel* m, const char* expression)
{
    if (!m || !expression)
        return QVR_INVALID_ARG;
    if (m->dispatching)
        return QVR_BUSY;
    return quarvel::fromDriver(TsmSetFilter(m->driver, expression));
}

int32_t QvrSendPacket(Quarvel* m, const uint8_t* frame, uint32_t length)
{
    if (!m || !frame || length == 0)
        return QVR_INVALID_ARG;
    return quarvel::fromDriver(TsmSendPacket(m->driver, frame, static_cast<int32_t>(length)));
}

int32_t QvrGetLinkType(Quarvel* m, int32_t* linkType)
{
    if (!m || !linkType)
        return QVR_INVALID_ARG;
    *linkType = m->linkType;
    return QVR_OK;
}

int32_t QvrGetPacketMissCount(Quarvel* m, int32_t* count)
{
    if (!m || !count)
        return QVR_INVALID_ARG;
    *count = m->missCount;
    return QVR_OK;
}

} // extern "C"
