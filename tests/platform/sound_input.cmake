add_executable(sound_input_tests ${CMAKE_CURRENT_LIST_DIR}/sound_input_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/core_main.cpp)
target_link_libraries(sound_input_tests PRIVATE veltrom_test_support GTest::gtest)
gtest_discover_tests(sound_input_tests)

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

add_executable(release_schedule_tests ${CMAKE_CURRENT_LIST_DIR}/release_schedule_test.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/held_buffers_test.cpp)
target_link_libraries(release_schedule_tests PRIVATE veltrom_sound_input GTest::gtest_main)
gtest_discover_tests(release_schedule_tests)

add_executable(deadline_timer_tests ${CMAKE_CURRENT_LIST_DIR}/deadline_timer_test.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/core_main.cpp)
target_link_libraries(deadline_timer_tests PRIVATE veltrom_sound_input GTest::gtest)
gtest_discover_tests(deadline_timer_tests)
