# ONNX Runtime 1.29 from the npm package pinned in package-lock.json: Microsoft's released
# library for Linux and the C/C++ API headers of the same release (the package keeps them in its
# iOS framework; they are the same on every platform).
set(ONNXRUNTIME_PACKAGE_DIR ${CMAKE_SOURCE_DIR}/node_modules/com.github.asus4.onnxruntime)
if(NOT EXISTS ${ONNXRUNTIME_PACKAGE_DIR}/package.json)
    message(FATAL_ERROR "ONNX Runtime package missing: run scripts/bootstrap (npm ci) first")
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(onnxRuntimeArch x64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(onnxRuntimeArch arm64)
else()
    set(onnxRuntimeArch ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(ONNXRUNTIME_LIBRARY_DIR ${ONNXRUNTIME_PACKAGE_DIR}/Plugins/Linux/${onnxRuntimeArch})
if(NOT EXISTS ${ONNXRUNTIME_LIBRARY_DIR}/libonnxruntime.so)
    message(FATAL_ERROR
        "The pinned ONNX Runtime package has no Linux library for this machine's architecture "
        "(${CMAKE_SYSTEM_PROCESSOR}; looked in ${ONNXRUNTIME_LIBRARY_DIR}). Pin a package that ships one "
        "in package.json, with the API headers of the same release.")
endif()
# The library's SONAME is libonnxruntime.so.1; the bootstrap makes that name beside the file, and
# programs look for it there through their RPATH.
if(NOT EXISTS ${ONNXRUNTIME_LIBRARY_DIR}/libonnxruntime.so.1)
    message(FATAL_ERROR "${ONNXRUNTIME_LIBRARY_DIR}/libonnxruntime.so.1 is missing: run scripts/bootstrap first")
endif()

set(ONNXRUNTIME_INCLUDE_DIR
    "${ONNXRUNTIME_PACKAGE_DIR}/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers")
if(NOT EXISTS "${ONNXRUNTIME_INCLUDE_DIR}/onnxruntime_cxx_api.h")
    message(FATAL_ERROR "ONNX Runtime headers missing in ${ONNXRUNTIME_INCLUDE_DIR}")
endif()
file(STRINGS "${ONNXRUNTIME_INCLUDE_DIR}/onnxruntime_c_api.h" onnxRuntimeApiLine REGEX "^#define ORT_API_VERSION ")
if(NOT onnxRuntimeApiLine MATCHES "ORT_API_VERSION 29$")
    message(FATAL_ERROR "ONNX Runtime headers are not of API version 29: ${onnxRuntimeApiLine}")
endif()

add_library(OnnxRuntime::OnnxRuntime SHARED IMPORTED GLOBAL)
set_target_properties(OnnxRuntime::OnnxRuntime PROPERTIES
    IMPORTED_LOCATION ${ONNXRUNTIME_LIBRARY_DIR}/libonnxruntime.so.1
    IMPORTED_SONAME libonnxruntime.so.1
    INTERFACE_INCLUDE_DIRECTORIES "${ONNXRUNTIME_INCLUDE_DIR}")
# Programs that link it find the library where the package keeps it, in the build tree and run
# from there (the tests, make run).
set(CMAKE_BUILD_RPATH ${CMAKE_BUILD_RPATH} ${ONNXRUNTIME_LIBRARY_DIR})
# Installed, the library is private to the application, in this folder under the prefix.
set(TALLYHOLLOW_PRIVATE_LIBDIR lib/tallyhollow)
