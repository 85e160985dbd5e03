// The toast stack widget shows the status model: newest on top, tone, title,
// detail, and a close button that lets the toast leave.
#include "workbench/ui/toast_stack.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QToolButton>

#include <ostream>

// Gives gtest a printer for QString: the text is converted with toStdString and wrapped in double
// quotes, so a failed EXPECT_EQ on a label or property shows the words themselves.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace zarev::wb {
namespace {

// Returns the stack's cards in layout order, index 0 being the first layout item, which the tests
// treat as the top toast; it expects the stack to have a layout and each item to hold a widget.
QList<QWidget*> toastsIn(QWidget* stack) {
    QList<QWidget*> cards;
    for (int i = 0; i < stack->layout()->count(); ++i) cards << stack->layout()->itemAt(i)->widget();
    return cards;
}

// findChild searches all descendants of the card, so the title label may sit at any depth inside
// it.
QString titleOf(QWidget* card) { return card->findChild<QLabel*>("toastTitle")->text(); }

class ToastStackTest : public ::testing::Test {
protected:
    // The area is sized and shown before any test runs: a child of a hidden parent never reports
    // isVisible, and the corner checks need a known 900x600 area.
    ToastStackTest() {
        area.resize(900, 600);
        area.show();
    }
    // Declaration order matters: status is built from the scheduler above it, and stack is built
    // after area so it can take area as its parent.
    ManualScheduler scheduler;
    StatusMessages status{scheduler};
    QWidget area;
    // Owned by area through Qt parenting and deleted with it, so the fixture never deletes it.
    ToastStack* stack = new ToastStack(status, &area);
};

TEST_F(ToastStackTest, ShowsAStatusAsAToastAndItsCloseButtonRemovesIt) {
    auto* found = area.findChild<QWidget*>("toastStack");
    ASSERT_EQ(found, stack);
    EXPECT_FALSE(stack->isVisible()) << "nothing to show yet";

    status.setStatus("Project saved: case.json");
    // Lets the stack handle the status change before its layout is read.
    QApplication::processEvents();
    ASSERT_EQ(toastsIn(stack).size(), 1);
    QWidget* card = toastsIn(stack)[0];
    EXPECT_TRUE(stack->isVisible());
    EXPECT_EQ(card->objectName(), "toast");
    EXPECT_EQ(card->property("tone").toString(), "success");
    EXPECT_EQ(card->property("live").toString(), "polite");
    EXPECT_EQ(titleOf(card), "Project saved");
    EXPECT_EQ(card->findChild<QLabel*>("toastDetail")->text(), "case.json");
    auto* close = card->findChild<QToolButton*>("toastClose");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->accessibleName(), "Close notification");

    // In the bottom-right corner of the area.
    const QRect box = stack->geometry();
    // With the 900x600 area, the stack's left edge must be past x 450 and its top past y 300, yet
    // stay inside the area.
    EXPECT_GT(box.left(), area.width() / 2);
    EXPECT_GT(box.top(), area.height() / 2);
    EXPECT_LE(box.right(), area.width());
    EXPECT_LE(box.bottom(), area.height());

    // Closing only marks the card as leaving; it stays in the layout until the manual scheduler is
    // moved on by TOAST_LEAVE_MS, so no real time passes in the test.
    close->click();
    EXPECT_TRUE(card->property("leaving").toBool());
    EXPECT_EQ(toastsIn(stack).size(), 1) << "still leaving";
    scheduler.advance(TOAST_LEAVE_MS);
    EXPECT_TRUE(toastsIn(stack).isEmpty());
    EXPECT_FALSE(stack->isVisible());
}

// Four statuses leave three cards, expected from the top as "Copied d.", the error and the
// progress toast; the first copy message is not among them.
TEST_F(ToastStackTest, TheNewestIsOnTopAndErrorsAreAssertive) {
    status.setStatus("Copied a.");
    status.setStatus("Saving project...");
    status.setStatus("Could not save the investigation: disk full");
    status.setStatus("Copied d.");
    QApplication::processEvents();

    const auto cards = toastsIn(stack);
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0]->findChild<QLabel*>("toastDetail")->text(), "d");
    EXPECT_EQ(titleOf(cards[1]), "Could not save the investigation");
    EXPECT_EQ(cards[1]->property("tone").toString(), "error");
    EXPECT_EQ(cards[1]->property("live").toString(), "assertive");
    EXPECT_EQ(cards[2]->property("tone").toString(), "progress");
    // The progress card stays in the layout while leaving, which is why it still counts among the
    // three cards.
    EXPECT_TRUE(cards[2]->property("leaving").toBool()) << "ended by the error";
    for (QWidget* card : cards) {
        EXPECT_TRUE(card->isVisible());
        EXPECT_GE(card->height(), card->minimumSizeHint().height()) << "the stack has room for every toast";
        EXPECT_LE(card->geometry().bottom(), stack->height());
    }

    // Once the leave delay has passed, only the leaving progress card is removed, so two cards
    // remain.
    scheduler.advance(TOAST_LEAVE_MS);
    EXPECT_EQ(toastsIn(stack).size(), 2);
}

TEST_F(ToastStackTest, TheStackFollowsTheAreaWhenItIsResized) {
    status.setStatus("Copied a.");
    QApplication::processEvents();
    area.resize(1200, 800);
    QApplication::processEvents();
    // The stack keeps a 16 px margin from the area's right and bottom edges; QRect::right() is
    // left + width - 1, so after resizing to 1200 the right edge is 1200 - 16 - 1 = 1183.
    EXPECT_EQ(stack->geometry().right(), 1200 - 16 - 1);
    EXPECT_EQ(stack->geometry().bottom(), 800 - 16 - 1);
}

}  // namespace
}  // namespace zarev::wb
