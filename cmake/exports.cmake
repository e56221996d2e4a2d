# morvex_shared_library(TARGET MAP): a shared library of the project's version (SONAME
# lib<name>.so.<major>) whose exports are only those its version script cmake/<MAP>.map names.
# The kept list cmake/<MAP>.exports is what `nm -D --defined-only` must show (tests check it).
function(morvex_shared_library target map)
  set(script ${PROJECT_SOURCE_DIR}/cmake/${map}.map)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE -Wl,--version-script=${script})
endfunction()
