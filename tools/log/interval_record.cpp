// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/interval_record.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "scan/report.h"

namespace veltrom::logger {
namespace {

using Json = nlohmann::ordered_json;

// JSON has no infinity or NaN, so a figure that is not finite goes out as null. NumberOrNothing
// turns each null back into -inf, whichever of them it was.
Json Number(double value, int decimals) {
  if (!std::isfinite(value)) return nullptr;
  return scan::Rounded(value, decimals);
}

// Null becomes -inf, so a later maximum passes over it without a special case. A value that is
// neither null nor a number throws a JSON exception, which ParseRecord translates.
double NumberOrNothing(const Json& value) {
  return value.is_null() ? -HUGE_VAL : value.get<double>();
}

// All three keys are written even without a needle, because ParseRecord looks the position up with
// at(), which throws on a missing key. The reading and the decibels are derived from the position
// for whoever reads the file; only the position is read back.
void PutNeedle(Json& line, const char* needle, const std::optional<std::int32_t>& position) {
  const std::string key = std::string("highest_") + needle;
  if (!position) {
    line[key + "_position"] = nullptr;
    line[key + "_reading"] = nullptr;
    line[key + "_db"] = nullptr;
    return;
  }
  const scan::ScaleReading reading = scan::ReadScale(*position);
  line[key + "_position"] = *position;
  // Below the scale there is no mark to give, so the reading and decibels are null while the
  // position stays. Null readings beside a position therefore mean "metered, but too low to read".
  line[key + "_reading"] = reading.belowScale ? Json(nullptr) : Number(reading.mark, 2);
  line[key + "_db"] = reading.belowScale ? Json(nullptr) : Number(reading.decibels, 1);
}

// A missing key or a value that is not a string throws a JSON exception, which ParseRecord
// rewords. The runtime_error thrown here is no JSON exception, so it passes ParseRecord's catch
// unchanged and still names the key.
Clock::time_point TimeAt(const Json& line, const char* key) {
  const std::optional<Clock::time_point> time = ParseTimeText(line.at(key).get<std::string>());
  if (!time) throw std::runtime_error(std::string(key) + " is not a UTC time");
  return *time;
}

}  // namespace

// Json is the ordered kind, so the keys stand in the file in the order they are assigned here;
// moving a line moves its key.
std::string FormatRecord(const IntervalRecord& record) {
  Json line;
  line["start"] = TimeText(record.start);
  line["duration_s"] = scan::Rounded(record.durationSeconds, 3);
  line["source"] = record.source;
  line["host"] = record.host;
  line["calibration_dbfs"] = record.calibrationLevel;
  line["metered_s"] = scan::Rounded(record.meteredSeconds, 3);
  line["missing_s"] = scan::Rounded(record.missingSeconds, 3);
  PutNeedle(line, "a", record.highestA);
  PutNeedle(line, "b", record.highestB);
  line["overloaded_buffers"] = record.overloadedBuffers;
  line["max_momentary_lufs"] = Number(record.maxMomentary, 1);
  line["max_short_term_lufs"] = Number(record.maxShortTerm, 1);
  Json peaks = Json::array();
  // A channel with nothing to measure still takes its place as null, so the place in the array
  // keeps telling the channel.
  for (const double peak : record.truePeaks) peaks.push_back(Number(peak, 1));
  line["true_peak_dbtp"] = peaks;
  line["integrated_lufs"] = Number(record.integrated, 1);
  line["loudness_range_lu"] = Number(record.range, 1);
  line["hour_start"] = TimeText(record.hourStart);
  line["hour_integrated_lufs"] = Number(record.hourIntegrated, 1);
  line["hour_loudness_range_lu"] = Number(record.hourRange, 1);
  line["hour_partial"] = record.hourPartial;
  // The -1 keeps the object on one line, and line breaks inside strings are escaped, so one record
  // is one line. The source and host may hold bytes that are not UTF-8; the default handler would
  // throw on them, this one puts the replacement character in their place.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Fields are fetched with at(), so a line lacking one is refused rather than filled with a
// default. Keys it does not ask for are ignored.
IntervalRecord ParseRecord(const std::string& text) {
  Json line;
  try {
    line = Json::parse(text);
    IntervalRecord record;
    record.start = TimeAt(line, "start");
    record.durationSeconds = line.at("duration_s").get<double>();
    record.source = line.at("source").get<std::string>();
    record.host = line.at("host").get<std::string>();
    record.calibrationLevel = line.at("calibration_dbfs").get<double>();
    record.meteredSeconds = line.at("metered_s").get<double>();
    record.missingSeconds = line.at("missing_s").get<double>();
    // Null leaves the optional empty, which keeps "no buffer metered" apart from a needle at
    // position 0.
    if (!line.at("highest_a_position").is_null())
      record.highestA = line.at("highest_a_position").get<std::int32_t>();
    if (!line.at("highest_b_position").is_null())
      record.highestB = line.at("highest_b_position").get<std::int32_t>();
    record.overloadedBuffers = line.at("overloaded_buffers").get<std::size_t>();
    record.maxMomentary = NumberOrNothing(line.at("max_momentary_lufs"));
    record.maxShortTerm = NumberOrNothing(line.at("max_short_term_lufs"));
    for (const Json& peak : line.at("true_peak_dbtp")) record.truePeaks.push_back(NumberOrNothing(peak));
    record.integrated = NumberOrNothing(line.at("integrated_lufs"));
    record.range = NumberOrNothing(line.at("loudness_range_lu"));
    record.hourStart = TimeAt(line, "hour_start");
    record.hourIntegrated = NumberOrNothing(line.at("hour_integrated_lufs"));
    record.hourRange = NumberOrNothing(line.at("hour_loudness_range_lu"));
    record.hourPartial = line.at("hour_partial").get<bool>();
    return record;
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error(std::string("not a veltrom-log record (") + error.what() + ")");
  }
}

// Both steps round down, so the milliseconds stay within 0..999 before 1970 too: -1 ms gives
// second -1 and 999 ms, 1969-12-31T23:59:59.999Z. Anything finer than a millisecond is dropped.
std::string TimeText(Clock::time_point time) {
  const auto milliseconds =
      std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(std::floor(milliseconds / 1000.0));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];  // room for any year the type holds
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(milliseconds - static_cast<long long>(seconds) * 1000));
  return text;
}

// The count of 7 does not prove the Z was there, as %n adds nothing to it. Without the Z, used
// stays 0, and with text after it, used falls short of the size; either way the comparison fails.
std::optional<Clock::time_point> ParseTimeText(const std::string& text) {
  std::tm utc{};
  int milliseconds = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &utc.tm_year, &utc.tm_mon,
                  &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &milliseconds, &used) != 7 ||
      static_cast<std::size_t>(used) != text.size())
    return std::nullopt;
  // A tm counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  // timegm takes the fields as UTC; mktime would shift them by the machine's time zone.
  const std::time_t seconds = timegm(&utc);
  return Clock::time_point(std::chrono::seconds(seconds) + std::chrono::milliseconds(milliseconds));
}

}  // namespace veltrom::logger
