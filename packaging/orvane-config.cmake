# find_package(orvane): the targets orvane::orvane (liborvane.so.0) and orvane::orvane_static
# (liborvane.a, which needs expat and the C++ runtime where it is linked).
include(CMakeFindDependencyMacro)
find_dependency(EXPAT)
include("${CMAKE_CURRENT_LIST_DIR}/orvane-targets.cmake")
