#pragma once
// The recovery decision: shown when an opened investigation has recovery data
// from an earlier session. Recover, open the saved version in protected mode,
// or discard the recovery data after a confirmation. The dialogs are
// application-modal and cannot be dismissed: while the decision is open no
// other input reaches the Workbench.

#include "workbench/io/investigation_session.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace zarev::wb {

// A time in the analyst's locale: year, short month, two-digit day, hour,
// minute and second.
std::string formatRecoveryDate(std::int64_t ms);

class RecoveryDialog : public QDialog {
    Q_OBJECT

public:
    // `session` must outlive the dialog.
    explicit RecoveryDialog(InvestigationSession& session, QWidget* parent = nullptr);
    ~RecoveryDialog() override;

    QDialog* discardConfirmation() const { return confirm_; }

public slots:
    void reject() override;  // the decision cannot be dismissed

private:
    void sync();

    InvestigationSession& session_;
    std::size_t listener_ = 0;
    QLabel* title_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* canonicalTime_ = nullptr;
    QLabel* journalTime_ = nullptr;
    QLabel* context_ = nullptr;
    QPushButton* discard_ = nullptr;
    QPushButton* openSaved_ = nullptr;
    QPushButton* recover_ = nullptr;
    QDialog* confirm_ = nullptr;
    QPushButton* cancelDiscard_ = nullptr;
    QPushButton* confirmDiscard_ = nullptr;
};

}  // namespace zarev::wb
