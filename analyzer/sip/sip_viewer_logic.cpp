#include "sip/sip_viewer_logic.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <ctime>
#include <numeric>

#include "capture/iputil.h"
#include "capture/reassembly/ip_fragments.h"
#include "sip/sip_parse.h"

namespace AnalyzerProject {

namespace {

// The chain's first TCP or UDP payload node when it is a UDP payload that lies inside the
// frame. A TCP payload is never read on its own: SIP over TCP comes as the messages cut from
// its stream (Completed).
const HeaderNode* UdpPayloadNode(const QvrPacket& packet)
{
    for (const HeaderNode* node = packet.head; node; node = node->next) {
        if (node->kind != HN_TCP_DATA && node->kind != HN_UDP_DATA)
            continue;
        if (node->kind != HN_UDP_DATA || !packet.data || node->offset > packet.length ||
            node->length > packet.length - node->offset)
            return nullptr;
        return node;
    }
    return nullptr;
}

static_assert(std::is_standard_layout_v<SipReassembledFrame> && offsetof(SipReassembledFrame, frame) == 0,
              "a message's packet may point at its stand-in's frame");
static_assert(sizeof(SIP_Packet) == 24, "one small record per SIP message");

bool Printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

} // namespace

std::optional<ListSortOrder> SipListSortOrder(int column, uint32_t direction)
{
    switch (column) {
    case SIP_COLUMN_CALL_ID:
        return ListSortOrder{ListSortKind::ByCaption, direction | SORT_TEXT};
    case SIP_COLUMN_CALLER:
        return ListSortOrder{ListSortKind::BySubItem, direction | SORT_TEXT | 0};
    case SIP_COLUMN_CALLEE:
        return ListSortOrder{ListSortKind::BySubItem, direction | SORT_TEXT | 1};
    case SIP_COLUMN_PACKET_COUNT:
        return ListSortOrder{ListSortKind::BySubItem, direction | SORT_NUMBER | 2};
    default:
        return std::nullopt;
    }
}

std::string_view SipMessageText(const SIP_Packet& message)
{
    const QvrPacket* packet = message.packet;
    if (!packet || message.payloadLength <= 0)
        return {};
    if (message.payloadOffset == kSipReassembled) {
        const auto* stand = reinterpret_cast<const SipReassembledFrame*>(packet);
        if (!stand->text)
            return {};
        return {reinterpret_cast<const char*>(stand->text), static_cast<size_t>(message.payloadLength)};
    }
    if (!packet->data || message.payloadOffset < 0)
        return {};
    const auto offset = static_cast<uint32_t>(message.payloadOffset);
    if (offset >= packet->length)
        return {};
    const size_t available = std::min<size_t>(static_cast<uint32_t>(message.payloadLength), packet->length - offset);
    return {reinterpret_cast<const char*>(packet->data + offset), available};
}

std::string SipDisplayText(const SIP_Packet& message)
{
    const std::string_view whole = SipMessageText(message);
    const char* text = whole.data();
    size_t size = whole.empty() ? 0 : strnlen(text, whole.size());
    while (size > 0 && !Printable(static_cast<unsigned char>(text[size - 1])))
        --size;
    if (size == 0)
        return {};
    std::string display;
    display.reserve(size + 2);
    display.assign(text, size);
    display += "\r\n";
    return display;
}

std::vector<std::string> SplitSipLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

SipAddresses SipPacketAddresses(const QvrPacket& packet)
{
    const HeaderNode* ip = nullptr;
    for (const HeaderNode* node = packet.head; node; node = node->next)
        if (node->kind == HN_IPV4 || node->kind == HN_IPV6)
            ip = node;
    SipAddresses texts;
    if (!ip || !packet.data)
        return texts;
    const bool v4 = ip->kind == HN_IPV4;
    const uint32_t needed = v4 ? 20 : 40;
    if (ip->offset > packet.length || packet.length - ip->offset < needed)
        return texts;
    const uint8_t* header = packet.data + ip->offset;
    if (v4) {
        texts.source = IPv4ToString(header + 12);
        texts.destination = IPv4ToString(header + 16);
    } else {
        texts.source = IPv6ToString(header + 8);
        texts.destination = IPv6ToString(header + 24);
    }
    return texts;
}

std::string SipTimeOfDay(const QvrPacket& packet)
{
    const time_t seconds = static_cast<time_t>(static_cast<uint32_t>(packet.ts_sec));
    std::tm local{};
    char text[32] = "";
    if (localtime_r(&seconds, &local))
        std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

SipTreeNode SipMessageNode(const SIP_Packet& message)
{
    SipTreeNode node;
    const std::string display = SipDisplayText(message);
    std::vector<std::string> lines = SplitSipLines(display);
    const QvrPacket empty{};
    const QvrPacket& packet = message.packet ? *message.packet : empty;
    const SipAddresses addresses = SipPacketAddresses(packet);

    char head[96];
    std::snprintf(head, sizeof head, "No.%d,Time : %s(%.6d),", message.number, SipTimeOfDay(packet).c_str(),
                  packet.ts_usec);
    node.text = head;
    node.text += message.statusCode != 0 ? "SIP Response," : "SIP Request,";
    if (!lines.empty())
        node.text += lines[0];
    node.text += ',';
    node.text += addresses.source;
    node.text += " --> ";
    node.text += addresses.destination;
    for (size_t i = 1; i < lines.size(); ++i)
        if (!lines[i].empty())
            node.children.push_back(std::move(lines[i]));
    return node;
}

std::string SipFlowchartKey(size_t count, bool fromHeaders)
{
    std::string key = std::to_string(count);
    if (fromHeaders)
        key += 'h';
    return key;
}

SipViewerLogic::SipViewerLogic(SdpEndpoints& endpoints) : endpoints_(endpoints) { SipParserStartup(); }

SipViewerLogic::SipViewerLogic(SdpEndpoints& endpoints, CallFacts* callFacts)
    : endpoints_(endpoints), callFacts_(callFacts)
{
    SipParserStartup();
}

SipViewerLogic::~SipViewerLogic() = default;

std::string SipViewerLogic::StatusText() const { return "Parsed : " + std::to_string(m_sv_ParsedCount); }

void SipViewerLogic::AddPacket(const QvrPacket& packet)
{
    joinedRows_.clear();
    if (callFacts_)
        callFacts_->sipCount = 0;
    // A fragment's own UDP payload is at most the datagram's beginning: the datagram comes
    // whole with the frame that completes it.
    if (const HeaderNode* payload = UdpPayloadNode(packet); payload && !CarriesIpFragment(packet))
        AddMessage(packet, packet.data + payload->offset, payload->length, false);
    // Reassembled datagrams, and the SIP messages whose last byte this TCP segment brings
    // (none, one or several), in stream order.
    for (const ReassembledPayload& whole : Completed())
        AddMessage(packet, whole.bytes, whole.length, true);
    ++m_sv_ParsedCount;
}

void SipViewerLogic::AddMessage(const QvrPacket& packet, const uint8_t* bytes, uint32_t length, bool reassembled)
{
    thread_local SipMessageFacts facts;
    SipMessageFact* call = nullptr;
    if (callFacts_ && callFacts_->wanted) {
        if (callFacts_->sip.size() <= callFacts_->sipCount)
            callFacts_->sip.resize(callFacts_->sipCount + 1);
        call = &callFacts_->sip[callFacts_->sipCount];
    }
    if (!ParseSipPayload(bytes, length, endpoints_, facts, prefilter_, call))
        return;
    ++messageCount_;
    if (!facts.grouped) {
        ++ungroupedCount_;
        return;
    }
    if (call) {
        // The stored frame that brought (or completed) the message.
        call->frame = &packet;
        ++callFacts_->sipCount;
    }
    SIP_Packet record{&packet, m_sv_ParsedCount, facts.statusCode, static_cast<int32_t>(length),
                      static_cast<int32_t>(bytes - packet.data)};
    if (reassembled) {
        record.packet = &reassembled_.emplace_back(SipReassembledFrame{packet, bytes}).frame;
        record.payloadOffset = kSipReassembled;
    }
    auto found = dialogs_.find(facts.callId);
    if (found != dialogs_.end()) {
        SIP_Instance& dialog = found->second;
        dialog.packets.push_back(record);
        joinedRows_.push_back(dialog.listItem);
        return;
    }
    auto [it, inserted] = dialogs_.emplace(facts.callId, SIP_Instance{});
    SIP_Instance& dialog = it->second;
    dialog.packets.push_back(record);
    dialog.callId = &it->first;
    dialog.caller = facts.caller;
    dialog.callee = facts.callee;
    dialog.listItem = static_cast<int32_t>(rows_.size());
    rows_.push_back(&dialog);
}

void SipViewerLogic::Clear()
{
    m_sv_ParsedCount = 0;
    rows_.clear();
    dialogs_.clear();
    joinedRows_.clear();
    messageCount_ = 0;
    ungroupedCount_ = 0;
    reassembled_.clear();
}

std::string SipViewerLogic::Cell(int32_t row, int column) const
{
    const SIP_Instance& dialog = Dialog(row);
    switch (column) {
    case SIP_COLUMN_CALL_ID:
        return *dialog.callId;
    case SIP_COLUMN_CALLER:
        return dialog.caller;
    case SIP_COLUMN_CALLEE:
        return dialog.callee;
    case SIP_COLUMN_PACKET_COUNT:
        return std::to_string(dialog.packets.size());
    default:
        return {};
    }
}

std::string SipViewerLogic::NumbersText(int32_t row) const
{
    std::string text;
    for (const SIP_Packet& m : Dialog(row).packets) {
        if (!text.empty())
            text += ',';
        text += std::to_string(m.number);
    }
    return text;
}

const SIP_Instance* SipViewerLogic::FindDialog(const std::string& callId) const
{
    const auto found = dialogs_.find(callId);
    return found == dialogs_.end() ? nullptr : &found->second;
}

std::optional<ListSortOrder> SipViewerLogic::ColumnClick(int column)
{
    if (column < 0 || column >= SIP_COLUMN_COUNT)
        return std::nullopt;
    ToggleColumnDirection(directions_[static_cast<size_t>(column)]);
    return SipListSortOrder(column, directions_[static_cast<size_t>(column)]);
}

uint32_t SipViewerLogic::ColumnDirection(int column) const
{
    return column >= 0 && column < SIP_COLUMN_COUNT ? directions_[static_cast<size_t>(column)] : 0;
}

std::vector<std::string> SipViewerLogic::SortKeys(const ListSortOrder& order) const
{
    const auto column = static_cast<int>(ListSortColumn(order));
    std::vector<std::string> keys;
    keys.reserve(rows_.size());
    for (int32_t row = 0; row < RowCount(); ++row)
        keys.push_back(Cell(row, column));
    return keys;
}

std::vector<uint32_t> SipViewerLogic::SortedRowOrder(const std::vector<std::string>& keys, uint32_t flags)
{
    std::vector<uint32_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0u);
    ListSortRowsByText(order, [&keys](uint32_t row) { return keys[row]; }, flags);
    return order;
}

void SipViewerLogic::ApplyRowOrder(const std::vector<uint32_t>& order)
{
    std::vector<SIP_Instance*> sorted;
    sorted.reserve(rows_.size());
    std::vector<bool> taken(rows_.size(), false);
    for (uint32_t row : order) {
        if (row < rows_.size() && !taken[row]) {
            taken[row] = true;
            sorted.push_back(rows_[row]);
        }
    }
    for (size_t row = 0; row < rows_.size(); ++row)
        if (!taken[row])
            sorted.push_back(rows_[row]);
    rows_.swap(sorted);
    for (size_t row = 0; row < rows_.size(); ++row)
        rows_[row]->listItem = static_cast<int32_t>(row);
}

void SipViewerLogic::SortRows(const ListSortOrder& order)
{
    ApplyRowOrder(SortedRowOrder(SortKeys(order), order.flags));
}

std::vector<SipTreeNode> SipViewerLogic::MessageTree(int32_t row) const
{
    std::vector<SipTreeNode> tree;
    if (row < 0 || row >= RowCount())
        return tree;
    const SIP_Instance& dialog = Dialog(row);
    tree.reserve(dialog.packets.size());
    for (const SIP_Packet& m : dialog.packets)
        tree.push_back(SipMessageNode(m));
    return tree;
}

void SipViewerLogic::WriteReport(std::FILE* out) const
{
    std::fprintf(out, "Parsed : %d\n", m_sv_ParsedCount);
    std::fprintf(out, "Call-ID\tCaller\tCallee\tPacket count\tNO.\n");
    for (int32_t row = 0; row < RowCount(); ++row) {
        const SIP_Instance& dialog = Dialog(row);
        std::fprintf(out, "%s\t%s\t%s\t%zu\t%s\n", dialog.callId->c_str(), dialog.caller.c_str(),
                     dialog.callee.c_str(), dialog.packets.size(), NumbersText(row).c_str());
    }
    std::vector<const std::string*> endpoints;
    endpoints.reserve(endpoints_.Size());
    for (const std::string& e : endpoints_.All())
        endpoints.push_back(&e);
    std::sort(endpoints.begin(), endpoints.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    std::fprintf(out, "SdpEndpoints\t%zu\n", endpoints.size());
    for (const std::string* e : endpoints) {
        std::fwrite(e->data(), 1, e->size(), out);
        std::fputc('\n', out);
    }
}

} // namespace AnalyzerProject
