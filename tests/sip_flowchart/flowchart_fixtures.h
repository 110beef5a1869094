// Fixtures of the flowchart tests: dialogs made of real frames, read back from a capture
// file and grouped by the SIP viewer's logic, as the window gets them.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <memory>
#include <string>
#include <vector>

#include "pages/sdp_endpoints.h"
#include "sip_packets.h"
#include "sip/sip_viewer_logic.h"
#include "sip/flowchart/sipflowchart.h"

namespace flowtest {

using testsupport::Bytes;
using testsupport::Ipv4;

constexpr Ipv4 kHostA{10, 0, 0, 1};
constexpr Ipv4 kHostB{10, 0, 0, 2};
constexpr Ipv4 kHostC{10, 0, 0, 3};
constexpr Ipv4 kHostD{10, 0, 0, 4};
constexpr Ipv4 kHostE{10, 0, 0, 5};

// A message of the dialog `callId`: start line, one Via header per entry of `vias` (top
// first, each "host:port" or "[v6]:port"), From, To, Call-ID, CSeq.
std::string Message(const std::string& startLine, const std::string& callId, const std::vector<std::string>& vias,
                    const std::string& cseq);

// A frame of a message from one host to another.
Bytes Udp(const std::string& text, Ipv4 src, Ipv4 dst);
Bytes Udp6(const std::string& text, const char* src, const char* dst);

// Frames fed to a SIP viewer's logic; the dialogs stay valid as long as the object.
class Dialogs {
public:
    explicit Dialogs(const std::vector<Bytes>& frames);
    const AnalyzerProject::SIP_Instance& Get(const std::string& callId) const;
    AnalyzerProject::SipViewerLogic& Logic() { return logic_; }

private:
    std::vector<siptest::TimedFrame> timed_;
    AnalyzerProject::SdpEndpoints endpoints_;
    siptest::StoredPackets stored_;
    AnalyzerProject::SipViewerLogic logic_;
};

// A diagram of the dialog, built plainly or from headers.
std::unique_ptr<AnalyzerProject::CFlowchartDiagram> Build(const AnalyzerProject::SIP_Instance& dialog,
                                                          bool fromHeaders);

// The diagram painted on white at a scroll position, as a window area of `size`.
QImage Render(const AnalyzerProject::CFlowchartDiagram& diagram, QSize size, int ox = 0, int oy = 0);
// Every item drawn, without the index: the picture the index must reproduce.
QImage RenderAllItems(const AnalyzerProject::CFlowchartDiagram& diagram, QSize size, int ox, int oy);

bool IsBlue(QRgb c);
bool IsGreen(QRgb c);
bool IsDark(QRgb c);
bool IsWhite(QRgb c);
// Whether any pixel of `area` passes `test`.
bool Any(const QImage& image, const QRect& area, bool (*test)(QRgb));

} // namespace flowtest
