# Library sources compile in batches too, for the same reason as the tests': most of a source's
# compile time goes to the same Qt, QCoro, JSON and standard headers. Applied to every static
# library once all targets exist. A batch includes its sources by a path relative to the build
# folder (a clone elsewhere still hits the compiler cache); each source's own header is listed
# on the target so that moc still finds its QObjects.
#
# A source stays alone when it includes its own moc output, carries per-file compile settings,
# or is named in TALLYHOLLOW_ALONE_SOURCES (paths relative to the source folder): file-scope
# names must not repeat across the sources of one library, and a source that cannot yet share a
# unit is listed there.
include(BatchFiles)
include(AllTargets)
include(MocPatterns)
set(TALLYHOLLOW_SOURCE_BATCH_SIZE 16)
set(TALLYHOLLOW_QML_BATCH_SIZE 16)
set(TALLYHOLLOW_ALONE_SOURCES "")

# A target's moc unit compiles at the end of its last batch rather than on its own: on its own it
# would parse the same Qt and project headers once more. AUTOMOC writes it before any of the
# target's objects compile. (Including each header's moc output by name instead would also do for
# a plain library, but not for a QML module, whose type registration looks for the moc output where
# AUTOMOC puts what no source includes.)
function(_tallyhollow_batch_target target)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY")
        return()
    endif()
    get_target_property(sourceDir ${target} SOURCE_DIR)
    get_target_property(binaryDir ${target} BINARY_DIR)
    get_target_property(sources ${target} SOURCES)
    get_target_property(automoc ${target} AUTOMOC)
    get_target_property(qmlUri ${target} QT_QML_MODULE_URI)
    # A plain library keeps AUTOMOC only where one of its headers holds a moc macro (MocIncludes.cmake),
    # so only then is there a moc unit to include; a QML module always has one.
    set(mocHeaders OFF)
    set(kept)
    set(keptHeaders)
    set(batchable)
    set(headers)
    set(compiledQml)
    foreach(source IN LISTS sources)
        if(source MATCHES "^\\$<")
            list(APPEND kept "${source}")
            continue()
        endif()
        if(source MATCHES "/\\.rcc/qmlcache/.+_(qml|js|mjs)\\.cpp$")
            list(APPEND compiledQml "${source}")
            continue()
        endif()
        get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${sourceDir}")
        file(RELATIVE_PATH fromTop "${CMAKE_SOURCE_DIR}" "${path}")
        set(alone TRUE)
        if(path MATCHES "\\.cpp$" AND EXISTS "${path}" AND NOT fromTop MATCHES "^\\.\\."
                AND NOT path MATCHES "^${CMAKE_BINARY_DIR}/" AND NOT fromTop IN_LIST TALLYHOLLOW_ALONE_SOURCES)
            get_source_file_property(options "${path}" DIRECTORY "${sourceDir}" COMPILE_OPTIONS)
            get_source_file_property(definitions "${path}" DIRECTORY "${sourceDir}" COMPILE_DEFINITIONS)
            file(STRINGS "${path}" mocIncludes REGEX "${TALLYHOLLOW_MOC_INCLUDE_PATTERN}")
            if(NOT options AND NOT definitions AND NOT mocIncludes)
                set(alone FALSE)
            endif()
        endif()
        if(alone)
            list(APPEND kept "${source}")
            if(path MATCHES "\\.h$" AND EXISTS "${path}")
                list(APPEND keptHeaders "${path}")
            endif()
        else()
            list(APPEND batchable "${path}")
            string(REGEX REPLACE "\\.cpp$" ".h" header "${path}")
            if(EXISTS "${header}")
                list(APPEND headers "${header}")
            endif()
        endif()
    endforeach()
    foreach(header IN LISTS keptHeaders headers)
        file(STRINGS "${header}" macros REGEX "${TALLYHOLLOW_MOC_MACRO_PATTERN}")
        if(macros)
            set(mocHeaders ON)
            break()
        endif()
    endforeach()
    # A source listed twice (a module's own list and the library's) must not be compiled twice.
    list(REMOVE_DUPLICATES batchable)
    list(LENGTH batchable count)
    if(count LESS 2)
        set(kept ${kept} ${batchable})
        set(batchFiles)
    else()
        set(mocUnit)
        if(automoc AND (qmlUri OR mocHeaders))
            set(mocUnit "${binaryDir}/${target}_autogen/mocs_compilation.cpp")
            set_source_files_properties("${mocUnit}" TARGET_DIRECTORY ${target} PROPERTIES GENERATED ON HEADER_FILE_ONLY ON)
        endif()
        tallyhollow_write_batches("${binaryDir}/${target}_batches" ${TALLYHOLLOW_SOURCE_BATCH_SIZE} batchFiles
            ${batchable} LAST_INCLUDE "${mocUnit}")
    endif()
    # Each compiled QML file spends nearly all of its compile on Qt's private QML headers and little
    # on its own code, so they share units too. They stay listed, not compiled on their own, so
    # that their generation still runs before the target's objects compile.
    set(qmlBatchFiles)
    list(LENGTH compiledQml qmlCount)
    # The C++ that qmlcachegen writes for QML functions declares its temporaries in an order that
    # follows heap addresses, so it differs from run to run and every clone recompiled all of it.
    # Debug builds (the tests, CI) take the byte code alone, which is the same in every folder.
    if(qmlCount GREATER 0 AND CMAKE_BUILD_TYPE STREQUAL "Debug")
        set_property(TARGET ${target} APPEND PROPERTY QT_QMLCACHEGEN_ARGUMENTS --only-bytecode)
    endif()
    if(qmlCount GREATER 1)
        tallyhollow_write_batches("${binaryDir}/${target}_qml_batches" ${TALLYHOLLOW_QML_BATCH_SIZE} qmlBatchFiles ${compiledQml})
        set_source_files_properties(${compiledQml} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    endif()
    if(NOT batchFiles AND NOT qmlBatchFiles)
        return()
    endif()
    list(REMOVE_DUPLICATES headers)
    set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batchFiles} ${headers} ${compiledQml} ${qmlBatchFiles})
    # GCC warns about anonymous-namespace types once their source is included by another file.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

function(tallyhollow_batch_library_sources)
    tallyhollow_all_targets("${CMAKE_SOURCE_DIR}" targets)
    foreach(target IN LISTS targets)
        _tallyhollow_batch_target(${target})
    endforeach()
endfunction()
