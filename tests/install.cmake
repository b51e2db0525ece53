# Installing: `cmake --install` into a prefix and the Debian package on a
# clean Debian 12 chroot, each started under Xvfb in a fresh home (root,
# Debian's package mirror). Not for the sanitizer build: what is installed
# is the normal program.
if(NOT NORVIK_SANITIZE)
  add_test(NAME install.package
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check_package.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install.package PROPERTIES LABELS install TIMEOUT 900)
endif()
