# Boost::json compiled into the program from Boost's headers, in place of a
# Boost.JSON library built for the system: there is none for MinGW, and the
# Linux package then needs no particular Boost version on the computer.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/boost_json_src.cpp
     CONTENT "#include <boost/json/src.hpp>\n")
add_library(nuvra_boost_json STATIC ${PROJECT_BINARY_DIR}/boost_json_src.cpp)
target_link_libraries(nuvra_boost_json PUBLIC Boost::boost)
add_library(Boost::json ALIAS nuvra_boost_json)
