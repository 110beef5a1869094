#include "ui/rcapdlg.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/adapter_addresses.h"
#include "viewkit/message_box.h"
#include "capture/remote_source_name.h"

namespace AnalyzerProject {

namespace {

constexpr int kFieldLength = 512;
constexpr int kPortLength = 6;

QLineEdit* MakeField(const QString& objectName, int maxLength, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setMaxLength(maxLength);
    return field;
}

std::atomic<int> runningScanWorkers{0};

} // namespace

// What a scan's worker and its dialog share. `host` and `info` except `info.nics` are set
// before the worker starts and only read while it runs (the capture library reads the
// credentials record). The rest is guarded by `lock`: the worker stores its result and, unless
// the dialog has given the scan up, posts ScanFinished to `dialog` while still holding the
// lock, so a dialog that gives up (under the lock, at the latest in its destructor) is never
// posted to afterwards. Whichever side lets go of the job last frees the credentials record
// and the interface list with it.
struct RemoteScanJob {
    QString host;
    std::string hostText;
    RemoteNICInfo info;

    std::mutex lock;
    Tremotecapdlg* dialog = nullptr; // null once the dialog stopped waiting
    int32_t status = QVR_REFUSED;
    std::string reason; // why the listing failed, as the driver said

    // The worker's whole work; `job` goes when it returns.
    static void Run(std::shared_ptr<RemoteScanJob> job);
};

void RemoteScanJob::Run(std::shared_ptr<RemoteScanJob> job)
{
    pcap_if* list = nullptr;
    const int32_t status =
        QvrGetRemoteAllNIC(job->hostText.c_str(), job->info.port.c_str(), job->info.auth.get(), &list);
    char reason[PCAP_ERRBUF_SIZE + 256] = "";
    if (status != QVR_OK)
        QvrGetLastError(reason, sizeof reason); // this thread's: the listing just made
    const std::lock_guard<std::mutex> hold(job->lock);
    job->status = status;
    job->reason = reason;
    job->info.nics.reset(list);
    if (Tremotecapdlg* dialog = job->dialog)
        QMetaObject::invokeMethod(dialog, [dialog, job] { dialog->ScanFinished(job); }, Qt::QueuedConnection);
}

Tremotecapdlg::Tremotecapdlg(QWidget* parent)
    : CaptureDialog("Remote Capture", "Available Interface", parent)
{
    setObjectName("Tremotecapdlg");
    mainLayout->insertWidget(0, MakeServerGroup());

    scanTimer = new QTimer(this);
    scanTimer->setSingleShot(true);
    connect(scanTimer, &QTimer::timeout, this, &Tremotecapdlg::ScanTimedOut);
    connect(BitBtn1, &QPushButton::clicked, this, &Tremotecapdlg::BitBtn1Click);
    connect(ScanCancelBtn, &QPushButton::clicked, this, &Tremotecapdlg::ScanCancelBtnClick);
    connect(SpeedButton1, &QToolButton::clicked, this, &Tremotecapdlg::ListBoxAvailableDblClick);
    connect(SpeedButton2, &QToolButton::clicked, this, &Tremotecapdlg::ListBoxSelectedDblClick);
    connect(ListViewAvailable, &QTreeWidget::itemDoubleClicked, this, &Tremotecapdlg::ListBoxAvailableDblClick);
    connect(ListViewSelected, &QTreeWidget::itemDoubleClicked, this, &Tremotecapdlg::ListBoxSelectedDblClick);
    connect(ListViewAvailable, &QTreeWidget::itemClicked, this, [this] { ListBoxAvailableClick(ListViewAvailable); });
    connect(ListViewSelected, &QTreeWidget::itemClicked, this, [this] { ListBoxAvailableClick(ListViewSelected); });
}

Tremotecapdlg::~Tremotecapdlg() { AbandonScan(); }

int Tremotecapdlg::RunningScanWorkers() { return runningScanWorkers.load(std::memory_order_acquire); }

QGroupBox* Tremotecapdlg::MakeServerGroup()
{
    auto* group = new QGroupBox(this);
    remotehost = MakeField("remotehost", kFieldLength, group);
    remoteport = MakeField("remoteport", kPortLength, group);
    remoteport->setText(kDefaultCaptureServerPort);
    remoteusername = MakeField("remoteusername", kFieldLength, group);
    remotepassword = MakeField("remotepassword", kFieldLength, group);
    remotepassword->setEchoMode(QLineEdit::Password);
    remotepassword->setStyleSheet("lineedit-password-character: 42;"); // '*'
    BitBtn1 = new QPushButton("Scan ", group);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setAutoDefault(false);
    ScanCancelBtn = new QPushButton("Cancel", group);
    ScanCancelBtn->setObjectName("ScanCancelBtn");
    ScanCancelBtn->setAutoDefault(false);
    ScanCancelBtn->setVisible(false);

    auto* fields = new QFormLayout;
    fields->addRow("Remote Host : ", remotehost);
    fields->addRow("Port : ", remoteport);
    fields->addRow("Username : ", remoteusername);
    fields->addRow("Password : ", remotepassword);
    auto* layout = new QHBoxLayout(group);
    layout->addLayout(fields, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ScanCancelBtn);
    buttons->addWidget(BitBtn1);
    layout->addLayout(buttons);
    return group;
}

void Tremotecapdlg::BitBtn1Click()
{
    const QString host = remotehost->text();
    bool portIsNumber = false;
    const int port = remoteport->text().toInt(&portIsNumber, 10);
    // Neither user name nor password: null authentication. One of them alone is a mistake.
    const bool nullAuthentication = remoteusername->text().isEmpty() && remotepassword->text().isEmpty();
    if (host.isEmpty() ||
        (!nullAuthentication && (remoteusername->text().isEmpty() || remotepassword->text().isEmpty())) ||
        !portIsNumber || port == 0) {
        ShowError(this, "Please fill in the correct info to scan!");
        return;
    }
    if (scan || scannedHosts.count(host))
        return; // scanned once per dialog, whatever is typed later; the button is off meanwhile

    auto job = std::make_shared<RemoteScanJob>();
    job->host = host;
    job->hostText = host.toStdString();
    RemoteNICInfo& info = job->info;
    info.user = remoteusername->text().toStdString();
    info.password = remotepassword->text().toStdString();
    info.port = std::to_string(port);
    if (!nullAuthentication) {
        pcap_rmtauth* auth = nullptr;
        if (QvrCreateAuthInfo(kPasswordAuthentication, info.user.c_str(), info.password.c_str(), &auth) != QVR_OK ||
            !auth) {
            ShowError(this, "Out of memory!");
            return;
        }
        info.auth.reset(auth);
    }

    job->dialog = this;
    runningScanWorkers.fetch_add(1, std::memory_order_acq_rel);
    try {
        std::thread([job]() mutable {
            RemoteScanJob::Run(std::move(job));
            runningScanWorkers.fetch_sub(1, std::memory_order_acq_rel);
        }).detach();
    } catch (const std::system_error&) {
        runningScanWorkers.fetch_sub(1, std::memory_order_acq_rel);
        ShowError(this, ScanErrorText("The scan could not be started."));
        return; // the credentials record goes with `job`
    }
    scan = std::move(job);
    scanTimer->start(scanTimeLimit);
    ShowScanning(true);
}

void Tremotecapdlg::ScanFinished(const std::shared_ptr<RemoteScanJob>& job)
{
    if (job != scan)
        return; // given up after the worker had posted
    scanTimer->stop();
    scan.reset();
    ShowScanning(false);

    RemoteNICInfo info;
    int32_t status;
    std::string reason;
    {
        const std::lock_guard<std::mutex> hold(job->lock);
        job->dialog = nullptr;
        status = job->status;
        reason = job->reason;
        info = std::move(job->info);
    }
    if (status != QVR_OK) {
        ShowError(this, ScanErrorText(reason));
        return; // the credentials record goes with `info`
    }

    for (const pcap_if* nic = info.nics.get(); nic; nic = nic->next) {
        const std::string device = RemoteDeviceName(nic->name ? nic->name : "");
        AddAvailableRow(QString::fromStdString(RemoteSourceName(job->hostText, info.port, device)), job->host);
    }
    scannedHosts.emplace(job->host, std::move(info));
}

void Tremotecapdlg::ScanTimedOut()
{
    if (!scan)
        return;
    AbandonScan();
    const auto ms = scanTimeLimit.count();
    const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    ShowError(this, ScanErrorText("The capture server did not answer within " + limit + "."));
}

QString Tremotecapdlg::ScanErrorText(const std::string& reason)
{
    const QString text = "Can't get the remote NIC list !";
    if (reason.empty())
        return text;
    return text + '\n' + QString::fromLocal8Bit(reason.c_str());
}

void Tremotecapdlg::ScanCancelBtnClick() { AbandonScan(); }

void Tremotecapdlg::done(int result)
{
    AbandonScan();
    CaptureDialog::done(result);
}

void Tremotecapdlg::AbandonScan()
{
    if (!scan)
        return;
    {
        const std::lock_guard<std::mutex> hold(scan->lock);
        scan->dialog = nullptr;
    }
    scan.reset(); // the worker frees the credentials and any list when it returns
    if (scanTimer)
        scanTimer->stop();
    ShowScanning(false);
}

void Tremotecapdlg::ShowScanning(bool running)
{
    BitBtn1->setText(running ? QString::fromUtf8("Scanning\u2026") : QString("Scan "));
    BitBtn1->setEnabled(!running);
    ScanCancelBtn->setVisible(running);
    ScanCancelBtn->setEnabled(running);
    if (running)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void Tremotecapdlg::ListBoxAvailableDblClick() { MoveRow(ListViewAvailable, ListViewSelected); }

void Tremotecapdlg::ListBoxSelectedDblClick() { MoveRow(ListViewSelected, ListViewAvailable); }

void Tremotecapdlg::ListBoxAvailableClick(QTreeWidget* clicked) { ShowInformationOf(clicked); }

std::optional<std::vector<std::string>> Tremotecapdlg::InterfaceInformation(const QTreeWidgetItem& row)
{
    const QString host = RowHost(&row);
    const auto scanned = scannedHosts.find(host);
    if (scanned == scannedHosts.end())
        return std::nullopt;
    const std::string hostText = host.toStdString();
    const std::string caption = row.text(0).toStdString();
    const RemoteNICInfo& info = scanned->second;
    for (const pcap_if* nic = info.nics.get(); nic; nic = nic->next) {
        const std::string device = RemoteDeviceName(nic->name ? nic->name : "");
        if (RemoteSourceName(hostText, info.port, device) == caption)
            return AdapterInformationLines(*nic, nullptr);
    }
    return std::vector<std::string>{};
}

} // namespace AnalyzerProject
