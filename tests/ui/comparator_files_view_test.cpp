// The SIP message comparator's files in the temporary folder: a folder with room holds the
// page and the message files; a full or read-only one is told in an "ERROR" box with the
// system's reason, the messages are still held and compared, and no cut page is shown.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "refusing_folders.h"
#include "sip/page/sip_comparator_window.h"
#include "sip/page/sip_message_tree.h"
#include "tiny_filesystem.h"
#include "ui_fixtures.h"

using namespace AnalyzerProject;

namespace {

std::vector<SipTreeNode> Messages()
{
    return {{"INVITE sip:bob@192.0.2.2 SIP/2.0",
             {"Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1", "Call-ID: files@a", "CSeq: 1 INVITE"}},
            {"SIP/2.0 200 OK", {"Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1", "Call-ID: files@a", "CSeq: 1 INVITE"}}};
}

// The temporary folder (TMPDIR) of what is made while it lives.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const QString& path) : had_(qEnvironmentVariableIsSet("TMPDIR")), old_(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(path));
    }
    ~TemporaryFolder()
    {
        if (had_)
            qputenv("TMPDIR", old_);
        else
            qunsetenv("TMPDIR");
    }

private:
    bool had_;
    QByteArray old_;
};

// A drop of the tree's node `node` on the program's comparator (made when there is none).
TForm6* Drop(SipMessageTree& tree, int node)
{
    tree.clearSelection();
    tree.setCurrentItem(tree.topLevelItem(node), 0, QItemSelectionModel::Select);
    TForm6* comparator = TForm6::Obtain(&tree);
    comparator->CppWebBrowser1DragDrop(&tree);
    return comparator;
}

void CloseComparator()
{
    if (TForm6* comparator = TForm6::Instance())
        comparator->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QStringList Files(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

} // namespace

TEST(ComparatorFiles, AFullOrReadOnlyTemporaryFolderIsToldWithTheReason)
{
    const struct {
        const char* what;
        const char* reason; // null: the folder has room
    } cases[] = {{"roomy", nullptr}, {"read-only", "Read-only file system"}, {"full", "No space left on device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TinyFilesystem disk(16);
        if (!disk.Mounted())
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        const QString folder = QFileInfo(QString::fromStdString(disk.Path("x"))).absolutePath();
        const std::string what = c.what;
        if (what == "full")
            ASSERT_TRUE(testsupport::FillUp(disk.Path("filler")));
        if (what == "read-only")
            ASSERT_TRUE(testsupport::RemountReadOnly(folder.toStdString()));
        const QStringList before = Files(folder);
        TemporaryFolder temporary(folder);
        testsupport::MessageLog log;
        SipMessageTree tree;
        tree.ShowNodes(Messages());

        TForm6* comparator = Drop(tree, 0);
        EXPECT_EQ(comparator->TempDir(), folder);
        EXPECT_EQ(comparator->State().HeldState(), 1);
        const QString messageFailure = QString("Cannot write the message file in %1: %2").arg(folder, c.reason);
        const QString pageFailure = QString("Cannot write the comparison page in %1: %2").arg(folder, c.reason);
        if (!c.reason) {
            EXPECT_TRUE(log.messages.empty());
            EXPECT_EQ(QFileInfo(comparator->MessagePathA()).absolutePath(), folder);
        } else {
            ASSERT_EQ(log.messages.size(), 1u);
            EXPECT_EQ(log.messages[0].text, messageFailure);
            EXPECT_EQ(log.messages[0].caption, "ERROR");
            EXPECT_EQ(log.messages[0].icon, MessageIcon::Error);
            EXPECT_TRUE(comparator->MessagePathA().isEmpty());
        }

        // The second message: compared all the same; the page is shown only when written.
        EXPECT_EQ(Drop(tree, 1), comparator);
        EXPECT_EQ(comparator->State().HeldState(), 2);
        EXPECT_FALSE(comparator->State().Html().empty());
        if (!c.reason) {
            EXPECT_TRUE(log.messages.empty());
            EXPECT_TRUE(comparator->CppWebBrowser1->toPlainText().contains("SIP/2.0 200 OK"));
            EXPECT_EQ(Files(folder).size(), before.size() + 3) << Files(folder).join(",").toStdString();
        } else {
            QStringList texts;
            for (const MessageRecord& m : log.messages)
                texts << m.caption + ":" + m.text;
            EXPECT_EQ(texts, (QStringList{"ERROR:" + messageFailure, "ERROR:" + messageFailure, "ERROR:" + pageFailure}));
            EXPECT_TRUE(comparator->MessagePathB().isEmpty());
            EXPECT_TRUE(comparator->CppWebBrowser1->toPlainText().isEmpty());
        }
        CloseComparator();
        EXPECT_EQ(Files(folder), before);
    }
}
