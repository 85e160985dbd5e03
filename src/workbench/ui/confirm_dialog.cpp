/*
 * Builds confirmation dialogs from a fixed table of specs. Each ConfirmDialog is a styled frame
 * whose child widgets get object names derived from the spec id; its buttons only emit
 * closeRequested or confirmed, and showing or hiding the frame is left to its owner. The message
 * label holds rich text that setMessage builds from escaped plain parts, resetMessage restores the
 * spec's default text, and messageText turns the label back into plain text.
 */
#include "workbench/ui/confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace zarev::wb {

// Built once on first call; the returned reference stays valid for the program's life. Entries
// that leave out the last two fields get a danger-styled confirm button that takes initial focus.
const std::vector<ConfirmDialogSpec>& confirmDialogSpecs() {
    static const std::vector<ConfirmDialogSpec> specs{
        {"deleteNodeModal", "Delete Node", "This will remove the selected node from this project view.", "Delete"},
        {"deleteEdgeModal", "Remove Transaction Flow",
         "This will remove the selected transaction flow from this project view.", "Delete"},
        {"deleteTransactionModal", "Remove Transaction", "This will remove the selected transaction from this graph.",
         "Remove"},
        {"clearWorkspaceModal", "Clear Workspace",
         "This will remove all nodes and transactions from this workspace view.", "Clear Workspace"},
        {"closeWorkspaceModal", "Close Workspace", "Save and close this workspace.", "Save & Close", true, false},
        {"deleteWorkspaceModal", "Delete Workspace", "Delete this workspace from the workspace list?", "Delete", true},
        {"duplicateLabelModal", "Duplicate Label", "This label already exists. Overwrite it?", "Overwrite", false,
         false},
        {"clearLabelsModal", "Remove Labels", "This will remove all labels in this category.", "Remove"},
    };
    return specs;
}

ConfirmDialog::ConfirmDialog(const ConfirmDialogSpec& spec, QWidget* parent)
    : QFrame(parent), defaultText_(QString::fromUtf8(spec.defaultText)) {
    // The id is read as Latin-1, unlike the UTF-8 title and texts.
    const QString id = QLatin1String(spec.id);
    setObjectName(id);
    // Lets a style sheet paint this frame's background.
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(QString::fromUtf8(spec.title));
    setFixedWidth(420);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 16, 18);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QString::fromUtf8(spec.title), this);
    title->setProperty("role", QStringLiteral("dialogTitle"));
    header->addWidget(title, 1);
    auto* close = new QToolButton(this);
    // Child names are the id plus a suffix, such as "deleteNodeModalConfirm", so each dialog's
    // widgets can be found by name.
    close->setObjectName(id + QStringLiteral("Close"));
    close->setProperty("role", QStringLiteral("dialogClose"));
    close->setText(QStringLiteral("×"));
    close->setToolTip(QStringLiteral("Close"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setFixedSize(26, 26);
    header->addWidget(close);
    column->addLayout(header);

    message_ = new QLabel(this);
    message_->setObjectName(id + QStringLiteral("Message"));
    message_->setProperty("role", QStringLiteral("dialogText"));
    message_->setWordWrap(true);
    // Rich text so the bold tag from setMessage renders; setMessage escapes everything else.
    message_->setTextFormat(Qt::RichText);
    column->addWidget(message_);
    // Needs message_ to exist, hence after its creation.
    resetMessage();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(id + QStringLiteral("Cancel"));
    // These dynamic properties only mark the buttons; what they do depends on style sheets or code
    // that reads them.
    cancel_->setProperty("closesDialog", true);
    confirm_ = new QPushButton(QString::fromUtf8(spec.confirmCaption), this);
    confirm_->setObjectName(id + QStringLiteral("Confirm"));
    confirm_->setProperty(spec.danger ? "danger" : "primary", true);
    (spec.cancelTakesInitialFocus ? cancel_ : confirm_)->setProperty("initialFocus", true);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);

    // The close button and Cancel both map to closeRequested; the frame does not hide itself.
    connect(close, &QToolButton::clicked, this, &ConfirmDialog::closeRequested);
    connect(cancel_, &QPushButton::clicked, this, &ConfirmDialog::closeRequested);
    connect(confirm_, &QPushButton::clicked, this, &ConfirmDialog::confirmed);
}

void ConfirmDialog::setMessage(const QString& before, const QString& emphasis, const QString& after) {
    // Each part is escaped and the bold tags are added only around a non-empty emphasis. Example:
    // "Delete ", "A&B", "?" gives "Delete <b>A&amp;B</b>?".
    QString html = before.toHtmlEscaped();
    if (!emphasis.isEmpty()) html += QStringLiteral("<b>") + emphasis.toHtmlEscaped() + QStringLiteral("</b>");
    html += after.toHtmlEscaped();
    message_->setText(html);
}

// The default text also passes through escaping.
void ConfirmDialog::resetMessage() { setMessage(defaultText_); }

QString ConfirmDialog::messageText() const {
    // Parsing the label's HTML removes tags and undoes escaping, giving the text as the user reads
    // it.
    QTextDocument document;
    document.setHtml(message_->text());
    return document.toPlainText();
}

}  // namespace zarev::wb
