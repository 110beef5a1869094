#include "sip/flowchart/flowchart_export.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgGenerator>

#include <cerrno>
#include <cstring>

#include "platform/save_beside.h"
#include "pages/sdp_endpoints.h"

namespace AnalyzerProject {

namespace {

constexpr int kDotsPerMeter96 = 3780; // 96 dots per inch

// Text widths as a device of 96 dots per inch lays them out.
int MeasuredTextWidth(const QFont& font, const QString& text)
{
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setDotsPerMeterX(kDotsPerMeter96);
        image.setDotsPerMeterY(kDotsPerMeter96);
        return image;
    }();
    return QFontMetrics(font, &device).horizontalAdvance(text) + 2;
}

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Runs `write` on a device over a new file beside `fileName`; the file takes the name only
// when every write, the sync to the disk, the close and the rename went well. On failure
// `error` is the system's reason, or the writer's own when the system had none.
template <typename Write>
bool WriteBeside(const QString& fileName, QString* error, Write write)
{
    error->clear();
    SaveBeside beside(QFile::encodeName(fileName).toStdString());
    BesideDevice device(beside);
    const bool written = device.Error() == 0 && write(device, error);
    if (!device.Finish()) {
        *error = SystemError(device.Error());
        return false;
    }
    if (!written) {
        if (error->isEmpty())
            *error = "the file could not be written";
        return false;
    }
    if (!beside.Commit()) {
        *error = SystemError(beside.Error());
        return false;
    }
    return true;
}

QString TooLargeForAnImage(const QSize& size)
{
    return QString("the diagram (%1 by %2 pixels) is too large for an image; save it as SVG, PDF or text")
        .arg(size.width())
        .arg(size.height());
}

void PaintWhole(QPainter& painter, const CFlowchartDiagram& d, int top, const QSize& size)
{
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    d.Paint(&painter, 0, top, size);
}

} // namespace

std::optional<FlowchartFormat> FlowchartFormatOf(const QString& fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == "png")
        return FlowchartFormat::Png;
    if (suffix == "svg")
        return FlowchartFormat::Svg;
    if (suffix == "pdf")
        return FlowchartFormat::Pdf;
    if (suffix == "txt")
        return FlowchartFormat::Text;
    return std::nullopt;
}

QString FlowchartText(const CFlowchartDiagram& d)
{
    QString text;
    for (const auto& graph : d.graphs) {
        const auto* arrow = dynamic_cast<const CStringArrowGraph*>(graph.get());
        if (!arrow || arrow->message < 0 || static_cast<size_t>(arrow->message) >= d.packets.size())
            continue;
        const SIP_Packet& m = d.packets[static_cast<size_t>(arrow->message)];
        char time[32];
        std::snprintf(time, sizeof time, "%s.%06u", SipTimeOfDay(*m.packet).c_str(),
                      static_cast<unsigned>(m.packet->ts_usec));
        text += QString::number(m.number) + '\t' + QLatin1String(time) + '\t' + QString::fromStdString(arrow->from) +
                '\t' + QString::fromStdString(arrow->to) + '\t' + arrow->labelLines.join(" | ") + '\n';
    }
    return text;
}

bool SaveFlowchart(const CFlowchartDiagram& d, const QString& fileName, FlowchartFormat format, const QString& title,
                   QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    const QSize size = d.WholeSize(MeasuredTextWidth);
    switch (format) {
    case FlowchartFormat::Text:
        return WriteBeside(fileName, error, [&](QIODevice& file, QString*) {
            const QByteArray bytes = FlowchartText(d).toUtf8();
            return file.write(bytes) == bytes.size();
        });
    case FlowchartFormat::Png:
        // Refused before any memory is taken or any file made.
        if (static_cast<qint64>(size.width()) * size.height() * 4 > kPngBytesLimit) {
            *error = TooLargeForAnImage(size);
            return false;
        }
        return WriteBeside(fileName, error, [&](QIODevice& file, QString* why) {
            QImage image(size, QImage::Format_RGB32);
            if (image.isNull()) {
                *why = TooLargeForAnImage(size);
                return false;
            }
            image.setDotsPerMeterX(kDotsPerMeter96);
            image.setDotsPerMeterY(kDotsPerMeter96);
            {
                QPainter painter(&image);
                PaintWhole(painter, d, 0, size);
            }
            // Encoded in memory (a small part of the picture's size), then written: a write
            // that fails is the device's to tell, not the encoder's.
            QByteArray png;
            QBuffer buffer(&png);
            if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
                *why = "the image could not be encoded";
                return false;
            }
            image = QImage();
            return file.write(png) == png.size();
        });
    case FlowchartFormat::Svg:
        return WriteBeside(fileName, error, [&](QIODevice& file, QString* why) {
            QSvgGenerator svg;
            svg.setOutputDevice(&file);
            svg.setSize(size);
            svg.setViewBox(QRect(QPoint(0, 0), size));
            svg.setResolution(96);
            svg.setTitle(title);
            QPainter painter;
            if (!painter.begin(&svg)) {
                *why = "cannot start the drawing";
                return false;
            }
            PaintWhole(painter, d, 0, size);
            return painter.end(); // the drawing goes out here; the device knows whether it did
        });
    case FlowchartFormat::Pdf:
        return WriteBeside(fileName, error, [&](QIODevice& file, QString* why) {
            const int pageHeight = std::min(size.height(), kPdfPageHeightLimit);
            const QSize page(size.width(), pageHeight);
            QPdfWriter pdf(&file);
            pdf.setResolution(96);
            pdf.setTitle(title);
            pdf.setCreator("Corvane Analyzer");
            pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
            pdf.setPageSize(QPageSize(QSizeF(page.width() * 72.0 / 96.0, page.height() * 72.0 / 96.0),
                                      QPageSize::Point, QString(), QPageSize::ExactMatch));
            QPainter painter;
            if (!painter.begin(&pdf)) {
                *why = "cannot start the document";
                return false;
            }
            for (int top = 0; top < size.height(); top += pageHeight) {
                if (top > 0)
                    pdf.newPage();
                PaintWhole(painter, d, top, page);
            }
            return painter.end();
        });
    }
    return false;
}

bool SaveTextBeside(const QString& fileName, const QByteArray& bytes, QString* error)
{
    QString ignored;
    return WriteBeside(fileName, error ? error : &ignored,
                       [&](QIODevice& file, QString*) { return file.write(bytes) == bytes.size(); });
}

int ExportDialogFlowchart(const SipViewerLogic& sipViewer, const std::string& capture, const std::string& callId,
                          const QString& output, bool fromHeaders, std::FILE* err)
{
    const SIP_Instance* dialog = sipViewer.FindDialog(callId);
    if (!dialog) {
        std::fprintf(err, "analyzer: no SIP dialog with the Call-ID \"%s\" in %s\n", callId.c_str(),
                     capture.c_str());
        return 1;
    }
    const std::optional<FlowchartFormat> format = FlowchartFormatOf(output);
    if (!format) {
        std::fprintf(err, "analyzer: the flowchart file must end in .png, .svg, .pdf or .txt: %s\n",
                     qPrintable(output));
        return 1;
    }
    CFlowchartDiagram diagram;
    SetDialog(diagram, *dialog);
    if (fromHeaders)
        DrawFlowchartFromHeaders(diagram);
    else
        DrawFlowchart(diagram);
    QString error;
    if (!SaveFlowchart(diagram, output, *format, QString::fromStdString(callId), &error)) {
        std::fprintf(err, "analyzer: cannot write %s: %s\n", qPrintable(output), qPrintable(error));
        return 1;
    }
    return 0;
}

} // namespace AnalyzerProject
