// What the local and the remote capture dialogs share: the analysis name, the list of
// available interfaces and the list of selected ones with the buttons that move rows
// between them, the adapter information box, and OK, which refuses until a selection and an
// unused name are given. Each row keeps its caption and the host it was scanned from (empty
// for local interfaces).
#pragma once

#include <QDialog>
#include <QStringList>

#include <cstdint>

#include "capture/hep/hep_sender.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

struct pcap_rmtauth;

namespace AnalyzerProject {

// What a HEP listener source is made of: the address it binds (loopback by default), the
// port, UDP or TCP, and the password its packets must carry (empty for none).
class HepListenerDialog : public QDialog {
    Q_OBJECT

public:
    explicit HepListenerDialog(QWidget* parent);
    // "hep://ADDRESS:PORT" or "hep+tcp://ADDRESS:PORT"; empty while the address is not an
    // IP address.
    QString SourceName() const;
    QString Password() const;

    QLineEdit* Address = nullptr;
    QSpinBox* Port = nullptr;
    QComboBox* Transport = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QPushButton* OK = nullptr;
};

// Where a capture's SIP (and with its switch the announced RTP and RTCP) is sent as HEP3:
// the collector's address and port, UDP or TCP, the agent ID and the password.
class HepSenderDialog : public QDialog {
    Q_OBJECT

public:
    explicit HepSenderDialog(QWidget* parent);
    // The options, or nothing while the address is not an IP address.
    std::optional<HepSenderOptions> Options() const;

    QLineEdit* Address = nullptr;
    QSpinBox* Port = nullptr;
    QComboBox* Transport = nullptr;
    QSpinBox* AgentId = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QCheckBox* Media = nullptr;
};

class CaptureDialog : public QDialog {
    Q_OBJECT

public:
    QString AnalysisName() const;
    void SetAnalysisName(const QString& name);
    // The captions of the selected list, top to bottom.
    QStringList SelectedCaptions() const;

    // Accepts the dialog when interfaces are selected and the name is set and unused.
    void OKBtnClick();

    // Adds a HEP listener source to the selected list (see HepListenerDialog); false when
    // `source` is not one.
    bool AddHepListener(const QString& source, const QString& password);
    // "HEP listener...": asks for a listener's address, port, transport and password and
    // adds it. Tests replace how the small dialog runs.
    void HepListenerBtnClick();
    std::function<int(HepListenerDialog&)> runHepDialog;
    // A credentials record holding the password of the selected HEP listener `caption`
    // (the session reads it from there), owned by the caller; null for other sources or
    // without a password.
    pcap_rmtauth* NewSourceCredentials(const QString& caption) const;

    // "Send to HEP collector...": where the capture is sent as HEP3, or nothing (the
    // default, and after the small dialog is cancelled).
    void HepSenderBtnClick();
    std::function<int(HepSenderDialog&)> runHepSenderDialog;
    const HepSenderOptions* HepSending() const { return hepSending_ ? &*hepSending_ : nullptr; }

protected:
    CaptureDialog(const QString& caption, const QString& availableHeader, QWidget* parent);

    // Appends a row to the available list.
    void AddAvailableRow(const QString& caption, const QString& host);
    static QString RowHost(const QTreeWidgetItem* row);
    QStringList SelectedHostTexts() const;

    // Moves the highlighted row of `from` to the end of `to`.
    void MoveRow(QTreeWidget* from, QTreeWidget* to);
    // Shows the information of the highlighted row of `clicked`, and takes the highlight off
    // the other list.
    void ShowInformationOf(QTreeWidget* clicked);
    // The information lines of the interface of `row`, or nothing when the interfaces
    // cannot be listed.
    virtual std::optional<std::vector<std::string>> InterfaceInformation(const QTreeWidgetItem& row) = 0;

    QVBoxLayout* mainLayout = nullptr;
    QLineEdit* EditnalysisName = nullptr;
    QTreeWidget* ListViewAvailable = nullptr;
    QTreeWidget* ListViewSelected = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* ButtonRealOK = nullptr;
    QPushButton* HepListenerBtn = nullptr;
    QPushButton* HepSenderBtn = nullptr;

private:
    std::optional<HepSenderOptions> hepSending_;
};

} // namespace AnalyzerProject
