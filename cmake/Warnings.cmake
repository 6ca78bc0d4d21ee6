# Our own code builds warning-free; TALLYHOLLOW_WERROR (set in CI) makes that binding.
option(TALLYHOLLOW_WERROR "Treat warnings in our own code as errors" OFF)

function(tallyhollow_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(TALLYHOLLOW_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
