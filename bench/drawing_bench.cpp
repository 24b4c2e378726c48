// SPDX-License-Identifier: GPL-3.0-or-later
// What a buffer costs the window when the needles move: the needles redrawn
// on the canvas, and the changed area gathered into one rectangle for the
// copy to the screen, as the form does. The copy itself and the window
// system are measured whole by bench/compare-meters.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QRect>

#include "display/meter_face.h"
#include "display/needles.h"
#include "measure/scale_law.h"
#include "platform/windows/canvas.h"

namespace {

using namespace veltrom;

void BM_MovingNeedles(benchmark::State& state) {
  QRect changed;
  platform::Canvas canvas(QSize(430, 323), Qt::black,
                          [&](const QRect& rect) { changed |= rect; });
  display::DrawFace(canvas, {436, 352});
  canvas.KeepFace();
  display::NeedleTips tips;
  tips.Rest();
  int position = 1;
  for (auto _ : state) {
    // A swell: up and down the scale a few positions a buffer.
    position = position >= 250 ? 1 : position + 3;
    display::DrawNeedles(canvas, tips, measure::ScaleAngle(position),
                         measure::ScaleAngle(255 - position), false);
    benchmark::DoNotOptimize(changed);
    changed = QRect();
  }
}
BENCHMARK(BM_MovingNeedles);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
