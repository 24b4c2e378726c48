// A top-level window with the properties and events of a VCL form.
#pragma once

#include "platform/canvas.h"

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

class QEventLoop;

namespace veltrom::platform {

inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;

// A window with a fixed single border, a caption with close and minimise
// boxes and no maximise box. Width and Height are the outer size, frame
// included; the client area is what is left inside the frame margins, each
// at least the classic 3 pixels (26 at the top) whatever the window manager
// draws, or whether there is one at all.
class Form : public QWidget {
  Q_OBJECT

 public:
  explicit Form(QWidget* parent = nullptr);

  // Events. Exceptions they raise go to Application::notify.
  std::function<void()> OnCreate;
  // When the form becomes the program's active form in place of none or of
  // another non-modal form; not on return from a modal window, another
  // program or the task bar.
  std::function<void()> OnActivate;
  // Draws the face on Canvas(); runs when the window system needs the face
  // or Repaint()/Invalidate() ask for it, not for drawing done outside it.
  std::function<void()> OnPaint;
  // A left press and release, both on the form.
  std::function<void()> OnClick;
  std::function<void(Qt::MouseButton button, int x, int y)> OnMouseDown;
  std::function<void(bool& canClose)> OnCloseQuery;
  std::function<void()> OnClose;
  // Events the program posts to the form (types from QEvent::User on), in
  // posting order; they are handled in modal loops too.
  std::function<void(QEvent& event)> OnPostedEvent;

  // Runs OnCreate, once; Show() and ShowModal() do it first if need be. An
  // error it raises is shown in the standard error box and creation goes on.
  void Create();
  // Shows the form and asks for it to become the active window.
  void Show();
  // Returns the modal result once the form closes; messages posted to any
  // form keep being handled meanwhile. A form already shown cannot be made
  // modal: std::logic_error, as in the VCL.
  int ShowModal();
  int ModalResult() const { return modalResult_; }
  // A result other than mrNone closes a modal form (if OnCloseQuery agrees).
  void SetModalResult(int result);

  QString Caption() const { return windowTitle(); }
  void SetCaption(const QString& caption) { setWindowTitle(caption); }
  int Width() const { return outer_.width(); }
  void SetWidth(int width);
  int Height() const { return outer_.height(); }
  void SetHeight(int height);
  int ClientWidth() const { return width(); }
  int ClientHeight() const { return height(); }
  // The frame's top-left corner on the screen.
  int Left() const { return pos().x(); }
  void SetLeft(int left) { move(left, pos().y()); }
  int Top() const { return pos().y(); }
  void SetTop(int top) { move(pos().x(), top); }
  QColor Color() const { return color_; }
  // Fills the face with the colour and asks for OnPaint.
  void SetColor(QColor color);
  // The margins taken off the outer size for the client area.
  QMargins FrameMargins() const;

  // Persists between paints; drawing outside OnPaint shows once the event
  // that drew is handled, as one rectangle.
  platform::Canvas& Canvas() { return canvas_; }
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

 private:
  template <typename Handler, typename... Args>
  bool Fire(const Handler& handler, Args&&... args);
  void ApplyOuterSize();
  void Drawn(const QRect& rect);
  void ShowDrawn();

  QSize outer_;
  QColor color_;
  platform::Canvas canvas_;
  // Drawn since the last update was asked for, and asked to be copied from
  // the canvas with no OnPaint.
  QRect drawn_;
  QRegion copyOnly_;
  bool faceDue_ = true;
  bool painting_ = false;
  int handling_ = 0;  // events of the form being handled, nested loops included
  bool created_ = false;
  bool leftPressed_ = false;
  int modalResult_ = mrNone;
  QPointer<QEventLoop> modalLoop_;
};

}  // namespace veltrom::platform
