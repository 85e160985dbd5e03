#pragma once
// The pieces of the Workbench's own window chrome: flat glyph buttons for the
// title bar and the frame of eight invisible resize handles along the edges.

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

namespace zarev::wb {

class WindowGlyphButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Glyph { Minimize, Maximize, Close };

    struct Colours {
        QColor glyph;
        QColor hover;
        QColor pressed;
        QColor focus;
        QColor dangerHover;  // the close button's hover background
        QColor dangerGlyph;
    };

    WindowGlyphButton(Glyph glyph, const QString& name, QWidget* parent = nullptr);

    void setColours(const Colours& colours);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    Glyph glyph_;
    Colours colours_;
    bool hovered_ = false;
    bool focusVisible_ = false;  // focus reached with the keyboard
};

// Covers its parent and lets the pointer through everywhere except on its
// handles: one on each edge and each corner, each with its "direction".
class ResizeHandleFrame : public QWidget {
    Q_OBJECT

public:
    static constexpr int kEdgeThickness = 5;
    static constexpr int kCornerSize = 10;

    explicit ResizeHandleFrame(QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutHandles();
};

}  // namespace zarev::wb
