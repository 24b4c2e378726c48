// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/plot_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "scan/plot_module.h"

namespace veltrom::scan {
namespace {

// VELTROM_SCAN_PLOT_MODULE is relative to the program's own folder, which
// holds in the build folder and wherever the package is installed.
std::filesystem::path ModulePath() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return program.parent_path() / VELTROM_SCAN_PLOT_MODULE;
}

// Loaded once for the process and never closed: Qt does not unload cleanly.
void* Module(std::string& failure) {
  static void* const module = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  static const std::string loadFailure = module == nullptr ? dlerror() : "";
  if (module == nullptr) failure = "cannot load the plot module: " + loadFailure;
  return module;
}

// The entry `name` of the module, or nullptr with `failure` saying why.
template <typename Entry>
Entry* FindEntry(const char* name, std::string& failure) {
  void* const module = Module(failure);
  if (module == nullptr) return nullptr;
  auto* const entry = reinterpret_cast<Entry*>(dlsym(module, name));
  if (entry == nullptr) failure = std::string("the plot module is broken: ") + dlerror();
  return entry;
}

}  // namespace

std::string SavePlotThroughModule(const FileScan& scan, const PlotNotes& notes,
                                  const std::string& path) {
  std::string failure;
  auto* const save = FindEntry<SavePlotOfScan>(SavePlotOfScanName, failure);
  return save == nullptr ? failure : save(scan, notes, path);
}

std::string SaveIntervalPlotThroughModule(const IntervalPlot& plot, const PlotNotes& notes,
                                          const std::string& path) {
  std::string failure;
  auto* const save = FindEntry<SaveIntervalPlot>(SaveIntervalPlotName, failure);
  return save == nullptr ? failure : save(plot, notes, path);
}

}  // namespace veltrom::scan
