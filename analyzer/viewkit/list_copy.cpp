#include "viewkit/list_copy.h"

#include <QAbstractItemView>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <vector>

namespace AnalyzerProject {

namespace {

const QHeaderView* HeaderOf(const QAbstractItemView* view)
{
    if (const auto* table = qobject_cast<const QTableView*>(view))
        return table->horizontalHeader();
    if (const auto* tree = qobject_cast<const QTreeView*>(view))
        return tree->header();
    return nullptr;
}

// Cell texts cannot hold the separators of the copied text.
QString Flat(QString text)
{
    for (QChar& c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace

QString ListSelectionText(const QAbstractItemView* view)
{
    const QAbstractItemModel* model = view ? view->model() : nullptr;
    const QItemSelectionModel* selection = view ? view->selectionModel() : nullptr;
    if (!model || !selection)
        return {};
    // Every row with a selected cell, read from the selection's ranges (a whole list
    // selected is one range, not a million indexes).
    std::vector<QModelIndex> rows;
    for (const QItemSelectionRange& range : selection->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(model->index(row, 0, range.parent()));
    if (rows.empty())
        return {};
    std::sort(rows.begin(), rows.end(), [view](const QModelIndex& a, const QModelIndex& b) {
        if (a.parent() == b.parent())
            return a.row() < b.row();
        return view->visualRect(a).top() < view->visualRect(b).top(); // shown order in a tree
    });
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

    // Columns as the header shows them.
    std::vector<int> columns;
    const QHeaderView* header = HeaderOf(view);
    const int count = model->columnCount();
    for (int visual = 0; visual < count; ++visual) {
        const int logical = header ? header->logicalIndex(visual) : visual;
        if (logical >= 0 && (!header || !header->isSectionHidden(logical)))
            columns.push_back(logical);
    }

    QString text;
    for (size_t i = 0; i < columns.size(); ++i)
        text += (i ? "\t" : "") + Flat(model->headerData(columns[i], Qt::Horizontal).toString());
    text += '\n';
    for (const QModelIndex& row : rows) {
        for (size_t i = 0; i < columns.size(); ++i)
            text += (i ? "\t" : "") + Flat(model->index(row.row(), columns[i], row.parent()).data().toString());
        text += '\n';
    }
    return text;
}

void InstallListCopy(QAbstractItemView* view)
{
    auto* copy = new QAction(view);
    copy->setObjectName("listCopyAction");
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(copy, &QAction::triggered, view, [view] {
        const QString text = ListSelectionText(view);
        if (!text.isEmpty())
            QGuiApplication::clipboard()->setText(text);
    });
    view->addAction(copy);
}

} // namespace AnalyzerProject
