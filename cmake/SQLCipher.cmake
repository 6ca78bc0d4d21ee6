# SQLCipher 4.5.5 from the npm amalgamation pinned in package-lock.json.
# Debian's own sqlcipher package is 3.4 and must never be picked up instead.
set(SQLCIPHER_AMALGAMATION_DIR ${CMAKE_SOURCE_DIR}/node_modules/@commapp/sqlcipher-amalgamation/src)
if(NOT EXISTS ${SQLCIPHER_AMALGAMATION_DIR}/sqlite3.c)
    message(FATAL_ERROR "SQLCipher amalgamation missing: run scripts/bootstrap (npm ci) first")
endif()

add_library(sqlcipher STATIC ${SQLCIPHER_AMALGAMATION_DIR}/sqlite3.c)
target_include_directories(sqlcipher SYSTEM PUBLIC ${SQLCIPHER_AMALGAMATION_DIR})
target_compile_definitions(sqlcipher
    PUBLIC
        SQLITE_HAS_CODEC
    PRIVATE
        SQLCIPHER_CRYPTO_OPENSSL
        SQLITE_ENABLE_FTS5
        SQLITE_TEMP_STORE=2
        SQLITE_THREADSAFE=1
        SQLITE_DQS=0)
# Third-party code: silence its warnings, never ours.
target_compile_options(sqlcipher PRIVATE -w)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
