# CLI11 and nlohmann::json for the Windows tree. Both are header-only Debian
# packages under /usr/include, which the mingw-w64 toolchain does not search
# (its root is /usr/<triplet>), and /usr/include itself must stay off a
# Windows compile, since it holds the host's C library. So the two header
# folders are linked into a folder of the build tree, and the target
# zel_header_only puts only that folder on the include path.
include_guard(GLOBAL)

find_path(ZEL_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(ZEL_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(zel_header_only_dir ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${zel_header_only_dir})
file(CREATE_LINK ${ZEL_CLI11_INCLUDE}/CLI ${zel_header_only_dir}/CLI SYMBOLIC)
file(CREATE_LINK ${ZEL_NLOHMANN_INCLUDE}/nlohmann ${zel_header_only_dir}/nlohmann SYMBOLIC)
add_library(zel_header_only INTERFACE)
target_include_directories(zel_header_only SYSTEM INTERFACE ${zel_header_only_dir})
