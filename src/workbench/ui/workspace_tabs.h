#pragma once
// The workspace tab strip (`workspaceTabs`): the investigation's name chip,
// one tab per visible workspace and the "New workspace" button. Tabs switch on
// click, rename on double-click, reorder by dragging and move with the arrow
// keys; every operation goes to the callbacks, which run the workspace
// operations and draw the strip again.

#include "workbench/core/state.h"
#include "workbench/workspaces/workspace_session.h"

#include <QFrame>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;

namespace zarev::wb {

struct WorkspaceTabActions {
    std::function<void(WorkspaceId)> activate;  // a click or an arrow key on a tab that is not active
    std::function<void(WorkspaceId)> close;     // the tab's "×"
    std::function<void(WorkspaceId)> startRename;
    std::function<void(WorkspaceId, const std::string& text, bool canceled)> finishRename;
    // Moves `source` before or after `target`; true when it moved.
    std::function<bool(WorkspaceId source, WorkspaceId target, bool after)> move;
    std::function<void()> add;
};

class WorkspaceTabBar : public QFrame {
    Q_OBJECT

public:
    WorkspaceTabBar(WorkspaceTabActions actions, QWidget* parent = nullptr);

    // Draws the strip; `investigationName` fills the chip (hidden when empty).
    void render(const WorkspaceTabStrip& strip, const QString& investigationName);

    // The tab of workspace `id`, null when it is not drawn.
    QWidget* tabOf(WorkspaceId id) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Tab {
        WorkspaceId id = 0;
        QWidget* widget = nullptr;
        QLineEdit* rename = nullptr;
        QToolButton* close = nullptr;
    };
    QWidget* buildTab(const WorkspaceTab& tab, Tab& record);
    const Tab* tabAt(QObject* object) const;
    const Tab* tabUnder(const QPoint& stripPoint) const;
    void updateDrag(const QPoint& stripPoint);
    void endDrag(bool drop);
    void focusNeighbour(const Tab& from, int key);
    void finishRenameSoon(WorkspaceId id);

    WorkspaceTabActions actions_;
    QScrollArea* scroller_ = nullptr;
    QWidget* host_ = nullptr;  // the tabs and the "New workspace" button
    QHBoxLayout* row_ = nullptr;
    bool compact_ = false;
    bool dense_ = false;
    QLabel* chip_ = nullptr;
    QToolButton* add_ = nullptr;
    QFrame* dropMark_ = nullptr;
    std::vector<Tab> tabs_;
    std::optional<WorkspaceId> renaming_;

    // A press on a tab that may become a drag.
    struct Drag {
        WorkspaceId source = 0;
        QPoint start;
        bool active = false;
        std::optional<WorkspaceId> target;
        bool after = false;
    };
    std::optional<Drag> drag_;
};

}  // namespace zarev::wb
