#include "scan/plot_loader.h"

#include <dlfcn.h>

#include <filesystem>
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

}  // namespace

std::string SavePlotThroughModule(const FileScan& scan, const PlotNotes& notes,
                                  const std::string& path) {
  // Loaded once for the process and never closed: Qt does not unload cleanly.
  static void* const module = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return std::string("cannot load the plot module: ") + dlerror();
  auto* const save = reinterpret_cast<SavePlotOfScan*>(dlsym(module, SavePlotOfScanName));
  if (save == nullptr) return std::string("the plot module is broken: ") + dlerror();
  return save(scan, notes, path);
}

}  // namespace veltrom::scan
