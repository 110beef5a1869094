#include "sip/page/sip_comparator_window.h"

#include <unistd.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sip/page/sip_message_tree.h"
#include "viewkit/message_box.h"

namespace AnalyzerProject {

namespace {

// Replaces what the open `file` holds by `text`, every write checked: empty, or the
// system's reason.
QString Rewrite(QTemporaryFile& file, const std::string& text)
{
    const int fd = file.handle();
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(EBADF));
    if (::ftruncate(fd, 0) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
        done += static_cast<size_t>(n);
    }
    return QString();
}

} // namespace

QPointer<TForm6> TForm6::instance_;
std::function<void(QWidget*, const QString&, const QString&)> TForm6::showWarning;

TForm6* TForm6::Instance() { return instance_.data(); }

TForm6* TForm6::Obtain(QWidget* owner)
{
    if (!instance_) {
        QWidget* parent = owner ? owner->window() : nullptr;
        instance_ = new TForm6(parent);
        // In the lower right corner of the window it belongs to: the beginnings of the
        // list and tree lines, where a drag starts, stay in sight.
        if (parent) {
            const QRect area = parent->geometry();
            instance_->move(std::max(area.left(), area.right() - instance_->width()),
                            std::max(area.top(), area.bottom() - instance_->height()));
        }
        instance_->show();
    }
    return instance_.data();
}

TForm6::TForm6(QWidget* parent) : QWidget(parent, Qt::Dialog)
{
    setObjectName("Form6");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(kComparatorCaption);
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    CppWebBrowser1 = new QTextBrowser(this);
    CppWebBrowser1->setObjectName("CppWebBrowser1");
    CppWebBrowser1->setOpenLinks(false);
    // As a browser lays out the page: a word is never broken, so a line number or an
    // unbroken header value widens its cell rather than splitting.
    CppWebBrowser1->setWordWrapMode(QTextOption::WordWrap);
    CppWebBrowser1->setAcceptDrops(true);
    CppWebBrowser1->viewport()->setAcceptDrops(true);
    CppWebBrowser1->viewport()->installEventFilter(this);
    layout->addWidget(CppWebBrowser1);
    resize(703, 416);

    tempDir_ = QDir::tempPath();
    html_ = std::make_unique<QTemporaryFile>(tempDir_ + "/sipcompare-XXXXXX.html");
    if (html_->open())
        htmlPath_ = html_->fileName();
    // Otherwise the first comparison tries again, and tells why when it cannot.
}

TForm6::~TForm6() = default; // the temporary files go with their owners

bool TForm6::CppWebBrowser1DragOver(const QObject* source) { return qobject_cast<const SipMessageTree*>(source); }

// A drop copies: the tree keeps its nodes.
void TForm6::dragEnterEvent(QDragEnterEvent* event)
{
    if (CppWebBrowser1DragOver(event->source())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TForm6::dragMoveEvent(QDragMoveEvent* event)
{
    if (CppWebBrowser1DragOver(event->source())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TForm6::dropEvent(QDropEvent* event)
{
    auto* tree = qobject_cast<SipMessageTree*>(event->source());
    if (!tree) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    CppWebBrowser1DragDrop(tree);
}

bool TForm6::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == CppWebBrowser1->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
            dragEnterEvent(static_cast<QDragEnterEvent*>(event));
            return true;
        case QEvent::DragMove:
            dragMoveEvent(static_cast<QDragMoveEvent*>(event));
            return true;
        case QEvent::Drop:
            dropEvent(static_cast<QDropEvent*>(event));
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm6::CppWebBrowser1DragDrop(SipMessageTree* source)
{
    if (!source)
        return;
    const uint8_t before = state_.HeldState();
    const ComparatorDrop drop = state_.Drop(source->ComparatorSelection());
    // The messages taken went to alternate sides, starting with the side the state chose.
    bool sideA = before != 1;
    QString failure;
    for (int i = 0; i < drop.added; ++i) {
        const QString error = WriteMessageFile(sideA);
        if (failure.isEmpty())
            failure = error;
        sideA = !sideA;
    }
    if (drop.warning && showWarning)
        showWarning(this, drop.warning, kComparatorWarningCaption);
    if (!failure.isEmpty())
        ShowError(this, failure);
    if (drop.compared)
        CompareMessages();
    if (drop.clearSelection)
        source->clearSelection();
}

QString TForm6::WriteMessageFile(bool sideA)
{
    std::unique_ptr<QTemporaryFile>& side = sideA ? messageA_ : messageB_;
    // The side's older file goes whatever happens: it no longer holds the side's message.
    side.reset();
    auto file = std::make_unique<QTemporaryFile>(tempDir_ + "/sipmessage-XXXXXX.txt");
    QString error;
    // Named at once (the system may make it nameless until asked), so that it is in the
    // folder while it is written.
    if (!file->open() || file->fileName().isEmpty()) {
        error = file->errorString();
    } else {
        error = Rewrite(*file, sideA ? state_.MessageA() : state_.MessageB());
        file->close(); // the name stays until the object goes
        if (error.isEmpty() && file->error() != QFileDevice::NoError)
            error = file->errorString();
    }
    if (!error.isEmpty())
        return QString("Cannot write the message file in %1: %2").arg(QDir::toNativeSeparators(tempDir_), error);
    side = std::move(file);
    return QString();
}

void TForm6::CompareMessages()
{
    QString error;
    if (!html_->isOpen() && !html_->open())
        error = html_->errorString();
    else
        error = Rewrite(*html_, state_.Html());
    if (!error.isEmpty()) {
        // No cut page on show: the browser is emptied, the messages stay held.
        CppWebBrowser1->setSource(QUrl());
        CppWebBrowser1->clear();
        show();
        ShowError(this, QString("Cannot write the comparison page in %1: %2")
                            .arg(QDir::toNativeSeparators(tempDir_), error));
        return;
    }
    htmlPath_ = html_->fileName();
    const QUrl url = QUrl::fromLocalFile(htmlPath_);
    if (CppWebBrowser1->source() == url)
        CppWebBrowser1->reload();
    else
        CppWebBrowser1->setSource(url, QTextDocument::HtmlResource);
    show();
    raise();
    activateWindow();
}

} // namespace AnalyzerProject
