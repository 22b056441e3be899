#pragma once

#include <QWebEngineUrlSchemeHandler>

// Serves "res://<program path>/<name>" from the resources carried in the
// executable: the one-line text page, its picture and the skin's label face. Names are matched
// without regard to case, as resource names are.
class CResSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    static const QByteArray& SchemeName();

    // "res://<program path>/<name>", the path percent-encoded (slashes aside),
    // so that a "#", "?" or "%" in it does not end or bend the path.
    static QString ResourceUrl(const QString& programPath, const QString& name);
    // The one-line text page carried in this program.
    static QString TextPageUrl();

    // Qt resource path and MIME type for the last segment of a res URL path,
    // empty when the executable carries no such resource.
    static QString ResourcePath(const QString& urlPath, QByteArray* mimeType = nullptr);

    void requestStarted(QWebEngineUrlRequestJob* job) override;
};
