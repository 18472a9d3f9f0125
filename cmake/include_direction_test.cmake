# The include-direction check on small fixture trees: a tree that follows the module order passes, and each planted
# wrong-way include fails with a report that names the file, its line, the include and the rule.
#
#   cmake -DCHECKER=<cmake/include_direction.cmake> -DWORK=<scratch folder> -P cmake/include_direction_test.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT CHECKER OR NOT WORK)
  message(FATAL_ERROR "include_direction_test: pass -DCHECKER=<include_direction.cmake> -DWORK=<scratch folder>")
endif()

# A tree that follows the order: a later module (rIduraz) includes an earlier one (dErazud) freely, the earlier one
# reaches the later one through its interface folder, tests use earlier modules' test support through a relative path,
# benchmarks use shared support at the root of bench/, and a tool includes any module.
set(base_tree
  "cmake/module_order.cmake" [=[set(ENGINE_MODULE_ORDER uCore uInput dErazud rIduraz launcher)]=]
  "src/uCore/core/log.h" [=[#pragma once
#include <cstdint>]=]
  "src/uInput/manager/input.h" [=[#pragma once
#include "uCore/core/log.h"]=]
  "src/uInput/manager/input.cpp" [=[#include "uInput/manager/input.h"
#include <vector>]=]
  "src/dErazud/engine/engine.h" [=[#pragma once
#include "uInput/manager/input.h"]=]
  "src/dErazud/engine/engine.cpp" [=[#include "dErazud/engine/engine.h"

#include "rIduraz/interface/render.h"]=]
  "src/dErazud/standins/render_standin.cpp" [=[#include "rIduraz/interface/render.h"]=]
  "src/rIduraz/interface/render.h" [=[#pragma once
#include "rIduraz/interface/font.h"
#include "uCore/core/log.h"]=]
  "src/rIduraz/interface/font.h" [=[#pragma once]=]
  "src/rIduraz/frontend/server.h" [=[#pragma once
#include "dErazud/engine/engine.h"
#include "rIduraz/interface/render.h"]=]
  "src/launcher/main.cpp" [=[#include "rIduraz/frontend/server.h"]=]
  "tests/uInput/input_support.h" [=[#pragma once
#include "uInput/manager/input.h"]=]
  "tests/uInput/input_test.cpp" [=[#include "input_support.h"
#include "rIduraz/interface/font.h"]=]
  "tests/launcher/host_test.cpp" [=[#include "../uInput/input_support.h"
#include "dErazud/engine/engine.h"]=]
  "bench/bench_compare.h" [=[#pragma once
#include <chrono>]=]
  "bench/dErazud/frame_bench.cpp" [=[#include "bench_compare.h"
#include "dErazud/engine/engine.h"]=]
  "tools/builder/builder.cpp" [=[#include "builder_tables.h"
#include "rIduraz/frontend/server.h"]=]
  "tools/builder/builder_tables.h" [=[#pragma once]=]
)

set(failures "")
set(case_number 0)

# check_case(<name> PASSES | FAILS SAYS <text>... [FILES <path> <content>...])
# Writes the base tree with FILES written over it, runs the check on it and compares the outcome; every SAYS text must
# appear in the check's output.
function(check_case name)
  cmake_parse_arguments(C "PASSES;FAILS" "" "SAYS;FILES" ${ARGN})
  math(EXPR number "${case_number} + 1")
  set(case_number ${number} PARENT_SCOPE)
  set(root "${WORK}/case_${number}")
  file(REMOVE_RECURSE "${root}")
  set(entries ${base_tree} ${C_FILES})
  list(LENGTH entries entry_count)
  math(EXPR last "${entry_count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET entries ${i} path)
    list(GET entries ${j} content)
    file(WRITE "${root}/${path}" "${content}\n")
  endforeach()

  execute_process(COMMAND "${CMAKE_COMMAND}" "-DROOT=${root}" -P "${CHECKER}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(problem "")
  if(C_PASSES AND NOT status EQUAL 0)
    set(problem "the check failed on a tree that follows the order")
  elseif(C_FAILS AND status EQUAL 0)
    set(problem "the check passed a wrong-way include")
  endif()
  foreach(text IN LISTS C_SAYS)
    string(FIND "${out}" "${text}" at)
    if(at LESS 0)
      string(APPEND problem " / the report lacks \"${text}\"")
    endif()
  endforeach()
  if(problem)
    set(failures "${failures}case ${number} (${name}): ${problem}\n--- output ---\n${out}\n" PARENT_SCOPE)
  else()
    message(STATUS "ok: ${name}")
  endif()
endfunction()

check_case("a tree that follows the order passes" PASSES SAYS "follow the module order")

check_case("input includes the kernel" FAILS
  FILES "src/uInput/manager/input.cpp" [=[#include "uInput/manager/input.h"
#include <vector>
#include "dErazud/engine/engine.h"]=]
  SAYS [=[src/uInput/manager/input.cpp:3: #include "dErazud/engine/engine.h"]=]
       "dErazud comes after uInput in the module order"
       "src/dErazud/interface/")

check_case("the kernel includes a renderer header that is not an interface" FAILS
  FILES "src/dErazud/engine/engine.cpp" [=[#include "dErazud/engine/engine.h"

#include "rIduraz/frontend/server.h"
#include "rIduraz/interface/render.h"]=]
  SAYS [=[src/dErazud/engine/engine.cpp:3: #include "rIduraz/frontend/server.h"]=]
       "rIduraz comes after dErazud in the module order"
       "declare what is needed from rIduraz in src/rIduraz/interface/"
       "two modules that call each other (dErazud and rIduraz)")

check_case("an angle-bracket include is resolved like a quoted one" FAILS
  FILES "src/uCore/core/log.h" [=[#pragma once
#include <cstdint>
#  include <uInput/manager/input.h>]=]
  SAYS [=[src/uCore/core/log.h:3: #  include <uInput/manager/input.h>]=])

check_case("an interface header pulls in its own module's internals" FAILS
  FILES "src/rIduraz/interface/font.h" [=[#pragma once
#include "rIduraz/frontend/server.h"]=]
  SAYS [=[src/rIduraz/interface/font.h:2: #include "rIduraz/frontend/server.h"]=]
       "is internal to rIduraz")

check_case("a test of input includes the kernel" FAILS
  FILES "tests/uInput/input_test.cpp" [=[#include "input_support.h"
#include "dErazud/engine/engine.h"]=]
  SAYS [=[tests/uInput/input_test.cpp:2: #include "dErazud/engine/engine.h"]=]
       "The tests of uInput may include uInput")

check_case("a test uses a later module's test support" FAILS
  FILES "tests/uInput/input_test.cpp" [=[#include "input_support.h"
#include "../launcher/host_support.h"]=]
        "tests/launcher/host_support.h" [=[#pragma once]=]
  SAYS [=[tests/uInput/input_test.cpp:2: #include "../launcher/host_support.h"]=]
       "is tests support of launcher")

check_case("library code includes test support" FAILS
  FILES "src/dErazud/engine/engine.cpp" [=[#include "dErazud/engine/engine.h"
#include "../../../tests/uInput/input_support.h"]=]
  SAYS [=[src/dErazud/engine/engine.cpp:2: #include "../../../tests/uInput/input_support.h"]=]
       "library code includes only headers under src/")

check_case("a benchmark includes a later module" FAILS
  FILES "bench/uInput/input_bench.cpp" [=[#include "bench_compare.h"
#include "rIduraz/frontend/server.h"]=]
  SAYS [=[bench/uInput/input_bench.cpp:2: #include "rIduraz/frontend/server.h"]=]
       "The bench of uInput may include uInput")

check_case("a tool includes test support" FAILS
  FILES "tools/builder/builder.cpp" [=[#include "builder_tables.h"
#include "../../tests/uInput/input_support.h"]=]
  SAYS [=[tools/builder/builder.cpp:2: #include "../../tests/uInput/input_support.h"]=]
       "The tool builder may include only headers under src/ and its own tools/ files")

check_case("a module missing from the order" FAILS
  FILES "src/uVehicle/drive/drive.h" [=[#pragma once]=]
  SAYS "uVehicle is not in the module order")

if(failures)
  message(FATAL_ERROR "include_direction_test:\n${failures}")
endif()
message(STATUS "include_direction_test: ${case_number} cases behave")
