# Shared test helpers, compiled into the test program.
file(GLOB ONDRIX_TEST_HELPERS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/helpers/*.cpp)
target_sources(ondrix_tests PRIVATE ${ONDRIX_TEST_HELPERS})
