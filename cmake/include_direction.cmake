# Checks that every #include under src/, tests/, bench/ and tools/ points the way the module order allows.
#
#   cmake -DROOT=<checkout> -P cmake/include_direction.cmake
#
# The order and the rule are in <checkout>/cmake/module_order.cmake. An include is resolved the way the build resolves
# it: beside the including file first, then under src/, and for tests and benchmarks under tests/ or bench/. An include
# that resolves to no file of the checkout (a system or library header) is not the check's business. Every wrong-way
# include is reported as "<file>:<line>: #include ..." with the rule it breaks; the script then fails.
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "include_direction: pass the checkout as -DROOT=<folder>")
endif()
cmake_path(ABSOLUTE_PATH ROOT NORMALIZE)
string(REGEX REPLACE "/$" "" ROOT "${ROOT}")
set(order_file "cmake/module_order.cmake")
include("${ROOT}/${order_file}")
if(NOT ENGINE_MODULE_ORDER)
  message(FATAL_ERROR "include_direction: ${order_file} sets no ENGINE_MODULE_ORDER")
endif()
list(LENGTH ENGINE_MODULE_ORDER module_count)
string(REPLACE ";" " < " order_text "${ENGINE_MODULE_ORDER}")

set(problems "")
set(problem_count 0)
set(unknown_modules "")

# Appends one report: the file, the line of the include, the include as written and the rule it breaks.
function(report file include_text reason)
  file(READ "${ROOT}/${file}" content)
  string(FIND "${content}" "${include_text}" at)
  set(line "?")
  if(at GREATER_EQUAL 0)
    string(SUBSTRING "${content}" 0 ${at} before)
    string(REGEX MATCHALL "\n" breaks "${before}")
    list(LENGTH breaks line)
    math(EXPR line "${line} + 1")
  endif()
  string(STRIP "${include_text}" shown)
  set(problems "${problems}${file}:${line}: ${shown}\n    ${reason}\n" PARENT_SCOPE)
  math(EXPR count "${problem_count} + 1")
  set(problem_count ${count} PARENT_SCOPE)
endfunction()

# Describes a file of the checkout (a path relative to ROOT) in <prefix>_tree (src, tests, bench or tools),
# <prefix>_module (the module or tool folder; empty for shared support at a tree's root or in its support/ folder), <prefix>_level (its
# position in the order; tools above every module, shared support at the first module's level, -1 for a module
# missing from the order) and <prefix>_interface (a header in src/<module>/interface/).
function(describe path prefix)
  string(REPLACE "/" ";" parts "${path}")
  list(LENGTH parts depth)
  list(GET parts 0 tree)
  set(module "")
  set(interface FALSE)
  if(depth GREATER 2)
    list(GET parts 1 module)
    if(tree STREQUAL "src" AND depth GREATER 3)
      list(GET parts 2 area)
      if(area STREQUAL "interface")
        set(interface TRUE)
      endif()
    endif()
  endif()
  if((tree STREQUAL "tests" OR tree STREQUAL "bench") AND module STREQUAL "support")
    set(module "")  # tests/support/ and bench/support/: shared support, like the files at the tree's root
  endif()
  if(tree STREQUAL "tools")
    set(level ${module_count})
  elseif(module STREQUAL "")
    set(level 0)
  else()
    list(FIND ENGINE_MODULE_ORDER "${module}" level)
  endif()
  set(${prefix}_tree ${tree} PARENT_SCOPE)
  set(${prefix}_module "${module}" PARENT_SCOPE)
  set(${prefix}_level ${level} PARENT_SCOPE)
  set(${prefix}_interface ${interface} PARENT_SCOPE)
endfunction()

# The checkout file an include names (relative to ROOT) in <out>, or empty when it names none.
function(resolve file quote name out)
  get_filename_component(dir "${ROOT}/${file}" DIRECTORY)
  string(REGEX MATCH "^[^/]+" tree "${file}")
  set(candidates "")
  if(quote STREQUAL "\"")
    list(APPEND candidates "${dir}/${name}")
  endif()
  list(APPEND candidates "${ROOT}/src/${name}")
  if(tree STREQUAL "tests" OR tree STREQUAL "bench")
    list(APPEND candidates "${ROOT}/${tree}/${name}")
  endif()
  foreach(candidate IN LISTS candidates)
    if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
      cmake_path(NORMAL_PATH candidate)
      cmake_path(RELATIVE_PATH candidate BASE_DIRECTORY "${ROOT}" OUTPUT_VARIABLE relative)
      if(relative MATCHES "^\\.\\./")
        break()
      endif()
      set(${out} "${relative}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(files "")
foreach(tree src tests bench tools)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${ROOT}"
       "${ROOT}/${tree}/*.h" "${ROOT}/${tree}/*.hpp" "${ROOT}/${tree}/*.inl"
       "${ROOT}/${tree}/*.c" "${ROOT}/${tree}/*.cc" "${ROOT}/${tree}/*.cpp")
  list(APPEND files ${found})
endforeach()
list(SORT files)

set(include_count 0)
foreach(file IN LISTS files)
  describe("${file}" from)
  if(from_level EQUAL -1)
    if(NOT "${from_tree}/${from_module}" IN_LIST unknown_modules)
      list(APPEND unknown_modules "${from_tree}/${from_module}")
      math(EXPR problem_count "${problem_count} + 1")
      string(APPEND problems "${from_tree}/${from_module}/: ${from_module} is not in the module order "
                             "(${order_file}): add it there after every module it includes.\n")
    endif()
    continue()
  endif()
  if(from_tree STREQUAL "tools")
    set(whose "The tool ${from_module}")
  elseif(from_tree STREQUAL "src")
    set(whose "${from_module}")
  elseif(from_module STREQUAL "")
    set(whose "Shared ${from_tree} support")
  else()
    set(whose "The ${from_tree} of ${from_module}")
  endif()

  file(STRINGS "${ROOT}/${file}" include_lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(include_text IN LISTS include_lines)
    if(NOT include_text MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(quote "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    resolve("${file}" "${quote}" "${name}" target)
    if(target STREQUAL "")
      continue()
    endif()
    math(EXPR include_count "${include_count} + 1")
    describe("${target}" to)
    if(to_level EQUAL -1)
      continue()  # reported once as a module missing from the order
    endif()

    if(to_tree STREQUAL "src")
      if(to_module STREQUAL from_module AND from_tree STREQUAL "src")
        if(from_interface AND NOT to_interface)
          report("${file}" "${include_text}"
                 "${target} is internal to ${to_module}. An interface header (src/${to_module}/interface/) includes only interface headers and modules before its own, so that a module before ${to_module} that includes it does not reach ${to_module}'s internals.")
        endif()
      elseif(from_tree STREQUAL "tools" OR to_level LESS_EQUAL from_level OR to_interface)
        # a tool, an earlier module, the module these tests or benchmarks belong to, or a later module's interface
      else()
        report("${file}" "${include_text}"
               "${to_module} comes after ${from_module} in the module order, and ${target} is not in its interface folder src/${to_module}/interface/. ${whose} may include ${from_module}, the modules before it and the interface headers of later ones: declare what is needed from ${to_module} in src/${to_module}/interface/ (with a stand-in in a standins/ folder until ${to_module} implements it), or move the code to a module before ${from_module}.")
      endif()
    elseif(to_tree STREQUAL from_tree AND (from_tree STREQUAL "tests" OR from_tree STREQUAL "bench"))
      if(to_level GREATER from_level)
        report("${file}" "${include_text}"
               "${target} is ${to_tree} support of ${to_module}, which comes after ${from_module} in the module order: ${whose} may use the ${to_tree} support of ${from_module} and of the modules before it. Move the shared part to an earlier module's ${to_tree} or to the root of ${to_tree}/.")
      endif()
    elseif(to_tree STREQUAL "tools" AND from_tree STREQUAL "tools" AND to_module STREQUAL from_module)
      # a tool's own files
    elseif(from_tree STREQUAL "src")
      report("${file}" "${include_text}"
             "${target} is in ${to_tree}/: library code includes only headers under src/ (tests, benchmarks and tools are built on the libraries, never the other way).")
    else()
      report("${file}" "${include_text}"
             "${target} is in ${to_tree}/: ${whose} may include only headers under src/ and its own ${from_tree}/ files.")
    endif()
  endforeach()
endforeach()

list(LENGTH files file_count)
if(problem_count GREATER 0)
  message("${problems}")
  message(FATAL_ERROR
    "include_direction: ${problem_count} include(s) against the module order (${order_text}), kept in ${order_file}. "
    "A module includes itself and the modules before it, and a later module only through the headers in that "
    "module's interface folder (src/<module>/interface/); two modules that call each other (dErazud and rIduraz) "
    "do it that way, the earlier one reaching the later one only through its interface folder.")
endif()
message(STATUS "include_direction: ${include_count} includes of the checkout in ${file_count} files follow the module order (${order_text})")
