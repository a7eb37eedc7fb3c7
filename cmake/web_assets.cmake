# The page: npm ci (when needed), the files generated from vantrel-manifest,
# the type check, the esbuild bundle and the two sample clips under their
# fixed asset paths, then the Brotli-compressed asset table that is compiled
# into vantrel_web_assets. Any change under web/ rebuilds it.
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

# What the page is built against: vantrel-manifest prints the command table,
# the event names and the default records; the page's typed command map and
# its defaults are generated from that into ${web_out}/generated (never into
# web/, which every build folder shares). The page imports them as
# "@generated/<name>", which this build's tsconfig.json maps here; the type
# check, the bundle and the node tests all use that file.
set(VANTREL_WEB_BUILD ${web_out} CACHE INTERNAL "The web build's folder: manifest.json, generated/, tsconfig.json")
set(VANTREL_WEB_TSCONFIG ${web_out}/tsconfig.json CACHE INTERNAL "The web build's tsconfig.json")
set(web_generated_files ${web_out}/generated/commands.ts ${web_out}/generated/defaults.ts)
file(MAKE_DIRECTORY ${web_out}/generated)
file(CONFIGURE OUTPUT ${VANTREL_WEB_TSCONFIG} @ONLY CONTENT [[{
  "extends": "@VANTREL_WEB_DIR@/tsconfig.json",
  "compilerOptions": {
    "paths": { "@generated/*": ["@web_out@/generated/*"] },
    "typeRoots": ["@VANTREL_WEB_DIR@/node_modules/@types"]
  }
}
]])
add_custom_command(
  OUTPUT ${web_out}/manifest.json ${web_generated_files}
  COMMAND ${VANTREL_NODE} ${VANTREL_WEB_DIR}/scripts/generate_manifest.mjs
          --program $<TARGET_FILE:vantrel-manifest> --out ${web_out}
  DEPENDS vantrel-manifest ${web_out}/npm-ci.stamp
          ${VANTREL_WEB_DIR}/scripts/generate_manifest.mjs ${VANTREL_WEB_DIR}/scripts/manifest_codegen.ts
  WORKING_DIRECTORY ${VANTREL_WEB_DIR}
  COMMENT "web: manifest and the generated command map"
  VERBATIM)

file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS
     ${VANTREL_WEB_DIR}/src/* ${VANTREL_WEB_DIR}/scripts/*)
file(GLOB_RECURSE web_test_sources CONFIGURE_DEPENDS ${VANTREL_WEB_DIR}/test/*.ts)

# The type check is part of the build: a command name the table does not have
# or an argument of the wrong kind fails it, and with it the asset table.
add_custom_command(
  OUTPUT ${web_out}/typecheck.stamp
  COMMAND ${VANTREL_NODE} ${VANTREL_WEB_DIR}/node_modules/typescript/bin/tsc --noEmit -p ${VANTREL_WEB_TSCONFIG}
  COMMAND ${CMAKE_COMMAND} -E touch ${web_out}/typecheck.stamp
  DEPENDS ${web_out}/npm-ci.stamp ${web_generated_files} ${web_sources} ${web_test_sources}
          ${VANTREL_WEB_DIR}/tsconfig.json ${VANTREL_WEB_TSCONFIG}
  WORKING_DIRECTORY ${VANTREL_WEB_DIR}
  COMMENT "web: type check"
  VERBATIM)

set(web_dist_files)
foreach(p ${VANTREL_WEB_ASSET_PATHS})
  list(APPEND web_dist_files ${VANTREL_WEB_DIST}${p})
endforeach()
add_custom_command(
  OUTPUT ${web_dist_files}
  COMMAND ${VANTREL_NODE} ${VANTREL_WEB_DIR}/scripts/build.mjs --out ${VANTREL_WEB_DIST} --tsconfig ${VANTREL_WEB_TSCONFIG}
  DEPENDS ${web_out}/npm-ci.stamp ${web_generated_files} ${web_sources} ${VANTREL_WEB_DIR}/index.html
          ${VANTREL_WEB_DIR}/tsconfig.json ${VANTREL_WEB_TSCONFIG}
  WORKING_DIRECTORY ${VANTREL_WEB_DIR}
  COMMENT "web: bundle and sample clips"
  VERBATIM)

add_executable(vantrel_embed_web_assets ${PROJECT_SOURCE_DIR}/cmake/embed_web_assets.cpp)
target_link_libraries(vantrel_embed_web_assets PRIVATE PkgConfig::BROTLI)

add_custom_command(
  OUTPUT ${web_out}/web_asset_table.cpp
  COMMAND vantrel_embed_web_assets ${VANTREL_WEB_DIST} ${web_out}/web_asset_table.cpp ${VANTREL_WEB_ASSET_PATHS}
  DEPENDS vantrel_embed_web_assets ${web_dist_files} ${web_out}/typecheck.stamp
  COMMENT "web: asset table"
  VERBATIM)
add_custom_target(vantrel_web_dist DEPENDS ${web_dist_files} ${web_out}/typecheck.stamp)

target_sources(vantrel_web_assets PRIVATE ${web_out}/web_asset_table.cpp)
target_link_libraries(vantrel_web_assets PRIVATE PkgConfig::BROTLI)
