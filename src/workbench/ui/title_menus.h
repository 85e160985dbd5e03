#pragma once
// The title bar's controls between the product name and the window buttons:
// the File, View and Labels menus and Help, the search field, the Export menu
// and the settings button. Items are found by their ids (objectName); an item
// whose work is not wired yet stays disabled and says so in its tooltip.

#include <QObject>
#include <QString>

#include <array>

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

namespace zarev::wb {

class PopupCoordinator;
class PopupList;

inline constexpr const char* NOT_AVAILABLE_YET = "Not available yet.";

// Disables `button` and makes its tooltip say why; `available` restores it
// with `tooltip`.
void setShellActionAvailable(QWidget* button, bool available, const QString& tooltip = {});

class TitleMenus : public QObject {
    Q_OBJECT

public:
    // Adds the controls to the title bar's `row`; the menus float in `layer`.
    TitleMenus(QWidget* titlebar, QHBoxLayout* row, QWidget* layer, PopupCoordinator& popups);

    // A menu item or title bar button by id.
    QPushButton* item(const QString& id) const;
    QLineEdit* searchField() const { return search_; }
    QToolButton* settingsButton() const { return settings_; }
    PopupList* menuOf(const QString& buttonId) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPushButton* addMenuButton(QWidget* parent, const char* id, const char* caption);
    PopupList* buildMenu(QPushButton* button, QWidget* layer);

    PopupCoordinator& popups_;
    QWidget* titlebar_;
    // File, View, Labels, Export: the buttons Left and Right move between.
    std::array<QPushButton*, 4> buttons_{};
    std::array<PopupList*, 4> menus_{};
    QLineEdit* search_ = nullptr;
    QToolButton* settings_ = nullptr;
};

}  // namespace zarev::wb
