add_executable(wave_input_tests ${CMAKE_CURRENT_LIST_DIR}/wave_input_test.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/core_main.cpp)
target_link_libraries(wave_input_tests PRIVATE veltrom_platform GTest::gtest)
gtest_discover_tests(wave_input_tests)

# Against a private sound server of its own, which it kills and restarts.
add_executable(wave_input_pulse_tests ${CMAKE_CURRENT_LIST_DIR}/wave_input_pulse_test.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/core_main.cpp)
target_link_libraries(wave_input_pulse_tests PRIVATE veltrom_platform GTest::gtest)
add_test(NAME wave_input_pulse
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/private-desktop --no-x
          $<TARGET_FILE:wave_input_pulse_tests>)
# One private desktop at a time: they share the machine's two cores, and the
# timing of the sound server with them.
set_tests_properties(wave_input_pulse PROPERTIES RESOURCE_LOCK private_desktop TIMEOUT 300)
