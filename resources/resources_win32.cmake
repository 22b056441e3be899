# The same pictures and label face as resources of each Windows program
# that links korvath_resources: a resource script written here lists them. A
# program takes resources only from its own objects, never from an archive, so
# the compiled script travels as an object of every target that links it.
set(skin_pictures
    BG_1.PNG DLG_1.PNG LOADFAILED.PNG LINKFAILED.PNG PROGRESS.PNG
    101.PNG 102.PNG 103.PNG 104.PNG 105.PNG 106.PNG 107.PNG 108.PNG 109.PNG)
set(resource_lines "// Written by resources/resources_win32.cmake.")
foreach(picture IN LISTS skin_pictures)
    string(REGEX REPLACE "\\.PNG$" "@2X.PNG" picture_2x "${picture}")
    string(REGEX REPLACE "\\.PNG$" "@2x.PNG" file_2x "${picture}")
    if(picture MATCHES "^([0-9]+)\\.PNG$")
        # Button strips go by their number.
        list(APPEND resource_lines "${CMAKE_MATCH_1} PNG \"${CMAKE_CURRENT_SOURCE_DIR}/png/${picture}\"")
    else()
        list(APPEND resource_lines "\"${picture}\" PNG \"${CMAKE_CURRENT_SOURCE_DIR}/png/${picture}\"")
    endif()
    list(APPEND resource_lines "\"${picture_2x}\" PNG \"${CMAKE_CURRENT_SOURCE_DIR}/png/${file_2x}\"")
endforeach()

# The label face with TrueType outlines: GDI loads no other kind.
list(APPEND resource_lines
     "\"KORVATHLABEL.TTF\" RCDATA \"${CMAKE_CURRENT_SOURCE_DIR}/fonts/KorvathLabel.ttf\"")

# The pages and what they load are the browser pane's resources (HTML type).

# windres joins a file name to a quoted name on the next line; a language
# statement (neutral) between them keeps each resource its own.
list(JOIN resource_lines "\nLANGUAGE 0, 0\n" resource_text)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/korvath_resources.rc
     CONTENT "${resource_text}\n" @ONLY)

set(resource_files)
foreach(line IN LISTS resource_lines)
    if(line MATCHES "\"([^\"]+)\"$")
        list(APPEND resource_files "${CMAKE_MATCH_1}")
    endif()
endforeach()
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/korvath_resources.rc PROPERTIES
    OBJECT_DEPENDS "${resource_files}")

# Compiled once; every target that links korvath_resources takes the object.
add_library(korvath_resource_objects OBJECT ${CMAKE_CURRENT_BINARY_DIR}/korvath_resources.rc)
add_library(korvath_resources INTERFACE)
target_sources(korvath_resources INTERFACE $<TARGET_OBJECTS:korvath_resource_objects>)
target_link_libraries(korvath_resources INTERFACE korvath_common)
