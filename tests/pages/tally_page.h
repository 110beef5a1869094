// A page that exists only in the tests: it counts the delivered packets that carry UDP and
// shows the count in a label. It is a folder's worth of page (logic, view, module) that
// joins an analysis by one line in a pages table, and nothing else.
#pragma once

#include <QLabel>

#include <cstdio>
#include <memory>

#include "pages/page_module.h"
#include "viewkit/page_host.h"

namespace tallypage {

using namespace AnalyzerProject;

class TallyLogic : public PageLogic {
public:
    const char* Title() const override { return "Tally"; }
    void WriteReport(std::FILE* out) const override { std::fprintf(out, "udp\t%llu\n", udp); }
    unsigned long long udp = 0;

protected:
    void AddPacket(const QvrPacket& packet) override
    {
        for (const HeaderNode* node = packet.head; node; node = node->next)
            if (node->kind == HN_UDP) {
                ++udp;
                return;
            }
    }
    void Clear() override { udp = 0; }
};

class TallyView : public QLabel, public PageObserver {
public:
    TallyView(TallyLogic& logic, QWidget* parent) : QLabel(parent), logic_(logic) { logic_.SetObserver(this); }
    ~TallyView() override { logic_.SetObserver(nullptr); }
    void PageChanged() override { setText(QString::number(logic_.udp)); }
    void PageAboutToClear() override {}
    void PageCleared() override { setText("0"); }

private:
    TallyLogic& logic_;
};

inline std::unique_ptr<PageLogic> MakeTallyLogic(AnalysisContext&) { return std::make_unique<TallyLogic>(); }
inline QWidget* MakeTallyView(PageLogic& logic, AnalysisContext&, PageHost&, QWidget* parent)
{
    return new TallyView(static_cast<TallyLogic&>(logic), parent);
}

inline constexpr PageModule kTallyModule{
    .title = "Tally", .objectName = "Tally", .makeLogic = &MakeTallyLogic, .makeView = &MakeTallyView};

} // namespace tallypage
