// SPDX-License-Identifier: GPL-3.0-or-later
// Forms' outer size, activation, mouse, closing, modal, posted-event and
// painting behaviour, on Qt's offscreen platform (no window manager).
#include "event_loop_support.h"
#include "platform/windows/form.h"

#include "numbered_event.h"
#include "platform/windows/message_box.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

// Drives real Form windows through their public calls and checks what comes back in callbacks,
// geometry, canvas pixels and recorded paint events. Tests whose effect arrives through the event
// loop wait with WaitFor before checking. ShowModal and MessageBox block their caller, so a test
// arms OnNextModal first, and that action runs inside the modal loop and ends it. Most modal tests
// sit on ModalTest, whose watchdog turns a window that never closes into a failure. The painting
// tests share a fixture that counts OnPaint runs separately from paint events, because a form can
// repaint from its canvas without calling OnPaint.
void PrintTo(const QSize& size, std::ostream* os) { *os << size.width() << "x" << size.height(); }
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads sit in the global
// namespace beside the Qt types; inside veltrom::platform they would not be found.
void PrintTo(const QPoint& point, std::ostream* os) { *os << "(" << point.x() << ", " << point.y() << ")"; }

namespace veltrom::platform {
namespace {

using testing::ModalTest;
using testing::OnNextModal;
using testing::WaitFor;


bool IsActive(const QWidget& window) { return QApplication::activeWindow() == &window; }

TEST(FormSizeTest, ClientAreaIsTheOuterSizeLessTheClassicFrame) {
  struct Case {
    QSize outer;
    QSize client;
  };
  // The frame takes 3 + 3 from the width and 26 + 3 from the height: 360 x 268 leaves 354 x 239,
  // and 200 x 100 leaves 194 x 71.
  for (const Case& c : {Case{{360, 268}, {354, 239}}, Case{{200, 100}, {194, 71}}}) {
    Form form;
    form.SetOuterWidth(c.outer.width());
    form.SetOuterHeight(c.outer.height());
    // The same expectations run before and after showing, so the size may not depend on a native
    // window existing yet.
    for (const bool shown : {false, true}) {
      if (shown) {
        form.Show();
        // Asserted, not expected: the checks of the shown form mean nothing until the window
        // system has exposed it.
        ASSERT_TRUE(WaitFor([&] { return form.windowHandle()->isExposed(); }));
      }
      SCOPED_TRACE(shown ? "shown" : "not shown yet");
      EXPECT_EQ(form.FrameMargins(), QMargins(3, 26, 3, 3));
      EXPECT_EQ(QSize(form.OuterWidth(), form.OuterHeight()), c.outer);
      EXPECT_EQ(form.size(), c.client);
      EXPECT_EQ(form.Canvas().Surface().size(), c.client);
      // Equal minimum and maximum sizes are what pin a Qt window to one size, so both must follow
      // the outer size.
      EXPECT_EQ(form.minimumSize(), c.client) << "not resizable";
      EXPECT_EQ(form.maximumSize(), c.client) << "not resizable";
    }
  }
}

// What the meter's face was laid out for: an outer height of 360 reaches
// client row 316, one of 268 ends above row 256.
TEST(FormSizeTest, FaceLayoutRowsFitTheClientArea) {
  Form form;
  form.SetOuterHeight(360);
  // The last client row is the height less one: 360 - 29 = 331 rows, so row 330 is the last.
  EXPECT_GE(form.height() - 1, 316);
  form.SetOuterHeight(268);
  // Here 268 - 29 = 239 rows, so row 238 is the last.
  EXPECT_LT(form.height() - 1, 256);
}

// A main window can be minimised, a dialog only closed; neither maximised.
TEST(FormSizeTest, FrameHasACloseBoxAMinimiseBoxOnlyOnMainWindowsAndNoMaximiseBox) {
  for (const auto& [frame, minimise] : {std::pair{Form::Frame::Main, true},
                                        std::pair{Form::Frame::Dialog, false}}) {
    const Form form(frame);
    EXPECT_TRUE(form.isWindow());
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(flags.testFlag(Qt::WindowMinimizeButtonHint), minimise);
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  }
}

TEST(FormSizeTest, ThePositionIsTheFramesCorner) {
  Form form;
  form.move(100, 50);
  form.Show();
  ASSERT_TRUE(WaitFor([&] { return form.windowHandle()->isExposed(); }));
  EXPECT_EQ(form.pos(), QPoint(100, 50));
  EXPECT_EQ(form.frameGeometry().topLeft(), QPoint(100, 50));
  // Reads the row back and passes it to move() again. If pos() gave the client corner while move()
  // placed the frame, each such round trip would shift the window down.
  form.move(130, form.pos().y());
  EXPECT_TRUE(WaitFor([&] { return form.frameGeometry().left() == 130; }));
  EXPECT_EQ(form.pos().y(), 50);
}

// A main window is first shown centred on the screen.
TEST(FormSizeTest, ShowCentredCentresTheFrame) {
  Form form;
  form.SetOuterWidth(436);
  form.SetOuterHeight(360);
  form.ShowCentred();
  // The available area may start away from the origin, hence the added screen.x() and screen.y().
  // With 1000 columns from x = 0 the left edge is (1000 - 436) / 2 = 282; the outer size is
  // centred, not the client area.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(form.pos(), QPoint(screen.x() + (screen.width() - 436) / 2,
                               screen.y() + (screen.height() - 360) / 2));
}

TEST(FormCreateTest, OnCreateRunsOnceBeforeTheFormShows) {
  Form form;
  // One entry per run, so comparing with {false} checks two things at once: a single run despite
  // two shows, and a form still hidden during it.
  std::vector<bool> visibleAtCreate;
  form.OnCreate = [&] { visibleAtCreate.push_back(form.isVisible()); };
  form.Show();
  form.hide();
  form.Show();
  EXPECT_EQ(visibleAtCreate, std::vector<bool>{false});
}

// Starts each test from a known activation history, since whether OnActivate runs depends on which
// window was active before.
class ActivationTest : public ModalTest {
 protected:
  // As after any earlier test: some non-modal window was active last.
  void SetUp() override {
    // A plain QWidget, not a Form, and local to SetUp: it is already destroyed when the test body
    // starts.
    QWidget previous;
    previous.show();
    previous.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return IsActive(previous); }));
  }

  // Shows `form` and counts its activations.
  void ShowCounting(Form& form, int& count) {
    form.OnActivate = [&count] { ++count; };
    form.Show();
    ASSERT_TRUE(WaitFor([&] { return IsActive(form); }));
  }
};

TEST_F(ActivationTest, ReturningFromModalWindowsDoesNotActivateAgain) {
  Form main;
  int mainActivations = 0;
  ShowCounting(main, mainActivations);
  EXPECT_EQ(mainActivations, 1);

  // Must be armed before MessageBox, which does not return until its box is closed.
  OnNextModal([](QWidget& box) { box.close(); });
  MessageBox(QStringLiteral("text"), QStringLiteral("caption"));
  // There is no window manager here to hand the focus back after the box, so the test asks for it.
  main.activateWindow();
  ASSERT_TRUE(WaitFor([&] { return IsActive(main); }));
  EXPECT_EQ(mainActivations, 1) << "after a message box";

  Form dialog;
  int dialogActivations = 0;
  // Set directly rather than through ShowCounting, whose Show() would make the later ShowModal()
  // throw.
  dialog.OnActivate = [&] { ++dialogActivations; };
  OnNextModal([&](QWidget&) { dialog.Finish(DialogResult::Ok); });
  dialog.ShowModal();
  ASSERT_TRUE(WaitFor([&] { return IsActive(main); }));
  EXPECT_EQ(dialogActivations, 1) << "in place of the non-modal main form";
  EXPECT_EQ(mainActivations, 1) << "after a modal form";
}

TEST_F(ActivationTest, EachNonModalFormActivatesInPlaceOfAnother) {
  Form first;
  Form second;
  int firstActivations = 0;
  int secondActivations = 0;
  ShowCounting(first, firstActivations);
  ShowCounting(second, secondActivations);
  first.activateWindow();
  ASSERT_TRUE(WaitFor([&] { return IsActive(first); }));
  // Once when first shown and once on taking over from the second form; the second was activated
  // only by its own showing.
  EXPECT_EQ(firstActivations, 2);
  EXPECT_EQ(secondActivations, 1);
}

TEST(FormMouseTest, PressAndReleaseReportMouseDownAndClick) {
  struct Case {
    const char* name;
    Qt::MouseButton button;
    QPoint press;
    QPoint release;
    bool clicks;
  };
  // A click needs the left button and a release inside the form. The release at x = -5 lies left
  // of the client area, and the right button reports the press but no click.
  const Case cases[] = {
      {"left on the form", Qt::LeftButton, {10, 20}, {12, 22}, true},
      {"left released off the form", Qt::LeftButton, {10, 20}, {-5, 20}, false},
      {"right", Qt::RightButton, {30, 40}, {30, 40}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Form form;
    form.Show();
    std::vector<std::pair<Qt::MouseButton, QPoint>> downs;
    int clicks = 0;
    form.OnMouseDown = [&](Qt::MouseButton button, QPoint at) { downs.emplace_back(button, at); };
    form.OnClick = [&] { ++clicks; };
    // The first button argument is the one that changed, the second the buttons held afterwards:
    // the pressed one here, none for the release.
    QMouseEvent press(QEvent::MouseButtonPress, c.press, form.mapToGlobal(c.press), c.button,
                      c.button, Qt::NoModifier);
    QApplication::sendEvent(&form, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, c.release, form.mapToGlobal(c.release),
                        c.button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &release);
    // Asserted because the next lines read downs[0]. sendEvent has already delivered both events,
    // so no waiting is needed.
    ASSERT_EQ(downs.size(), 1U);
    EXPECT_EQ(downs[0].first, c.button);
    EXPECT_EQ(downs[0].second, c.press);
    EXPECT_EQ(clicks, c.clicks ? 1 : 0);
  }
}

TEST(FormMouseTest, ReleaseWithoutPressIsNoClick) {
  Form form;
  form.Show();
  int clicks = 0;
  form.OnClick = [&] { ++clicks; };
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), form.mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &release);
  EXPECT_EQ(clicks, 0);
}

TEST(FormCloseTest, CloseQueryCanRefuseThenAllow) {
  Form form;
  form.Show();
  bool allow = false;
  int closes = 0;
  // Captures allow by reference, so the one handler refuses the first close and accepts the
  // second.
  form.OnCloseQuery = [&] { return allow; };
  form.OnClose = [&] { ++closes; };

  EXPECT_FALSE(form.close());
  EXPECT_TRUE(form.isVisible());
  // OnClose must run only for a close that goes through, not for a refused attempt.
  EXPECT_EQ(closes, 0);

  allow = true;
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(closes, 1);
}

TEST_F(ModalTest, ModalResultEndsShowModal) {
  Form dialog;
  bool visibleInside = false;
  // The state is recorded inside the loop because the dialog is hidden and no longer modal once
  // ShowModal returns.
  OnNextModal([&](QWidget&) {
    visibleInside = dialog.isVisible() && dialog.isModal();
    dialog.Finish(DialogResult::Ok);
  });
  EXPECT_EQ(dialog.ShowModal(), DialogResult::Ok);
  EXPECT_TRUE(visibleInside);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(dialog.isModal()) << "shown normally the next time";
}

// So that a window manager keeps it above that window, even one that stays
// on top, and gives the focus back to it.
TEST_F(ModalTest, ModalFormBelongsToTheWindowItInterruptsAndGivesItTheFocusBack) {
  Form main;
  main.Show();
  ASSERT_TRUE(WaitFor([&] { return IsActive(main); }));
  Form dialog;
  const QWindow* owner = nullptr;
  OnNextModal([&](QWidget&) {
    // Read while the dialog is open, since the ownership is that of the running modal loop; the
    // pointer is only compared afterwards.
    owner = dialog.windowHandle()->transientParent();
    dialog.close();
  });
  dialog.ShowModal();
  EXPECT_EQ(owner, main.windowHandle());
  EXPECT_TRUE(WaitFor([&] { return IsActive(main); }));
}

TEST_F(ModalTest, ClosingAModalFormGivesCancel) {
  Form dialog;
  // Closed without Finish(), so no result was ever set and ShowModal has to supply Cancel itself.
  OnNextModal([&](QWidget&) { dialog.close(); });
  EXPECT_EQ(dialog.ShowModal(), DialogResult::Cancel);
}

TEST_F(ModalTest, RefusedCloseQueryKeepsTheModalFormOpen) {
  Form dialog;
  int queries = 0;
  // The first query counts to 1 and refuses, the second counts to 2 and allows.
  dialog.OnCloseQuery = [&] { return ++queries > 1; };
  bool openAfterRefusal = false;
  // Starts as Cancel so that the None expected later can only have come from the dialog.
  DialogResult resultAfterRefusal = DialogResult::Cancel;
  OnNextModal([&](QWidget&) {
    dialog.Finish(DialogResult::Ok);
    openAfterRefusal = dialog.isVisible();
    resultAfterRefusal = dialog.Result();
    // Without this second attempt the dialog would stay open and ShowModal would block until the
    // watchdog ended the loop.
    dialog.Finish(DialogResult::Ok);
  });
  EXPECT_EQ(dialog.ShowModal(), DialogResult::Ok);
  EXPECT_TRUE(openAfterRefusal);
  EXPECT_EQ(resultAfterRefusal, DialogResult::None);
  EXPECT_EQ(queries, 2);
}

TEST_F(ModalTest, ShowModalOnAVisibleFormThrows) {
  Form form;
  form.Show();
  EXPECT_THROW(form.ShowModal(), std::logic_error);
}

// A posted event's number together with whether the dialog was open when it arrived; the defaulted
// comparison lets whole sequences be compared at once.
struct Received {
  int number;
  bool dialogOpen;
  bool operator==(const Received&) const = default;
};

void PrintTo(const Received& r, std::ostream* os) {
  *os << "{" << r.number << (r.dialogOpen ? ", open}" : "}");
}

TEST(FormPostedEventTest, PostedEventsArriveInPostingOrder) {
  Form form;
  std::vector<int> received;
  form.OnPostedEvent = [&](QEvent& event) { received.push_back(testing::NumberOf(event)); };
  for (int i = 1; i <= 5; ++i) testing::PostNumbered(&form, i);
  // Waits for the count only; the order is compared separately, so a wrong order shows both lists
  // instead of a timeout.
  ASSERT_TRUE(WaitFor([&] { return received.size() == 5; }));
  EXPECT_EQ(received, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(ModalTest, EventsPostedBeforeAndDuringAModalFormArriveWhileItIsOpen) {
  Form main;
  Form dialog;
  std::vector<Received> received;
  main.OnPostedEvent = [&](QEvent& event) {
    received.push_back({testing::NumberOf(event), dialog.isVisible()});
    // The fourth event is what ends ShowModal. If one were held back until the dialog closed, the
    // dialog would never close and the watchdog would fail the test.
    if (received.size() == 4) dialog.Finish(DialogResult::Ok);
  };
  main.Show();
  // Nothing runs the event loop explicitly between these posts and ShowModal, so both are expected
  // to be delivered by the dialog's loop.
  testing::PostNumbered(&main, 1);
  testing::PostNumbered(&main, 2);
  OnNextModal([&](QWidget&) {
    testing::PostNumbered(&main, 3);
    testing::PostNumbered(&main, 4);
  });
  dialog.ShowModal();
  EXPECT_EQ(received, (std::vector<Received>{{1, true}, {2, true}, {3, true}, {4, true}}));
}

// Counts OnPaint runs and the paint events that reach the form.
class PaintTest : public ::testing::Test, public QObject {
 protected:
  // Leaves the form shown and painted, with onPaints_ at 1 and paints_ empty. The tests' totals
  // build on that: the next OnPaint run makes 2, while paint events count from zero.
  void SetUp() override {
    form_.SetBackground(Qt::black);
    form_.OnPaint = [this] {
      ++onPaints_;
      form_.Canvas().brush.color = Qt::darkGray;
      form_.Canvas().FillRect(EdgeRect(0, 0, 40, 40));
    };
    // Installed before Show() so that the first paint event is seen as well.
    form_.installEventFilter(this);
    form_.Show();
    ASSERT_TRUE(WaitFor([this] { return onPaints_ == 1 && paints_.size() == 1; }));
    paints_.clear();
  }

  bool eventFilter(QObject*, QEvent* event) override {
    // Keeps the region, not just a count, so tests can check how much was repainted. Returning
    // false afterwards lets the form still handle the event.
    if (event->type() == QEvent::Paint) paints_.push_back(static_cast<QPaintEvent*>(event)->region());
    return false;
  }

  // What the window shows, from the window system's copy.
  QImage OnScreen() { return form_.screen()->grabWindow(form_.winId()).toImage(); }

  // Lets queued paints happen; what they do is checked afterwards.
  static void Settle() {
    // For checks that something did not happen: there is no condition to wait for, so the loop
    // simply runs for 100 ms.
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
  }

  Form form_;
  int onPaints_ = 0;
  std::vector<QRegion> paints_;
};

TEST_F(PaintTest, OnPaintRunsWhenTheProgramAsks) {
  form_.Repaint();
  // Repaint() runs OnPaint before it returns, whereas Invalidate() only queues a paint that needs
  // the event loop.
  EXPECT_EQ(onPaints_, 2) << "at once";
  form_.Invalidate();
  EXPECT_EQ(onPaints_, 2) << "not yet";
  EXPECT_TRUE(WaitFor([this] { return onPaints_ == 3; }));
}

TEST_F(PaintTest, OnPaintRunsWhenTheWindowIsShownAgainOrResized) {
  form_.hide();
  form_.Show();
  ASSERT_TRUE(WaitFor([this] { return onPaints_ == 2; }));
  form_.SetOuterWidth(form_.OuterWidth() + 20);
  EXPECT_TRUE(WaitFor([this] { return onPaints_ == 3; }));
}

// 80 drawings a second, as the needles move: each shows at once, copied
// from the canvas, and none runs OnPaint again.
TEST_F(PaintTest, DrawingOutsideOnPaintShowsWithoutRunningIt) {
  Canvas& canvas = form_.Canvas();
  canvas.pen.color = Qt::green;
  for (int i = 0; i < 80; ++i) {
    canvas.DrawLine({50, 50 + i}, {150, 50 + i});
    // Lets each line's update be delivered before the next is drawn, instead of all 80 merging
    // into one paint.
    QCoreApplication::processEvents();
  }
  // The last line is at row 50 + 79 = 129, and its end point is not drawn, so column 149 is its
  // last pixel.
  ASSERT_TRUE(WaitFor([&] { return OnScreen().pixelColor(149, 129) == Qt::green; }));
  Settle();
  EXPECT_EQ(onPaints_, 1);
  EXPECT_FALSE(paints_.empty());
}

TEST_F(PaintTest, DrawingUpdatesOnlyTheRectangleItTouched) {
  form_.Canvas().FillRect(EdgeRect(60, 70, 90, 80));
  ASSERT_TRUE(WaitFor([this] { return !paints_.empty(); }));
  Settle();
  // EdgeRect leaves out its right and bottom edges, so this is 30 x 10 pixels. Comparing the whole
  // vector also requires exactly one paint.
  EXPECT_EQ(paints_, std::vector<QRegion>{QRegion(EdgeRect(60, 70, 90, 80))});
}

// The sound input's buffers come as the program's own events: what one drew
// is painted before its handling returns, in the buffer's time slot.
TEST_F(PaintTest, DrawingForTheProgramsOwnEventIsPaintedAtOnce) {
  form_.OnPostedEvent = [this](QEvent&) {
    form_.Canvas().brush.color = Qt::green;
    form_.Canvas().FillRect(EdgeRect(60, 70, 90, 80));
  };
  QEvent event(QEvent::User);
  // Sent, not posted: handling is over when this returns, and the check follows without running
  // the event loop, so a merely queued paint would fail it.
  QCoreApplication::sendEvent(&form_, &event);
  EXPECT_EQ(paints_, std::vector<QRegion>{QRegion(EdgeRect(60, 70, 90, 80))});
  EXPECT_EQ(onPaints_, 1) << "copied from the canvas";
}

TEST_F(PaintTest, DrawingInsideOnPaintAsksForNoFurtherPaint) {
  form_.Repaint();
  Settle();
  // OnPaint draws on the canvas too. If that drawing asked for an update as drawing outside does,
  // every paint would cause another.
  EXPECT_EQ(paints_.size(), 1U);
  EXPECT_EQ(onPaints_, 2);
}

TEST_F(PaintTest, DrawingPersistsAcrossPaints) {
  form_.Canvas().brush.color = Qt::blue;
  // Lies outside the 40 x 40 square that OnPaint fills, so the blue can survive only if the canvas
  // is not cleared before OnPaint runs.
  form_.Canvas().FillRect(EdgeRect(100, 100, 110, 110));
  form_.Invalidate();
  ASSERT_TRUE(WaitFor([this] { return onPaints_ == 2; }));
  EXPECT_EQ(form_.Canvas().Surface().pixelColor(105, 105), Qt::blue);
  EXPECT_TRUE(WaitFor([this] {
    const QImage screen = OnScreen();
    return screen.pixelColor(105, 105) == Qt::blue && screen.pixelColor(5, 5) == Qt::darkGray;
  }));
}

TEST_F(PaintTest, SetColorFillsTheFaceAndPaintsAgain) {
  form_.SetBackground(Qt::white);
  ASSERT_TRUE(WaitFor([this] { return onPaints_ == 2; }));
  // Unlike Invalidate(), a new background wipes the canvas: (100, 100) turns white, while (5, 5)
  // is dark grey again because OnPaint ran after the fill.
  EXPECT_EQ(form_.Canvas().Surface().pixelColor(100, 100), Qt::white);
  EXPECT_EQ(form_.Canvas().Surface().pixelColor(5, 5), Qt::darkGray);
}

}  // namespace
}  // namespace veltrom::platform
