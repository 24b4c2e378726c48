// SPDX-License-Identifier: GPL-3.0-or-later
// What 80 redraws a second cost this machine and its X server before any
// sound or measurement: the floor under the live meter's redraws. A 4-pixel
// line turns about a pivot by a step every 12.5 ms, woken by the meter's
// DeadlineTimer, drawn on an image the size of the meter's client area and
// copied to the screen over the box of its old and new places. Each way of
// showing it runs on its own for SECONDS (default 20) and reports its own CPU
// (user + system, all threads), the X server's and context switches a second:
//   widget-update   a QWidget asking update() for the box, as Qt's widgets
//                   usually are
//   widget-repaint  the same with repaint(): painted before the wake-up ends,
//                   as the meter's form paints a buffer's needles
//   raster-window   a QRasterWindow (a window with a backing store and no
//                   widget machinery) asking update() for the box
//   xcb-put-image   the box put straight into the window with one X request
//                   at once: no backing store, no copy on the X server, as
//                   the meter's form shows a buffer's needles on X11
//                   (platform::X11ImagePut; X11 only)
//
//   scripts/private-desktop --no-sound build/release/bench/redraw_floor [SECONDS [MODE...]]
// A figure to read beside bench/wake_up_floor and bench/compare-meters, not a test.
#include <dirent.h>
#include <sys/resource.h>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "every_buffer.h"
#include "platform/windows/x11_image_put.h"

namespace {

using Clock = std::chrono::steady_clock;
const QSize ClientArea(570, 333);
const QPoint Pivot(218, 275);
constexpr int Length = 100;  // its box about the size of the meter's average update
constexpr int Positions = 256;

// The line on its image, a step further on each call, and the box of what
// changed.
class TurningLine {
 public:
  TurningLine() : image_(ClientArea, QImage::Format_RGB32) { image_.fill(Qt::black); }

  QRect Advance() {
    position_ += direction_;
    if (position_ == 0 || position_ == Positions - 1) direction_ = -direction_;
    const QRect old = Box(tip_);
    QPainter painter(&image_);
    painter.fillRect(old, Qt::black);
    tip_ = TipAt(position_);
    painter.setPen(QPen(Qt::red, 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(Pivot, tip_);
    return old | Box(tip_);
  }

  const QImage& Image() const { return image_; }

 private:
  static QPoint TipAt(int position) {
    const double angle = 3.14159265 * (0.2 + 0.6 * position / (Positions - 1));
    return Pivot + QPoint(static_cast<int>(-Length * std::cos(angle)),
                          static_cast<int>(-Length * std::sin(angle)));
  }
  static QRect Box(QPoint tip) { return QRect(Pivot, tip).normalized().adjusted(-3, -3, 3, 3); }

  QImage image_;
  int position_ = 0;
  int direction_ = 1;
  QPoint tip_ = TipAt(0);
};

// What changed of the line's image, rectangle by rectangle, to the window.
void CopyToScreen(QPaintDevice* window, const QRegion& region, const QImage& image) {
  QPainter painter(window);
  for (const QRect& rect : region) painter.drawImage(rect, image, rect);
}

class LineWidget : public QWidget {
 public:
  explicit LineWidget(bool paintAtOnce) : paintAtOnce_(paintAtOnce) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(ClientArea);
  }
  void Advance() {
    const QRect changed = line_.Advance();
    if (paintAtOnce_)
      repaint(changed);
    else
      update(changed);
  }

 protected:
  void paintEvent(QPaintEvent* event) override { CopyToScreen(this, event->region(), line_.Image()); }

 private:
  bool paintAtOnce_;
  TurningLine line_;
};

class LineWindow : public QRasterWindow {
 public:
  LineWindow() { resize(ClientArea); }
  void Advance() { update(line_.Advance()); }

 protected:
  void paintEvent(QPaintEvent* event) override { CopyToScreen(this, event->region(), line_.Image()); }

 private:
  TurningLine line_;
};

// The meter's own way on X11: the box put straight into the window, and
// painted from the image only when the window system asks.
class PutLineWidget : public QWidget {
 public:
  PutLineWidget() {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(ClientArea);
  }
  void Advance() {
    const QRect changed = line_.Advance();
    if (put_ == nullptr && windowHandle() != nullptr && windowHandle()->isExposed())
      put_ = veltrom::platform::X11ImagePut::For(*this, line_.Image());
    if (put_ == nullptr || !put_->Put(line_.Image(), changed)) repaint(changed);
  }

 protected:
  void paintEvent(QPaintEvent* event) override { CopyToScreen(this, event->region(), line_.Image()); }

 private:
  TurningLine line_;
  std::unique_ptr<veltrom::platform::X11ImagePut> put_;
};

// CPU seconds of the X server's threads, from the scheduler's own count.
double XServerSeconds(int pid) {
  if (pid <= 0) return 0;
  double seconds = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* folder = opendir(tasks.c_str())) {
    while (const dirent* entry = readdir(folder)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
      double nanoseconds = 0;
      if (stat >> nanoseconds) seconds += nanoseconds / 1e9;
    }
    closedir(folder);
  }
  return seconds;
}

int FindXServer() {
  int found = 0;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
      std::string name;
      if (comm >> name && (name == "Xvfb" || name == "Xorg" || name == "Xwayland")) found = pid;
    }
    closedir(proc);
  }
  return found;
}

struct Usage {
  double ownSeconds;
  double xSeconds;
  long switches;
};

Usage Now(int xServer) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), XServerSeconds(xServer),
          usage.ru_nvcsw + usage.ru_nivcsw};
}

// Shows `window`, lets it settle, then advances it 80 times a second.
template <typename Window>
void Report(const char* name, Window& window, int seconds, int xServer) {
  window.show();
  const auto settled = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < settled) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

  const Usage before = Now(xServer);
  const Clock::time_point start = Clock::now();
  veltrom::bench::RunEveryBuffer(seconds * 80, [&] { window.Advance(); });
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const Usage after = Now(xServer);
  window.hide();
  std::printf("%-15s own %5.2f %%  X server %5.2f %%  %6.1f switches/s  (%d redraws in %.1f s)\n",
              name, 100.0 * (after.ownSeconds - before.ownSeconds) / wall,
              100.0 * (after.xSeconds - before.xSeconds) / wall,
              (after.switches - before.switches) / wall, seconds * 80, wall);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 20;
  // As the meter runs: X11 images over the connection, not shared memory.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
  QApplication application(argc, argv);
  const int xServer = FindXServer();
  std::printf("80 redraws a second, %d s each; X server %s\n", seconds,
              xServer > 0 ? "found" : "not found (its CPU reads 0)");
  std::vector<std::string> modes(argv + std::min(argc, 2), argv + argc);
  if (modes.empty()) modes = {"widget-update", "widget-repaint", "raster-window", "xcb-put-image"};
  for (const std::string& mode : modes) {
    if (mode == "widget-update" || mode == "widget-repaint") {
      LineWidget widget(mode == "widget-repaint");
      Report(mode.c_str(), widget, seconds, xServer);
    } else if (mode == "raster-window") {
      LineWindow window;
      Report(mode.c_str(), window, seconds, xServer);
    } else if (mode == "xcb-put-image") {
      if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "redraw_floor: xcb-put-image needs X11\n");
        return 2;
      }
      PutLineWidget window;
      Report(mode.c_str(), window, seconds, xServer);
    } else {
      std::fprintf(stderr, "redraw_floor: no mode %s\n", mode.c_str());
      return 2;
    }
  }
}
