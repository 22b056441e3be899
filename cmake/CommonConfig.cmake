# Standard, warnings and sanitizers shared by every target of the project.
add_library(korvath_common INTERFACE)
target_compile_features(korvath_common INTERFACE cxx_std_20)
target_compile_options(korvath_common INTERFACE
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wold-style-cast)

option(KORVATH_WERROR "Treat warnings as errors" OFF)
if(KORVATH_WERROR)
    target_compile_options(korvath_common INTERFACE -Werror)
endif()

option(KORVATH_GLIBCXX_ASSERTIONS "Checked standard library containers" ON)
if(KORVATH_GLIBCXX_ASSERTIONS)
    target_compile_definitions(korvath_common INTERFACE _GLIBCXX_ASSERTIONS)
endif()

set(KORVATH_SANITIZE "" CACHE STRING "Sanitizers: empty, address (address+undefined) or thread")
set_property(CACHE KORVATH_SANITIZE PROPERTY STRINGS "" address thread)
if(KORVATH_SANITIZE STREQUAL "address")
    target_compile_options(korvath_common INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(korvath_common INTERFACE -fsanitize=address,undefined)
elseif(KORVATH_SANITIZE STREQUAL "thread")
    target_compile_options(korvath_common INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(korvath_common INTERFACE -fsanitize=thread)
elseif(NOT KORVATH_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KORVATH_SANITIZE must be empty, address or thread")
endif()

# One library per subsystem folder, made of the folder's sources but those
# named in EXCLUDE (built into a library of their own).
function(korvath_subsystem_library target)
    cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE;EXCLUDE" ${ARGN})
    korvath_platform_sources(sources ${CMAKE_CURRENT_SOURCE_DIR})
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
    if(sources)
        add_library(${target} STATIC ${sources})
        target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
        target_link_libraries(${target} PUBLIC korvath_common ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE korvath_common ${ARG_PUBLIC})
    endif()
endfunction()

# The .cpp files of dir for the platform being built: `_win32` files on
# Windows, `_posix`, `_linux` and `_qt` files elsewhere.
function(korvath_platform_sources out dir)
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(WIN32)
        list(FILTER sources EXCLUDE REGEX "_(posix|linux|qt)\\.cpp$")
    else()
        list(FILTER sources EXCLUDE REGEX "_win32\\.cpp$")
    endif()
    set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Every Windows program carries the application manifest (long paths, no
# elevation); korvath_program adds it to an executable, and with DESCRIPTION
# also the product's icon and version information (the Properties page of
# Explorer and the installer show them).
if(WIN32)
    enable_language(RC)
    # The resource compiler reads the UTF-8 of the texts as UTF-8.
    set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")
    set(KORVATH_APPLICATION_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/application.manifest)
    set(KORVATH_PROGRAM_DETAILS 0)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/application.rc.in
                   ${PROJECT_BINARY_DIR}/application.rc @ONLY)
    add_library(korvath_windows_manifest OBJECT ${PROJECT_BINARY_DIR}/application.rc)
    set_property(SOURCE ${PROJECT_BINARY_DIR}/application.rc APPEND PROPERTY
                 OBJECT_DEPENDS ${KORVATH_APPLICATION_MANIFEST})

    # The icon in every size the shell asks for, made from the icon pictures.
    find_program(KORVATH_IMAGEMAGICK_CONVERT convert REQUIRED)
    set(KORVATH_ICON_SIZES 16 24 32 48 64 128 256)
    set(icon_pictures ${KORVATH_ICON_SIZES})
    list(TRANSFORM icon_pictures REPLACE "^(.+)$" "${PROJECT_SOURCE_DIR}/resources/icons/\\1x\\1.png")
    set(KORVATH_PROGRAM_ICON ${PROJECT_BINARY_DIR}/korvath-downloader.ico)
    # No time stamps: the same pictures give the same icon.
    add_custom_command(OUTPUT ${KORVATH_PROGRAM_ICON}
        COMMAND ${KORVATH_IMAGEMAGICK_CONVERT} ${icon_pictures} +set date:create
                +set date:modify -define png:exclude-chunks=date,time ${KORVATH_PROGRAM_ICON}
        DEPENDS ${icon_pictures} VERBATIM)
    add_custom_target(korvath_program_icon DEPENDS ${KORVATH_PROGRAM_ICON})
    set(KORVATH_PROGRAM_ICON ${KORVATH_PROGRAM_ICON} CACHE INTERNAL "The programs' icon")
    string(REPLACE "." "," KORVATH_VERSION_COMMAS "${PROJECT_VERSION}.0.0")
    set(KORVATH_VERSION_COMMAS ${KORVATH_VERSION_COMMAS} CACHE INTERNAL "Four-part version")
endif()

# Links the application manifest into an executable (nothing off Windows).
#   korvath_program(target [DESCRIPTION text])
function(korvath_program target)
    cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
    if(NOT WIN32)
        return()
    endif()
    if(NOT ARG_DESCRIPTION)
        target_sources(${target} PRIVATE $<TARGET_OBJECTS:korvath_windows_manifest>)
        return()
    endif()
    set(KORVATH_PROGRAM_DETAILS 1)
    set(KORVATH_PROGRAM_NAME ${target})
    set(KORVATH_PROGRAM_DESCRIPTION "${ARG_DESCRIPTION}")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/application.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    set_property(SOURCE ${rc} APPEND PROPERTY
                 OBJECT_DEPENDS ${KORVATH_APPLICATION_MANIFEST} ${KORVATH_PROGRAM_ICON})
    add_dependencies(${target} korvath_program_icon)
endfunction()
