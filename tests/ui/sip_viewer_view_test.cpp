// The SIP Viewer page in its analysis window: the dialog list over a real capture, sorting
// on a worker with the selection following its dialogs, the message tree of the dialog on
// show and its coalesced refresh, the program's comparator fed by drops and by
// "Add to comparsion", the dialog list's popup with the flowchart windows it opens, and
// copying rows and messages.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFileInfo>
#include <QFontInfo>
#include <QHeaderView>
#include <QMdiArea>
#include <QTextBrowser>

#include <map>
#include <set>

#include "packetviewer/page/page_packetviewer.h"
#include "ui/analysisform.h"
#include "sip/flowchart/page/flowchart_window.h"
#include "sip/page/page_sipviewer.h"
#include "sip/page/sip_comparator_window.h"
#include "ui_fixtures.h"

using namespace AnalyzerProject;
using namespace testsupport;

namespace {

QString Sample(const char* name)
{
    return QFileInfo(QString(__FILE__)).dir().absoluteFilePath(QString("../../samples/") + name);
}

// A SIP request or response of the dialog `callId`, as the wire carries it.
std::string SipMessage(const std::string& startLine, const std::string& callId, int cseq)
{
    return startLine + "\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK" + std::to_string(cseq) +
           "\r\nFrom: <sip:alice@192.0.2.1>;tag=1\r\nTo: <sip:bob@192.0.2.2>\r\nCall-ID: " + callId +
           "\r\nCSeq: " + std::to_string(cseq) + " INFO\r\nContent-Length: 0\r\n\r\n";
}

QStringList TopTexts(const QTreeWidget* tree)
{
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts << tree->topLevelItem(i)->text(0);
    return texts;
}

// The tree as texts: each top node, then its children indented.
QStringList TreeTexts(const QTreeWidget* tree)
{
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* top = tree->topLevelItem(i);
        texts << top->text(0);
        for (int c = 0; c < top->childCount(); ++c)
            texts << "  " + top->child(c)->text(0);
    }
    return texts;
}

QStringList NodeTexts(const std::vector<SipTreeNode>& nodes)
{
    QStringList texts;
    for (const SipTreeNode& node : nodes) {
        texts << QString::fromStdString(node.text);
        for (const std::string& child : node.children)
            texts << "  " + QString::fromStdString(child);
    }
    return texts;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SipViewer : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        TAnalysisForm::SetDissectorPath("/usr/bin/tshark");
    }
    void TearDown() override
    {
        if (TForm6* comparator = TForm6::Instance())
            comparator->close();
        for (QPointer<TAnalysisForm>& w : windows)
            if (w)
                w->close();
        // The windows free themselves later; free them now, so their threads end here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QPointer<TAnalysisForm>& w : windows)
            EXPECT_TRUE(w.isNull());
        EXPECT_EQ(TForm6::Instance(), nullptr);
        TAnalysisForm::SetDissectorPath(QString());
    }
    // A window over `file`, replayed to the end, its SIP page refreshed.
    TAnalysisForm* Open(const QString& file)
    {
        auto* window = new TAnalysisForm();
        windows.emplace_back(window);
        window->resize(1000, 700);
        window->show();
        window->SetCaption(file.toStdString());
        EXPECT_TRUE(window->OpenCapture(file.toLocal8Bit().constData()));
        EXPECT_TRUE(waitFor([&] { return !window->m_pv_Timer1.isActive(); }));
        window->PageControl1->setCurrentWidget(window->PageView<SipViewerPage>());
        window->PageView<SipViewerPage>()->Refresh();
        return window;
    }
    static QStringList Column(const SipViewerPage* page, int column)
    {
        QStringList texts;
        for (int r = 0; r < page->Model()->rowCount(); ++r)
            texts << page->Model()->index(r, column).data().toString();
        return texts;
    }
    static int RowOf(const SipViewerPage* page, const QString& callId)
    {
        return static_cast<int>(Column(page, SIP_COLUMN_CALL_ID).indexOf(callId));
    }
    static void SelectRows(SipViewerPage* page, const std::vector<int>& rows)
    {
        QItemSelectionModel* selection = page->m_sv_TListView_SIPList->selectionModel();
        selection->clearSelection();
        for (int row : rows) {
            const QModelIndex index = page->Model()->index(row, 0);
            selection->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    static QStringList SelectedCallIds(const SipViewerPage* page)
    {
        QStringList ids;
        for (int row : page->SelectedRows())
            ids << page->Model()->index(row, SIP_COLUMN_CALL_ID).data().toString();
        return ids;
    }
    static QSet<QString> SelectedCallIdSet(const SipViewerPage* page)
    {
        const QStringList ids = SelectedCallIds(page);
        return QSet<QString>(ids.begin(), ids.end());
    }
    static void SelectNodes(SipMessageTree* tree, const std::vector<QTreeWidgetItem*>& items)
    {
        tree->clearSelection();
        for (QTreeWidgetItem* item : items) {
            tree->setCurrentItem(item, 0, QItemSelectionModel::Select);
        }
    }

    std::vector<QPointer<TAnalysisForm>> windows;
    MessageLog log;
};

TEST_F(SipViewer, ListsTheDialogsOfARealCapture)
{
    TAnalysisForm* window = Open(Sample("sip-calls.pcap"));
    SipViewerPage* page = window->PageView<SipViewerPage>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(window->PageControl1->tabText(1), "SIP Viewer");
    EXPECT_EQ(page->objectName(), "SIPViewer");

    EXPECT_EQ(page->Model()->rowCount(), 6);
    QStringList headers;
    for (int c = 0; c < page->Model()->columnCount(); ++c)
        headers << page->Model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"Call-ID", "Caller", "Callee", "Packet count"}));
    // In arrival order: the first message of each dialog.
    EXPECT_EQ(Column(page, SIP_COLUMN_CALL_ID),
              (QStringList{"57587221f0bb7e58-69761647@192.168.1.200", "48c0e651807aef4c-51fc17e1@192.168.1.52",
                           "69761647e8c534b1-efb8fc41@192.168.1.171", "51fc17e169432b37-bdab600d@[2001:db8:1::5b]",
                           "efb8fc41d44dcfa0-a82a7d09@192.168.1.55", "bdab600db8559c1a-1c87852b@192.168.1.126"}));
    EXPECT_EQ(Column(page, SIP_COLUMN_CALLER)[3], "1075@2001:db8:1::5b");
    EXPECT_EQ(Column(page, SIP_COLUMN_CALLEE)[0], "2035@192.168.2.45");
    EXPECT_EQ(Column(page, SIP_COLUMN_PACKET_COUNT), (QStringList{"7", "7", "7", "7", "7", "5"}));
    EXPECT_EQ(page->m_sv_TStatusBar_Status[0]->text(), "Parsed : 1382");
    EXPECT_EQ(window->PagePackets(1), 1382u);
    EXPECT_EQ(page->Logic().MessageCount(), 40u);
    EXPECT_EQ(window->Pages().context.sdpEndpoints.Size(), 14u);

    // The list's look: several whole rows, grid, hot tracking, blue fixed-pitch text, and
    // a selection that keeps its colours without the focus.
    QTableView* list = page->m_sv_TListView_SIPList;
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(list->showGrid());
    EXPECT_TRUE(list->hasMouseTracking());
    EXPECT_TRUE(QFontInfo(list->font()).fixedPitch());
    EXPECT_EQ(list->palette().color(QPalette::Active, QPalette::Text), QColor(Qt::blue));
    EXPECT_EQ(list->palette().color(QPalette::Inactive, QPalette::Highlight),
              list->palette().color(QPalette::Active, QPalette::Highlight));
    EXPECT_TRUE(QFontInfo(page->m_sv_TTreeView_SIPPackets->font()).fixedPitch());
    EXPECT_EQ(page->m_sv_TTreeView_SIPPackets->dragDropMode(), QAbstractItemView::DragOnly);
    // Each column at least as wide as its widest text and its title.
    const QFontMetrics metrics(list->font());
    for (int c = 0; c < SIP_COLUMN_COUNT; ++c) {
        int widest = QFontMetrics(list->horizontalHeader()->font()).horizontalAdvance(headers[c]);
        for (const QString& text : Column(page, c))
            widest = std::max(widest, metrics.horizontalAdvance(text));
        EXPECT_GE(list->columnWidth(c), widest) << c;
        EXPECT_LE(list->columnWidth(c), widest + 40) << c;
    }
    // Hot tracking underlines the row under the mouse.
    page->Model()->SetHotRow(2);
    EXPECT_TRUE(page->Model()->index(2, 0).data(Qt::FontRole).value<QFont>().underline());
    EXPECT_FALSE(page->Model()->index(1, 0).data(Qt::FontRole).value<QFont>().underline());

    // A reset empties the list and the tree and leaves the status text to the next packet.
    SelectRows(page, {1});
    EXPECT_EQ(page->m_sv_TTreeView_SIPPackets->topLevelItemCount(), 7);
    window->ResetPages();
    EXPECT_EQ(page->Model()->rowCount(), 0);
    EXPECT_EQ(page->m_sv_TTreeView_SIPPackets->topLevelItemCount(), 0);
    EXPECT_EQ(page->m_sv_TStatusBar_Status[0]->text(), "Parsed : 1382");
    EXPECT_EQ(page->State().m_sv_ShownRow, -1);
    window->Pages().DeliverPacket(*window->Capture().GetPacket(0));
    page->Refresh();
    EXPECT_EQ(page->m_sv_TStatusBar_Status[0]->text(), "Parsed : 1");
    EXPECT_EQ(page->Model()->rowCount(), 1);
}

TEST_F(SipViewer, TheTreeShowsTheMessagesOfTheSelectedDialog)
{
    TAnalysisForm* window = Open(Sample("sip-calls.pcap"));
    SipViewerPage* page = window->PageView<SipViewerPage>();
    SipMessageTree* tree = page->m_sv_TTreeView_SIPPackets;
    EXPECT_EQ(tree->topLevelItemCount(), 0);

    const int row = RowOf(page, "48c0e651807aef4c-51fc17e1@192.168.1.52");
    SelectRows(page, {row});
    EXPECT_EQ(page->State().m_sv_ShownRow, row);
    EXPECT_EQ(TreeTexts(tree), NodeTexts(window->Pages().Get<SipViewerLogic>().MessageTree(row)));
    const QStringList tops = TopTexts(tree);
    ASSERT_EQ(tops.size(), 7);
    // Message numbers are the packet list's NO. column; times of day are local (UTC here).
    const QStringList numbers = {"12", "13", "14", "81", "83", "520", "521"};
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(tops[i].startsWith("No." + numbers[i] + ",Time : ")) << tops[i].toStdString();
    EXPECT_TRUE(tops[0].contains(",SIP Request,INVITE sip:2006@192.168.2.16"));
    EXPECT_TRUE(tops[0].endsWith(",192.168.1.52 --> 192.168.2.16")) << tops[0].toStdString();
    EXPECT_TRUE(tops[1].contains(",SIP Response,SIP/2.0 100 Trying,"));
    window->PageView<PacketViewerPage>()->Model()->Flush();
    const QString packetTime = window->PageView<PacketViewerPage>()->Model()->index(12, 1).data().toString();
    EXPECT_TRUE(tops[0].contains(packetTime.mid(11, 8) + "(" + packetTime.right(6) + ")"))
        << tops[0].toStdString() << " / " << packetTime.toStdString();
    // The lines of a message are its children; no empty line, none for the blank line.
    const QTreeWidgetItem* invite = tree->topLevelItem(0);
    ASSERT_GT(invite->childCount(), 5);
    EXPECT_TRUE(invite->child(0)->text(0).startsWith("Via: "));
    for (int c = 0; c < invite->childCount(); ++c)
        EXPECT_FALSE(invite->child(c)->text(0).isEmpty());

    // Selecting several rows shows the first of them; the list telling again of the row on
    // show changes nothing.
    SelectRows(page, {4, 0});
    EXPECT_EQ(page->State().m_sv_ShownRow, 0);
    tree->topLevelItem(0)->setExpanded(true);
    page->m_sv_TListView_SIPListChange();
    EXPECT_TRUE(tree->topLevelItem(0)->isExpanded());
    EXPECT_EQ(page->TreeCallId(), window->Pages().Get<SipViewerLogic>().CallId(0));
}

TEST_F(SipViewer, SortingRunsOnAWorkerAndTheSelectionStaysWithItsDialogs)
{
    TAnalysisForm* window = Open(Sample("sip-calls.pcap"));
    SipViewerPage* page = window->PageView<SipViewerPage>();
    const QString small = "bdab600db8559c1a-1c87852b@192.168.1.126";
    const QString v6 = "51fc17e169432b37-bdab600d@[2001:db8:1::5b]";
    SelectRows(page, {RowOf(page, v6), RowOf(page, small)});
    const QStringList selected = SelectedCallIds(page);
    ASSERT_EQ(selected.size(), 2);
    const QStringList treeBefore = TreeTexts(page->m_sv_TTreeView_SIPPackets);
    const int32_t shownRow = page->State().m_sv_ShownRow;

    // "Packet count" first puts the largest dialogs first: the one of 5 messages goes last.
    page->m_sv_TListView_SIPList->horizontalHeader()->sectionClicked(SIP_COLUMN_PACKET_COUNT);
    EXPECT_TRUE(page->Model()->Sorting());
    page->Model()->FinishSort();
    EXPECT_FALSE(page->Model()->Sorting());
    EXPECT_EQ(Column(page, SIP_COLUMN_PACKET_COUNT), (QStringList{"7", "7", "7", "7", "7", "5"}));
    EXPECT_EQ(Column(page, SIP_COLUMN_CALL_ID).last(), small);
    // The same dialogs stay selected, the tree and the row on show stay as they were.
    EXPECT_EQ(SelectedCallIds(page).size(), 2);
    EXPECT_EQ(SelectedCallIdSet(page), QSet<QString>(selected.begin(), selected.end()));
    EXPECT_EQ(TreeTexts(page->m_sv_TTreeView_SIPPackets), treeBefore);
    EXPECT_EQ(page->State().m_sv_ShownRow, shownRow);

    // "Call-ID" ascending without regard to case, then descending.
    page->m_sv_TListView_SIPListColumnClick(SIP_COLUMN_CALL_ID);
    page->Model()->FinishSort();
    QStringList ids = Column(page, SIP_COLUMN_CALL_ID);
    QStringList sorted = ids;
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(ids, sorted);
    EXPECT_EQ(SelectedCallIdSet(page), QSet<QString>(selected.begin(), selected.end()));
    // Every cell moved with its row.
    for (int r = 0; r < page->Model()->rowCount(); ++r)
        for (int c = 0; c < SIP_COLUMN_COUNT; ++c)
            EXPECT_EQ(page->Model()->index(r, c).data().toString().toStdString(),
                      window->Pages().Get<SipViewerLogic>().Cell(r, c));
    page->m_sv_TListView_SIPListColumnClick(SIP_COLUMN_CALL_ID);
    page->Model()->FinishSort();
    std::reverse(sorted.begin(), sorted.end());
    EXPECT_EQ(Column(page, SIP_COLUMN_CALL_ID), sorted);

    // The logic knows the new first selected row: choosing it again from the list shows it.
    const std::vector<int> rows = page->SelectedRows();
    SelectRows(page, {rows.front()});
    EXPECT_EQ(page->State().m_sv_ShownRow, rows.front());
    EXPECT_EQ(page->TreeCallId(), window->Pages().Get<SipViewerLogic>().CallId(rows.front()));

    // A reset during a sort waits for it and drops its order.
    page->m_sv_TListView_SIPListColumnClick(SIP_COLUMN_CALLER);
    window->ResetPages();
    EXPECT_FALSE(page->Model()->Sorting());
    QCoreApplication::processEvents();
    EXPECT_EQ(page->Model()->rowCount(), 0);
}

// A dialog on show that grows is refreshed at screen rate, not per packet, and what shows
// after a batch is what a refresh after each packet would have left.
TEST_F(SipViewer, TheTreeOfABusyDialogRefreshesCoalesced)
{
    TempPath file;
    {
        CaptureFileWriter writer(file.str());
        for (int i = 0; i < 400; ++i) {
            // The busy dialog, with another dialog's messages between its own.
            const bool busy = i % 4 != 3;
            const std::string callId = busy ? "busy@192.0.2.1" : "other" + std::to_string(i / 4 % 8) + "@192.0.2.1";
            writer.add(udpFrame({192, 0, 2, 1}, 5060, {192, 0, 2, 2}, 5060,
                                textBytes(SipMessage(i % 2 ? "SIP/2.0 200 OK" : "INFO sip:bob@192.0.2.2 SIP/2.0",
                                                     callId, i))),
                       static_cast<uint32_t>(1000 + i), static_cast<uint32_t>(i));
        }
        for (int i = 0; i < 20; ++i) // not SIP
            writer.add(udpFrame({192, 0, 2, 1}, 4000, {192, 0, 2, 2}, 4002, textBytes("RTP-ish payload")), 2000, 0);
    }
    TAnalysisForm* window = Open(QString::fromStdString(file.str()));
    SipViewerPage* page = window->PageView<SipViewerPage>();
    SipViewerLogic& logic = window->Pages().Get<SipViewerLogic>();
    CPacketCapture& store = window->Capture();
    ASSERT_EQ(store.PacketCount(), 420u);

    // Start over with the first 10 packets, then show the busy dialog.
    window->ResetPages();
    for (uint32_t n = 0; n < 10; ++n)
        window->Pages().DeliverPacket(*store.GetPacket(n));
    page->Refresh();
    ASSERT_EQ(Column(page, SIP_COLUMN_CALL_ID).first(), "busy@192.0.2.1");
    SelectRows(page, {0});
    SipMessageTree* tree = page->m_sv_TTreeView_SIPPackets;
    const int before = tree->topLevelItemCount();
    ASSERT_EQ(before, 8);
    tree->topLevelItem(1)->setExpanded(true);

    // The reference: the same packets with a refresh after each one, as the list would do.
    SdpEndpoints endpoints;
    SipViewerLogic reference(endpoints);
    SipViewState referenceView;
    auto deliver = [&](const QvrPacket& packet) {
        reference.Deliver(packet);
        for (const int32_t row : reference.JoinedRows())
            referenceView.DialogGrew(row);
    };
    for (uint32_t n = 0; n < 10; ++n)
        deliver(*store.GetPacket(n));
    referenceView.SetFirstSelectedRow(0);
    ASSERT_TRUE(referenceView.ListChange(0, true));
    std::vector<SipTreeNode> shownByReference = reference.MessageTree(*referenceView.TakeTreeRefresh());

    // One batch: the tree does not change while the packets arrive.
    for (uint32_t n = 10; n < store.PacketCount(); ++n) {
        window->Pages().DeliverPacket(*store.GetPacket(n));
        deliver(*store.GetPacket(n));
        if (const std::optional<int32_t> row = referenceView.TakeTreeRefresh())
            shownByReference = reference.MessageTree(*row);
        EXPECT_EQ(tree->topLevelItemCount(), before);
    }
    EXPECT_EQ(page->m_sv_TStatusBar_Status[0]->text(), "Parsed : 10");
    // At screen rate, everything at once.
    ASSERT_TRUE(waitFor([&] { return tree->topLevelItemCount() != before; }, 2000));
    EXPECT_EQ(tree->topLevelItemCount(), 300);
    EXPECT_EQ(TreeTexts(tree), NodeTexts(shownByReference));
    EXPECT_EQ(TreeTexts(tree), NodeTexts(logic.MessageTree(0)));
    EXPECT_EQ(page->m_sv_TStatusBar_Status[0]->text(), "Parsed : 420");
    EXPECT_EQ(Column(page, SIP_COLUMN_PACKET_COUNT),
              (QStringList{"300", "13", "13", "13", "13", "12", "12", "12", "12"}));
    // The nodes already on show kept their state.
    EXPECT_TRUE(tree->topLevelItem(1)->isExpanded());
    EXPECT_FALSE(tree->topLevelItem(2)->isExpanded());
}

TEST_F(SipViewer, TheComparatorTakesMessagesFromTheTreesOfEveryWindow)
{
    TAnalysisForm* window = Open(Sample("sip-calls.pcap"));
    SipViewerPage* page = window->PageView<SipViewerPage>();
    SipMessageTree* tree = page->m_sv_TTreeView_SIPPackets;
    EXPECT_EQ(page->Addtocomparsion1->text(), "Add to comparsion");
    SelectRows(page, {0});
    ASSERT_EQ(tree->topLevelItemCount(), 7);
    EXPECT_EQ(TForm6::Instance(), nullptr);

    // Nothing selected: nothing happens, not even a comparator.
    tree->clearSelection();
    page->m_svpl_TMenuItem_menuClick();
    EXPECT_EQ(TForm6::Instance(), nullptr);

    // The first message: held as A, no page yet.
    QTreeWidgetItem* invite = tree->topLevelItem(0);
    SelectNodes(tree, {invite});
    page->m_svpl_TMenuItem_menuClick();
    TForm6* comparator = TForm6::Instance();
    ASSERT_NE(comparator, nullptr);
    EXPECT_EQ(comparator->windowTitle(), "SIP Message Comparator");
    EXPECT_TRUE(comparator->isVisible());
    EXPECT_EQ(comparator->State().HeldState(), 1);
    EXPECT_TRUE(tree->selectedItems().isEmpty());
    EXPECT_TRUE(comparator->CppWebBrowser1->toPlainText().isEmpty());
    QStringList inviteLines{invite->text(0)};
    for (int c = 0; c < invite->childCount(); ++c)
        inviteLines << invite->child(c)->text(0);
    EXPECT_EQ(ReadFile(comparator->MessagePathA()), (inviteLines.join('\n') + '\n').toUtf8());
    const QString tempDir = QDir::tempPath();
    EXPECT_EQ(QFileInfo(comparator->MessagePathA()).absolutePath(), QFileInfo(tempDir).absoluteFilePath());
    EXPECT_EQ(QFileInfo(comparator->HtmlPath()).absolutePath(), QFileInfo(tempDir).absoluteFilePath());

    // The same node again.
    SelectNodes(tree, {invite});
    page->m_svpl_TMenuItem_menuClick();
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0].text, "Please select distinct messages.");
    EXPECT_EQ(log.messages[0].caption, "Warning");
    EXPECT_EQ(log.messages[0].icon, MessageIcon::Warning);
    EXPECT_EQ(comparator->State().HeldState(), 1);
    EXPECT_TRUE(tree->selectedItems().isEmpty());

    // Three at once.
    SelectNodes(tree, {tree->topLevelItem(1), tree->topLevelItem(2), tree->topLevelItem(3)});
    page->m_svpl_TMenuItem_menuClick();
    ASSERT_EQ(log.messages.size(), 2u);
    EXPECT_EQ(log.messages[1].text, "Please select two messages at once.");
    EXPECT_EQ(log.messages[1].caption, "Warning");
    EXPECT_EQ(comparator->State().HeldState(), 1);
    EXPECT_TRUE(tree->selectedItems().isEmpty());

    // A drop of the 200 OK (message 4) compares it with the INVITE; the page is in the
    // browser, and in its file.
    EXPECT_TRUE(TForm6::CppWebBrowser1DragOver(tree));
    EXPECT_FALSE(TForm6::CppWebBrowser1DragOver(page->m_sv_TListView_SIPList));
    EXPECT_FALSE(TForm6::CppWebBrowser1DragOver(nullptr));
    QTreeWidgetItem* ok = tree->topLevelItem(3);
    SelectNodes(tree, {ok});
    comparator->CppWebBrowser1DragDrop(tree);
    EXPECT_EQ(comparator->State().HeldState(), 2);
    EXPECT_EQ(log.messages.size(), 2u);
    const QString html = QString::fromStdString(comparator->State().Html());
    EXPECT_TRUE(html.startsWith("<html><body><table border=1>\n"));
    EXPECT_TRUE(html.endsWith("</table>\n</body></html>"));
    EXPECT_EQ(ReadFile(comparator->HtmlPath()), html.toUtf8());
    EXPECT_EQ(comparator->CppWebBrowser1->source(), QUrl::fromLocalFile(comparator->HtmlPath()));
    const QString shown = comparator->CppWebBrowser1->toPlainText();
    EXPECT_TRUE(shown.contains("INVITE sip:")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("SIP/2.0 200 OK")) << shown.toStdString();
    // Angle brackets of the URIs are text, not markup.
    EXPECT_TRUE(html.contains("&lt;sip:")) << html.toStdString();
    EXPECT_TRUE(shown.contains("<sip:")) << shown.toStdString();
    const QString okPath = comparator->MessagePathB();
    EXPECT_TRUE(QFileInfo::exists(okPath));

    // A message from another analysis window replaces the older one (A) and is compared
    // with the 200 OK.
    TAnalysisForm* other = Open(Sample("sip-call-ipv6.pcap"));
    SipViewerPage* otherPage = other->PageView<SipViewerPage>();
    SelectRows(otherPage, {1});
    SipMessageTree* otherTree = otherPage->m_sv_TTreeView_SIPPackets;
    ASSERT_EQ(otherTree->topLevelItemCount(), 7);
    const QString oldA = comparator->MessagePathA();
    SelectNodes(otherTree, {otherTree->topLevelItem(5)});
    otherPage->m_svpl_TMenuItem_menuClick();
    EXPECT_EQ(TForm6::Instance(), comparator);
    EXPECT_EQ(comparator->State().HeldState(), 1);
    EXPECT_TRUE(comparator->CppWebBrowser1->toPlainText().contains("[2001:db8")) << "the BYE from the IPv6 capture";
    EXPECT_FALSE(QFileInfo::exists(oldA));
    EXPECT_EQ(comparator->MessagePathB(), okPath);
    EXPECT_EQ(ReadFile(comparator->HtmlPath()), QByteArray::fromStdString(comparator->State().Html()));

    // Closing the comparator removes its files; the next message makes a fresh one.
    const QStringList files = {comparator->HtmlPath(), comparator->MessagePathA(), comparator->MessagePathB()};
    for (const QString& f : files)
        EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
    comparator->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(TForm6::Instance(), nullptr);
    for (const QString& f : files)
        EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString();
    SelectNodes(tree, {invite});
    page->m_svpl_TMenuItem_menuClick();
    ASSERT_NE(TForm6::Instance(), nullptr);
    EXPECT_EQ(TForm6::Instance()->State().HeldState(), 1);
    EXPECT_EQ(TForm6::Instance()->State().LastIndex(), 0);
}

// Two nodes at once: the last selected goes first; a selected line node gives the line.
TEST_F(SipViewer, TwoNodesAtOnceGoLastSelectedFirst)
{
    TAnalysisForm* window = Open(Sample("sip-calls.pcap"));
    SipViewerPage* page = window->PageView<SipViewerPage>();
    SipMessageTree* tree = page->m_sv_TTreeView_SIPPackets;
    SelectRows(page, {2});
    ASSERT_EQ(tree->topLevelItemCount(), 7);
    QTreeWidgetItem* first = tree->topLevelItem(6);
    QTreeWidgetItem* second = tree->topLevelItem(5);
    SelectNodes(tree, {first, second});
    const std::vector<ComparatorNode> nodes = tree->ComparatorSelection();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].index, 5);
    EXPECT_EQ(nodes[1].index, 6);
    page->m_svpl_TMenuItem_menuClick();
    TForm6* comparator = TForm6::Instance();
    ASSERT_NE(comparator, nullptr);
    EXPECT_EQ(comparator->State().HeldState(), 2);
    EXPECT_TRUE(QString::fromStdString(comparator->State().MessageA()).startsWith(second->text(0)));
    EXPECT_TRUE(QString::fromStdString(comparator->State().MessageB()).startsWith(first->text(0)));
    EXPECT_FALSE(comparator->State().Html().empty());
    EXPECT_TRUE(log.messages.empty());

    // A line node alone: the line and nothing after it.
    QTreeWidgetItem* line = tree->topLevelItem(0)->child(2);
    SelectNodes(tree, {line});
    page->m_svpl_TMenuItem_menuClick();
    EXPECT_EQ(comparator->State().MessageA(), line->text(0).toStdString() + "\n");
}

// Ctrl+C with the focus on `view`: what the clipboard holds afterwards ("kept" when the key
// copied nothing).
QString CopyWithTheKey(QWidget* window, QAbstractItemView* view)
{
    QGuiApplication::clipboard()->setText("kept");
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return "(window not active)";
    view->setFocus();
    QTest::keySequence(view, QKeySequence::Copy);
    return QGuiApplication::clipboard()->text();
}

// Ctrl+C on the dialog list copies the selected rows with the header line; on the message
// tree, the whole text of every message that a selected node belongs to.
TEST_F(SipViewer, CopyTakesRowsFromTheListAndWholeMessagesFromTheTree)
{
    TempPath file;
    std::vector<std::string> wire;
    {
        CaptureFileWriter writer(file.str());
        const std::pair<const char*, const char*> messages[] = {
            {"INVITE sip:bob@192.0.2.2 SIP/2.0", "one@192.0.2.1"}, {"SIP/2.0 200 OK", "one@192.0.2.1"},
            {"INFO sip:bob@192.0.2.2 SIP/2.0", "two@192.0.2.1"},   {"BYE sip:bob@192.0.2.2 SIP/2.0", "one@192.0.2.1"},
            {"OPTIONS sip:bob@192.0.2.2 SIP/2.0", "three@192.0.2.1"}};
        for (const auto& [startLine, callId] : messages) {
            wire.push_back(SipMessage(startLine, callId, static_cast<int>(wire.size()) + 1));
            writer.add(udpFrame({192, 0, 2, 1}, 5060, {192, 0, 2, 2}, 5060, textBytes(wire.back())),
                       static_cast<uint32_t>(1000 + wire.size()), 0);
        }
    }
    TAnalysisForm* window = Open(QString::fromStdString(file.str()));
    SipViewerPage* page = window->PageView<SipViewerPage>();
    ASSERT_EQ(page->Model()->rowCount(), 3);
    QTableView* list = page->m_sv_TListView_SIPList;

    const QString header = "Call-ID\tCaller\tCallee\tPacket count\n";
    const QString one = "one@192.0.2.1\talice@192.0.2.1\tbob@192.0.2.2\t3\n";
    const QString two = "two@192.0.2.1\talice@192.0.2.1\tbob@192.0.2.2\t1\n";
    const QString three = "three@192.0.2.1\talice@192.0.2.1\tbob@192.0.2.2\t1\n";
    const struct {
        const char* what;
        std::vector<int> rows; // selected in this order
        QString clipboard;
    } listCases[] = {
        {"one row", {1}, header + two},
        {"rows as listed, not as selected", {2, 0}, header + one + three},
        {"every row", {1, 2, 0}, header + one + two + three},
        {"nothing selected: the clipboard keeps its text", {}, "kept"},
    };
    for (const auto& c : listCases) {
        SelectRows(page, c.rows);
        EXPECT_EQ(CopyWithTheKey(window, list), c.clipboard) << c.what;
    }

    // The tree of dialog "one": the INVITE, the 200 OK and the BYE. A message's text as the
    // page shows it: its bytes without the blank line's final line break.
    SelectRows(page, {0});
    SipMessageTree* tree = page->m_sv_TTreeView_SIPPackets;
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    const SIP_Instance* dialog = page->Logic().FindDialog("one@192.0.2.1");
    ASSERT_NE(dialog, nullptr);
    QString text[3];
    for (int i = 0; i < 3; ++i) {
        text[i] = QString::fromStdString(SipDisplayText(dialog->packets[static_cast<size_t>(i)]));
        const std::string& bytes = wire[i == 2 ? 3 : static_cast<size_t>(i)];
        EXPECT_EQ(text[i].toStdString(), bytes.substr(0, bytes.size() - 2)) << i;
    }
    QTreeWidgetItem* invite = tree->topLevelItem(0);
    QTreeWidgetItem* ok = tree->topLevelItem(1);
    QTreeWidgetItem* bye = tree->topLevelItem(2);
    ASSERT_GE(bye->childCount(), 3);
    const struct {
        const char* what;
        std::vector<QTreeWidgetItem*> nodes;
        QString clipboard;
    } treeCases[] = {
        {"a message's node", {invite}, text[0]},
        {"one of its lines: still the whole message", {bye->child(2)}, text[2]},
        {"a message and its own line: once", {invite->child(0), invite}, text[0]},
        {"two messages in tree order, an empty line between", {bye, ok->child(1)}, text[1] + "\r\n" + text[2]},
        {"nothing selected: the clipboard keeps its text", {}, "kept"},
    };
    for (const auto& c : treeCases) {
        SelectNodes(tree, c.nodes);
        EXPECT_EQ(page->SelectedMessagesText(), c.clipboard == "kept" ? QString() : c.clipboard) << c.what;
        EXPECT_EQ(CopyWithTheKey(window, tree), c.clipboard) << c.what;
    }
    EXPECT_TRUE(log.messages.empty());
}

// The dialog list's popup and the flowchart windows it opens in the main window's document
// area, over a dialog of five messages that gains a sixth.
class SipViewerFlowcharts : public SipViewer {
protected:
    static constexpr const char* kCallId = "five@192.0.2.1";

    void SetUp() override
    {
        SipViewer::SetUp();
        area = std::make_unique<QMdiArea>();
        area->resize(1200, 900);
        area->show();
        CaptureFileWriter writer(file.str());
        for (int i = 0; i < 6; ++i)
            writer.add(udpFrame({192, 0, 2, 1}, 5060, {192, 0, 2, 2}, 5060,
                                textBytes(SipMessage(i % 2 ? "SIP/2.0 200 OK" : "INFO sip:bob@192.0.2.2 SIP/2.0",
                                                     kCallId, i / 2 + 1))),
                       static_cast<uint32_t>(1000 + i), static_cast<uint32_t>(i));
    }

    // The analysis window over the capture in the document area, its pages holding the
    // first five messages, the dialog selected.
    TAnalysisForm* OpenFive()
    {
        auto* window = new TAnalysisForm();
        windows.emplace_back(window);
        area->addSubWindow(window);
        window->resize(1000, 700);
        window->show();
        EXPECT_TRUE(window->OpenCapture(file.str().c_str()));
        EXPECT_TRUE(waitFor([&] { return !window->m_pv_Timer1.isActive(); }));
        window->PageControl1->setCurrentWidget(window->PageView<SipViewerPage>());
        window->ResetPages();
        for (uint32_t n = 0; n < 5; ++n)
            window->Pages().DeliverPacket(*window->Capture().GetPacket(n));
        window->PageView<SipViewerPage>()->Refresh();
        SelectRows(window->PageView<SipViewerPage>(), {0});
        return window;
    }

    // The popup as it opens: each entry's text ("-" for a separator) and whether it is enabled;
    // the call flow's entries at its end are not the flowchart's.
    static QStringList Popup(SipViewerPage* page)
    {
        page->m_sv_TPopupMenu_pmenuPopup();
        QStringList entries;
        for (QAction* entry : page->m_sv_TPopupMenu_pmenu->actions())
            if (!entry->objectName().startsWith("m_sv_TMenuItem_callflow"))
                entries << (entry->isSeparator() ? QString("-")
                                                 : entry->text() + (entry->isEnabled() ? "" : " (disabled)"));
        return entries;
    }
    static QAction* Entry(SipViewerPage* page, const QString& text)
    {
        for (QAction* entry : page->m_sv_TPopupMenu_pmenu->actions())
            if (entry->text() == text)
                return entry;
        return nullptr;
    }
    static QStringList Keys(const SipViewerPage* page)
    {
        QStringList keys;
        for (const auto& [key, window] : page->State().FlowchartsOf(kCallId))
            keys << QString::fromStdString(key);
        return keys;
    }
    static TForm4* Flowchart(const SipViewerPage* page, const std::string& key)
    {
        const SipViewState::Flowcharts& windows = page->State().FlowchartsOf(kCallId);
        const auto found = windows.find(key);
        return found == windows.end() ? nullptr : found->second;
    }

    TempPath file;
    std::unique_ptr<QMdiArea> area;
};

TEST_F(SipViewerFlowcharts, WithoutASelectionBothEntriesAreDisabled)
{
    TAnalysisForm* window = OpenFive();
    SipViewerPage* page = window->PageView<SipViewerPage>();
    page->m_sv_TListView_SIPList->selectionModel()->clearSelection();
    EXPECT_EQ(Popup(page), (QStringList{"Draw Flowchart (disabled)", "Draw flowchart from headers (disabled)"}));
    // Nothing to draw from.
    page->m_sv_TMenuItem_menuClick(page->m_sv_TMenuItem_drawflow);
    EXPECT_TRUE(area->subWindowList().size() == 1);
    // A selection enables them again.
    SelectRows(page, {0});
    EXPECT_EQ(Popup(page), (QStringList{"Draw Flowchart", "Draw flowchart from headers"}));
}

TEST_F(SipViewerFlowcharts, EachKindOncePerMessageCount)
{
    TAnalysisForm* window = OpenFive();
    SipViewerPage* page = window->PageView<SipViewerPage>();
    EXPECT_EQ(Popup(page), (QStringList{"Draw Flowchart", "Draw flowchart from headers"}));

    page->m_sv_TMenuItem_drawflow->trigger();
    EXPECT_EQ(Keys(page), QStringList{"5"});
    TForm4* plain = Flowchart(page, "5");
    ASSERT_NE(plain, nullptr);
    // A child of the main window's document area, beside the analysis window, for this dialog.
    EXPECT_EQ(plain->mdiArea(), area.get());
    EXPECT_TRUE(plain->isVisible());
    EXPECT_EQ(plain->windowTitle(), kCallId);
    EXPECT_EQ(plain->analysis, window);
    EXPECT_EQ(plain->diagram.packets.size(), 5u);
    EXPECT_EQ(Popup(page), (QStringList{"Draw Flowchart (disabled)", "Draw flowchart from headers", "-",
                                        "Flowchart(5)"}));

    page->m_sv_TMenuItem_drawspecflow->trigger();
    EXPECT_EQ(Keys(page), (QStringList{"5", "5h"}));
    TForm4* fromHeaders = Flowchart(page, "5h");
    ASSERT_NE(fromHeaders, nullptr);
    EXPECT_NE(fromHeaders, plain);
    EXPECT_EQ(fromHeaders->mdiArea(), area.get());
    EXPECT_EQ(Popup(page), (QStringList{"Draw Flowchart (disabled)", "Draw flowchart from headers (disabled)", "-",
                                        "Flowchart(5)", "Flowchart(5h)"}));
    // The entries carry the image of an open window.
    EXPECT_FALSE(Entry(page, "Flowchart(5)")->icon().isNull());

    // A sixth message: both kinds can be drawn again, and the older windows stay listed.
    window->Pages().DeliverPacket(*window->Capture().GetPacket(5));
    page->Refresh();
    EXPECT_EQ(Popup(page), (QStringList{"Draw Flowchart", "Draw flowchart from headers", "-", "Flowchart(5)",
                                        "Flowchart(5h)"}));
    page->m_sv_TMenuItem_drawflow->trigger();
    EXPECT_EQ(Keys(page), (QStringList{"5", "5h", "6"}));
    EXPECT_EQ(Flowchart(page, "6")->diagram.packets.size(), 6u);
    // The snapshot of five stays as drawn.
    EXPECT_EQ(plain->diagram.packets.size(), 5u);
    EXPECT_EQ(Popup(page), (QStringList{"Draw Flowchart (disabled)", "Draw flowchart from headers", "-",
                                        "Flowchart(5)", "Flowchart(5h)", "Flowchart(6)"}));
    EXPECT_TRUE(log.messages.empty());
}

TEST_F(SipViewerFlowcharts, AnEntryBringsItsWindowBack)
{
    TAnalysisForm* window = OpenFive();
    SipViewerPage* page = window->PageView<SipViewerPage>();
    page->m_sv_TMenuItem_drawflow->trigger();
    page->m_sv_TMenuItem_drawspecflow->trigger();
    QPointer<TForm4> plain = Flowchart(page, "5");
    QPointer<TForm4> fromHeaders = Flowchart(page, "5h");
    ASSERT_TRUE(plain && fromHeaders);

    plain->showMinimized();
    area->setActiveSubWindow(fromHeaders);
    ASSERT_TRUE(plain->isMinimized());
    ASSERT_EQ(area->activeSubWindow(), fromHeaders.data());

    Popup(page);
    Entry(page, "Flowchart(5)")->trigger();
    EXPECT_FALSE(plain->isMinimized());
    EXPECT_EQ(area->activeSubWindow(), plain.data());
    // Still one window per key.
    EXPECT_EQ(Keys(page), (QStringList{"5", "5h"}));

    Popup(page);
    Entry(page, "Flowchart(5h)")->trigger();
    EXPECT_EQ(area->activeSubWindow(), fromHeaders.data());
}

TEST_F(SipViewerFlowcharts, AWindowClosedByHandIsForgotten)
{
    TAnalysisForm* window = OpenFive();
    SipViewerPage* page = window->PageView<SipViewerPage>();
    page->m_sv_TMenuItem_drawflow->trigger();
    page->m_sv_TMenuItem_drawspecflow->trigger();
    QPointer<TForm4> plain = Flowchart(page, "5");
    ASSERT_TRUE(plain);

    EXPECT_TRUE(plain->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(plain.isNull());
    EXPECT_EQ(Keys(page), QStringList{"5h"});
    EXPECT_EQ(Popup(page), (QStringList{"Draw Flowchart", "Draw flowchart from headers (disabled)", "-",
                                        "Flowchart(5h)"}));
    // Drawn again under the same key.
    page->m_sv_TMenuItem_drawflow->trigger();
    EXPECT_EQ(Keys(page), (QStringList{"5", "5h"}));
}

TEST_F(SipViewerFlowcharts, APageResetClosesEveryFlowchart)
{
    TAnalysisForm* window = OpenFive();
    SipViewerPage* page = window->PageView<SipViewerPage>();
    SipViewerLogic& logic = window->Pages().Get<SipViewerLogic>();
    page->m_sv_TMenuItem_drawflow->trigger();
    page->m_sv_TMenuItem_drawspecflow->trigger();
    std::vector<QPointer<TForm4>> open = {Flowchart(page, "5"), Flowchart(page, "5h")};

    // What the reset does first: every window closes and takes its entry with it.
    page->CloseFlowcharts();
    EXPECT_TRUE(Keys(page).isEmpty());
    ASSERT_NE(logic.FindDialog(kCallId), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<TForm4>& w : open)
        EXPECT_TRUE(w.isNull());
    EXPECT_EQ(area->subWindowList(), QList<QMdiSubWindow*>{window});

    // The reset itself, with windows of two dialogs' counts open.
    page->m_sv_TMenuItem_drawflow->trigger();
    page->m_sv_TMenuItem_drawspecflow->trigger();
    window->Pages().DeliverPacket(*window->Capture().GetPacket(5));
    page->Refresh();
    page->m_sv_TMenuItem_drawflow->trigger();
    open = {Flowchart(page, "5"), Flowchart(page, "5h"), Flowchart(page, "6")};
    ASSERT_EQ(Keys(page), (QStringList{"5", "5h", "6"}));
    window->ResetPages();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<TForm4>& w : open)
        EXPECT_TRUE(w.isNull());
    EXPECT_EQ(area->subWindowList(), QList<QMdiSubWindow*>{window});
    EXPECT_EQ(logic.RowCount(), 0);
    // The same dialog again: nothing open for it.
    for (uint32_t n = 0; n < 5; ++n)
        window->Pages().DeliverPacket(*window->Capture().GetPacket(n));
    page->Refresh();
    SelectRows(page, {0});
    EXPECT_TRUE(Keys(page).isEmpty());
    EXPECT_EQ(Popup(page), (QStringList{"Draw Flowchart", "Draw flowchart from headers"}));
}

TEST_F(SipViewerFlowcharts, ClosingTheAnalysisWindowClosesItsFlowcharts)
{
    TAnalysisForm* window = OpenFive();
    SipViewerPage* page = window->PageView<SipViewerPage>();
    page->m_sv_TMenuItem_drawflow->trigger();
    page->m_sv_TMenuItem_drawspecflow->trigger();
    ASSERT_EQ(area->subWindowList().size(), 3);
    EXPECT_TRUE(window->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(area->subWindowList().isEmpty());
}

} // namespace
