# Turns files into a C++ source of std::string_view constants, so that the
# tool carries them and needs none of them at run time.
#   cmake -DOUTPUT=FILE.cpp -DHEADER=NAME.h -DNAMESPACE=ns -DENTRIES="kName=path;..." -P embed_files.cmake
# Each constant holds the file's bytes exactly.
set(body "")
foreach(entry IN LISTS ENTRIES)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # Lines of 16 bytes keep the source readable for compilers and editors.
  string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" bytes "${bytes}")
  get_filename_component(file_name "${path}" NAME)
  string(APPEND body "// ${file_name}\nstatic const char ${name}_bytes[] = {\n${bytes}'\\0'};\n"
                     "const std::string_view ${name}(${name}_bytes, ${size});\n\n")
endforeach()
string(CONCAT text "// Made by cmake/embed_files.cmake from the files named below: do not edit.\n"
       "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n\n" "${body}" "}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}" "${text}")
