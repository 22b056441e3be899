#pragma once

#include <QWebEngineUrlSchemeHandler>

// Serves "res://<program path>/<name>" from the resources carried in the
// executable: the one-line text page and its picture. Names are matched
// without regard to case, as resource names are.
class CResSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    static const QByteArray& SchemeName();

    // Qt resource path and MIME type for the last segment of a res URL path,
    // empty when the executable carries no such resource.
    static QString ResourcePath(const QString& urlPath, QByteArray* mimeType = nullptr);

    void requestStarted(QWebEngineUrlRequestJob* job) override;
};
