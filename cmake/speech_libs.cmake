# The headers of pocketsphinx, sphinxbase and libsndfile, as one target:
# vantrel::speech_libs. The libraries themselves are opened at run time when
# first used (util/shared_library.hpp), so they are not linked. Debian's pocketsphinx.pc names include
# folders that do not exist on a multiarch system; only existing ones are kept.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VANTREL_SPEECH_PC REQUIRED pocketsphinx sphinxbase sndfile)
set(speech_include_dirs)
foreach(dir ${VANTREL_SPEECH_PC_INCLUDE_DIRS})
  if(IS_DIRECTORY ${dir})
    list(APPEND speech_include_dirs ${dir})
  endif()
endforeach()
add_library(vantrel_speech_libs INTERFACE)
add_library(vantrel::speech_libs ALIAS vantrel_speech_libs)
target_include_directories(vantrel_speech_libs SYSTEM INTERFACE ${speech_include_dirs})
target_link_libraries(vantrel_speech_libs INTERFACE ${CMAKE_DL_LIBS})
