// The Calls page on generated captures (answered, busy, cancelled, unanswered and timed-out
// calls, BYEs with a Q.850 Reason, digits as telephone events and SIP INFO, RTCP with
// LSR/DLSR, calls through proxies) against what tshark reads from the same file: each call's
// state from its messages' methods, status codes and CSeq methods, its setup, answer and talk
// times from their relative capture times, the Q.850 cause, the telephone-event digits, and
// the RTCP round-trip delays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "calls/calls_logic.h"
#include "capture_file.h"
#include "pages/analysis_pages.h"
#include "pages/page_table.h"
#include "run_command.h"
#include "stored_packets.h"

using namespace AnalyzerProject;
using testsupport::RunCommand;

namespace {

std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    if (!line.empty() && line.back() == '\t')
        fields.emplace_back();
    return fields;
}

// A call as tshark's fields tell it, worked out by RFC 3261's rules.
struct TsharkCall {
    double invite = -1, ring = -1, answer = -1, bye = -1;
    int finalCode = 0;
    bool cancel = false;
    std::string q850;

    std::string State() const
    {
        std::string text;
        if (answer >= 0)
            text = bye >= 0 ? "Completed" : "In call";
        else if (finalCode == 487 || (cancel && finalCode == 0))
            text = "Cancelled";
        else if (finalCode == 408)
            text = "Failed 408";
        else if (finalCode >= 300)
            text = "Rejected " + std::to_string(finalCode);
        else
            text = "Failed"; // no final answer by the end of the capture
        if (!q850.empty())
            text += " (Q.850 " + q850 + ")";
        return text;
    }
};

std::map<std::string, TsharkCall> TsharkCalls(const std::string& path, std::vector<std::string>& order)
{
    std::map<std::string, TsharkCall> calls;
    std::istringstream in(RunCommand("tshark -n -r '" + path +
                                     "' -Y sip -T fields -E occurrence=f -e frame.time_relative -e sip.Call-ID "
                                     "-e sip.Method -e sip.Status-Code -e sip.CSeq.method -e sip.reason_cause_q850 "
                                     "2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = Split(line);
        if (f.size() < 5)
            continue;
        const double t = std::stod(f[0]);
        const std::string& id = f[1];
        const std::string& method = f[2];
        const int status = f[3].empty() ? 0 : std::stoi(f[3]);
        const std::string& cseq = f[4];
        auto found = calls.find(id);
        if (found == calls.end()) {
            if (method != "INVITE")
                continue;
            found = calls.emplace(id, TsharkCall{}).first;
            found->second.invite = t;
            order.push_back(id);
        }
        TsharkCall& c = found->second;
        if (f.size() > 5 && !f[5].empty())
            c.q850 = f[5];
        if (method == "CANCEL" && c.answer < 0)
            c.cancel = true;
        if (method == "BYE" && c.bye < 0)
            c.bye = t;
        if (status == 0 || cseq != "INVITE")
            continue;
        if ((status == 180 || status == 183) && c.ring < 0)
            c.ring = t;
        if (status >= 200 && status < 300 && c.answer < 0)
            c.answer = t;
        if (status >= 300 && c.answer < 0 && c.finalCode == 0)
            c.finalCode = status;
    }
    return calls;
}

double Cell(const CallsLogic& calls, size_t row, int column)
{
    const std::string text = calls.CellText(row, column);
    return text.empty() ? -1 : std::stod(text);
}

struct AnalysedCapture {
    std::vector<PacketCopy> stored;
    std::unique_ptr<AnalysisPages> pages;
};

AnalysedCapture Analyse(const std::string& path)
{
    AnalysedCapture run;
    run.stored = testsupport::ReadStored(path);
    run.pages = std::make_unique<AnalysisPages>(StandardPageModules());
    for (const PacketCopy& p : run.stored)
        run.pages->DeliverPacket(*p);
    run.pages->Get<CallsLogic>().SetCaptureEnded(true);
    return run;
}

struct GeneratedCase {
    const char* options;
    size_t minimumCalls;
};

const GeneratedCase kCases[] = {
    {"--calls 24 --endings --dtmf --rtcp --duration 8 --seed 3", 20},
    {"--calls 16 --endings --dtmf --rtcp --proxies --duration 8 --seed 11", 12},
    {"--calls 20 --endings --rtcp --loss 3 --jitter 30 --duration 8 --seed 5", 16},
};

TEST(CallsTshark, StatesTimingsDigitsAndRoundTrips)
{
    std::set<std::string> allStates;
    for (const GeneratedCase& g : kCases) {
        SCOPED_TRACE(g.options);
        testsupport::TempPath file;
        const std::string made = RunCommand(std::string(GENCAP_PROGRAM) + " '" + file.str() + "' " + g.options + " 2>&1");
        ASSERT_NE(made.find("packets"), std::string::npos) << made;
        const AnalysedCapture run = Analyse(file.str());
        const CallsLogic& calls = run.pages->Get<CallsLogic>();

        // Calls in the order of their first INVITE, with their states and times.
        std::vector<std::string> order;
        const std::map<std::string, TsharkCall> expected = TsharkCalls(file.str(), order);
        ASSERT_GE(expected.size(), g.minimumCalls);
        ASSERT_EQ(calls.RowCount(), expected.size());
        std::set<std::string> states;
        for (size_t row = 0; row < calls.RowCount(); ++row) {
            const Call& call = calls.RowCall(row);
            SCOPED_TRACE(call.callId);
            ASSERT_EQ(call.callId, order[row]);
            const TsharkCall& t = expected.at(order[row]);
            EXPECT_EQ(CallsLogic::StateText(call), t.State());
            states.insert(t.State().substr(0, t.State().find(' ')));
            allStates.insert(t.State().substr(0, t.State().find(" (")));
            EXPECT_NEAR(Cell(calls, row, CALL_COLUMN_SETUP), t.ring < 0 ? -1 : (t.ring - t.invite) * 1000, 0.0015);
            EXPECT_NEAR(Cell(calls, row, CALL_COLUMN_ANSWER), t.answer < 0 ? -1 : (t.answer - t.invite) * 1000,
                        0.0015);
            if (t.answer >= 0 && t.bye >= 0) {
                EXPECT_NEAR(Cell(calls, row, CALL_COLUMN_DURATION), (t.bye - t.answer) * 1000, 0.0015);
                EXPECT_FALSE(call.durationFromRtp);
            }
        }
        // The generator's endings all show up.
        for (const char* state : {"Completed", "Rejected", "Cancelled", "Failed"})
            EXPECT_EQ(states.count(state), 1u) << state;

        // Telephone events: one digit per event (its first packet), in capture order.
        std::string tsharkDigits;
        {
            std::istringstream in(RunCommand("tshark -n -r '" + file.str() +
                                             "' -Y rtpevent -T fields -e rtp.ssrc -e rtp.timestamp "
                                             "-e rtpevent.event_id 2>/dev/null"));
            std::set<std::string> seen;
            std::string line;
            static const char kDigits[] = "0123456789*#ABCD";
            while (std::getline(in, line)) {
                const std::vector<std::string> f = Split(line);
                if (f.size() < 3 || !seen.insert(f[0] + "/" + f[1]).second)
                    continue;
                const int event = std::stoi(f[2]);
                if (event >= 0 && event < 16)
                    tsharkDigits += kDigits[event];
            }
        }
        std::vector<DtmfEvent> events;
        for (size_t row = 0; row < calls.RowCount(); ++row)
            for (const DtmfEvent& e : calls.RowCall(row).dtmf)
                if (!e.sipInfo)
                    events.push_back(e);
        std::stable_sort(events.begin(), events.end(),
                         [](const DtmfEvent& a, const DtmfEvent& b) { return a.startUs < b.startUs; });
        std::string digits;
        for (const DtmfEvent& e : events)
            digits += e.digit;
        EXPECT_EQ(digits, tsharkDigits);
        if (std::string(g.options).find("--dtmf") != std::string::npos)
            EXPECT_GE(digits.size(), 5u);

        // Round trips: the latest delay tshark reckons for each reported SSRC.
        std::map<uint32_t, double> tsharkRtt;
        {
            std::istringstream in(RunCommand(
                "tshark -n -r '" + file.str() +
                "' --enable-heuristic rtcp_udp -o rtcp.show_roundtrip_calculation:TRUE "
                "-o rtcp.roundtrip_min_threshhold:0 -Y rtcp.roundtrip-delay -T fields -E occurrence=f "
                "-e rtcp.ssrc.identifier -e rtcp.roundtrip-delay 2>/dev/null"));
            std::string line;
            while (std::getline(in, line)) {
                const std::vector<std::string> f = Split(line);
                if (f.size() >= 2 && !f[0].empty() && !f[1].empty())
                    tsharkRtt[static_cast<uint32_t>(std::stoul(f[0], nullptr, 16))] = std::stod(f[1]);
            }
        }
        std::map<uint32_t, double> rtt;
        for (size_t row = 0; row < calls.RowCount(); ++row)
            for (const CallStream& s : calls.RowCall(row).streams)
                if (s.farEnd.rttMs >= 0)
                    rtt[s.ssrc] = s.farEnd.rttMs;
        EXPECT_EQ(rtt, tsharkRtt);
        EXPECT_GE(rtt.size(), 5u);
    }
    EXPECT_EQ(allStates.count("Failed 408"), 1u);
    EXPECT_EQ(allStates.count("Rejected 486"), 1u);
}

} // namespace
