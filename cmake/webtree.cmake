# Compiles every file under web/ into the companion, with the user guides of
# docs/ under docs/, so the built-in tree needs nothing from disk at run time.
file(GLOB_RECURSE NUVRA_WEB_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*)
file(GLOB NUVRA_DOC_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
set(NUVRA_WEBTREE_SOURCE ${PROJECT_BINARY_DIR}/generated/webtree_data.cpp)
add_custom_command(
  OUTPUT ${NUVRA_WEBTREE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${PROJECT_SOURCE_DIR}/web -DDOCS_DIR=${PROJECT_SOURCE_DIR}/docs
          -DOUTPUT=${NUVRA_WEBTREE_SOURCE} -P ${PROJECT_SOURCE_DIR}/cmake/embed_web.cmake
  DEPENDS ${NUVRA_WEB_FILES} ${NUVRA_DOC_FILES} ${PROJECT_SOURCE_DIR}/cmake/embed_web.cmake
  COMMENT "Embedding the web tree")
