# Unity builds: the sources of a target are compiled in batches, one compiler run per batch.
#
# X11's headers define macros with everyday names (None, Bool, Status, Success…) that would
# rewrite the sources after them in a batch, so a source that includes them is compiled alone.
function(kelvarin_compile_x11_users_alone target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE ${source})
      set(source ${source_dir}/${source})
    endif()
    if(NOT source MATCHES "\\.(c|cpp)$" OR NOT EXISTS ${source})
      continue()
    endif()
    file(STRINGS ${source} x11_includes REGEX "^[ \t]*#[ \t]*include[ \t]*<(X11/|gdk/gdkx\\.h)")
    if(x11_includes)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
