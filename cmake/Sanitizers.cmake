option(TALLYHOLLOW_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TALLYHOLLOW_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# Coverage for the fuzz harnesses (fuzz/CMakeLists.txt links the runtime that receives it).
option(TALLYHOLLOW_FUZZ "Build the fuzz harnesses (the fuzz preset; needs AFL++)" OFF)
if(TALLYHOLLOW_FUZZ)
    add_compile_options(-fsanitize-coverage=trace-pc,trace-cmp)
endif()
