#include "ui/jitterdlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace AnalyzerProject {

namespace {
constexpr const char* kCaption = "Jitter Buffer Length Configuration";
}

TForm5::TForm5(QWidget* parent) : QDialog(parent)
{
    setObjectName("Form5");
    setWindowTitle(kCaption);
    auto* layout = new QVBoxLayout(this);

    GroupBox1 = new QGroupBox(kCaption, this);
    GroupBox1->setObjectName("GroupBox1");
    auto* grid = new QGridLayout(GroupBox1);
    EditOriginal = new QLineEdit(GroupBox1);
    EditOriginal->setObjectName("EditOriginal");
    EditOriginal->setReadOnly(true);
    EditChangeTo = new QLineEdit(GroupBox1);
    EditChangeTo->setObjectName("EditChangeTo");
    grid->addWidget(new QLabel("Original : ", GroupBox1), 0, 0);
    grid->addWidget(EditOriginal, 0, 1);
    grid->addWidget(new QLabel("ms", GroupBox1), 0, 2);
    grid->addWidget(new QLabel("Change to : ", GroupBox1), 1, 0);
    grid->addWidget(EditChangeTo, 1, 1);
    grid->addWidget(new QLabel("ms", GroupBox1), 1, 2);
    layout->addWidget(GroupBox1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OKBtn = new QPushButton("OK", this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    EditChangeTo->setFocus();
}

void TForm5::SetOriginal(int32_t ms)
{
    original_ = ms;
    EditOriginal->setText(QString::number(ms));
}

int64_t TForm5::NewValueMs() const
{
    bool ok = false;
    const qlonglong value = EditChangeTo->text().trimmed().toLongLong(&ok, 10);
    return ok ? static_cast<int64_t>(value) : static_cast<int64_t>(original_);
}

} // namespace AnalyzerProject
