// Taking a flowchart along: the whole diagram (not only what a window shows) as a PNG
// image, an SVG drawing or a PDF document, painted by the items themselves, or as text with
// one line per arrow. Files are written beside their name and put in place only when every
// byte went out, so a failed save never leaves a partial file.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <optional>
#include <string>

#include "sip/flowchart/sipflowchart.h"

namespace AnalyzerProject {

enum class FlowchartFormat { Png, Svg, Pdf, Text };

// The format a file name asks for by its extension (.png, .svg, .pdf, .txt, any case).
std::optional<FlowchartFormat> FlowchartFormatOf(const QString& fileName);

// One line per arrow, in drawing order, each ending in a line feed: NO., capture time
// ("%H:%M:%S.uuuuuu", local time), from host, to host and the label lines joined by " | ",
// separated by tabs. A hop arrow carries the NO. and time of its message.
QString FlowchartText(const CFlowchartDiagram& diagram);

// Writes the whole diagram to `fileName`: to a new file beside it, every write checked, synced
// to the disk and renamed over the name. False with `error` set when it could not be written
// (the system's reason, such as "No space left on device", or why the diagram cannot take
// that form); then nothing new is left in the folder and a file that was under the name
// stays as it was.
bool SaveFlowchart(const CFlowchartDiagram& diagram, const QString& fileName, FlowchartFormat format,
                   const QString& title, QString* error);

// Writes `bytes` as the file `fileName` the same checked way (new file beside it, synced,
// renamed); false with `error` set, and nothing new left, when it could not be written.
bool SaveTextBeside(const QString& fileName, const QByteArray& bytes, QString* error);

// PDF pages are at most this many pixels (96 per inch) tall: 200 inches, what PDF readers
// accept. A taller diagram continues on further pages.
constexpr int kPdfPageHeightLimit = 19200;

// The most memory the picture of a PNG export may take (4 bytes a pixel): a taller ladder
// is refused with a hint to save it as SVG, PDF or text.
constexpr qint64 kPngBytesLimit = qint64(256) << 20;

// "analyzer --flowchart" once the capture is analysed: saves the flowchart of the dialog of
// the Call-ID text (drawn from headers when asked). Answers the exit code: 0, or 1 with one
// line on `err` when the Call-ID is not a dialog of `capture` or the file cannot be written.
// Needs a QGuiApplication.
int ExportDialogFlowchart(const SipViewerLogic& sipViewer, const std::string& capture, const std::string& callId,
                          const QString& output, bool fromHeaders, std::FILE* err);

} // namespace AnalyzerProject
