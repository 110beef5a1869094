// The analysis registry: unique names, the records' lifetime, interfaces in use.
#include <gtest/gtest.h>

#include "capture/analysis_registry.h"
#include "fake_analysis_window.h"
#include "capture/packet_process.h"

using namespace AnalyzerProject;

namespace {


TEST(AnalysisRegistry, NamesAreUniqueWhileTheirRecordsLive)
{
    // The window from the factory gets the caption and the analysis pointer. A name counts as used
    // only while an analysis whose factory returned a window is alive.
    testsupport::FakeAnalysisWindow first, second;
    {
        CAnalysis a("Project0", [&](CAnalysis*) { return &first; });
        EXPECT_EQ(first.caption, "Project0");
        EXPECT_EQ(first.analysis, &a);
        EXPECT_TRUE(IsAnalysisNameUsed("Project0"));
        EXPECT_FALSE(IsAnalysisNameUsed("project0")); // compared exactly
        // Both a name already taken and a null analysis are refused.
        EXPECT_FALSE(RegisterAnalysis("Project0", &a));
        EXPECT_FALSE(RegisterAnalysis("Other", nullptr));
        // The duplicate leaves a's entry in place; once both go out of scope the name is free
        // again.
        CAnalysis b("Project0", [&](CAnalysis*) { return &second; }); // not registered twice
        EXPECT_TRUE(a.Start(nullptr));
    }
    EXPECT_FALSE(IsAnalysisNameUsed("Project0"));

    // A factory that returns nullptr leaves the name unregistered and makes Start fail.
    CAnalysis windowless("NoWindow", [](CAnalysis*) -> AnalysisWindow* { return nullptr; });
    EXPECT_FALSE(IsAnalysisNameUsed("NoWindow"));
    EXPECT_FALSE(windowless.Start(nullptr));
    pcap_rmtauth* auth = nullptr;
    QvrCreateAuthInfo(1, "u", "p", &auth);
    windowless.AddInterface("rpcap://h/eth0", auth); // released, not leaked
}

TEST(AnalysisRegistry, InterfacesOfOpenAnalysesAreNotFree)
{
    testsupport::FakeAnalysisWindow window;
    {
        CAnalysis a("Live", [&](CAnalysis*) { return &window; });
        // The interface stays taken until its analysis is destroyed; other interface names stay
        // free.
        a.AddInterface("eth0", nullptr);
        EXPECT_FALSE(IsInterfaceFree("eth0"));
        EXPECT_TRUE(IsInterfaceFree("eth1"));
    }
    EXPECT_TRUE(IsInterfaceFree("eth0"));
}

} // namespace
