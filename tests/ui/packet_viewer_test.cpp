// The packet viewer page in its analysis window: row texts, the model's contract, sorting,
// the detail panes with the real dissector, saving rows, and copying them.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "ui/analysisform.h"
#include "platform/child_process.h"
#include "packetviewer/external_dissector.h"
#include "packetviewer/page/page_packetviewer.h"
#include "tiny_filesystem.h"
#include "ui_fixtures.h"

using namespace AnalyzerProject;
using namespace testsupport;

namespace {

// Frames whose sources sort differently from their numbers.
const std::vector<Bytes> kFrames = {
    udpFrame({10, 0, 0, 30}, 5060, {10, 0, 0, 1}, 5060, textBytes("INVITE sip:bob@example.com SIP/2.0\r\n\r\n")),
    udpFrame({10, 0, 0, 10}, 4000, {10, 0, 0, 2}, 4002, textBytes("rtp")),
    tcpFrame({10, 0, 0, 20}, 80, {10, 0, 0, 3}, 3000, textBytes("HTTP/1.1 200 OK\r\n")),
    ethernet(kEtherArp, arpRequest({10, 0, 0, 40}, {10, 0, 0, 4})),
};

class PacketViewer : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        SetExternalToolPath("tethereal", "/usr/bin/tshark");
        SetExternalToolPath("text2pcap", "/usr/bin/text2pcap");
        {
            CaptureFileWriter writer(file.str());
            for (size_t i = 0; i < kFrames.size(); ++i)
                writer.add(kFrames[i], static_cast<uint32_t>(1083414896 + i), 123);
        }
        window = new TAnalysisForm();
        window->resize(1000, 700);
        window->show();
        window->SetCaption(file.str());
        ASSERT_TRUE(window->OpenCapture(file.c_str()));
        ASSERT_TRUE(waitFor([&] { return !window->m_pv_Timer1.isActive(); }));
        page = window->PageView<PacketViewerPage>();
        page->Model()->Flush();
    }
    void TearDown() override
    {
        if (window)
            window->close();
        // The window frees itself later; free it now, so its session's threads end here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull());
        SetExternalToolPath("tethereal", QString());
        SetExternalToolPath("text2pcap", QString());
    }
    // Saves run on a worker: true once the one under way has ended and was told.
    bool SaveEnds() { return waitFor([&] { return !window->Saving() && !window->SaveProgress(); }, 20000); }
    QStringList column(int c) const
    {
        QStringList texts;
        for (int r = 0; r < page->Model()->rowCount(); ++r)
            texts << page->Model()->index(r, c).data().toString();
        return texts;
    }
    QStringList treeTops() const
    {
        QStringList tops;
        for (int i = 0; i < page->m_pv_TTreeView_EtherealTreeParse->topLevelItemCount(); ++i)
            tops << page->m_pv_TTreeView_EtherealTreeParse->topLevelItem(i)->text(0);
        return tops;
    }
    void selectRow(int row)
    {
        page->m_pv_TListView_ListPkt->selectionModel()->select(
            page->Model()->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    TempPath file;
    QPointer<TAnalysisForm> window;
    PacketViewerPage* page = nullptr;
    MessageLog log;
};

TEST_F(PacketViewer, RowsShowEveryPacketAndTheFirstInTheDetailPanes)
{
    EXPECT_EQ(column(0), (QStringList{"0", "1", "2", "3"}));
    EXPECT_EQ(column(1)[0], "2004/05/01 12:34:56.000123");
    EXPECT_EQ(column(2), (QStringList{"10.0.0.30", "10.0.0.10", "10.0.0.20", "00:66:77:88:99:aa"}));
    EXPECT_EQ(column(4)[2], "ETH2,len:71;IPv4,id:0;TCP,sport:80,dport:3000,seq:1,ack:1;Data,len:17");
    EXPECT_EQ(page->m_pv_TStatusBar_Status->text(), "Captured : 4");

    // The first row was shown without being selected: bytes at once, tree when ready.
    EXPECT_EQ(page->LastShownRow(), 0);
    EXPECT_EQ(page->m_pv_MPHexEditorEx_RawPkt->Data().size(), static_cast<qsizetype>(kFrames[0].size()));
    ASSERT_TRUE(waitFor([&] { return !treeTops().isEmpty(); }, 20000));
    const QStringList tops = treeTops();
    for (const char* protocol : {"Ethernet II", "Internet Protocol", "User Datagram Protocol", "Session Initiation Protocol"})
        EXPECT_TRUE(tops.filter(protocol).size() == 1) << protocol << " in " << tops.join(" | ").toStdString();

    selectRow(2);
    EXPECT_EQ(page->LastShownRow(), 2);
    ASSERT_TRUE(waitFor([&] { return treeTops().filter("Transmission Control Protocol").size() == 1; }, 20000));
    EXPECT_EQ(page->m_pv_MPHexEditorEx_RawPkt->Data().size(), static_cast<qsizetype>(kFrames[2].size()));
    EXPECT_TRUE(log.messages.empty());

    window->ResetPages();
    EXPECT_EQ(page->Model()->rowCount(), 0);
    EXPECT_EQ(page->m_pv_TStatusBar_Status->text(), "Captured : 0");
    EXPECT_EQ(page->LastShownRow(), -1);
}

TEST_F(PacketViewer, MissingDissectorIsToldAndTheBytesAreStillShown)
{
    SetExternalToolPath("tethereal", "/nonexistent/ethereal/tethereal");
    selectRow(3);
    ASSERT_TRUE(waitFor([&] { return !log.messages.empty(); }, 20000));
    EXPECT_EQ(log.messages[0].text, "Can't launch Ethereal successfully");
    EXPECT_EQ(log.messages[0].caption, "ERROR");
    EXPECT_EQ(page->m_pv_MPHexEditorEx_RawPkt->Data().size(), static_cast<qsizetype>(kFrames[3].size()));
    EXPECT_TRUE(treeTops().isEmpty());
}

// A stand-in dissector that records in a log file each run's start ("start <pid>", then
// "sleep <pid>" of the sleep it waits for) and end ("end <pid>", also when told to end),
// sleeps, and prints a tree of one node naming its capture file's size. The first run
// sleeps `firstSeconds`, the others `seconds`.
class SlowDissector {
public:
    SlowDissector(double firstSeconds, double seconds)
    {
        path_ = dir_.filePath("tethereal");
        log_ = dir_.filePath("runs.log");
        QFile f(path_);
        if (!f.open(QIODevice::WriteOnly))
            return;
        f.write(QString("#!/bin/sh\n"
                        "for a; do capture=$a; done\n"
                        "echo \"start $$\" >> '%1'\n"
                        "trap 'echo \"end $$\" >> \"%1\"; exit 143' TERM\n"
                        "if mkdir '%2/first' 2>/dev/null; then s=%3; else s=%4; fi\n"
                        "sleep $s &\n"
                        "echo \"sleep $!\" >> '%1'\n"
                        "wait $!\n"
                        "size=$(wc -c < \"$capture\")\n"
                        "echo \"end $$\" >> '%1'\n"
                        "printf 'Frame 1\\nCapture of %d bytes\\n' $size\n")
                    .arg(log_, dir_.path())
                    .arg(firstSeconds)
                    .arg(seconds)
                    .toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        SetExternalToolPath("tethereal", path_);
    }
    // The log's lines as (what, pid).
    std::vector<std::pair<QString, pid_t>> Log() const
    {
        std::vector<std::pair<QString, pid_t>> lines;
        QFile f(log_);
        if (!f.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() == 2)
                lines.emplace_back(QString::fromUtf8(words[0]), static_cast<pid_t>(words[1].toInt()));
        }
        return lines;
    }
    int Count(const QString& what) const
    {
        int n = 0;
        for (const auto& [w, pid] : Log())
            n += w == what;
        return n;
    }
    // The most runs that went at the same time.
    int MostAtOnce() const
    {
        int going = 0, most = 0;
        for (const auto& [w, pid] : Log()) {
            going += w == "start" ? 1 : w == "end" ? -1 : 0;
            most = std::max(most, going);
        }
        return most;
    }

private:
    QTemporaryDir dir_;
    QString path_, log_;
};

// True while process `pid` runs (a zombie has ended).
bool Runs(pid_t pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || close + 2 >= text.size() || text[close + 2] != 'Z';
}

// The tree the stand-in dissector shows for the packet of row `number`: the size of the
// capture file the converter makes of it.
QString StandInTree(PacketViewerPage* page, uint32_t number)
{
    QString capture;
    if (!WritePacketAsPcap(*page->Logic().Packet(number), capture))
        return {};
    const QString text = QString("Capture of %1 bytes").arg(QFileInfo(capture).size());
    RemoveCaptureFile(capture);
    return text;
}

// A newer choice ends the dissector still running for an older one, and only then starts
// its own: one run at a time, and the older tree never shows.
TEST_F(PacketViewer, ANewerChoiceEndsTheOlderDissector)
{
    ASSERT_TRUE(waitFor([&] { return page->TreeWorkers() == 0 && !page->TreeRunWaiting(); }, 20000));
    SlowDissector dissector(30, 0);
    selectRow(1);
    ASSERT_TRUE(waitFor([&] { return dissector.Count("sleep") == 1; }));
    EXPECT_EQ(page->TreeWorkers(), 1u);
    selectRow(2);
    const QString expected = StandInTree(page, 2);
    ASSERT_TRUE(waitFor([&] { return treeTops() == QStringList{expected}; }, 20000)) << treeTops().join(" | ").toStdString();
    EXPECT_EQ(page->LastShownRow(), 2);
    ASSERT_TRUE(waitFor([&] { return page->TreeWorkers() == 0 && !page->TreeRunWaiting(); }));
    EXPECT_EQ(dissector.Count("start"), 2);
    EXPECT_EQ(dissector.Count("end"), 2);
    EXPECT_EQ(dissector.MostAtOnce(), 1);
    EXPECT_FALSE(Runs(dissector.Log()[1].second)); // the first run's sleep went with it
    QCoreApplication::processEvents();
    EXPECT_EQ(treeTops(), QStringList{expected});
    EXPECT_TRUE(log.messages.empty());
}

// Holding an arrow key down: choices in quick succession start no run until the choice
// holds still, and then the tree of the last one shows.
TEST_F(PacketViewer, QuickChoicesStartOneRunForTheLast)
{
    ASSERT_TRUE(waitFor([&] { return page->TreeWorkers() == 0 && !page->TreeRunWaiting(); }, 20000));
    SlowDissector dissector(0.5, 0.5);
    int last = 0;
    for (int i = 0; i < 10; ++i) {
        last = (i + 1) % static_cast<int>(kFrames.size());
        selectRow(last);
        QTest::qWait(20);
    }
    EXPECT_EQ(page->LastShownRow(), last);
    const QString expected = StandInTree(page, static_cast<uint32_t>(last));
    ASSERT_TRUE(waitFor([&] { return treeTops() == QStringList{expected}; }, 20000)) << treeTops().join(" | ").toStdString();
    ASSERT_TRUE(waitFor([&] { return page->TreeWorkers() == 0 && !page->TreeRunWaiting(); }));
    EXPECT_GE(dissector.Count("start"), 1);
    EXPECT_LE(dissector.Count("start"), 2);
    EXPECT_EQ(dissector.Count("end"), dissector.Count("start"));
    EXPECT_EQ(dissector.MostAtOnce(), 1);
}

// Closing the window while the dissector runs ends it; nothing of it stays behind.
TEST_F(PacketViewer, ClosingEndsTheRunningDissector)
{
    ASSERT_TRUE(waitFor([&] { return page->TreeWorkers() == 0 && !page->TreeRunWaiting(); }, 20000));
    SlowDissector dissector(60, 60);
    selectRow(3);
    ASSERT_TRUE(waitFor([&] { return dissector.Count("sleep") == 1; }));
    const pid_t shell = dissector.Log()[0].second, sleeper = dissector.Log()[1].second;
    EXPECT_TRUE(Runs(shell));
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(window.isNull());
    page = nullptr;
    // Told to end (not run out): its end is logged, and neither it nor its sleep runs.
    EXPECT_EQ(dissector.Count("end"), 1);
    EXPECT_FALSE(Runs(shell));
    EXPECT_TRUE(waitFor([&] { return !Runs(sleeper); }, 5000));
}

TEST_F(PacketViewer, ColumnClicksSortAndRowsKeepTheirNumbers)
{
    auto sortBy = [&](int c) {
        page->m_pv_TListView_ListPktColumnClick(c);
        ASSERT_TRUE(waitFor([&] { return !page->Model()->Sorting(); }));
    };
    sortBy(0);
    EXPECT_EQ(column(0), (QStringList{"3", "2", "1", "0"})); // highest first
    sortBy(0);
    EXPECT_EQ(column(0), (QStringList{"0", "1", "2", "3"}));
    selectRow(2); // packet 2 stays selected wherever it sorts to
    sortBy(2);
    EXPECT_EQ(column(0), (QStringList{"3", "1", "2", "0"})); // by source, ascending
    EXPECT_EQ(column(2)[1], "10.0.0.10");
    EXPECT_EQ(page->SelectedRowNumbers(), std::vector<uint32_t>{2});
    sortBy(2);
    EXPECT_EQ(column(0), (QStringList{"0", "2", "1", "3"}));
    EXPECT_EQ(page->SelectedRowNumbers(), std::vector<uint32_t>{2});
    EXPECT_EQ(page->LastShownRow(), 2);
}

// Ctrl+C on the list: the selected rows with the header line, in the order the list shows
// them, tab-separated, whatever order they were selected in.
TEST_F(PacketViewer, CopyTakesTheSelectedRowsWithTheHeader)
{
    const QString header = "NO.\tTime\tSource\tDestination\tEncapsulation\n";
    const QString rows[] = {
        "0\t2004/05/01 12:34:56.000123\t10.0.0.30\t10.0.0.1\t" + column(4)[0] + "\n",
        "1\t2004/05/01 12:34:57.000123\t10.0.0.10\t10.0.0.2\t" + column(4)[1] + "\n",
        "2\t2004/05/01 12:34:58.000123\t10.0.0.20\t10.0.0.3\t"
        "ETH2,len:71;IPv4,id:0;TCP,sport:80,dport:3000,seq:1,ack:1;Data,len:17\n",
        "3\t2004/05/01 12:34:59.000123\t00:66:77:88:99:aa\t" + column(3)[3] + "\t" + column(4)[3] + "\n",
    };
    EXPECT_TRUE(column(4)[0].startsWith("ETH2,len:")) << column(4)[0].toStdString();
    EXPECT_TRUE(column(4)[0].contains(";UDP,")) << column(4)[0].toStdString();
    const struct {
        const char* what;
        bool sortedHighestFirst;
        std::vector<int> selected; // view rows, in the order they are selected
        QString clipboard;
    } cases[] = {
        {"one row", false, {2}, header + rows[2]},
        {"rows as listed, not as selected", false, {3, 0}, header + rows[0] + rows[3]},
        {"every row", false, {1, 3, 0, 2}, header + rows[0] + rows[1] + rows[2] + rows[3]},
        {"sorted by NO. highest first: as shown", true, {0, 3}, header + rows[3] + rows[0]},
        {"nothing selected: the clipboard keeps its text", false, {}, "kept"},
    };
    QTableView* list = page->m_pv_TListView_ListPkt;
    for (const auto& c : cases) {
        if (c.sortedHighestFirst != (column(0).first() == "3")) {
            page->m_pv_TListView_ListPktColumnClick(0);
            ASSERT_TRUE(waitFor([&] { return !page->Model()->Sorting(); }));
        }
        list->selectionModel()->clearSelection();
        for (int row : c.selected)
            list->selectionModel()->select(page->Model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QGuiApplication::clipboard()->setText("kept");
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        list->setFocus();
        QTest::keySequence(list, QKeySequence::Copy);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard) << c.what;
    }
}

std::vector<Bytes> readBack(const std::string& path)
{
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(path.c_str(), errbuf);
    std::vector<Bytes> frames;
    pcap_pkthdr* h;
    const u_char* data;
    while (p && pcap_next_ex(p, &h, &data) == 1)
        frames.emplace_back(data, data + h->caplen);
    if (p)
        pcap_close(p);
    return frames;
}

TEST_F(PacketViewer, SavedSelectionIsInCaptureOrderWhateverTheSort)
{
    page->m_pv_TListView_ListPktColumnClick(0); // descending
    ASSERT_TRUE(waitFor([&] { return !page->Model()->Sorting(); }));
    auto* selection = page->m_pv_TListView_ListPkt->selectionModel();
    selection->clearSelection();
    for (int row : {0, 2}) // packets 3 and 1
        selection->select(page->Model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    TempPath selected, all, none;
    window->chooseSaveFile = [&] { return QString::fromStdString(selected.str()); };
    page->saveSelected();
    ASSERT_TRUE(SaveEnds()); // saves run on a worker
    EXPECT_EQ(readBack(selected.str()), (std::vector<Bytes>{kFrames[1], kFrames[3]}));

    window->chooseSaveFile = [&] { return QString::fromStdString(all.str()); };
    window->ToolButton2Click();
    ASSERT_TRUE(SaveEnds());
    EXPECT_EQ(readBack(all.str()), kFrames);
    // tshark reads the saved file with the same frames.
    // (Started as the program starts its children: a fork here would upset the thread
    // sanitizer once threads start after it.)
    std::string listing;
    ASSERT_TRUE(RunChild("/usr/bin/tshark", {"-r", QString::fromStdString(all.str()), "-T", "fields", "-e", "frame.number"},
                         &listing, 30000)
                    .started);
    // Its warnings share the output: count the frame number lines only.
    const QStringList numbers = QString::fromStdString(listing).split('\n').filter(QRegularExpression("^\\d+$"));
    EXPECT_EQ(numbers, (QStringList{"1", "2", "3", "4"}));

    selection->clearSelection();
    window->chooseSaveFile = [&] { return QString::fromStdString(none.str()); };
    page->saveSelected();
    ASSERT_TRUE(SaveEnds());
    EXPECT_TRUE(readBack(none.str()).empty());
    EXPECT_TRUE(log.messages.empty());

    window->chooseSaveFile = [] { return QString("/nonexistent-dir/out.pcap"); };
    page->saveAll();
    ASSERT_TRUE(SaveEnds());
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0].text, "Can't save the file.");
}

// A disk that fills up during the save: the failure is told, and no truncated capture is
// left under the chosen name.
TEST_F(PacketViewer, SavingOntoAFullDiskIsToldAndLeavesNoFile)
{
    TinyFilesystem disk(4); // a page: the header and a record or so, not the whole capture
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    {   // Fill the disk but for a few hundred bytes.
        FILE* filler = std::fopen(disk.Path("filler").c_str(), "w");
        ASSERT_NE(filler, nullptr);
        const std::vector<char> block(4096 - 200, 'x');
        std::fwrite(block.data(), 1, block.size(), filler);
        std::fclose(filler);
    }
    const QString target = QString::fromStdString(disk.Path("all.pcap"));
    window->chooseSaveFile = [&] { return target; };
    window->ToolButton2Click();
    ASSERT_TRUE(SaveEnds());
    ASSERT_EQ(log.texts(), QStringList{"Can't save the file."});
    EXPECT_EQ(disk.Entries(), QStringList{"filler"});
}

TEST(PacketListModelContract, AppendsSortsAndResetsKeepTheModelSound)
{
    std::vector<Bytes> frames;
    for (int i = 0; i < 300; ++i)
        frames.push_back(udpFrame({10, 0, 0, static_cast<uint8_t>(i % 7)}, 5060, {10, 0, 0, 1}, 5060, textBytes("x")));
    std::vector<QvrPacket> packets;
    for (Bytes& f : frames)
        packets.push_back({0, 0, f.data(), static_cast<uint32_t>(f.size()), nullptr, nullptr});
    PacketListModel model([&] {
        return PacketListModel::Fetch(
            [&](uint32_t n) -> const QvrPacket* { return n < packets.size() ? &packets[n] : nullptr; });
    });
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (int i = 0; i < 100; ++i)
        model.AddRow();
    model.Flush();
    EXPECT_EQ(model.rowCount(), 100);
    model.SortNow(PacketListModel::ColumnSource, SORT_FORWARD);
    EXPECT_EQ(model.rowCount(), 100);
    for (int i = 0; i < 200; ++i)
        model.AddRow();
    model.Flush();
    EXPECT_EQ(model.rowCount(), 300);
    EXPECT_EQ(model.RowNumber(299), 299u); // new rows go to the end, unsorted
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.RowCounter(), 0u);
}

} // namespace
