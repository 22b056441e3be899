/*
 * Holds the process-wide pane factory, null until one is set.
 */
#include "pane_hook.h"

namespace {
PaneFactory paneFactory = nullptr;
}

void SetPaneFactory(PaneFactory factory) {
    paneFactory = factory;
}

PaneFactory GetPaneFactory() {
    return paneFactory;
}
