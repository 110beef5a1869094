// The flowchart window: size, caption, scrolling, painting, hints, closing, saving.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "flowchart_fixtures.h"
#include "sip/flowchart/page/flowchart_window.h"
#include "sip/page/sip_view_state.h"
#include "tiny_filesystem.h"

using namespace AnalyzerProject;
using namespace flowtest;

namespace {

Dialogs Proxied()
{
    return Dialogs({Udp(Message("INVITE sip:bob@10.0.0.3 SIP/2.0", "w", {"10.0.0.2:5060", "10.0.0.1:5060"},
                                "1 INVITE"),
                        kHostB, kHostC),
                    Udp(Message("SIP/2.0 200 OK", "w", {"10.0.0.2:5060", "10.0.0.1:5060"}, "1 INVITE"), kHostC,
                        kHostB)});
}

void MoveMouse(QWidget* widget, QPoint at)
{
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

struct Window {
    QMdiArea area;
    TForm4* form;
    explicit Window(const SIP_Instance& dialog, SipViewState* registry, bool fromHeaders)
    {
        area.resize(1200, 900);
        form = new TForm4;
        area.addSubWindow(form);
        form->setWindowTitle("w");
        SetDialog(form, &dialog, registry, &area);
        if (fromHeaders)
            DrawFlowchartFromHeaders(form);
        else
            DrawFlowchart(form);
        area.show();
        form->show();
        QApplication::processEvents();
    }
    QImage Shot() const { return form->Canvas()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

} // namespace

TEST(FlowchartWindow, CaptionSizeAndBackground)
{
    TForm4 bare;
    EXPECT_EQ(bare.windowTitle(), "SIP flowchart");
    EXPECT_EQ(bare.size(), QSize(696, 480));

    Dialogs dialogs = Proxied();
    Window w(dialogs.Get("w"), nullptr, false);
    EXPECT_EQ(w.form->size(), QSize(696, 480));
    EXPECT_EQ(w.form->mdiArea(), &w.area);
    const QImage shot = w.Shot();
    EXPECT_TRUE(IsWhite(shot.pixel(5, 5)));
    EXPECT_TRUE(IsWhite(shot.pixel(shot.width() - 5, shot.height() - 5)));
    EXPECT_TRUE(Any(shot, QRect(489, 40, 3, 40), IsDark));
    EXPECT_TRUE(Any(shot, QRect(500, 59, 100, 3), IsBlue));
}

TEST(FlowchartWindow, ScrollsBothWaysAndShiftsTheDrawing)
{
    std::vector<Bytes> frames;
    for (int i = 0; i < 40; ++i)
        frames.push_back(Udp(Message("MESSAGE sip:x SIP/2.0", "s", {"10.0.0.1"}, std::to_string(i) + " MESSAGE"),
                             i % 2 ? kHostA : kHostB, i % 3 ? kHostC : kHostD));
    Dialogs dialogs(frames);
    Window w(dialogs.Get("s"), nullptr, false);
    TForm4& f = *w.form;
    const QSize view = f.Canvas()->viewport()->size();
    EXPECT_EQ(f.diagram.verticalRange, 40 * 40 + 60);
    EXPECT_EQ(f.Canvas()->verticalScrollBar()->maximum(), f.diagram.verticalRange - view.height());
    EXPECT_EQ(f.diagram.horizontalRange, 360 * 4 - 100);
    EXPECT_GE(f.Canvas()->horizontalScrollBar()->maximum(), 1570 + 100 - view.width());

    const QImage top = w.Shot();
    f.ScrollTo(120, 200);
    QApplication::processEvents();
    EXPECT_EQ(f.HorzScrollPos(), 120);
    EXPECT_EQ(f.VertScrollPos(), 200);
    const QImage scrolled = w.Shot();
    const QImage expected = Render(f.diagram, view, 120, 200);
    EXPECT_EQ(scrolled, expected);
    // The host names stood at the top; scrolled down, they are gone with the rest.
    EXPECT_TRUE(Any(top, QRect(450, 0, 80, 14), IsDark));
    EXPECT_NE(scrolled, top);
}

TEST(FlowchartWindow, HintOverTheLabelOnly)
{
    Dialogs dialogs = Proxied();
    Window w(dialogs.Get("w"), nullptr, false);
    TForm4& f = *w.form;
    QWidget* viewport = f.Canvas()->viewport();
    MoveMouse(viewport, QPoint(600, 40));
    QApplication::processEvents();
    ASSERT_TRUE(f.Hint().showHint);
    EXPECT_TRUE(f.Hint().hint.startsWith("INVITE sip:bob@10.0.0.3 SIP/2.0\r\n"));
    EXPECT_TRUE(f.HintToolTip().contains("Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1x<br>"));
    EXPECT_TRUE(f.HintToolTip().contains("&lt;sip:bob@example.com&gt;"));
    MoveMouse(viewport, QPoint(600, 60));
    QApplication::processEvents();
    EXPECT_FALSE(f.Hint().showHint);
    MoveMouse(viewport, QPoint(490, 40));
    QApplication::processEvents();
    EXPECT_FALSE(f.Hint().showHint);
    // Scrolled by 100 to the right, the label is found 100 nearer; where it was is the shaft
    // of nothing. (Two rows do not fill the window: it does not scroll down.)
    f.ScrollTo(100, 20);
    EXPECT_EQ(f.HorzScrollPos(), 100);
    EXPECT_EQ(f.VertScrollPos(), 0);
    f.FormMouseMove(500, 40);
    EXPECT_TRUE(f.Hint().showHint);
    f.FormMouseMove(800, 40);
    EXPECT_FALSE(f.Hint().showHint);
}

TEST(FlowchartWindow, ClosingUnregistersFromTheDialog)
{
    Dialogs dialogs = Proxied();
    SipViewState registry; // the SIP viewer's open windows
    QMdiArea area;
    auto* form = new TForm4;
    area.addSubWindow(form);
    form->setWindowTitle("w");
    SetDialog(form, &dialogs.Get("w"), &registry, &area);
    DrawFlowchart(form);
    registry.AddFlowchart("w", SipFlowchartKey(2, false), form);
    auto* other = new TForm4;
    area.addSubWindow(other);
    other->setWindowTitle("w");
    SetDialog(other, &dialogs.Get("w"), &registry, &area);
    DrawFlowchartFromHeaders(other);
    registry.AddFlowchart("w", SipFlowchartKey(2, true), other);
    ASSERT_EQ(registry.FlowchartsOf("w").size(), 2u);

    QPointer<TForm4> watch(form);
    form->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    ASSERT_EQ(registry.FlowchartsOf("w").size(), 1u);
    EXPECT_EQ(registry.FlowchartsOf("w").begin()->first, "2h");
    other->close();
    EXPECT_TRUE(registry.FlowchartsOf("w").empty());
}

TEST(FlowchartWindow, SaveAsFromTheMenuAndTheKey)
{
    Dialogs dialogs = Proxied();
    Window w(dialogs.Get("w"), nullptr, true);
    QTemporaryDir dir;
    QString chosen = dir.filePath("ladder");
    QString filter = "SVG drawing (*.svg)";
    w.form->chooseSaveFile = [&](QString* f) {
        *f = filter;
        return chosen;
    };
    EXPECT_EQ(w.form->popupMenu->actions().value(0), w.form->saveAsAction);
    EXPECT_EQ(w.form->saveAsAction->text(), "Save as...");
    w.form->saveAsAction->trigger();
    EXPECT_TRUE(QFileInfo(dir.filePath("ladder.svg")).size() > 0);

    chosen = dir.filePath("ladder.txt");
    w.form->Canvas()->viewport()->setFocus();
    w.form->activateWindow();
    QTest::keyClick(w.form->Canvas()->viewport(), Qt::Key_S, Qt::ControlModifier);
    QApplication::processEvents();
    QFile text(chosen);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly)) << "Ctrl+S saved nothing";
    EXPECT_EQ(text.readAll().count('\n'), 4); // two messages, two hops

    QStringList messages;
    w.form->showMessage = [&](const QString& t, const QString& caption) { messages << caption + ":" + t; };
    chosen = dir.filePath("no/such/folder/ladder.png");
    w.form->saveAsAction->trigger();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("ERROR:Cannot save the flowchart as ")) << messages[0].toStdString();
}

// "Save as..." onto a disk that fills up: the error box tells the system's reason, nothing is
// left in the folder, and a file that was under the name keeps what it had.
TEST(FlowchartWindow, SaveAsOnAFullDiskShowsTheReasonAndKeepsWhatWasThere)
{
    testsupport::TinyFilesystem disk(16);
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    std::vector<Bytes> frames;
    for (int i = 0; i < 600; ++i)
        frames.push_back(Udp(Message("MESSAGE sip:x SIP/2.0", "full", {"10.0.0.1"}, std::to_string(i) + " MESSAGE"),
                             i % 2 ? kHostA : kHostB, i % 3 ? kHostC : kHostD));
    Dialogs dialogs(frames);
    Window w(dialogs.Get("full"), nullptr, false);
    QString chosen;
    w.form->chooseSaveFile = [&](QString*) { return chosen; };
    QStringList messages;
    w.form->showMessage = [&](const QString& t, const QString& caption) { messages << caption + ":" + t; };

    for (const char* name : {"ladder.svg", "ladder.pdf", "ladder.png", "ladder.txt"}) {
        SCOPED_TRACE(name);
        messages.clear();
        chosen = QString::fromStdString(disk.Path(name));
        w.form->saveAsAction->trigger();
        EXPECT_EQ(messages, QStringList{"ERROR:Cannot save the flowchart as " + chosen + ": No space left on device"});
        EXPECT_TRUE(disk.Entries().isEmpty()) << disk.Entries().join(",").toStdString();
    }

    chosen = QString::fromStdString(disk.Path("kept.svg"));
    {
        QFile kept(chosen);
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("<svg/>");
    }
    messages.clear();
    w.form->saveAsAction->trigger();
    EXPECT_EQ(messages.size(), 1);
    QFile kept(chosen);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "<svg/>");
    EXPECT_EQ(disk.Entries(), QStringList{"kept.svg"});
}
