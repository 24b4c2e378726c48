// The three pictures of the mode switch, drawn here: a red switch body shaded
// darker towards its ends, with an upright cream slider at the left (A/B), in
// the middle (M/S) or at the right (S +20dB).
#pragma once

#include <QImage>

namespace veltrom::settings {

enum class SliderAt { Left, Middle, Right };

inline constexpr int SwitchPictureWidth = 70;
inline constexpr int SwitchPictureHeight = 50;

QImage SwitchPicture(SliderAt slider);

}  // namespace veltrom::settings
