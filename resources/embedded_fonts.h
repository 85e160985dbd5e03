#pragma once
// The fonts compiled into the executable.

#include <QStringList>

namespace zarev::resources {

// Resource paths of the embedded font files (Lato Regular, Bold, Black;
// JetBrains Mono Medium, SemiBold).
QStringList embeddedFontFiles();

// Registers every embedded font with the application's font database; returns
// how many were registered. Needs a QGuiApplication.
int registerEmbeddedFonts();

}  // namespace zarev::resources
