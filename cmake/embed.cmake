# Turns the file IN into a C++ source OUT that defines
#   extern const std::string_view pxk_embedded_<IDENT>;
# holding the file's exact bytes.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT} "#include <string_view>\nstatic const char data[] = {${bytes} 0};\nextern const std::string_view pxk_embedded_${IDENT};\nconst std::string_view pxk_embedded_${IDENT}(data, ${size});\n")
