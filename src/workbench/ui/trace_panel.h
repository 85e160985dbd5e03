#pragma once
// The "Trace" panel (`traceModal`), a docked tool panel: the "From" and "To"
// fields, the path limit, Clear Trace and Trace, and the ranked results,
// each of which highlights its path on the graph.

#include "workbench/core/state.h"

#include <QFrame>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;
class QVBoxLayout;

namespace zarev::wb {

struct TracePanelActions {
    // Commits the changed setting and draws a frame.
    std::function<void()> commit;
    // Rebuilds the graph keeping the layout, without an undo step.
    std::function<void()> rebuild;
    std::function<void()> requestRender;
    // The close button.
    std::function<void()> close;
};

class TracePanel : public QFrame {
    Q_OBJECT

public:
    TracePanel(State& state, TracePanelActions actions, QWidget* parent = nullptr);

    std::string fromText() const;
    std::string toText() const;

    // Opening: the limit controls refreshed, the results hidden, the focus in
    // "From" when it is empty, else in "To".
    void prepareToOpen();
    // `performTrace`.
    void runTrace();
    // `clearTracePath` with the fields emptied.
    void clearTrace();
    // `refreshTraceResultsList`.
    void refreshResults();
    void syncLimitControls();

private:
    void applyLimitField();

    State& state_;
    TracePanelActions actions_;
    QLineEdit* from_ = nullptr;
    QLineEdit* to_ = nullptr;
    QToolButton* optionsSummary_ = nullptr;
    QWidget* options_ = nullptr;
    QSpinBox* limit_ = nullptr;
    QWidget* results_ = nullptr;
    QLabel* resultsTitle_ = nullptr;
    QWidget* resultsList_ = nullptr;
    QVBoxLayout* resultsColumn_ = nullptr;
    bool syncing_ = false;
};

}  // namespace zarev::wb
