# Kavirel's icon, rendered from the drawings in icons/ when the program is built: one PNG for
# each size that desktops ask for, and from them the multi-size .ico of Kavirel.exe.
# The 16 px picture has a drawing of its own, laid on the pixel grid; the other sizes are
# rendered from the large drawing.

set(KAVIREL_ICON_SIZES 16 24 32 48 64 128 256)
set(KAVIREL_ICON_SOURCE_DIR ${PROJECT_SOURCE_DIR}/icons)

find_program(KAVIREL_RSVG_CONVERT rsvg-convert)
if(NOT KAVIREL_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert is missing: install the Debian package librsvg2-bin (scripts/setup.sh does)")
endif()

# kavirel_icon_pngs(<var> <folder>): the rules that render <folder>/kavirel-<size>.png for every
# size; sets <var> to the list of PNG files. A target of the calling folder must use them.
function(kavirel_icon_pngs out_var folder)
  set(pngs)
  foreach(size ${KAVIREL_ICON_SIZES})
    if(size EQUAL 16)
      set(drawing ${KAVIREL_ICON_SOURCE_DIR}/kavirel-16.svg)
    else()
      set(drawing ${KAVIREL_ICON_SOURCE_DIR}/kavirel.svg)
    endif()
    set(png ${folder}/kavirel-${size}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${KAVIREL_RSVG_CONVERT} --width=${size} --height=${size} --format=png --output=${png} ${drawing}
      DEPENDS ${drawing}
      COMMENT "Rendering Kavirel's icon at ${size} px"
      VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  set(${out_var} ${pngs} PARENT_SCOPE)
endfunction()

# kavirel_icon_ico(<ico> <folder>): the rule that puts every size into one Windows icon file.
# The 256 px image is stored as PNG, as Windows expects for that size; the others as bitmaps,
# which every version of Windows (and Wine) reads.
function(kavirel_icon_ico ico folder)
  find_program(KAVIREL_ICOTOOL icotool)
  if(NOT KAVIREL_ICOTOOL)
    message(FATAL_ERROR "icotool is missing: install the Debian package icoutils (scripts/setup.sh does)")
  endif()
  kavirel_icon_pngs(pngs ${folder})
  set(bitmaps ${pngs})
  list(FILTER bitmaps EXCLUDE REGEX "-256\\.png$")
  add_custom_command(
    OUTPUT ${ico}
    COMMAND ${KAVIREL_ICOTOOL} --create --output=${ico} ${bitmaps} --raw=${folder}/kavirel-256.png
    DEPENDS ${pngs}
    COMMENT "Making Kavirel's multi-size icon"
    VERBATIM)
endfunction()
