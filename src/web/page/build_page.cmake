# Writes the web remote's static folder: the console's page (index.html) with its program in
# WebAssembly, the relay's test page (relay-test.html) and the shells' runtime and assets.
# Content-hashed names carry the marker "-cvh" so the server can cache them for a year; the
# pages and asset-map.json keep plain names and are always revalidated.
# Run as: cmake -DOUT=<folder> -DPAGE=<page sources> -DRUNTIME=<page runtime folder>
#               -DSHARED=<shared-ui assets folder> -DAPP_ASSETS=<src/ui/assets>
#               [-DPROGRAM=<the program's .js, its .wasm beside it>] -P build_page.cmake
# Without a built program index.html says how to build it.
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
hashed("${PAGE}/app.js" "" APP_JS)
hashed("${PAGE}/app.css" "" APP_CSS)
hashed("${RUNTIME}/cv-runtime.js" "" RUNTIME_JS)
hashed("${RUNTIME}/http-transport.js" "" TRANSPORT_JS)
file(GLOB css "${SHARED}/*.css")
list(SORT css)
foreach(f IN LISTS css)
  hashed("${f}" "" ignored)
endforeach()
# The console's program names its stylesheets, font and icons by their plain paths (as every
# shell serves them), and links them itself in its own order.
file(COPY "${SHARED}/" DESTINATION "${OUT}.new/shared-ui/assets")
if(APP_ASSETS)
  file(COPY "${APP_ASSETS}/" DESTINATION "${OUT}.new/assets")
endif()
set(PROGRAM_JS "")
set(PROGRAM_WASM "")
if(PROGRAM AND EXISTS "${PROGRAM}")
  string(REGEX REPLACE "\\.js$" ".wasm" wasm "${PROGRAM}")
  hashed("${PROGRAM}" "" rel)
  set(PROGRAM_JS "/${rel}")
  hashed("${wasm}" "" rel)
  set(PROGRAM_WASM "/${rel}")
endif()
# Scripts from the page's own origin, WebAssembly compiled from its own files; the runtime
# evaluates the program's page scripts as the desktop's does.
set(CSP "default-src 'none'; script-src 'self' 'wasm-unsafe-eval' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; connect-src 'self'; manifest-src 'self'; base-uri 'none'; form-action 'none'")
foreach(sub fonts icons)
  file(GLOB files "${SHARED}/${sub}/*")
  list(SORT files)
  foreach(f IN LISTS files)
    hashed("${f}" "${sub}" ignored)
  endforeach()
endforeach()

configure_file("${PAGE}/index.html.in" "${OUT}.new/index.html" @ONLY)
configure_file("${PAGE}/relay-test.html.in" "${OUT}.new/relay-test.html" @ONLY)
string(REGEX REPLACE ",\n$" "\n" map "${map}")
file(WRITE "${OUT}.new/asset-map.json" "{\n${map}}\n")

# Swap in whole, so a running server never sees a half-written folder for long and stale
# hashed files do not pile up.
file(REMOVE_RECURSE "${OUT}")
file(RENAME "${OUT}.new" "${OUT}")
