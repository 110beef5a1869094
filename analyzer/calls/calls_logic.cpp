#include "calls/calls_logic.h"

namespace AnalyzerProject {

struct CallsLogic::CallRecord {
    Call call;
};
struct CallsLogic::Announcement {};
struct CallsLogic::StreamRef {};

CodecImpairment CodecImpairmentOf(std::string_view, uint8_t) { return {}; }
double EModelR(const CodecImpairment&, double, double) { return 0; }
double MosFromR(double) { return 1; }

CallsLogic::CallsLogic(AnalysisContext& context) : context_(context) {}
CallsLogic::~CallsLogic() = default;

void CallsLogic::WriteReport(std::FILE*) const {}
void CallsLogic::WriteJson(std::FILE* out) const { std::fputs("[]\n", out); }
const Call& CallsLogic::RowCall(size_t row) const { return calls_[row]->call; }
const Call* CallsLogic::FindCall(std::string_view) const { return nullptr; }
const char* CallsLogic::ColumnTitle(int) { return ""; }
bool CallsLogic::IsNumberColumn(int) { return false; }
std::string CallsLogic::CellText(size_t, int) const { return {}; }
std::string CallsLogic::StateText(const Call&) { return {}; }
bool CallsLogic::Matches(size_t, std::string_view) const { return false; }
std::vector<CallPlotPoint> CallsLogic::StreamPlot(size_t, size_t) const { return {}; }
std::vector<const QvrPacket*> CallsLogic::CallFrames(size_t) const { return {}; }
void CallsLogic::AddPacket(const QvrPacket&) {}
void CallsLogic::Clear() { calls_.clear(); }
void CallsLogic::AddSipMessage(const SipMessageFact&) {}
void CallsLogic::AddRtp(const RtpPacketFact&) {}
void CallsLogic::AddRtcp(const QvrPacket&, const UdpDatagramFact&) {}
void CallsLogic::Refresh(CallRecord&) const {}

} // namespace AnalyzerProject
