#pragma once
// Dialogs over the Workbench window. Docked tool panels (group "tools": at most
// one open, beside the tool rail, not blocking) and modal dialogs (stacked,
// blocking the rest of the window behind a scrim, keeping the focus). The ids
// of the open modal dialogs are kept in `state.ui.openDialogs`, oldest first.

#include "workbench/core/state.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QFrame;
class QWidget;

namespace zarev::wb {

enum class DialogKind { Modal, Docked };

class ModalStack : public QObject {
    Q_OBJECT

public:
    ModalStack(QWidget* root, State& state);
    ~ModalStack() override;

    // Registers `dialog` (a hidden child of the root, its id as objectName).
    // `cleanup` runs when it is closed by its close button, its closing
    // Cancel, or a press outside a docked panel.
    void addDialog(QWidget* dialog, DialogKind kind, std::function<void()> cleanup = {});

    // Where docked panels open: the tool rail's right edge + 20 and its top,
    // in root coordinates.
    void setDockAnchor(std::function<QPoint()> anchor) { dockAnchor_ = std::move(anchor); }

    void showModal(QWidget* dialog);
    void hideModal(QWidget* dialog);
    // Closing with clean-up, as the close button does.
    void closeDialog(QWidget* dialog);

    bool isAnyModalOpen() const { return !stack_.empty(); }
    QWidget* topModal() const { return stack_.empty() ? nullptr : stack_.back().data(); }
    bool isOpen(const QWidget* dialog) const;

    // Centres the modal dialogs and keeps docked panels at their place.
    void reposition();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QWidget* dialog;
        DialogKind kind;
        std::function<void()> cleanup;
    };
    const Entry* entryOf(const QWidget* dialog) const;
    void restack();
    void focusInitial(QWidget* dialog);
    void cycleFocus(bool forward);
    void closeDockedPanels();

    QWidget* root_;
    State& state_;
    QWidget* scrim_ = nullptr;
    std::vector<Entry> entries_;
    std::vector<QPointer<QWidget>> stack_;
    std::vector<QPointer<QWidget>> docked_;
    // The focus before each modal dialog opened, by dialog.
    std::vector<std::pair<QPointer<QWidget>, QPointer<QWidget>>> returnFocus_;
    std::function<QPoint()> dockAnchor_;
};

}  // namespace zarev::wb
