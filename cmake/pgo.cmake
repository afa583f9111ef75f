# Profile-guided optimisation (GCC). With -DVELMORA_PGO=ON the build first
# makes an instrumented engine in the nested folder pgo/instrumented of this
# build folder, runs its bench to record where the time goes, and then
# compiles every engine source with that profile. The profile is recorded
# again whenever an engine source changes, and every object is rebuilt with
# it. Included once from the top CMakeLists.txt, before any target.
option(VELMORA_PGO "Profile-guided optimisation: record a profile with bench, then build with it" OFF)
# Set by the outer build for the nested instrumented build only.
set(VELMORA_PGO_GENERATE "" CACHE PATH "Directory the instrumented engine writes its profile to")
mark_as_advanced(VELMORA_PGO_GENERATE)

if(VELMORA_PGO_GENERATE)
  # Profile file names relative to the build folder, so that the outer build
  # (another folder, same layout) finds them.
  add_compile_options(-fprofile-generate=${VELMORA_PGO_GENERATE} -fprofile-prefix-path=${CMAKE_BINARY_DIR}
                      -fprofile-update=single)
  add_link_options(-fprofile-generate=${VELMORA_PGO_GENERATE})
elseif(VELMORA_PGO)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "VELMORA_PGO needs GCC (found ${CMAKE_CXX_COMPILER_ID})")
  endif()
  set(VELMORA_PGO_DIR ${CMAKE_BINARY_DIR}/pgo)
  set(VELMORA_PGO_STAMP ${VELMORA_PGO_DIR}/profile.stamp)
  file(GLOB_RECURSE VELMORA_PGO_INPUTS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.h ${CMAKE_SOURCE_DIR}/src/*.S)
  set(VELMORA_PGO_LAUNCHER)
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    set(VELMORA_PGO_LAUNCHER -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  add_custom_command(OUTPUT ${VELMORA_PGO_STAMP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${VELMORA_PGO_DIR}/profile
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${VELMORA_PGO_DIR}/instrumented -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} ${VELMORA_PGO_LAUNCHER} -DVELMORA_TESTS=OFF -DVELMORA_PGO=OFF
            -DVELMORA_PGO_GENERATE=${VELMORA_PGO_DIR}/profile -DVELMORA_EVALFILE=${VELMORA_EVALFILE}
            -DVELMORA_INCLUDE_ROOT=${VELMORA_INCLUDE_ROOT}
    COMMAND ${CMAKE_COMMAND} --build ${VELMORA_PGO_DIR}/instrumented --target velmora
    COMMAND ${VELMORA_PGO_DIR}/instrumented/velmora bench > ${VELMORA_PGO_DIR}/bench.log 2>&1
    COMMAND ${CMAKE_COMMAND} -E touch ${VELMORA_PGO_STAMP}
    DEPENDS ${VELMORA_PGO_INPUTS}
    COMMENT "Recording the optimisation profile (instrumented build and bench)"
    VERBATIM)
  add_custom_target(velmora_pgo_profile DEPENDS ${VELMORA_PGO_STAMP})

  # Functions without samples are optimised as without a profile.
  set(VELMORA_PGO_USE -fprofile-use=${VELMORA_PGO_DIR}/profile -fprofile-prefix-path=${CMAKE_BINARY_DIR}
      -fprofile-partial-training -Wno-missing-profile)
  add_compile_options(${VELMORA_PGO_USE})
  add_link_options(${VELMORA_PGO_USE})

  # Every compiled target of the tree waits for the profile, and its objects
  # are rebuilt when the profile is recorded again.
  function(velmora_pgo_wire directory)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        add_dependencies(${target} velmora_pgo_profile)
        get_target_property(sources ${target} SOURCES)
        get_target_property(source_dir ${target} SOURCE_DIR)
        foreach(source IN LISTS sources)
          if(NOT IS_ABSOLUTE ${source})
            set(source ${source_dir}/${source})
          endif()
          set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${VELMORA_PGO_STAMP})
        endforeach()
      endif()
    endforeach()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
      velmora_pgo_wire(${subdirectory})
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velmora_pgo_wire ${CMAKE_SOURCE_DIR})
endif()
