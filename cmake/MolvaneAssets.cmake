# The window's fonts, picture and icon, made from Debian's packages by the scripts in
# resources/assets at build time, into the build tree (once: they are rebuilt only when a
# script or the page texts change). resources/assets.rc embeds them.
set(MOLVANE_ASSET_DIR ${CMAKE_BINARY_DIR}/assets)
set(_assets_source ${PROJECT_SOURCE_DIR}/resources/assets)
# Debian's own Python: its fontTools and Pillow come from python3-fonttools and python3-pil.
set(_python /usr/bin/python3)

set(MOLVANE_FONT_FILES
  ${MOLVANE_ASSET_DIR}/NotoSansSC-Regular.ttf ${MOLVANE_ASSET_DIR}/NotoSansSC-Medium.ttf
  ${MOLVANE_ASSET_DIR}/NotoSansSC-SemiBold.ttf ${MOLVANE_ASSET_DIR}/NotoSansSC-Bold.ttf)
add_custom_command(OUTPUT ${MOLVANE_FONT_FILES}
  COMMAND ${_python} ${_assets_source}/make_fonts.py ${MOLVANE_ASSET_DIR} ${PROJECT_SOURCE_DIR}/src/main/page_texts.h
  DEPENDS ${_assets_source}/make_fonts.py ${PROJECT_SOURCE_DIR}/src/main/page_texts.h
  COMMENT "Making the Noto Sans SC fonts from Noto Sans CJK" VERBATIM)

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

set(MOLVANE_ASSET_FILES ${MOLVANE_FONT_FILES} ${MOLVANE_ASSET_DIR}/background.webp ${MOLVANE_ASSET_DIR}/molvane.ico
    ${MOLVANE_ASSET_DIR}/NOTO_SANS_SC_OFL.txt)
add_custom_target(molvane_assets DEPENDS ${MOLVANE_ASSET_FILES})
set_source_files_properties(${PROJECT_SOURCE_DIR}/resources/assets.rc PROPERTIES OBJECT_DEPENDS "${MOLVANE_ASSET_FILES}")
