#include "workbench/ui/workbench_view.h"

#include "workbench/platform/close_request.h"
#include "workbench/platform/external_links.h"
#include "workbench/platform/qt_scheduler.h"
#include "workbench/platform/window_chrome.h"
#include "workbench/ui/toast_stack.h"
#include "workbench/ui/window_controls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

namespace zarev::wb {

namespace {

constexpr int kTitlebarHeight = 36;

// The product's mark at the left of the title bar.
class AppMark : public QWidget {
public:
    explicit AppMark(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("desktopAppMark"));
        setFixedSize(18, 18);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setColours(const QColor& fill, const QColor& ink) {
        fill_ = fill;
        ink_ = ink;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill_);
        painter.drawRoundedRect(QRectF(rect()), 4.5, 4.5);
        QPainterPath zig;
        zig.moveTo(5.5, 5.5);
        zig.lineTo(12.5, 5.5);
        zig.lineTo(5.5, 12.5);
        zig.lineTo(12.5, 12.5);
        QPen pen(ink_, 1.8);
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(zig);
    }

private:
    QColor fill_ = QColor("#2f65e8");
    QColor ink_ = Qt::white;
};

StatusOptions errorStatus() {
    StatusOptions options;
    options.tone = StatusTone::Error;
    return options;
}

}  // namespace

WorkbenchView::WorkbenchView(bridge::HostBridge& host, bridge::WorkbenchEvents& events, WorkbenchOptions options,
                             QWidget* parent)
    : QWidget(parent),
      host_(host),
      options_(std::move(options)),
      scheduler_(std::make_unique<QtScheduler>()),
      status_(std::make_unique<StatusMessages>(*scheduler_)) {
    setObjectName(QStringLiteral("workbenchRoot"));
    setAttribute(Qt::WA_StyledBackground);
    // The Host's bridge is there: the desktop-only parts (title bar, window
    // buttons, resize handles) are shown.
    setProperty("desktopRuntime", true);

    // A close request can come as soon as the window shows; remember it until
    // the Workbench is ready to answer.
    earlyClose_ = std::make_unique<EarlyCloseCapture>(events);

    applyBootAppearance(this, options_.appearance);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTitlebar());
    layout->addWidget(buildStage(), 1);
    new ResizeHandleFrame(this);

    applyStyle();
    if (!bindDesktopWindowChrome(this)) setProperty("windowChromeState", QStringLiteral("error"));
    applyChromeColours();
    applyWindowFrame();

    links_ = new ExternalLinkOpener(
        host_, [this](const QString& message) { setStatus(message, errorStatus()); }, this);
}

WorkbenchView::~WorkbenchView() {
    // The toast stack listens to the status model, which goes first.
    delete toasts_;
}

Scheduler& WorkbenchView::scheduler() { return *scheduler_; }

QWidget* WorkbenchView::buildTitlebar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("desktopTitlebar"));
    bar->setProperty("windowDragRegion", true);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(kTitlebarHeight);

    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 0, 0);
    row->setSpacing(0);

    row->addWidget(new AppMark(bar));
    row->addSpacing(9);

    productName_ = new QLabel(options_.productName, bar);
    productName_->setObjectName(QStringLiteral("desktopProductName"));
    productName_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont bold(QStringLiteral("Lato"));
    bold.setWeight(QFont::Bold);
    bold.setPixelSize(13);
    productName_->setFont(bold);
    row->addWidget(productName_);
    row->addStretch(1);

    const struct {
        WindowGlyphButton::Glyph glyph;
        const char* objectName;
        const char* label;
    } kButtons[] = {
        {WindowGlyphButton::Glyph::Minimize, "desktopWindowMinimize", "Minimize"},
        {WindowGlyphButton::Glyph::Maximize, "desktopWindowMaximize", "Maximize"},
        {WindowGlyphButton::Glyph::Close, "desktopWindowClose", "Close"},
    };
    int index = 0;
    for (const auto& spec : kButtons) {
        auto* button = new WindowGlyphButton(spec.glyph, QLatin1String(spec.label), bar);
        button->setObjectName(QLatin1String(spec.objectName));
        button->setFixedSize(46, kTitlebarHeight);
        row->addWidget(button);
        buttons_[index++] = button;
    }
    // The title bar appears with the chrome.
    bar->hide();
    return bar;
}

QWidget* WorkbenchView::buildStage() {
    auto* stage = new QWidget(this);
    stage->setObjectName(QStringLiteral("workbenchStage"));
    stage->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(stage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);

    toasts_ = new ToastStack(*status_, stage);
    return stage;
}

QColor WorkbenchView::token(const char* name) const { return QColor(property(name).toString()); }

void WorkbenchView::applyStyle() {
    const auto hex = [this](const char* name) { return token(name).name(); };
    setStyleSheet(QStringLiteral(
                      "#workbenchRoot { background: %1; }"
                      "#desktopTitlebar { background: %2; border-bottom: 1px solid %3; }"
                      "#workbenchStage { background: %1; }"
                      "QToolTip { background: %2; color: %4; border: 1px solid %3; padding: 3px 6px; }")
                      .arg(hex("--bg"), hex("--panel"), hex("--line"), hex("--text")));
    toasts_->setColours({token("--panel"), token("--line"), token("--text"), token("--muted"), token("--accent"),
                         token("--success"), token("--warning"), token("--danger")});
}

void WorkbenchView::applyChromeColours() {
    const bool focused = property("windowFocused").toString() != QLatin1String("false");
    const QColor ink = focused ? token("--text") : token("--muted");
    if (productName_ != nullptr) {
        productName_->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
    }
    if (auto* mark = static_cast<AppMark*>(findChild<QWidget*>(QStringLiteral("desktopAppMark")))) {
        mark->setColours(focused ? token("--accent") : token("--disabled"),
                         focused ? token("--chrome-active-text") : token("--panel"));
    }
    const bool dark = property("theme").toString() == QLatin1String("dark");
    const QColor surface = token("--surface-2");
    const WindowGlyphButton::Colours colours{
        ink,
        dark ? surface.lighter(118) : surface.darker(103),
        dark ? surface.lighter(135) : token("--line"),
        token("--focus"),
        QColor("#d92d2d"),
        QColor("#ffffff"),
    };
    for (WindowGlyphButton* button : buttons_) {
        if (button != nullptr) button->setColours(colours);
    }
}

bool WorkbenchView::event(QEvent* event) {
    if (event->type() == QEvent::DynamicPropertyChange) {
        const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName();
        if (name == "windowFocused") applyChromeColours();
        if (name == "windowMaximized") applyWindowFrame();
    }
    return QWidget::event(event);
}

// Without native decorations a restored window gets a hairline edge of its own;
// maximized it meets the screen edges directly.
void WorkbenchView::applyWindowFrame() {
    const int edge = property("windowMaximized").toString() == QLatin1String("true") ? 0 : 1;
    layout()->setContentsMargins(edge, edge, edge, edge);
    update();
}

void WorkbenchView::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    if (layout()->contentsMargins().left() > 0) {
        painter.setPen(QPen(token("--line-strong"), 1));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void WorkbenchView::init() {
    if (ready_) return;
    ready_ = true;
    closeFlow_ = std::make_unique<CloseFlow>(
        host_, [this](const QString& message) { setStatus(message, errorStatus()); });
    QPointer<WorkbenchView> self(this);
    earlyClose_->bindHandler([self] {
        if (self && self->closeFlow_) self->closeFlow_->request();
    });
}

bool WorkbenchView::pendingCloseRequest() const { return earlyClose_->pendingCloseRequest(); }

void WorkbenchView::setStatus(const QString& message, const StatusOptions& options) {
    status_->setStatus(message.toStdString(), options);
}

bool WorkbenchView::openDocumentation() { return openZarevDocumentation(host_, options_.documentationUrl); }

}  // namespace zarev::wb
