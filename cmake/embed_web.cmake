# Writes a C++ source that holds every file under WEB_DIR as a byte array,
# listed by its slash-separated path relative to WEB_DIR, sorted by path,
# with a strong entity tag from the SHA-256 of its bytes. Text files are
# also stored gzip-compressed when that saves at least a tenth of their size.
# With DOCS_DIR, the user guides there (*.md) come along as docs/NAME, so
# the pages can link to the guides they name.
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE files RELATIVE ${WEB_DIR} ${WEB_DIR}/*)
if(DOCS_DIR)
  file(GLOB guides RELATIVE ${DOCS_DIR} ${DOCS_DIR}/*.md)
  foreach(guide ${guides})
    list(APPEND files "docs/${guide}")
  endforeach()
endif()
list(SORT files)
set(compressible html css js mjs svg json webmanifest)
get_filename_component(scratch ${OUTPUT}.gz ABSOLUTE)

# "'\x1f','\x8b',..." for the hex text of some bytes.
function(as_char_list hex out)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

set(body "// Generated from web/ and docs/ at build time; do not edit.\n#include \"companion/server/embedded_web.h\"\n\nnamespace nuvra::server {\nnamespace {\n")
set(table "")
set(index 0)
foreach(file ${files})
  set(path "${WEB_DIR}/${file}")
  if(DOCS_DIR AND NOT EXISTS "${path}" AND file MATCHES "^docs/(.*)$")
    set(path "${DOCS_DIR}/${CMAKE_MATCH_1}")
  endif()
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  as_char_list("${hex}" bytes)
  string(APPEND body "constexpr char kFile${index}[] = {${bytes} '\\0'};\n")
  file(SHA256 "${path}" hash)
  string(SUBSTRING "${hash}" 0 32 hash)
  set(gzip "{}")

  get_filename_component(extension "${file}" LAST_EXT)
  string(TOLOWER "${extension}" extension)
  string(REPLACE "." "" extension "${extension}")
  if(extension IN_LIST compressible AND size GREATER 0)
    file(ARCHIVE_CREATE OUTPUT "${scratch}" PATHS "${path}" FORMAT raw COMPRESSION GZip
         COMPRESSION_LEVEL 9)
    file(READ "${scratch}" gzipHex HEX)
    file(REMOVE "${scratch}")
    string(LENGTH "${gzipHex}" gzipHexLength)
    math(EXPR gzipSize "${gzipHexLength} / 2")
    math(EXPR gzipTenths "${gzipSize} * 10")
    math(EXPR plainNinths "${size} * 9")
    if(gzipTenths LESS_EQUAL plainNinths)
      # The gzip header holds the file's modification time; zero it, so the
      # same tree always builds the same program.
      string(SUBSTRING "${gzipHex}" 0 8 gzipStart)
      string(SUBSTRING "${gzipHex}" 16 -1 gzipRest)
      as_char_list("${gzipStart}00000000${gzipRest}" gzipBytes)
      string(APPEND body "constexpr char kGzip${index}[] = {${gzipBytes} '\\0'};\n")
      set(gzip "std::string_view(kGzip${index}, ${gzipSize})")
    endif()
  endif()

  string(APPEND table "    {\"${file}\", std::string_view(kFile${index}, ${size}), ${gzip}, \"\\\"${hash}\\\"\"},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nstd::span<const EmbeddedFile> EmbeddedWebFiles() {\n  static const EmbeddedFile files[] = {\n${table}    {\"\", {}, {}, {}}};\n  return std::span<const EmbeddedFile>(files, ${index});\n}\n\n}  // namespace nuvra::server\n")
file(WRITE ${OUTPUT}.tmp "${body}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
