#pragma once
// `zarev-viewer --host-console`: runs host commands read as JSON lines on
// standard input, one answer line per command, without opening a window.

#include "host/app/app_config.h"

#include <iosfwd>

namespace zarev::host {

// Reads {"command": NAME, "args": {...}, "choose": PATH-or-null} lines from `in`
// and writes {"ok": true, "result": ...} or {"ok": false, "error": TEXT} lines to
// `out`. `choose` answers the command's dialog (null cancels); without it no
// dialog can be shown. Ends at the end of input or once zarev_finish_close
// succeeded. Needs a running QCoreApplication.
int runHostConsole(std::istream& in, std::ostream& out);

}  // namespace zarev::host
