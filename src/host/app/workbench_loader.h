#pragma once
// How the Host puts the Workbench into window "main". The Host never sees a
// Workbench type: the executable supplies a loader that builds the Workbench's
// root widget on top of the bridge and the event channel the Host hands it.

#include "host/commands/bridge.h"

class QWidget;

namespace zarev::host {

class WorkbenchLoader {
public:
    virtual ~WorkbenchLoader() = default;

    // Builds the Workbench's root widget as a child of `parent`. `host` and
    // `events` outlive the widget. Returns null when there is no Workbench to show.
    virtual QWidget* load(bridge::HostBridge& host, bridge::WorkbenchEvents& events, QWidget* parent) = 0;
};

}  // namespace zarev::host
