#pragma once
// The toast stack (`toastStack`): the status messages the model keeps on
// screen, newest on top, in the bottom-right corner of the widget it is placed
// in. Each toast shows its tone as a coloured edge, its title, an optional
// detail and a close button (`toastClose`).

#include "workbench/core/status_messages.h"

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <map>

class QVBoxLayout;

namespace zarev::wb {

class ToastStack : public QWidget {
    Q_OBJECT

public:
    struct Colours {
        QColor panel = QColor("#ffffff");
        QColor line = QColor("#d9e3f1");
        QColor text = QColor("#111827");
        QColor muted = QColor("#65748b");
        QColor accent = QColor("#2f65e8");
        QColor success = QColor("#15966a");
        QColor warning = QColor("#b97812");
        QColor danger = QColor("#cf3f3f");
    };

    // Shows `messages` inside `area`, which must outlive neither of them.
    ToastStack(StatusMessages& messages, QWidget* area);
    ~ToastStack() override;

    void setColours(const Colours& colours);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void place();
    void applyStyle();
    QWidget* buildCard(const Toast& toast);

    StatusMessages& messages_;
    std::size_t listener_ = 0;
    QVBoxLayout* column_ = nullptr;
    std::map<std::int64_t, QWidget*> cards_;
    Colours colours_;
};

}  // namespace zarev::wb
