/*
 * Draws the picture anew at each call, back to front: black ground, body, then the slider over it.
 * Only the slider's left edge changes with the position; both shapes are shaded across their width
 * by a horizontal gradient.
 */
#include "settings/switch_pictures.h"

#include <QLinearGradient>
#include <QPainter>

namespace veltrom::settings {
namespace {

const QColor BodyRed(200, 24, 24);
const QColor BodyEnds(90, 8, 8);
const QColor Cream(244, 236, 200);
const QColor CreamShade(196, 184, 140);

constexpr int SliderWidth = 14;
constexpr int BodyMargin = 4;

// Left and Right keep 2 pixels of body outside the slider. At width 70 the left edges are 6, 28
// and 50, so each move is 22 pixels.
int SliderLeft(SliderAt slider) {
  switch (slider) {
    case SliderAt::Left: return BodyMargin + 2;
    case SliderAt::Middle: return (SwitchPictureWidth - SliderWidth) / 2;
    case SliderAt::Right: return SwitchPictureWidth - BodyMargin - 2 - SliderWidth;
  }
  return 0;
}

}  // namespace

QImage SwitchPicture(SliderAt slider) {
  QImage picture(SwitchPictureWidth, SwitchPictureHeight, QImage::Format_RGB888);
  // A new QImage holds undefined pixels until filled.
  picture.fill(Qt::black);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);

  const QRectF body(BodyMargin, 10, SwitchPictureWidth - 2 * BodyMargin, SwitchPictureHeight - 20);
  QLinearGradient shade(body.topLeft(), body.topRight());
  shade.setColorAt(0.0, BodyEnds);
  shade.setColorAt(0.5, BodyRed);
  shade.setColorAt(1.0, BodyEnds);
  painter.setPen(Qt::NoPen);
  painter.setBrush(shade);
  painter.drawRoundedRect(body, 6, 6);

  const QRectF knob(SliderLeft(slider), 4, SliderWidth, SwitchPictureHeight - 8);
  QLinearGradient knobShade(knob.topLeft(), knob.topRight());
  knobShade.setColorAt(0.0, Cream);
  knobShade.setColorAt(1.0, CreamShade);
  painter.setBrush(knobShade);
  painter.drawRoundedRect(knob, 3, 3);
  return picture;
}

}  // namespace veltrom::settings
