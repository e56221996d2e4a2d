# Debian's libraries, found with pkg-config as imported targets PkgConfig::<name>.
# Each is looked up on demand so a layer that is not built yet needs nothing.
function(morvex_pkg target)
  if(NOT TARGET PkgConfig::${target})
    pkg_check_modules(${target} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
  endif()
endfunction()

find_package(Threads REQUIRED)
