# The page: npm ci (when needed), the esbuild bundle and the two sample clips
# under their fixed asset paths, then the Brotli-compressed asset table that
# is compiled into vantrel_web_assets. Any change under web/ rebuilds it.
find_program(VANTREL_NODE node)
find_program(VANTREL_NPM npm)
if(NOT VANTREL_NODE OR NOT VANTREL_NPM)
  message(FATAL_ERROR "The web interface needs Node.js 20 or later with npm (not found on PATH).")
endif()
execute_process(COMMAND "${VANTREL_NODE}" --version OUTPUT_VARIABLE node_version OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "^v([0-9]+)" _ "${node_version}")
if(NOT CMAKE_MATCH_1 OR CMAKE_MATCH_1 LESS 20)
  message(FATAL_ERROR "The web interface needs Node.js 20 or later; found ${node_version}.")
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

set(VANTREL_WEB_DIR ${PROJECT_SOURCE_DIR}/web CACHE INTERNAL "The web interface sources")
set(web_out ${PROJECT_BINARY_DIR}/web)
set(VANTREL_WEB_DIST ${web_out}/dist)
# The steps below write into it; Ninja makes output folders itself, Make does not.
file(MAKE_DIRECTORY ${web_out})
set(VANTREL_WEB_ASSET_PATHS
    /assets/index-CvUAnDRa.js
    /index.html
    /assets/index-DTZwFL8M.css
    /assets/arcade-victory-BwoZE4ov.wav
    /assets/rock-launch-WcLN6ugb.wav)

add_custom_command(
  OUTPUT ${web_out}/npm-ci.stamp
  COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${VANTREL_WEB_DIR} -DNPM=${VANTREL_NPM} -DSTAMP=${web_out}/npm-ci.stamp
          -P ${PROJECT_SOURCE_DIR}/cmake/web_npm_ci.cmake
  DEPENDS ${VANTREL_WEB_DIR}/package.json ${VANTREL_WEB_DIR}/package-lock.json
          ${PROJECT_SOURCE_DIR}/cmake/web_npm_ci.cmake
  COMMENT "web: dependencies"
  VERBATIM)

file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS
     ${VANTREL_WEB_DIR}/src/* ${VANTREL_WEB_DIR}/scripts/*)
set(web_dist_files)
foreach(p ${VANTREL_WEB_ASSET_PATHS})
  list(APPEND web_dist_files ${VANTREL_WEB_DIST}${p})
endforeach()
add_custom_command(
  OUTPUT ${web_dist_files}
  COMMAND ${VANTREL_NODE} ${VANTREL_WEB_DIR}/scripts/build.mjs --out ${VANTREL_WEB_DIST}
  DEPENDS ${web_out}/npm-ci.stamp ${web_sources} ${VANTREL_WEB_DIR}/index.html ${VANTREL_WEB_DIR}/tsconfig.json
  WORKING_DIRECTORY ${VANTREL_WEB_DIR}
  COMMENT "web: bundle and sample clips"
  VERBATIM)

add_executable(vantrel_embed_web_assets ${PROJECT_SOURCE_DIR}/cmake/embed_web_assets.cpp)
target_link_libraries(vantrel_embed_web_assets PRIVATE PkgConfig::BROTLI)

add_custom_command(
  OUTPUT ${web_out}/web_asset_table.cpp
  COMMAND vantrel_embed_web_assets ${VANTREL_WEB_DIST} ${web_out}/web_asset_table.cpp ${VANTREL_WEB_ASSET_PATHS}
  DEPENDS vantrel_embed_web_assets ${web_dist_files}
  COMMENT "web: asset table"
  VERBATIM)
add_custom_target(vantrel_web_dist DEPENDS ${web_dist_files})

target_sources(vantrel_web_assets PRIVATE ${web_out}/web_asset_table.cpp)
target_link_libraries(vantrel_web_assets PRIVATE PkgConfig::BROTLI)
