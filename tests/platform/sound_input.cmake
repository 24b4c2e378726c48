# SPDX-License-Identifier: GPL-3.0-or-later
# Against a private sound server of its own, which it kills and restarts:
# PulseAudio, and PipeWire through pipewire-pulse (test names end in _pipewire).
add_executable(pulse_sound_input_tests ${CMAKE_CURRENT_LIST_DIR}/pulse_sound_input_test.cpp
                                       ${CMAKE_CURRENT_LIST_DIR}/core_main.cpp)
target_link_libraries(pulse_sound_input_tests PRIVATE veltrom_sound_input veltrom_measure GTest::gtest)
foreach(server pulseaudio pipewire)
  set(suffix "")
  if(NOT server STREQUAL "pulseaudio")
    set(suffix "_${server}")
  endif()
  add_test(NAME pulse_sound_input${suffix}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/private-desktop --no-x --sound ${server}
            $<TARGET_FILE:pulse_sound_input_tests>)
  # One private desktop at a time: they share the machine's two cores, and the
  # timing of the sound server with them.
  set_tests_properties(pulse_sound_input${suffix} PROPERTIES RESOURCE_LOCK private_desktop TIMEOUT 300)
endforeach()
