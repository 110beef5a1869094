// The remote capture dialog: the operator scans capture servers (host, port, user name and
// password) for their interfaces, names the analysis and picks the interfaces to capture
// from. Rows are captioned with the source name a capture opens (see remote_source_name.h)
// and keep the host text they were scanned from.
//
// A scan runs on a worker thread of its own, so that a server that accepts the connection
// and then says nothing cannot hold the window: while it runs, the Scan button reads
// "Scanning…", a "Cancel" button beside it ends the wait, and the rest of the dialog stays
// usable. The whole exchange (connection, authentication, listing) has a time limit, after
// which the scan fails as a refused one does. The capture library cannot be interrupted in
// the middle of an exchange, so a worker the dialog stopped waiting for is left to return on
// its own: it shares only a RemoteScanJob with the dialog, keeps nothing for it, and frees
// the credentials and any list it was given when it ends (see rcapdlg.cpp).
#pragma once

#include <pcap/pcap.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "ui/capture_dialog.h"
#include "capture/quarvel_handles.h"

class QGroupBox;
class QTimer;

namespace AnalyzerProject {

struct RemoteScanJob;

inline constexpr int32_t kPasswordAuthentication = RPCAP_RMTAUTH_PWD;

// What the scan of one host left: the credentials it used and the interfaces it listed
// (both owned and released here), and the texts they were made from.
struct RemoteNICInfo {
    AuthRecord auth;
    DeviceList nics;
    std::string user;
    std::string password;
    std::string port; // decimal, as the scan reached the server

    // Empty user name and password: the server was scanned with null authentication.
    bool NullAuthentication() const { return user.empty() && password.empty(); }

    // A new credentials record with the same user name and password (null when none can be
    // made, and for null authentication), for a capture source that takes ownership of its
    // own copy.
    AuthRecord NewCredentials() const
    {
        if (NullAuthentication())
            return nullptr;
        pcap_rmtauth* copy = nullptr;
        if (QvrCreateAuthInfo(kPasswordAuthentication, user.c_str(), password.c_str(), &copy) != QVR_OK)
            return nullptr;
        return AuthRecord(copy);
    }
};

// Scanned hosts by their host text, exactly as typed.
using ScannedHostTable = std::map<QString, RemoteNICInfo>;

class Tremotecapdlg : public CaptureDialog {
    Q_OBJECT

public:
    explicit Tremotecapdlg(QWidget* parent = nullptr);
    ~Tremotecapdlg() override; // a scan still running is abandoned to its worker

    // How long a scan may take as a whole before it fails.
    static constexpr std::chrono::milliseconds kScanTimeLimit{10000};
    void SetScanTimeLimit(std::chrono::milliseconds limit) { scanTimeLimit = limit; }
    // True from Scan until its listing is shown, or it fails, is cancelled or runs out of time.
    bool Scanning() const { return scan != nullptr; }
    // Workers of this process that have not returned yet, including abandoned ones.
    static int RunningScanWorkers();

    // The host text of each selected row, in the order of SelectedCaptions().
    QStringList SelectedHosts() const { return SelectedHostTexts(); }
    const ScannedHostTable& ScannedHosts() const { return scannedHosts; }

    // Scans the host in the fields, once per host text, and offers its interfaces when the
    // worker reports back. An empty user name and password scan with null authentication.
    void BitBtn1Click();
    // The error of a scan that failed: the fixed text, and why on a second line.
    static QString ScanErrorText(const std::string& reason);
    // Stops waiting for the running scan; shows nothing.
    void ScanCancelBtnClick();
    // Move the highlighted available row to the selected list, and back.
    void ListBoxAvailableDblClick();
    void ListBoxSelectedDblClick();
    // A click in either list: the adapter information of its highlighted row.
    void ListBoxAvailableClick(QTreeWidget* clicked);

    // Closing the dialog abandons a running scan.
    void done(int result) override;

protected:
    std::optional<std::vector<std::string>> InterfaceInformation(const QTreeWidgetItem& row) override;

private:
    friend struct RemoteScanJob;

    QGroupBox* MakeServerGroup();
    // The worker of `job` has returned (queued to the UI thread).
    void ScanFinished(const std::shared_ptr<RemoteScanJob>& job);
    void ScanTimedOut();
    // Leaves the running scan to its worker, and puts the buttons back.
    void AbandonScan();
    void ShowScanning(bool running);

    QLineEdit* remotehost = nullptr;
    QLineEdit* remoteport = nullptr;
    QLineEdit* remoteusername = nullptr;
    QLineEdit* remotepassword = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* ScanCancelBtn = nullptr;
    QTimer* scanTimer = nullptr;
    std::chrono::milliseconds scanTimeLimit = kScanTimeLimit;
    std::shared_ptr<RemoteScanJob> scan; // the running scan, or null
    ScannedHostTable scannedHosts;
};

} // namespace AnalyzerProject
