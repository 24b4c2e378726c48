// SPDX-License-Identifier: GPL-3.0-or-later
// The standard message box: what it shows, that it keeps the program's
// messages flowing, and that it survives the loss of its window.
#include "event_loop_support.h"
#include "platform/windows/message_box.h"

#include "platform/windows/form.h"
#include "numbered_event.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace veltrom::platform {
namespace {

using testing::WaitFor;

// Runs `act` on the next message box to open, from inside its loop.
void OnNextBox(std::function<void(QMessageBox&)> act) {
  auto* poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, act = std::move(act)] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    act(*box);
  });
  poll->start(5);
}

// A box that never closes fails its test instead of hanging it.
using MessageBoxTest = testing::ModalTest;

TEST_F(MessageBoxTest, ShowsCaptionTextAndOkWithTheIconAskedFor) {
  for (const auto& [icon, expected] :
       {std::pair{MessageIcon::None, QMessageBox::NoIcon}, {MessageIcon::Error, QMessageBox::Critical}}) {
    bool seen = false;
    OnNextBox([&, expected = expected](QMessageBox& box) {
      seen = true;
      EXPECT_EQ(box.windowTitle(), QStringLiteral("Veltrom"));
      EXPECT_EQ(box.text(), QStringLiteral("No sound input."));
      EXPECT_EQ(box.icon(), expected);
      EXPECT_EQ(box.standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
      EXPECT_EQ(box.windowModality(), Qt::ApplicationModal);
      box.button(QMessageBox::Ok)->click();
    });
    MessageBox(QStringLiteral("No sound input."), QStringLiteral("Veltrom"), icon);
    EXPECT_TRUE(seen);
  }
}

// Over the active window, so a window manager keeps it above a form that
// stays on top.
TEST_F(MessageBoxTest, BelongsToTheActiveWindow) {
  Form form;
  form.Show();
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &form; }));
  QWidget* owner = nullptr;
  OnNextBox([&](QMessageBox& box) {
    owner = box.parentWidget();
    box.close();
  });
  MessageBox(QStringLiteral("text"), QStringLiteral("caption"));
  EXPECT_EQ(owner, &form);
}

TEST_F(MessageBoxTest, EventsPostedBeforeAndDuringTheBoxArriveWhileItIsOpen) {
  Form form;
  std::vector<int> received;
  bool allWhileOpen = true;
  form.OnPostedEvent = [&](QEvent& event) {
    received.push_back(testing::NumberOf(event));
    allWhileOpen = allWhileOpen && QApplication::activeModalWidget() != nullptr;
  };
  testing::PostNumbered(&form, 1);
  testing::PostNumbered(&form, 2);
  OnNextBox([&](QMessageBox& box) {
    testing::PostNumbered(&form, 3);
    testing::PostNumbered(&form, 4);
    EXPECT_TRUE(WaitFor([&] { return received.size() == 4; }));
    box.button(QMessageBox::Ok)->click();
  });
  MessageBox(QStringLiteral("text"), QStringLiteral("caption"));
  EXPECT_EQ(received, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(allWhileOpen);
}

// An event handled inside the box's loop may delete the window the box
// belongs to, and the box with it.
TEST_F(MessageBoxTest, ReturnsWhenItsWindowIsDeletedMeanwhile) {
  auto form = std::make_unique<Form>();
  form->Show();
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == form.get(); }));
  OnNextBox([&](QMessageBox&) { form.reset(); });
  MessageBox(QStringLiteral("text"), QStringLiteral("caption"));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace veltrom::platform
