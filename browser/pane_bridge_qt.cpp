/*
 * Passes each report on to its std::function callback and drops it when none is set.
 */
#include "pane_bridge_qt.h"

void CPaneBridge::clicked() {
    if (onClick) {
        onClick();
    }
}

void CPaneBridge::fieldChanged(const QString& value) {
    if (onFieldInput) {
        onFieldInput(value);
    }
}

void CPaneBridge::keyPressed(int virtualKey) {
    if (onKey) {
        onKey(virtualKey);
    }
}
