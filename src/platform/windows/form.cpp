// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/windows/form.h"

#include "platform/windows/application.h"
#include "platform/windows/x11_image_put.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace veltrom::platform {
namespace {

constexpr Qt::WindowFlags DialogFrame = Qt::Window | Qt::CustomizeWindowHint |
                                        Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                        Qt::WindowCloseButtonHint;
constexpr Qt::WindowFlags MainFrame = DialogFrame | Qt::WindowMinimizeButtonHint;

// The frame of a classic single-border window with a caption; kept as a
// floor so a face laid out for it fits under a slimmer frame, or none.
constexpr QMargins ClassicFrame(3, 26, 3, 3);

// The program's active windows, most recent last, each above the one it
// took over from. Qt reports a new focus window only after the activation
// events, so while a form handles its WindowActivate this still describes
// the time before. Focus going to no window (another program, minimised) is
// not recorded: the active form stays what it was, so coming back from
// another program or from the task bar raises no activation either.
class ActiveWindowRecord : public QObject {
 public:
  explicit ActiveWindowRecord(QObject* parent) : QObject(parent) {
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &ActiveWindowRecord::Remember);
  }

  bool RaisesActivate(const QWindow* activated) const {
    const auto at = std::find_if(entries_.begin(), entries_.end(),
                                 [activated](const Entry& e) { return e.window == activated; });
    if (at != entries_.end()) {
      // Active still (back from elsewhere), or again after the window above
      // it: only leaving a non-modal one counts.
      const auto above = std::next(at);
      return above != entries_.end() && !above->modal;
    }
    // A window active for the first time: in place of the latest one still
    // showing, if any.
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
      if (!e->window.isNull() && e->window->isVisible()) return !e->modal;
    }
    return true;
  }

 private:
  struct Entry {
    QPointer<QWindow> window;
    // Kept apart from the window: a message box is gone by the time the
    // window under it is active again.
    bool modal;
  };

  void Remember(QWindow* window) {
    if (window == nullptr || window->type() == Qt::Popup || window->type() == Qt::ToolTip) return;
    const auto at = std::find_if(entries_.begin(), entries_.end(),
                                 [window](const Entry& e) { return e.window == window; });
    if (at != entries_.end()) {
      entries_.erase(std::next(at), entries_.end());
    } else {
      entries_.push_back({window, window->modality() != Qt::NonModal});
    }
    std::erase_if(entries_, [](const Entry& e) { return e.window.isNull(); });
  }

  std::vector<Entry> entries_;
};

ActiveWindowRecord& ActiveWindow() {
  static QPointer<ActiveWindowRecord> record;
  if (record.isNull()) record = new ActiveWindowRecord(QCoreApplication::instance());
  return *record;
}

}  // namespace

Form::Form(Frame frame, QWidget* parent)
    : QWidget(parent, frame == Frame::Main ? MainFrame : DialogFrame),
      outer_(320, 240),
      // The classic button-face grey, for a form that sets no colour.
      background_(240, 240, 240),
      canvas_(QSize(1, 1), background_, [this](const QRect& rect) { Drawn(rect); }) {
  ActiveWindow();
  // The canvas covers every pixel, so Qt need not fill a background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  ApplyOuterSize();
}

Form::~Form() = default;

void Form::Create() {
  if (std::exchange(created_, true)) return;
  if (!OnCreate) return;
  // Creation runs before any loop: an error it raises is reported here, and
  // the form goes on as if its create handler had ended at that point.
  auto* application = qobject_cast<Application*>(QCoreApplication::instance());
  if (application == nullptr) {
    OnCreate();
    return;
  }
  try {
    OnCreate();
  } catch (const std::exception& error) {
    application->ShowException(QString::fromUtf8(error.what()));
  }
}

void Form::Show() {
  Create();
  show();
  raise();
  // Without a window manager nobody else would make the form active.
  activateWindow();
}

void Form::ShowCentred() {
  MoveToScreenCentre();
  Show();
}

DialogResult Form::ShowModal() {
  if (isVisible()) throw std::logic_error("Cannot make a visible window modal");
  Create();
  const QPointer<QWidget> previous = QApplication::activeWindow();
  if (!previous.isNull() && parentWidget() == nullptr) {
    // Kept above the window it interrupts, even one that stays on top.
    create();
    windowHandle()->setTransientParent(previous->windowHandle());
  }
  MoveToScreenCentre();
  result_ = DialogResult::None;
  setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  modalLoop_ = &loop;
  const QPointer<Form> alive = this;
  Show();
  loop.exec(QEventLoop::DialogExec);
  if (alive.isNull()) return DialogResult::Cancel;
  hide();
  setWindowModality(Qt::NonModal);
  // Not every window manager gives the focus back to where it was.
  if (!previous.isNull()) previous->activateWindow();
  return result_;
}

void Form::Finish(DialogResult result) {
  result_ = result;
  if (result != DialogResult::None && !modalLoop_.isNull()) close();
}

// The frame's outer size centred on the screen the form is on (the primary
// one before it has been shown).
void Form::MoveToScreenCentre() {
  const QScreen* screen = windowHandle() != nullptr ? windowHandle()->screen()
                                                    : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  move(available.x() + (available.width() - outer_.width()) / 2,
       available.y() + (available.height() - outer_.height()) / 2);
}

void Form::SetOuterWidth(int width) {
  outer_.setWidth(width);
  ApplyOuterSize();
}

void Form::SetOuterHeight(int height) {
  outer_.setHeight(height);
  ApplyOuterSize();
}

void Form::SetBackground(QColor colour) {
  background_ = colour;
  canvas_.Clear(colour);
  Invalidate();
}

QMargins Form::FrameMargins() const {
  QMargins real;
  if (const QWindow* handle = windowHandle(); handle != nullptr && isVisible()) {
    real = handle->frameMargins();
  }
  return QMargins(std::max(real.left(), ClassicFrame.left()),
                  std::max(real.top(), ClassicFrame.top()),
                  std::max(real.right(), ClassicFrame.right()),
                  std::max(real.bottom(), ClassicFrame.bottom()));
}

void Form::Repaint() {
  faceDue_ = true;
  repaint();
}

void Form::Invalidate() {
  faceDue_ = true;
  update();
}

bool Form::event(QEvent* event) {
  if (event->type() >= QEvent::User && event->type() <= QEvent::MaxUser) {
    {
      const QScopedValueRollback<int> handling(handling_, handling_ + 1);
      Fire(OnPostedEvent, *event);
    }
    // The program's own events are the sound input's buffers: what they drew
    // goes to the screen now, in their time slot, and without another pass of
    // the event loop for a queued update.
    ShowDrawn(Shown::Now);
    return true;
  }
  bool handled;
  {
    const QScopedValueRollback<int> handling(handling_, handling_ + 1);
    handled = QWidget::event(event);
  }
  ShowDrawn();
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
      // A window manager's frame is known only once it has taken the window.
      ApplyOuterSize();
      break;
    case QEvent::WindowActivate:
      ApplyOuterSize();
      if (ActiveWindow().RaisesActivate(windowHandle())) Fire(OnActivate);
      break;
    case QEvent::WinIdChange:
      directPut_.reset();
      directPutTried_ = false;
      break;
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
      leftPressed_ = false;
      break;
    default:
      break;
  }
  return handled;
}

void Form::paintEvent(QPaintEvent* event) {
  aheadOfBackingStore_ -= event->region();
  // Anything asked for beyond what drawing asked to have copied means the
  // window system lost the face.
  if (!(event->region() - copyOnly_.boundingRect()).isEmpty()) faceDue_ = true;
  copyOnly_ -= event->region();
  if (std::exchange(faceDue_, false)) {
    const QScopedValueRollback<bool> painting(painting_, true);
    Fire(OnPaint);
    canvas_.KeepFace();
  }
  // Rectangle by rectangle: a copy of the bounding rectangle under a clip of
  // many small ones costs ten times as much, and Qt spreads it over threads.
  QPainter painter(this);
  for (const QRect& rect : event->region()) painter.drawImage(rect, canvas_.Surface(), rect);
}

void Form::resizeEvent(QResizeEvent* event) {
  canvas_.Resize(size(), background_);
  QWidget::resizeEvent(event);
}

void Form::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) leftPressed_ = true;
  Fire(OnMouseDown, event->button(), event->position().toPoint());
}

void Form::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const bool clicked =
      std::exchange(leftPressed_, false) && rect().contains(event->position().toPoint());
  if (clicked) Fire(OnClick);
}

void Form::closeEvent(QCloseEvent* event) {
  // Refused until the handlers agree; one that throws keeps the form.
  event->ignore();
  bool mayClose = true;
  const std::function<void()> ask = [&] {
    if (OnCloseQuery) mayClose = OnCloseQuery();
  };
  if (!Fire(ask) || !mayClose) {
    result_ = DialogResult::None;
    return;
  }
  if (!Fire(OnClose)) return;
  event->accept();
  if (!modalLoop_.isNull()) {
    if (result_ == DialogResult::None) result_ = DialogResult::Cancel;
    modalLoop_->exit();
  }
}

void Form::ApplyOuterSize() {
  const QMargins margins = FrameMargins();
  const QSize client(std::max(outer_.width() - margins.left() - margins.right(), 1),
                     std::max(outer_.height() - margins.top() - margins.bottom(), 1));
  canvas_.Resize(client, background_);
  if (minimumSize() != client || maximumSize() != client) setFixedSize(client);
}

// Drawing inside OnPaint reaches the screen with the paint under way; other
// drawing is gathered while an event of the form is handled.
void Form::Drawn(const QRect& rect) {
  if (painting_) return;
  drawn_ |= rect;
  if (handling_ == 0) ShowDrawn();
}

void Form::DrawTogether(const std::function<void()>& draw) {
  ++handling_;
  const bool drew = Fire(draw);
  --handling_;
  if (drew) ShowDrawn(Shown::Now);
}

// One update for all an event drew, a single rectangle: the window system
// copies each rectangle of an update on its own.
void Form::ShowDrawn(Shown when) {
  if (drawn_.isEmpty()) return;
  const QRect drawn = std::exchange(drawn_, QRect());
  if (when == Shown::Now && PutOnScreen(drawn)) return;
  copyOnly_ += drawn;
  if (when == Shown::Now)
    repaint(drawn);
  else
    update(drawn);
}

// Straight into the window where the window system allows it. Qt's backing
// store keeps the old pixels there, and shows them as they are when the
// window is exposed; so an expose first has that part painted afresh.
bool Form::PutOnScreen(const QRect& rect) {
  QWindow* handle = windowHandle();
  if (handle == nullptr || !handle->isExposed()) return false;
  if (!std::exchange(directPutTried_, true)) {
    directPut_ = X11ImagePut::For(*this, canvas_.Surface());
    if (directPut_ != nullptr) handle->installEventFilter(this);
  }
  if (directPut_ == nullptr || !directPut_->Put(canvas_.Surface(), rect)) return false;
  aheadOfBackingStore_ += rect;
  return true;
}

bool Form::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && watched == windowHandle() &&
      !aheadOfBackingStore_.isEmpty()) {
    copyOnly_ += aheadOfBackingStore_;
    update(std::exchange(aheadOfBackingStore_, QRegion()));
  }
  return QWidget::eventFilter(watched, event);
}

// Runs a handler; false if it threw. Handlers run from Qt's event code hand
// their exceptions over instead of unwinding through it.
template <typename Handler, typename... Args>
bool Form::Fire(const Handler& handler, Args&&... args) {
  if (!handler) return true;
  try {
    handler(std::forward<Args>(args)...);
    return true;
  } catch (...) {
    RelayException(std::current_exception());
    return false;
  }
}

}  // namespace veltrom::platform
