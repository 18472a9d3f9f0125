# The module order: the one list that says which way includes and links may point.
#
# Modules follow the subsystem order of the layout, earliest first. A file of module X (its sources in src/X/, its
# tests in tests/X/, its benchmarks in bench/X/) may include
#   - X's own headers and those of every module before X;
#   - of a module after X, only the headers in that module's interface folder, src/<module>/interface/: they declare
#     what a later subsystem offers the earlier ones (a stand-in in the caller's standins/ folder serves until the
#     later module implements it). An interface header includes only interface headers and modules before its own.
# Two modules that call each other do it that way: dErazud (kernel, 3-6 and 30-36) comes before rIduraz (7-17), so
# rIduraz includes dErazud as it needs, and dErazud reaches rIduraz only through src/rIduraz/interface/.
# Tests include test support of their module and of earlier ones; benchmarks likewise; library code includes neither.
# Files at the root of tests/ and bench/, and in their support/ folders, are shared support at the level of the first
# module. A tool
# (tools/<name>/) sits above every module and includes any module's headers and its own files.
#
# The ctest test "include_direction" (cmake/include_direction.cmake) checks every #include against this list, and
# engine_check_link_direction() checks that every module links only modules before it. A new module goes into the
# list after every module it includes.
set(ENGINE_MODULE_ORDER
  uCore       # 1 core library
  uCollision  # 2 spatial database and collision meshes
  uInput      # 3 input and the host window record
  dErazud     # 3-6 kernel, object model, entity registry, session services; 26; 30-36
  rIduraz     # 7-17 but 10: the renderer
  uParticles  # 10
  uPhysics    # 18-21
  uSound      # 23
  uSkeleton   # 24, 25, 27-29
  uAI         # 37
  uGame       # 38-80
  launcher    # 3 the host shell over SDL2 and the executable's main, which starts every module
)

# Fails the configuration when an engine module links a module that does not come before it.
function(engine_check_link_direction)
  set(position 0)
  foreach(module IN LISTS ENGINE_MODULE_ORDER)
    if(TARGET ${module})
      get_target_property(deps ${module} LINK_LIBRARIES)
      foreach(dep IN LISTS deps)
        list(FIND ENGINE_MODULE_ORDER "${dep}" dep_position)
        if(dep_position GREATER_EQUAL position)
          message(FATAL_ERROR "${module} links ${dep}, which does not come before it in the module order "
                              "(cmake/module_order.cmake): a module links only modules before it.")
        endif()
      endforeach()
    endif()
    math(EXPR position "${position} + 1")
  endforeach()
endfunction()
