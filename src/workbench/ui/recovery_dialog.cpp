/*
 * Builds the recovery decision as two dialogs: the decision itself and, as its child, the discard
 * confirmation. The widgets hold no state of their own. Each button only forwards to the session,
 * and the session's change listener calls sync, which reads the session's recovery model and
 * redraws or hides both dialogs. The constructor registers that listener and runs a first sync, so
 * the dialog can appear as soon as it is built. The destructor unregisters the listener.
 */
#include "workbench/ui/recovery_dialog.h"

#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace zarev::wb {

namespace {

// Session texts arrive as std::string; fromStdString reads them as UTF-8.
QString qt(const std::string& text) { return QString::fromStdString(text); }

// A confirmation that, like the decision itself, only its buttons close.
class ConfirmDialog : public QDialog {
public:
    using QDialog::QDialog;
    // Escape and a window close both go through reject(). An empty override leaves the
    // confirmation open, so only Cancel or Discard, through the session, can end it.
    void reject() override {}
};

// Every text of the dialog comes from here: named so it can be found and styled, wrapped so long
// texts grow downwards. The caller places it in a layout.
QLabel* label(const char* objectName, QWidget* parent) {
    auto* text = new QLabel(parent);
    text->setObjectName(QString::fromLatin1(objectName));
    text->setWordWrap(true);
    return text;
}

}  // namespace

// The date part is a fixed pattern, with month names in the locale's language. Only the time part
// follows the locale. The instant is shown in local time.
std::string formatRecoveryDate(std::int64_t ms) {
    const QLocale locale;
    QString time = locale.timeFormat(QLocale::LongFormat);
    // In Qt format strings "t" is the time zone, so the zone is dropped. Removing it can leave two
    // spaces, or a trailing one, where it stood. For example "h:mm:ss AP t" becomes "h:mm:ss AP ",
    // which trimmed() cleans, giving "MMM dd, yyyy, h:mm:ss AP".
    time.remove(QLatin1Char('t')).replace(QStringLiteral("  "), QStringLiteral(" "));
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    return locale.toString(moment, QStringLiteral("MMM dd, yyyy, ") + time.trimmed()).toStdString();
}

RecoveryDialog::RecoveryDialog(InvestigationSession& session, QWidget* parent) : QDialog(parent), session_(session) {
    setObjectName(QStringLiteral("investigationRecoveryModal"));
    // Together with the empty reject(), application modality and no close button keep all other
    // input out until the session removes the model.
    setWindowModality(Qt::ApplicationModal);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    title_ = label("investigationRecoveryTitle", this);
    QFont titleFont = title_->font();
    titleFont.setBold(true);
    title_->setFont(titleFont);
    summary_ = label("investigationRecoverySummary", this);
    layout->addWidget(title_);
    layout->addWidget(summary_);

    auto* facts = new QFormLayout();
    name_ = label("investigationRecoveryName", this);
    canonicalTime_ = label("investigationRecoveryCanonicalTime", this);
    journalTime_ = label("investigationRecoveryJournalTime", this);
    facts->addRow(QStringLiteral("Investigation"), name_);
    facts->addRow(QStringLiteral("Saved version"), canonicalTime_);
    facts->addRow(QStringLiteral("Recovery data"), journalTime_);
    layout->addLayout(facts);
    context_ = label("investigationRecoveryContext", this);
    layout->addWidget(context_);

    auto* buttons = new QHBoxLayout();
    discard_ = new QPushButton(QStringLiteral("Discard recovery data"), this);
    discard_->setObjectName(QStringLiteral("discardInvestigationRecoveryBtn"));
    openSaved_ = new QPushButton(QStringLiteral("Open saved version"), this);
    openSaved_->setObjectName(QStringLiteral("openSavedInvestigationBtn"));
    // Has no caption yet; sync sets it from the model's recoverCaption. As the default button it
    // answers Enter.
    recover_ = new QPushButton(this);
    recover_->setObjectName(QStringLiteral("recoverInvestigationBtn"));
    recover_->setDefault(true);
    buttons->addWidget(discard_);
    buttons->addStretch(1);
    buttons->addWidget(openSaved_);
    buttons->addWidget(recover_);
    layout->addLayout(buttons);

    // Parented to the decision, so it is destroyed with it. Only sync shows or hides it.
    confirm_ = new ConfirmDialog(this);
    confirm_->setObjectName(QStringLiteral("discardInvestigationRecoveryModal"));
    confirm_->setWindowModality(Qt::ApplicationModal);
    confirm_->setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* confirmLayout = new QVBoxLayout(confirm_);
    auto* question = new QLabel(QStringLiteral("Discard the recovery data? The unsaved changes it holds will be lost."),
                                confirm_);
    question->setWordWrap(true);
    confirmLayout->addWidget(question);
    auto* confirmButtons = new QHBoxLayout();
    cancelDiscard_ = new QPushButton(QStringLiteral("Cancel"), confirm_);
    cancelDiscard_->setObjectName(QStringLiteral("cancelDiscardInvestigationRecoveryBtn"));
    confirmDiscard_ = new QPushButton(QStringLiteral("Discard"), confirm_);
    confirmDiscard_->setObjectName(QStringLiteral("confirmDiscardInvestigationRecoveryBtn"));
    confirmButtons->addStretch(1);
    confirmButtons->addWidget(cancelDiscard_);
    confirmButtons->addWidget(confirmDiscard_);
    confirmLayout->addLayout(confirmButtons);

    // No handler hides anything itself. A session change reaches sync through the listener, and
    // sync shows or hides the dialogs from the session's state.
    connect(recover_, &QPushButton::clicked, this, [this] { session_.recoverInvestigation(); });
    connect(openSaved_, &QPushButton::clicked, this, [this] { session_.openSavedInvestigationVersion(); });
    connect(discard_, &QPushButton::clicked, this, [this] { session_.requestDiscardInvestigationRecovery(); });
    connect(cancelDiscard_, &QPushButton::clicked, this, [this] { session_.cancelDiscardInvestigationRecovery(); });
    connect(confirmDiscard_, &QPushButton::clicked, this, [this] { session_.confirmDiscardInvestigationRecovery(); });

    // The session reports other UI changes too; only RecoveryDialog changes concern this dialog.
    listener_ = session_.addListener([this](InvestigationUiChange change) {
        if (change == InvestigationUiChange::RecoveryDialog) sync();
    });
    sync();
}

// Without this the session would go on calling sync on a destroyed dialog.
RecoveryDialog::~RecoveryDialog() { session_.removeListener(listener_); }

void RecoveryDialog::reject() {}

// The model's presence decides visibility. With no model, both dialogs hide, the confirmation
// included, so it cannot outlive the decision.
void RecoveryDialog::sync() {
    const auto& model = session_.recoveryDialog();
    if (!model) {
        confirm_->hide();
        hide();
        return;
    }
    title_->setText(qt(model->title));
    summary_->setText(qt(model->summary));
    name_->setText(qt(model->name));
    canonicalTime_->setText(qt(describeRecoveryTime(model->canonicalTime, formatRecoveryDate)));
    journalTime_->setText(qt(describeRecoveryTime(model->journalTime, formatRecoveryDate)));
    context_->setText(qt(model->context));
    openSaved_->setVisible(model->showOpenSaved);
    recover_->setText(qt(model->recoverCaption));
    // Showing only when hidden means repeated syncs just update the texts.
    if (!isVisible()) show();
    // While a discard runs, both confirmation buttons are off, so a second confirm or a cancel
    // cannot be clicked mid-discard.
    confirmDiscard_->setEnabled(!session_.discardRunning());
    cancelDiscard_->setEnabled(!session_.discardRunning());
    confirm_->setVisible(session_.discardConfirmationVisible());
}

}  // namespace zarev::wb
