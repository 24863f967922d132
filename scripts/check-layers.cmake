# Stops the build at a file that includes a layer above its own:
#   platform/  may include nothing of data/, ui/ or station/;
#   data/      may include nothing of ui/ or station/;
#   ui/ and station/ may not include each other.
# cmake -DROOT=<source folder> -P scripts/check-layers.cmake
set(above_platform data ui station)
set(above_data ui station)
set(above_ui station)
set(above_station ui)
set(offences)
foreach(layer platform data ui station)
  file(GLOB files ${ROOT}/${layer}/*.cpp ${ROOT}/${layer}/*.h)
  list(JOIN above_${layer} "|" above)
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${above})/")
    foreach(line IN LISTS lines)
      file(RELATIVE_PATH name ${ROOT} ${file})
      list(APPEND offences "${name}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(offences)
  list(JOIN offences "\n  " offences)
  message(FATAL_ERROR "A layer includes one above it:\n  ${offences}")
endif()
