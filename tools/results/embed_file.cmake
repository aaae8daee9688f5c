# Writes a C++ source that holds a file's bytes and a function that returns them:
#   cmake -DINPUT=file -DOUTPUT=source.cpp -DFUNCTION=Name -P embed_file.cmake
# A missing or empty file stops the build with its name.
if(NOT EXISTS "${INPUT}")
    message(FATAL_ERROR "cannot embed ${INPUT}: no such file")
endif()
file(READ "${INPUT}" hex HEX)
if(hex STREQUAL "")
    message(FATAL_ERROR "cannot embed ${INPUT}: the file is empty")
endif()
# 32 bytes a line.
string(REGEX REPLACE "(................................................................)" "\\1\n"
       hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.part"
     "// Made by tools/results/embed_file.cmake from ${INPUT} at build time.\n"
     "#include <string_view>\n\n"
     "std::string_view ${FUNCTION}() {\n"
     "    static constexpr unsigned char kBytes[] = {\n${bytes}\n    };\n"
     "    return {reinterpret_cast<const char*>(kBytes), sizeof kBytes};\n}\n")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
