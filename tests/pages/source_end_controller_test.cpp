// The analysis window's states when a source dies during a live capture (a link deleted
// under it, in a network namespace of the test's own): the capture ends as Stop ends it
// (state, toolbar, page timers), every stored packet reaches the pages, and the window is
// told once which source ended and why.
#include <gtest/gtest.h>
#include <sched.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <cstdlib>
#include <string>
#include <vector>

#include "controller/analysis_controller.h"
#include "loopback_net.h"
#include "needs_root.h"

using namespace AnalyzerProject;
using namespace testsupport;

namespace {

class CountLogic : public PageLogic {
public:
    const char* Title() const override { return "Count"; }
    void WriteReport(std::FILE* out) const override { std::fprintf(out, "packets\t%llu\n", Delivered()); }

protected:
    void AddPacket(const QvrPacket&) override {}
    void Clear() override {}
};

std::unique_ptr<PageLogic> MakeCount(AnalysisContext&) { return std::make_unique<CountLogic>(); }
constexpr PageModule kCountPages[] = {{.title = "First", .objectName = "First", .makeLogic = &MakeCount}};

bool Eventually(const std::function<bool()>& done, int ms = 15000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

struct Ended {
    std::string source;
    std::string reason;
};

TEST(SourceEndController, ALinkDeletedMidCaptureEndsTheCaptureAsStopDoes)
{
    SKIP_UNLESS_ROOT();
    ASSERT_EQ(unshare(CLONE_NEWNET), 0);
    ASSERT_EQ(std::system("ip link set lo up && ip link add corvgone2 type veth peer name corvgone3 && "
                          "ip addr add 10.79.0.1/24 dev corvgone2 && ip link set corvgone2 up && "
                          "ip link set corvgone3 up && "
                          "ip neigh add 10.79.0.2 lladdr 02:00:00:00:00:79 dev corvgone2"),
              0);
    AnalysisPages pages{kCountPages};
    AnalysisController controller{pages};
    std::vector<unsigned> timerEvents;
    controller.pageTimers = [&](unsigned event) { timerEvents.push_back(event); };
    std::vector<Ended> ended;
    controller.sourceEnded = [&](const std::string& source, const std::string& reason) {
        ended.push_back({source, reason});
    };
    UdpSink sink;
    UdpSender sender;
    controller.Capture().AddInterface("corvgone2", nullptr);
    ASSERT_TRUE(controller.Open(nullptr));
    ASSERT_TRUE(controller.Capture().SetInterfaceFilter(0, "udp dst port " + std::to_string(sink.port())));
    ASSERT_TRUE(controller.StartCapture()) << controller.Capture().SourceProblem();
    ASSERT_TRUE(sender.send("10.79.0.2", sink.port(), textBytes("kept"), 8));
    ASSERT_TRUE(Eventually([&] { return controller.Capture().PacketCount() == 8; }));

    ASSERT_EQ(std::system("ip link del corvgone2"), 0);
    // The window's replay-end watcher, as its timer would call it.
    ASSERT_TRUE(Eventually([&] {
        controller.ReplayTick();
        return !ended.empty();
    }));
    EXPECT_EQ(controller.State(), AnalysisState::Idle);
    EXPECT_FALSE(controller.Capturing());
    EXPECT_EQ(controller.Dispatcher(), nullptr);
    EXPECT_EQ(controller.Toolbar(), (ToolbarState{true, true, true, true}));
    EXPECT_EQ(timerEvents, (std::vector<unsigned>{kTimerOnCapture, 0u}));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].source, "corvgone2");
    EXPECT_NE(ended[0].reason.find("interface"), std::string::npos) << ended[0].reason;
    EXPECT_EQ(controller.Capture().PacketCount(), 8u);
    EXPECT_EQ(pages.Page(0).Delivered(), 8u);

    // A new capture on a source that is gone says why.
    EXPECT_FALSE(controller.StartCapture());
    EXPECT_NE(controller.Capture().SourceProblem().find("corvgone2"), std::string::npos)
        << controller.Capture().SourceProblem();
    EXPECT_EQ(controller.State(), AnalysisState::Idle);
}

} // namespace
