#include "ui/capture_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <quarvel.h>
#include <pcap/pcap.h>

#include "capture/analysis_registry.h"
#include "capture/hep/hep_listener.h"
#include "viewkit/message_box.h"

namespace AnalyzerProject {

namespace {

constexpr int kHostRole = Qt::UserRole;
constexpr int kPasswordRole = Qt::UserRole + 1; // a HEP listener's password

// Draws a line under every row, as the lists show grid lines.
class GridLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Mid));
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }
};

QTreeWidget* MakeInterfaceList(const QString& objectName, const QString& header, QWidget* parent)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(objectName);
    list->setColumnCount(1);
    list->setHeaderLabels({header});
    list->header()->setSectionsClickable(false);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setItemDelegate(new GridLineDelegate(list));
    list->setFixedSize(280, 180);
    return list;
}

QToolButton* MakeMoveButton(const QString& objectName, Qt::ArrowType arrow, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setArrowType(arrow);
    button->setFixedSize(28, 24);
    return button;
}

QTreeWidgetItem* HighlightedRow(const QTreeWidget* list)
{
    const QList<QTreeWidgetItem*> rows = list->selectedItems();
    return rows.isEmpty() ? nullptr : rows.front();
}

} // namespace

CaptureDialog::CaptureDialog(const QString& caption, const QString& availableHeader, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(caption);
    setModal(true);

    auto* nameLabel = new QLabel("Anaysis Name : ", this);
    EditnalysisName = new QLineEdit(this);
    EditnalysisName->setObjectName("EditnalysisName");
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(EditnalysisName, 1);

    ListViewAvailable = MakeInterfaceList("ListViewAvailable", availableHeader, this);
    ListViewSelected = MakeInterfaceList("ListViewSelected", "Selected Interface", this);
    SpeedButton1 = MakeMoveButton("SpeedButton1", Qt::RightArrow, this);
    SpeedButton2 = MakeMoveButton("SpeedButton2", Qt::LeftArrow, this);
    auto* moveButtons = new QVBoxLayout;
    moveButtons->addStretch();
    moveButtons->addWidget(SpeedButton1);
    moveButtons->addWidget(SpeedButton2);
    moveButtons->addStretch();
    auto* lists = new QHBoxLayout;
    lists->addWidget(ListViewAvailable);
    lists->addLayout(moveButtons);
    lists->addWidget(ListViewSelected);

    auto* memoLabel = new QLabel("Adapter Information", this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFixedHeight(130);

    OKBtn = new QPushButton("OK", this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    ButtonRealOK = new QPushButton("ROK", this);
    ButtonRealOK->setObjectName("ButtonRealOK");
    ButtonRealOK->setAutoDefault(false);
    ButtonRealOK->hide();
    auto* buttons = new QHBoxLayout;
    HepListenerBtn = new QPushButton("HEP listener...", this);
    HepListenerBtn->setObjectName("HepListenerBtn");
    HepListenerBtn->setAutoDefault(false);
    buttons->addWidget(HepListenerBtn);
    HepSenderBtn = new QPushButton("Send to HEP collector...", this);
    HepSenderBtn->setObjectName("HepSenderBtn");
    HepSenderBtn->setAutoDefault(false);
    buttons->addWidget(HepSenderBtn);
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    buttons->addWidget(ButtonRealOK);

    mainLayout = new QVBoxLayout(this);
    mainLayout->setSizeConstraint(QLayout::SetFixedSize);
    mainLayout->addLayout(nameRow);
    mainLayout->addLayout(lists);
    mainLayout->addWidget(memoLabel);
    mainLayout->addWidget(Memo1);
    mainLayout->addLayout(buttons);

    connect(OKBtn, &QPushButton::clicked, this, &CaptureDialog::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(ButtonRealOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(HepListenerBtn, &QPushButton::clicked, this, &CaptureDialog::HepListenerBtnClick);
    connect(HepSenderBtn, &QPushButton::clicked, this, &CaptureDialog::HepSenderBtnClick);
}

HepSenderDialog::HepSenderDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle("Send to HEP collector");
    setModal(true);
    Address = new QLineEdit("127.0.0.1", this);
    Address->setObjectName("HepSendAddress");
    Port = new QSpinBox(this);
    Port->setObjectName("HepSendPort");
    Port->setRange(1, 65535);
    Port->setValue(9060);
    Transport = new QComboBox(this);
    Transport->setObjectName("HepSendTransport");
    Transport->addItems({"UDP", "TCP"});
    AgentId = new QSpinBox(this);
    AgentId->setObjectName("HepSendAgent");
    AgentId->setRange(0, 0x7FFFFFFF);
    AgentId->setValue(2002);
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName("HepSendPassword");
    PasswordEdit->setEchoMode(QLineEdit::Password);
    Media = new QCheckBox("RTP and RTCP of announced streams too", this);
    Media->setObjectName("HepSendMedia");
    auto* form = new QFormLayout;
    form->addRow("Address :", Address);
    form->addRow("Port :", Port);
    form->addRow("Transport :", Transport);
    form->addRow("Agent ID :", AgentId);
    form->addRow("Password :", PasswordEdit);
    form->addRow(Media);
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] {
        if (!Options())
            ShowPlainError(this, " Please input the collector's IP address !");
        else
            accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::optional<HepSenderOptions> HepSenderDialog::Options() const
{
    HepListenerOptions where; // the address is checked as a HEP source name would be
    where.address = Address->text().trimmed().toStdString();
    where.port = static_cast<uint16_t>(Port->value());
    if (!ParseHepSourceName(HepSourceName(where), where))
        return std::nullopt;
    HepSenderOptions options;
    options.address = where.address;
    options.port = where.port;
    options.tcp = Transport->currentIndex() == 1;
    options.agentId = static_cast<uint32_t>(AgentId->value());
    options.password = PasswordEdit->text().toStdString();
    options.media = Media->isChecked();
    return options;
}

void CaptureDialog::HepSenderBtnClick()
{
    HepSenderDialog dialog(this);
    if ((runHepSenderDialog ? runHepSenderDialog(dialog) : dialog.exec()) == QDialog::Accepted)
        hepSending_ = dialog.Options();
    else
        hepSending_.reset();
}

HepListenerDialog::HepListenerDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle("HEP listener");
    setModal(true);
    Address = new QLineEdit("127.0.0.1", this);
    Address->setObjectName("HepAddress");
    Port = new QSpinBox(this);
    Port->setObjectName("HepPort");
    Port->setRange(1, 65535);
    Port->setValue(9060);
    Transport = new QComboBox(this);
    Transport->setObjectName("HepTransport");
    Transport->addItems({"UDP", "TCP"});
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName("HepPassword");
    PasswordEdit->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout;
    form->addRow("Address :", Address);
    form->addRow("Port :", Port);
    form->addRow("Transport :", Transport);
    form->addRow("Password :", PasswordEdit);
    OK = new QPushButton("OK", this);
    OK->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OK);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(OK, &QPushButton::clicked, this, [this] {
        if (SourceName().isEmpty())
            ShowPlainError(this, " Please input an IP address to listen on !");
        else
            accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString HepListenerDialog::SourceName() const
{
    HepListenerOptions options;
    options.address = Address->text().trimmed().toStdString();
    options.port = static_cast<uint16_t>(Port->value());
    options.tcp = Transport->currentIndex() == 1;
    const std::string name = HepSourceName(options);
    HepListenerOptions check;
    return ParseHepSourceName(name, check) ? QString::fromStdString(name) : QString();
}

QString HepListenerDialog::Password() const { return PasswordEdit->text(); }

bool CaptureDialog::AddHepListener(const QString& source, const QString& password)
{
    HepListenerOptions options;
    if (!ParseHepSourceName(source.toStdString(), options))
        return false;
    auto* row = new QTreeWidgetItem(QStringList{source});
    row->setData(0, kHostRole, QString());
    row->setData(0, kPasswordRole, password);
    ListViewSelected->addTopLevelItem(row);
    return true;
}

void CaptureDialog::HepListenerBtnClick()
{
    HepListenerDialog dialog(this);
    if ((runHepDialog ? runHepDialog(dialog) : dialog.exec()) == QDialog::Accepted)
        AddHepListener(dialog.SourceName(), dialog.Password());
}

pcap_rmtauth* CaptureDialog::NewSourceCredentials(const QString& caption) const
{
    for (int i = 0; i < ListViewSelected->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = ListViewSelected->topLevelItem(i);
        const QString password = row->data(0, kPasswordRole).toString();
        if (row->text(0) != caption || password.isEmpty() || !IsHepSourceName(caption.toStdString()))
            continue;
        pcap_rmtauth* auth = nullptr;
        const QByteArray bytes = password.toUtf8();
        if (QvrCreateAuthInfo(RPCAP_RMTAUTH_PWD, "", bytes.constData(), &auth) != QVR_OK)
            return nullptr;
        return auth;
    }
    return nullptr;
}

QString CaptureDialog::AnalysisName() const { return EditnalysisName->text(); }

void CaptureDialog::SetAnalysisName(const QString& name) { EditnalysisName->setText(name); }

QStringList CaptureDialog::SelectedCaptions() const
{
    QStringList captions;
    for (int i = 0; i < ListViewSelected->topLevelItemCount(); ++i)
        captions << ListViewSelected->topLevelItem(i)->text(0);
    return captions;
}

QStringList CaptureDialog::SelectedHostTexts() const
{
    QStringList hosts;
    for (int i = 0; i < ListViewSelected->topLevelItemCount(); ++i)
        hosts << RowHost(ListViewSelected->topLevelItem(i));
    return hosts;
}

void CaptureDialog::OKBtnClick()
{
    if (ListViewSelected->topLevelItemCount() == 0)
        ShowPlainError(this, " Please select interfaces to analyze !");
    else if (EditnalysisName->text().isEmpty())
        ShowPlainError(this, " Please input the name of analysis !");
    else if (IsAnalysisNameUsed(EditnalysisName->text().toStdString()))
        ShowPlainError(this, " The specified name exists !");
    else
        ButtonRealOK->click();
}

void CaptureDialog::AddAvailableRow(const QString& caption, const QString& host)
{
    auto* row = new QTreeWidgetItem(QStringList{caption});
    row->setData(0, kHostRole, host);
    ListViewAvailable->addTopLevelItem(row);
}

QString CaptureDialog::RowHost(const QTreeWidgetItem* row) { return row->data(0, kHostRole).toString(); }

void CaptureDialog::MoveRow(QTreeWidget* from, QTreeWidget* to)
{
    QTreeWidgetItem* row = HighlightedRow(from);
    if (!row)
        return;
    from->takeTopLevelItem(from->indexOfTopLevelItem(row));
    to->addTopLevelItem(row);
    Memo1->clear();
}

void CaptureDialog::ShowInformationOf(QTreeWidget* clicked)
{
    const QTreeWidgetItem* row = HighlightedRow(clicked);
    if (!row)
        return;
    HepListenerOptions hep;
    if (ParseHepSourceName(row->text(0).toStdString(), hep)) {
        Memo1->clear();
        Memo1->appendPlainText("HEP listener");
        Memo1->appendPlainText("Address: " + QString::fromStdString(hep.address));
        Memo1->appendPlainText("Port: " + QString::number(hep.port) + (hep.tcp ? " (TCP)" : " (UDP)"));
        Memo1->appendPlainText(row->data(0, kPasswordRole).toString().isEmpty() ? "No password" : "Password set");
        (clicked == ListViewAvailable ? ListViewSelected : ListViewAvailable)->clearSelection();
        return;
    }
    if (const std::optional<std::vector<std::string>> lines = InterfaceInformation(*row)) {
        Memo1->clear();
        for (const std::string& line : *lines)
            Memo1->appendPlainText(QString::fromStdString(line));
        Memo1->moveCursor(QTextCursor::Start);
        Memo1->ensureCursorVisible();
    }
    (clicked == ListViewAvailable ? ListViewSelected : ListViewAvailable)->clearSelection();
}

} // namespace AnalyzerProject
