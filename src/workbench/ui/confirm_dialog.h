#pragma once
// A confirmation dialog: title, a message with its emphasised part in bold,
// Cancel and a confirming button, and the close button "×". The message is
// rebuilt when the dialog opens and goes back to its default text when it
// closes.

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

namespace zarev::wb {

struct ConfirmDialogSpec {
    const char* id;
    const char* title;
    const char* defaultText;
    const char* confirmCaption;
    bool cancelTakesInitialFocus = false;
    bool danger = true;
};

// The confirmations of the shell and of the parts that open them.
const std::vector<ConfirmDialogSpec>& confirmDialogSpecs();

class ConfirmDialog : public QFrame {
    Q_OBJECT

public:
    ConfirmDialog(const ConfirmDialogSpec& spec, QWidget* parent);

    // `before`, `emphasis` in bold, `after`; all plain text.
    void setMessage(const QString& before, const QString& emphasis = {}, const QString& after = {});
    void resetMessage();
    QString messageText() const;

    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

signals:
    void confirmed();
    // The close button or Cancel.
    void closeRequested();

private:
    QString defaultText_;
    QLabel* message_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace zarev::wb
