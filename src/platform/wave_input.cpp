/*
 * Turns Windows-style wave-input calls into virtual calls on one WaveInDevice. waveInOpen takes
 * the device chosen by SetWaveInDevice, or else a PulseWaveIn, and hands out its address as the
 * handle, so the later calls need no lookup: they test the handle for null and pass on the
 * device's own result. A new choice of device affects later opens alone; handles already given out
 * still point to the old one.
 */
#include "platform/wave_input.h"

#include "platform/wave_input_pulse.h"

#include <QCoreApplication>
#include <QPointer>

namespace veltrom::platform {

namespace {

// The QPointer empties itself when the given device is destroyed, after which CurrentWaveInDevice
// falls back to the sound server.
QPointer<WaveInDevice>& GivenDevice() {
  static QPointer<WaveInDevice> device;
  return device;
}

}  // namespace

// cbSize is not compared, so a format that differs from StereoPcm48k there alone still passes.
bool IsStereoPcm48k(const WaveFormat& format) {
  return format.wFormatTag == StereoPcm48k.wFormatTag &&
         format.nChannels == StereoPcm48k.nChannels &&
         format.nSamplesPerSec == StereoPcm48k.nSamplesPerSec &&
         format.nAvgBytesPerSec == StereoPcm48k.nAvgBytesPerSec &&
         format.nBlockAlign == StereoPcm48k.nBlockAlign &&
         format.wBitsPerSample == StereoPcm48k.wBitsPerSample;
}

void SetWaveInDevice(WaveInDevice* device) { GivenDevice() = device; }

WaveInDevice* CurrentWaveInDevice() {
  if (GivenDevice()) return GivenDevice();
  // A QPointer, so that a later application object gets a device of its own.
  static QPointer<WaveInDevice> soundServer;
  if (!soundServer) soundServer = new PulseWaveIn(QCoreApplication::instance());
  return soundServer;
}

MMRESULT waveInOpen(HWAVEIN* phwi, quint32 uDeviceID, const WaveFormat* pwfx, QObject* callback,
                    quintptr /*dwInstance*/, quint32 fdwOpen) {
  // Cleared before any check, so that a query or a failed open leaves a null handle, which the
  // other calls refuse with MMSYSERR_INVALHANDLE.
  if (phwi != nullptr) *phwi = nullptr;
  if (pwfx == nullptr) return MMSYSERR_INVALPARAM;
  if (uDeviceID != 0 && uDeviceID != WAVE_MAPPER) return MMSYSERR_BADDEVICEID;
  WaveInDevice* device = CurrentWaveInDevice();
  if (fdwOpen & WAVE_FORMAT_QUERY) return device->Query(*pwfx);
  if (phwi == nullptr) return MMSYSERR_INVALPARAM;
  const MMRESULT result = device->Open(*pwfx, callback);
  if (result == MMSYSERR_NOERROR) *phwi = device;
  return result;
}

MMRESULT waveInPrepareHeader(HWAVEIN hwi, WaveHeader* pwh, quint32 cbwh) {
  return hwi != nullptr ? hwi->Prepare(pwh, cbwh) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveInAddBuffer(HWAVEIN hwi, WaveHeader* pwh, quint32 cbwh) {
  return hwi != nullptr ? hwi->Add(pwh, cbwh) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveInStart(HWAVEIN hwi) { return hwi != nullptr ? hwi->Start() : MMSYSERR_INVALHANDLE; }

MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WaveHeader* pwh, quint32 cbwh) {
  return hwi != nullptr ? hwi->Unprepare(pwh, cbwh) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveInReset(HWAVEIN hwi) { return hwi != nullptr ? hwi->Reset() : MMSYSERR_INVALHANDLE; }

MMRESULT waveInClose(HWAVEIN hwi) { return hwi != nullptr ? hwi->Close() : MMSYSERR_INVALHANDLE; }

}  // namespace veltrom::platform
