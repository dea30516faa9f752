# Writes a C++ source that holds the bytes of INPUT as the body of the function
# SYMBOL (returning std::string_view) in namespace auro.
#   cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
set(body "")
set(chunk 128)  # hex digits per source line (64 bytes)
set(pos 0)
while(pos LESS hex_length)
  string(SUBSTRING "${hex}" ${pos} ${chunk} piece)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" piece "${piece}")
  string(APPEND body "      \"${piece}\"\n")
  math(EXPR pos "${pos} + ${chunk}")
endwhile()
if(body STREQUAL "")
  set(body "      \"\"\n")
endif()
math(EXPR byte_length "${hex_length} / 2")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace auro {

std::string_view ${SYMBOL}() {
  static constexpr char kBytes[] =
${body}      ;
  return std::string_view(kBytes, ${byte_length});
}

}  // namespace auro
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
