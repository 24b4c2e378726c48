// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/plot.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPointF>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "display/colours.h"
#include "measure/level_detector.h"
#include "measure/scale_law.h"
#include "scan/report.h"

namespace veltrom::scan {
namespace {

// Turns a run of meter readings into a picture and writes it out as PNG. Both drawing entry points
// make sure a Qt application exists, fill an image, map seconds and needle positions to pixels
// through one PlotFrame, and then paint in layers: ground, time lines, shading, scale, needles,
// border, titles and, where there is one, the loudness panel below. The helpers share one QPainter
// and leave their font and pen set on it, so the order of calls decides both what covers what and
// how later text looks. Saving is a separate step on the finished image.
constexpr double SecondsPerBuffer =
    static_cast<double>(measure::FramesPerBuffer) / measure::SampleRate;
// The calibration level reads at this mark, and the other marks' dBFS labels are counted from it
// in steps of DecibelsPerMark.
constexpr int CalibratedMark = 4;
constexpr double DecibelsPerMark = 4.0;

// Room around the trace area for the title, the scales and the time axis.
constexpr int LeftMargin = 60;
constexpr int RightMargin = 84;
// The two title lines end 60 pixels down, and the PPM and dBFS captions start 18 above the trace
// area, at 68, so a smaller margin soon makes them collide.
constexpr int TopMargin = 86;
// The tick labels reach 24 pixels below the trace area and the axis caption 44, with the legend
// beside the caption. The loudness panel's LUFS caption starts right where this margin ends.
constexpr int BottomMargin = 58;

// The meter's own colours for the needles and the lamp; greys for the rest.
const QColor Surround{24, 24, 28};
const QColor TraceGround = display::Black;
const QColor MarkLine{88, 88, 88};
const QColor CalibrationLine{140, 140, 140};  // mark 4, where the calibration level reads
const QColor TimeLine{44, 44, 48};
const QColor Frame{110, 110, 110};
const QColor TitleText = display::White;
const QColor LabelText{200, 200, 200};
const QColor QuietText{150, 150, 150};
// Translucent, so the time lines painted before it still show through. The legend lays it over
// TraceGround to get the same mixed colour.
const QColor LampShade{display::LampLit.red(), display::LampLit.green(), display::LampLit.blue(),
                       95};
const QColor LoudnessTrace{80, 190, 255};
const QColor TargetLine{120, 200, 120};
const QColor TargetBand{120, 200, 120, 40};
const QColor MissedShade{255, 150, 0, 80};  // short-term loudness off the target
const QColor GapShade{150, 150, 160, 90};    // audio that was not there

constexpr double LufsStep = 12.0; // between the loudness axis's labelled lines
constexpr int LoudnessGap = 16;   // above the loudness panel

constexpr double TracePenWidth = 2.0;

struct NeedleLook {
  QString name;
  QColor colour;
};

// A stretch of buffers in which the lamp was lit: [first, end).
struct LitStretch {
  std::size_t first;
  // Equals the number of buffers when the lamp is still lit as the run ends, so use it as a time
  // edge and not as an index.
  std::size_t end;
};

// Text on a QImage needs the fonts that a QGuiApplication sets up.
class GuiForDrawing {
 public:
  // Whatever application the program already has is used as it is, and own_ then stays empty,
  // which tells the destructor to leave the message handler alone. The handler goes in before the
  // application is made, because the messages to be dropped come up while it starts.
  GuiForDrawing() {
    if (QCoreApplication::instance() != nullptr) return;
    previousHandler_ = qInstallMessageHandler(DropChatter);
    own_.emplace(argc_, argv_.data());
  }
  ~GuiForDrawing() {
    // The application goes first and the old handler comes back after it, so that messages from
    // the shutdown are filtered too.
    if (!own_) return;
    own_.reset();
    qInstallMessageHandler(previousHandler_);
  }
  // argv_ points into this object's own character arrays, so a copy would carry pointers into the
  // original.
  GuiForDrawing(const GuiForDrawing&) = delete;
  GuiForDrawing& operator=(const GuiForDrawing&) = delete;

 private:
  // An application made only to draw has no desktop; what Qt says about that
  // (no runtime folder, no platform theme) is no news to whoever asked for a
  // picture. Its errors still show.
  static void DropChatter(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
    // Debug, info and warning messages are dropped. The handler is process-wide, so this holds for
    // Qt messages from the whole program while the object lives.
    if (type == QtCriticalMsg || type == QtFatalMsg)
      std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }

  QtMessageHandler previousHandler_ = nullptr;
  // The platform is named on the command line, which outranks QT_QPA_PLATFORM:
  // drawing into an image never needs a display.
  char name_[13] = "veltrom-scan";
  char platformOption_[10] = "-platform";
  char offscreen_[10] = "offscreen";
  // Ends in a null pointer as a C argument vector does. argc_ counts only the three real
  // arguments.
  std::array<char*, 4> argv_{name_, platformOption_, offscreen_, nullptr};
  // QGuiApplication takes argc by reference and needs it and argv for as long as it lives, so both
  // are members, declared before own_ and outliving it.
  int argc_ = 3;
  std::optional<QGuiApplication> own_;
};

// The first look belongs to the needleA and highestA values, the second to needleB and highestB,
// whatever names the mode gives them.
std::pair<NeedleLook, NeedleLook> NeedleLooks(measure::MeterMode mode);
std::vector<LitStretch> LampLitStretches(const std::vector<BufferRow>& buffers);
double TimeStep(double seconds);
QString Number(double value, int decimals);
QString ModeText(measure::MeterMode mode, bool msix);
QString SummaryText(const FileScan& scan, const NeedleLook& a, const NeedleLook& b);
QFont Font(int pixels, bool bold = false);

void DrawTitle(QPainter& painter, const FileScan& scan, const PlotNotes& notes, const NeedleLook& a,
               const NeedleLook& b);
void DrawLampStretches(QPainter& painter, const PlotFrame& frame,
                       const std::vector<BufferRow>& buffers);
void DrawScale(QPainter& painter, const PlotFrame& frame, double calibrationLevel);
// Labelled in `unit` seconds (1, 60 or 3600) under `caption`.
void DrawTimeAxis(QPainter& painter, const PlotFrame& frame, double unit = 1.0,
                  const QString& caption = "time (s)");
// `needle` is a pointer to member that picks which of the two needles is read from each row, so
// one function draws both.
void DrawTrace(QPainter& painter, const PlotFrame& frame, const std::vector<BufferRow>& buffers,
               std::int32_t BufferRow::*needle, const QColor& colour);
void DrawLegend(QPainter& painter, const PlotFrame& frame, const NeedleLook& a,
                const NeedleLook& b);
void DrawLoudness(QPainter& painter, const PlotFrame& frame, const LoudnessFigures& loudness,
                  const PlotNotes& notes);
void DrawIntervalTitle(QPainter& painter, const IntervalPlot& plot, const PlotNotes& notes);
// The loudness panel's parts both plots share: the target band with its line,
// and the LUFS scale at the left.
void DrawTargetBand(QPainter& painter, const PlotFrame& frame, const QRectF& area, double target,
                    double low, double high);
// Leaves the small font and the quiet pen set on the painter. Both loudness panels draw their
// caption straight after it and rely on that.
void DrawLufsScale(QPainter& painter, const PlotFrame& frame, const QRectF& area);
void DrawGaps(QPainter& painter, const PlotFrame& frame, const QRectF& area,
              const std::vector<PlottedInterval>& intervals);
void DrawSteps(QPainter& painter, const PlotFrame& frame, const std::vector<PlottedInterval>& intervals,
               std::int32_t PlottedInterval::*needle, const QColor& colour);
void DrawIntervalLoudness(QPainter& painter, const PlotFrame& frame, const IntervalPlot& plot,
                          const PlotNotes& notes);

}  // namespace

QImage DrawPlot(const FileScan& scan, const PlotNotes& notes) {
  // Declared before the painter, so it is destroyed after it: painter and fonts must be gone
  // before the application they depend on.
  const GuiForDrawing gui;
  // The picture is 500 pixels high without loudness figures and 700 with them. Everything for the
  // needles keeps its place either way, because the panel is added below.
  QImage image(PlotWidth, PlotHeight + (scan.loudness ? LoudnessPanelHeight : 0),
               QImage::Format_RGB32);
  // A new QImage holds uninitialised pixels, so the fill has to cover it before anything else is
  // drawn.
  image.fill(Surround);
  const PlotFrame frame(static_cast<double>(scan.buffers.size()) * SecondsPerBuffer);
  const auto [a, b] = NeedleLooks(scan.mode);

  QPainter painter(&image);
  painter.fillRect(frame.TraceArea(), TraceGround);
  // Time lines, lamp shading and scale go down before the needles, so that nothing hides a trace.
  DrawTimeAxis(painter, frame);
  DrawLampStretches(painter, frame, scan.buffers);
  DrawScale(painter, frame, notes.calibrationLevel);
  // Smoothing is on only for the sloping traces. The grid lines and the border are upright or
  // level and stay sharp without it.
  painter.setRenderHint(QPainter::Antialiasing);
  // B first: on the meter too the A needle lies over the B needle.
  DrawTrace(painter, frame, scan.buffers, &BufferRow::needleB, b.colour);
  DrawTrace(painter, frame, scan.buffers, &BufferRow::needleA, a.colour);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(Frame);
  painter.setBrush(Qt::NoBrush);
  // Growing the rectangle by half a pixel on each side centres the one-pixel border just outside
  // the filled area. It needs the empty brush set above, since drawRect would otherwise fill over
  // the traces.
  painter.drawRect(frame.TraceArea().adjusted(-0.5, -0.5, 0.5, 0.5));
  DrawTitle(painter, scan, notes, a, b);
  DrawLegend(painter, frame, a, b);
  if (scan.loudness) DrawLoudness(painter, frame, *scan.loudness, notes);
  return image;
}

QImage DrawIntervalPlot(const IntervalPlot& plot, const PlotNotes& notes) {
  const GuiForDrawing gui;
  QImage image(PlotWidth, PlotHeight + LoudnessPanelHeight, QImage::Format_RGB32);
  image.fill(Surround);
  const PlotFrame frame(plot.seconds);
  // The looks come from a default mode, not from the plot, and only their colours are used here.
  const auto [a, b] = NeedleLooks(measure::MeterMode{});
  // Units whose ticks fall on whole numbers: TimeStep steps by whole minutes
  // beyond 12 minutes, and by whole hours beyond 12 hours.
  const QString since = " since " + QString::fromStdString(plot.startText);
  const auto [unit, unitName] = plot.seconds <= 720.0      ? std::pair{1.0, QString("seconds")}
                                : plot.seconds <= 12 * 3600.0 ? std::pair{60.0, QString("minutes")}
                                                             : std::pair{3600.0, QString("hours")};

  QPainter painter(&image);
  painter.fillRect(frame.TraceArea(), TraceGround);
  DrawTimeAxis(painter, frame, unit, unitName + since);
  // The gap shading goes under the scale and the steps, so the marks stay readable across a gap.
  DrawGaps(painter, frame, frame.TraceArea(), plot.intervals);
  DrawScale(painter, frame, notes.calibrationLevel);
  DrawSteps(painter, frame, plot.intervals, &PlottedInterval::highestB, b.colour);
  DrawSteps(painter, frame, plot.intervals, &PlottedInterval::highestA, a.colour);
  painter.setPen(Frame);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(frame.TraceArea().adjusted(-0.5, -0.5, 0.5, 0.5));
  DrawIntervalTitle(painter, plot, notes);
  DrawIntervalLoudness(painter, frame, plot, notes);
  return image;
}

std::string SavePlot(const QImage& image, const std::string& path) {
  // QSaveFile collects the data apart from the target, so each early return before commit leaves
  // an existing file at `path` untouched.
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) return file.errorString().toStdString();
  if (!image.save(&file, "PNG")) {
    file.cancelWriting();
    return file.error() != QFileDevice::NoError ? file.errorString().toStdString()
                                                : "the picture could not be encoded as PNG";
  }
  // Only here does the new file take the target's name, and errors from writing out buffered data
  // can still turn up, so a successful save above is not enough to report success.
  if (!file.commit()) return file.errorString().toStdString();
  return "";
}

// A run is taken to last at least one buffer. That keeps seconds_ above zero, so XAt can divide by
// it even for a run with no buffers.
PlotFrame::PlotFrame(double seconds) : seconds_(std::max(seconds, SecondsPerBuffer)) {}

QRectF PlotFrame::TraceArea() const {
  // Works out at 1056 by 356 pixels, from x 60 to 1116 and from y 86 to 442.
  return QRectF(LeftMargin, TopMargin, PlotWidth - LeftMargin - RightMargin,
                PlotHeight - TopMargin - BottomMargin);
}

QRectF PlotFrame::LoudnessArea() const {
  // The panel starts at y 516 and is 160 high, ending at 676. The 24 pixels left below it hold the
  // caption, which starts 4 further down and is 18 high.
  const double top = PlotHeight + LoudnessGap;
  return QRectF(LeftMargin, top, PlotWidth - LeftMargin - RightMargin,
                LoudnessPanelHeight - LoudnessGap - 24);
}

double PlotFrame::YAtLufs(double lufs) const {
  const QRectF area = LoudnessArea();
  // Readings off the scale stick to the panel's edge, and minus infinity becomes the bottom line,
  // so the result is a usable coordinate for silence too. As an example, -23 LUFS lands at 516 +
  // 160 * 23 / 60, about 577.3.
  const double clamped = std::clamp(lufs, PlotLowestLufs, PlotHighestLufs);
  return area.top() + area.height() * (PlotHighestLufs - clamped) / (PlotHighestLufs - PlotLowestLufs);
}

double PlotFrame::XAt(double seconds) const {
  const QRectF area = TraceArea();
  // Not clamped: a time beyond the run lands right of the trace area, so callers keep their times
  // within it. Halfway through the run gives 60 + 1056 / 2 = 588.
  return area.left() + area.width() * seconds / seconds_;
}

double PlotFrame::YAt(double position) const {
  const QRectF area = TraceArea();
  // Image rows count downwards, so the height is taken off the bottom edge: position 0 sits at 442
  // and half of HighestPosition at 442 - 178 = 264.
  return area.bottom() - area.height() * position / measure::HighestPosition;
}

namespace {

// As the meter colours its needles.
std::pair<NeedleLook, NeedleLook> NeedleLooks(measure::MeterMode mode) {
  if (mode.midSide) return {{"M", display::White}, {"S", display::NeedleYellow}};
  return {{"A", display::NeedleRed}, {"B", display::NeedleGreen}};
}

// The lamp lights at a buffer's "on" and goes out at a later "off"; a buffer
// tells the time it starts at, as the summary does.
std::vector<LitStretch> LampLitStretches(const std::vector<BufferRow>& buffers) {
  std::vector<LitStretch> stretches;
  bool lit = false;
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    // A repeated "on" while lit, or an "off" while dark, changes nothing. With 10 buffers, "on" at
    // 2 and 3, "off" at 5 and "on" at 8 give [2, 5) and [8, 10).
    if (buffers[i].lamp == measure::LampCommand::On && !lit) {
      stretches.push_back({i, buffers.size()});  // lit to the end until it goes out
      lit = true;
    } else if (buffers[i].lamp == measure::LampCommand::Off && lit) {
      stretches.back().end = i;
      lit = false;
    }
  }
  return stretches;
}

// A round step that puts at most about a dozen ticks on the axis.
double TimeStep(double seconds) {
  constexpr std::array<double, 18> Steps{0.05, 0.1, 0.2, 0.25, 0.5, 1,   2,    5,    10,
                                         15,   30,  60,  120,  300, 600, 1200, 1800, 3600};
  // Twelve steps make up to thirteen ticks, as the one at zero comes on top. The first step that
  // fits wins, so Steps must stay in ascending order: 600 s is too long for steps of 30 (20 of
  // them) and gets 60 (10 of them).
  constexpr double MostTicks = 12.0;
  for (const double step : Steps)
    if (seconds / step <= MostTicks) return step;
  // Past twelve hours the step grows by whole hours. A day gives ceil(86400 / 43200) = 2, so a
  // tick every two hours.
  return Steps.back() * std::ceil(seconds / (Steps.back() * MostTicks));
}

// Shortest of 0 to `decimals` decimals, locale-free.
QString Number(double value, int decimals) {
  std::array<char, 64> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                    std::chars_format::fixed, decimals);
  std::string text(digits.data(), result.ptr);
  // Zeros are stripped only behind a decimal point; without this check "10" would become "1". The
  // point itself stops the loop, so 12.50 ends as "12.5" and 3.00 as "3".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // A small negative value can round to zero and keep its sign: -0.001 with two decimals is
  // "-0.00", stripped to "-0".
  if (text == "-0") text = "0";
  return QString::fromStdString(text);
}

QString ModeText(measure::MeterMode mode, bool msix) {
  // Plain A/B has no further variants to tell, so `msix` and sideBoost count only in mid/side
  // mode.
  if (!mode.midSide) return "A/B";
  QString text = msix ? "M/S, M = (A+B) - 6 dB" : "M/S, M = (A+B) - 3 dB";
  if (mode.sideBoost) text += ", S + 20 dB";
  return text;
}

QString SummaryText(const FileScan& scan, const NeedleLook& a, const NeedleLook& b) {
  const RunSummary summary = Summarise(scan);
  const QString separator = QStringLiteral("   \u00b7   ");
  QString text = "highest " + a.name + " " + QString::fromStdString(ReadingText(summary.highestA));
  text +=
      separator + "highest " + b.name + " " + QString::fromStdString(ReadingText(summary.highestB));
  text += separator;
  // firstOverload is read only when at least one buffer was overloaded.
  if (summary.overloadedBuffers == 0) {
    text += "lamp never lit";
  } else {
    text += QString::number(summary.overloadedBuffers) +
            (summary.overloadedBuffers == 1 ? " overloaded buffer at "
                                            : " overloaded buffers, the first at ") +
            QString::fromStdString(BufferTimeText(summary.firstOverload));
  }
  // The sample peaks are those of channels A and B and keep these names even when the needles are
  // called M and S.
  text += separator + "sample peak A " + QString::fromStdString(SamplePeakText(scan.samplePeakA)) +
          ", B " + QString::fromStdString(SamplePeakText(scan.samplePeakB));
  return text;
}

QFont Font(int pixels, bool bold) {
  QFont font(QStringLiteral("Arial"));
  // Sized in pixels and not in points, because the text boxes are laid out in pixels and must fit
  // whatever the resolution.
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

void DrawTitle(QPainter& painter, const FileScan& scan, const PlotNotes& notes, const NeedleLook& a,
               const NeedleLook& b) {
  constexpr int Side = 16;
  const QRect firstLine(Side, 12, PlotWidth - 2 * Side, 24);
  const QRect secondLine(Side, 40, PlotWidth - 2 * Side, 20);

  // The notes are drawn before the path because their width decides how much of the shared line is
  // left for it. If they take 400 pixels, the path gets 1168 - 400 - 32 = 736.
  const QString notesText = ModeText(scan.mode, notes.msix) + "   \u00b7   " +
                            Number(notes.calibrationLevel, 2) + " dBFS reads 4   \u00b7   " +
                            Number(scan.durationSeconds, 3) + " s";
  painter.setFont(Font(14));
  painter.setPen(LabelText);
  painter.drawText(firstLine, Qt::AlignRight | Qt::AlignVCenter, notesText);
  const int notesWidth = QFontMetrics(painter.font()).horizontalAdvance(notesText);

  painter.setFont(Font(18, true));
  painter.setPen(TitleText);
  // The metrics come from the painter's current font, so the bold font has to be set first.
  // Eliding in the middle keeps both the start of a long path and the file name at its end.
  const QString name = QFontMetrics(painter.font())
                           .elidedText(QString::fromStdString(scan.path), Qt::ElideMiddle,
                                       firstLine.width() - notesWidth - 2 * Side);
  painter.drawText(firstLine, Qt::AlignLeft | Qt::AlignVCenter, name);

  painter.setFont(Font(13));
  painter.setPen(LabelText);
  const QString summary =
      QFontMetrics(painter.font())
          .elidedText(SummaryText(scan, a, b), Qt::ElideRight, secondLine.width());
  painter.drawText(secondLine, Qt::AlignLeft | Qt::AlignVCenter, summary);
}

void DrawLampStretches(QPainter& painter, const PlotFrame& frame,
                       const std::vector<BufferRow>& buffers) {
  const QRectF area = frame.TraceArea();
  for (const LitStretch& stretch : LampLitStretches(buffers)) {
    // Buffer indexes become times here. Since `end` is the first dark buffer, its start is exactly
    // the right edge of the shading.
    const double left = frame.XAt(static_cast<double>(stretch.first) * SecondsPerBuffer);
    const double right = frame.XAt(static_cast<double>(stretch.end) * SecondsPerBuffer);
    // At least a pixel wide, so that a single lit buffer shows in a long file.
    painter.fillRect(QRectF(left, area.top(), std::max(right - left, 1.0), area.height()),
                     LampShade);
  }
}

// Marks 1 to 7 across the trace area at the rows of their ticks, numbered on
// the left as on the meter, with the dBFS they stand for on the right.
void DrawScale(QPainter& painter, const PlotFrame& frame, double calibrationLevel) {
  const QRectF area = frame.TraceArea();
  constexpr int LabelGap = 10;
  for (int mark = 1; mark <= 7; ++mark) {
    // ScaleMarks is indexed by the mark's own number. Rounding down and adding a half puts the
    // line on the centre of a pixel row, so it stays one pixel thick.
    const double y = std::floor(frame.YAt(measure::ScaleMarks[mark])) + 0.5;
    painter.setPen(QPen(mark == CalibratedMark ? CalibrationLine : MarkLine, 1));
    painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));

    const QRectF numeral(0, y - 12, area.left() - LabelGap, 24);
    painter.setFont(Font(17, true));
    painter.setPen(TitleText);
    painter.drawText(numeral, Qt::AlignRight | Qt::AlignVCenter, QString::number(mark));

    // With a calibration level of -18 dBFS, mark 1 is labelled -18 - 3 * 4 = -30 and mark 7 is
    // labelled -6.
    const double level = calibrationLevel + (mark - CalibratedMark) * DecibelsPerMark;
    const QRectF decibels(area.right() + LabelGap, y - 10, RightMargin - LabelGap, 20);
    painter.setFont(Font(13));
    painter.setPen(LabelText);
    painter.drawText(decibels, Qt::AlignLeft | Qt::AlignVCenter, Number(level, 2));
  }
  painter.setFont(Font(12));
  painter.setPen(QuietText);
  painter.drawText(QRectF(0, area.top() - 18, area.left() - LabelGap, 16),
                   Qt::AlignRight | Qt::AlignVCenter, "PPM");
  painter.drawText(QRectF(area.right() + LabelGap, area.top() - 18, RightMargin, 16),
                   Qt::AlignLeft | Qt::AlignVCenter, "dBFS");
}

void DrawTimeAxis(QPainter& painter, const PlotFrame& frame, double unit, const QString& caption) {
  const QRectF area = frame.TraceArea();
  const double step = TimeStep(frame.Seconds());
  const double stepInUnits = step / unit;
  const int decimals = stepInUnits < 0.1 ? 2 : stepInUnits < 1.0 ? 1 : 0;
  painter.setFont(Font(13));
  // Each time is multiplied out from the tick number, so rounding errors do not add up. The small
  // allowance keeps the final tick: in a run of 0.7 s, 7 * 0.1 comes out a hair above 0.7 and
  // would be lost without it.
  for (int tick = 0; tick * step <= frame.Seconds() + 1e-9; ++tick) {
    const double seconds = tick * step;
    const double x = std::floor(frame.XAt(seconds)) + 0.5;
    painter.setPen(QPen(TimeLine, 1));
    // The line at zero is left out because it would fall on the left border.
    if (tick > 0) painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    painter.setPen(QPen(Frame, 1));
    painter.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() + 5));
    painter.setPen(LabelText);
    painter.drawText(QRectF(x - 40, area.bottom() + 6, 80, 18), Qt::AlignHCenter | Qt::AlignTop,
                     Number(seconds / unit, decimals));
  }
  painter.setFont(Font(12));
  painter.setPen(QuietText);
  painter.drawText(QRectF(area.left(), area.bottom() + 26, area.width(), 18),
                   Qt::AlignHCenter | Qt::AlignTop, caption);
}

// At most four points a pixel column (the first, lowest, highest and last
// positions in it), so that an hour of buffers draws as fast as a second and
// no peak is lost.
void DrawTrace(QPainter& painter, const PlotFrame& frame, const std::vector<BufferRow>& buffers,
               std::int32_t BufferRow::*needle, const QColor& colour) {
  // Without buffers there is nothing to trace, not even the starting point at rest.
  if (buffers.empty()) return;
  std::vector<QPointF> line{{frame.XAt(0.0), frame.YAt(measure::LowestPosition)}};  // at rest
  // Empty until the first buffer is seen. An empty optional differs from every column number, so
  // the first buffer opens a column, and the flush before it does nothing.
  std::optional<long> column;
  double x = 0.0;
  std::int32_t first = 0, lowest = 0, highest = 0, last = 0;
  const auto flush = [&] {
    if (!column) return;
    // All points of a column share the x of its first buffer, so they join into upright strokes.
    // Positions 10, 40, 5, 20 give the points 10, 5, 40, 20, while a steady 10, 10, 10 gives just
    // one.
    line.emplace_back(x, frame.YAt(first));
    if (lowest != first && lowest != last) line.emplace_back(x, frame.YAt(lowest));
    if (highest != first && highest != last) line.emplace_back(x, frame.YAt(highest));
    if (last != first) line.emplace_back(x, frame.YAt(last));
  };
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    const double bufferX = frame.XAt(static_cast<double>(i) * SecondsPerBuffer);
    const std::int32_t position = buffers[i].*needle;
    // The area is 1056 pixels wide, so however long the run, the line stays at around 4,200 points
    // at most.
    const long bufferColumn = std::lround(std::floor(bufferX));
    if (column != bufferColumn) {
      // The finished column must be written out before x and the four positions are overwritten
      // for the new one.
      flush();
      column = bufferColumn;
      x = bufferX;
      first = lowest = highest = position;
    }
    lowest = std::min(lowest, position);
    highest = std::max(highest, position);
    last = position;
  }
  // The loop writes a column only when the next one begins, so the last column needs its own
  // flush.
  flush();
  // Separate segments with round caps look the same as one polyline with
  // round joins, and a dense run draws in half the time (0.35 s less for ten
  // minutes of noise).
  QPen pen(colour, TracePenWidth);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  std::vector<QLineF> segments;
  segments.reserve(line.size());
  // Each pair of neighbouring points makes one segment, and with the resting point in front even a
  // single buffer yields one.
  for (std::size_t i = 1; i < line.size(); ++i) segments.emplace_back(line[i - 1], line[i]);
  painter.drawLines(segments.data(), static_cast<int>(segments.size()));
}

void DrawLegend(QPainter& painter, const PlotFrame& frame, const NeedleLook& a,
                const NeedleLook& b) {
  const QRectF area = frame.TraceArea();
  const double y = area.bottom() + 35;
  painter.setFont(Font(13));
  const QFontMetrics metrics(painter.font());
  constexpr double Swatch = 22;
  constexpr double Gap = 8;
  constexpr double Spacing = 22;
  const QString lampText = "overload lamp lit";

  // The full width is added up first so that the legend ends flush with the trace area's right
  // edge. The sum has to match the advances made below, so a change to one needs the same change
  // in the other.
  double x = area.right() - (Swatch + Gap + metrics.horizontalAdvance(a.name) + Spacing + Swatch +
                             Gap + metrics.horizontalAdvance(b.name) + Spacing + Swatch + Gap +
                             metrics.horizontalAdvance(lampText));
  for (const NeedleLook& look : {a, b}) {
    painter.setPen(QPen(look.colour, 2.5));
    painter.drawLine(QPointF(x, y), QPointF(x + Swatch, y));
    x += Swatch + Gap;
    painter.setPen(LabelText);
    // Drawn at a point, text sits on its baseline, so the baseline is lowered by about half the
    // ascent to centre the name on the swatch's line.
    painter.drawText(QPointF(x, y + metrics.ascent() / 2.0 - 1), look.name);
    x += metrics.horizontalAdvance(look.name) + Spacing;
  }
  // The lamp's shade is translucent, so the trace ground goes under it to make the swatch match
  // the plot.
  painter.fillRect(QRectF(x, y - 7, Swatch, 14), TraceGround);
  painter.fillRect(QRectF(x, y - 7, Swatch, 14), LampShade);
  x += Swatch + Gap;
  painter.setPen(LabelText);
  painter.drawText(QPointF(x, y + metrics.ascent() / 2.0 - 1), lampText);
}

// Short-term loudness every step, drawn from the end of its 3 s window, on
// a LUFS axis of its own; with a target, its band, and shading where the
// reading lies outside it.
void DrawLoudness(QPainter& painter, const PlotFrame& frame, const LoudnessFigures& loudness,
                  const PlotNotes& notes) {
  const QRectF area = frame.LoudnessArea();
  painter.fillRect(area, TraceGround);
  const auto stepEnd = [&](std::size_t step) {
    // A step's reading stands at the step's end. The limit keeps the last one inside the panel
    // when the steps run slightly past the run.
    return frame.XAt(std::min(static_cast<double>(step + 1) * LoudnessStepSeconds, frame.Seconds()));
  };
  // A target counts only together with its tolerance; with just one of them set, neither band nor
  // shading is drawn.
  const bool target = notes.targetLufs && notes.tolerance;
  if (target) {
    const double low = *notes.targetLufs - *notes.tolerance;
    const double high = *notes.targetLufs + *notes.tolerance;
    for (std::size_t step = 0; step < loudness.shortTerm.size(); ++step) {
      const double lufs = loudness.shortTerm[step];
      // Both limits count as met. Silence at minus infinity is below the low limit and is
      // therefore shaded as missed.
      if (lufs >= low && lufs <= high) continue;
      // Each step is shaded from the end of the step before, and the first from the panel's edge,
      // so consecutive misses join without a gap.
      const double left = step == 0 ? area.left() : stepEnd(step - 1);
      painter.fillRect(QRectF(left, area.top(), std::max(stepEnd(step) - left, 1.0), area.height()),
                       MissedShade);
    }
    DrawTargetBand(painter, frame, area, *notes.targetLufs, low, high);
  }
  DrawLufsScale(painter, frame, area);
  QString caption = "short-term loudness (3 s)";
  if (target) {
    caption += "   \u00b7   target " + Number(*notes.targetLufs, 1) + " LUFS \u00b1 " +
               Number(*notes.tolerance, 1) + " LU, shaded where missed";
  }
  caption += "   \u00b7   integrated " + QString::fromStdString(LoudnessText(loudness.integrated)) +
             ", range " + Number(loudness.range, 1) + " LU";
  // Uses the font and pen that DrawLufsScale left behind.
  painter.drawText(QRectF(area.left(), area.bottom() + 4, area.width(), 18),
                   Qt::AlignLeft | Qt::AlignTop, caption);

  std::vector<QLineF> segments;
  for (std::size_t step = 1; step < loudness.shortTerm.size(); ++step) {
    const double before = loudness.shortTerm[step - 1];
    const double now = loudness.shortTerm[step];
    // A pair is dropped only when both readings lie below the scale. If just one does, YAtLufs
    // puts it on the bottom line, so the trace visibly falls into silence and rises out of it.
    if (before < PlotLowestLufs && now < PlotLowestLufs) continue;  // silence, -inf included
    segments.emplace_back(QPointF(stepEnd(step - 1), frame.YAtLufs(before)),
                          QPointF(stepEnd(step), frame.YAtLufs(now)));
  }
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(LoudnessTrace, TracePenWidth);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.drawLines(segments.data(), static_cast<int>(segments.size()));
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(Frame);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(area.adjusted(-0.5, -0.5, 0.5, 0.5));
}

void DrawIntervalTitle(QPainter& painter, const IntervalPlot& plot, const PlotNotes& notes) {
  constexpr int Side = 16;
  const QRect firstLine(Side, 12, PlotWidth - 2 * Side, 24);
  const QRect secondLine(Side, 40, PlotWidth - 2 * Side, 20);
  const QString notesText = "highest needles per interval   \u00b7   " +
                            Number(notes.calibrationLevel, 2) + " dBFS reads 4";
  painter.setFont(Font(14));
  painter.setPen(LabelText);
  painter.drawText(firstLine, Qt::AlignRight | Qt::AlignVCenter, notesText);
  painter.setFont(Font(18, true));
  painter.setPen(TitleText);
  painter.drawText(firstLine, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(plot.title));
  painter.setFont(Font(13));
  painter.setPen(LabelText);
  // The summary is cut at its end to fit the 1168 pixels of the line.
  painter.drawText(secondLine, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(painter.font())
                       .elidedText(QString::fromStdString(plot.summary), Qt::ElideRight, secondLine.width()));
}

// Every interval that holds missing audio, at least a pixel wide: a gap of
// a second in a day still shows.
void DrawTargetBand(QPainter& painter, const PlotFrame& frame, const QRectF& area, double target,
                    double low, double high) {
  // The higher limit has the smaller y, so it gives the top edge. For -23 LUFS and a tolerance of
  // 1 the band runs from about 574.7 to 580. It is at least a pixel high, so a tolerance of zero
  // still shows.
  painter.fillRect(QRectF(area.left(), frame.YAtLufs(high), area.width(),
                          std::max(frame.YAtLufs(low) - frame.YAtLufs(high), 1.0)),
                   TargetBand);
  painter.setPen(QPen(TargetLine, 1, Qt::DashLine));
  const double y = std::floor(frame.YAtLufs(target)) + 0.5;
  painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
}

void DrawLufsScale(QPainter& painter, const PlotFrame& frame, const QRectF& area) {
  painter.setFont(Font(12));
  // Labels -12, -24, -36 and -48. The two ends of the scale are left out, as the panel's border
  // already marks them.
  for (double lufs = PlotHighestLufs - LufsStep; lufs > PlotLowestLufs; lufs -= LufsStep) {
    const double y = std::floor(frame.YAtLufs(lufs)) + 0.5;
    painter.setPen(QPen(TimeLine, 1));
    painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    painter.setPen(LabelText);
    painter.drawText(QRectF(0, y - 8, area.left() - 10, 16), Qt::AlignRight | Qt::AlignVCenter,
                     Number(lufs, 0));
  }
  painter.setPen(QuietText);
  painter.drawText(QRectF(0, area.top() - 16, area.left() - 10, 16),
                   Qt::AlignRight | Qt::AlignVCenter, "LUFS");
}

void DrawGaps(QPainter& painter, const PlotFrame& frame, const QRectF& area,
              const std::vector<PlottedInterval>& intervals) {
  for (const PlottedInterval& interval : intervals) {
    // Only intervals with missing audio are shaded, and then over their full width, however little
    // of them is missing.
    if (interval.missingSeconds <= 0.0) continue;
    const double left = frame.XAt(interval.startSeconds);
    const double right = frame.XAt(interval.startSeconds + interval.seconds);
    // The minimum of one pixel keeps a short interval visible in a long run, where its true width
    // may be a small fraction of a pixel.
    painter.fillRect(QRectF(left, area.top(), std::max(right - left, 1.0), area.height()), GapShade);
  }
}

void DrawSteps(QPainter& painter, const PlotFrame& frame, const std::vector<PlottedInterval>& intervals,
               std::int32_t PlottedInterval::*needle, const QColor& colour) {
  std::vector<QLineF> segments;
  for (const PlottedInterval& interval : intervals) {
    // An interval whose needle never left position 0 draws nothing, so silence leaves the bottom
    // of the trace area empty.
    if (interval.*needle <= 0) continue;
    const double y = frame.YAt(interval.*needle);
    // Each interval is a level line of its own, not joined to its neighbours, so an interval left
    // out shows as a break.
    segments.emplace_back(QPointF(frame.XAt(interval.startSeconds), y),
                          QPointF(frame.XAt(interval.startSeconds + interval.seconds), y));
  }
  QPen pen(colour, TracePenWidth);
  // Flat caps end the line exactly at the interval's edges; round ones would reach half the pen's
  // width into the next interval.
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  painter.drawLines(segments.data(), static_cast<int>(segments.size()));
}

void DrawIntervalLoudness(QPainter& painter, const PlotFrame& frame, const IntervalPlot& plot,
                          const PlotNotes& notes) {
  const QRectF area = frame.LoudnessArea();
  painter.fillRect(area, TraceGround);
  // The gaps are shaded here as well as in the trace area, from the same intervals and the same
  // time mapping, so the two line up.
  DrawGaps(painter, frame, area, plot.intervals);
  const bool target = notes.targetLufs && notes.tolerance;
  if (target) {
    const double low = *notes.targetLufs - *notes.tolerance;
    const double high = *notes.targetLufs + *notes.tolerance;
    DrawTargetBand(painter, frame, area, *notes.targetLufs, low, high);
  }
  DrawLufsScale(painter, frame, area);
  QString caption = "highest short-term loudness (3 s) per interval   \u00b7   grey: audio missing";
  if (target)
    caption += "   \u00b7   target " + Number(*notes.targetLufs, 1) + " LUFS \u00b1 " +
               Number(*notes.tolerance, 1) + " LU";
  // Relies on the font and pen DrawLufsScale has just set, so the two must stay in this order.
  painter.drawText(QRectF(area.left(), area.bottom() + 4, area.width(), 18),
                   Qt::AlignLeft | Qt::AlignTop, caption);

  std::vector<QLineF> segments;
  for (const PlottedInterval& interval : plot.intervals) {
    // Written as a negated comparison so that a value that is not a number is skipped along with
    // the silent ones. Loudness above the scale is kept and drawn at the panel's top edge.
    if (!(interval.maxShortTerm >= PlotLowestLufs)) continue;  // silence, -inf included
    const double y = frame.YAtLufs(interval.maxShortTerm);
    segments.emplace_back(QPointF(frame.XAt(interval.startSeconds), y),
                          QPointF(frame.XAt(interval.startSeconds + interval.seconds), y));
  }
  QPen pen(LoudnessTrace, TracePenWidth);
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  painter.drawLines(segments.data(), static_cast<int>(segments.size()));
  painter.setPen(Frame);
  painter.setBrush(Qt::NoBrush);
  // The border comes last, so that steps touching the panel's edge do not cover it.
  painter.drawRect(area.adjusted(-0.5, -0.5, 0.5, 0.5));
}

}  // namespace

}  // namespace veltrom::scan
