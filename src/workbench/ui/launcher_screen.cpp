/*
 * Pairs a QSettings-backed PreferenceStore with the launcher widget. The store turns string_view
 * keys into QString and syncs after every write or removal. The launcher builds its name row and
 * recent list, and forwards every button press, Return and edit to the InvestigationSession. It
 * redraws from the session whenever its listener reports a change, and keeps the listener id so
 * the destructor can unregister it.
 */
#include "workbench/ui/launcher_screen.h"

#include "workbench/platform/preference_store.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace zarev::wb {

namespace {

// Uses the view's explicit size, so the text need not be NUL-terminated.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString settingsKey(std::string_view key) { return qt(key); }

}  // namespace

// --- Preference store -------------------------------------------------------------------

QtPreferenceStore::QtPreferenceStore(std::unique_ptr<QSettings> settings)
    : settings_(settings ? std::move(settings) : openPreferenceStore()) {}

QtPreferenceStore::~QtPreferenceStore() = default;

std::optional<std::string> QtPreferenceStore::read(std::string_view key) {
    const QVariant value = settings_->value(settingsKey(key));
    // A missing key yields an invalid QVariant, which is reported as nullopt rather than as an
    // empty string.
    if (!value.isValid()) return std::nullopt;
    return value.toString().toStdString();
}

bool QtPreferenceStore::write(std::string_view key, const std::string& text) {
    settings_->setValue(settingsKey(key), QString::fromStdString(text));
    // Syncing right away makes status() reflect this write, so the result tells whether it reached
    // storage.
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

void QtPreferenceStore::remove(std::string_view key) {
    settings_->remove(settingsKey(key));
    settings_->sync();
}

// --- Launcher ---------------------------------------------------------------------------------

LauncherScreen::LauncherScreen(InvestigationSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    setObjectName(QStringLiteral("investigationLaunchScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 48, 48, 48);
    layout->setSpacing(14);

    auto* heading = new QLabel(qt(APP_WINDOW_TITLE), this);
    heading->setObjectName(QStringLiteral("investigationLaunchTitle"));
    QFont headingFont = heading->font();
    // The title is 1.6 times the inherited point size, e.g. 10 pt becomes 16 pt.
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.6);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    auto* row = new QHBoxLayout();
    nameInput_ = new QLineEdit(this);
    nameInput_->setObjectName(QStringLiteral("investigationNameInput"));
    nameInput_->setPlaceholderText(QStringLiteral("Investigation name"));
    nameInput_->setAccessibleName(QStringLiteral("Investigation name"));
    createButton_ = new QPushButton(QStringLiteral("Create Investigation"), this);
    createButton_->setObjectName(QStringLiteral("createInvestigationBtn"));
    openButton_ = new QPushButton(QStringLiteral("Open Investigation..."), this);
    openButton_->setObjectName(QStringLiteral("openInvestigationBtn"));
    row->addWidget(nameInput_, 1);
    row->addWidget(createButton_);
    row->addWidget(openButton_);
    layout->addLayout(row);

    auto* recentHeading = new QLabel(QStringLiteral("Recent investigations"), this);
    recentHeading->setObjectName(QStringLiteral("recentInvestigationsHeading"));
    layout->addWidget(recentHeading);
    recentList_ = new QWidget(this);
    recentList_->setObjectName(QStringLiteral("recentInvestigationsList"));
    recentLayout_ = new QVBoxLayout(recentList_);
    recentLayout_->setContentsMargins(0, 0, 0, 0);
    recentLayout_->setSpacing(4);
    layout->addWidget(recentList_);
    recentEmpty_ = new QLabel(QStringLiteral("No recent investigations."), this);
    recentEmpty_->setObjectName(QStringLiteral("recentInvestigationsEmpty"));
    layout->addWidget(recentEmpty_);
    layout->addStretch(1);

    connect(createButton_, &QPushButton::clicked, this, [this] { create(); });
    // Return in the field acts like the Create button.
    connect(nameInput_, &QLineEdit::returnPressed, this, [this] { create(); });
    connect(nameInput_, &QLineEdit::textChanged, this,
            [this](const QString& text) { session_.setLaunchNameInput(text.toStdString()); });
    connect(openButton_, &QPushButton::clicked, this, [this] { session_.openInvestigationFlow(); });

    // Registered after every widget exists, so any change reported from now on finds them built.
    // The first visibility and list are set by hand just below, so the screen matches the session
    // before any change arrives.
    listener_ = session_.addListener([this](InvestigationUiChange change) { onChange(change); });
    setVisible(session_.launcherVisible());
    renderRecentList();
}

// Unregisters the listener so the session never calls into a destroyed screen.
LauncherScreen::~LauncherScreen() { session_.removeListener(listener_); }

void LauncherScreen::create() {
    CreateInvestigationOptions options;
    // The text goes to the session exactly as typed, even when it is empty.
    options.name = nameInput_->text().toStdString();
    session_.createInvestigationFlow(options);
}

void LauncherScreen::onChange(InvestigationUiChange change) {
    switch (change) {
        case InvestigationUiChange::Launcher:
            setVisible(session_.launcherVisible());
            break;
        case InvestigationUiChange::RecentList:
            renderRecentList();
            break;
        case InvestigationUiChange::FocusNameInput:
            // Focus is only requested while the screen is shown.
            if (isVisible()) nameInput_->setFocus(Qt::OtherFocusReason);
            break;
        // Other changes don't concern the launcher.
        default:
            break;
    }
}

void LauncherScreen::renderRecentList() {
    // takeAt(0) returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = recentLayout_->takeAt(0)) {
        // A row may be the sender of the click that led here: it leaves the
        // list at once and is deleted once the event is done.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // After takeAt the layout item belongs to the caller and must be freed here; its widget
        // was dealt with above.
        delete item;
    }
    const auto& entries = session_.recentInvestigations();
    // Exactly one of the list and the "No recent investigations." label is visible.
    recentList_->setVisible(!entries.empty());
    recentEmpty_->setVisible(entries.empty());
    // Fetched once and shared by every row.
    const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
    for (const auto& entry : entries) {
        auto* row = new QWidget(recentList_);
        row->setObjectName(QStringLiteral("recentInvestigationRow"));
        row->setProperty("investigationPath", qt(entry.path));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);

        auto* open = new QToolButton(row);
        open->setObjectName(QStringLiteral("recentInvestigationOpen"));
        open->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        open->setIcon(folder);
        // Two lines: the name, then the shortened path. The full path is in the tooltip.
        open->setText(qt(entry.name) + QStringLiteral("\n") + qt(shortenInvestigationPath(entry.path)));
        open->setAccessibleName(qt(recentOpenLabel(entry.name)));
        open->setToolTip(qt(entry.path));
        open->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

        auto* remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("recentInvestigationRemove"));
        remove->setText(QStringLiteral("\u00D7"));
        remove->setAccessibleName(qt(recentRemoveLabel(entry.name)));
        remove->setToolTip(qt(RECENT_REMOVE_TOOLTIP));

        rowLayout->addWidget(open, 1);
        rowLayout->addWidget(remove);
        recentLayout_->addWidget(row);

        // Copied so each lambda owns its own path once the session's entries change.
        const std::string path = entry.path;
        connect(open, &QToolButton::clicked, this, [this, path] { session_.openRecentInvestigation(path); });
        // The list is redrawn from inside; let the click finish first.
        connect(remove, &QToolButton::clicked, this, [this, path] {
            QMetaObject::invokeMethod(this, [this, path] { session_.forgetRecentInvestigation(path); },
                                      Qt::QueuedConnection);
        });
    }
}

}  // namespace zarev::wb
