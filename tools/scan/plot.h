// SPDX-License-Identifier: GPL-3.0-or-later
// A picture of a file's run through the meter: both needles over time on the
// meter's own scale, and the stretches in which the overload lamp was lit.
#pragma once

#include <QImage>
#include <QRectF>
#include <string>

#include "scan/interval_plot.h"
#include "scan/plot_notes.h"
#include "scan/scan_file.h"

namespace veltrom::scan {

inline constexpr int PlotWidth = 1200;
inline constexpr int PlotHeight = 500;
// A scan with loudness gets a panel of short-term loudness below the needles.
inline constexpr int LoudnessPanelHeight = 200;

// Where short-term loudness stands in the loudness panel, top to bottom.
inline constexpr double PlotHighestLufs = 0.0;
inline constexpr double PlotLowestLufs = -60.0;

// Draws the run, PlotWidth x PlotHeight, or PlotHeight + LoudnessPanelHeight
// for a scan with loudness. Text needs a QGuiApplication: when
// the program has none, one on the offscreen platform is made for the
// drawing, so no display is needed.
QImage DrawPlot(const FileScan& scan, const PlotNotes& notes);

// A run in intervals on the same face: each interval's highest needles and
// highest short-term loudness as steps, the target band, and the intervals
// that hold missing audio shaded; the time axis in minutes or hours.
QImage DrawIntervalPlot(const IntervalPlot& plot, const PlotNotes& notes);

// Writes `image` as PNG to `path`, whole or not at all (an existing file is
// replaced only by a complete one). Returns "" or the reason it failed.
std::string SavePlot(const QImage& image, const std::string& path);

// Where a run lands in the picture: time runs left to right across the
// trace area, needle positions 0 to 255 bottom to top, evenly, as the
// positions are spread evenly over the meter's arc.
class PlotFrame {
 public:
  explicit PlotFrame(double seconds);  // the run's length

  QRectF TraceArea() const;
  // Short-term loudness, below the trace area's time axis and legend.
  QRectF LoudnessArea() const;
  double YAtLufs(double lufs) const;
  double XAt(double seconds) const;
  double YAt(double position) const;
  double Seconds() const { return seconds_; }

 private:
  double seconds_;
};

}  // namespace veltrom::scan
