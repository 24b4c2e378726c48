// SPDX-License-Identifier: GPL-3.0-or-later
// The program's icon: a twin-needle meter on black, drawn here.
#pragma once

#include <QIcon>
#include <QImage>

namespace veltrom::display {

// 32 x 32: white scale marks on an arc, a red and a green needle.
QImage MeterIconImage();
QIcon MeterIcon();

}  // namespace veltrom::display
