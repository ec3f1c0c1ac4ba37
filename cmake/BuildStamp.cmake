# Writes OUT with the release and a 16-hex content hash of the engine's
# graph-shaping sources (everything that decides what a build produces).
file(GLOB_RECURSE files LIST_DIRECTORIES false
  "${SOURCE_DIR}/core/src/*" "${SOURCE_DIR}/code-domain/src/*" "${SOURCE_DIR}/doc/src/*"
  "${SOURCE_DIR}/parsers/*/src/*" "${SOURCE_DIR}/parsers/code/*/src/*" "${SOURCE_DIR}/graph/src/*"
  "${SOURCE_DIR}/activation/src/*" "${SOURCE_DIR}/engine/src/*")
list(SORT files)
set(acc "")
foreach(f IN LISTS files)
  file(SHA256 "${f}" h)
  file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
  string(APPEND acc "${rel}:${h}\n")
endforeach()
string(SHA256 digest "${acc}")
string(SUBSTRING "${digest}" 0 16 hex)
set(content "// Generated at build time.\n#include \"core/src/build_stamp.h\"\nnamespace tarv_core {\nstd::string_view release() { return \"${RELEASE}\"; }\nstd::string_view build_stamp() { return \"${RELEASE}+p${hex}\"; }\n}  // namespace tarv_core\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
