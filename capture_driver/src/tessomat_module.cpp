// Module lifecycle and the handler list.
#include <cstdlib>
#include <cstring>
#include <new>

#include "remote_source.h"
#include "tessomat_module.h"

namespace {

pcap_t* openSource(const char* source, int32_t promiscuous, pcap_rmtauth* auth, bool& offline)
{
    char errbuf[PCAP_ERRBUF_SIZE];
    const size_t filePrefix = std::strlen(TSM_FILE_PREFIX);
    offline = std::strncmp(source, TSM_FILE_PREFIX, filePrefix) == 0;

    errbuf[0] = '\0';
    pcap_t* handle = nullptr;
    const int flags = promiscuous ? PCAP_OPENFLAG_PROMISCUOUS : 0;
    if (offline) {
        handle = pcap_open_offline(source + filePrefix, errbuf);
    } else if (tessomat::isRemoteSource(source)) {
        std::string host, port, whyNot;
        if (!tessomat::splitRemoteSource(source, host, port)) {
            tessomat::setLastError((std::string("Not a remote source name: ") + source).c_str());
            return nullptr;
        }
        if (!tessomat::remoteServerReachable(host, port, tessomat::kRemoteConnectTimeoutMs, &whyNot)) {
            tessomat::setLastError(whyNot.c_str());
            return nullptr;
        }
        // The server must not capture the connection that carries its own capture back
        // to us: on a shared interface that traffic would feed itself.
        handle = pcap_open(source, tessomat::kSnapLength, flags | PCAP_OPENFLAG_NOCAPTURE_RPCAP,
                           tessomat::kReadTimeoutMs, auth, errbuf);
    } else {
        handle = pcap_open_live(source, tessomat::kSnapLength, flags, tessomat::kReadTimeoutMs, errbuf);
    }
    tessomat::setLastError(handle ? "" : errbuf);
    return handle;
}

constexpr corvane::HandlerStatus kHandlerStatus{TSM_OK, TSM_INVALID_ARG, TSM_BUSY, TSM_NO_MEMORY, TSM_REFUSED};

} // namespace

extern "C" {

int32_t TsmCreateTessomat(const char* source, int32_t promiscuous, pcap_rmtauth* auth, Tessomat** out)
{
    if (!source || !out)
        return TSM_INVALID_ARG;
    bool offline = false;
    pcap_t* handle = openSource(source, promiscuous, auth, offline);
    if (!handle)
        return TSM_REFUSED;

    auto* m = new (std::nothrow) Tessomat;
    char* name = strdup(source);
    if (!m || !name) {
        delete m;
        std::free(name);
        pcap_close(handle);
        return TSM_NO_MEMORY;
    }
    m->source = handle;
    m->sourceName = name;
    m->offline = offline;
    m->linkType = pcap_datalink(handle);
    TsmSetFilter(m, ""); // matches every frame
    *out = m;
    return TSM_OK;
}

int32_t TsmDeleteTessomat(Tessomat* m)
{
    if (!m)
        return TSM_INVALID_ARG;
    if (m->dispatching)
        TsmStopDispatch(m);
    m->handlers.clear();
    if (m->filterCompiled)
        pcap_freecode(&m->filterProgram);
    if (m->dumpFile)
        pcap_dump_close(m->dumpFile);
    pcap_close(m->source);
    std::free(m->sourceName);
    delete m;
    return TSM_OK;
}

int32_t TsmRegisterHandler(Tessomat* m, TsmHandler function, void* user)
{
    return corvane::registerHandler(m, function, user, kHandlerStatus);
}

int32_t TsmUnregisterHandler(Tessomat* m, TsmHandler function)
{
    return corvane::unregisterHandler(m, function, kHandlerStatus);
}

int32_t TsmCleanHandler(Tessomat* m)
{
    return corvane::cleanHandlers(m, kHandlerStatus);
}

} // extern "C"
