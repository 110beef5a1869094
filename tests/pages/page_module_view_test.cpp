// A new page is its folder and one line in a pages table: the test-only Tally page, added to
// the program's table and to nothing else, is fed every packet, shown as a tab of the
// analysis window, and written in the report after the pages before it, which stay as they
// were.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <string>
#include <vector>

#include "commands/headless_commands.h"
#include "pages/page_table.h"
#include "tally_page.h"
#include "ui/analysisform.h"

using namespace AnalyzerProject;

namespace {

const std::string kSample =
    QFileInfo(QString(__FILE__)).dir().absoluteFilePath("../../samples/sip-calls.pcap").toStdString();

// The program's pages, then the Tally page.
std::vector<PageModule> WithTally()
{
    std::vector<PageModule> modules(StandardPageModules().begin(), StandardPageModules().end());
    modules.push_back(tallypage::kTallyModule);
    return modules;
}

std::string Report(std::span<const PageModule> modules)
{
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    const int code = WriteCaptureReport(kSample, modules, nullptr, out, stderr);
    std::fclose(out);
    std::string report(text, size);
    std::free(text);
    EXPECT_EQ(code, 0);
    return report;
}

TEST(PageModule, AnAddedPageIsFedShownAndReported)
{
    const std::vector<PageModule> modules = WithTally();
    QPointer<TAnalysisForm> window = new TAnalysisForm(nullptr, modules);
    ASSERT_TRUE(window->OpenCapture(kSample.c_str()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->m_pv_Timer1.isActive(); }, 20000));

    // Fed: every packet, like the four before it.
    const int tally = static_cast<int>(StandardPageModules().size());
    ASSERT_EQ(window->Pages().PageCount(), tally + 1);
    EXPECT_GT(window->PagePackets(0), 0u);
    for (int p = 1; p <= tally; ++p)
        EXPECT_EQ(window->PagePackets(p), window->PagePackets(0)) << p;
    const auto& logic = window->Pages().Get<tallypage::TallyLogic>();
    EXPECT_GT(logic.udp, 0u);

    // Shown: its tab after the program's pages, its view over its logic.
    EXPECT_EQ(window->PageControl1->tabText(tally), "Tally");
    auto* view = window->PageView<QLabel>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(window->PageControl1->widget(tally), view);
    EXPECT_EQ(view->text(), QString::number(logic.udp));
    const unsigned long long shown = logic.udp;
    delete window;

    // Reported: the program's report unchanged, then the Tally section with what the window
    // showed.
    const std::string standard = Report(StandardPageModules());
    const std::string extended = Report(modules);
    EXPECT_EQ(extended, standard + "\n[Tally]\nudp\t" + std::to_string(shown) + "\n");
}

// The program's table itself: the four pages in their fixed order, then the Calls page.
TEST(PageModule, TheProgramsPagesInTheirOrder)
{
    std::vector<std::string> titles;
    for (const PageModule& module : StandardPageModules())
        titles.emplace_back(module.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Packet Viewer", "SIP Viewer", "RTP Spy", "Statistic", "Calls"}));
}

} // namespace
