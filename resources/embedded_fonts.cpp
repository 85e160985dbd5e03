/*
 * Lists the Qt resource paths of the bundled fonts and registers each one with QFontDatabase,
 * counting how many succeed.
 */
#include "embedded_fonts.h"

#include <QFontDatabase>

namespace zarev::resources {

QStringList embeddedFontFiles() {
    return {
        QStringLiteral(":/fonts/Lato-Regular.ttf"),
        QStringLiteral(":/fonts/Lato-Bold.ttf"),
        QStringLiteral(":/fonts/Lato-Black.ttf"),
        QStringLiteral(":/fonts/JetBrainsMono-Medium.ttf"),
        QStringLiteral(":/fonts/JetBrainsMono-SemiBold.ttf"),
    };
}

int registerEmbeddedFonts() {
    int registered = 0;
    for (const QString& file : embeddedFontFiles()) {
        // addApplicationFont gives a negative id on failure; a font that fails is skipped and only
        // lowers the count.
        if (QFontDatabase::addApplicationFont(file) >= 0) ++registered;
    }
    return registered;
}

}  // namespace zarev::resources
