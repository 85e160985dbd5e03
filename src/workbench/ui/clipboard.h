#pragma once
// `copyTextToClipboard`: the system clipboard, used by the copy actions of
// the context panels.

#include <QString>

namespace zarev::wb {

// Puts `text` on the clipboard; an empty text, or a clipboard that does not
// take it, fails.
bool copyTextToClipboard(const QString& text);

}  // namespace zarev::wb
