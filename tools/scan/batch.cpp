// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/batch.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace veltrom::scan {
namespace {

namespace fs = std::filesystem;

// Adds what lies under `folder` to `found`, and the count of what it leaves out to `skipped`.
void ListFolder(const fs::path& folder, std::vector<BatchFile>& found, std::size_t& skipped);

}  // namespace

// Sorting is confined to each folder's own files, so the order of the arguments stands: "z.wav"
// followed by the folder "a" keeps z.wav first. A path that does not exist is no directory either,
// and stays in the list as a named file. A path given twice is listed twice.
Batch ListBatch(const std::vector<std::string>& paths) {
  Batch batch;
  for (const std::string& path : paths) {
    std::error_code error;
    if (!fs::is_directory(path, error)) {
      batch.files.push_back({path, false, ""});
      continue;
    }
    batch.anyFolder = true;
    std::vector<BatchFile> found;
    ListFolder(path, found, batch.skipped);
    std::sort(found.begin(), found.end(),
              [](const BatchFile& a, const BatchFile& b) { return a.path < b.path; });
    batch.files.insert(batch.files.end(), found.begin(), found.end());
  }
  return batch;
}

// Workers claim file numbers from a shared counter and put each outcome in the slot of that
// number, while the calling thread waits on the slots in turn. `meter` may run on several threads
// at once, and an exception leaving it there would end the program.
void MeterInOrder(std::size_t count, int jobs, const std::function<ScanOutcome(std::size_t)>& meter,
                  const std::function<bool(std::size_t, ScanOutcome&)>& take) {
  std::vector<std::optional<ScanOutcome>> outcomes(count);
  std::mutex mutex;
  std::condition_variable done;
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> stopping = false;
  const auto work = [&] {
    // The flag is tested before a number is claimed; a file already being metered is finished all
    // the same.
    for (std::size_t file; !stopping && (file = next++) < count;) {
      ScanOutcome outcome = meter(file);
      const std::lock_guard lock(mutex);
      outcomes[file] = std::move(outcome);
      done.notify_all();
    }
  };
  // Declared after all that the workers use, so it is destroyed first: the jthreads join while the
  // mutex, slots and counters still exist.
  std::vector<std::jthread> workers;
  const auto workerCount = static_cast<std::size_t>(std::max(1, jobs));
  // No more threads than files: 8 jobs for 3 files start 3, and 0 jobs still start one.
  for (std::size_t worker = 0; worker < std::min(workerCount, count); ++worker) workers.emplace_back(work);
  for (std::size_t file = 0; file < count; ++file) {
    ScanOutcome outcome;
    {
      std::unique_lock lock(mutex);
      // The condition also covers an outcome stored before the wait began, whose notification has
      // already gone by.
      done.wait(lock, [&] { return outcomes[file].has_value(); });
      outcome = std::move(*outcomes[file]);
      outcomes[file].reset();  // a long batch keeps only what is not yet handed on
    }
    if (!take(file, outcome)) {
      stopping = true;
      break;
    }
  }
}

namespace {

// A folder that cannot be opened becomes an entry with its error set, so the rest of the batch
// goes on.
void ListFolder(const fs::path& folder, std::vector<BatchFile>& found, std::size_t& skipped) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) {
    std::string reason = error.message();
    // Lowered because it continues a sentence; the cast is needed since tolower is undefined for
    // negative char values.
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    found.push_back({folder.string(), false, "cannot list the folder: " + reason});
    return;
  }
  for (const fs::directory_entry& entry : entries) {
    // Looks at the link itself, not its target, so a link back to a parent folder cannot make the
    // recursion endless.
    const fs::file_status status = entry.symlink_status(error);
    if (error || fs::is_symlink(status)) {
      ++skipped;
    } else if (fs::is_directory(status)) {
      ListFolder(entry.path(), found, skipped);
    } else if (!fs::is_regular_file(status) || entry.path().filename().string().starts_with("._")) {
      ++skipped;
    } else {
      found.push_back({entry.path().string(), true, ""});
    }
  }
}

}  // namespace
}  // namespace veltrom::scan
