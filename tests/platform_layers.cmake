# The platform stand-ins are the bottom layer: no source under platform/
# includes a header of vellum (h/, pgm/h/, a room's own headers) or of what
# sits above it in pgm/ (brenna, genshared, tclbind). Fails naming every
# such include.
#
#   cmake -DROOT=<source folder> -P platform_layers.cmake
#
# An include is judged by where it resolves: beside the including file or
# under platform/ (the platform library's include root) first, as the
# compiler looks; a name found there must stay inside platform/ (no "../"
# out of it). A name found nowhere in platform/ is a vellum header when it
# names a file under h/ or under any folder of pgm/.
if(NOT ROOT)
  message(FATAL_ERROR "platform_layers: ROOT (the source folder) is not set")
endif()
get_filename_component(ROOT "${ROOT}" REALPATH)
set(platform_dir "${ROOT}/platform")

# Every folder a vellum or brenna source finds headers in: h/ and every
# folder of pgm/ (the include roots pgm/h, pgm, the rooms, brenna's folders).
file(GLOB_RECURSE upper_dirs LIST_DIRECTORIES true "${ROOT}/pgm/*")
list(FILTER upper_dirs EXCLUDE REGEX "\\.[A-Za-z0-9]+$")
set(upper_roots "${ROOT}/h" "${ROOT}/pgm")
foreach(dir ${upper_dirs})
  if(IS_DIRECTORY "${dir}")
    list(APPEND upper_roots "${dir}")
  endif()
endforeach()

function(layer_of path out)
  if(path MATCHES "^${ROOT}/(h|pgm)/")
    set(${out} upper PARENT_SCOPE)
  else()
    set(${out} other PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources "${platform_dir}/*.h" "${platform_dir}/*.hpp" "${platform_dir}/*.hh"
  "${platform_dir}/*.c" "${platform_dir}/*.cc" "${platform_dir}/*.cpp" "${platform_dir}/*.inc"
  "${platform_dir}/*.ipp")
set(findings "")
foreach(src ${sources})
  get_filename_component(src_dir "${src}" DIRECTORY)
  file(RELATIVE_PATH rel_src "${ROOT}" "${src}")
  file(STRINGS "${src}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^\">]+[\">]")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^\">]+)[\">].*$" "\\1" name "${line}")
    set(found "")
    foreach(base "${src_dir}" "${platform_dir}")
      if(NOT found AND EXISTS "${base}/${name}" AND NOT IS_DIRECTORY "${base}/${name}")
        get_filename_component(found "${base}/${name}" REALPATH)
      endif()
    endforeach()
    if(found)
      if(NOT found MATCHES "^${platform_dir}/")
        layer_of("${found}" layer)
        if(layer STREQUAL "upper")
          file(RELATIVE_PATH rel "${ROOT}" "${found}")
          list(APPEND findings "${rel_src}: #include \"${name}\" reaches ${rel}")
        endif()
      endif()
      continue()
    endif()
    foreach(base ${upper_roots})
      if(EXISTS "${base}/${name}" AND NOT IS_DIRECTORY "${base}/${name}")
        file(RELATIVE_PATH rel "${ROOT}" "${base}/${name}")
        list(APPEND findings "${rel_src}: #include \"${name}\" names ${rel}")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()

list(LENGTH sources n_sources)
if(findings)
  list(JOIN findings "\n  " text)
  message(FATAL_ERROR "platform_layers: platform sources include headers of vellum or above:\n  ${text}")
endif()
message(STATUS "platform_layers: ${n_sources} platform sources include nothing of vellum or above")
