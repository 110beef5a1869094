// Copying from the RTP Spy page's lists: Ctrl+C on the session list puts the selected
// stream's row on the clipboard under the header line, as the list shows its columns; on the
// media instance list, the selected instance's row the same way.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPointer>

#include <map>
#include <memory>
#include <string>

#include "rtp/page/page_rtpspy.h"
#include "ui/analysisform.h"
#include "ui_fixtures.h"

using namespace AnalyzerProject;
using namespace testsupport;

namespace {

// Builds an RTP packet as a 12-byte header followed by `payload` bytes of 0x55. Byte 0 is 0x80,
// which is RTP version 2 with no padding, extension or CSRC. `pt` goes into byte 1 unchanged, so
// it must stay below 128 or it also sets the marker bit.
Bytes Rtp(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc, size_t payload)
{
    Bytes b(12 + payload, 0x55);
    b[0] = 0x80;
    b[1] = pt;
    b[2] = static_cast<uint8_t>(seq >> 8);
    b[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i) {
        // Fields are written big-endian: i = 0 writes the top byte (shift 24) and i = 3 the
        // lowest. For example, SSRC 500 becomes 00 00 01 F4 in bytes 8 to 11.
        b[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
        b[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    return b;
}

// Two announced streams, 20 ms a packet, interleaved:
//   10.0.0.2:4000 SSRC 500, PCMU, 60 packets
//   10.0.0.2:4002 SSRC 700, PCMA, 10 packets
void WriteStreams(const std::string& path)
{
    CaptureFileWriter writer(path);
    for (int i = 0; i < 60; ++i) {
        // Packet i is sent at i * 20 ms, and the timestamp advances 160 per packet to match. The
        // time is split into seconds (counted from 1000) and microseconds: i = 55 gives 1,100,000
        // us, which is sec 1001 and usec 100000.
        const uint64_t us = 20000ull * static_cast<uint64_t>(i);
        const auto sec = static_cast<uint32_t>(1000 + us / 1000000);
        const auto usec = static_cast<uint32_t>(us % 1000000);
        writer.add(udpFrame({10, 0, 0, 1}, 5000, {10, 0, 0, 2}, 4000,
                            Rtp(0, static_cast<uint16_t>(100 + i), 160u * static_cast<uint32_t>(i), 500, 160)),
                   sec, usec);
        // The SSRC 700 packets go 5 ms after the SSRC 500 packet of the same index, so the frames
        // stay in time order. usec is at most 980000, so adding 5000 never carries into the next
        // second.
        if (i < 10)
            writer.add(udpFrame({10, 0, 0, 1}, 5002, {10, 0, 0, 2}, 4002,
                                Rtp(8, static_cast<uint16_t>(i), 160u * static_cast<uint32_t>(i), 700, 160)),
                       sec, usec + 5000);
    }
}

// A player that is only ever made and closed: the media instance row is what counts here.
class IdlePlayer : public CRTPPlayer {
public:
    // Open succeeds so the page keeps the instance and adds its row. Every playing call is
    // refused, so no playing state is ever reached.
    int32_t Open() override { return PLAYER_DONE; }
    int32_t Play() override { return PLAYER_REFUSED; }
    int32_t Stop() override { return PLAYER_REFUSED; }
    int32_t Pause() override { return PLAYER_REFUSED; }
    int32_t Resume() override { return PLAYER_REFUSED; }
    int32_t Close() override { return PLAYER_DONE; }

protected:
    // The player's thread body does nothing.
    void Execute() override {}
};

// A copied text: its header line's titles, and each row as title -> cell.
struct Copied {
    QStringList titles;
    std::vector<std::map<QString, QString>> rows;
    bool wellFormed = true; // every line ends in LF and has as many cells as titles
};

// The text must end in LF. Splitting on LF then leaves an empty last piece, which removeLast
// drops. Without a final LF, removeLast drops the last real line instead, and wellFormed is
// cleared. Empty text gives no titles and no rows. Example: "A\tB\n1\t2\n" gives titles [A, B] and
// one row {A: 1, B: 2}.
Copied Parse(const QString& text)
{
    Copied copied;
    if (!text.endsWith('\n'))
        copied.wellFormed = false;
    QStringList lines = text.split('\n');
    lines.removeLast();
    if (lines.isEmpty())
        return copied;
    copied.titles = lines.takeFirst().split('\t');
    for (const QString& line : lines) {
        const QStringList cells = line.split('\t');
        // A row with too many or too few cells only clears wellFormed. Only the cells that have a
        // title are mapped, and a repeated title keeps its later cell.
        if (cells.size() != copied.titles.size())
            copied.wellFormed = false;
        std::map<QString, QString> row;
        for (int c = 0; c < cells.size() && c < copied.titles.size(); ++c)
            row[copied.titles[c]] = cells[c];
        copied.rows.push_back(row);
    }
    return copied;
}

class RtpCopy : public ::testing::Test {
protected:
    // The steps run in a fixed order. The capture is written first. The SDP endpoints are added
    // before OpenCapture, so the two streams count as announced. The player factory is set before
    // any instance can be made. The replay timer is awaited (up to 20 s) and the page is then
    // refreshed, so the model holds the streams before any test reads it.
    void SetUp() override
    {
        WriteStreams(file.str());
        TAnalysisForm::SetDissectorPath("/usr/bin/tshark");
        window = new TAnalysisForm();
        window->resize(1100, 700);
        window->show();
        window->SetCaption(file.str());
        window->Pages().context.sdpEndpoints.Add("10.0.0.2:4000");
        window->Pages().context.sdpEndpoints.Add("10.0.0.2:4002");
        page = window->PageView<RtpSpyPage>();
        ASSERT_NE(page, nullptr);
        page->createPlayer = [](int32_t pt) -> std::unique_ptr<CRTPPlayer> {
            auto player = std::make_unique<IdlePlayer>();
            player->SetPayloadType(pt);
            return player;
        };
        ASSERT_TRUE(window->OpenCapture(file.c_str()));
        ASSERT_TRUE(waitFor([&] { return !window->m_pv_Timer1.isActive(); }, 20000));
        page->Refresh();
        // Makes the RTP page the current one, so its lists are on screen and can take focus for
        // the key press.
        window->PageControl1->setCurrentWidget(page);
    }
    void TearDown() override
    {
        if (window)
            window->close();
        // Runs the pending deferred deletes. This lets the QPointer become null and shows the
        // window really went on close.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull());
        TAnalysisForm::SetDissectorPath(QString());
    }
    // The titles of the visible columns, in the order the header shows them.
    static QStringList ShownTitles(const QTableView* view)
    {
        QStringList titles;
        const QHeaderView* header = view->horizontalHeader();
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            if (!header->isSectionHidden(logical))
                titles << view->model()->headerData(logical, Qt::Horizontal).toString();
        }
        return titles;
    }
    // Finds a stream by its SSRC text instead of assuming a row order; returns -1 when no row
    // matches.
    int SessionRow(const QString& ssrcText) const
    {
        for (int r = 0; r < page->Model()->rowCount(); ++r)
            if (page->Model()->index(r, RTP_COLUMN_SSRC).data().toString() == ssrcText)
                return r;
        return -1;
    }
    // Clears the selection first. A negative row leaves nothing selected; otherwise the whole row
    // is selected.
    static void SelectRow(QTableView* view, int row)
    {
        view->selectionModel()->clearSelection();
        if (row >= 0)
            view->selectionModel()->select(view->model()->index(row, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Ctrl+C with the focus on `view`; "kept" when the key copied nothing.
    QString CopyWithTheKey(QTableView* view)
    {
        QGuiApplication::clipboard()->setText("kept");
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window))
            return "(window not active)";
        view->setFocus();
        QTest::keySequence(view, QKeySequence::Copy);
        return QGuiApplication::clipboard()->text();
    }

    TempPath file;
    // QPointer becomes null when the window is deleted, which TearDown checks.
    QPointer<TAnalysisForm> window;
    RtpSpyPage* page = nullptr;
    // Collects message boxes; both tests require it to stay empty.
    MessageLog log;
};

TEST_F(RtpCopy, SessionListCopiesTheSelectedStreamWithTheHeader)
{
    QTableView* list = page->m_rs_TListView_RTPSession;
    ASSERT_EQ(page->Model()->rowCount(), 2);
    const QStringList titles = ShownTitles(list);
    for (const char* title : {"Session", "SSRC", "Media Type", "Packet Count", "Length(secs)"})
        EXPECT_TRUE(titles.contains(title)) << title;

    using Cells = std::map<QString, QString>;
    // Each case lists only the cells checked by title. An empty rows list means the clipboard must
    // still read "kept".
    const struct {
        const char* what;
        QString selectedSsrc; // empty: nothing selected
        std::vector<Cells> rows;
    } cases[] = {
        {"the PCMU stream", "500(0x1f4)",
         {{{"Session", "10.0.0.2:4000"}, {"SSRC", "500(0x1f4)"}, {"Media Type", "0(0x0) - PCMU(8000Hz,Audio,1CH)"},
           {"Packet Count", "60"}, {"Length(secs)", "1"}}}},
        {"the PCMA stream", "700(0x2bc)",
         {{{"Session", "10.0.0.2:4002"}, {"SSRC", "700(0x2bc)"}, {"Media Type", "8(0x8) - PCMA(8000Hz,Audio,1CH)"},
           {"Packet Count", "10"}, {"Length(secs)", ""}}}},
        {"nothing selected", "", {}},
    };
    for (const auto& c : cases) {
        // An empty SSRC maps to row -1, which selects nothing.
        SelectRow(list, c.selectedSsrc.isEmpty() ? -1 : SessionRow(c.selectedSsrc));
        const QString text = CopyWithTheKey(list);
        if (c.rows.empty()) {
            EXPECT_EQ(text, "kept") << c.what;
            continue;
        }
        const Copied copied = Parse(text);
        EXPECT_TRUE(copied.wellFormed) << c.what << ": " << text.toStdString();
        // The header line must match the visible titles exactly and in order, not just contain
        // them.
        EXPECT_EQ(copied.titles, titles) << c.what;
        ASSERT_EQ(copied.rows.size(), c.rows.size()) << c.what << ": " << text.toStdString();
        for (size_t r = 0; r < c.rows.size(); ++r)
            for (const auto& [title, cell] : c.rows[r]) {
                const auto found = copied.rows[r].find(title);
                ASSERT_NE(found, copied.rows[r].end()) << c.what << ": " << title.toStdString();
                EXPECT_EQ(found->second, cell) << c.what << ": " << title.toStdString();
            }
        // Every other column as the list shows it.
        const int row = SessionRow(c.selectedSsrc);
        for (int column = 0; column < page->Model()->columnCount(); ++column) {
            const QString title = page->Model()->headerData(column, Qt::Horizontal).toString();
            if (copied.rows[0].count(title))
                EXPECT_EQ(copied.rows[0].at(title), page->Model()->index(row, column).data().toString())
                    << c.what << ": " << title.toStdString();
        }
    }
    EXPECT_TRUE(log.messages.empty());
}

TEST_F(RtpCopy, MediaInstanceListCopiesTheSelectedInstanceWithTheHeader)
{
    // Each double-click on a selected stream adds one media instance, so row 0 belongs to port
    // 4000 and row 1 to port 4002.
    for (const char* ssrc : {"500(0x1f4)", "700(0x2bc)"}) {
        SelectRow(page->m_rs_TListView_RTPSession, SessionRow(ssrc));
        page->m_rs_TListView_RTPSessionDblClick();
    }
    QTableView* media = page->m_rs_TListView_MediaInstance;
    ASSERT_EQ(media->model()->rowCount(), 2);
    // The whole clipboard text is compared exactly: tab-separated, LF after every line, the status
    // cell " Ready " with its spaces, and an empty last cell for the 10-packet stream.
    const QString header = "Media Description\tStatus\tPacket Count\tLength(secs)\n";
    const struct {
        const char* what;
        int row;
        QString clipboard;
    } cases[] = {
        {"the first instance", 0, header + "10.0.0.2:4000-500(0x1f4)\t Ready \t60\t1\n"},
        {"the second instance", 1, header + "10.0.0.2:4002-700(0x2bc)\t Ready \t10\t\n"},
        {"nothing selected", -1, "kept"},
    };
    for (const auto& c : cases) {
        SelectRow(media, c.row);
        EXPECT_EQ(CopyWithTheKey(media), c.clipboard) << c.what;
    }
    EXPECT_TRUE(log.messages.empty());
}

} // namespace
