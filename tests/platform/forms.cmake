# SPDX-License-Identifier: GPL-3.0-or-later
# Widgets need an application object, which the shared mains make.
foreach(name application form canvas message_box topmost)
  add_executable(${name}_tests ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/offscreen_main.cpp)
  target_link_libraries(${name}_tests PRIVATE veltrom_windows veltrom_test_support GTest::gtest)
  gtest_discover_tests(${name}_tests PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endforeach()

# A real X server with a window manager, for what offscreen cannot show.
foreach(name form topmost)
  add_executable(${name}_x11_tests ${CMAKE_CURRENT_LIST_DIR}/${name}_x11_test.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/x11_main.cpp)
  target_link_libraries(${name}_x11_tests PRIVATE veltrom_windows GTest::gtest)
  add_test(NAME ${name}_x11
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/private-desktop --no-sound
                   $<TARGET_FILE:${name}_x11_tests>)
  # One private desktop at a time, as for the other tests that start one.
  set_tests_properties(${name}_x11 PROPERTIES RUN_SERIAL TRUE RESOURCE_LOCK private_desktop TIMEOUT 120
                       ENVIRONMENT QT_QPA_PLATFORM=xcb)
endforeach()
