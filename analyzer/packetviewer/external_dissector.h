// The protocol tree of one packet from the external dissector, and the pieces it is made
// of: the packet as a hex text dump, the converter that turns the dump into a one-packet
// capture file, and running a child process while collecting its output.
//
// Both programs live in the folder "ethereal" beside the program: "tethereal" (the
// dissector) and "text2pcap" (the converter). They are started with argument lists,
// never through a shell, on the calling thread, which waits for them (see
// RunAndCollectOutput for why it does not process events meanwhile).
//
// Temporary files: each conversion gets a private folder of its own (a new, unpredictable
// name in QDir::tempPath(), readable by the user alone) holding the dump T and the capture
// file T.pcap beside it. The dump is removed once the converter has run; the capture file
// and the folder are removed by RemoveCaptureFile, which BuildProtocolTree calls in every
// case. Nothing remains after a packet has been dissected, whatever failed.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

#include "platform/child_process.h"
#include "platform/external_tools.h"
#include "packetviewer/protocol_tree.h"
#include "quarvel.h"

namespace AnalyzerProject {

// Text and caption of the message the caller shows when the dissector cannot be started.
inline constexpr const char* kDissectorLaunchFailedText = "Can't launch Ethereal successfully";
inline constexpr const char* kDissectorLaunchFailedCaption = "ERROR";

// The external tools' names in their folder (see external_tools.h).
inline constexpr const char* kDissectorName = "tethereal";
inline constexpr const char* kConverterName = "text2pcap";

// The packet as the converter reads it: the capture time as local time, formatted
// "%Y/%m/%d %H:%M:%S." followed by the microseconds as "%.6d", a blank and a line end;
// then one line per 16 bytes of frame: the offset of the line's first byte ("%04x "),
// each byte ("%02x "), one "." per byte, and a line end. A frame of 0 bytes gives the
// time line alone.
std::string PacketTextDump(const QvrPacket& packet);

// The converter's time format: the dump's time line up to the seconds' ".", then the
// microseconds as a fraction ("%f": without it the converter ignores the digits after
// the "." and every packet would get a time of whole seconds).
inline constexpr const char* kConverterTimeFormat = "%Y/%m/%d %H:%M:%S.%f";

// Link types as capture files number them (the converter's "-l"). The converter's own
// default is Ethernet.
inline constexpr int32_t kLinkTypeEthernet = 1;
inline constexpr int32_t kLinkTypeNull = 0;        // BSD loopback, family in host byte order
inline constexpr int32_t kLinkTypeLoop = 108;      // BSD loopback, family in network byte order
inline constexpr int32_t kLinkTypeRaw = 101;       // raw IPv4 or IPv6
inline constexpr int32_t kLinkTypeLinuxSll = 113;  // Linux cooked capture v1
inline constexpr int32_t kLinkTypeLinuxSll2 = 276; // Linux cooked capture v2

// The capture-file link type of a source whose data link type the capture driver reports
// as `dataLinkType` (libpcap's DLT value). They are the same number but for raw IP, which
// libpcap on Linux calls 12 and capture files call 101.
int32_t CaptureFileLinkType(int32_t dataLinkType);

// How one packet is handed to the converter and the dissector: the link type its frame
// starts with (capture-file numbering), and a UDP port whose datagrams the dissector is to
// read as RTP (0: none; the packet belongs to an RTP stream the dissector could not
// recognise from its ports alone).
struct DissectorRun {
    int32_t linkType = kLinkTypeEthernet;
    uint16_t rtpPort = 0;
};

// Arguments of the converter turning the dump into the capture file:
// -t <kConverterTimeFormat> <dump> <capture> for an Ethernet frame, and
// -t <kConverterTimeFormat> -l <linkType> <dump> <capture> for any other link type.
QStringList ConverterArguments(const QString& dumpPath, const QString& capturePath,
                               int32_t linkType = kLinkTypeEthernet);
// Arguments of the dissector printing the full protocol tree of every packet of the
// capture file: -nql -V -r <capture> (numeric addresses, no summary lines, output flushed
// per packet, verbose tree). With an RTP port N: -nql -V -d udp.port==N,rtp -r <capture>.
QStringList DissectorArguments(const QString& capturePath, uint16_t rtpPort = 0);

// Writes the packet's text dump T into a new private temporary folder, runs the converter
// on it with the frame's link type (waiting at most kChildTimeLimitMs), removes T and gives
// back the path of the capture file T.pcap. False (and nothing left behind) if the folder
// or the dump cannot be made. The converter's own success is not examined: if it fails,
// the capture file is missing and the dissector prints no packet. Remove the result with
// RemoveCaptureFile.
//
// With `stopper`, another thread may end the converter early (see ChildStopper).
bool WritePacketAsPcap(const QvrPacket& packet, QString& capturePath, int32_t linkType = kLinkTypeEthernet,
                       ChildStopper* stopper = nullptr);
// Removes a capture file made by WritePacketAsPcap together with its private folder.
// Safe to call when the converter made no file.
void RemoveCaptureFile(const QString& capturePath);

// Time a child process gets before it is killed (a hanging child must not freeze the
// window for ever; one packet takes the dissector well under a second).
inline constexpr int kChildTimeLimitMs = 20000;
// Pieces in which a child's output is collected.
inline constexpr int kOutputReadSize = 20480;

// Runs `program` with `args` (no shell), its standard output and standard error merged,
// its standard input the null device, and appends everything it writes to `output`,
// reading in pieces of at most kOutputReadSize bytes while it runs, until it has ended
// and nothing is left to read. False only if the program cannot be started.
//
// A child still running after `timeLimitMs` is killed; what it wrote until then is kept,
// the result is true and `*timedOut` (if given) is set.
//
// The calling thread waits without processing events: showing a packet's tree is called
// from the user-interface thread, where processing events would let the dispatcher's
// hand-over, timers or a close request run in the middle of it. A packet takes the
// dissector well under a second; the time limit bounds the rest.
bool RunAndCollectOutput(const QString& program, const QStringList& args, std::string& output,
                         int timeLimitMs = kChildTimeLimitMs, bool* timedOut = nullptr,
                         ChildStopper* stopper = nullptr);

// The packet viewer's protocol tree for `packet`: writes the capture file with the run's
// link type, runs the dissector (ExternalToolPath("tethereal") with DissectorArguments and
// the run's RTP port), removes the capture file, and parses the output
// (ParseDissectorOutput). `tree` is emptied first.
//
// True when the dissector ran to its end and its output was parsed; the tree is still
// empty when the output holds no packet (for instance the converter failed). False with
// an empty tree when the capture file could not be made (no message), when the dissector
// cannot be started (`launchFailed` set: the caller shows kDissectorLaunchFailedText with
// kDissectorLaunchFailedCaption), or when it ran past `timeLimitMs` and was killed.
//
// With `stopper`, another thread may end the run: the converter or dissector then running
// is ended (ChildStopper::End), nothing further is started, and the result is false with
// an empty tree and no launch failure. The capture file is removed all the same.
bool BuildProtocolTree(const QvrPacket& packet, const DissectorRun& run, ProtocolTree& tree, bool& launchFailed,
                       int timeLimitMs = kChildTimeLimitMs, ChildStopper* stopper = nullptr);
// The same for an Ethernet frame without an RTP port.
bool BuildProtocolTree(const QvrPacket& packet, ProtocolTree& tree, bool& launchFailed,
                       int timeLimitMs = kChildTimeLimitMs);

} // namespace AnalyzerProject
