# cmake -DFOLDER=DIR -DFILES="A|B|..." -P InstalledLayout.cmake
# Copies a program and the libraries it loads into DIR, each with the run
# path an installed copy has ($ORIGIN): the loader then finds them as it
# does in the program folder, through one folder, not through the build
# tree's folder of each library (every one of which it first searches for
# its own subfolders of processor variants).
string(REPLACE "|" ";" files "${FILES}")
file(MAKE_DIRECTORY "${FOLDER}")
foreach(file IN LISTS files)
  get_filename_component(name "${file}" NAME)
  file(COPY_FILE "${file}" "${FOLDER}/${name}")
  file(RPATH_SET FILE "${FOLDER}/${name}" NEW_RPATH "$ORIGIN")
endforeach()
