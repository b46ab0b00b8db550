# kelvarin_module_image(<name> <module file> <out var>): an assembly source carrying the module
# file's bytes between the symbols kelvarin_<name>_module_image and kelvarin_<name>_module_image_end,
# its path set in <out var>. The program hands those bytes to the loader, which maps the module from
# memory; the source is assembled again whenever the module is rebuilt.
function(kelvarin_module_image name module_file out_var)
  set(source ${CMAKE_BINARY_DIR}/generated/${name}_module_image.S)
  file(WRITE ${source}.in [=[
    .section .rodata.kelvarin_@name@_module, "a"
    .balign 16
    .global kelvarin_@name@_module_image
    .hidden kelvarin_@name@_module_image
    .type kelvarin_@name@_module_image, @object
kelvarin_@name@_module_image:
    .incbin "@module_file@"
    .global kelvarin_@name@_module_image_end
    .hidden kelvarin_@name@_module_image_end
kelvarin_@name@_module_image_end:
    .section .note.GNU-stack, "", @progbits
]=])
  configure_file(${source}.in ${source} @ONLY)
  set_source_files_properties(${source} PROPERTIES OBJECT_DEPENDS ${module_file})
  set(${out_var} ${source} PARENT_SCOPE)
endfunction()
