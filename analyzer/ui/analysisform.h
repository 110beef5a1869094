// The window of one analysis: the toolbar, and one tab per page of its pages table, each a
// page view over the page logic that the dispatchers feed. What the window does (open,
// capture, display filter, new analyses, saving) is the controller's; the window maps the
// controller's state to its buttons and the pages' timers, and is the host its page views
// ask for messages, saves and windows.
#pragma once

#include <QDialog>
#include <QMdiSubWindow>
#include <QProgressDialog>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "capture/analysis_registry.h"
#include "controller/analysis_controller.h"
#include "pages/analysis_pages.h"
#include "pages/page_table.h"
#include "viewkit/page_host.h"

namespace AnalyzerProject {

class TAnalysisForm : public QMdiSubWindow, public AnalysisWindow, private PageHost {
    Q_OBJECT
public:
    explicit TAnalysisForm(QWidget* parent = nullptr, std::span<const PageModule> modules = StandardPageModules());
    ~TAnalysisForm() override;

    // AnalysisWindow
    CPacketCapture& Capture() override { return controller_->Capture(); }
    std::string Caption() const override { return windowTitle().toStdString(); }
    void SetCaption(const std::string& caption) override { setWindowTitle(QString::fromStdString(caption)); }
    void SetAnalysis(CAnalysis* analysis) override { m_Analysis = analysis; }
    bool OpenCapture(const char* fileName) override;

    bool StartDispatcher(uint32_t startIndex, int countdown) { return controller_->StartDispatcher(startIndex, countdown); }
    void StopDispatcher(bool immediate) { controller_->StopDispatcher(immediate); }

    // Installed by the main window after a successful opening; called when the window
    // closes, with the key text (the analysis name).
    void SetCloseNotification(const QString& key, std::function<void(const QString&)> notify);
    const QString& Key() const { return m_Key; }
    // True once the window has begun to close (it is freed shortly after).
    bool Closed() const { return closed_; }

    // Where the external dissector is looked for (a folder "ethereal" beside the program);
    // tests point it elsewhere.
    static QString DissectorPath();
    static void SetDissectorPath(const QString& path);

    // How long the opening of remote sources may take before it is given up.
    static constexpr std::chrono::milliseconds kRemoteOpenLimit{10000};
    static void SetRemoteOpenLimit(std::chrono::milliseconds limit);
    // Why OpenCapture failed when the window can say more than that it did ("" otherwise):
    // a remote source that did not answer in time, could not be opened, or was cancelled.
    const std::string& OpenProblem() const { return openProblem_; }
    static QString RemoteOpenText(std::chrono::milliseconds limit);
    // What the window says when a source's capture thread ended on an error.
    static QString SourceEndedText(const std::string& source, const std::string& reason);
    // The progress dialog while remote sources are opened (null otherwise); tests cancel it.
    QProgressDialog* OpeningProgress() const { return openingProgress_; }

    // The warning shown when a capture stopped by itself because its store was full.
    static QString StoreLimitText(uint64_t limitBytes, uint32_t packets);

    // Runs a modal dialog of this window (its result code); tests answer it instead. The
    // question about unsaved packets comes here too, as a QMessageBox.
    std::function<int(QDialog&)> runDialog;

    // Before the packets of a live capture that no save has written are discarded (a new
    // capture, the window's close, the program's end): "Save", "Discard" or "Cancel",
    // unless the settings file turns the question off. Answers whether to go on: Save runs
    // the window's save of every packet and goes on only once it has succeeded; Cancel
    // stops. `what` names the discarding step ("start a new capture", ...).
    bool ConfirmDiscard(const QString& what);
    static QString UnsavedText(uint32_t packets, const QString& what);
    // Closes the window as a step of `what` (the program's end, say), which the question
    // names; false when the operator kept it.
    bool CloseFor(const QString& what);

    // Toolbar.
    QToolButton* ToolButton1; // Capture Control
    QToolButton* ToolButton2; // Save as a file
    QToolButton* ToolButton5; // Display Filter
    QToolButton* ToolButton4; // Options
    QToolButton* ToolButton7; // Jitter Buffer Configure
    QTabWidget* PageControl1; // one tab per page, in page order
    QTimer m_pv_Timer1;       // the replay-end watcher, active while a replay runs

    const AnalysisController& Controller() const { return *controller_; }
    bool Capturing() const override { return controller_->Capturing(); }
    int UpdateInterval() const { return controller_->UpdateInterval(); }
    QString DisplayFilter() const { return QString::fromLocal8Bit(controller_->DisplayFilter().c_str()); }
    void SetDisplayFilter(const QString& expression) { controller_->SetDisplayFilter(expression.toLocal8Bit().toStdString()); }
    bool OfflineMode() const { return controller_->OfflineMode(); }
    CRealTimePacketDispatcher* Dispatcher() const { return controller_->Dispatcher(); }
    CRealTimePacketDispatcher* FilterDispatcher() const { return controller_->FilterDispatcher(); }
    CPacketCapture* FilterCapture() const { return controller_->FilterCapture(); }
    // The pages' logic, which the dispatchers feed and the page views show.
    AnalysisPages& Pages() { return *pages_; }
    // Packets each page (in page order) received since its last reset.
    uint64_t PagePackets(int page) const { return pages_->Page(page).Delivered(); }
    // Resets the pages in the page order.
    void ResetPages() { pages_->ResetPages(); }
    // The view of the first page whose view is a `View`; null when there is none.
    template <class View>
    View* PageView() const
    {
        for (QWidget* view : views_)
            if (auto* found = qobject_cast<View*>(view))
                return found;
        return nullptr;
    }

    // The file chosen in the save dialog (empty when cancelled); tests answer it.
    std::function<QString()> chooseSaveFile;
    // Starts saving every stored packet to `path` on a worker (see BeginSave); false when
    // it cannot start, which is told.
    bool SaveAllPackets(const QString& path);
    // True while a save runs on its worker; its progress dialog is up (once it lasts).
    bool Saving() const { return controller_->Saving(); }
    QProgressDialog* SaveProgress() const { return saveProgress_; }

public slots:
    void ToolButton1Click();
    void ToolButton2Click();
    void ToolButton5Click();
    void ToolButton4Click();
    void confJitterBufClick();
    void ToolButton_show_packetviewerClick();
    void m_pv_Timer1Timer();

    QSize sizeHint() const override { return {900, 560}; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // PageHost
    QWidget* HostWindow() override { return this; }
    QMdiArea* DocumentArea() override { return mdiArea(); }
    CPacketCapture& Session() override { return controller_->Capture(); }
    void SaveAll() override;
    void SaveRows(const std::vector<uint32_t>& rowNumbers) override;
    void ConfigureJitterBuffer() override { confJitterBufClick(); }
    void ReanalyseStoredPackets() override;
    void SaveFrames(const std::vector<const QvrPacket*>& frames) override;
    void ShowPageView(QWidget* view) override;

    QToolButton* AddButton(const QString& name, const QString& hint, int image, bool checkable);
    void BuildPages();
    bool ProbeDissector();
    // Opens the sources on a worker while this thread waits in an event loop of its own,
    // with a progress dialog, Cancel and the time limit: the window never freezes. The
    // modules when every source opened; otherwise none, with openProblem_ set.
    std::vector<QuarvelModule> OpenSourcesOnWorker();
    QString ChooseSaveFile();
    // The save of every stored packet, waited for in an event loop: true once it was
    // written whole; false when no file was chosen, it failed (which is told) or was
    // cancelled.
    bool SaveAllAndWait();
    // A save on the controller's worker, with a progress dialog whose Cancel gives it up.
    bool BeginSave(const QString& path, const std::vector<uint32_t>* rowNumbers);
    void SaveEnded(int error);
    void CloseSaveProgress();
    // The controller's state on the toolbar; the replay-end watcher runs while it waits.
    void ShowState();
    // Starts the page views' timers whose rules name `event`; 0 stops them all.
    void RunPageTimers(unsigned event);

    // Created first and freed last: the page views observe it, and the dispatchers feed it.
    std::unique_ptr<AnalysisPages> pages_;
    std::unique_ptr<AnalysisController> controller_;
    std::vector<QWidget*> views_; // per page, in page order; null for a page without view
    std::vector<QToolButton*> showButtons_; // the toolbar's page switches, in page order

    CAnalysis* m_Analysis = nullptr;
    QString m_Key;
    std::function<void(const QString&)> m_CloseNotification;
    bool closed_ = false;
    QString closingFor_ = "close this window"; // what a close is a step of, for the question
    bool asking_ = false;      // the question about unsaved packets is up, or its save runs
    int lastSaveError_ = -1;   // of the last save that ended: 0, or the system's error number
    QProgressDialog* saveProgress_ = nullptr;
    QProgressDialog* openingProgress_ = nullptr;
    std::string openProblem_;
    QTimer saveTimer_; // moves the progress dialog on
};

} // namespace AnalyzerProject
