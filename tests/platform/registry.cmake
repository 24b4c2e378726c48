# SPDX-License-Identifier: GPL-3.0-or-later
add_executable(registry_tests ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp)
target_link_libraries(registry_tests PRIVATE veltrom_settings_file GTest::gtest_main)
gtest_discover_tests(registry_tests)
