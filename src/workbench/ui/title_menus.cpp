/*
 * Builds the title bar row. The File, View and Labels buttons and Help sit in their own bar, then
 * come a stretch, the search field, the Export button and the settings button. The four menu
 * buttons each get a pop-up menu filled from a static table. The menus are registered with the
 * shared PopupCoordinator, which places, opens and closes them, and a click toggles one. An event
 * filter on the menu buttons adds arrow-key moves between them and into their menus. Every item
 * starts disabled with a "not available" tooltip through setShellActionAvailable. Other code finds
 * an item by its objectName anywhere in the window and enables it.
 */
#include "workbench/ui/title_menus.h"

#include "workbench/ui/popup_list.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace zarev::wb {

namespace {

// In a row with a null id (a separator), the other fields are ignored.
struct MenuItem {
    const char* id;  // null: a separator
    const char* caption;
    const char* tooltip;
    const char* shortcut;
    bool danger;
};

// Each table is built on first call and then shared by reference.
const std::vector<MenuItem>& fileItems() {
    static const std::vector<MenuItem> items{
        {"newProjectBtn", "New Investigation...", nullptr, nullptr, false},
        {nullptr, nullptr, nullptr, nullptr, false},
        {"importWorkspaceBtn", "Import Workspace...", nullptr, nullptr, false},
        {"importReplaceBtn", "Import CSV...", "Creates a new workspace", nullptr, false},
        {"appendBtn", "Append CSV...", "Adds data to the current workspace", nullptr, false},
        {nullptr, nullptr, nullptr, nullptr, false},
        {"saveProjectBtn", "Save Investigation", nullptr, "Ctrl+S", false},
        {"loadProjectBtn", "Open Investigation...", nullptr, nullptr, false},
        {"closeInvestigationBtn", "Close Investigation...", nullptr, nullptr, false},
        {nullptr, nullptr, nullptr, nullptr, false},
        {"clearBtn", "Clear Workspace...", nullptr, nullptr, true},
        {"deleteWorkspaceMenuBtn", "Delete Workspace...", nullptr, nullptr, true},
    };
    return items;
}

const std::vector<MenuItem>& viewItems() {
    static const std::vector<MenuItem> items{
        {"openViewToolBtn", "View Controls...", nullptr, nullptr, false},
        {"fitViewMenuBtn", "Fit View", nullptr, nullptr, false},
        {"fullscreenMenuBtn", "Fullscreen", nullptr, nullptr, false},
    };
    return items;
}

const std::vector<MenuItem>& labelItems() {
    static const std::vector<MenuItem> items{
        {"openAddLabelBtn", "Add Label...", nullptr, nullptr, false},
        {"openLabelDbBtn", "Label Database...", nullptr, nullptr, false},
    };
    return items;
}

const std::vector<MenuItem>& exportItems() {
    static const std::vector<MenuItem> items{
        {"exportInvestigationBtn", "Export Investigation...", nullptr, nullptr, false},
        {"exportWorkspaceBtn", "Export Current Workspace...", nullptr, nullptr, false},
        {"exportCsvBtn", "Export CSV...", nullptr, nullptr, false},
        {"exportPngBtn", "Export PNG...", nullptr, nullptr, false},
    };
    return items;
}

}  // namespace

// The first call saves the button's current tooltip in "availableTooltip", and later calls restore
// it. For example, "Import CSV..." is disabled with the "not available" text; enabling it later
// with no tooltip brings back "Creates a new workspace". A null button is ignored. Only the first
// call's tooltip is saved.
void setShellActionAvailable(QWidget* button, bool available, const QString& tooltip) {
    if (button == nullptr) return;
    if (!button->property("availableTooltip").isValid()) button->setProperty("availableTooltip", button->toolTip());
    button->setEnabled(available);
    if (available) {
        button->setToolTip(tooltip.isEmpty() ? button->property("availableTooltip").toString() : tooltip);
    } else {
        button->setToolTip(QLatin1String(NOT_AVAILABLE_YET));
    }
}

TitleMenus::TitleMenus(QWidget* titlebar, QHBoxLayout* row, QWidget* layer, PopupCoordinator& popups)
    : QObject(titlebar), popups_(popups), titlebar_(titlebar) {
    auto* bar = new QWidget(titlebar);
    bar->setObjectName(QStringLiteral("titleMenuBar"));
    auto* menuRow = new QHBoxLayout(bar);
    menuRow->setContentsMargins(0, 0, 0, 0);
    menuRow->setSpacing(2);
    // Indices 0 to 3 are File, View, Labels and Export; tables and menus_ use the same order.
    buttons_[0] = addMenuButton(bar, "fileMenuBtn", "File");
    buttons_[1] = addMenuButton(bar, "viewMenuBtn", "View");
    buttons_[2] = addMenuButton(bar, "labelsMenuBtn", "Labels");
    for (int i = 0; i < 3; ++i) menuRow->addWidget(buttons_[i]);
    auto* help = new QPushButton(QStringLiteral("Help"), bar);
    help->setObjectName(QStringLiteral("helpBtn"));
    menuRow->addWidget(help);
    row->addWidget(bar);
    row->addStretch(1);

    search_ = new QLineEdit(titlebar);
    search_->setObjectName(QStringLiteral("topSearchInput"));
    search_->setPlaceholderText(QStringLiteral("Search current workspace"));
    search_->setAccessibleName(QStringLiteral("Search current workspace"));
    search_->setClearButtonEnabled(true);
    search_->setMinimumWidth(140);
    search_->setMaximumWidth(360);
    search_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(search_, 2);
    row->addSpacing(10);

    // Export sits outside the menu bar but is index 3. Arrow moves therefore wrap between Labels
    // and Export, skipping Help and the search field.
    buttons_[3] = addMenuButton(titlebar, "exportMenuBtn", "Export");
    row->addWidget(buttons_[3]);
    row->addSpacing(4);

    settings_ = new QToolButton(titlebar);
    settings_->setObjectName(QStringLiteral("settingsBtn"));
    settings_->setToolTip(QStringLiteral("Settings"));
    settings_->setAccessibleName(QStringLiteral("Settings"));
    settings_->setFixedSize(30, 28);
    settings_->setIconSize(QSize(18, 18));
    row->addWidget(settings_);
    row->addSpacing(8);

    const std::vector<MenuItem>* tables[] = {&fileItems(), &viewItems(), &labelItems(), &exportItems()};
    for (int i = 0; i < 4; ++i) {
        PopupList* menu = buildMenu(buttons_[i], layer);
        for (const MenuItem& entry : *tables[i]) {
            if (entry.id == nullptr) {
                menu->addSeparator();
                continue;
            }
            QPushButton* item = menu->addItem(QLatin1String(entry.id), QLatin1String(entry.caption),
                                              entry.shortcut != nullptr ? QLatin1String(entry.shortcut) : QString());
            // Set before setShellActionAvailable, so this is the tooltip saved and later restored.
            if (entry.tooltip != nullptr) item->setToolTip(QLatin1String(entry.tooltip));
            if (entry.danger) item->setProperty("danger", true);
            // Until its work is wired, an item is present but off.
            setShellActionAvailable(item, false);
        }
        menus_[i] = menu;
    }
}

QPushButton* TitleMenus::addMenuButton(QWidget* parent, const char* id, const char* caption) {
    auto* button = new QPushButton(QLatin1String(caption), parent);
    button->setObjectName(QLatin1String(id));
    button->setAccessibleName(QLatin1String(caption));
    button->installEventFilter(this);
    return button;
}

PopupList* TitleMenus::buildMenu(QPushButton* button, QWidget* layer) {
    auto* menu = new PopupList(PopupList::Kind::Menu, button, layer);
    // Computed each time the menu opens: 4 px below the button's bottom-left, in the layer's
    // coordinates. This follows any move of the button.
    popups_.add(menu, [button, layer] { return button->mapTo(layer, QPoint(0, button->height() + 4)); });
    connect(button, &QPushButton::clicked, this, [this, menu] { popups_.toggle(menu); });
    return menu;
}

// Searches the whole window by objectName, so items of every menu, and others with that name, can
// be found.
QPushButton* TitleMenus::item(const QString& id) const { return titlebar_->window()->findChild<QPushButton*>(id); }

// Matches only the four menu buttons' names; any other id gives nullptr.
PopupList* TitleMenus::menuOf(const QString& buttonId) const {
    for (int i = 0; i < 4; ++i) {
        if (buttons_[i]->objectName() == buttonId) return menus_[i];
    }
    return nullptr;
}

// Installed on each of the four menu buttons. Other events pass on unchanged.
bool TitleMenus::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto it = std::find(buttons_.begin(), buttons_.end(), watched);
    if (it == buttons_.end()) return QObject::eventFilter(watched, event);
    const int index = static_cast<int>(it - buttons_.begin());
    switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Down:
            // Down opens the menu with its first item focused and Up with its last. Returning true
            // keeps the key from reaching the button.
            popups_.open(menus_[index], PopupCoordinator::Focus::First);
            return true;
        case Qt::Key_Up:
            popups_.open(menus_[index], PopupCoordinator::Focus::Last);
            return true;
        case Qt::Key_Left:
            // (index + 3) % 4 is one step left with wrap-around: File (0) goes to Export (3).
            buttons_[(index + 3) % 4]->setFocus(Qt::OtherFocusReason);
            return true;
        case Qt::Key_Right:
            buttons_[(index + 1) % 4]->setFocus(Qt::OtherFocusReason);
            return true;
        default:
            return QObject::eventFilter(watched, event);
    }
}

}  // namespace zarev::wb
