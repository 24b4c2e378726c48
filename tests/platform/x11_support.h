// SPDX-License-Identifier: GPL-3.0-or-later
// Asking the X server about windows with the usual X tools, for the tests
// that run on a real X server.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace veltrom::platform::testing {

// The standard output of an X tool, trimmed.
inline QString Tool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(10000)) {
    ADD_FAILURE() << program.toStdString() << " did not finish";
    process.kill();
    process.waitForFinished();
    return {};
  }
  return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// A window id as the X tools take it.
inline QString Hex(WId id) { return QStringLiteral("0x") + QString::number(id, 16); }

}  // namespace veltrom::platform::testing
