// The call flow window over a two-leg call replayed through the program's pages: clicking an
// arrow shows its message and tells its frame, Up and Down walk the messages, the search box
// finds the next message holding a text, the host names stay at the top while scrolling,
// the time switch, saving; and the picture of the items.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "callflow_fixtures.h"
#include "calls/calls_logic.h"
#include "calls/callflow/callflow_sources.h"
#include "calls/callflow/page/callflow_window.h"
#include "capture/headless_replay.h"
#include "capture_file.h"
#include "pages/analysis_pages.h"
#include "pages/page_table.h"
#include "sip/sip_viewer_logic.h"

using namespace AnalyzerProject;

namespace {

// The two legs replayed through the pages, gathered as the window gets them.
struct Replayed {
    Replayed()
    {
        callflowtest::WriteTwoLegCall(capture.str());
        pages.SetSession(&replay.Session());
        replay.Run(capture.str(), pages, 100);
    }
    LadderInput Input(const std::vector<std::string>& ids)
    {
        return GatherCallFlow(pages.Get<SipViewerLogic>(), pages.Find<CallsLogic>(), ids, nullptr);
    }
    testsupport::TempPath capture;
    AnalysisPages pages{StandardPageModules()};
    HeadlessReplay replay;
};

void Close(QWidget* window)
{
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QPoint OnArrow(const CallFlowWindow& w, int row)
{
    const CallFlowLadder& l = w.Ladder();
    const LadderRow& r = l.rows[static_cast<size_t>(row)];
    const int x = (l.hosts[static_cast<size_t>(r.from)].x + l.hosts[static_cast<size_t>(r.to)].x) / 2;
    return QPoint(x - w.Canvas()->horizontalScrollBar()->value(), r.shaftY - w.Canvas()->verticalScrollBar()->value());
}

} // namespace

TEST(CallFlowWindow, ClickUpDownAndSearchSelectMessages)
{
    Replayed r;
    auto* w = new CallFlowWindow(r.Input({callflowtest::kLegA, callflowtest::kLegB}));
    std::vector<int64_t> told;
    w->selectFrame = [&](int64_t number) { told.push_back(number); };
    w->resize(1200, 700);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const CallFlowLadder& l = w->Ladder();
    ASSERT_EQ(l.callIds.size(), 2u);
    ASSERT_EQ(l.rows.size(), 16u);
    EXPECT_EQ(l.hosts.size(), 3u);
    EXPECT_EQ(l.bands.size(), 4u);

    QTest::mouseClick(w->Canvas()->viewport(), Qt::LeftButton, {}, OnArrow(*w, 3));
    EXPECT_EQ(w->SelectedRow(), 3);
    EXPECT_TRUE(w->MessagePane()->toPlainText().contains("X-Call-ID: " + QString::fromStdString(callflowtest::kLegA)));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], l.input.messages[l.rows[3].message].number);

    QTest::keyClick(w->Canvas(), Qt::Key_Down);
    EXPECT_EQ(w->SelectedRow(), 4);
    EXPECT_TRUE(w->MessagePane()->toPlainText().contains("SIP/2.0 180 Ringing"));
    QTest::keyClick(w->Canvas(), Qt::Key_Up);
    QTest::keyClick(w->Canvas(), Qt::Key_Up);
    EXPECT_EQ(w->SelectedRow(), 2);

    w->SearchBox()->setText("cseq: 2 invite");
    QTest::keyClick(w->SearchBox(), Qt::Key_Return);
    const int reinvite = w->SelectedRow();
    EXPECT_GT(reinvite, 9);
    EXPECT_TRUE(l.rows[static_cast<size_t>(reinvite)].labels.value(1).startsWith("SDP PCMA"));
    EXPECT_TRUE(w->FindNext()); // its 200 OK
    EXPECT_EQ(w->SelectedRow(), reinvite + 1);
    w->SearchBox()->setText("no such text");
    EXPECT_FALSE(w->FindNext());
    EXPECT_EQ(w->SelectedRow(), reinvite + 1);
    Close(w);
}

TEST(CallFlowWindow, HostNamesStayOnTopWhileScrolling)
{
    Replayed r;
    auto* w = new CallFlowWindow(r.Input({callflowtest::kLegA, callflowtest::kLegB}));
    w->resize(900, 360);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const QSize size = w->Canvas()->viewport()->size();
    auto grab = [&] {
        QImage image(size, QImage::Format_RGB32);
        QPainter p(&image);
        w->Canvas()->PaintArea(&p, size);
        return image;
    };
    const QImage top = grab();
    EXPECT_EQ(top.pixel(size.width() - 3, 3), QColor(Qt::white).rgb());
    w->Canvas()->verticalScrollBar()->setValue(w->Canvas()->verticalScrollBar()->maximum());
    ASSERT_GT(w->Canvas()->verticalScrollBar()->value(), 200);
    const QImage scrolled = grab();
    EXPECT_EQ(scrolled.pixel(size.width() - 3, 3), QColor(238, 238, 238).rgb());
    // Each host's name is written in the strip, around its column.
    const CallFlowLadder& l = w->Ladder();
    for (const LadderHost& h : l.hosts) {
        SCOPED_TRACE(h.text);
        const int x = h.x - w->Canvas()->horizontalScrollBar()->value();
        if (x < 40 || x > size.width() - 40)
            continue;
        int dark = 0;
        for (int px = x - 40; px < x + 40; ++px)
            for (int py = 2; py < kLadderHeaderHeight - 2; ++py)
                dark += qGray(scrolled.pixel(px, py)) < 100 ? 1 : 0;
        EXPECT_GT(dark, 10);
    }
    Close(w);
}

TEST(CallFlowWindow, SwitchesRebuildAndSaveWritesEachFormat)
{
    Replayed r;
    auto* w = new CallFlowWindow(r.Input({callflowtest::kLegA}));
    w->show();
    EXPECT_FALSE(w->Ladder().TimeText(w->Ladder().input.messages.front()).startsWith('+'));
    w->RelativeTimeSwitch()->setChecked(true); // a new ladder
    EXPECT_EQ(w->Ladder().TimeText(w->Ladder().input.messages.front()), "+0.000000");
    EXPECT_TRUE(w->Ladder().TimeText(w->Ladder().input.messages[1]).startsWith("+0.5"));
    w->RtcpSwitch()->setChecked(false);
    EXPECT_FALSE(w->Ladder().options.rtcpMarks);
    w->PortColumnsSwitch()->setChecked(false);
    EXPECT_FALSE(w->Ladder().options.portColumns);

    QTemporaryDir dir;
    for (const char* name : {"a.png", "a.svg", "a.pdf", "a.txt"}) {
        SCOPED_TRACE(name);
        QString error;
        EXPECT_TRUE(w->SaveAs(dir.filePath(name), &error)) << error.toStdString();
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_GT(f.size(), 100);
    }
    QString error;
    EXPECT_FALSE(w->SaveAs(dir.filePath("a.gif"), &error));
    EXPECT_FALSE(QFile::exists(dir.filePath("a.gif")));
    Close(w);
}

namespace {
const int64_t kT0 = 1700000000LL * 1000000;
std::string Invite(const std::string& callId, const std::string& branch)
{
    return "INVITE sip:bob@b SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=" + branch + "\r\nCall-ID: " + callId +
           "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
}
LadderMessage Msg(const std::string& src, const std::string& dst, const std::string& text, int index,
                  const std::string& callId = "c1")
{
    LadderMessage m;
    m.number = index;
    m.timeUs = kT0 + index * 100000;
    m.sourceIp = src;
    m.sourcePort = 5060;
    m.destinationIp = dst;
    m.destinationPort = 5060;
    m.callId = callId;
    m.text = text;
    return m;
}
} // namespace

TEST(CallFlowPicture, PictureShowsEachCallInItsColourAndRetransmissionsWithGaps)
{
    const std::string inv = Invite("c1", "z1");
    const auto l = BuildCallFlow({{Msg("10.0.0.1", "10.0.0.2", inv, 0), Msg("10.0.0.1", "10.0.0.2", inv, 1),
                                   Msg("10.0.0.2", "10.0.0.3", Invite("c2", "z2"), 2, "c2")},
                                  {}});
    const QSize size = l->diagram.WholeSize(GenerousTextWidth);
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        l->diagram.Paint(&p, 0, 0, size);
    }
    auto shaftColours = [&](int row) {
        std::vector<QRgb> colours;
        const LadderRow& r = l->rows[static_cast<size_t>(row)];
        const int from = std::min(r.arrow->x1, r.arrow->x2) + 30, to = std::max(r.arrow->x1, r.arrow->x2) - 30;
        for (int x = from; x < to; ++x)
            colours.push_back(image.pixel(x, r.shaftY));
        return colours;
    };
    const QRgb blue = l->Colour(0).rgb(), red = l->Colour(1).rgb();
    EXPECT_NE(blue, red);
    for (QRgb c : shaftColours(0))
        EXPECT_EQ(c, blue);
    const auto dashed = shaftColours(1);
    EXPECT_GT(std::count(dashed.begin(), dashed.end(), blue), 20);
    EXPECT_GT(std::count(dashed.begin(), dashed.end(), QColor(Qt::white).rgb()), 20);
    for (QRgb c : shaftColours(2))
        EXPECT_EQ(c, red);
    // The legend's swatches, in Call-ID order.
    EXPECT_EQ(image.pixel(12, 11), blue);
    EXPECT_EQ(image.pixel(12, 27), red);
    // The host lines stand at their columns below the names.
    for (const LadderHost& h : l->hosts)
        EXPECT_EQ(image.pixel(h.x, l->rows[0].shaftY + 20), QColor(Qt::black).rgb());
}
