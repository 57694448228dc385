# What the Windows cross-build uses in place of Debian's Linux libraries:
# Boost's headers as they are, Boost.JSON compiled in from its headers, and
# GoogleTest built from Debian's sources with the same toolchain. Debian ships
# no Boost library built for MinGW, so nothing may need one.

# -I/usr/include would put glibc's headers before MinGW's, so the compiler
# sees a folder that holds only Boost.
set(boostHeaders ${PROJECT_BINARY_DIR}/boost-headers)
file(MAKE_DIRECTORY ${boostHeaders})
file(CREATE_LINK /usr/include/boost ${boostHeaders}/boost SYMBOLIC)
add_library(Boost::boost INTERFACE IMPORTED)
target_include_directories(Boost::boost SYSTEM INTERFACE ${boostHeaders})
# Windows 10 and newer; Asio picks its socket calls by this.
target_compile_definitions(Boost::boost INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(Boost::boost INTERFACE ws2_32 mswsock)

include(${CMAKE_CURRENT_LIST_DIR}/boost-json-from-headers.cmake)

# One program file each: no MinGW runtime DLLs to ship or to find under Wine.
add_link_options(-static)

set(gtest_disable_pthreads ON CACHE BOOL "GoogleTest uses Windows threads" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# It names its targets GTest::gtest_main and GTest::gmock, as find_package does.
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
