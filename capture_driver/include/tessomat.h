/* Tessomat: the capture driver. One module owns one capture source (a local interface,
 * an interface of a remote capture server, or a capture file), delivers every frame to
 * its handlers, and installs filters, sends frames and writes capture files.
 *
 * Every function returns a status code (TSM_*); results travel through out-parameters. */
#ifndef TESSOMAT_H
#define TESSOMAT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TESSOMAT_BUILD)
#define TSM_API __attribute__((visibility("default")))
#else
#define TSM_API
#endif

/* Capture library types handed through unchanged (see <pcap.h>). */
struct pcap_if;
struct pcap_rmtauth;

typedef struct Tessomat Tessomat;

enum {
    TSM_OK = 0,
    TSM_REFUSED = 1,        /* the capture library or the system refused */
    TSM_NO_MEMORY = 2,
    TSM_INVALID_ARG = 3,
    TSM_BUSY = 4,           /* handler list or filter change while dispatching */
    TSM_ALREADY_RUNNING = 5,
    TSM_NOT_RUNNING = 6,
    TSM_BAD_FILTER = 7,     /* the expression does not compile */
    TSM_FILTER_REJECTED = 8 /* the compiled filter cannot be installed */
};

/* Remote authentication type that carries a user name and a password. */
#define TSM_AUTH_PASSWORD 1

/* Prefix of capture file sources: "file://" followed by the path. */
#define TSM_FILE_PREFIX "file://"

typedef struct TsmTime {
    int32_t sec;
    int32_t usec;
} TsmTime;

/* Frame handler. The pointed-to values are valid only during the call. The length is
 * the number of bytes at `frame` (the captured length). Returning 1 ends the walk. */
typedef int32_t (*TsmHandler)(const TsmTime* time, const uint32_t* length,
                              const uint8_t* frame, void* user);

/* End handler: the capture thread of a live source ends because the source failed (a remote
 * server that went away, an interface that disappeared). Called once, on the capture thread,
 * with the capture library's text; the text is valid only during the call. The module stays
 * dispatching until TsmStopDispatch, which then returns at once. */
typedef void (*TsmEndHandler)(const char* reason, void* user);

TSM_API int32_t TsmCreateTessomat(const char* source, int32_t promiscuous,
                                  struct pcap_rmtauth* auth, Tessomat** out);
TSM_API int32_t TsmDeleteTessomat(Tessomat* module);

TSM_API int32_t TsmRegisterHandler(Tessomat* module, TsmHandler function, void* user);
TSM_API int32_t TsmUnregisterHandler(Tessomat* module, TsmHandler function);
TSM_API int32_t TsmCleanHandler(Tessomat* module);

TSM_API int32_t TsmStartDispatch(Tessomat* module);
/* Stops the capture thread and waits for its end. On a module whose capture file is being
 * read by TsmStartDispatchOfflinePacket on another thread, asks that read to end after the
 * frame in progress instead (0); on an idle module, TSM_NOT_RUNNING. */
TSM_API int32_t TsmStopDispatch(Tessomat* module);
TSM_API int32_t TsmStartDispatchOfflinePacket(Tessomat* module);
/* One end handler per module (null function: none); TSM_BUSY while dispatching. */
TSM_API int32_t TsmSetEndHandler(Tessomat* module, TsmEndHandler function, void* user);
/* Closes the capture source of an idle module, so that nothing is captured (nor buffered by
 * the system) until a module is opened on it again. The module keeps its link type, its
 * handlers and its dump file; it can no longer dispatch (TsmStartDispatch: TSM_REFUSED),
 * send or change its filter. TSM_BUSY while dispatching. */
TSM_API int32_t TsmCloseSource(Tessomat* module);

TSM_API int32_t TsmSetFilter(Tessomat* module, const char* expression);
TSM_API int32_t TsmSendPacket(Tessomat* module, const uint8_t* frame, int32_t length);
TSM_API int32_t TsmGetLinkType(Tessomat* module, int32_t* linkType);

/* Capture files: a write answers TSM_REFUSED once the file has seen a write error; the
 * close flushes and syncs, and answers TSM_REFUSED when anything failed to reach the file. */
TSM_API int32_t TsmOpenDumpFile(Tessomat* module, const char* path);
TSM_API int32_t TsmWriteDumpFile(Tessomat* module, int32_t sec, int32_t usec,
                                 uint32_t length, const uint8_t* frame);
TSM_API int32_t TsmCloseDumpFile(Tessomat* module);

TSM_API int32_t TsmGetAllNIC(struct pcap_if** out);
TSM_API int32_t TsmFreeAllNIC(struct pcap_if* list);
TSM_API int32_t TsmGetRemoteAllNIC(const char* host, const char* port,
                                   struct pcap_rmtauth* auth, struct pcap_if** out);

TSM_API int32_t TsmCreateAuthInfo(int32_t type, const char* user, const char* password,
                                  struct pcap_rmtauth** out);
TSM_API int32_t TsmDeleteAuthInfo(struct pcap_rmtauth* auth);

/* Why the last TsmCreateTessomat, TsmGetAllNIC or TsmGetRemoteAllNIC of the calling thread
 * failed ("" after a success): the capture library's text, or the connection's ("Connection
 * refused", no answer within the connection bound). Copied into `buffer`, cut to `size`
 * bytes with its terminating zero. Null buffer or size 0: TSM_INVALID_ARG. */
TSM_API int32_t TsmGetLastError(char* buffer, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
