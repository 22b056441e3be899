#pragma once

#include <QString>

// The web engine prints a page of start-up details on every start, and Qt
// two lines about the OpenGL context that the panes do without on purpose
// (they render in software). None of it means anything to a player: it stays
// off standard error unless the user's logging rules (QT_LOGGING_RULES) turn
// the web engine's context category back on, "qt.webenginecontext.info=true".
// Console messages of the pages ("js") are quiet the same way. Call before
// the application object exists.
void QuietEngineDiagnostics();

// Whether message is one of Qt's notices that no OpenGL context could be made.
bool IsMissingOpenGlNotice(const QString& message);
