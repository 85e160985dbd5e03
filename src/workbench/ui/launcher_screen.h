#pragma once
// The investigation launcher: the screen shown while no investigation is open.
// A name input with "Create" and "Open", and the recent investigations, each
// with an open button and a remove button. It draws the investigation
// session's launcher model and hands every action to the session.

#include "workbench/io/investigation_session.h"
#include "workbench/io/recent_investigations.h"

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;
class QVBoxLayout;

namespace zarev::wb {

// The recent list's store over the Workbench's INI preference store.
class QtPreferenceStore : public PreferenceStore {
public:
    // Opens the app's preference store; `settings` replaces it (tests).
    explicit QtPreferenceStore(std::unique_ptr<QSettings> settings = {});
    ~QtPreferenceStore() override;

    std::optional<std::string> read(std::string_view key) override;
    bool write(std::string_view key, const std::string& text) override;
    void remove(std::string_view key) override;

private:
    std::unique_ptr<QSettings> settings_;
};

class LauncherScreen : public QWidget {
    Q_OBJECT

public:
    // `session` must outlive the screen.
    explicit LauncherScreen(InvestigationSession& session, QWidget* parent = nullptr);
    ~LauncherScreen() override;

    QLineEdit* nameInput() const { return nameInput_; }

private:
    void onChange(InvestigationUiChange change);
    void renderRecentList();
    void create();

    InvestigationSession& session_;
    std::size_t listener_ = 0;
    QLineEdit* nameInput_ = nullptr;
    QPushButton* createButton_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QWidget* recentList_ = nullptr;
    QVBoxLayout* recentLayout_ = nullptr;
    QLabel* recentEmpty_ = nullptr;
};

}  // namespace zarev::wb
