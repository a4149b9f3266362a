# Writes the web remote's static folder: the test page and the shells' runtime and assets.
# Content-hashed names carry the marker "-cvh" so the server can cache them for a year; the
# page and asset-map.json keep plain names and are always revalidated.
# Run as: cmake -DOUT=<folder> -DPAGE=<page sources> -DRUNTIME=<page runtime folder>
#               -DSHARED=<shared-ui assets folder> -P build_page.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${OUT}.new")
file(MAKE_DIRECTORY "${OUT}.new/assets")

set(map "")
# Copies SRC to assets/<sub>/<stem>-cvh<hash>.<ext> and records the name in VAR.
function(hashed SRC SUB VAR)
  file(SHA256 "${SRC}" h)
  string(SUBSTRING "${h}" 0 12 h)
  get_filename_component(stem "${SRC}" NAME_WLE)
  get_filename_component(ext "${SRC}" LAST_EXT)
  get_filename_component(plain "${SRC}" NAME)
  if(SUB)
    set(rel "assets/${SUB}/${stem}-cvh${h}${ext}")
    set(key "${SUB}/${plain}")
  else()
    set(rel "assets/${stem}-cvh${h}${ext}")
    set(key "${plain}")
  endif()
  configure_file("${SRC}" "${OUT}.new/${rel}" COPYONLY)
  set(${VAR} "${rel}" PARENT_SCOPE)
  set(map "${map}  \"${key}\": \"/${rel}\",\n" PARENT_SCOPE)
endfunction()

hashed("${PAGE}/remote.js" "" REMOTE_JS)
hashed("${PAGE}/remote.css" "" REMOTE_CSS)
hashed("${RUNTIME}/cv-runtime.js" "" RUNTIME_JS)
hashed("${RUNTIME}/http-transport.js" "" TRANSPORT_JS)
file(GLOB css "${SHARED}/*.css")
list(SORT css)
foreach(f IN LISTS css)
  hashed("${f}" "" ignored)
endforeach()
foreach(sub fonts icons)
  file(GLOB files "${SHARED}/${sub}/*")
  list(SORT files)
  foreach(f IN LISTS files)
    hashed("${f}" "${sub}" ignored)
  endforeach()
endforeach()

configure_file("${PAGE}/index.html.in" "${OUT}.new/index.html" @ONLY)
string(REGEX REPLACE ",\n$" "\n" map "${map}")
file(WRITE "${OUT}.new/asset-map.json" "{\n${map}}\n")

# Swap in whole, so a running server never sees a half-written folder for long and stale
# hashed files do not pile up.
file(REMOVE_RECURSE "${OUT}")
file(RENAME "${OUT}.new" "${OUT}")
