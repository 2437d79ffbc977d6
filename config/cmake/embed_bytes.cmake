# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=symbol -P embed_bytes.cmake
# Writes `extern const std::uint8_t NAME[]` and `NAME_size` holding the bytes of INPUT.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " bytes "${bytes}")
get_filename_component(input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.partial"
"// Generated from ${input_name}; do not edit.
#include <cstddef>
#include <cstdint>

namespace pulsaran::config {

extern const std::uint8_t ${NAME}[];
extern const std::size_t ${NAME}_size;
const std::uint8_t ${NAME}[] = {
    ${bytes}
};
const std::size_t ${NAME}_size = ${size};

}  // namespace pulsaran::config
")
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
