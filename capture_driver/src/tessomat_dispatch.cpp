// Frame delivery: the handler walk, the capture thread of live sources and the offline read.
#include <chrono>
#include <system_error>

#include "remote_source.h"
#include "tessomat_module.h"

namespace tessomat {

void frameEntry(u_char* user, const pcap_pkthdr* header, const u_char* bytes)
{
    auto* m = reinterpret_cast<Tessomat*>(user);
    m->frameTime.sec = static_cast<int32_t>(header->ts.tv_sec);
    m->frameTime.usec = static_cast<int32_t>(header->ts.tv_usec);
    // Handlers get the captured length: a frame cut short by its snapshot length must
    // never be read up to its length on the wire. The wire length follows it, never below.
    const uint32_t captured = header->caplen < header->len ? header->caplen : header->len;
    m->frameLengths[0] = captured;
    m->frameLengths[kWireLengthWord] = header->len;
    const uint32_t* length = m->frameLengths;
    m->handlers.call(&m->frameTime, length, bytes);
}

} // namespace tessomat

namespace {

void captureLoop(Tessomat* m)
{
    while (m->dispatching.load(std::memory_order_acquire)) {
        const int result = pcap_dispatch(m->source, 1, tessomat::frameEntry, reinterpret_cast<u_char*>(m));
        // A live source that fails (its server went away, its interface disappeared) will
        // not deliver again: the thread ends and says why, unless a stop was asked for.
        if (!m->offline && result < 0 && result != PCAP_ERROR_BREAK) {
            if (m->dispatching.load(std::memory_order_acquire) && m->endHandler)
                m->endHandler(pcap_geterr(m->source), m->endUser);
            return;
        }
        // A file at its end or a failing source answers at once; without a pause the
        // loop would spin until the stop request.
        const bool idleAnswer = result == PCAP_ERROR || (m->offline && result == 0);
        if (idleAnswer && m->dispatching.load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

extern "C" {

int32_t TsmStartDispatch(Tessomat* m)
{
    if (!m)
        return TSM_INVALID_ARG;
    if (m->dispatching)
        return TSM_ALREADY_RUNNING;
    if (m->sourceClosed)
        return TSM_REFUSED;
    // A capture server starts capturing at the first read, which the capture thread would
    // make only after this returns: what arrived in between would be lost. A read told to
    // break before it begins starts the server's capture and returns without a frame.
    if (tessomat::isRemoteSource(m->sourceName)) {
        pcap_breakloop(m->source);
        const int started = pcap_dispatch(m->source, 1, tessomat::frameEntry, reinterpret_cast<u_char*>(m));
        if (started != PCAP_ERROR_BREAK && started < 0) {
            tessomat::setLastError(pcap_geterr(m->source));
            return TSM_REFUSED;
        }
    }
    m->dispatching.store(true, std::memory_order_release);
    try {
        m->thread = new std::thread(captureLoop, m);
    } catch (const std::exception&) {
        m->dispatching = false;
        return TSM_REFUSED;
    }
    return TSM_OK;
}

int32_t TsmStopDispatch(Tessomat* m)
{
    if (!m)
        return TSM_INVALID_ARG;
    if (!m->dispatching) {
        // An offline read that runs on another thread is asked to end after the frame in
        // progress: a capture file need not be read to its end when nobody wants it any more.
        if (!m->readingOffline.load(std::memory_order_acquire))
            return TSM_NOT_RUNNING;
        pcap_breakloop(m->source);
        return TSM_OK;
    }
    m->dispatching.store(false, std::memory_order_release);
    // Wakes a read that waits for frames, so the stop does not wait for the read timeout.
    pcap_breakloop(m->source);
    m->thread->join();
    delete m->thread;
    m->thread = nullptr;
    return TSM_OK;
}

int32_t TsmStartDispatchOfflinePacket(Tessomat* m)
{
    if (!m)
        return TSM_INVALID_ARG;
    if (m->dispatching)
        return TSM_ALREADY_RUNNING;
    m->readingOffline.store(true, std::memory_order_release);
    const int result = pcap_loop(m->source, -1, tessomat::frameEntry, reinterpret_cast<u_char*>(m));
    m->readingOffline.store(false, std::memory_order_release);
    // A read that stops on a damaged record (a file cut short in a record, a record length
    // beyond any sane size) has delivered every frame before it, and says that it could not
    // read on: the caller tells the operator. A read ended by a stop request is no failure.
    return result == PCAP_ERROR ? TSM_REFUSED : TSM_OK;
}

int32_t TsmSetEndHandler(Tessomat* m, TsmEndHandler function, void* user)
{
    if (!m)
        return TSM_INVALID_ARG;
    if (m->dispatching)
        return TSM_BUSY;
    m->endHandler = function;
    m->endUser = function ? user : nullptr;
    return TSM_OK;
}

int32_t TsmCloseSource(Tessomat* m)
{
    if (!m)
        return TSM_INVALID_ARG;
    if (m->dispatching || m->readingOffline.load(std::memory_order_acquire))
        return TSM_BUSY;
    if (m->sourceClosed)
        return TSM_OK;
    // A dead handle of the same link type keeps the dump file and filter compilation going.
    pcap_t* dead = pcap_open_dead(m->linkType, tessomat::kSnapLength);
    if (!dead)
        return TSM_NO_MEMORY;
    pcap_close(m->source);
    m->source = dead;
    m->sourceClosed = true;
    return TSM_OK;
}

} // extern "C"
