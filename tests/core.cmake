# Files, text and the record store.
norvik_test(core_tests
  SOURCES core/test_cp932.cpp core/test_profile.cpp core/test_serversettings.cpp
          core/test_paths.cpp core/test_recordfile.cpp core/test_startfolder.cpp core/test_heldmail.cpp
          core/tempdir.h
  LABELS core)

# Byte-level compatibility with an independent writer and reader (Python's
# own cp932 codec), through a small command-line tool over the core.
add_executable(norvik_storetool core/storetool.cpp)
target_link_libraries(norvik_storetool PRIVATE norvik_store norvik_warnings)
add_test(NAME core.compat_python
  COMMAND ${NORVIK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/core/compat.py $<TARGET_FILE:norvik_storetool>)
set_tests_properties(core.compat_python PROPERTIES LABELS core TIMEOUT 120)
