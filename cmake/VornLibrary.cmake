# Our own libraries, and the rule that holds the layering: a file may include a header only
# of its own library and of the libraries that library links.
#
# Headers are included by their path from the top of the tree ("platform/url/Url.h"), but no
# target gets the top of the tree as an include folder. Each library has a folder of its own,
# <build>/include/<name>, holding links to its headers at those same paths; the library gets
# it, and so does whatever links the library, PUBLIC_DEPS passing it on and PRIVATE_DEPS not.
# A file that includes the header of a library its target does not link fails to compile:
# the compiler enforces it, nothing else has to remember to.
#
#   vorn_add_library(name
#     [SOURCES file...]                 # none: a library of headers only
#     [HEADERS file...]                 # its headers, relative to this folder
#     [PRIVATE_HEADERS file...]         # headers for its own sources only
#     [CONFIGURED_HEADERS file.h.in...] # configure_file(@ONLY) into its folder as file.h
#     [PUBLIC_DEPS target...]           # what its headers include, or its users need too
#     [PRIVATE_DEPS target...])         # what only its sources use
#
# A header belongs to one library; naming it in two is an error. The private headers are
# linked in <build>/include/<name>.private, which only the library gets.
function(vorn_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;HEADERS;PRIVATE_HEADERS;CONFIGURED_HEADERS;PUBLIC_DEPS;PRIVATE_DEPS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vorn_add_library(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(folder ${PROJECT_BINARY_DIR}/include/${name})
  set(private_folder ${PROJECT_BINARY_DIR}/include/${name}.private)
  file(RELATIVE_PATH here ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})

  set(links)
  foreach(header IN LISTS arg_HEADERS arg_CONFIGURED_HEADERS arg_PRIVATE_HEADERS)
    string(REGEX REPLACE "\\.in$" "" header "${header}")
    set(path ${here}/${header})
    get_property(owner GLOBAL PROPERTY VORN_HEADER_OWNER_${path})
    if(owner AND NOT owner STREQUAL name)
      message(FATAL_ERROR "vorn_add_library(${name}): ${path} is a header of ${owner} already")
    endif()
    set_property(GLOBAL PROPERTY VORN_HEADER_OWNER_${path} ${name})
  endforeach()
  foreach(kind IN ITEMS public private)
    if(kind STREQUAL public)
      set(into ${folder})
      set(names ${arg_HEADERS})
    else()
      set(into ${private_folder})
      set(names ${arg_PRIVATE_HEADERS})
    endif()
    foreach(header IN LISTS names)
      if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
        message(FATAL_ERROR "vorn_add_library(${name}): no header ${here}/${header}")
      endif()
      get_filename_component(parent ${into}/${here}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${into}/${here}/${header} SYMBOLIC)
      list(APPEND links ${into}/${here}/${header})
    endforeach()
  endforeach()
  foreach(template IN LISTS arg_CONFIGURED_HEADERS)
    string(REGEX REPLACE "\\.in$" "" header "${template}")
    configure_file(${template} ${folder}/${here}/${header} @ONLY)
    list(APPEND links ${folder}/${here}/${header})
  endforeach()
  # A header no longer named here (moved to another library, say) must not stay reachable.
  file(GLOB_RECURSE present LIST_DIRECTORIES false ${folder}/* ${private_folder}/*)
  foreach(file IN LISTS present)
    if(NOT file IN_LIST links)
      file(REMOVE ${file})
    endif()
  endforeach()

  if(arg_SOURCES)
    add_library(${name} STATIC ${arg_SOURCES})
    target_include_directories(${name} PUBLIC ${folder})
    if(arg_PRIVATE_HEADERS)
      target_include_directories(${name} PRIVATE ${private_folder})
    endif()
    target_link_libraries(${name} PUBLIC ${arg_PUBLIC_DEPS} PRIVATE ${arg_PRIVATE_DEPS})
  else()
    if(arg_PRIVATE_DEPS OR arg_PRIVATE_HEADERS)
      message(FATAL_ERROR "vorn_add_library(${name}): a library of headers only has nothing private")
    endif()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${folder})
    target_link_libraries(${name} INTERFACE ${arg_PUBLIC_DEPS})
  endif()
endfunction()

# The rule holds only while no target is given the top of the tree as an include folder, which
# would let it, and whatever links it, include any header. Fails the configuration for any
# target but `allowed` that is.
function(vorn_check_include_folders allowed)
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      if(target IN_LIST allowed)
        continue()
      endif()
      get_target_property(type ${target} TYPE)
      set(includes)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(includes ${target} INCLUDE_DIRECTORIES)
      endif()
      get_target_property(interface ${target} INTERFACE_INCLUDE_DIRECTORIES)
      foreach(include IN LISTS includes interface)
        if(include STREQUAL PROJECT_SOURCE_DIR)
          message(FATAL_ERROR "${target} (${folder}) has the top of the tree as an include folder; "
                              "make it with vorn_add_library, which gives it its headers alone")
        endif()
      endforeach()
    endforeach()
  endwhile()
endfunction()
