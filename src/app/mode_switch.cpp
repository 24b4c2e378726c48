// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mode_switch.h"

#include <QLinearGradient>
#include <QPainter>

namespace veltrom::app {
namespace {

// Turns a press into a switch position, a position into a meter mode, and a position into a
// picture. Nothing is remembered between calls: the caller holds the current position and passes
// it in, and each picture is painted anew.
const QColor BodyRed(200, 24, 24);
const QColor BodyEnds(90, 8, 8);
const QColor Cream(244, 236, 200);
const QColor CreamShade(196, 184, 140);

constexpr int SliderWidth = 14;
constexpr int BodyMargin = 4;

// Left edge of the slider: 6 for A/B, (70 - 14) / 2 = 28 for M/S, and 70 - 4 - 2 - 14 = 50 for the
// boost, which leaves 2 pixels of body beyond it at either end.
int SliderLeft(SwitchPosition position) {
  switch (position) {
    case SwitchPosition::AB: return BodyMargin + 2;
    case SwitchPosition::MS: return (SwitchPictureWidth - SliderWidth) / 2;
    case SwitchPosition::SideBoost: return SwitchPictureWidth - BodyMargin - 2 - SliderWidth;
  }
  return 0;
}

}  // namespace

SwitchPosition SwitchPositionAt(int x, SwitchPosition current) {
  // Both bounds are inclusive, so the zones are 21, 22 and 22 pixels wide, 65 in all.
  if (x >= 0 && x <= 20) return SwitchPosition::AB;
  if (x >= 21 && x <= 42) return SwitchPosition::MS;
  if (x >= 43 && x <= 64) return SwitchPosition::SideBoost;
  return current;
}

measure::MeterMode ModeOf(SwitchPosition position) {
  return {.midSide = position != SwitchPosition::AB,
          .sideBoost = position == SwitchPosition::SideBoost};
}

QImage SwitchPicture(SwitchPosition position) {
  QImage picture(SwitchPictureWidth, SwitchPictureHeight, QImage::Format_RGB888);
  picture.fill(Qt::black);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);

  const QRectF body(BodyMargin, 10, SwitchPictureWidth - 2 * BodyMargin, SwitchPictureHeight - 20);
  QLinearGradient shade(body.topLeft(), body.topRight());
  shade.setColorAt(0.0, BodyEnds);
  shade.setColorAt(0.5, BodyRed);
  shade.setColorAt(1.0, BodyEnds);
  // Stays in force for the knob, so neither shape gets an outline.
  painter.setPen(Qt::NoPen);
  painter.setBrush(shade);
  painter.drawRoundedRect(body, 6, 6);

  const QRectF knob(SliderLeft(position), 4, SliderWidth, SwitchPictureHeight - 8);
  QLinearGradient knobShade(knob.topLeft(), knob.topRight());
  knobShade.setColorAt(0.0, Cream);
  knobShade.setColorAt(1.0, CreamShade);
  painter.setBrush(knobShade);
  painter.drawRoundedRect(knob, 3, 3);
  return picture;
}

}  // namespace veltrom::app
