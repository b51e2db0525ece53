# The layers of src/ depend inward only, each target links exactly the layers
# its files include (compared with the link graph the build writes), and the
# GUI-free layers (core, store, mail) link no Qt Widgets or Qt Gui: the mail
# tests are built from them alone.
add_test(NAME Layers.DependenciesPointInward
  COMMAND ${NORVIK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/support/check_layers.py ${PROJECT_SOURCE_DIR}/src
          ${CMAKE_BINARY_DIR}/norvik_link_graph.txt $<TARGET_FILE:mail_retrieval_tests> $<TARGET_FILE:core_tests>)
set_tests_properties(Layers.DependenciesPointInward PROPERTIES LABELS core)
