# Runs `npm ci` in web/ only when node_modules is missing or was installed
# from another package-lock.json. Several build folders share web/node_modules,
# so the install is serialised by a lock file.
#   cmake -DWEB_DIR=... -DNPM=... -DSTAMP=... -P web_npm_ci.cmake
file(LOCK "${WEB_DIR}/.npm-ci.lock" GUARD PROCESS TIMEOUT 900)
file(SHA256 "${WEB_DIR}/package-lock.json" lock_hash)
set(marker "${WEB_DIR}/node_modules/.vantrel-package-lock.sha256")
set(installed "")
if(EXISTS "${marker}")
  file(READ "${marker}" installed)
  string(STRIP "${installed}" installed)
endif()
if(NOT installed STREQUAL lock_hash OR NOT EXISTS "${WEB_DIR}/node_modules/esbuild")
  message(STATUS "web: npm ci")
  # No install scripts: the packages we use ship their binaries as
  # platform packages and need none.
  execute_process(COMMAND "${NPM}" ci --ignore-scripts --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "web: npm ci failed (${rc})")
  endif()
  file(WRITE "${marker}" "${lock_hash}\n")
endif()
# The build folder may have been emptied since it was configured.
get_filename_component(stamp_dir "${STAMP}" DIRECTORY)
file(MAKE_DIRECTORY "${stamp_dir}")
file(TOUCH "${STAMP}")
