# The version of pondus: the project() version is the one source. Every build rewrites
# <build>/generated/pondus/version.h (only when its contents change, so nothing recompiles for
# nothing) with that version and the git revision the sources are at; link pondus_version to
# include it as "pondus/version.h".
set(PONDUS_VERSION_DIR ${CMAKE_BINARY_DIR}/generated)
set(PONDUS_VERSION_HEADER ${PONDUS_VERSION_DIR}/pondus/version.h)

add_custom_target(pondus_version_header
  COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DOUT=${PONDUS_VERSION_HEADER} -P ${CMAKE_CURRENT_LIST_DIR}/write-version.cmake
  BYPRODUCTS ${PONDUS_VERSION_HEADER}
  COMMENT "version ${PROJECT_VERSION} and git revision"
  VERBATIM)

add_library(pondus_version INTERFACE)
target_include_directories(pondus_version INTERFACE ${PONDUS_VERSION_DIR})
add_dependencies(pondus_version pondus_version_header)
