/*
 * Keeps start-up details, page console output and OpenGL notices out of the log. Filter rules
 * silence whole categories, while a message handler drops the notices by their text and passes the
 * rest to the handler that was installed before it.
 */
#include "engine_diagnostics_qt.h"

#include <QLoggingCategory>

namespace {

QtMessageHandler nextHandler = nullptr;

// The engine's own switch for its start-up details also shows these lines.
const QLoggingCategory& EngineContext() {
    static const QLoggingCategory category("qt.webenginecontext");
    return category;
}

void FilterMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (IsMissingOpenGlNotice(message) && !EngineContext().isInfoEnabled()) {
        return;
    }
    nextHandler(type, context, message);
}

} // namespace

bool IsMissingOpenGlNotice(const QString& message) {
    const QString text = message.trimmed();
    // The first notice is matched by its start, so text after it does not matter; the second must
    // match whole after trimming.
    return text.startsWith(
               QLatin1String("QXcbIntegration: Cannot create platform OpenGL context")) ||
           text == QLatin1String("No suitable graphics backend found");
}

void QuietEngineDiagnostics() {
    static bool installed = false;
    // Installing twice would return FilterMessage as the previous handler, and it would then call
    // itself without end.
    if (installed) {
        return;
    }
    installed = true;
    // Rules from QT_LOGGING_RULES and QT_LOGGING_CONF take precedence over these.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false\n"
                                                    "js.debug=false\n"
                                                    "js.info=false\n"
                                                    "js.warning=false\n"
                                                    "js.critical=false"));
    nextHandler = qInstallMessageHandler(FilterMessage);
}
