# Run as a script: writes OUTPUT, a C++ source defining `const char NAME[]` (with
# its length in NAME_size) that holds the bytes of INPUT exactly.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n"
  "namespace vantle::embedded {\n"
  "extern const char ${NAME}[] = {\n${bytes}'\\0'};\n"
  "extern const std::size_t ${NAME}_size = ${size};\n"
  "} // namespace vantle::embedded\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
