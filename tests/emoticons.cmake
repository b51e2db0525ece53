# The emoticon palette: inserting into the two body windows, editing by
# pasting, and the emoticon file read and written back (offscreen).
find_package(Qt6 REQUIRED COMPONENTS Test)
norvik_test(emoticons_tests
  SOURCES gui/main.cpp core/tempdir.h support/scripted.h emoticons/test_kaoform.cpp
  LIBS norvik_emoticons Qt6::Test
  LABELS gui)
