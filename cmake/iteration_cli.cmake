# The metadata-editing tool: a second executable built from src/iterationcli, whose bytes `vyx`
# carries as read-only data (an assembler .incbin, so that neither configure nor compile time grows
# with its size) and writes out to run it. VYX_ITERATION_CLI_BINARY embeds another executable that
# honours the same command line instead.
set(VYX_ITERATION_CLI_BINARY "" CACHE FILEPATH "Executable to embed as the metadata-editing tool (default: the one built here)")

add_executable(vyx-iteration ${PROJECT_SOURCE_DIR}/src/iterationcli/main.cpp)
target_link_libraries(vyx-iteration PRIVATE vyxcore)
# Written out on every run: no symbol table or debug sections.
target_link_options(vyx-iteration PRIVATE -s)

if(VYX_ITERATION_CLI_BINARY)
  set(VYX_ITERATION_CLI_EMBEDDED ${VYX_ITERATION_CLI_BINARY})
else()
  set(VYX_ITERATION_CLI_EMBEDDED ${PROJECT_BINARY_DIR}/vyx-iteration)
endif()

set(VYX_ITERATION_CLI_ASM ${PROJECT_BINARY_DIR}/generated/iteration_cli_blob.S)
file(CONFIGURE OUTPUT ${VYX_ITERATION_CLI_ASM} CONTENT [=[
  .section .rodata.vyx_iteration_cli,"a"
  .balign 16
  .globl vyx_iteration_cli_begin
  .hidden vyx_iteration_cli_begin
vyx_iteration_cli_begin:
  .incbin "@VYX_ITERATION_CLI_EMBEDDED@"
  .globl vyx_iteration_cli_end
  .hidden vyx_iteration_cli_end
vyx_iteration_cli_end:
  .section .note.GNU-stack,"",@progbits
]=] @ONLY)

add_library(vyx-iteration-blob OBJECT ${PROJECT_SOURCE_DIR}/cmake/embedded_iteration_cli.cpp ${VYX_ITERATION_CLI_ASM})
target_include_directories(vyx-iteration-blob PRIVATE ${PROJECT_SOURCE_DIR}/src)
# The assembler output changes whenever the embedded executable does.
set_source_files_properties(${VYX_ITERATION_CLI_ASM} PROPERTIES OBJECT_DEPENDS ${VYX_ITERATION_CLI_EMBEDDED})
if(NOT VYX_ITERATION_CLI_BINARY)
  add_dependencies(vyx-iteration-blob vyx-iteration)
endif()
