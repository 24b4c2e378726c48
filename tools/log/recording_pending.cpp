// Built while the sound input that pushes buffers to a receiver has not
// landed (issue 25): the logger then reports and plots, but cannot record.
#include "log/recording.h"

#include <iostream>

namespace veltrom::logger {

int RunRecording(const CommandLine&, const RecordingPlan&, int, char**) {
  std::cerr << "veltrom-log: this build has no live sound input to record from; "
               "--report works\n";
  return 1;
}

}  // namespace veltrom::logger
