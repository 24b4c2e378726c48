target_sources(veltrom_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/wave_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wave_input.h
  ${CMAKE_CURRENT_LIST_DIR}/wave_input_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wave_input_queue.h
  ${CMAKE_CURRENT_LIST_DIR}/wave_input_pulse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wave_input_pulse.h
  ${CMAKE_CURRENT_LIST_DIR}/wave_input_scripted.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wave_input_scripted.h
)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
target_link_libraries(veltrom_platform PUBLIC PkgConfig::PULSE)
