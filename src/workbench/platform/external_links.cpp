/*
 * Validates outside addresses and routes them to the Host. normalizeExternalHttpsUrl trims browser
 * white space, then rejects over-long, control-bearing, non-https, host-less or credential-bearing
 * input, and returns the FullyEncoded form. setSafeExternalLink renders a label whose href is only
 * that form or "#". ExternalLinkOpener receives the label's activations and re-checks them before
 * openExternalUrl hands them over.
 */
#include "workbench/platform/external_links.h"

#include <QLabel>
#include <QUrl>

namespace zarev::wb {

namespace {

// The white space and line terminators a browser trims from an address.
bool isTrimmedSpace(char16_t c) {
    switch (c) {
        case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0020:
        case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
        case 0x3000: case 0xFEFF:
            return true;
        default:
            // Besides the listed characters, the spaces U+2000 to U+200A are trimmed.
            return c >= 0x2000 && c <= 0x200A;
    }
}

QString trimAddress(const QString& value) {
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && isTrimmedSpace(value.at(begin).unicode())) ++begin;
    while (end > begin && isTrimmedSpace(value.at(end - 1).unicode())) --end;
    return value.mid(begin, end - begin);
}

bool hasControlCharacter(const QString& value) {
    for (QChar c : value) {
        if (c.unicode() <= 0x001F || c.unicode() == 0x007F) return true;
    }
    return false;
}

}  // namespace

QString normalizeExternalHttpsUrl(const QString& value) {
    const QString trimmed = trimAddress(value);
    // Length counts UTF-16 units after trimming; control characters are also checked after
    // trimming, so an inner tab or line break rejects the address while outer ones are trimmed
    // away.
    if (trimmed.isEmpty() || trimmed.size() > EXTERNAL_URL_MAX_LENGTH || hasControlCharacter(trimmed)) return {};
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return {};
    if (!url.userName().isEmpty() || !url.password().isEmpty()) return {};
    if (url.port() == 443) url.setPort(-1);
    if (url.path().isEmpty()) url.setPath(QStringLiteral("/"));
    return url.toString(QUrl::FullyEncoded);
}

bool isExternalHttpUrl(const QString& value) {
    // Only validity, host and scheme are checked here, with no length, control-character or
    // credential test.
    const QUrl url(trimAddress(value), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    return url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
}

void setSafeExternalLink(QLabel* link, const QString& value, const QString& text) {
    if (link == nullptr) return;
    const QString accepted = normalizeExternalHttpsUrl(value);
    const QString href = accepted.isEmpty() ? QStringLiteral("#") : accepted;
    const QString shown = text.isEmpty() ? trimAddress(value) : text;
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(false);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Both href and shown text are HTML-escaped; a rejected address still shows its trimmed raw
    // text but links to "#".
    link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), shown.toHtmlEscaped()));
    link->setProperty("externalHref", href);
}

bool openExternalUrl(bridge::HostBridge& host, const QString& url) {
    const QString accepted = normalizeExternalHttpsUrl(url);
    if (accepted.isEmpty()) return false;
    return host.openUrl(accepted.toStdString());
}

bool openZarevDocumentation(bridge::HostBridge& host, const QString& documentationUrl) {
    return openExternalUrl(host, documentationUrl);
}

ExternalLinkOpener::ExternalLinkOpener(bridge::HostBridge& host, ErrorSink showError, QObject* parent)
    : QObject(parent), host_(host), showError_(std::move(showError)) {}

void ExternalLinkOpener::watch(QLabel* link) {
    if (link == nullptr) return;
    link->setOpenExternalLinks(false);
    connect(link, &QLabel::linkActivated, this, &ExternalLinkOpener::activate);
}

void ExternalLinkOpener::activate(const QString& href) {
    // An href that does not normalise, such as the "#" of a rejected link, is ignored silently;
    // only a hand-over the Host refuses is reported.
    if (normalizeExternalHttpsUrl(href).isEmpty()) return;
    if (!openExternalUrl(host_, href) && showError_) showError_(QString::fromLatin1(EXTERNAL_LINK_OPEN_FAILED_MESSAGE));
}

}  // namespace zarev::wb
