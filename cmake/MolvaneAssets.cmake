# The window's fonts, picture and icon, made from Debian's packages by the scripts in
# resources/assets at build time, into the build tree (once: they are rebuilt only when a
# script or a text file changes). resources/assets.rc embeds them.
set(MOLVANE_ASSET_DIR ${CMAKE_BINARY_DIR}/assets)
set(_assets_source ${PROJECT_SOURCE_DIR}/resources/assets)
# Debian's own Python: its fontTools and Pillow come from python3-fonttools and python3-pil.
set(_python /usr/bin/python3 -B)  # -B: no __pycache__ beside the scripts

# All of the window's code: every weight of the fonts holds every character of every string
# in it (a new text cannot be left out), and the check below reads it again against the
# fonts made.
file(GLOB MOLVANE_WINDOW_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/main/*.h ${PROJECT_SOURCE_DIR}/src/main/*.cpp
  ${PROJECT_SOURCE_DIR}/src/surface/*.h ${PROJECT_SOURCE_DIR}/src/surface/*.cpp)

# Noto Sans Regular, for the Latin letters Noto Sans CJK lacks (scripts/bootstrap takes it
# out of Debian's fonts-noto-core).
set(MOLVANE_NOTO_SANS ${PROJECT_SOURCE_DIR}/build/noto-sans/NotoSans-Regular.ttf CACHE FILEPATH
    "Noto Sans Regular, for the Regular font's Latin Extended-A")
if(NOT EXISTS ${MOLVANE_NOTO_SANS})
  message(FATAL_ERROR "No ${MOLVANE_NOTO_SANS}: scripts/bootstrap takes it out of fonts-noto-core")
endif()

set(_styles Regular Medium SemiBold Bold)
set(MOLVANE_FONT_FILES)
set(MOLVANE_PACKED_FONT_FILES)
foreach(style IN LISTS _styles)
  list(APPEND MOLVANE_FONT_FILES ${MOLVANE_ASSET_DIR}/NotoSansSC-${style}.ttf)
  list(APPEND MOLVANE_PACKED_FONT_FILES ${MOLVANE_ASSET_DIR}/NotoSansSC-${style}.ttf.z)
endforeach()
# The characters of those strings, and the same texts for the renderer's test, which asks
# DirectWrite whether the embedded fonts map each of them to a glyph. Both are rewritten
# only when their content changes, so an edit that adds no text does not make the fonts.
set(_drawn ${MOLVANE_ASSET_DIR}/drawn_characters.txt ${MOLVANE_ASSET_DIR}/drawn_texts.inc)
add_custom_command(OUTPUT ${_drawn}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MOLVANE_ASSET_DIR}
  COMMAND ${_python} ${_assets_source}/drawn_texts.py ${_drawn} ${MOLVANE_WINDOW_SOURCES}
  DEPENDS ${_assets_source}/drawn_texts.py ${MOLVANE_WINDOW_SOURCES}
  COMMENT "Listing the texts the window draws" VERBATIM)
add_custom_target(molvane_drawn_texts DEPENDS ${_drawn})
add_custom_command(OUTPUT ${MOLVANE_FONT_FILES}
  COMMAND ${_python} ${_assets_source}/make_fonts.py ${MOLVANE_ASSET_DIR} ${MOLVANE_NOTO_SANS}
          ${MOLVANE_ASSET_DIR}/drawn_characters.txt
  DEPENDS ${_assets_source}/make_fonts.py ${_assets_source}/drawn_texts.py ${MOLVANE_NOTO_SANS}
          ${MOLVANE_ASSET_DIR}/drawn_characters.txt
  COMMENT "Making the Noto Sans SC fonts from Noto Sans CJK" VERBATIM)
add_custom_command(OUTPUT ${MOLVANE_ASSET_DIR}/fonts-checked.stamp
  COMMAND ${_python} ${_assets_source}/check_fonts.py ${MOLVANE_ASSET_DIR} ${MOLVANE_ASSET_DIR}/fonts-checked.stamp
          ${MOLVANE_WINDOW_SOURCES}
  DEPENDS ${_assets_source}/check_fonts.py ${_assets_source}/drawn_texts.py ${MOLVANE_FONT_FILES}
          ${MOLVANE_WINDOW_SOURCES}
  COMMENT "Checking that every drawn character is in its font" VERBATIM)
# Embedded compressed; the program inflates them once at start.
add_custom_command(OUTPUT ${MOLVANE_PACKED_FONT_FILES}
  COMMAND ${_python} ${_assets_source}/pack_fonts.py ${MOLVANE_ASSET_DIR} ${MOLVANE_ASSET_DIR}
  DEPENDS ${_assets_source}/pack_fonts.py ${_assets_source}/drawn_texts.py ${MOLVANE_FONT_FILES} ${MOLVANE_ASSET_DIR}/fonts-checked.stamp
  COMMENT "Compressing the fonts" VERBATIM)

add_custom_command(OUTPUT ${MOLVANE_ASSET_DIR}/background.webp ${MOLVANE_ASSET_DIR}/molvane.ico
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MOLVANE_ASSET_DIR}
  COMMAND ${_python} ${_assets_source}/make_picture.py ${MOLVANE_ASSET_DIR}/background.png ${MOLVANE_ASSET_DIR}/molvane.ico
  COMMAND cwebp -quiet -q 82 -m 6 -metadata none ${MOLVANE_ASSET_DIR}/background.png -o ${MOLVANE_ASSET_DIR}/background-plain.webp
  COMMAND webpmux -set icc /usr/share/color/icc/sRGB.icc ${MOLVANE_ASSET_DIR}/background-plain.webp
          -o ${MOLVANE_ASSET_DIR}/background.webp
  DEPENDS ${_assets_source}/make_picture.py
  COMMENT "Drawing the background picture and the icon" VERBATIM)

# The font licence as the package ships it (the OFL text is in its copyright file).
add_custom_command(OUTPUT ${MOLVANE_ASSET_DIR}/NOTO_SANS_SC_OFL.txt
  COMMAND ${CMAKE_COMMAND} -E copy /usr/share/doc/fonts-noto-cjk/copyright ${MOLVANE_ASSET_DIR}/NOTO_SANS_SC_OFL.txt
  VERBATIM)

set(MOLVANE_ASSET_FILES ${MOLVANE_PACKED_FONT_FILES} ${MOLVANE_ASSET_DIR}/background.webp ${MOLVANE_ASSET_DIR}/molvane.ico
    ${MOLVANE_ASSET_DIR}/NOTO_SANS_SC_OFL.txt)
add_custom_target(molvane_assets DEPENDS ${MOLVANE_ASSET_FILES})
set_source_files_properties(${PROJECT_SOURCE_DIR}/resources/assets.rc PROPERTIES OBJECT_DEPENDS "${MOLVANE_ASSET_FILES}")
