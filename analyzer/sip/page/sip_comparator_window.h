// The SIP message comparator: one window for the whole program, fed by the message trees
// of every analysis window (a drop, or their popup's "Add to comparsion"). It holds the
// last two messages it was given; from the second one on, each new message replaces the
// older one and the two are compared line by line. The page is written into a temporary
// file and shown in the window's browser.
//
// The window's files live in the system's temporary folder under names made safely by the
// system: the page (named once, when the window is made) and the two message files (a
// fresh name for every message). All of them go when the window closes. Every write to them
// is checked: a file that cannot be made or written (a full or read-only folder) is told in
// an "ERROR" box with the system's reason; a message whose file failed is still held and
// compared, and a page that failed is not shown.
#pragma once

#include <QPointer>
#include <QTemporaryFile>
#include <QTextBrowser>
#include <QWidget>

#include <functional>
#include <memory>

#include "sip/sip_comparator.h"

namespace AnalyzerProject {

class SipMessageTree;

// TForm6: the SIP message comparator window.
class TForm6 : public QWidget {
    Q_OBJECT
public:
    // The program's comparator, or null when none is open.
    static TForm6* Instance();
    // The program's comparator; made (empty) when none is open, as a window of `owner`'s
    // top-level window.
    static TForm6* Obtain(QWidget* owner);

    ~TForm6() override;

    // How a warning is told (owner, text, caption "Warning"): the window layer installs
    // the program's message box service.
    static std::function<void(QWidget*, const QString&, const QString&)> showWarning;

    // A drop of `source`'s selected nodes (also what "Add to comparsion" does).
    void CppWebBrowser1DragDrop(SipMessageTree* source);
    // Whether a drag from `source` is taken: only a SIP viewer's message tree.
    static bool CppWebBrowser1DragOver(const QObject* source);

    const SipComparatorState& State() const { return state_; }
    QString HtmlPath() const { return htmlPath_; }
    QString TempDir() const { return tempDir_; }
    QString MessagePathA() const { return messageA_ ? messageA_->fileName() : QString(); }
    QString MessagePathB() const { return messageB_ ? messageB_->fileName() : QString(); }

    QTextBrowser* CppWebBrowser1;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TForm6(QWidget* parent);
    // Writes a message into a fresh file of its side: empty, or the text telling why not
    // (then the side has no file).
    QString WriteMessageFile(bool sideA);
    // Shows the comparison the state made: the page file rewritten, the browser sent to it,
    // the window brought to the front.
    void CompareMessages();

    static QPointer<TForm6> instance_;

    SipComparatorState state_;
    QString tempDir_;
    QString htmlPath_;
    std::unique_ptr<QTemporaryFile> html_;
    std::unique_ptr<QTemporaryFile> messageA_;
    std::unique_ptr<QTemporaryFile> messageB_;
};

} // namespace AnalyzerProject
