# bv_embed(OUT FUNCTION ROOT) : a build step writing OUT, a C++ source whose FUNCTION() lists
# every file under ROOT (relative paths) with its bytes. Adding a file re-runs CMake.
function(bv_embed out function root)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${root} ${root}/*)
  list(SORT files)
  list(TRANSFORM files PREPEND ${root}/ OUTPUT_VARIABLE deps)
  list(JOIN files "|" arg)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DROOT=${root} -DFUNCTION=${function} "-DFILES=${arg}"
            -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${deps} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding ${root}"
    VERBATIM)
endfunction()
