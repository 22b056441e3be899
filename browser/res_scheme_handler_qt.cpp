#include "res_scheme_handler_qt.h"

#include "pane_field.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

#include <array>

namespace {

struct ResEntry {
    const char* name;
    const char* resource;
    const char* mimeType;
};

// Only what the pages of the program reference; nothing else of the
// executable's resources is reachable from a web page.
constexpr std::array<ResEntry, 3> resEntries = {{
    {"single_line_text.html", ":/pages/single_line_text.html", "text/html"},
    {"loadfailed.png", ":/png/LOADFAILED.PNG", "image/png"},
    {"korvathlabel.otf", ":/fonts/KorvathLabel.otf", "font/otf"},
}};

} // namespace

const QByteArray& CResSchemeHandler::SchemeName() {
    static const QByteArray name = QByteArrayLiteral("res");
    return name;
}

QString CResSchemeHandler::ResourceUrl(const QString& programPath, const QString& name) {
    return QStringLiteral("res://%1/%2")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(programPath, "/")),
             QString::fromLatin1(QUrl::toPercentEncoding(name)));
}

QString CResSchemeHandler::TextPageUrl() {
    return ResourceUrl(QCoreApplication::applicationFilePath(),
                       QStringLiteral("single_line_text.html"));
}

QString CResSchemeHandler::ResourcePath(const QString& urlPath, QByteArray* mimeType) {
    // The part before the name is the module path; this program has one module.
    const QString name = urlPath.section(QLatin1Char('/'), -1);
    for (const ResEntry& entry : resEntries) {
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0) {
            if (mimeType) {
                *mimeType = entry.mimeType;
            }
            return QString::fromLatin1(entry.resource);
        }
    }
    return {};
}

void CResSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    if (job->requestMethod() != QByteArrayLiteral("GET")) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    QByteArray mimeType;
    const QString path = ResourcePath(job->requestUrl().path(), &mimeType);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job reads the device after this returns; it deletes it with itself.
    auto* body = new QBuffer(job);
    body->setData(file.readAll());
    body->open(QIODevice::ReadOnly);
    job->reply(mimeType, body);
}

std::u16string TextPageAddress() {
    return CResSchemeHandler::TextPageUrl().toStdU16String();
}
