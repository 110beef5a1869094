// "Jitter Buffer Length Configuration": the jitter buffer length now ("Original : ", read
// only) and the one to change to, both in milliseconds. The caller applies the new value
// after OK and analyses the stored packets again.
#pragma once

#include <QDialog>

#include <cstdint>

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace AnalyzerProject {

// TForm5: the jitter buffer dialog.
class TForm5 : public QDialog {
    Q_OBJECT
public:
    explicit TForm5(QWidget* parent = nullptr);

    // The length shown under "Original : ", in milliseconds.
    void SetOriginal(int32_t ms);
    int32_t Original() const { return original_; }

    // The "Change to : " text read as a decimal integer, or the original length when it is
    // not one.
    int64_t NewValueMs() const;

    QGroupBox* GroupBox1;
    QLineEdit* EditOriginal; // read-only
    QLineEdit* EditChangeTo;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

private:
    int32_t original_ = 0;
};

} // namespace AnalyzerProject
