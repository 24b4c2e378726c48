// SPDX-License-Identifier: GPL-3.0-or-later
// The program's windows: a fixed frame, a drawing surface that persists
// between paints, and the events the meter's windows are written against.
#pragma once

#include "platform/windows/canvas.h"

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QEventLoop;

namespace veltrom::platform {

class X11ImagePut;

// How a modal form was closed.
enum class DialogResult { None, Ok, Cancel };

// A top-level window with a fixed frame: a caption with a close box, and a
// minimise box on a main window (none on a dialog); no maximise box.
//
// Its size is given as the outer size, frame included, as the layouts give
// it; the client area is what is left inside the frame margins, each at
// least the classic 3 pixels (26 at the top) whatever the window manager
// draws, or whether there is one at all, so that what a layout puts in view
// stays in view.
class Form : public QWidget {
  Q_OBJECT

 public:
  enum class Frame { Main, Dialog };

  explicit Form(Frame frame = Frame::Main, QWidget* parent = nullptr);
  ~Form() override;

  // Events. Exceptions they raise go to Application::notify.
  std::function<void()> OnCreate;
  // When the form becomes the program's active form in place of none or of
  // another non-modal form; not on return from a modal window, another
  // program or the task bar. A main window that places itself here is so
  // placed once, and never moved back from where the user dragged it.
  std::function<void()> OnActivate;
  // Draws the face on Canvas(); runs when the window system needs the face
  // or Repaint()/Invalidate() ask for it, not for drawing done outside it.
  std::function<void()> OnPaint;
  // A left press and release, both on the form.
  std::function<void()> OnClick;
  std::function<void(Qt::MouseButton button, QPoint at)> OnMouseDown;
  // Asked at every request to close: whether the form may close now.
  std::function<bool()> OnCloseQuery;
  std::function<void()> OnClose;
  // Events the program posts to the form (types from QEvent::User on), in
  // posting order; they are handled in modal loops too.
  std::function<void(QEvent& event)> OnPostedEvent;

  // Runs OnCreate, once; Show() and ShowModal() do it first if need be. An
  // error it raises is shown in the standard error box and creation goes on.
  void Create();
  // Shows the form and asks for it to become the active window.
  void Show();
  // The same, centred on the screen, as a main window is first shown.
  void ShowCentred();
  // Shows the form centred on the screen and returns once it closes; events
  // posted to any form keep being handled meanwhile. A form already shown
  // cannot be made modal: std::logic_error.
  DialogResult ShowModal();
  // A result other than None closes a modal form (if OnCloseQuery agrees).
  void Finish(DialogResult result);
  DialogResult Result() const { return result_; }

  // The outer size, frame and caption included; the position is Qt's pos()
  // and move(), the frame's top-left corner.
  int OuterWidth() const { return outer_.width(); }
  int OuterHeight() const { return outer_.height(); }
  void SetOuterWidth(int width);
  void SetOuterHeight(int height);
  // The margins taken off the outer size for the client area.
  QMargins FrameMargins() const;
  QColor Background() const { return background_; }
  // Fills the face with the colour and asks for OnPaint.
  void SetBackground(QColor colour);

  // Persists between paints; drawing outside OnPaint shows once the event
  // that drew is handled, as one rectangle: painted before the program's own
  // (posted) events return, queued after any other.
  platform::Canvas& Canvas() { return canvas_; }
  // Drawing done by `draw` outside the form's events (for a timer, or for
  // data coming in) reaches the screen as one rectangle when it returns,
  // also while an event of the form waits in a nested loop.
  void DrawTogether(const std::function<void()>& draw);
  // Runs OnPaint now / at the next paint.
  void Repaint();
  void Invalidate();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  template <typename Handler, typename... Args>
  bool Fire(const Handler& handler, Args&&... args);
  void ApplyOuterSize();
  void MoveToScreenCentre();
  void Drawn(const QRect& rect);
  enum class Shown { Soon, Now };
  void ShowDrawn(Shown when = Shown::Soon);
  bool PutOnScreen(const QRect& rect);

  QSize outer_;
  QColor background_;
  platform::Canvas canvas_;
  // Drawn since the last update was asked for, and asked to be copied from
  // the canvas with no OnPaint.
  QRect drawn_;
  QRegion copyOnly_;
  // Put straight into the window (X11), so Qt's copy of the window lags
  // there until a paint or an expose brings it up to date.
  std::unique_ptr<X11ImagePut> directPut_;
  bool directPutTried_ = false;
  QRegion aheadOfBackingStore_;
  bool faceDue_ = true;
  bool painting_ = false;
  int handling_ = 0;  // events of the form being handled, nested loops included
  bool created_ = false;
  bool leftPressed_ = false;
  DialogResult result_ = DialogResult::None;
  QPointer<QEventLoop> modalLoop_;
};

}  // namespace veltrom::platform
