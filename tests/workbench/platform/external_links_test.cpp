// External links: which addresses may leave the Workbench, and what a click on
// a link does.
#include "workbench/platform/external_links.h"

#include <gtest/gtest.h>

#include <QString>

#include <ostream>

// Readable QString values in failure messages.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

#include <QLabel>

#include <string>
#include <vector>

namespace zarev::wb {
namespace {

class UrlHost : public bridge::HostBridge {
public:
    void invoke(const std::string&, boost::json::object, bridge::CommandCallback) override {}
    bool openUrl(const std::string& url) override {
        opened.push_back(url);
        return accepts;
    }
    std::vector<std::string> opened;
    bool accepts = true;
};

TEST(NormalizeExternalHttpsUrl, AcceptsOnlyPlainHttpsAddresses) {
    const QString longest = QStringLiteral("https://example.com/") + QString(4096 - 20, QLatin1Char('a'));
    ASSERT_EQ(longest.size(), EXTERNAL_URL_MAX_LENGTH);
    const struct {
        QString value;
        QString expected;
    } cases[] = {
        {"https://EXAMPLE.com", "https://example.com/"},
        {"  https://example.com/tx/0xabc?x=1#top \n", "https://example.com/tx/0xabc?x=1#top"},
        {"HTTPS://example.com:443/a", "https://example.com/a"},
        {"https://example.com:8443/a", "https://example.com:8443/a"},
        {longest, longest},
        {longest + "a", ""},
        {"http://example.com/", ""},
        {"javascript:alert(1)", ""},
        {"ftp://example.com/", ""},
        {"https://user@example.com/", ""},
        {"https://user:secret@example.com/", ""},
        {"https://:secret@example.com/", ""},
        {"https://example.com/a\tb", ""},
        {QStringLiteral("https://example.com/a") + QChar(0x7f), ""},
        {QStringLiteral("https://example.com/") + QChar(0x00), ""},
        {"https:///path-only", ""},
        {"https:", ""},
        {"not a url", ""},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.left(60).toStdString());
        EXPECT_EQ(normalizeExternalHttpsUrl(c.value), c.expected);
    }
}

TEST(IsExternalHttpUrl, NeedsHttpOrHttpsAndAHost) {
    const struct {
        const char* value;
        bool expected;
    } cases[] = {
        {"https://example.com", true},
        {"http://example.com/a", true},
        {" http://example.com ", true},
        {"ftp://example.com", false},
        {"https:///nohost", false},
        {"mailto:someone@example.com", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(isExternalHttpUrl(QString::fromLatin1(c.value)), c.expected);
    }
}

TEST(ExternalLinks, OpenOnlyAcceptedAddressesThroughTheHost) {
    UrlHost host;
    EXPECT_TRUE(openExternalUrl(host, " https://Explorer.example/address/0x1 "));
    EXPECT_FALSE(openExternalUrl(host, "http://explorer.example/"));
    EXPECT_FALSE(openZarevDocumentation(host, ""));
    EXPECT_TRUE(openZarevDocumentation(host, "https://docs.zarev.app/viewer/"));
    EXPECT_EQ(host.opened,
              (std::vector<std::string>{"https://explorer.example/address/0x1", "https://docs.zarev.app/viewer/"}));

    host.accepts = false;
    EXPECT_FALSE(openExternalUrl(host, "https://explorer.example/"));
}

TEST(ExternalLinks, ALinkPointsAtTheAcceptedAddressOrNowhere) {
    QLabel accepted;
    setSafeExternalLink(&accepted, "https://Explorer.example/tx/1", "View transaction");
    EXPECT_TRUE(accepted.text().contains("href=\"https://explorer.example/tx/1\""));
    EXPECT_TRUE(accepted.text().contains(">View transaction<"));
    EXPECT_FALSE(accepted.openExternalLinks());

    QLabel refused;
    setSafeExternalLink(&refused, "https://user:pw@explorer.example/");
    EXPECT_TRUE(refused.text().contains("href=\"#\""));
    EXPECT_FALSE(refused.text().contains("href=\"https"));
}

TEST(ExternalLinks, AClickOpensThroughTheHostAndOnlyAFailedHandOverIsReported) {
    const struct {
        const char* name;
        const char* href;
        bool hostAccepts;
        std::vector<std::string> opened;
        std::vector<QString> errors;
    } cases[] = {
        {"accepted", "https://explorer.example/a", true, {"https://explorer.example/a"}, {}},
        {"refused address", "#", true, {}, {}},
        {"not https", "http://explorer.example/a", true, {}, {}},
        {"host fails", "https://explorer.example/a", false, {"https://explorer.example/a"},
         {"Could not open explorer link."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UrlHost host;
        host.accepts = c.hostAccepts;
        std::vector<QString> errors;
        ExternalLinkOpener opener(host, [&](const QString& message) { errors.push_back(message); });
        QLabel link;
        opener.watch(&link);
        emit link.linkActivated(QString::fromLatin1(c.href));
        EXPECT_EQ(host.opened, c.opened);
        EXPECT_EQ(errors, c.errors);
    }
}

}  // namespace
}  // namespace zarev::wb
