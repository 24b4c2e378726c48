# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/private-desktop --no-x build/release/bench/capture_timing [SECONDS]
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
add_executable(capture_timing ${CMAKE_CURRENT_LIST_DIR}/capture_timing.cpp)
target_link_libraries(capture_timing PRIVATE veltrom_sound_input PkgConfig::PULSE_SIMPLE)
