/*
 * Puts text on the application clipboard and reports success only when reading it back returns the
 * same text.
 */
#include "workbench/ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace zarev::wb {

bool copyTextToClipboard(const QString& text) {
    if (text.isEmpty()) return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return false;
    clipboard->setText(text);
    return clipboard->text() == text;
}

}  // namespace zarev::wb
