#pragma once
// Links that leave the Workbench. The Workbench never navigates by itself:
// every outside address is checked here and handed to the Host's URL opener.

#include "host/commands/bridge.h"

#include <QObject>
#include <QString>

#include <functional>

class QLabel;

namespace zarev::wb {

inline constexpr int EXTERNAL_URL_MAX_LENGTH = 4096;
inline constexpr const char* EXTERNAL_LINK_OPEN_FAILED_MESSAGE = "Could not open explorer link.";

// The https address `value` stands for, in the normalized form a browser would
// show ("https://EXAMPLE.com" -> "https://example.com/"), or the empty text when
// it is not one: longer than EXTERNAL_URL_MAX_LENGTH once trimmed, holding a
// control character, not a URL, not https, without a host, or with a user name
// or password.
QString normalizeExternalHttpsUrl(const QString& value);

// True when `value` is an http or https URL with a host.
bool isExternalHttpUrl(const QString& value);

// Makes `link` show `text` (the address itself when empty) as a link to the
// accepted form of `value`, or to "#" when it is not acceptable. Qt never opens
// it: activation goes through an ExternalLinkOpener.
void setSafeExternalLink(QLabel* link, const QString& value, const QString& text = {});

// Hands `url` to the Host's URL opener when it is acceptable; true when it did.
bool openExternalUrl(bridge::HostBridge& host, const QString& url);

// Opens the product documentation at `documentationUrl` through the Host.
bool openZarevDocumentation(bridge::HostBridge& host, const QString& documentationUrl);

// Routes link activations of watched labels to the Host. An unacceptable
// address does nothing; a failed hand-over is reported through `showError`.
class ExternalLinkOpener : public QObject {
    Q_OBJECT

public:
    using ErrorSink = std::function<void(const QString& message)>;

    ExternalLinkOpener(bridge::HostBridge& host, ErrorSink showError, QObject* parent = nullptr);

    void watch(QLabel* link);
    void activate(const QString& href);

private:
    bridge::HostBridge& host_;
    ErrorSink showError_;
};

}  // namespace zarev::wb
