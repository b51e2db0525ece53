# The layers of src/ depend inward only, and the GUI-free layers (core,
# store, mail) link no Qt Widgets or Qt Gui: the mail tests are built from
# them alone.
add_test(NAME Layers.DependenciesPointInward
  COMMAND ${NORVIK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/support/check_layers.py ${PROJECT_SOURCE_DIR}/src
          $<TARGET_FILE:mail_retrieval_tests> $<TARGET_FILE:core_tests>)
set_tests_properties(Layers.DependenciesPointInward PROPERTIES LABELS core)
