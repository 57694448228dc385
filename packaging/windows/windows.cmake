# The Windows program's resources (icon, version record, manifest), the
# installer's art and its helper that closes a running copy. Included by
# CMakeLists.txt for the MinGW cross-build only. The pictures are rendered
# from the site's icon with Debian's rsvg-convert, icotool (icoutils) and
# netpbm, so no rendered file is kept in the tree.
enable_language(RC)
find_program(NUVRA_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(NUVRA_ICOTOOL icotool REQUIRED)
find_program(NUVRA_PNGTOPNM pngtopnm REQUIRED)
find_program(NUVRA_PPMTOBMP ppmtobmp REQUIRED)

set(windowsDir ${CMAKE_CURRENT_LIST_DIR})
set(art ${PROJECT_BINARY_DIR}/art)
file(MAKE_DIRECTORY ${art})

# Windows picks the nearest size for each place (16 in lists, 20 to 40 on
# the taskbar at 100 to 250 %, 256 in Explorer's large views); from 64 up
# the entries are PNG, as Windows Vista and newer read them.
set(iconSvg ${PROJECT_SOURCE_DIR}/web/icon.svg)
set(iconArgs)
foreach(size 16 20 24 32 40 48 64 128 256)
  set(png ${art}/icon-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${NUVRA_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${iconSvg}
    DEPENDS ${iconSvg} VERBATIM)
  list(APPEND iconPngs ${png})
  if(size GREATER_EQUAL 64)
    list(APPEND iconArgs -r ${png})
  else()
    list(APPEND iconArgs ${png})
  endif()
endforeach()
set(NUVRA_ICON ${art}/nuvra-live.ico)
add_custom_command(OUTPUT ${NUVRA_ICON}
  COMMAND ${NUVRA_ICOTOOL} -c -o ${NUVRA_ICON} ${iconArgs}
  DEPENDS ${iconPngs} VERBATIM)

# NSIS takes its page pictures as 24-bit BMP only.
foreach(picture header wizard)
  set(svg ${windowsDir}/${picture}.svg)
  set(bmp ${art}/${picture}.bmp)
  add_custom_command(OUTPUT ${bmp}
    COMMAND ${NUVRA_RSVG_CONVERT} -o ${art}/${picture}.png ${svg}
    COMMAND sh -c "'${NUVRA_PNGTOPNM}' -mix -background white '${art}/${picture}.png' | '${NUVRA_PPMTOBMP}' -bpp 24 > '${bmp}'"
    DEPENDS ${svg} VERBATIM)
  list(APPEND installerArt ${bmp})
endforeach()
add_custom_target(nuvra_installer_art ALL DEPENDS ${NUVRA_ICON} ${installerArt})

set(NUVRA_FILE_VERSION ${PROJECT_VERSION}.0)
set(NUVRA_MANIFEST ${PROJECT_BINARY_DIR}/generated/nuvra-live.manifest)
configure_file(${windowsDir}/nuvra-live.manifest ${NUVRA_MANIFEST} @ONLY)
configure_file(${windowsDir}/nuvra-live.rc.in ${PROJECT_BINARY_DIR}/generated/nuvra-live.rc @ONLY)
target_sources(nuvra-live PRIVATE ${PROJECT_BINARY_DIR}/generated/nuvra-live.rc)
set_source_files_properties(${PROJECT_BINARY_DIR}/generated/nuvra-live.rc PROPERTIES
  OBJECT_DEPENDS "${NUVRA_ICON};${NUVRA_MANIFEST}")

add_executable(close_running ${windowsDir}/close_running.cpp)
target_compile_definitions(close_running PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_compile_options(close_running PRIVATE -Os)
target_link_options(close_running PRIVATE -municode -s)
target_link_libraries(close_running PRIVATE ws2_32 iphlpapi ntdll shell32)
set_target_properties(close_running PROPERTIES OUTPUT_NAME close-running)

# What users get carries no symbols: 9 MB becomes about 4.
target_link_options(nuvra-live PRIVATE $<$<CONFIG:Release>:-s>)
