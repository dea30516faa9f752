# auro_embed_assets(NAME <name> SOURCES <dir>[><prefix>]... [FONTS])
#
# Assembles a front-end folder in the build tree (<build>/<name>-dist: the
# source folders merged in order, plus the page fonts under assets/ when FONTS
# is given) and turns it into the static library auro_<name>, whose header
# "<name>.h" declares auro::<name>::embedded_assets().
set(AURO_ASSETGEN_DIR "${CMAKE_CURRENT_LIST_DIR}")

function(auro_embed_assets)
  cmake_parse_arguments(A "FONTS" "NAME" "SOURCES" ${ARGN})
  set(dist "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}-dist")
  set(gen "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}-gen")
  set(deps "${AURO_ASSETGEN_DIR}/make_dist.cmake" "${AURO_ASSETGEN_DIR}/fonts.cmake")
  foreach(src IN LISTS A_SOURCES)
    string(REGEX REPLACE ">.*$" "" src "${src}")
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${src}/*")
    list(APPEND deps ${files})
  endforeach()
  if(A_FONTS)
    include("${AURO_ASSETGEN_DIR}/fonts.cmake")
    foreach(pair IN LISTS AURO_PAGE_FONTS)
      string(REPLACE "|" ";" pair "${pair}")
      list(GET pair 0 from)
      list(APPEND deps "${AURO_NODE_MODULES}/${from}")
    endforeach()
  endif()
  string(REPLACE ";" "|" sources "${A_SOURCES}")
  add_custom_command(
    OUTPUT "${gen}/${A_NAME}.h" "${gen}/${A_NAME}.cpp"
    COMMAND ${CMAKE_COMMAND} "-DSOURCES=${sources}" "-DDIST=${dist}" "-DFONTS=${A_FONTS}"
            "-DNODE_MODULES=${AURO_NODE_MODULES}" -P "${AURO_ASSETGEN_DIR}/make_dist.cmake"
    COMMAND auro_assetgen --dist "${dist}" --name ${A_NAME} --out-dir "${gen}"
    DEPENDS ${deps} auro_assetgen
    COMMENT "Embedding ${A_NAME}"
    VERBATIM)
  add_library(auro_${A_NAME} STATIC "${gen}/${A_NAME}.cpp")
  target_include_directories(auro_${A_NAME} PUBLIC "${gen}" "${CMAKE_SOURCE_DIR}/native/src")
  # The generated file is one long string literal per asset; warnings add nothing there.
  target_compile_options(auro_${A_NAME} PRIVATE -w)
endfunction()
