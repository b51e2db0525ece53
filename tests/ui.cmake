# The parts of the window kit that two windows share: the editor commands
# with their menus and tool bar, the coloured list headers and the address
# panel (offscreen; printing goes to PDF files read back with pdftotext).
find_package(Qt6 REQUIRED COMPONENTS Test)
norvik_test(ui_tests
  SOURCES gui/main.cpp support/scripted.h ui/test_editorcommands.cpp ui/test_editormenus.cpp ui/test_headerpainter.cpp
          ui/test_fieldtablemodel.cpp ui/test_addresspanel.cpp
  LIBS norvik_ui Qt6::Test
  LABELS gui)
