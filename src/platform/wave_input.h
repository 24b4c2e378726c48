// Sound input with the semantics of the Windows wave-input interface, which the
// meter's program logic was written against: buffers are prepared, queued and
// started; each one comes back full, in queue order, as one MM_WIM_DATA
// message posted to the window that opened the device. All calls are made
// from the GUI thread.
#pragma once

#include <QObject>
#include <QtGlobal>

namespace veltrom::platform {

using MMRESULT = quint32;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

inline constexpr quint16 WAVE_FORMAT_PCM = 1;

// wParam: the device's handle; lParam: the WaveHeader* that is done.
inline constexpr unsigned MM_WIM_DATA = 0x3C0;

// WaveHeader::dwFlags
inline constexpr quint32 WHDR_DONE = 0x01;
inline constexpr quint32 WHDR_PREPARED = 0x02;
inline constexpr quint32 WHDR_INQUEUE = 0x10;

// waveInOpen: device ids and flags
inline constexpr quint32 WAVE_MAPPER = 0xFFFFFFFF;
inline constexpr quint32 WAVE_FORMAT_QUERY = 0x0001;
inline constexpr quint32 CALLBACK_WINDOW = 0x00010000;

struct WaveFormat {
  quint16 wFormatTag;
  quint16 nChannels;
  quint32 nSamplesPerSec;
  quint32 nAvgBytesPerSec;
  quint16 nBlockAlign;
  quint16 wBitsPerSample;
  quint16 cbSize;
};

struct WaveHeader {
  char* lpData;
  quint32 dwBufferLength;
  quint32 dwBytesRecorded;
  quintptr dwUser;
  quint32 dwFlags;
  quint32 dwLoops;
  WaveHeader* lpNext;
  quintptr reserved;
};

// The one format recorded here: 16-bit PCM, stereo, 48000 Hz.
inline constexpr WaveFormat StereoPcm48k{WAVE_FORMAT_PCM, 2, 48000, 48000 * 4, 4, 16, 0};

bool IsStereoPcm48k(const WaveFormat& format);

// One wave-input device. The header sizes passed in are not checked: the
// program passes the 32 of its 32-bit origins.
class WaveInDevice : public QObject {
 public:
  using QObject::QObject;

  // Whether Open would take this format: 0, WAVERR_BADFORMAT, or another error
  // when the device cannot be had at all.
  virtual MMRESULT Query(const WaveFormat& format) = 0;
  // MM_WIM_DATA messages go to `target` until Close.
  virtual MMRESULT Open(const WaveFormat& format, QObject* target) = 0;
  virtual MMRESULT Prepare(WaveHeader* header, quint32 size) = 0;
  // The buffer joins the end of the queue and is the device's until its
  // MM_WIM_DATA.
  virtual MMRESULT Add(WaveHeader* header, quint32 size) = 0;
  virtual MMRESULT Start() = 0;
  virtual MMRESULT Unprepare(WaveHeader* header, quint32 size) = 0;
  // Stops recording and hands every queued buffer back at once, each with
  // what it holds, in queue order. Start resumes.
  virtual MMRESULT Reset() = 0;
  // Refused with WAVERR_STILLPLAYING while buffers are queued.
  virtual MMRESULT Close() = 0;

  // Recorded bytes thrown away for want of a queued buffer since Open.
  virtual quint64 DroppedBytes() const = 0;
};

using HWAVEIN = WaveInDevice*;

// The device behind device id 0 (and WAVE_MAPPER): the one given here, else
// the sound server's default source, made on first use as a child of the
// application object. The caller keeps ownership; nullptr goes back to the
// sound server. Tests give a ScriptedWaveIn.
void SetWaveInDevice(WaveInDevice* device);
WaveInDevice* CurrentWaveInDevice();

// The Windows calls, over CurrentWaveInDevice(). `callback` is the window
// (CALLBACK_WINDOW) or nothing; with WAVE_FORMAT_QUERY only the format is
// asked about and `phwi` may be null.
MMRESULT waveInOpen(HWAVEIN* phwi, quint32 uDeviceID, const WaveFormat* pwfx, QObject* callback,
                    quintptr dwInstance, quint32 fdwOpen);
MMRESULT waveInPrepareHeader(HWAVEIN hwi, WaveHeader* pwh, quint32 cbwh);
MMRESULT waveInAddBuffer(HWAVEIN hwi, WaveHeader* pwh, quint32 cbwh);
MMRESULT waveInStart(HWAVEIN hwi);
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WaveHeader* pwh, quint32 cbwh);
MMRESULT waveInReset(HWAVEIN hwi);
MMRESULT waveInClose(HWAVEIN hwi);

}  // namespace veltrom::platform
