option(TALLYHOLLOW_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TALLYHOLLOW_SANITIZE)
    # Null-reference reports may continue, so the one below can be suppressed: Qt hands a slot
    # the tag of a private signal (QTimer::timeout awaited through QCoro) as a null reference,
    # which QCoro then forwards and stores; every frame of that chain names the tag's type.
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                        -fsanitize-recover=null)
    add_link_options(-fsanitize=address,undefined)
    set(TALLYHOLLOW_UBSAN_SUPPRESSIONS ${CMAKE_BINARY_DIR}/ubsan.supp)
    file(WRITE ${TALLYHOLLOW_UBSAN_SUPPRESSIONS} "null:QPrivateSignal\n")
    # Read by the programs' own default options, so every way of running them takes it.
    add_compile_definitions(TALLYHOLLOW_UBSAN_SUPPRESSIONS="${TALLYHOLLOW_UBSAN_SUPPRESSIONS}")
endif()

# Coverage for the fuzz harnesses (fuzz/CMakeLists.txt links the runtime that receives it).
option(TALLYHOLLOW_FUZZ "Build the fuzz harnesses (the fuzz preset; needs AFL++)" OFF)
if(TALLYHOLLOW_FUZZ)
    add_compile_options(-fsanitize-coverage=trace-pc,trace-cmp)
endif()
